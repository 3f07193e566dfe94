// FLobbyClient: the platform component ("LobbyClient") behind the lobby interface. It holds the
// lobbies each local product user is in, one lobby connection per user, and keeps the lobbies alive:
// heartbeats with their back-off, recovery of a lobby the service lost, and the restore of every
// lobby after the user's connection came back. The requests that create, join or change lobbies
// come with the lobby operations; they reach the service through AddUserConnection and SendRequest.
//
// Ticking thread only; no lock. Completions and the connection's state hook hold a weak reference
// to the client and do nothing once it is gone.
#pragma once

#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Lobby/LobbyConnection.h"
#include "Lobby/LobbyDetails.h"
#include "Lobby/LobbyInvites.h"
#include "Misc/InternedName.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/StartupInvite.h"
#include "Platform/TaskManager.h"
#include "Platform/UiEvents.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_lobby.h"

namespace Zelk::Farlink
{
class FLobbySearch;
struct FMessagingMessage;

struct FLobbyClientSettings
{
	int32 NumConsecutiveFailuresAllowed = 5;
	int32 RecoveryWaitTimeSecs = 1;
	int32 HeartbeatIntervalSecs = 30;
	bool bEnableRTCTokenRefresh = true;
};

// What a create asks for, after the interface's checks.
struct FCreateLobbyData
{
	TMaybe<FString> LobbyId;
	FString BucketId;
	uint32 MaxMembers = 0;
	int32 PermissionLevel = 0;
	bool bPresenceEnabled = false;
	bool bAllowInvites = true;
	bool bAllowMigration = true;
	bool bAllowJoinViaPresence = false;
	bool bRejoinAfterKickInviteOnly = false;
	bool bRoomAsked = false;
	FLobbyRtcLocalOptions RtcOptions;
};

// A lobby operation's end: its result and the lobby id.
using FLobbyIdCompletion = TCallable<void(QNV_EResult, const FString&)>;

class FLobbyClient : public THttpComponentCommon<IComponent>, public IUiEventOwner
{
public:
	static constexpr const TCHAR* ComponentName = u"LobbyClient";
	static constexpr const TCHAR* HeartbeatApiName = u"QNV_Lobby_Heartbeat";
	static constexpr const TCHAR* RecoverApiName = u"QNV_Lobby_Recover";
	static constexpr const TCHAR* RestoreApiName = u"QNV_Lobby_Restore";

	FLobbyClient();
	~FLobbyClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// Reads section "LobbyClient", then every connection's settings.
	void LoadConfig() override;
	FString GetName() const override { return FString(ComponentName); }

	// Monotonic seconds of the client clock (MonotonicSeconds unless a test set another).
	virtual double GetCurrentTime() const;
	void SetClock(FSecondsClock InClock) { Clock = InClock; }

	// A new record for the user with the keep-alive settings; its first heartbeat is due one
	// interval after now.
	virtual TStrongPtr<FLobbyDetails> CreateLobbyRecord(QNV_ProductUserId LocalUserId);
	// Keeps the record under its user and lobby id (replacing one of the same id).
	void AddLobby(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record);
	// None when the lobby id is empty or the user does not hold it.
	TStrongPtr<FLobbyDetails> FindLobby(QNV_ProductUserId LocalUserId, const FString& LobbyId) const;
	bool IsLobbyOwner(QNV_ProductUserId LocalUserId, const FLobbyDetails& Record) const;
	int32 NumLobbies(QNV_ProductUserId LocalUserId) const;

	// The user's connection, made (with the restore hook and the notification handlers) when the
	// user has none.
	TStrongPtr<FLobbyConnection> AddUserConnection(QNV_ProductUserId LocalUserId);
	TStrongPtr<FLobbyConnection> FindConnection(QNV_ProductUserId LocalUserId) const;
	// Sends through the user's connection, made when missing.
	void SendRequest(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyRequest>& Request, FLobbyRequestCompletion Completion);

