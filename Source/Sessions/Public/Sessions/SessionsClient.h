// FSessionsClient: the platform component ("SessionsClient", which names its configuration section,
// rate-limiter bucket and usage metrics too) behind the QNV_Sessions_ functions. It owns the local
// model of every session the application takes part in (one FActiveSessionDetails per local
// session name), the invites each local user received, the sessions the system UI announced, the
// three notification registries and the "matchmakinginvite" handlers it holds with the product-user
// messaging component.
//
// Ticking thread only; no lock. Every deferred callback holds the client weakly and does nothing
// once it is gone.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/HttpComponent.h"
#include "Platform/InvitePayload.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/TaskManager.h"
#include "Platform/UiEvents.h"
#include "Sessions/SessionModel.h"
#include "Sessions/SessionStartupInvite.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_sessions.h"

namespace Zelk::Farlink
{
struct FMessagingMessage;

// One invite a local user received.
struct FSessionInvite
{
	FString InviteId;
	FSessionDetails Session;
	QNV_ProductUserId Sender = nullptr;
	QNV_ProductUserId Recipient = nullptr;
	TMaybe<FString> SenderName;
};

// What resolving one invite starts from.
struct FSessionInviteInfo
{
	QNV_ProductUserId Sender = nullptr;
	QNV_ProductUserId Recipient = nullptr;
	FInvitePayload Payload;

	// An invite id, and both users registered product users.
	bool IsValid() const;
};

// Published on the platform's broker after every completion of a session join, and for an accepted
// invite that nobody subscribed to (QNV_NotImplemented).
struct FSessionJoinResultEvent
{
	FString SessionId;
	QNV_EResult Result = QNV_Success;
};

class FSessionsClient : public THttpComponentCommon<IComponent>, public IUiEventOwner
{
public:
	static constexpr const TCHAR* ComponentName = u"SessionsClient";
	static constexpr const TCHAR* InviteMessageType = u"matchmakinginvite";

	using FInviteReceivedNotifications = FNotifyRegistry<QNV_ProductUserId, QNV_ProductUserId, const FString&>;
	using FInviteAcceptedNotifications = FNotifyRegistry<QNV_ProductUserId, QNV_ProductUserId, const FString&, const FString&>;
	using FJoinAcceptedNotifications = FNotifyRegistry<QNV_ProductUserId, uint64>;

	FSessionsClient();
	~FSessionsClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// Reads "HeartbeatIntervalSecs" of section "SessionsClient"; a missing key keeps the value.
	void LoadConfig() override;
	FString GetName() const override { return FString(ComponentName); }

	// Monotonic seconds of the client clock (MonotonicSeconds unless a test set another).
	double GetCurrentTime() const;
	void SetClock(FSecondsClock InClock) { Clock = InClock; }
	int32 GetHeartbeatIntervalSecs() const { return HeartbeatIntervalSecs; }
	// The invite the process was started with, until it is resolved.
	const TMaybe<FSessionCommandlineInvite>& GetPendingStartupInvite() const { return PendingStartupInvite; }

