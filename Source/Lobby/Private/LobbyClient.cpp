// The lobby client's frame: its set-up, tick and shutdown, the lobby records of each local user and
// their removal, and the lobby connection each user's requests go through. Keeping the lobbies
// alive is LobbyKeepAlive.cpp's.
#include "Lobby/LobbyClient.h"

#include "LobbyConfig.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/InviteEvents.h"
#include "Platform/PlatformInterface.h"
#include "Platform/SubscriptionBroker.h"
#include "Presence/PresenceFeatureTypes.h"

#include <algorithm>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
using LobbyConfig::ReadCount;
using LobbyConfig::ReadTime;
using LobbyConfig::Section;
// The client clock starts well above 0 so that "now minus an interval" never goes negative.
constexpr double ClockOffsetSeconds = 16777216.0;
// Only these two values matter to OnConnectLoginStatusChanged; any other status leaves the user's
// lobbies, connection and invites as they are.
constexpr QNV_ELoginStatusValue LoggedOut = 0;
constexpr QNV_ELoginStatusValue LoggedIn = 2;

// The result the operations waiting on a removed lobby get; Success for reasons that leave them.
QNV_EResult WaitingResultFor(ELobbyConnectionCloseReason Reason)
{
	switch (Reason)
	{
	case ELobbyConnectionCloseReason::ConnectionFailure:
	case ELobbyConnectionCloseReason::NoWebSocket:
		return QNV_NoConnection;
	case ELobbyConnectionCloseReason::RestoreFailure_Update:
		return QNV_Lobby_UpsertNotAllowed;
	case ELobbyConnectionCloseReason::RestoreFailure_LobbyFull:
		return QNV_Lobby_TooManyPlayers;
	case ELobbyConnectionCloseReason::RestoreFailure_NoPermission:
		return QNV_Lobby_NoPermission;
	case ELobbyConnectionCloseReason::RestoreFailure_LobbyNotFound:
		return QNV_NotFound;
	case ELobbyConnectionCloseReason::RestoreFailure_UnexpectedError:
		return QNV_UnexpectedError;
	// Shutdown and LoggedOut, among others, end here. FailDeferredCompletions turns this Success
	// into QNV_Canceled, so a waiting update never hears that it succeeded.
	default:
		return QNV_Success;
	}
}
} // namespace

FLobbyClient::FLobbyClient()
{
	AddService(u"Lobby", u"Lobby");
}

// Tears nothing down itself: removing the platform listeners and closing the connections is left
// to Shutdown.
FLobbyClient::~FLobbyClient() = default;

bool FLobbyClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FLobbyClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Shares the component's own reference count, so the weak reference expires together with the
	// client. It has to be set before any record or connection is made, since CreateLobbyRecord
	// and AddUserConnection copy it as it stands.
	WeakSelf = TWeakRef<FLobbyClient>(TStrongPtr<FLobbyClient>(Shared, this));
	LoadConfig();
	ReadStartupInviteParameters();
	if (InPlatform)
	{
		// The listeners hold the client weakly: they neither keep it alive nor reach it once it is
		// gone.
		const TWeakRef<FLobbyClient> Weak = WeakSelf;
		ApplicationStatusListenerId = InPlatform->AddApplicationStatusListener(
			[Weak](QNV_EApplicationStatus Old, QNV_EApplicationStatus New, double Seconds) {
				if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
				{
					// Walks a copy, because a connection's reaction may end in RemoveUserLobbies,
					// which takes entries out of ConnectionsByUser. The copy also keeps each
					// connection alive until its call returns.
					const THashMap<QNV_ProductUserId, TStrongPtr<FLobbyConnection>> Connections = Pinned->ConnectionsByUser;
					for (const auto& Entry : Connections)
					{
						Entry.Value->OnApplicationStatusChanged(Old, New, Seconds);
					}
				}
			});
		NetworkStatusListenerId = InPlatform->AddNetworkStatusListener([Weak](QNV_ENetworkStatus Old, QNV_ENetworkStatus New) {
			if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
			{
				const THashMap<QNV_ProductUserId, TStrongPtr<FLobbyConnection>> Connections = Pinned->ConnectionsByUser;
				for (const auto& Entry : Connections)
				{
					Entry.Value->OnNetworkStatusChanged(Old, New);
				}
			}
		});
	}
	return true;
}