	// Completes the operations waiting on the record as the reason says, withdraws its presence
	// and drops it; the user's last lobby going closes the connection when nothing is in flight.
	// False when the user held no such lobby.
	bool RemoveLobby(QNV_ProductUserId LocalUserId, const FString& LobbyId, ELobbyConnectionCloseReason Reason);
	// RemoveLobby for a lobby the client gives up on (heartbeats, recovery, restore, the connection
	// giving up): the application then hears that the local user was disconnected from it. Nothing
	// is heard when the lobby was already gone.
	void RemoveLobbyAndNotify(QNV_ProductUserId LocalUserId, const FString& LobbyId, ELobbyConnectionCloseReason Reason);
	// Drops every lobby of the user and closes the user's connection with the reason.
	void RemoveUserLobbies(QNV_ProductUserId LocalUserId, ELobbyConnectionCloseReason Reason);
	void CloseConnectionIfIdle(QNV_ProductUserId LocalUserId, ELobbyConnectionCloseReason Reason);

	// The keep-alive operations the tick, the state hook and failed requests start.
	void SendHeartbeat(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record);
	void Recover(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record);
	void RestoreLobby(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record);
	// The record will recover after RecoveryWaitTimeSecs (once: a record already marked keeps its time).
	void MarkForRecovery(FLobbyDetails& Record);

	// The keep-alive bookkeeping of a finished lobby request (updates, member operations, the
	// restore's updates): a success counts as a heartbeat success; a failure counts, and
	// QNV_NotFound marks the lobby for recovery. Nothing when the lobby is gone.
	void CompleteLobbyRequest(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result);

	// Called with every new connection, before its first request: binds the pushed notifications.
	// The lobby-update handlers come with the lobby operations; tests bind their own.
	void SetNotificationBinder(TCallable<void(FLobbyConnection&)> Binder) { NotificationBinder = std::move(Binder); }

	// The interface's asynchronous operations: a refusal found at once completes on a later tick
	// like every other outcome, and each outcome is counted under the function's name.
	void CreateLobby(const QNV_Lobby_CreateLobbyOptions& Options, void* ClientData, QNV_Lobby_OnCreateLobbyCallback Completion);
	void JoinLobby(const QNV_Lobby_JoinLobbyOptions& Options, void* ClientData, QNV_Lobby_OnJoinLobbyCallback Completion);
	void JoinLobbyById(const QNV_Lobby_JoinLobbyByIdOptions& Options, void* ClientData, QNV_Lobby_OnJoinLobbyByIdCallback Completion);
	void LeaveLobby(const QNV_Lobby_LeaveLobbyOptions& Options, void* ClientData, QNV_Lobby_OnLeaveLobbyCallback Completion);
	void DestroyLobby(const QNV_Lobby_DestroyLobbyOptions& Options, void* ClientData, QNV_Lobby_OnDestroyLobbyCallback Completion);
	void UpdateLobby(const QNV_Lobby_UpdateLobbyOptions& Options, void* ClientData, QNV_Lobby_OnUpdateLobbyCallback Completion);
	void PromoteMember(const QNV_Lobby_PromoteMemberOptions& Options, void* ClientData, QNV_Lobby_OnPromoteMemberCallback Completion);
	void KickMember(const QNV_Lobby_KickMemberOptions& Options, void* ClientData, QNV_Lobby_OnKickMemberCallback Completion);
	void HardMuteMember(const QNV_Lobby_HardMuteMemberOptions& Options, void* ClientData, QNV_Lobby_OnHardMuteMemberCallback Completion);