	// ---- The C interface, after the export layer's null checks ----
	QNV_EResult CreateSessionModification(const QNV_Sessions_CreateSessionModificationOptions& Options, QNV_HSessionModification* Out);
	QNV_EResult UpdateSessionModification(const QNV_Sessions_UpdateSessionModificationOptions& Options, QNV_HSessionModification* Out);
	void UpdateSession(const QNV_Sessions_UpdateSessionOptions& Options, void* ClientData, QNV_Sessions_OnUpdateSessionCallback Completion);
	void DestroySession(const QNV_Sessions_DestroySessionOptions& Options, void* ClientData, QNV_Sessions_OnDestroySessionCallback Completion);
	void JoinSession(const QNV_Sessions_JoinSessionOptions& Options, void* ClientData, QNV_Sessions_OnJoinSessionCallback Completion);
	void StartSession(const QNV_Sessions_StartSessionOptions& Options, void* ClientData, QNV_Sessions_OnStartSessionCallback Completion);
	void EndSession(const QNV_Sessions_EndSessionOptions& Options, void* ClientData, QNV_Sessions_OnEndSessionCallback Completion);
	void RegisterPlayers(
		const QNV_Sessions_RegisterPlayersOptions& Options, void* ClientData, QNV_Sessions_OnRegisterPlayersCallback Completion);
	void UnregisterPlayers(
		const QNV_Sessions_UnregisterPlayersOptions& Options, void* ClientData, QNV_Sessions_OnUnregisterPlayersCallback Completion);
	void SendInvite(const QNV_Sessions_SendInviteOptions& Options, void* ClientData, QNV_Sessions_OnSendInviteCallback Completion);
	void RejectInvite(const QNV_Sessions_RejectInviteOptions& Options, void* ClientData, QNV_Sessions_OnRejectInviteCallback Completion);
	void QueryInvites(const QNV_Sessions_QueryInvitesOptions& Options, void* ClientData, QNV_Sessions_OnQueryInvitesCallback Completion);
	uint32 GetInviteCount(const QNV_Sessions_GetInviteCountOptions& Options);
	QNV_EResult GetInviteIdByIndex(const QNV_Sessions_GetInviteIdByIndexOptions& Options, char* OutBuffer, int32* InOutLength);
	QNV_EResult CreateSessionSearch(const QNV_Sessions_CreateSessionSearchOptions& Options, QNV_HSessionSearch* Out);
	QNV_EResult CopyActiveSessionHandle(const QNV_Sessions_CopyActiveSessionHandleOptions& Options, QNV_HActiveSession* Out);
	uint64 AddNotifySessionInviteReceived(const QNV_Sessions_AddNotifySessionInviteReceivedOptions& Options, void* ClientData,
		QNV_Sessions_OnSessionInviteReceivedCallback Notification);
	void RemoveNotifySessionInviteReceived(uint64 Id) { SessionInviteReceivedNotifications.Remove(Id); }
	uint64 AddNotifySessionInviteAccepted(const QNV_Sessions_AddNotifySessionInviteAcceptedOptions& Options, void* ClientData,
		QNV_Sessions_OnSessionInviteAcceptedCallback Notification);
	void RemoveNotifySessionInviteAccepted(uint64 Id) { SessionInviteAcceptedNotifications.Remove(Id); }
	QNV_EResult CopySessionHandleByInviteId(const QNV_Sessions_CopySessionHandleByInviteIdOptions& Options, QNV_HSessionDetails* Out);
	QNV_EResult CopySessionHandleByUiEventId(const QNV_Sessions_CopySessionHandleByUiEventIdOptions& Options, QNV_HSessionDetails* Out);
	QNV_EResult CopySessionHandleForPresence(const QNV_Sessions_CopySessionHandleForPresenceOptions& Options, QNV_HSessionDetails* Out);
	QNV_EResult IsUserInSession(const QNV_Sessions_IsUserInSessionOptions& Options);
	QNV_EResult DumpSessionState(const QNV_Sessions_DumpSessionStateOptions& Options);
	uint64 AddNotifyJoinSessionAccepted(const QNV_Sessions_AddNotifyJoinSessionAcceptedOptions& Options, void* ClientData,
		QNV_Sessions_OnJoinSessionAcceptedCallback Notification);
	void RemoveNotifyJoinSessionAccepted(uint64 Id) { JoinSessionAcceptedNotifications.Remove(Id); }

	// ---- The local model ----
	// A new record for the name, its heartbeat interval copied from the configuration and its clock
	// the client's; not yet kept.
	TStrongPtr<FActiveSessionDetails> MakeNamedSession(const FString& SessionName) const;
	// Appends the record.
	void AddNamedSession(const TStrongPtr<FActiveSessionDetails>& Record) { NamedSessions.Add(Record); }
	// The first record whose name matches ignoring ASCII case (two empty names match); none else.
	TStrongPtr<FActiveSessionDetails> FindNamedSession(const FString& SessionName) const;
	// Withdraws the record's presence and removes it, the others keeping their order; nothing when
	// no record has the name.
	void RemoveNamedSession(const FString& SessionName);
	const TArray<TStrongPtr<FActiveSessionDetails>>& GetNamedSessions() const { return NamedSessions; }

