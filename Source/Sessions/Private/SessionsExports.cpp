// The sessions interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options, function and out pointers for null, answers a failed check with its kind's fixed
// value, and otherwise calls the component behind the handle. The two modification creators test
// their out pointer themselves: a null one counts as invalid usage.
#include "Platform/ForwardingExports.h"
#include "Sessions/SessionsClient.h"
#include "qnv_sessions.h"

using namespace Zelk::Farlink;

namespace
{
// The pointer gives the export no ownership. Each export lists it among the pointers to be tested,
// since the lambdas dereference it without a check.
FSessionsClient* ClientOf(QNV_HSessions Handle)
{
	return ComponentBehindHandle<FSessionsClient>(Handle);
}
} // namespace

// The lambda dereferences Client and Options, so both follow it as pointers to test first. It
// captures by reference and therefore has to run before the export returns. The delegate is passed
// to ForwardAsync as well as to the client, so that a failed pointer test can still be answered
// through it with the named callback record.
void QNV_Sessions_UpdateSession(QNV_HSessions Handle, const QNV_Sessions_UpdateSessionOptions* Options, void* ClientData, const QNV_Sessions_OnUpdateSessionCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_UpdateSessionCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->UpdateSession(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// Needs just a session name in the options; the client refuses a null or empty one with
// QNV_InvalidParameters through the delegate.
void QNV_Sessions_DestroySession(QNV_HSessions Handle, const QNV_Sessions_DestroySessionOptions* Options, void* ClientData, const QNV_Sessions_OnDestroySessionCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_DestroySessionCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->DestroySession(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// The session handle inside the options is not tested here. The client resolves it and answers
// QNV_InvalidParameters when nothing is behind it.
void QNV_Sessions_JoinSession(QNV_HSessions Handle, const QNV_Sessions_JoinSessionOptions* Options, void* ClientData, const QNV_Sessions_OnJoinSessionCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_JoinSessionCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->JoinSession(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// Shares its flow with QNV_Sessions_EndSession; the client separates the two by a flag.
void QNV_Sessions_StartSession(QNV_HSessions Handle, const QNV_Sessions_StartSessionOptions* Options, void* ClientData, const QNV_Sessions_OnStartSessionCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_StartSessionCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->StartSession(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_Sessions_EndSession(QNV_HSessions Handle, const QNV_Sessions_EndSessionOptions* Options, void* ClientData, const QNV_Sessions_OnEndSessionCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_EndSessionCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->EndSession(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// The player array in the options may be null if its count is 0. A count above
// QNV_SESSIONS_MAX_REGISTER_PLAYERS is answered with QNV_LimitExceeded.
void QNV_Sessions_RegisterPlayers(QNV_HSessions Handle, const QNV_Sessions_RegisterPlayersOptions* Options, void* ClientData, const QNV_Sessions_OnRegisterPlayersCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_RegisterPlayersCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->RegisterPlayers(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// Follows the same array rule as registering, but the client puts no upper limit on the count
// here.
void QNV_Sessions_UnregisterPlayers(QNV_HSessions Handle, const QNV_Sessions_UnregisterPlayersOptions* Options, void* ClientData, const QNV_Sessions_OnUnregisterPlayersCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_UnregisterPlayersCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->UnregisterPlayers(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// Covers the options pointer alone; null user ids within it are found by the client, which answers
// QNV_InvalidParameters.
void QNV_Sessions_SendInvite(QNV_HSessions Handle, const QNV_Sessions_SendInviteOptions* Options, void* ClientData, const QNV_Sessions_OnSendInviteCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_SendInviteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->SendInvite(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// Works on invites the client has already stored for that user, so an id it has not stored gives
// QNV_NotFound.
void QNV_Sessions_RejectInvite(QNV_HSessions Handle, const QNV_Sessions_RejectInviteOptions* Options, void* ClientData, const QNV_Sessions_OnRejectInviteCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_RejectInviteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->RejectInvite(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// A call made while another query is pending finishes with QNV_AlreadyPending and starts no second
// query.
void QNV_Sessions_QueryInvites(QNV_HSessions Handle, const QNV_Sessions_QueryInvitesOptions* Options, void* ClientData, const QNV_Sessions_OnQueryInvitesCallback CompletionDelegate)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Sessions_QueryInvitesCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryInvites(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

// Listing the out pointer here would stop a null one before the client could record the usage. On
// success the application holds the handle and gives it back through
// QNV_SessionModification_Release.
QNV_EResult QNV_Sessions_CreateSessionModification(QNV_HSessions Handle, const QNV_Sessions_CreateSessionModificationOptions* Options, QNV_HSessionModification* OutSessionModificationHandle)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CreateSessionModification(*Options, OutSessionModificationHandle); }, Client, Options);
}

// Needs a session the client already knows by name, else the result is QNV_NotFound. The handle is
// released in the same way as one for creation.
QNV_EResult QNV_Sessions_UpdateSessionModification(QNV_HSessions Handle, const QNV_Sessions_UpdateSessionModificationOptions* Options, QNV_HSessionModification* OutSessionModificationHandle)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->UpdateSessionModification(*Options, OutSessionModificationHandle); }, Client, Options);
}

// The out pointer belongs in the list: the client clears it in its first statement without a test.
// The same holds for the four copy exports that follow.
QNV_EResult QNV_Sessions_CreateSessionSearch(QNV_HSessions Handle, const QNV_Sessions_CreateSessionSearchOptions* Options, QNV_HSessionSearch* OutSessionSearchHandle)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CreateSessionSearch(*Options, OutSessionSearchHandle); }, Client, Options, OutSessionSearchHandle);
}

// The handle leads to the client's own record and not to a copy, so it reflects later changes to
// the session. QNV_ActiveSession_Release gives it back.
QNV_EResult QNV_Sessions_CopyActiveSessionHandle(QNV_HSessions Handle, const QNV_Sessions_CopyActiveSessionHandleOptions* Options, QNV_HActiveSession* OutSessionHandle)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyActiveSessionHandle(*Options, OutSessionHandle); }, Client, Options, OutSessionHandle);
}

// The handle gets its own copy of the invite's session, so it stays usable after the invite is
// dropped.
QNV_EResult QNV_Sessions_CopySessionHandleByInviteId(QNV_HSessions Handle, const QNV_Sessions_CopySessionHandleByInviteIdOptions* Options, QNV_HSessionDetails* OutSessionHandle)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopySessionHandleByInviteId(*Options, OutSessionHandle); }, Client, Options, OutSessionHandle);
}

// The handle shares the details stored for the UI event and keeps them alive after the event is
// removed.
QNV_EResult QNV_Sessions_CopySessionHandleByUiEventId(QNV_HSessions Handle, const QNV_Sessions_CopySessionHandleByUiEventIdOptions* Options, QNV_HSessionDetails* OutSessionHandle)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopySessionHandleByUiEventId(*Options, OutSessionHandle); }, Client, Options, OutSessionHandle);
}

// Gives a copy of the details as they stand at the call; changes to the named session afterwards
// do not show in it.
QNV_EResult QNV_Sessions_CopySessionHandleForPresence(QNV_HSessions Handle, const QNV_Sessions_CopySessionHandleForPresenceOptions* Options, QNV_HSessionDetails* OutSessionHandle)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopySessionHandleForPresence(*Options, OutSessionHandle); }, Client, Options, OutSessionHandle);
}