void FLobbyClient::LoadConfig()
{
	if (GConfig)
	{
		ReadCount(u"NumConsecutiveFailuresAllowed", Settings.NumConsecutiveFailuresAllowed);
		ReadTime(u"RecoveryWaitTimeSecs", Settings.RecoveryWaitTimeSecs);
		ReadTime(u"HeartbeatIntervalSecs", Settings.HeartbeatIntervalSecs);
		bool bRefresh = true;
		// Only a setting that is present and false turns the refresh off. With the key absent
		// GetBool returns false, so the negation gives true; with the key present and false both
		// sides are false.
		Settings.bEnableRTCTokenRefresh = !GConfig->GetBool(Section, u"bEnableRTCTokenRefresh", bRefresh, GSdkIniName) || bRefresh;
	}
	// Connections already open read their settings again too. Existing lobby records do not: they
	// keep the values CreateLobbyRecord copied into them.
	for (const auto& Entry : ConnectionsByUser)
	{
		Entry.Value->LoadConfig();
	}
}

void FLobbyClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FLobbyClient::Shutdown");
	// A copy again, since RemoveUserLobbies below takes each user's entry out of the member map.
	const THashMap<QNV_ProductUserId, TStrongPtr<FLobbyConnection>> Connections = ConnectionsByUser;
	for (const auto& Entry : Connections)
	{
		// The state callback is emptied before the connection is closed, so that closing does not
		// come back through OnConnectionStateChanged in the middle of the shutdown.
		Entry.Value->SetOnStateChanged(TCallable<void(ELobbyConnectionState, ELobbyConnectionState)>());
		RemoveUserLobbies(Entry.Key, ELobbyConnectionCloseReason::Shutdown);
	}
	ConnectionsByUser.Clear();
	// The loop above went by connection, so records still here belong to users without one. Their
	// voice rooms are dropped before the records are let go.
	for (const auto& UserEntry : LobbiesByUser)
	{
		for (const auto& LobbyEntry : UserEntry.Value)
		{
			DropLobbyRtcRoom(*LobbyEntry.Value);
		}
	}
	LobbiesByUser.Clear();
	StartupInvite.Unset();
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
	{
		if (ApplicationStatusListenerId != 0)
		{
			Pinned->RemoveApplicationStatusListener(ApplicationStatusListenerId);
		}
		if (NetworkStatusListenerId != 0)
		{
			Pinned->RemoveNetworkStatusListener(NetworkStatusListenerId);
		}
	}
	// An id of 0 means no listener is registered, so a second Shutdown removes nothing twice.
	ApplicationStatusListenerId = 0;
	NetworkStatusListenerId = 0;
}

double FLobbyClient::GetCurrentTime() const
{
	// Clock, when set, replaces the system's monotonic time. Every time compared with this one,
	// such as LastHeartbeatTime and RefreshAt, must be on the same offset clock: a reading of 5
	// seconds is 16777221 here.
	return (Clock ? Clock() : MonotonicSeconds()) + ClockOffsetSeconds;
}

void FLobbyClient::Tick(float DeltaSeconds)
{
	const FTraceScope Trace("Zelk::Farlink::FLobbyClient::Tick");
	{
		// The copy lives only in this block, so a connection dropped during its own tick stays
		// valid until the loop is over and can be released before the heartbeats begin.
		const THashMap<QNV_ProductUserId, TStrongPtr<FLobbyConnection>> Connections = ConnectionsByUser;
		for (const auto& Entry : Connections)
		{
			Entry.Value->Tick(DeltaSeconds);
		}
	}
	const double Now = GetCurrentTime();
	// Collected first: a heartbeat refused at once or a recovery may remove records.
	TArray<TStrongPtr<FLobbyDetails>> Due;
	TArray<TStrongPtr<FLobbyDetails>> RefreshDue;
	for (const auto& UserEntry : LobbiesByUser)
	{
		for (const auto& LobbyEntry : UserEntry.Value)
		{
			const FLobbyDetails& Record = *LobbyEntry.Value;
			const FLobbyKeepAlive& KeepAlive = Record.GetKeepAlive();
			const ELobbyRecordState State = Record.GetRecoveryState();
			// A record with a request or a heartbeat still under way is left for a later tick, so
			// heartbeats for one lobby do not overlap. Only active records and those that need
			// recovery are looked at.
			if (KeepAlive.RequestsInFlight > 0 || KeepAlive.bHeartbeatPending
				|| (State != ELobbyRecordState::Active && State != ELobbyRecordState::NeedsRecovery))
			{
				continue;
			}
			// With an interval of 30 and a last heartbeat at 100, the record is due from 130 on. A
			// record due for both goes to the heartbeat list alone; its token refresh waits for a
			// later tick.
			if (Now - KeepAlive.LastHeartbeatTime >= KeepAlive.HeartbeatIntervalSecs)
			{
				Due.Add(LobbyEntry.Value);
			}
			else if (Settings.bEnableRTCTokenRefresh && Record.GetRtcRoomInfo().HasValue() && Now >= Record.GetRtcRoomInfo().Get().RefreshAt)
			{
				RefreshDue.Add(LobbyEntry.Value);
			}
		}
	}
	for (const TStrongPtr<FLobbyDetails>& Record : RefreshDue)
	{
		// Handling an earlier record may have removed this one, or put another under the same id.
		// Comparing the pointers, not just the ids, skips both cases.
		if (FindLobby(Record->GetLocalUserId(), Record->GetLobbyId()).Get() == Record.Get())
		{
			RefreshRtcToken(Record);
		}
	}
	for (const TStrongPtr<FLobbyDetails>& Record : Due)
	{
		const QNV_ProductUserId User = Record->GetLocalUserId();
		if (FindLobby(User, Record->GetLobbyId()).Get() != Record.Get())
		{
			continue;
		}
		// The state is read again here rather than remembered from the first pass, as the work on
		// earlier records may have changed it.
		if (Record->GetRecoveryState() == ELobbyRecordState::NeedsRecovery)
		{
			Recover(User, Record);
		}
		else
		{
			SendHeartbeat(User, Record);
		}
	}
}

void FLobbyClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
{
	(void)Previous;
	if (Current == LoggedIn)
	{
		ProcessStartupInvite(UserId);
		BindInviteHandler(UserId);
	}
	else if (Current == LoggedOut)
	{
		// Closes the user's connection as well, and ends the updates still waiting with
		// QNV_Canceled.
		RemoveUserLobbies(UserId, ELobbyConnectionCloseReason::LoggedOut);
		UnbindInviteHandler(UserId);
		// The user's invites and UI events go without events of their own; those who keep track
		// of a user's invites hear once that all of them went.
		ReceivedInvites.Remove(UserId);
		PublishInvitesCleared(TWeakRef<IPlatformInterface>(GetPlatform()), UserId);
		UiEvents.Remove(UserId);
	}
}

// Makes a record that Tick does not see until AddLobby files it. The settings are copied in, so a
// later LoadConfig leaves them alone.
TStrongPtr<FLobbyDetails> FLobbyClient::CreateLobbyRecord(QNV_ProductUserId LocalUserId)
{
	TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(LocalUserId);
	Record->SetClient(WeakSelf);
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.NumConsecutiveFailuresAllowed = Settings.NumConsecutiveFailuresAllowed;
	KeepAlive.RecoveryWaitTimeSecs = static_cast<double>(Settings.RecoveryWaitTimeSecs);
	KeepAlive.HeartbeatIntervalSecs = static_cast<double>(Settings.HeartbeatIntervalSecs);
	// Counting from now puts the first heartbeat one full interval after creation instead of on
	// the next tick.
	KeepAlive.LastHeartbeatTime = GetCurrentTime();
	KeepAlive.LastSuccessTime = KeepAlive.LastHeartbeatTime;
	return Record;
}

void FLobbyClient::AddLobby(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
	// Filed under the id the record has at this moment, so the id must be set beforehand:
	// FindLobby refuses an empty one.
	LobbiesByUser.GetOrInsert(LocalUserId)->Put(Record->GetLobbyId(), Record);
}

TStrongPtr<FLobbyDetails> FLobbyClient::FindLobby(QNV_ProductUserId LocalUserId, const FString& LobbyId) const
{
	if (LobbyId.IsEmpty())
	{
		return TStrongPtr<FLobbyDetails>();
	}
	const THashMap<FString, TStrongPtr<FLobbyDetails>>* Lobbies = LobbiesByUser.Find(LocalUserId);
	const TStrongPtr<FLobbyDetails>* Record = Lobbies ? Lobbies->Find(LobbyId) : nullptr;
	return Record ? *Record : TStrongPtr<FLobbyDetails>();
}

bool FLobbyClient::IsLobbyOwner(QNV_ProductUserId LocalUserId, const FLobbyDetails& Record) const
{
	// Without the lock the answer is false even when the owner id matches.
	return Record.HasLock() && Record.GetOwnerId() == LocalUserId;
}