	// The first record whose presence users hold the user.
	TStrongPtr<FActiveSessionDetails> GetPresenceSession(QNV_ProductUserId LocalUserId) const;
	// Keeps an invite under its recipient and id (replacing one of the same id).
	void StoreInvite(const FSessionInvite& Invite);
	const FSessionInvite* FindInvite(QNV_ProductUserId LocalUserId, const FString& InviteId) const;
	const FSessionInvite* FindInviteById(const FString& InviteId) const;
	const FSessionInvite* FindInviteFromSender(QNV_ProductUserId LocalUserId, QNV_ProductUserId Sender) const;
	// The details announced by a join-accepted UI event, kept under the user and the event's id.
	void StoreUiEventSession(QNV_ProductUserId LocalUserId, uint64 UiEventId, TStrongPtr<FSessionDetails> Details);
	TStrongPtr<FSessionDetails> FindSessionByUiEventId(uint64 UiEventId) const;
	// Forgets the event's details for every user.
	void RemoveUiEvent(uint64 UiEventId) override;
	// A pushed "matchmakinginvite" message: its payload read and counted under
	// "SessionInviteParsing", then the invite resolved and its recipient's subscribers told.
	void HandleInviteMessage(const FMessagingMessage& Message);
	using FInviteContinuation = TCallable<void(QNV_EResult Result, const FSessionInvite* Invite)>;
	// Fetches the invite's session for its recipient and stores the invite (replacing the
	// recipient's invite from the same sender); the continuation gets the stored record, or the
	// failure (QNV_InvalidParameters for an invalid description, posted). A retry notice reaches
	// the continuation as a failure that is not final.
	void RetrieveSessionInvite(const FSessionInviteInfo& Info, FInviteContinuation&& Continuation);
	// Removes the user's invite of that id and tells who listens.
	void RemoveInvite(QNV_ProductUserId LocalUserId, const FString& InviteId);
	// The invite flows after their entry checks. Send and reject call Completion from their
	// request's completion; a query's completion, its refusal while another runs included, is
	// posted (QNV_AlreadyPending then). A query resolves every listed invite before it completes.
	void SendInviteToUser(QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, const FActiveSessionDetails& Record,
		void* ClientData, QNV_Sessions_OnSendInviteCallback Completion);
	void RejectInviteRecord(const FSessionInvite& Invite, void* ClientData, QNV_Sessions_OnRejectInviteCallback Completion);
	void StartInviteQuery(QNV_ProductUserId LocalUserId, void* ClientData, QNV_Sessions_OnQueryInvitesCallback Completion);
	void FinishInviteQuery(QNV_EResult Result, QNV_ProductUserId LocalUserId, void* ClientData, QNV_Sessions_OnQueryInvitesCallback Completion);
	// While a query runs: the ids whose session is still being fetched.
	const TMaybe<TArray<FString>>& GetPendingInviteQuery() const { return PendingInviteQuery; }
	// The id of the user's "matchmakinginvite" handler; 0 when none.
	uint64 GetInviteHandlerId(QNV_ProductUserId UserId) const
	{
		const uint64* Id = InviteHandlerIds.Find(UserId);
		return Id ? *Id : 0;
	}

	// ---- Keeping sessions alive on the backend ----
	using FFullUpdateContinuation = TCallable<void(const FString& SessionName, const FString& SessionId, QNV_EResult Result)>;
	// Sends the record's whole state (an UpdateSessionTask) when it holds the lock; without a lock
	// nothing is sent and the continuation gets QNV_Success. A retry notice reaches only the
	// continuation; the final result is accounted as RecordBackendResult does, and a success also
	// clears the full-update flag and the consecutive failure counts.
	void SendFullUpdate(const TStrongPtr<FActiveSessionDetails>& Record, FFullUpdateContinuation&& Continuation);
	// The failure accounting of a finished backend request of the record, and the back-off of
	// connection failures. A retry notice changes nothing.
	void RecordBackendResult(FActiveSessionDetails& Record, QNV_EResult Result) const;
	// Tells presence, for each of the record's presence users, the session and whether it can be
	// joined; with bRemoved that the user has no session any more.
	void PublishSessionPresence(const FActiveSessionDetails& Record, bool bRemoved) const;