// A result of 0 can mean no invites, a failed pointer test, an unaccepted version or a user who is
// not logged in; the caller cannot tell these apart.
uint32_t QNV_Sessions_GetInviteCount(QNV_HSessions Handle, const QNV_Sessions_GetInviteCountOptions* Options)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetInviteCount(*Options); }, Client, Options);
}

// The buffer and its length are not in the tested list; they go through the client to
// CopyStringToCallerBuffer.
QNV_EResult QNV_Sessions_GetInviteIdByIndex(QNV_HSessions Handle, const QNV_Sessions_GetInviteIdByIndexOptions* Options, char* OutBuffer, int32_t* InOutBufferLength)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->GetInviteIdByIndex(*Options, OutBuffer, InOutBufferLength); }, Client, Options);
}

// The result code is the answer: QNV_Success for a registered player, QNV_NotFound for one who is
// not, and QNV_Sessions_InvalidSession when no session has that name.
QNV_EResult QNV_Sessions_IsUserInSession(QNV_HSessions Handle, const QNV_Sessions_IsUserInSessionOptions* Options)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->IsUserInSession(*Options); }, Client, Options);
}

// The result tells whether a session was found to dump and carries none of its state.
QNV_EResult QNV_Sessions_DumpSessionState(QNV_HSessions Handle, const QNV_Sessions_DumpSessionStateOptions* Options)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->DumpSessionState(*Options); }, Client, Options);
}

