#include "Lobby/LobbyClient.h"

#include "Json/JsonWriter.h"
#include "LobbyConfig.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/ResultCodeText.h"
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
	default:
		return QNV_Success;
	}
}
} // namespace

FLobbyClient::FLobbyClient()
{
	AddService(u"Lobby", u"Lobby");
}

FLobbyClient::~FLobbyClient() = default;

bool FLobbyClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FLobbyClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	WeakSelf = TWeakRef<FLobbyClient>(TStrongPtr<FLobbyClient>(Shared, this));
	LoadConfig();
	ReadStartupInviteParameters();
	if (InPlatform)
	{
		const TWeakRef<FLobbyClient> Weak = WeakSelf;
		ApplicationStatusListenerId = InPlatform->AddApplicationStatusListener(
			[Weak](QNV_EApplicationStatus Old, QNV_EApplicationStatus New, double Seconds) {
				if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
				{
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
		Settings.bEnableRTCTokenRefresh = !GConfig->GetBool(Section, u"bEnableRTCTokenRefresh", bRefresh, GSdkIniName) || bRefresh;
	}
	for (const auto& Entry : ConnectionsByUser)
	{
		Entry.Value->LoadConfig();
	}
}

void FLobbyClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FLobbyClient::Shutdown");
	const THashMap<QNV_ProductUserId, TStrongPtr<FLobbyConnection>> Connections = ConnectionsByUser;
	for (const auto& Entry : Connections)
	{
		Entry.Value->SetOnStateChanged(TCallable<void(ELobbyConnectionState, ELobbyConnectionState)>());
		RemoveUserLobbies(Entry.Key, ELobbyConnectionCloseReason::Shutdown);
	}
	ConnectionsByUser.Clear();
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
	ApplicationStatusListenerId = 0;
	NetworkStatusListenerId = 0;
}

double FLobbyClient::GetCurrentTime() const
{
	return (Clock ? Clock() : MonotonicSeconds()) + ClockOffsetSeconds;
}

void FLobbyClient::Tick(float DeltaSeconds)
{
	const FTraceScope Trace("Zelk::Farlink::FLobbyClient::Tick");
	{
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
			if (KeepAlive.RequestsInFlight > 0 || KeepAlive.bHeartbeatPending
				|| (State != ELobbyRecordState::Active && State != ELobbyRecordState::NeedsRecovery))
			{
				continue;
			}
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
		RemoveUserLobbies(UserId, ELobbyConnectionCloseReason::LoggedOut);
		UnbindInviteHandler(UserId);
		// The user's invites and UI events go without events of their own; those who keep track
		// of a user's invites hear once that all of them went.
		ReceivedInvites.Remove(UserId);
		PublishInvitesCleared(TWeakRef<IPlatformInterface>(GetPlatform()), UserId);
		UiEvents.Remove(UserId);
	}
}

TStrongPtr<FLobbyDetails> FLobbyClient::CreateLobbyRecord(QNV_ProductUserId LocalUserId)
{
	TStrongPtr<FLobbyDetails> Record = FLobbyDetails::Create(LocalUserId);
	Record->SetClient(WeakSelf);
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.NumConsecutiveFailuresAllowed = Settings.NumConsecutiveFailuresAllowed;
	KeepAlive.RecoveryWaitTimeSecs = static_cast<double>(Settings.RecoveryWaitTimeSecs);
	KeepAlive.HeartbeatIntervalSecs = static_cast<double>(Settings.HeartbeatIntervalSecs);
	KeepAlive.LastHeartbeatTime = GetCurrentTime();
	KeepAlive.LastSuccessTime = KeepAlive.LastHeartbeatTime;
	return Record;
}

void FLobbyClient::AddLobby(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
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
	CreatesInFlight.Put(LocalUserId, std::max(Count, 0));
}

THashSet<FString>& FLobbyClient::GetJoinsInFlight(QNV_ProductUserId LocalUserId)
{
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
	Lobbies = LobbiesByUser.Find(LocalUserId);
	if (Lobbies)
	{
		Lobbies->Remove(LobbyId);
		if (Lobbies->Num() == 0)
		{
			LobbiesByUser.Remove(LocalUserId);
			CloseConnectionIfIdle(LocalUserId, Reason);
		}
	}
	return true;
}

void FLobbyClient::RemoveLobbyAndNotify(QNV_ProductUserId LocalUserId, const FString& LobbyId, ELobbyConnectionCloseReason Reason)
{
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
				break;
			}
		}
	}
	if (const THashMap<FString, TStrongPtr<FLobbyDetails>>* Lobbies = LobbiesByUser.Find(LocalUserId))
	{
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
		RemoveUserLobbies(LocalUserId, Reason);
	}
}