	// Writes the record's dump at Verbose on LogQNVSessions (raised for the dump), and its backend
	// block on LogQNV when that allows Verbose. The lock is never written.
	void DumpNamedSession(const FActiveSessionDetails& Record) const;

	// ---- Events of the system UI ----
	// An invite accepted outside the game: the accepted subscribers hear it; with none, a Warning
	// and a join result of QNV_NotImplemented.
	void OnSessionInviteAccepted(QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, const FString& SessionId, const FString& InviteId);
	// A join accepted outside the game: with subscribers the session is fetched, kept under the
	// event's id and announced; with none, or when the fetch fails, the event is acknowledged at
	// once (QNV_NotImplemented, or the failure with QNV_Sessions_NotAllowed as QNV_NotFound).
	void OnJoinSessionAccepted(QNV_ProductUserId LocalUserId, const FString& SessionId, uint64 UiEventId);

	// ---- The three notifications ----
	void NotifyInviteReceived(QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, const FString& InviteId);
	void NotifyInviteAccepted(QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, const FString& SessionId, const FString& InviteId);
	void NotifyJoinAccepted(QNV_ProductUserId LocalUserId, uint64 UiEventId);
	bool HasInviteAcceptedSubscribers() const { return SessionInviteAcceptedNotifications.Num() > 0; }
	bool HasJoinAcceptedSubscribers() const { return JoinSessionAcceptedNotifications.Num() > 0; }