int32 FLobbyClient::NumLobbies(QNV_ProductUserId LocalUserId) const
{
	const THashMap<FString, TStrongPtr<FLobbyDetails>>* Lobbies = LobbiesByUser.Find(LocalUserId);
	return Lobbies ? Lobbies->Num() : 0;
}

int32 FLobbyClient::GetCreatesInFlight(QNV_ProductUserId LocalUserId) const
{
	const int32* Count = CreatesInFlight.Find(LocalUserId);
	return Count ? *Count : 0;
}

void FLobbyClient::SetCreatesInFlight(QNV_ProductUserId LocalUserId, int32 Count)
{
	// A count below zero is stored as 0, so an extra decrement cannot hide a later creation from
	// HasWorkInFlight.
	CreatesInFlight.Put(LocalUserId, std::max(Count, 0));
}

THashSet<FString>& FLobbyClient::GetJoinsInFlight(QNV_ProductUserId LocalUserId)
{
	// Asking creates the user's set, so an empty set may stay behind; HasWorkInFlight therefore
	// checks its size, not just its presence.
	return *JoinsInFlight.GetOrInsert(LocalUserId);
}

TStrongPtr<FLobbyConnection> FLobbyClient::CreateConnection(QNV_ProductUserId LocalUserId)
{
	return FLobbyConnection::Create(TWeakRef<IPlatformInterface>(GetPlatform()), LocalUserId);
}

TStrongPtr<FLobbyConnection> FLobbyClient::FindConnection(QNV_ProductUserId LocalUserId) const
{
	const TStrongPtr<FLobbyConnection>* Connection = ConnectionsByUser.Find(LocalUserId);
	return Connection ? *Connection : TStrongPtr<FLobbyConnection>();
}

// Keeps one connection per user and makes it on first need. When none can be made, null is
// returned and nothing is stored, so the next request tries again.
TStrongPtr<FLobbyConnection> FLobbyClient::AddUserConnection(QNV_ProductUserId LocalUserId)
{
	if (TStrongPtr<FLobbyConnection> Existing = FindConnection(LocalUserId))
	{
		return Existing;
	}
	TStrongPtr<FLobbyConnection> Connection = CreateConnection(LocalUserId);
	if (!Connection)
	{
		return Connection;
	}
	// The client owns the connection, so a strong reference in its callback would make a cycle
	// that keeps both alive.
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	Connection->SetOnStateChanged([Weak, LocalUserId](ELobbyConnectionState NewState, ELobbyConnectionState OldState) {
		if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
		{
			Pinned->OnConnectionStateChanged(LocalUserId, NewState, OldState);
		}
	});
	if (NotificationBinder.IsSet())
	{
		NotificationBinder.Invoke(*Connection);
	}
	else
	{
		BindLobbyNotifications(*Connection);
	}
	ConnectionsByUser.Put(LocalUserId, Connection);
	return Connection;
}

void FLobbyClient::SendRequest(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyRequest>& Request, FLobbyRequestCompletion Completion)
{
	const TStrongPtr<FLobbyConnection> Connection = AddUserConnection(LocalUserId);
	if (!Connection)
	{
		// Here the completion runs before SendRequest returns, so callers must be ready for an
		// answer during the call.
		Completion.Invoke(FLobbyResponseOrResult(QNV_NoConnection));
		return;
	}
	Connection->SendRequest(Request, Request->ToJson(), std::move(Completion));
}

void FLobbyClient::PublishNoPresenceLobby(QNV_ProductUserId LocalUserId)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
	if (Broker)
	{
		// Only the user is filled in; the event names no lobby. Without a platform or a broker
		// nothing is sent.
		FPresenceFeatureTypes::FUpdateLobbyMessageType Event;
		Event.ProductUserId = LocalUserId;
		Broker->Broadcast(Event);
	}
}

void FLobbyClient::FailDeferredCompletions(FLobbyDetails& Record, ELobbyConnectionCloseReason Reason)
{
	// Every reason ends the updates waiting for a restore once: those that leave the lobby with
	// QNV_Canceled, rather than never calling them back.
	const QNV_EResult Waiting = WaitingResultFor(Reason);
	// The list is taken off the record before anything is called: a completion may defer new work
	// on the same record, which must neither disturb this loop nor be failed by it.
	TArray<TCallable<void(QNV_EResult)>> Deferred = std::move(Record.GetDeferredCompletions());
	Record.GetDeferredCompletions().Clear();
	for (TCallable<void(QNV_EResult)>& Completion : Deferred)
	{
		Completion.Invoke(Waiting == QNV_Success ? QNV_Canceled : Waiting);
	}
}