void FLobbyClient::RecordUsage(const TCHAR* ApiName, QNV_EResult Result) const
{
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::Lobby, FString(ComponentName), FString(ApiName), Result);
}

void FLobbyClient::ScheduleAfterRecoveryWait(FLobbyDetails& Record) const
{
	FLobbyKeepAlive& KeepAlive = Record.GetKeepAlive();
	KeepAlive.LastHeartbeatTime = GetCurrentTime() - (KeepAlive.HeartbeatIntervalSecs - KeepAlive.RecoveryWaitTimeSecs);
}

void FLobbyClient::MarkForRecovery(FLobbyDetails& Record)
{
	if (Record.GetRecoveryState() != ELobbyRecordState::NeedsRecovery)
	{
		Record.SetRecoveryState(ELobbyRecordState::NeedsRecovery);
		ScheduleAfterRecoveryWait(Record);
	}
}

void FLobbyClient::SendHeartbeat(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	if (!CheckThrottle(u"HeartbeatLobby", true))
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Lobby, FString(ComponentName), FString(HeartbeatApiName), EApiUsageKind::Throttled);
		KeepAlive.LastHeartbeatTime = GetCurrentTime();
		return;
	}
	KeepAlive.bHeartbeatPending = true;
	++KeepAlive.RequestsInFlight;
	const TStrongPtr<FLobbyHeartbeatRequest> Request = MakeStrong<FLobbyHeartbeatRequest>();
	if (Record->HasLock())
	{
		Request->Lock = Record->GetLock().Get();
	}
	Request->LobbyId = Record->GetLobbyId();
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString LobbyId = Record->GetLobbyId();
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
		if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
		{
			Pinned->OnHeartbeatComplete(LocalUserId, LobbyId, ResultOf(Outcome));
		}
	});
}

void FLobbyClient::OnHeartbeatComplete(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result)
{
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		return;
	}
	RecordUsage(HeartbeatApiName, Result);
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.bHeartbeatPending = false;
	KeepAlive.RequestsInFlight = std::max(KeepAlive.RequestsInFlight - 1, 0);
	const double Now = GetCurrentTime();
	if (Result == QNV_Success)
	{
		KeepAlive.ConsecutiveFailures = 0;
		KeepAlive.LastSuccessTime = Now;
		KeepAlive.LastHeartbeatTime = Now;
		return;
	}
	if (Result == QNV_NotFound)
	{
		MarkForRecovery(*Record);
	}
	else
	{
		// 3 x failures² seconds, at least 5 and at most one interval (the lower bound wins).
		const double Failures = static_cast<double>(KeepAlive.ConsecutiveFailures);
		const double Delay = std::max(std::min(3.0 * Failures * Failures, KeepAlive.HeartbeatIntervalSecs), 5.0);
		QNV_LOG(LogQNVLobby, Verbose, u"Heartbeat retry in %0.2f secs", Delay);
		KeepAlive.LastHeartbeatTime = Now - (KeepAlive.HeartbeatIntervalSecs - Delay);
	}
	++KeepAlive.ConsecutiveFailures;
	++KeepAlive.TotalFailures;
	if (Result == QNV_Lobby_InvalidLock)
	{
		RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::InvalidLock);
		return;
	}
	if (KeepAlive.ConsecutiveFailures > KeepAlive.NumConsecutiveFailuresAllowed)
	{
		RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::HeartbeatFailure);
	}
}

