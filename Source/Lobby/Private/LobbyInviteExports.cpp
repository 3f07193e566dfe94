// The C face of lobby invites and UI events, in the shapes of ForwardingExports.h.
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbyDetails.h"
#include "Platform/ForwardingExports.h"
#include "qnv_lobby.h"

using namespace Zelk::Farlink;

namespace
{
// Turns the opaque handle into the client that each export below calls. The result is a plain
// pointer that nothing here pins, so it is used only within the export that asked for it.
FLobbyClient* InviteLobbyOf(QNV_HLobby Handle)
{
	return ComponentBehindHandle<FLobbyClient>(Handle);
}
} // namespace

// The async exports hand over Lobby and Options as trailing pointers because the lambda
// dereferences both. CompletionDelegate is not in that trailing list: the client accepts a null
// one, and its post helpers then skip the callback.
void QNV_Lobby_SendInvite(QNV_HLobby Handle, const QNV_Lobby_SendInviteOptions* Options, void* ClientData, QNV_Lobby_OnSendInviteCallback CompletionDelegate)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// The lambda captures by reference, so it is valid only until this function returns. The
	// client copies what it needs from Options, such as the lobby id text, before its request
	// outlives the call.
	ForwardAsync<QNV_Lobby_SendInviteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->SendInvite(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

void QNV_Lobby_RejectInvite(QNV_HLobby Handle, const QNV_Lobby_RejectInviteOptions* Options, void* ClientData,
	QNV_Lobby_OnRejectInviteCallback CompletionDelegate)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// The client's callback echoes the invite id from Options, so a caller with several rejections
	// running can tell the answers apart.
	ForwardAsync<QNV_Lobby_RejectInviteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->RejectInvite(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

void QNV_Lobby_QueryInvites(QNV_HLobby Handle, const QNV_Lobby_QueryInvitesOptions* Options, void* ClientData,
	QNV_Lobby_OnQueryInvitesCallback CompletionDelegate)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// A successful query fills the client's store rather than the callback info. The caller then
	// reads the invites through the count, index and copy exports.
	ForwardAsync<QNV_Lobby_QueryInvitesCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->QueryInvites(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

uint32_t QNV_Lobby_GetInviteCount(QNV_HLobby Handle, const QNV_Lobby_GetInviteCountOptions* Options)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// Counts invites already held and sends nothing to the service. The client also answers 0 for
	// a refused version or a user who is not logged in, so 0 alone does not prove an empty store.
	return ForwardQuery<uint32_t>(0, [&] { return Lobby->GetInviteCount(*Options); }, Lobby, Options);
}

QNV_EResult QNV_Lobby_GetInviteIdByIndex(QNV_HLobby Handle, const QNV_Lobby_GetInviteIdByIndexOptions* Options, char* OutBuffer,
	int32_t* InOutBufferLength)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// OutBuffer and InOutBufferLength join the trailing pointers because the client writes the id
	// through them. An index means something only until the store changes, since the position
	// comes from walking the maps.
	return ForwardResult(
		[&] { return Lobby->GetInviteIdByIndex(*Options, OutBuffer, InOutBufferLength); }, Lobby, Options, OutBuffer, InOutBufferLength);
}

QNV_EResult QNV_Lobby_CopyLobbyDetailsHandleByInviteId(
	QNV_HLobby Handle, const QNV_Lobby_CopyLobbyDetailsHandleByInviteIdOptions* Options, QNV_HLobbyDetails* OutLobbyDetailsHandle)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// Cleared before forwarding, so the caller reads null even when the lambda does not get to
	// run. The pointer has not been through ForwardResult yet, which is why it is tested here.
	if (OutLobbyDetailsHandle)
	{
		*OutLobbyDetailsHandle = nullptr;
	}
	return ForwardResult(
		[&] { return Lobby->CopyLobbyDetailsHandleByInviteId(*Options, OutLobbyDetailsHandle); }, Lobby, Options, OutLobbyDetailsHandle);
}

QNV_EResult QNV_Lobby_CopyLobbyDetailsHandleByUiEventId(
	QNV_HLobby Handle, const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions* Options, QNV_HLobbyDetails* OutLobbyDetailsHandle)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// Same early clearing as for the invite id lookup: no stale handle is left in the caller's
	// variable on failure.
	if (OutLobbyDetailsHandle)
	{
		*OutLobbyDetailsHandle = nullptr;
	}
	return ForwardResult(
		[&] { return Lobby->CopyLobbyDetailsHandleByUiEventId(*Options, OutLobbyDetailsHandle); }, Lobby, Options, OutLobbyDetailsHandle);
}