	// The checks after the interface's: load, permission level, privilege, rate limiter; then
	// "create" and the new record from its answer.
	void CreateLobbyInternal(QNV_ProductUserId LocalUserId, const FCreateLobbyData& Data, FLobbyIdCompletion Completion);
	// Every completion is followed by the join-outcome event on the platform's broker.
	void JoinLobbyInternal(const FString& LobbyId, QNV_ProductUserId LocalUserId, bool bPresence, const QNV_Lobby_LocalRTCOptions* RtcOptions,
		FLobbyIdCompletion Completion);
	// The member operations after the interface's checks; the completion gets the lobby id.
	void MemberActionInternal(int32 Action, const FString& LobbyId, QNV_ProductUserId LocalUserId, QNV_ProductUserId Target, bool bMute,
		FLobbyIdCompletion Completion);

	// Lobbies held plus creates and joins in flight.
	int32 LobbyLoad(QNV_ProductUserId LocalUserId) const;
	// The user holds, or waits for, a lobby that publishes its presence.
	bool HasPresenceLobby(QNV_ProductUserId LocalUserId) const;
	// Publishes the lobby's join information for the user's presence when the record asks for it.
	void PublishPresenceLobby(QNV_ProductUserId LocalUserId, const FLobbyDetails& Record);
	// Binds the seven pushed changes to the connection.
	void BindLobbyNotifications(FLobbyConnection& Connection);

	// The interface's synchronous operations. Each refusal is logged as its function documents and
	// counted as invalid usage under the function's name.
	QNV_EResult UpdateLobbyModification(const QNV_Lobby_UpdateLobbyModificationOptions& Options, QNV_HLobbyModification* OutHandle);
	QNV_EResult CopyLobbyDetailsHandle(const QNV_Lobby_CopyLobbyDetailsHandleOptions& Options, QNV_HLobbyDetails* OutHandle);
	// A new search handle asking for 1 to 200 results; the search keeps weak references to the
	// client and its platform.
	QNV_EResult CreateLobbySearch(const QNV_Lobby_CreateLobbySearchOptions& Options, QNV_HLobbySearch* OutHandle);
	TStrongPtr<FLobbySearch> CreateLobbySearchHandle(uint32 MaxResults);
	uint64 AddNotifyLobbyUpdateReceived(const QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions& Options, void* ClientData,
		QNV_Lobby_OnLobbyUpdateReceivedCallback Notification);
	void RemoveNotifyLobbyUpdateReceived(uint64 Id) { LobbyUpdateReceived.Remove(Id); }
	uint64 AddNotifyLobbyMemberUpdateReceived(const QNV_Lobby_AddNotifyLobbyMemberUpdateReceivedOptions& Options, void* ClientData,
		QNV_Lobby_OnLobbyMemberUpdateReceivedCallback Notification);
	void RemoveNotifyLobbyMemberUpdateReceived(uint64 Id) { LobbyMemberUpdateReceived.Remove(Id); }
	uint64 AddNotifyLobbyMemberStatusReceived(const QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions& Options, void* ClientData,
		QNV_Lobby_OnLobbyMemberStatusReceivedCallback Notification);
	void RemoveNotifyLobbyMemberStatusReceived(uint64 Id) { LobbyMemberStatusReceived.Remove(Id); }

	// Invites. The interface's functions as their documentation says; the synchronous ones count
	// their refusals as invalid usage under their names.
	void SendInvite(const QNV_Lobby_SendInviteOptions& Options, void* ClientData, QNV_Lobby_OnSendInviteCallback Completion);
	void RejectInvite(const QNV_Lobby_RejectInviteOptions& Options, void* ClientData, QNV_Lobby_OnRejectInviteCallback Completion);
	void QueryInvites(const QNV_Lobby_QueryInvitesOptions& Options, void* ClientData, QNV_Lobby_OnQueryInvitesCallback Completion);
	uint32 GetInviteCount(const QNV_Lobby_GetInviteCountOptions& Options) const;
	QNV_EResult GetInviteIdByIndex(const QNV_Lobby_GetInviteIdByIndexOptions& Options, char* OutBuffer, int32_t* InOutLength) const;
	QNV_EResult CopyLobbyDetailsHandleByInviteId(const QNV_Lobby_CopyLobbyDetailsHandleByInviteIdOptions& Options, QNV_HLobbyDetails* OutHandle) const;
	uint64 AddNotifyLobbyInviteReceived(const QNV_Lobby_AddNotifyLobbyInviteReceivedOptions& Options, void* ClientData,
		QNV_Lobby_OnLobbyInviteReceivedCallback Notification);
	void RemoveNotifyLobbyInviteReceived(uint64 Id) { LobbyInviteReceived.Remove(Id); }