// NotificationFn is in the tested list because the client's wrapper calls it without a check. The
// returned id is what the matching remove export takes; 0 means nothing was registered.
uint64_t QNV_Sessions_AddNotifySessionInviteReceived(QNV_HSessions Handle, const QNV_Sessions_AddNotifySessionInviteReceivedOptions* Options, void* ClientData, const QNV_Sessions_OnSessionInviteReceivedCallback NotificationFn)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardAddNotify([&] { return Client->AddNotifySessionInviteReceived(*Options, ClientData, NotificationFn); }, Client, Options, NotificationFn);
}

// The client is the one pointer to test; the id is passed on as it came.
void QNV_Sessions_RemoveNotifySessionInviteReceived(QNV_HSessions Handle, uint64_t InId)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardVoid([&] { Client->RemoveNotifySessionInviteReceived(InId); }, Client);
}

// Follows the same id rule as the received notification, but ids belong to a separate list, so
// each must go back to its own remove export.
uint64_t QNV_Sessions_AddNotifySessionInviteAccepted(QNV_HSessions Handle, const QNV_Sessions_AddNotifySessionInviteAcceptedOptions* Options, void* ClientData, const QNV_Sessions_OnSessionInviteAcceptedCallback NotificationFn)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardAddNotify([&] { return Client->AddNotifySessionInviteAccepted(*Options, ClientData, NotificationFn); }, Client, Options, NotificationFn);
}

void QNV_Sessions_RemoveNotifySessionInviteAccepted(QNV_HSessions Handle, uint64_t InId)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardVoid([&] { Client->RemoveNotifySessionInviteAccepted(InId); }, Client);
}

// Its callback receives a UI event id, which QNV_Sessions_CopySessionHandleByUiEventId turns into
// session details.
uint64_t QNV_Sessions_AddNotifyJoinSessionAccepted(QNV_HSessions Handle, const QNV_Sessions_AddNotifyJoinSessionAcceptedOptions* Options, void* ClientData, const QNV_Sessions_OnJoinSessionAcceptedCallback NotificationFn)
{
	FSessionsClient* Client = ClientOf(Handle);
	return ForwardAddNotify([&] { return Client->AddNotifyJoinSessionAccepted(*Options, ClientData, NotificationFn); }, Client, Options, NotificationFn);
}

void QNV_Sessions_RemoveNotifyJoinSessionAccepted(QNV_HSessions Handle, uint64_t InId)
{
	FSessionsClient* Client = ClientOf(Handle);
	ForwardVoid([&] { Client->RemoveNotifyJoinSessionAccepted(InId); }, Client);
}

// Name is used twice, as the export's suffix and as the method called: SetBucketId defines
// QNV_SessionModification_SetBucketId, which calls Object->SetBucketId. The local strong pointer
// keeps the modification alive until ForwardResult returns, and Object is the raw form that the
// null test takes.
#define QNV_SESSIONMODIFICATION_SETTER(Name, OptionsType)                                                     \
	QNV_EResult QNV_SessionModification_##Name(QNV_HSessionModification Handle, const OptionsType* Options)    \
	{                                                                                                          \
		const TStrongPtr<FSessionModification> Modification = SessionModificationOf(Handle);                   \
		FSessionModification* Object = Modification.Get();                                                     \
		return ForwardResult([&] { return Object->Name(*Options); }, Object, Options);                         \
	}

