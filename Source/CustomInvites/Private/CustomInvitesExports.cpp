// The custom-invite interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options, function and out pointers for null, answers a failed check with its kind's fixed
// value, and otherwise calls the component behind the handle.
#include "CustomInvites/CustomInvitesClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_custominvites.h"

using namespace Zelk::Farlink;

namespace
{
// The lookup comes before the null checks, so Handle may still be null when it gets here. The
// exports don't test the result themselves but list it among the pointers their Forward helper
// checks.
FCustomInvitesClient* ClientOf(QNV_HCustomInvites Handle)
{
	return ComponentBehindHandle<FCustomInvitesClient>(Handle);
}
} // namespace

QNV_EResult QNV_CustomInvites_SetCustomInvite(QNV_HCustomInvites Handle, const QNV_CustomInvites_SetCustomInviteOptions* Options)
{
	FCustomInvitesClient* Client = ClientOf(Handle);
	// The lambda puts off `*Options` and the call through Client until the helper has checked both
	// pointers listed after it. Dereferencing Options outside the lambda would bypass that check.
	return ForwardResult([&] { return Client->SetCustomInvite(*Options); }, Client, Options);
}

void QNV_CustomInvites_SendCustomInvite(QNV_HCustomInvites Handle, const QNV_CustomInvites_SendCustomInviteOptions* Options, void* ClientData,
	const QNV_CustomInvites_OnSendCustomInviteCallback CompletionDelegate)
{
	FCustomInvitesClient* Client = ClientOf(Handle);
	// The delegate, ClientData and the callback info type go to the helper as well as into the
	// lambda, because a failed check must be answered without entering the client.
	ForwardAsync<QNV_CustomInvites_SendCustomInviteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->SendCustomInvite(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

uint64_t QNV_CustomInvites_AddNotifyCustomInviteReceived(QNV_HCustomInvites Handle,
	const QNV_CustomInvites_AddNotifyCustomInviteReceivedOptions* Options, void* ClientData,
	const QNV_CustomInvites_OnCustomInviteReceivedCallback NotificationFn)
{
	FCustomInvitesClient* Client = ClientOf(Handle);
	// NotificationFn is one of the checked pointers here, so nothing is registered without a
	// function to call. The returned id belongs to the received registry alone: accepted and
	// rejected notifications have their own, so each id must go back to the remove function of its
	// own kind.
	return ForwardAddNotify([&] { return Client->AddNotifyCustomInviteReceived(*Options, ClientData, NotificationFn); }, Client, Options,
		NotificationFn);
}

void QNV_CustomInvites_RemoveNotifyCustomInviteReceived(QNV_HCustomInvites Handle, uint64_t InId)
{
	FCustomInvitesClient* Client = ClientOf(Handle);
	// Client is the only pointer to check. InId goes to the registry as given, whatever its value.
	ForwardVoid([&] { Client->RemoveNotifyCustomInviteReceived(InId); }, Client);
}

uint64_t QNV_CustomInvites_AddNotifyCustomInviteAccepted(QNV_HCustomInvites Handle,
	const QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions* Options, void* ClientData,
	const QNV_CustomInvites_OnCustomInviteAcceptedCallback NotificationFn)
{
	FCustomInvitesClient* Client = ClientOf(Handle);
	return ForwardAddNotify([&] { return Client->AddNotifyCustomInviteAccepted(*Options, ClientData, NotificationFn); }, Client, Options,
		NotificationFn);
}

void QNV_CustomInvites_RemoveNotifyCustomInviteAccepted(QNV_HCustomInvites Handle, uint64_t InId)
{
	FCustomInvitesClient* Client = ClientOf(Handle);
	ForwardVoid([&] { Client->RemoveNotifyCustomInviteAccepted(InId); }, Client);
}

uint64_t QNV_CustomInvites_AddNotifyCustomInviteRejected(QNV_HCustomInvites Handle,
	const QNV_CustomInvites_AddNotifyCustomInviteRejectedOptions* Options, void* ClientData,
	const QNV_CustomInvites_OnCustomInviteRejectedCallback NotificationFn)
{
	FCustomInvitesClient* Client = ClientOf(Handle);
	return ForwardAddNotify([&] { return Client->AddNotifyCustomInviteRejected(*Options, ClientData, NotificationFn); }, Client, Options,
		NotificationFn);
}

void QNV_CustomInvites_RemoveNotifyCustomInviteRejected(QNV_HCustomInvites Handle, uint64_t InId)
{
	FCustomInvitesClient* Client = ClientOf(Handle);
	ForwardVoid([&] { Client->RemoveNotifyCustomInviteRejected(InId); }, Client);
}

QNV_EResult QNV_CustomInvites_FinalizeInvite(QNV_HCustomInvites Handle, const QNV_CustomInvites_FinalizeInviteOptions* Options)
{
	FCustomInvitesClient* Client = ClientOf(Handle);
	// Only the Options pointer is checked here; the fields inside it reach the client as the
	// caller wrote them.
	return ForwardResult([&] { return Client->FinalizeInvite(*Options); }, Client, Options);
}
