// The PVQ interface's C face, in the shapes of ForwardingExports.h. The out pointers of the copy and
// the lookup are left to the component, which answers a null one with its own warning and count.
#include "PVQ/PVQClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_pvq.h"

using namespace Zelk::Farlink;

namespace
{
// The result is never dereferenced directly in this source: each export hands it to a Forward
// helper beside the lambda, so a handle with no component behind it meets the null check first.
FPVQClient* ClientOf(QNV_HPVQ Handle)
{
	// The template argument is what says which component class the opaque handle stands for, so a
	// handle of another interface must not be passed here.
	return ComponentBehindHandle<FPVQClient>(Handle);
}
} // namespace

void QNV_PVQ_QueryAgeGate(QNV_HPVQ Handle, const QNV_PVQ_QueryAgeGateOptions* Options, void* ClientData,
	const QNV_PVQ_OnQueryAgeGateCallback CompletionDelegate)
{
	FPVQClient* Client = ClientOf(Handle);
	// Client and Options follow the lambda because its body dereferences both and may run only
	// once they are known not to be null; building the lambda touches neither. It captures by
	// reference, so it is valid only until this function returns. CompletionDelegate is not in
	// that list.
	ForwardAsync<QNV_PVQ_QueryAgeGateCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryAgeGate(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_PVQ_CreateUser(QNV_HPVQ Handle, const QNV_PVQ_CreateUserOptions* Options, void* ClientData, const QNV_PVQ_OnCreateUserCallback CompletionDelegate)
{
	FPVQClient* Client = ClientOf(Handle);
	// ClientData is passed twice, to the helper and, through the lambda, to the component, so
	// whichever of them answers can hand back the application's own pointer.
	ForwardAsync<QNV_PVQ_CreateUserCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->CreateUser(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_PVQ_QueryPermissions(QNV_HPVQ Handle, const QNV_PVQ_QueryPermissionsOptions* Options, void* ClientData,
	const QNV_PVQ_OnQueryPermissionsCallback CompletionDelegate)
{
	FPVQClient* Client = ClientOf(Handle);
	// The info type named here has to be the one this function's callback takes; when adding an
	// export from a copy of this one, change both together.
	ForwardAsync<QNV_PVQ_QueryPermissionsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryPermissions(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_PVQ_UpdateParentEmail(QNV_HPVQ Handle, const QNV_PVQ_UpdateParentEmailOptions* Options, void* ClientData,
	const QNV_PVQ_OnUpdateParentEmailCallback CompletionDelegate)
{
	FPVQClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_PVQ_UpdateParentEmailCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->UpdateParentEmail(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_PVQ_RequestPermissions(QNV_HPVQ Handle, const QNV_PVQ_RequestPermissionsOptions* Options, void* ClientData,
	const QNV_PVQ_OnRequestPermissionsCallback CompletionDelegate)
{
	FPVQClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_PVQ_RequestPermissionsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->RequestPermissions(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

uint32_t QNV_PVQ_GetPermissionsCount(QNV_HPVQ Handle, const QNV_PVQ_GetPermissionsCountOptions* Options)
{
	FPVQClient* Client = ClientOf(Handle);
	// The leading 0 is the answer when the call cannot be forwarded, so the caller cannot tell a
	// null handle or null Options from a count of zero.
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetPermissionsCount(*Options); }, Client, Options);
}

QNV_EResult QNV_PVQ_CopyPermissionByIndex(QNV_HPVQ Handle, const QNV_PVQ_CopyPermissionByIndexOptions* Options, QNV_PVQ_PermissionStatus** OutPermission)
{
	FPVQClient* Client = ClientOf(Handle);
	// OutPermission is absent from the checked arguments, so a null one reaches the component only
	// when the handle and Options are both present.
	return ForwardResult([&] { return Client->CopyPermissionByIndex(*Options, OutPermission); }, Client, Options);
}

QNV_EResult QNV_PVQ_GetPermissionByKey(QNV_HPVQ Handle, const QNV_PVQ_GetPermissionByKeyOptions* Options, int32_t* OutStatus)
{
	FPVQClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->GetPermissionByKey(*Options, OutStatus); }, Client, Options);
}

uint64_t QNV_PVQ_AddNotifyPermissionsUpdateReceived(QNV_HPVQ Handle, const QNV_PVQ_AddNotifyPermissionsUpdateReceivedOptions* Options,
	void* ClientData, const QNV_PVQ_OnPermissionsUpdateReceivedCallback Notification)
{
	FPVQClient* Client = ClientOf(Handle);
	// Notification is checked along with the other two, unlike the completion callbacks above. The
	// id returned is what the remove function takes, so the caller has to keep it.
	return ForwardAddNotify([&] { return Client->AddNotifyPermissionsUpdateReceived(*Options, ClientData, Notification); }, Client, Options,
		Notification);
}

void QNV_PVQ_RemoveNotifyPermissionsUpdateReceived(QNV_HPVQ Handle, uint64_t NotificationId)
{
	FPVQClient* Client = ClientOf(Handle);
	// Only the component is checked; NotificationId goes through as it is, whatever its value.
	ForwardVoid([&] { Client->RemoveNotifyPermissionsUpdateReceived(NotificationId); }, Client);
}