void FLobbyClient::Recover(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
	const FString UserText = AbbreviateProductUserId(LocalUserId);
	if (!IsLobbyOwner(LocalUserId, *Record))
	{
		QNV_LOG(LogQNVLobby, Log, u"Recovering lobby for %s to lobby %s", *UserText, *Record->GetLobbyId());
		RestoreLobby(LocalUserId, Record);
		return;
	}
	QNV_LOG(LogQNVLobby, Log, u"Recovering lobby as owner for %s to lobby %s", *UserText, *Record->GetLobbyId());
	if (!Record->IsMember(LocalUserId))
	{
		RecordUsage(RecoverApiName, QNV_UnexpectedError);
		RemoveLobbyAndNotify(LocalUserId, Record->GetLobbyId(), ELobbyConnectionCloseReason::RecoverFailure_NotAMember);
		return;
	}
	const int32 Level = static_cast<int32>(Record->GetSettings().PermissionLevel);
	if (Level < 0 || Level > 2)
	{
		RecordUsage(RecoverApiName, QNV_UnexpectedError);
		RemoveLobbyAndNotify(LocalUserId, Record->GetLobbyId(), ELobbyConnectionCloseReason::RecoverFailure_LobbyPermissions);
		return;
	}
	const TStrongPtr<FLobbyRecoverRequest> Request = MakeStrong<FLobbyRecoverRequest>();
	Request->Lock = Record->HasLock() ? Record->GetLock().Get() : FString();
	Request->LobbyId = Record->GetLobbyId();
	WriteLobbySettingsOptions(Record->GetSettings(), Request->Options);
	Request->LobbyData = AttributesToJsonValue(Record->GetSettings().Attributes);
	{
		// {"memberData": {"<puid>": {"data": {...}}, ...}}
		FJsonWriter Writer;
		Writer.BeginObject();
		Writer.WriteKey(FString(u"memberData"));
		Writer.BeginObject();
		for (const QNV_ProductUserId Member : Record->GetMemberOrder())
		{
			const TStrongPtr<FLobbyMember> MemberRecord = Record->FindMember(Member);
			Writer.WriteKey(ProductUserIdToString(Member));
			Writer.BeginObject();
			WriteAttributesJson(Writer, TMaybe<FString>(FString(u"data")), MemberRecord ? MemberRecord->GetAttributes() : FAttributeMap());
			Writer.EndObject();
		}
		Writer.EndObject();
		Writer.EndObject();
		FString Text;
		Writer.TakeOutput(Text);
		ParseJsonText(Text, Request->MemberData);
	}
	++Record->GetKeepAlive().RequestsInFlight;
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString LobbyId = Record->GetLobbyId();
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
		if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
		{
			Pinned->OnRecoverComplete(LocalUserId, LobbyId, Outcome);
		}
	});
}

void FLobbyClient::OnRecoverComplete(QNV_ProductUserId LocalUserId, const FString& LobbyId, const FLobbyResponseOrResult& Outcome)
{
	const QNV_EResult Result = ResultOf(Outcome);
	const FString UserText = AbbreviateProductUserId(LocalUserId);
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		QNV_LOG(LogQNVLobby, Error, u"Lobby missing: Recover as owner interrupted and unhandled. UserId: %s LobbyId: %s", *UserText, *LobbyId);
		RecordUsage(RecoverApiName, Result);
		return;
	}
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.RequestsInFlight = std::max(KeepAlive.RequestsInFlight - 1, 0);
	if (Result == QNV_Success || Result == QNV_Lobby_LobbyAlreadyExists)
	{
		const double Now = GetCurrentTime();
		KeepAlive.ConsecutiveFailures = 0;
		KeepAlive.LastSuccessTime = Now;
		KeepAlive.LastHeartbeatTime = Now;
		KeepAlive.RestoreFailures = 0;
		if (Result == QNV_Lobby_LobbyAlreadyExists)
		{
			QNV_LOG(LogQNVLobby, Log, u"Lobby already exists during recovery. UserId: %s LobbyId: %s", *UserText, *LobbyId);
		}
		else
		{
			QNV_LOG(LogQNVLobby, Log, u"Lobby recovered. UserId: %s LobbyId: %s", *UserText, *LobbyId);
			const FLobbyInfoResponse* Info = dynamic_cast<const FLobbyInfoResponse*>(Outcome.GetIf<0>()->Get());
			if (Info)
			{
				ApplyLobbyDocument(Info->Document, *Record, ELobbyDocumentSource::Recovered);
			}
		}
		Record->SetRecoveryState(ELobbyRecordState::Active);
		if (Result == QNV_Success)
		{
			PublishPresenceLobby(LocalUserId, *Record);
		}
		RecordUsage(RecoverApiName, QNV_Success);
		if (const TStrongPtr<FLobbyRtcRoom> Room = Record->GetRtcRoom(); Room && !Room->IsConnected())
		{
			Room->Join();
		}
		return;
	}
	++KeepAlive.ConsecutiveFailures;
	++KeepAlive.TotalFailures;
	ScheduleAfterRecoveryWait(*Record);
	QNV_LOG(LogQNVLobby, Warning, u"Unable to recover lobby. UserId: %s LobbyId: %s Result: %s", *UserText, *LobbyId, *ResultCodeToString(Result));
	RecordUsage(RecoverApiName, Result);
	if (Result == QNV_Canceled)
	{
		return;
	}
	if (Result == QNV_Lobby_InvalidLock)
	{
		Record->ClearLock();
		Recover(LocalUserId, Record);
		return;
	}
	RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RecoverFailure_BadResponse);
}

