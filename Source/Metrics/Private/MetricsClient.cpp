/*
 * Keeps a table of the players the game has announced and turns its changes into event-stream
 * tasks. Init makes the session id and platform text that the tasks carry, so it has to run before
 * LoadConfig, Tick or the player calls. BeginPlayerSession adds a record and queues its creation;
 * the answer later writes the backend session id into that record, where heartbeats and
 * EndPlayerSession read it. Every task goes through QueueTask under one queue key, and these
 * methods touch the table only under PlayerSessionsLock.
 */
#include "Metrics/MetricsClient.h"

#include "Linux/MetricsPlatformText.h"
#include "Logging/CoreLogChannels.h"
#include "MetricsEventTasks.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/GlobalId.h"
#include "Misc/InternedName.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"

#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* BeginApi = u"QNV_Metrics_BeginPlayerSession";
constexpr const TCHAR* EndApi = u"QNV_Metrics_EndPlayerSession";

// 8-bit text, one unit per byte ("?" for a byte of 0x80 or above); null reads as empty.
FString NarrowText(const char* Text)
{
	FString Out;
	if (Text)
	{
		Out.AppendAnsiChars(Text, static_cast<int32>(std::strlen(Text)));
	}
	return Out;
}

// The table's key for the options' account; false for an id the call must refuse.
bool ReadAccountKey(int32_t AccountIdType, const QNV_Metrics_AccountId& AccountId, FString& OutKey)
{
	// The type decides which member of AccountId is read; the other is left alone, and an unknown
	// type is refused without reading either.
	switch (AccountIdType)
	{
	case QNV_METRICS_ACCOUNTIDTYPE_ZELK:
		if (!AccountId.ZelkAccountId || !IsValidZelkAccountId(AccountId.ZelkAccountId))
		{
			return false;
		}
		OutKey = ZelkAccountIdToString(AccountId.ZelkAccountId);
		return true;
	case QNV_METRICS_ACCOUNTIDTYPE_EXTERNAL:
		if (!AccountId.ExternalAccountId || AccountId.ExternalAccountId[0] == '\0')
		{
			return false;
		}
		OutKey = NarrowText(AccountId.ExternalAccountId);
		return true;
	default:
		return false;
	}
}
} // namespace

FMetricsClient::FMetricsClient()
{
	AddService(FString(u"Metrics"), FString(u"Metrics"));
}

FMetricsClient::~FMetricsClient() = default;

bool FMetricsClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FMetricsClient::Init");
	IComponent::Init(InPlatform);
	// Has to be made before the first task is queued: it is the authorisation value and the queue
	// key as well as the id in the request.
	SessionId = FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex32);
	PlatformText = MakeMetricsPlatformText();
	HeartbeatHandle = Ticker.AddTicker(TCallable<bool(float)>([this](float Delta) { return SendBackendHeartbeatTick(Delta); }),
		HeartbeatIntervalSeconds);
	return true;
}

void FMetricsClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FMetricsClient::Shutdown");
	if (HeartbeatHandle != 0)
	{
		Ticker.RemoveTicker(HeartbeatHandle);
		HeartbeatHandle = 0;
	}
}

void FMetricsClient::Tick(float DeltaSeconds)
{
	Ticker.Tick(DeltaSeconds);
}

void FMetricsClient::LoadConfig()
{
	if (bStartupSent)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// Set only after a platform was found: a call without one leaves the notice to a later
	// LoadConfig, while repeats after this point do nothing.
	bStartupSent = true;
	QueueTask(MakeGameStartupNotificationTask(Pinned, SessionId, PlatformText, Pinned->IsServer(), FMetricsEventCompletion()));
}

int32 FMetricsClient::GetNumPlayerSessions() const
{
	const std::lock_guard<std::recursive_mutex> Guard(PlayerSessionsLock);
	return PlayerSessions.Num();
}