	// Fetches the invite's lobby (as its recipient) and keeps the invite under its id, replacing the
	// recipient's invite from the same sender (with its removal published when bPublishReplaced);
	// the completion gets the stored invite, or the error. An incomplete invite completes with
	// QNV_InvalidParameters on a later tick.
	void ProcessLobbyInvite(const FLobbyInvite& Invite, FLobbyInviteCompletion Completion, bool bPublishReplaced);
	// The last step of ProcessLobbyInvite, once the invite's lobby was read: the snapshot made, the
	// invite stored (replacing the sender's older one) and its arrival published; the stored copy.
	FReceivedLobbyInvite StoreFetchedInvite(const FLobbyInvite& Invite, const Lobby::Schema::FSessionPublicData& Public, bool bPublishReplaced);
	// The invites held under the id: of every recipient, or of one.
	TArray<const FReceivedLobbyInvite*> CollectInvitesById(const FString& InviteId) const;
	TArray<const FReceivedLobbyInvite*> GetUserInvitesById(QNV_ProductUserId Recipient, const FString& InviteId) const;
	const FReceivedLobbyInvite* FindInviteBySender(QNV_ProductUserId Recipient, QNV_ProductUserId Sender) const;
	// Drops every invite of the recipient to the lobby (ids compared ignoring ASCII case), each
	// removal published.
	void RemoveInvitesForLobby(QNV_ProductUserId Recipient, const FString& LobbyId);
	// A "lobbyinvite" message that reached a local user: processed, then announced to the
	// subscribers of received invites.
	void HandleInviteMessage(const FMessagingMessage& Message);
	// The invite the process was started with, read at Init; unset once processed at its
	// recipient's login.
	const TMaybe<FStartupInviteParameters>& GetStartupInvite() const { return StartupInvite; }

	// UI events. The four entry points an overlay would raise, on the ticking thread: each goes to
	// its subscribers, or is declined when there are none.
	uint64 AddNotifyLobbyInviteAccepted(const QNV_Lobby_AddNotifyLobbyInviteAcceptedOptions& Options, void* ClientData,
		QNV_Lobby_OnLobbyInviteAcceptedCallback Notification);
	void RemoveNotifyLobbyInviteAccepted(uint64 Id) { LobbyInviteAccepted.Remove(Id); }
	uint64 AddNotifyLobbyInviteRejected(const QNV_Lobby_AddNotifyLobbyInviteRejectedOptions& Options, void* ClientData,
		QNV_Lobby_OnLobbyInviteRejectedCallback Notification);
	void RemoveNotifyLobbyInviteRejected(uint64 Id) { LobbyInviteRejected.Remove(Id); }
	uint64 AddNotifyJoinLobbyAccepted(const QNV_Lobby_AddNotifyJoinLobbyAcceptedOptions& Options, void* ClientData,
		QNV_Lobby_OnJoinLobbyAcceptedCallback Notification);
	void RemoveNotifyJoinLobbyAccepted(uint64 Id) { JoinLobbyAccepted.Remove(Id); }
	uint64 AddNotifySendLobbyNativeInviteRequested(const QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions& Options,
		void* ClientData, QNV_Lobby_OnSendLobbyNativeInviteRequestedCallback Notification);
	void RemoveNotifySendLobbyNativeInviteRequested(uint64 Id) { SendLobbyNativeInviteRequested.Remove(Id); }
	QNV_EResult CopyLobbyDetailsHandleByUiEventId(const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions& Options,
		QNV_HLobbyDetails* OutHandle) const;
	void NotifyLobbyInviteAccepted(QNV_ProductUserId LocalUserId, QNV_ProductUserId Inviter, const FString& LobbyId, const FString& InviteId);
	void NotifyLobbyInviteRejected(QNV_ProductUserId LocalUserId, QNV_ProductUserId Inviter, const FString& LobbyId, const FString& InviteId);
	// Fetches the lobby and keeps its snapshot under the UI event id before the subscribers hear of
	// it; a failed fetch acknowledges the event with its error.
	void NotifyJoinLobbyAccepted(QNV_ProductUserId LocalUserId, const FString& LobbyId, uint64 UiEventId);
	void NotifySendLobbyNativeInviteRequested(QNV_ProductUserId LocalUserId, FInternedName AccountType, const FString& LobbyId, uint64 UiEventId);
	// The snapshot kept under the UI event id for any local user; none when there is none.
	TStrongPtr<FLobbyDetails> FindUiEvent(uint64 UiEventId) const;
	void RemoveUiEvent(uint64 UiEventId) override;