void FLobbyClient::OnConnectionStateChanged(QNV_ProductUserId LocalUserId, ELobbyConnectionState NewState, ELobbyConnectionState OldState)
{
	if (NewState == OldState)
	{
		return;
	}
	const THashMap<FString, TStrongPtr<FLobbyDetails>>* Lobbies = LobbiesByUser.Find(LocalUserId);
	TArray<TStrongPtr<FLobbyDetails>> Records;
	if (Lobbies)
	{
		for (const auto& Entry : *Lobbies)
		{
			Records.Add(Entry.Value);
		}
	}
	switch (NewState)
	{
	case ELobbyConnectionState::Retrying:
		for (const TStrongPtr<FLobbyDetails>& Record : Records)
		{
			// A lobby being left or destroyed is not rejoined: its leave or destroy decides its end,
			// and a restore would bring back a lobby that the service has just let go.
			const ELobbyRecordState State = Record->GetRecoveryState();
			if (Record->GetLocalUserId() == LocalUserId && State != ELobbyRecordState::Leaving && State != ELobbyRecordState::Destroying)
			{
				Record->SetRecoveryState(ELobbyRecordState::Restoring);
				Record->GetKeepAlive().bRestorePushed = false;
			}
			// The room is joined again once the lobby is restored.
			StopLobbyRtcRoom(*Record);
		}
		break;
	case ELobbyConnectionState::Connected:
		for (const TStrongPtr<FLobbyDetails>& Record : Records)
		{
			if (Record->GetRecoveryState() == ELobbyRecordState::Restoring && FindLobby(LocalUserId, Record->GetLobbyId()).Get() == Record.Get())
			{
				RestoreLobby(LocalUserId, Record);
			}
		}
		break;
	case ELobbyConnectionState::NotConnected:
		if (Records.Num() == 0)
		{
			RemoveUserLobbies(LocalUserId, ELobbyConnectionCloseReason::ConnectionFailure);
			break;
		}
		for (const TStrongPtr<FLobbyDetails>& Record : Records)
		{
			const ELobbyRecordState State = Record->GetRecoveryState();
			if (State != ELobbyRecordState::Leaving && State != ELobbyRecordState::Destroying)
			{
				RemoveLobbyAndNotify(LocalUserId, Record->GetLobbyId(), ELobbyConnectionCloseReason::ConnectionFailure);
			}
		}
		break;
	case ELobbyConnectionState::Connecting:
		break;
	}
}