QNV_EResult FMetricsClient::BeginPlayerSession(const QNV_Metrics_BeginPlayerSessionOptions& Options)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Outcome = [&](QNV_EResult Result, EApiUsageKind Kind) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Metrics, FString(ComponentName), FString(BeginApi), Kind);
		return Result;
	};
	if (Options.ApiVersion != QNV_METRICS_BEGINPLAYERSESSION_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVAnalytics, BeginApi, Options.ApiVersion, QNV_METRICS_BEGINPLAYERSESSION_API_LATEST);
		return Outcome(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
	}
	FString AccountKey;
	if (!ReadAccountKey(Options.AccountIdType, Options.AccountId, AccountKey))
	{
		return Outcome(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
	}
	// The texts are copied into the record because the task reads them after this call has
	// returned, when the caller's buffers may be gone.
	const TStrongPtr<FMetricsPlayerSession> Record = MakeStrong<FMetricsPlayerSession>();
	Record->AccountKey = AccountKey;
	Record->DisplayName = NarrowText(Options.DisplayName);
	Record->ControllerType = Options.ControllerType;
	Record->ServerIp = NarrowText(Options.ServerIp);
	Record->GameSessionId = NarrowText(Options.GameSessionId);
	// Stands between validation and the table: a refused version or id never reaches the throttle,
	// and a throttled player is not left in the table, so a later Begin can still announce them.
	if (!CheckThrottle(FString(u"RegisterPlayerBackendSession"), 1, true))
	{
		return Outcome(QNV_TooManyRequests, EApiUsageKind::Throttled);
	}
	{
		// Lookup and insertion share one hold of the lock. With "Player-1" in the table, a Begin
		// for "player-1" finds that entry and ends in QNV_DuplicateNotAllowed, and its new record
		// is dropped without being queued.
		const std::lock_guard<std::recursive_mutex> Guard(PlayerSessionsLock);
		bool bExisted = false;
		if (PlayerSessions.Find(AccountKey))
		{
			bExisted = true;
		}
		else
		{
			PlayerSessions.Put(AccountKey, Record);
		}
		if (bExisted)
		{
			// The running session stays as it is: a player is announced once.
			return Outcome(QNV_DuplicateNotAllowed, EApiUsageKind::InvalidUsage);
		}
	}
	if (Pinned)
	{
		// The completion holds the record weakly, so it does not prolong the record's life; if the
		// record is gone when the answer comes, the answer is ignored.
		const TWeakRef<FMetricsPlayerSession> WeakRecord(Record);
		QueueTask(MakeCreatePlayerSessionTask(Pinned, SessionId, PlatformText, Record,
			FMetricsEventCompletion([WeakRecord](const FMetricsEventResult& Result) {
				if (const TStrongPtr<FMetricsPlayerSession> Alive = WeakRecord.Acquire())
				{
					ApplyCreatedSession(*Alive, Result);
				}
			})));
	}
	return Outcome(QNV_Success, EApiUsageKind::Success);
}

QNV_EResult FMetricsClient::EndPlayerSession(const QNV_Metrics_EndPlayerSessionOptions& Options)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Outcome = [&](QNV_EResult Result, EApiUsageKind Kind) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Metrics, FString(ComponentName), FString(EndApi), Kind);
		return Result;
	};
	if (Options.ApiVersion != QNV_METRICS_ENDPLAYERSESSION_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVAnalytics, EndApi, Options.ApiVersion, QNV_METRICS_ENDPLAYERSESSION_API_LATEST);
		return Outcome(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
	}
	FString AccountKey;
	if (!ReadAccountKey(Options.AccountIdType, Options.AccountId, AccountKey))
	{
		return Outcome(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
	}
	TStrongPtr<FMetricsPlayerSession> Record;
	{
		const std::lock_guard<std::recursive_mutex> Guard(PlayerSessionsLock);
		if (const TStrongPtr<FMetricsPlayerSession>* Found = PlayerSessions.Find(AccountKey))
		{
			// Found points into the table, so the record is copied out before the removal drops
			// that entry.
			Record = *Found;
			PlayerSessions.Remove(AccountKey);
		}
	}
	if (!Record)
	{
		return Outcome(QNV_NotFound, EApiUsageKind::InvalidUsage);
	}
	// A player the backend never confirmed has no session there to close.
	if (Pinned && !Record->GetBackendSessionId().IsEmpty())
	{
		// The list holds the ending player alone; the removal above already keeps later heartbeats
		// from naming them.
		TArray<TStrongPtr<FMetricsPlayerSession>> Last;
		Last.Add(Record);
		QueueTask(MakeRefreshPlayerSessionsTask(Pinned, SessionId, PlatformText, Pinned->IsServer(), std::move(Last),
			FMetricsEventCompletion()));
	}
	return Outcome(QNV_Success, EApiUsageKind::Success);
}

bool FMetricsClient::SendBackendHeartbeatTick(float)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return true;
	}
	TArray<TStrongPtr<FMetricsPlayerSession>> Records;
	{
		// Only the pointers are copied under the lock. A player who ends after this snapshot is
		// still listed in this heartbeat, and the backend session ids are read later, when the
		// task builds its request.
		const std::lock_guard<std::recursive_mutex> Guard(PlayerSessionsLock);
		for (const auto& Entry : PlayerSessions)
		{
			Records.Add(Entry.Value);
		}
	}
	QueueTask(MakeRefreshPlayerSessionsTask(Pinned, SessionId, PlatformText, Pinned->IsServer(), std::move(Records),
		FMetricsEventCompletion()));
	return true;
}

void FMetricsClient::QueueTask(const TStrongPtr<FMetricsEventTask>& Task)
{
	FTaskManager* Tasks = TaskManagerOf(GetPlatform());
	// Without a task manager the event is dropped, and the callers are not told.
	if (!Tasks)
	{
		return;
	}
	// One key for the client: its events leave one after another, never overlapping.
	Tasks->AddBasicAuthTask(SessionId, Task, FInternedName::FromWide(*SessionId));
}
} // namespace Zelk::Farlink
