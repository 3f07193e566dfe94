// The Auth interface's C face, in the shapes of ForwardingExports.h: each export checks its handle,
// options, function and out pointers for null, answers a failed check with its kind's fixed value,
// and otherwise calls the Auth component behind the handle. The handle is the address of the
// platform's member holding the component.
#include "AuthClient.h"
#include "HAL/Heap.h"
#include "Platform/ForwardingExports.h"
#include "qnv_auth.h"

using namespace Zelk::Farlink;

namespace
{
// The result may be null, so each export lists it among the pointers its Forward helper checks and
// dereferences it only inside the lambda.
FAuthClient* AuthOf(QNV_HAuth Handle)
{
	return ComponentBehindHandle<FAuthClient>(Handle);
}

// The record's texts are declared const for the application, while the heap frees a mutable block,
// hence the cast. Text can be null: NewUserAuthTokenCopy releases records in which some copies
// failed.
void FreeText(const char* Text)
{
	FHeap::Free(const_cast<char*>(Text));
}
} // namespace

// The lambda captures by reference, so it is valid only during this call, and *Options is read
// only when it runs, after the null checks. CompletionDelegate and ClientData go to the helper as
// well as to the component, because a failed check ends before the component is reached.
void QNV_Auth_Login(QNV_HAuth Handle, const QNV_Auth_LoginOptions* Options, void* ClientData, QNV_Auth_OnLoginCallback CompletionDelegate)
{
	FAuthClient* Auth = AuthOf(Handle);
	ForwardAsync<QNV_Auth_LoginCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Auth->Login(*Options, ClientData, CompletionDelegate); }, Auth, Options);
}

void QNV_Auth_Logout(QNV_HAuth Handle, const QNV_Auth_LogoutOptions* Options, void* ClientData, QNV_Auth_OnLogoutCallback CompletionDelegate)
{
	FAuthClient* Auth = AuthOf(Handle);
	ForwardAsync<QNV_Auth_LogoutCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Auth->Logout(*Options, ClientData, CompletionDelegate); }, Auth, Options);
}

void QNV_Auth_LinkAccount(QNV_HAuth Handle, const QNV_Auth_LinkAccountOptions* Options, void* ClientData,
	QNV_Auth_OnLinkAccountCallback CompletionDelegate)
{
	FAuthClient* Auth = AuthOf(Handle);
	ForwardAsync<QNV_Auth_LinkAccountCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Auth->LinkAccount(*Options, ClientData, CompletionDelegate); }, Auth, Options);
}

void QNV_Auth_DeletePersistentAuth(QNV_HAuth Handle, const QNV_Auth_DeletePersistentAuthOptions* Options, void* ClientData,
	QNV_Auth_OnDeletePersistentAuthCallback CompletionDelegate)
{
	FAuthClient* Auth = AuthOf(Handle);
	ForwardAsync<QNV_Auth_DeletePersistentAuthCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Auth->DeletePersistentAuth(*Options, ClientData, CompletionDelegate); }, Auth, Options);
}

void QNV_Auth_VerifyUserAuth(QNV_HAuth Handle, const QNV_Auth_VerifyUserAuthOptions* Options, void* ClientData,
	QNV_Auth_OnVerifyUserAuthCallback CompletionDelegate)
{
	FAuthClient* Auth = AuthOf(Handle);
	ForwardAsync<QNV_Auth_VerifyUserAuthCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Auth->VerifyUserAuth(*Options, ClientData, CompletionDelegate); }, Auth, Options);
}

// A failed check gives 0, so a caller looping over QNV_Auth_GetLoggedInAccountByIndex up to this
// count makes no calls.
int32_t QNV_Auth_GetLoggedInAccountsCount(QNV_HAuth Handle)
{
	FAuthClient* Auth = AuthOf(Handle);
	return ForwardQuery<int32_t>(0, [&] { return Auth->GetLoggedInAccountsCount(); }, Auth);
}

// Only the component pointer is checked here; a negative or too large Index reaches the component
// as given.
QNV_ZelkAccountId QNV_Auth_GetLoggedInAccountByIndex(QNV_HAuth Handle, int32_t Index)
{
	FAuthClient* Auth = AuthOf(Handle);
	return ForwardHandle([&] { return Auth->GetLoggedInAccountByIndex(Index); }, Auth);
}

// The first argument is the answer to a failed check and also fixes the query's type, so the
// component's own status value is cast to the C enum to match. LocalUserId is passed on without a
// null check.
QNV_ELoginStatus QNV_Auth_GetLoginStatus(QNV_HAuth Handle, QNV_ZelkAccountId LocalUserId)
{
	FAuthClient* Auth = AuthOf(Handle);
	return ForwardQuery(QNV_LS_NotLoggedIn, [&] { return static_cast<QNV_ELoginStatus>(Auth->GetLoginStatus(LocalUserId)); }, Auth);
}