void FLobbyClient::RestoreLobby(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
	QNV_LOG(LogQNVLobby, Log, u"Restoring connection for %s to lobby %s", *AbbreviateProductUserId(LocalUserId), *Record->GetLobbyId());
	const TStrongPtr<FLobbyJoinRequest> Request = MakeStrong<FLobbyJoinRequest>(false);
	if (Record->HasLock())
	{
		Request->Lock = Record->GetLock().Get();
	}
	Request->LobbyId = Record->GetLobbyId();
	++Record->GetKeepAlive().RequestsInFlight;
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString LobbyId = Record->GetLobbyId();
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
		if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
		{
			Pinned->OnRestoreComplete(LocalUserId, LobbyId, Outcome);
		}
	});
}

void FLobbyClient::OnRestoreComplete(QNV_ProductUserId LocalUserId, const FString& LobbyId, const FLobbyResponseOrResult& Outcome)
{
	const QNV_EResult Result = ResultOf(Outcome);
	const FString UserText = AbbreviateProductUserId(LocalUserId);
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_LobbyNotFound);
		RecordUsage(RestoreApiName, Result);
		return;
	}
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.RequestsInFlight = std::max(KeepAlive.RequestsInFlight - 1, 0);
	if (Result != QNV_Success)
	{
		++KeepAlive.ConsecutiveFailures;
		++KeepAlive.TotalFailures;
		++KeepAlive.RestoreFailures;
		ScheduleAfterRecoveryWait(*Record);
		QNV_LOG(LogQNVLobby, Warning, u"Attempt to restore lobby failed. UserId: %s LobbyId: %s Result: %s", *UserText, *LobbyId,
			*ResultCodeToString(Result));
		RecordUsage(RestoreApiName, Result);
		switch (Result)
		{
		case QNV_NotFound:
			if (IsLobbyOwner(LocalUserId, *Record))
			{
				Record->SetRecoveryState(ELobbyRecordState::NeedsRecovery);
			}
			else if (KeepAlive.RestoreFailures > KeepAlive.NumConsecutiveFailuresAllowed)
			{
				RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_LobbyNotFound);
			}
			return;
		case QNV_Lobby_NoPermission:
			RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_NoPermission);
			return;
		case QNV_Lobby_TooManyPlayers:
			RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_LobbyFull);
			return;
		case QNV_Lobby_InvalidLock:
			Record->ClearLock();
			RestoreLobby(LocalUserId, Record);
			return;
		default:
			RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_UnexpectedError);
			return;
		}
	}
	const double Now = GetCurrentTime();
	KeepAlive.ConsecutiveFailures = 0;
	KeepAlive.RestoreFailures = 0;
	KeepAlive.LastSuccessTime = Now;
	KeepAlive.LastHeartbeatTime = Now;
	QNV_LOG(LogQNVLobby, Log, u"Successfully rejoined lobby. UserId: %s LobbyId: %s.  Attempting lobby update", *UserText, *LobbyId);
	if (const FLobbyInfoResponse* Info = dynamic_cast<const FLobbyInfoResponse*>(Outcome.GetIf<0>()->Get()))
	{
		ApplyLobbyDocument(Info->Document, *Record, ELobbyDocumentSource::Restored);
	}
	if (!Record->IsMember(LocalUserId))
	{
		RecordUsage(RestoreApiName, QNV_UnexpectedError);
		FinishRestore(LocalUserId, LobbyId, QNV_UnexpectedError);
		return;
	}
	PushRestoredState(LocalUserId, Record);
}

void FLobbyClient::CompleteLobbyRequest(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result)
{
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		return;
	}
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.RequestsInFlight = std::max(KeepAlive.RequestsInFlight - 1, 0);
	if (Result == QNV_Success)
	{
		const double Now = GetCurrentTime();
		KeepAlive.ConsecutiveFailures = 0;
		KeepAlive.RestoreFailures = 0;
		KeepAlive.LastSuccessTime = Now;
		KeepAlive.LastHeartbeatTime = Now;
		return;
	}
	++KeepAlive.ConsecutiveFailures;
	++KeepAlive.TotalFailures;
	if (Result == QNV_NotFound)
	{
		Record->SetRecoveryState(ELobbyRecordState::NeedsRecovery);
		ScheduleAfterRecoveryWait(*Record);
	}
}