bool FLobbyClient::RemoveLobby(QNV_ProductUserId LocalUserId, const FString& LobbyId, ELobbyConnectionCloseReason Reason)
{
	THashMap<FString, TStrongPtr<FLobbyDetails>>* Lobbies = LobbiesByUser.Find(LocalUserId);
	// This strong reference keeps the record usable through the callbacks below and past its
	// removal from the map.
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Lobbies || !Record)
	{
		return false;
	}
	FailDeferredCompletions(*Record, Reason);
	if (Record->IsPresenceEnabled())
	{
		PublishNoPresenceLobby(LocalUserId);
	}
	DropLobbyRtcRoom(*Record);
	QNV_LOG(LogQNVLobby, Log, u"Removing lobby %s for %s: %s", *LobbyId, *AbbreviateProductUserId(LocalUserId), LobbyCloseReasonName(Reason));
	// Looked up afresh because the completions and the presence event above may have changed
	// LobbiesByUser, leaving the earlier pointer stale or the user without an entry.
	Lobbies = LobbiesByUser.Find(LocalUserId);
	if (Lobbies)
	{
		Lobbies->Remove(LobbyId);
		if (Lobbies->Num() == 0)
		{
			LobbiesByUser.Remove(LocalUserId);
			// With the last lobby gone the connection closes too, unless a create or join still
			// needs it for its response.
			CloseConnectionIfIdle(LocalUserId, Reason);
		}
	}
	return true;
}

void FLobbyClient::RemoveLobbyAndNotify(QNV_ProductUserId LocalUserId, const FString& LobbyId, ELobbyConnectionCloseReason Reason)
{
	// The notice goes out only if a record was really removed, so a repeated removal stays silent.
	if (RemoveLobby(LocalUserId, LobbyId, Reason))
	{
		NotifyMemberStatus(LobbyId, LocalUserId, QNV_LobbyMemberStatus_Disconnected);
	}
}

void FLobbyClient::RemoveUserLobbies(QNV_ProductUserId LocalUserId, ELobbyConnectionCloseReason Reason)
{
	if (const THashMap<FString, TStrongPtr<FLobbyDetails>>* Lobbies = LobbiesByUser.Find(LocalUserId))
	{
		for (const auto& Entry : *Lobbies)
		{
			if (Entry.Value->IsPresenceEnabled())
			{
				PublishNoPresenceLobby(LocalUserId);
				// One event per user is enough however many lobbies had presence. Leaving the loop
				// at once also means the map is not walked further after receivers may have
				// changed it.
				break;
			}
		}
	}
	if (const THashMap<FString, TStrongPtr<FLobbyDetails>>* Lobbies = LobbiesByUser.Find(LocalUserId))
	{
		// The records leave the client before any completion runs, so code called from there finds
		// none of the old lobbies; the copy keeps them alive meanwhile.
		const THashMap<FString, TStrongPtr<FLobbyDetails>> Removed = *Lobbies;
		LobbiesByUser.Remove(LocalUserId);
		for (const auto& Entry : Removed)
		{
			DropLobbyRtcRoom(*Entry.Value);
			FailDeferredCompletions(*Entry.Value, Reason);
		}
	}
	PresenceLobbyPending.Remove(LocalUserId);
	if (const TStrongPtr<FLobbyConnection> Connection = FindConnection(LocalUserId))
	{
		// Taken out of the map before closing, so a call that comes back for this user during
		// Close does not find the connection and close it again.
		ConnectionsByUser.Remove(LocalUserId);
		Connection->Close(Reason);
	}
}

bool FLobbyClient::HasWorkInFlight(QNV_ProductUserId LocalUserId) const
{
	const THashSet<FString>* Joins = JoinsInFlight.Find(LocalUserId);
	return GetCreatesInFlight(LocalUserId) > 0 || (Joins && Joins->Num() > 0) || NumLobbies(LocalUserId) > 0;
}

void FLobbyClient::CloseConnectionIfIdle(QNV_ProductUserId LocalUserId, ELobbyConnectionCloseReason Reason)
{
	if (!HasWorkInFlight(LocalUserId))
	{
		// No lobbies are left at this point, so what remains of this call is clearing the pending
		// presence mark and closing the connection.
		RemoveUserLobbies(LocalUserId, Reason);
	}
}

void FLobbyClient::RecordUsage(const TCHAR* ApiName, QNV_EResult Result) const
{
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::Lobby, FString(ComponentName), FString(ApiName), Result);
}
} // namespace Zelk::Farlink