uint64_t QNV_Lobby_AddNotifyLobbyInviteReceived(QNV_HLobby Handle, const QNV_Lobby_AddNotifyLobbyInviteReceivedOptions* Options,
	void* ClientData, QNV_Lobby_OnLobbyInviteReceivedCallback NotificationFn)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// NotificationFn is a trailing pointer here, unlike the completion of an async call: the
	// client stores it and later calls it without a null test. An id of 0 means that no
	// subscription was made.
	return ForwardAddNotify(
		[&] { return Lobby->AddNotifyLobbyInviteReceived(*Options, ClientData, NotificationFn); }, Lobby, Options, NotificationFn);
}

// Takes the id that the matching add export returned. There is no options struct, so Lobby is the
// only pointer to hand over.
void QNV_Lobby_RemoveNotifyLobbyInviteReceived(QNV_HLobby Handle, uint64_t InId)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	ForwardVoid([&] { Lobby->RemoveNotifyLobbyInviteReceived(InId); }, Lobby);
}

uint64_t QNV_Lobby_AddNotifyLobbyInviteAccepted(QNV_HLobby Handle, const QNV_Lobby_AddNotifyLobbyInviteAcceptedOptions* Options,
	void* ClientData, QNV_Lobby_OnLobbyInviteAcceptedCallback NotificationFn)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// The client raises this event once the start-up invite is resolved. A subscriber added after
	// that broadcast is not told of it, though the invite itself stays in the store.
	return ForwardAddNotify(
		[&] { return Lobby->AddNotifyLobbyInviteAccepted(*Options, ClientData, NotificationFn); }, Lobby, Options, NotificationFn);
}

void QNV_Lobby_RemoveNotifyLobbyInviteAccepted(QNV_HLobby Handle, uint64_t InId)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	// InId is captured by reference like the rest, which holds because it is this function's own
	// parameter.
	ForwardVoid([&] { Lobby->RemoveNotifyLobbyInviteAccepted(InId); }, Lobby);
}

uint64_t QNV_Lobby_AddNotifyLobbyInviteRejected(QNV_HLobby Handle, const QNV_Lobby_AddNotifyLobbyInviteRejectedOptions* Options,
	void* ClientData, QNV_Lobby_OnLobbyInviteRejectedCallback NotificationFn)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	return ForwardAddNotify(
		[&] { return Lobby->AddNotifyLobbyInviteRejected(*Options, ClientData, NotificationFn); }, Lobby, Options, NotificationFn);
}

void QNV_Lobby_RemoveNotifyLobbyInviteRejected(QNV_HLobby Handle, uint64_t InId)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	ForwardVoid([&] { Lobby->RemoveNotifyLobbyInviteRejected(InId); }, Lobby);
}

uint64_t QNV_Lobby_AddNotifyJoinLobbyAccepted(QNV_HLobby Handle, const QNV_Lobby_AddNotifyJoinLobbyAcceptedOptions* Options, void* ClientData,
	QNV_Lobby_OnJoinLobbyAcceptedCallback NotificationFn)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	return ForwardAddNotify(
		[&] { return Lobby->AddNotifyJoinLobbyAccepted(*Options, ClientData, NotificationFn); }, Lobby, Options, NotificationFn);
}

void QNV_Lobby_RemoveNotifyJoinLobbyAccepted(QNV_HLobby Handle, uint64_t InId)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	ForwardVoid([&] { Lobby->RemoveNotifyJoinLobbyAccepted(InId); }, Lobby);
}

uint64_t QNV_Lobby_AddNotifySendLobbyNativeInviteRequested(QNV_HLobby Handle,
	const QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions* Options, void* ClientData,
	QNV_Lobby_OnSendLobbyNativeInviteRequestedCallback NotificationFn)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	return ForwardAddNotify(
		[&] { return Lobby->AddNotifySendLobbyNativeInviteRequested(*Options, ClientData, NotificationFn); }, Lobby, Options, NotificationFn);
}

void QNV_Lobby_RemoveNotifySendLobbyNativeInviteRequested(QNV_HLobby Handle, uint64_t InId)
{
	FLobbyClient* Lobby = InviteLobbyOf(Handle);
	ForwardVoid([&] { Lobby->RemoveNotifySendLobbyNativeInviteRequested(InId); }, Lobby);
}