void FLobbyClient::PushRestoredState(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
	const FString LobbyId = Record->GetLobbyId();
	const TStrongPtr<FLobbyMember> Member = Record->FindMember(LocalUserId);
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	++Record->GetKeepAlive().RequestsInFlight;
	Record->GetKeepAlive().bRestorePushed = true;
	if (!IsLobbyOwner(LocalUserId, *Record))
	{
		const TStrongPtr<FLobbyMemberDataRequest> Request = MakeStrong<FLobbyMemberDataRequest>();
		Request->LobbyId = LobbyId;
		Request->Data = AttributesToJsonValue(Member->GetAttributes());
		SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
			if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
			{
				Pinned->CompleteRestoreRequest(LocalUserId, LobbyId, ResultOf(Outcome));
			}
		});
		return;
	}
	const TStrongPtr<FLobbyDataRequest> Data = MakeStrong<FLobbyDataRequest>();
	Data->Lock = Record->GetLock().Get();
	Data->LobbyId = LobbyId;
	Data->LobbyData = AttributesToJsonValue(Record->GetSettings().Attributes);
	Data->MemberData = AttributesToJsonValue(Member->GetAttributes());
	TStrongPtr<FLobbySettingsRequest> SettingsRequest = MakeStrong<FLobbySettingsRequest>();
	SettingsRequest->LobbyId = LobbyId;
	SettingsRequest->Lock = Record->GetLock().Get();
	if (!WriteLobbySettingsOptions(Record->GetSettings(), SettingsRequest->Options))
	{
		QNV_LOG(LogQNVLobby, VeryVerbose, u"Failed to determine lobby permissions.");
		SettingsRequest.Reset();
	}
	SendRequest(LocalUserId, Data, [Weak, LocalUserId, LobbyId, SettingsRequest](const FLobbyResponseOrResult& Outcome) {
		const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire();
		if (!Pinned)
		{
			return;
		}
		const QNV_EResult Result = ResultOf(Outcome);
		if (Result != QNV_Success || !SettingsRequest)
		{
			Pinned->CompleteRestoreRequest(LocalUserId, LobbyId, Result);
			return;
		}
		Pinned->SendRequest(LocalUserId, SettingsRequest, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& SettingsOutcome) {
			if (const TStrongPtr<FLobbyClient> Again = Weak.Acquire())
			{
				Again->CompleteRestoreRequest(LocalUserId, LobbyId, ResultOf(SettingsOutcome));
			}
		});
	});
}

void FLobbyClient::CompleteRestoreRequest(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result)
{
	CompleteLobbyRequest(LocalUserId, LobbyId, Result);
	if (const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId))
	{
		PublishPresenceLobby(LocalUserId, *Record);
	}
	FinishRestore(LocalUserId, LobbyId, Result);
}

void FLobbyClient::FinishRestore(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result)
{
	const FString UserText = AbbreviateProductUserId(LocalUserId);
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		QNV_LOG(LogQNVLobby, Error, u"Lobby missing: Update interrupted and unhandled. UserId: %s LobbyId: %s", *UserText, *LobbyId);
		RecordUsage(RestoreApiName, Result);
		return;
	}
	if (Result != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Log, u"Failed to update %s to lobby %s Result: %s", *UserText, *LobbyId, *ResultCodeToString(Result));
		RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_Update);
		RecordUsage(RestoreApiName, Result);
		return;
	}
	QNV_LOG(LogQNVLobby, Log, u"Successfully restored %s to lobby %s", *UserText, *LobbyId);
	RecordUsage(RestoreApiName, QNV_Success);
	Record->SetRecoveryState(ELobbyRecordState::Active);
	Record->GetKeepAlive().bRestorePushed = false;
	TArray<TCallable<void(QNV_EResult)>> Deferred = std::move(Record->GetDeferredCompletions());
	Record->GetDeferredCompletions().Clear();
	for (TCallable<void(QNV_EResult)>& Completion : Deferred)
	{
		Completion.Invoke(QNV_Success);
	}
	if (const TStrongPtr<FLobbyDetails> Restored = FindLobby(LocalUserId, LobbyId))
	{
		ResumeLobbyRtcRoom(*Restored);
	}
}
} // namespace Zelk::Farlink
