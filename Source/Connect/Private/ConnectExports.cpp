// The Connect interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options, function and out pointers for null, answers a failed check with its kind's fixed
// value, and otherwise calls the Connect component behind the handle (the address of the platform's
// member holding the component).
#include "ConnectClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_connect.h"

using namespace Zelk::Farlink;

// Takes the shape the other asynchronous exports here share: ConnectOf turns the handle into the
// component's address, and the trailing arguments, Connect and Options, are the pointers to be
// checked before the lambda runs. The lambda dereferences both, so leaving either out of that list
// would let a null reach it.
void QNV_Connect_Login(QNV_HConnect Handle, const QNV_Connect_LoginOptions* Options, void* ClientData,
	QNV_Connect_OnLoginCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// The lambda captures the locals by reference, so it is valid only until this function
	// returns. The template argument has to be the info struct that the delegate's type takes.
	ForwardAsync<QNV_Connect_LoginCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->Login(*Options, ClientData, CompletionDelegate); }, Connect, Options);
}

int32_t QNV_Connect_GetLoggedInUsersCount(QNV_HConnect Handle)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// The first argument is the answer for a null handle, so a caller sees 0 users and cannot tell
	// it from an empty list.
	return ForwardQuery<int32_t>(0, [&] { return Connect->GetLoggedInUsersCount(); }, Connect);
}

// Index goes on unchecked, because only the handle is a pointer to test here; an index out of
// range is for the component to answer.
QNV_ProductUserId QNV_Connect_GetLoggedInUserByIndex(QNV_HConnect Handle, int32_t Index)
{
	FConnectClient* Connect = ConnectOf(Handle);
	return ForwardHandle([&] { return Connect->GetLoggedInUserByIndex(Index); }, Connect);
}

QNV_ELoginStatus QNV_Connect_GetLoginStatus(QNV_HConnect Handle, QNV_ProductUserId LocalUserId)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// The user id is itself a pointer and stands in the checked list, so a null user gets
	// QNV_LS_NotLoggedIn without the component being asked.
	return ForwardQuery<QNV_ELoginStatus>(QNV_LS_NotLoggedIn, [&] { return Connect->GetLoginStatus(LocalUserId); }, Connect, LocalUserId);
}

uint64_t QNV_Connect_AddNotifyAuthExpiration(QNV_HConnect Handle, const QNV_Connect_AddNotifyAuthExpirationOptions* Options, void* ClientData,
	QNV_Connect_OnAuthExpirationCallback Notification)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// Options is tested for null but not passed on: the component receives the client data and the
	// function alone. Notification is in the list too, so a registration without a function is
	// refused.
	return ForwardAddNotify([&] { return Connect->AddNotifyAuthExpiration(ClientData, Notification); }, Connect, Options, Notification);
}

void QNV_Connect_RemoveNotifyAuthExpiration(QNV_HConnect Handle, uint64_t InId)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// InId is passed as it came; the handle is the one thing checked, and no result goes back to
	// the caller.
	ForwardVoid([&] { Connect->RemoveNotifyAuthExpiration(InId); }, Connect);
}

uint64_t QNV_Connect_AddNotifyLoginStatusChanged(QNV_HConnect Handle, const QNV_Connect_AddNotifyLoginStatusChangedOptions* Options,
	void* ClientData, QNV_Connect_OnLoginStatusChangedCallback Notification)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// Unlike the expiration notification, this one hands the options to the component, so the null
	// check on Options also guards the dereference in the lambda.
	return ForwardAddNotify([&] { return Connect->AddNotifyLoginStatusChanged(*Options, ClientData, Notification); }, Connect, Options,
		Notification);
}

void QNV_Connect_RemoveNotifyLoginStatusChanged(QNV_HConnect Handle, uint64_t InId)
{
	FConnectClient* Connect = ConnectOf(Handle);
	ForwardVoid([&] { Connect->RemoveNotifyLoginStatusChanged(InId); }, Connect);
}

void QNV_Connect_CreateUser(QNV_HConnect Handle, const QNV_Connect_CreateUserOptions* Options, void* ClientData,
	QNV_Connect_OnCreateUserCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// ClientData is passed twice: once for the forwarder's own answer to a failed check, once for
	// the component's.
	ForwardAsync<QNV_Connect_CreateUserCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->CreateUser(*Options, ClientData, CompletionDelegate); }, Connect, Options);
}

void QNV_Connect_LinkAccount(QNV_HConnect Handle, const QNV_Connect_LinkAccountOptions* Options, void* ClientData,
	QNV_Connect_OnLinkAccountCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// ClientData is absent from the checked pointers, so a caller may pass null for it.
	ForwardAsync<QNV_Connect_LinkAccountCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->LinkAccount(*Options, ClientData, CompletionDelegate); }, Connect, Options);
}

void QNV_Connect_UnlinkAccount(QNV_HConnect Handle, const QNV_Connect_UnlinkAccountOptions* Options, void* ClientData,
	QNV_Connect_OnUnlinkAccountCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	ForwardAsync<QNV_Connect_UnlinkAccountCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->UnlinkAccount(*Options, ClientData, CompletionDelegate); }, Connect, Options);
}

void QNV_Connect_CreateDeviceId(QNV_HConnect Handle, const QNV_Connect_CreateDeviceIdOptions* Options, void* ClientData,
	QNV_Connect_OnCreateDeviceIdCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	ForwardAsync<QNV_Connect_CreateDeviceIdCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->CreateDeviceId(*Options, ClientData, CompletionDelegate); }, Connect, Options);
}

void QNV_Connect_DeleteDeviceId(QNV_HConnect Handle, const QNV_Connect_DeleteDeviceIdOptions* Options, void* ClientData,
	QNV_Connect_OnDeleteDeviceIdCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	ForwardAsync<QNV_Connect_DeleteDeviceIdCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->DeleteDeviceId(*Options, ClientData, CompletionDelegate); }, Connect, Options);
}

void QNV_Connect_TransferDeviceIdAccount(QNV_HConnect Handle, const QNV_Connect_TransferDeviceIdAccountOptions* Options, void* ClientData,
	QNV_Connect_OnTransferDeviceIdAccountCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	ForwardAsync<QNV_Connect_TransferDeviceIdAccountCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->TransferDeviceIdAccount(*Options, ClientData, CompletionDelegate); }, Connect, Options);
}