	// The three notification families, in subscription order.
	void NotifyLobbyUpdated(const FString& LobbyId);
	void NotifyMemberUpdated(const FString& LobbyId, QNV_ProductUserId Member);
	void NotifyMemberStatus(const FString& LobbyId, QNV_ProductUserId Member, QNV_ELobbyMemberStatus Status);

	// Usage metrics under "LobbyClient": the outcome of a finished call by its result, or a refusal.
	void RecordUsage(const TCHAR* ApiName, QNV_EResult Result) const;
	void RecordInvalidUsage(const TCHAR* ApiName) const;
	// Logs "Incompatible ..." at Error and counts invalid usage when Version is outside 1 to Maximum.
	bool CheckApiVersion(const TCHAR* ApiName, int32 Version, int32 Maximum) const;
	// The checks both handle getters make of the lobby id and the local user, and the record they name.
	QNV_EResult FindLobbyForHandle(const TCHAR* Function, const TCHAR* OptionsName, QNV_ProductUserId LocalUserId, const char* LobbyIdText,
		TStrongPtr<FLobbyDetails>& OutRecord);

	// The voice rooms (LobbyRtcRooms.cpp). Start: the voice-room step of a create's or join's reply;
	// Stop: leaves the record's room before the record goes or its connection retries; Resume: new
	// credentials from the room information, then a join unless connected; RefreshRtcToken: the
	// token refresh of the tick.
	void StartLobbyRtcRoom(const TStrongPtr<FLobbyDetails>& Record, const FLobbyRtcLocalOptions& Options, bool bRoomAsked, bool bCreate);
	void StopLobbyRtcRoom(FLobbyDetails& Record);
	// Stops the room and lets go of it: the record is being dropped.
	void DropLobbyRtcRoom(FLobbyDetails& Record);
	void ResumeLobbyRtcRoom(FLobbyDetails& Record);
	void RefreshRtcToken(const TStrongPtr<FLobbyDetails>& Record);
	QNV_EResult GetRTCRoomName(const QNV_Lobby_GetRTCRoomNameOptions& Options, char* OutBuffer, int32* InOutBufferLength);
	QNV_EResult IsRTCRoomConnected(const QNV_Lobby_IsRTCRoomConnectedOptions& Options, QNV_Bool* bOutIsConnected);
	uint64 AddNotifyRTCRoomConnectionChanged(const QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions& Options, void* ClientData,
		QNV_Lobby_OnRTCRoomConnectionChangedCallback Notification);
	void RemoveNotifyRTCRoomConnectionChanged(uint64 Id) { RTCRoomConnectionChangedNotifications.Remove(Id); }