// A new setter needs a method on FSessionModification with this exact name, taking the listed
// options type and returning a QNV_EResult.
QNV_SESSIONMODIFICATION_SETTER(SetBucketId, QNV_SessionModification_SetBucketIdOptions)
QNV_SESSIONMODIFICATION_SETTER(SetHostAddress, QNV_SessionModification_SetHostAddressOptions)
QNV_SESSIONMODIFICATION_SETTER(SetPermissionLevel, QNV_SessionModification_SetPermissionLevelOptions)
QNV_SESSIONMODIFICATION_SETTER(SetJoinInProgressAllowed, QNV_SessionModification_SetJoinInProgressAllowedOptions)
QNV_SESSIONMODIFICATION_SETTER(SetMaxPlayers, QNV_SessionModification_SetMaxPlayersOptions)
QNV_SESSIONMODIFICATION_SETTER(SetInvitesAllowed, QNV_SessionModification_SetInvitesAllowedOptions)
QNV_SESSIONMODIFICATION_SETTER(AddAttribute, QNV_SessionModification_AddAttributeOptions)
QNV_SESSIONMODIFICATION_SETTER(RemoveAttribute, QNV_SessionModification_RemoveAttributeOptions)
#undef QNV_SESSIONMODIFICATION_SETTER

QNV_EResult QNV_ActiveSession_CopyInfo(QNV_HActiveSession Handle, const QNV_ActiveSession_CopyInfoOptions* Options, QNV_ActiveSession_Info** OutActiveSessionInfo)
{
	// Held for the whole call, so the record cannot go away under CopyInfo even if the client
	// drops the session meanwhile.
	const TStrongPtr<FActiveSessionDetails> Session = ActiveSessionOf(Handle);
	const FActiveSessionDetails* Object = Session.Get();
	return ForwardResult([&] { return Object->CopyInfo(*Options, OutActiveSessionInfo); }, Object, Options, OutActiveSessionInfo);
}

// As with the invite count, 0 is also the answer to a failed pointer test.
uint32_t QNV_ActiveSession_GetRegisteredPlayerCount(QNV_HActiveSession Handle, const QNV_ActiveSession_GetRegisteredPlayerCountOptions* Options)
{
	const TStrongPtr<FActiveSessionDetails> Session = ActiveSessionOf(Handle);
	const FActiveSessionDetails* Object = Session.Get();
	return ForwardQuery<uint32_t>(0, [&] { return Object->GetRegisteredPlayerCount(*Options); }, Object, Options);
}

// Returns a user id directly, so it goes through ForwardHandle and has no result code to explain a
// failure.
QNV_ProductUserId QNV_ActiveSession_GetRegisteredPlayerByIndex(QNV_HActiveSession Handle, const QNV_ActiveSession_GetRegisteredPlayerByIndexOptions* Options)
{
	const TStrongPtr<FActiveSessionDetails> Session = ActiveSessionOf(Handle);
	const FActiveSessionDetails* Object = Session.Get();
	return ForwardHandle([&] { return Object->GetRegisteredPlayerByIndex(*Options); }, Object, Options);
}

// Passes the handle on untested, as the other release exports do with their argument.
void QNV_SessionModification_Release(QNV_HSessionModification SessionModificationHandle)
{
	ReleaseSessionModificationHandle(SessionModificationHandle);
}

void QNV_SessionSearch_Release(QNV_HSessionSearch SessionSearchHandle)
{
	ReleaseSessionSearchHandle(SessionSearchHandle);
}

// Takes back the details handles given out by invite id, by UI event id and for presence.
void QNV_SessionDetails_Release(QNV_HSessionDetails SessionHandle)
{
	ReleaseSessionDetailsHandle(SessionHandle);
}

// Gives up the application's hold on the record; the client's own reference to a session still in
// its list is separate.
void QNV_ActiveSession_Release(QNV_HActiveSession ActiveSessionHandle)
{
	ReleaseActiveSessionHandle(ActiveSessionHandle);
}

// The record comes from the library's heap, so the application has to return it here and not free
// it with its own allocator.
void QNV_ActiveSession_Info_Release(QNV_ActiveSession_Info* ActiveSessionInfo)
{
	ReleaseActiveSessionInfo(ActiveSessionInfo);
}

// Library heap memory too, to be handed back through this call.
void QNV_SessionDetails_Info_Release(QNV_SessionDetails_Info* SessionInfo)
{
	ReleaseSessionDetailsInfo(SessionInfo);
}

void QNV_SessionDetails_Attribute_Release(QNV_SessionDetails_Attribute* SessionAttribute)
{
	ReleaseSessionDetailsAttribute(SessionAttribute);
}