// OutUserAuthToken is checked with the others because the component writes through it. The record
// it receives belongs to the application, which gives it back through QNV_Auth_Token_Release.
QNV_EResult QNV_Auth_CopyUserAuthToken(QNV_HAuth Handle, const QNV_Auth_CopyUserAuthTokenOptions* Options, QNV_ZelkAccountId LocalUserId,
	QNV_Auth_Token** OutUserAuthToken)
{
	FAuthClient* Auth = AuthOf(Handle);
	return ForwardResult([&] { return Auth->CopyUserAuthToken(*Options, LocalUserId, OutUserAuthToken); }, Auth, Options, OutUserAuthToken);
}

QNV_EResult QNV_Auth_CopyIdToken(QNV_HAuth Handle, const QNV_Auth_CopyIdTokenOptions* Options, QNV_Auth_IdToken** OutIdToken)
{
	FAuthClient* Auth = AuthOf(Handle);
	return ForwardResult([&] { return Auth->CopyIdToken(*Options, OutIdToken); }, Auth, Options, OutIdToken);
}

void QNV_Auth_QueryIdToken(QNV_HAuth Handle, const QNV_Auth_QueryIdTokenOptions* Options, void* ClientData,
	QNV_Auth_OnQueryIdTokenCallback CompletionDelegate)
{
	FAuthClient* Auth = AuthOf(Handle);
	ForwardAsync<QNV_Auth_QueryIdTokenCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Auth->QueryIdToken(*Options, ClientData, CompletionDelegate); }, Auth, Options);
}

void QNV_Auth_VerifyIdToken(QNV_HAuth Handle, const QNV_Auth_VerifyIdTokenOptions* Options, void* ClientData,
	QNV_Auth_OnVerifyIdTokenCallback CompletionDelegate)
{
	FAuthClient* Auth = AuthOf(Handle);
	ForwardAsync<QNV_Auth_VerifyIdTokenCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Auth->VerifyIdToken(*Options, ClientData, CompletionDelegate); }, Auth, Options);
}

QNV_EResult QNV_Auth_GetSelectedAccountId(QNV_HAuth Handle, QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId* OutSelectedAccountId)
{
	FAuthClient* Auth = AuthOf(Handle);
	return ForwardResult([&] { return Auth->GetSelectedAccountId(LocalUserId, OutSelectedAccountId); }, Auth, OutSelectedAccountId);
}

uint32_t QNV_Auth_GetMergedAccountsCount(QNV_HAuth Handle, QNV_ZelkAccountId LocalUserId)
{
	FAuthClient* Auth = AuthOf(Handle);
	return ForwardQuery<uint32_t>(0u, [&] { return Auth->GetMergedAccountsCount(LocalUserId); }, Auth);
}

QNV_ZelkAccountId QNV_Auth_GetMergedAccountByIndex(QNV_HAuth Handle, QNV_ZelkAccountId LocalUserId, uint32_t Index)
{
	FAuthClient* Auth = AuthOf(Handle);
	return ForwardHandle([&] { return Auth->GetMergedAccountByIndex(LocalUserId, Index); }, Auth);
}

// Here the function itself is in the checked list, unlike in the asynchronous exports, and a
// failed check shows in the returned id. Keep that id: QNV_Auth_RemoveNotifyLoginStatusChanged
// takes nothing else to find the listener.
uint64_t QNV_Auth_AddNotifyLoginStatusChanged(QNV_HAuth Handle, const QNV_Auth_AddNotifyLoginStatusChangedOptions* Options, void* ClientData,
	QNV_Auth_OnLoginStatusChangedCallback Notification)
{
	FAuthClient* Auth = AuthOf(Handle);
	return ForwardAddNotify([&] { return Auth->AddNotifyLoginStatusChanged(*Options, ClientData, Notification); }, Auth, Options, Notification);
}

void QNV_Auth_RemoveNotifyLoginStatusChanged(QNV_HAuth Handle, uint64_t InId)
{
	FAuthClient* Auth = AuthOf(Handle);
	ForwardVoid([&] { Auth->RemoveNotifyLoginStatusChanged(InId); }, Auth);
}

// Serves the application and the failure path of NewUserAuthTokenCopy. AccountId is a handle
// copied from the tracked login, not a block made for this record, so it is not freed.
void QNV_Auth_Token_Release(QNV_Auth_Token* AuthToken)
{
	if (!AuthToken)
	{
		return;
	}
	FreeText(AuthToken->App);
	FreeText(AuthToken->ClientId);
	FreeText(AuthToken->AccessToken);
	FreeText(AuthToken->ExpiresAt);
	// The refresh texts are read only from version 2 on. The application must leave ApiVersion as
	// it was: a record changed to 1 would keep both texts allocated.
	if (AuthToken->ApiVersion > 1)
	{
		FreeText(AuthToken->RefreshToken);
		FreeText(AuthToken->RefreshExpiresAt);
	}
	// The record goes last, since the text pointers are read from it.
	FHeap::Free(AuthToken);
}

void QNV_Auth_IdToken_Release(QNV_Auth_IdToken* IdToken)
{
	if (!IdToken)
	{
		return;
	}
	FreeText(IdToken->JsonWebToken);
	FHeap::Free(IdToken);
}