	const FLobbyClientSettings& GetSettings() const { return Settings; }
	int32 GetCreatesInFlight(QNV_ProductUserId LocalUserId) const;
	void SetCreatesInFlight(QNV_ProductUserId LocalUserId, int32 Count);
	THashSet<FString>& GetJoinsInFlight(QNV_ProductUserId LocalUserId);

protected:
	// A new connection for the user (the restore hook is set by AddUserConnection).
	virtual TStrongPtr<FLobbyConnection> CreateConnection(QNV_ProductUserId LocalUserId);

private:
	void OnConnectionStateChanged(QNV_ProductUserId LocalUserId, ELobbyConnectionState NewState, ELobbyConnectionState OldState);
	void OnHeartbeatComplete(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result);
	void OnRecoverComplete(QNV_ProductUserId LocalUserId, const FString& LobbyId, const FLobbyResponseOrResult& Outcome);
	void OnRestoreComplete(QNV_ProductUserId LocalUserId, const FString& LobbyId, const FLobbyResponseOrResult& Outcome);
	// Sends the local state back after a rejoin: "lobbydata" then "settings" for the owner,
	// "memberdata" for a member; FinishRestore takes the first failure or the last result.
	void PushRestoredState(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record);
	// The end of a restore's update request: its bookkeeping and the presence republication, then
	// FinishRestore.
	void CompleteRestoreRequest(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result);
	void FinishRestore(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result);
	void PublishNoPresenceLobby(QNV_ProductUserId LocalUserId);
	void PublishJoinOutcome(const FString& LobbyId, QNV_EResult Result);
	void FailDeferredCompletions(FLobbyDetails& Record, ELobbyConnectionCloseReason Reason);
	// Version, room asked for while voice is disabled; logs the accepted options.
	bool CheckLocalRtcOptions(const QNV_Lobby_LocalRTCOptions* Options, bool bRoomAsked, QNV_EResult& OutResult) const;
	// The create and join reply: a new Active record from the document, or the failure.
	void OnLobbyDocumentReply(QNV_ProductUserId LocalUserId, const FLobbyResponseOrResult& Outcome, bool bPresence,
		ELobbyConnectionCloseReason FailureReason, const FLobbyIdCompletion& Completion, const FLobbyRtcLocalOptions& RtcOptions = {},
		bool bRoomAsked = false);
	// The voice room's connection change, posted to the subscribers on a later tick.
	void PostRtcRoomConnectionChanged(const FString& LobbyId, QNV_ProductUserId LocalUserId, bool bConnected, QNV_EResult Result);
	QNV_EResult CheckLeaveOrDestroy(const TCHAR* Function, const TCHAR* OptionsName, int32 Version, QNV_ProductUserId LocalUserId,
		const FString& LobbyId, bool bOwnerOnly, TStrongPtr<FLobbyDetails>& OutRecord) const;
	// Step 11 of an update: the usage, the result for a record no longer held or no longer owned,
	// a cancelled send deferred to the restore (unless it is already a deferred one), the post.
	void FinishUpdate(QNV_ProductUserId LocalUserId, const FString& LobbyId, uint32 Flags, QNV_EResult Result, bool bDeferred,
		void* ClientData, QNV_Lobby_OnUpdateLobbyCallback Completion);
	void SendUpdate(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record, uint32 Flags, void* ClientData,
		QNV_Lobby_OnUpdateLobbyCallback Completion);
	void OnPushedChange(QNV_ProductUserId LocalUserId, const FString& Name, const FJsonObject& Payload);
	// Reads the lobby from the service and applies it as a restore does, when no such read is in
	// flight: a pushed change the record could not take left it out of line.
	void ReadLobbyAgain(QNV_ProductUserId LocalUserId, FLobbyDetails& Record);
	// now - (interval - RecoveryWaitTimeSecs): the record is tested again after the recovery wait.
	void ScheduleAfterRecoveryWait(FLobbyDetails& Record) const;
	bool HasWorkInFlight(QNV_ProductUserId LocalUserId) const;
	// The invite parts of Init and of the login hook.
	void ReadStartupInviteParameters();
	void ProcessStartupInvite(QNV_ProductUserId LocalUserId);
	void BindInviteHandler(QNV_ProductUserId LocalUserId);
	void UnbindInviteHandler(QNV_ProductUserId LocalUserId);
	// The service's invite list (NumListed entries, of which Invites had a sender) or its error.
	void OnQueriedInvites(QNV_ProductUserId LocalUserId, QNV_EResult Result, int32 NumListed, const TArray<FLobbyInvite>& Invites,
		void* ClientData, QNV_Lobby_OnQueryInvitesCallback Completion);
	void PublishInviteReceivedEvent(const FReceivedLobbyInvite& Invite);