	// Usage metrics under "SessionsClient".
	void RecordInvalidUsage(const TCHAR* ApiName) const;
	void RecordThrottled(const TCHAR* ApiName) const;
	void RecordUsage(const TCHAR* ApiName, QNV_EResult Result) const;

protected:
	// A search queues its one request as the sessions' other tasks go.
	friend class FSessionSearch;
	// Queues a task of the record's user (QueueSessionsTask); tests hold the tasks instead.
	virtual bool QueueBackendTask(QNV_ProductUserId LocalUserId, TStrongPtr<FBackendTask> Task);

private:
	bool IsServerPlatform() const;
	// "Incompatible ..." at Error when Version is outside 1 to Maximum.
	bool CheckApiVersion(const TCHAR* ApiName, int32 Version, int32 Maximum) const;
	// Posts the completion of an immediate outcome of an asynchronous call.
	template <typename TInfo, typename TCompletion>
	void PostImmediate(TCompletion Completion, void* ClientData, QNV_EResult Result) const;
	// Posts a players completion: the lists, converted to ids, live while the callback runs.
	template <typename TInfo, typename TCompletion>
	void PostPlayersCompletion(TCompletion Completion, void* ClientData, QNV_EResult Result, const FModifyPlayersResponse* Lists) const;
	// The logged-in check of a product user: its result, Success when logged in.
	QNV_EResult CheckLoggedIn(QNV_ProductUserId UserId) const;
	// Reads the four start-up parameters once, at Init.
	void ReadStartupInvite();
	// When the pending start-up invite is valid and addressed to the user: fetches it, then tells
	// the invite-accepted subscribers; the invite stays pending until the fetch ends.
	void ResolveStartupInvite(QNV_ProductUserId UserId);
	// ---- The session flows after the checks (SessionsLifecycle.cpp, SessionRegisteredPlayers.cpp) ----
	using FResultReport = TCallable<void(QNV_EResult Result)>;
	using FUpdateReport = TCallable<void(const FString& SessionName, const FString& SessionId, QNV_EResult Result)>;
	// The backend's players lists; null when no players request answered.
	using FPlayersReport = TCallable<void(QNV_EResult Result, const FModifyPlayersResponse* Lists)>;
	// Reports that post their outcome as PostImmediate and PostPlayersCompletion do, while the
	// client lives.
	template <typename TInfo, typename TCompletion>
	FResultReport ReportImmediate(TCompletion Completion, void* ClientData) const;
	template <typename TInfo, typename TCompletion>
	FPlayersReport ReportPlayers(TCompletion Completion, void* ClientData) const;
	QNV_EResult MakeCreationModification(const QNV_Sessions_CreateSessionModificationOptions& Options, QNV_HSessionModification* Out);
	void RunUpdateSession(const TStrongPtr<FSessionModification>& Modification, FUpdateReport&& Report);
	void CreateNamedSession(const TStrongPtr<FSessionModification>& Modification, const FUpdateReport& Report);
	void UpdateNamedSession(const TStrongPtr<FSessionModification>& Modification, const FUpdateReport& Report);
	void OnSessionCreated(const FString& SessionName, QNV_EResult Result, const FSessionDocument* Document, const FUpdateReport& Report);
	// Posts the update's completion with both texts for a later tick.
	void CompleteUpdateSession(QNV_Sessions_OnUpdateSessionCallback Completion, void* ClientData, const FString& SessionName,
		const FString& SessionId, QNV_EResult Result) const;
	// Start (bStart) or end of the named session.
	void RunStateChange(bool bStart, const FString& SessionName, FResultReport&& Report);
	void FinishStateChange(bool bStart, const FString& SessionName, QNV_EResult Result, const FResultReport& Report);
	void RunDestroySession(const FString& SessionName, FResultReport&& Report);
	void RunJoinSession(const QNV_Sessions_JoinSessionOptions& Options, FResultReport&& Report);
	void JoinAfterPrivilegeCheck(QNV_ProductUserId LocalUserId, const FString& SessionName, const TStrongPtr<FSessionDetails>& Details,
		bool bPresence, const FResultReport& Report);
	void OnJoinComplete(QNV_ProductUserId LocalUserId, const FString& SessionName, const FString& SessionId, QNV_EResult Result,
		const FResultReport& Report);
	// Register (bAdd) or unregister players of the named session.
	void RunModifyPlayers(bool bAdd, const FString& SessionName, const QNV_ProductUserId* Players, uint32 Count, FPlayersReport&& Report);
	void FinishModifyPlayers(bool bAdd, const FString& SessionName, int32 Changed, QNV_EResult Result, const FModifyPlayersResponse* Lists,
		const FPlayersReport& Report);
	// Out of sync: a full update is owed or connection failures are outstanding.
	static bool IsOutOfSync(const FActiveSessionDetails& Record);

	void SendHeartbeat(const TStrongPtr<FActiveSessionDetails>& Record);
	void OnHeartbeatComplete(const FString& SessionName, QNV_EResult Result);
	void FinishFullUpdate(const FString& SessionName, QNV_EResult Result);

	TWeakRef<FSessionsClient> SelfWeak;
	TArray<TStrongPtr<FActiveSessionDetails>> NamedSessions;
	THashMap<QNV_ProductUserId, uint64> InviteHandlerIds;
	FInviteReceivedNotifications SessionInviteReceivedNotifications;
	FInviteAcceptedNotifications SessionInviteAcceptedNotifications;
	FJoinAcceptedNotifications JoinSessionAcceptedNotifications;
	TMaybe<TArray<FString>> PendingInviteQuery;
	THashMap<QNV_ProductUserId, THashMap<uint64, TStrongPtr<FSessionDetails>>> UiEventSessions;
	THashMap<QNV_ProductUserId, THashMap<FString, FSessionInvite>> ReceivedInvites;
	TMaybe<FSessionCommandlineInvite> PendingStartupInvite;
	int32 HeartbeatIntervalSecs = 30;
	FSecondsClock Clock = nullptr;
};
} // namespace Zelk::Farlink