	TWeakRef<FLobbyClient> WeakSelf;
	THashMap<QNV_ProductUserId, THashMap<FString, TStrongPtr<FLobbyDetails>>> LobbiesByUser;
	THashMap<QNV_ProductUserId, int32> CreatesInFlight;
	THashMap<QNV_ProductUserId, THashSet<FString>> JoinsInFlight;
	THashSet<QNV_ProductUserId> PresenceLobbyPending;
	THashMap<QNV_ProductUserId, TStrongPtr<FLobbyConnection>> ConnectionsByUser;
	FLobbyClientSettings Settings;
	uint64 ApplicationStatusListenerId = 0;
	uint64 NetworkStatusListenerId = 0;
	FSecondsClock Clock = nullptr;
	TCallable<void(FLobbyConnection&)> NotificationBinder;
	// Kicks and hard mutes outstanding per user and target; one promotion for the whole client.
	THashMap<QNV_ProductUserId, THashSet<QNV_ProductUserId>> KicksInFlight;
	THashMap<QNV_ProductUserId, THashSet<QNV_ProductUserId>> HardMutesInFlight;
	bool bPromotionInFlight = false;
	FNotifyRegistry<const QNV_Lobby_LobbyUpdateReceivedCallbackInfo*> LobbyUpdateReceived;
	FNotifyRegistry<const QNV_Lobby_LobbyMemberUpdateReceivedCallbackInfo*> LobbyMemberUpdateReceived;
	FNotifyRegistry<const QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo*> LobbyMemberStatusReceived;
	FNotifyRegistry<const QNV_Lobby_RTCRoomConnectionChangedCallbackInfo*> RTCRoomConnectionChangedNotifications;

	// Invites and UI events, per local user. Invite ids are compared ignoring ASCII case.
	THashMap<QNV_ProductUserId, THashMap<FString, TArray<FReceivedLobbyInvite>>> ReceivedInvites;
	// Set while a query runs: the invite ids whose lobby is still being fetched.
	TMaybe<TArray<FString>> QueryInvitesState;
	THashMap<QNV_ProductUserId, THashSet<QNV_ProductUserId>> InvitesInFlight;
	THashMap<QNV_ProductUserId, uint64> InviteHandlerIds;
	TMaybe<FStartupInviteParameters> StartupInvite;
	THashMap<QNV_ProductUserId, THashMap<uint64, TStrongPtr<FLobbyDetails>>> UiEvents;
	FNotifyRegistry<const QNV_Lobby_LobbyInviteReceivedCallbackInfo*> LobbyInviteReceived;
	FNotifyRegistry<const QNV_Lobby_LobbyInviteAcceptedCallbackInfo*> LobbyInviteAccepted;
	FNotifyRegistry<const QNV_Lobby_LobbyInviteRejectedCallbackInfo*> LobbyInviteRejected;
	FNotifyRegistry<const QNV_Lobby_JoinLobbyAcceptedCallbackInfo*> JoinLobbyAccepted;
	FNotifyRegistry<const QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo*> SendLobbyNativeInviteRequested;
};
} // namespace Zelk::Farlink
