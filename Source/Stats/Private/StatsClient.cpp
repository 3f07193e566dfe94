/*
 * Checks, throttles and sends stat reads and stat increments as backend tasks, and answers counts
 * and copies from a per-player cache. A query passes its checks, is split into name groups, and
 * becomes one GET per group; each successful answer is merged into the cache, and the application
 * gets one callback for the whole set. An ingestion becomes a single request and leaves the cache
 * alone, so new totals show up after another query. Calls refused here run the application's
 * callback before they return. Counts and copies send nothing, so a player has to be queried
 * first.
 */
#include "Stats/StatsClient.h"

#include "Backend/BackendCallQueue.h"
#include "Backend/BackendOperationTask.h"
#include "Backend/ParallelTaskGroup.h"
#include "Backend/StatsAchievementsOperations.h"
#include "Backend/StatsIngestOperations.h"
#include "ConnectClient.h"
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ConfigCache.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "Stats/StatNameGroups.h"
#include "String/CharConversion.h"

#include <atomic>
#include <utility>
#include "Misc/ResultCodeText.h"

namespace Zelk::Farlink
{
using namespace StatsAchievements::Schema;

namespace
{
constexpr QNV_ELoginStatusValue LoggedOut = 0;
constexpr int32 DefaultMaxQueryStatsStatNamesStrLength = 1900;
// Of one query, the most GETs in flight at once.
constexpr int32 MaxParallelQueryRequests = 3;

// Written by every platform's component on the ticking thread, read by each query: an atomic, as
// two platforms may tick on two threads.
std::atomic<int32> GMaxQueryStatsStatNamesStrLength{DefaultMaxQueryStatsStatNamesStrLength};

bool CheckVersionRange(const TCHAR* Function, int32 Version, int32 Minimum, int32 Maximum)
{
	return AcceptApiVersion(LogQNVStats, Function, Version, Minimum, Maximum);
}

// The application's callback of a query or an ingestion: the ids only when reported (a refusal
// before the target is known good reports none).
template <typename TInfo, typename TCallback>
void CallWithIds(TCallback Completion, void* ClientData, QNV_EResult Result, bool bWithIds, QNV_ProductUserId LocalUserId,
	QNV_ProductUserId TargetUserId)
{
	// Zeroed first, so a refusal without ids reports them as null. Info lives on this stack frame:
	// the application must copy what it needs before its callback returns.
	TInfo Info = {};
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	if (bWithIds)
	{
		Info.LocalUserId = LocalUserId;
		Info.TargetUserId = TargetUserId;
	}
	Completion(&Info);
}

// The caller checks a query and an ingestion open with: the version, a version-3 client's
// logged-in user, then from version 2 a valid target. QNV_Success, or the refusal.
QNV_EResult CheckStatsCaller(const TCHAR* Api, const TCHAR* OptionsName, int32 Version, int32 Latest, const TStrongPtr<IPlatformInterface>& Pinned,
	QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId)
{
	if (!CheckVersionRange(Api, Version, 1, Latest))
	{
		return QNV_IncompatibleVersion;
	}
	// Without a platform the caller counts as a client, so a version 3 call goes through the user
	// check.
	const bool bServer = Pinned && Pinned->IsServer();
	// Versions 1 and 2 skip this check here; QueryStats and IngestStat make it later for every
	// client, after their parameter checks. So the version decides which error a call with several
	// faults reports first, and whether that error carries the ids.
	if (Version == 3 && !bServer)
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(Pinned, LocalUserId); User != QNV_Success)
		{
			return User;
		}
	}
	// Version 1 has no target of its own: the callers use the local user instead, so there is
	// nothing to test.
	if (Version >= 2 && !IsValidProductUserId(TargetUserId))
	{
		QNV_LOG(LogQNVStats, Error, u"Invalid parameter %s.TargetUserId reason: is not a valid account id", OptionsName);
		return QNV_InvalidUser;
	}
	return QNV_Success;
}

int64 UnixSecondsOf(int64 Ticks)
{
	return DateTimeToUnixSeconds(FCalendarTime(Ticks));
}

// An undefined time becomes an unset value, not a tick count, so the request can tell "no bound"
// from a real time.
TMaybe<int64> TicksOfOptionalTime(int64 UnixSeconds)
{
	return UnixSeconds == QNV_STATS_TIME_UNDEFINED ? TMaybe<int64>() : TMaybe<int64>(DateTimeFromUnixSeconds(UnixSeconds).GetTicks());
}

// Builds the copy an application owns until it calls QNV_Stats_Stat_Release. The block and its
// name are two allocations, and the release frees both, so a new pointer field here needs its own
// free there.
QNV_Stats_Stat* CopyStat(const FStatRecord& Record)
{
	QNV_Stats_Stat* Copy = static_cast<QNV_Stats_Stat*>(FHeap::Malloc(sizeof(QNV_Stats_Stat)));
	*Copy = QNV_Stats_Stat{};
	// The release compares this stamp with the latest version before it frees the name; without it
	// the name would leak.
	Copy->ApiVersion = QNV_STATS_STAT_API_LATEST;
	Copy->Name = reinterpret_cast<const char*>(ToUtf8CString(Record.Name));
	Copy->StartTime = Record.StartTime;
	Copy->EndTime = Record.EndTime;
	Copy->Value = Record.Value;
	return Copy;
}
} // namespace

int32 GetMaxQueryStatsStatNamesStrLength()
{
	return GMaxQueryStatsStatNamesStrLength.load(std::memory_order_relaxed);
}

// Names and Records grow together and neither loses an entry, so an index stays good for as long
// as the player is cached. If "Kills" comes back as "KILLS" with value 7, the record takes the new
// spelling and value, while Names keeps "Kills", which still finds it because the lookup ignores
// case.
void FPlayerStats::Put(const FString& Name, int64 StartTime, int64 EndTime, int32 Value)
{
	if (FStatRecord* Known = Records.Find(Name))
	{
		// A stat read again is mostly spelt as before: its text is then kept.
		if (!FStringView(Known->Name).Equals(FStringView(Name), ESearchCase::CaseSensitive))
		{
			Known->Name = Name;
		}
		Known->StartTime = StartTime;
		Known->EndTime = EndTime;
		Known->Value = Value;
		return;
	}
	Names.Add(Name);
	Records.Put(Name, FStatRecord{Name, StartTime, EndTime, Value});
}

const FStatRecord* FPlayerStats::FindByIndex(int32 Index) const
{
	// Negative or too large indexes give null, which CopyStatByIndex turns into QNV_NotFound.
	return Index >= 0 && Index < Names.Num() ? Records.Find(Names[Index]) : nullptr;
}

FStatsClient::FStatsClient()
{
	AddService(FString(StatsAchievementsOperations::ServiceName), FString(StatsAchievementsOperations::ServiceName));
	AddService(FString(StatsIngestOperations::ServiceName), FString(StatsIngestOperations::ServiceName));
}

FStatsClient::~FStatsClient() = default;

bool FStatsClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FStatsClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Shares ownership with the component's own strong pointer but points at this class, so
	// completions can reach the cache and usage counters without keeping the component alive.
	SelfWeak = TWeakRef<FStatsClient>(TStrongPtr<FStatsClient>(Shared, this));
	LoadConfig();
	return true;
}

void FStatsClient::LoadConfig()
{
	// Starts from the budget in force, so without a configuration the store below puts the same
	// number back.
	int32 Budget = GMaxQueryStatsStatNamesStrLength.load(std::memory_order_relaxed);
	if (GConfig)
	{
		GConfig->GetInt(ComponentName, u"MaxQueryStatsStatNamesStrLength", Budget);
	}
	// A configured 0 or -5 becomes 1. At that budget two non-empty names never share a group, so
	// each goes out in a GET of its own.
	GMaxQueryStatsStatNamesStrLength.store(Budget < 1 ? 1 : Budget, std::memory_order_relaxed);
}

void FStatsClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FStatsClient::Shutdown");
	Cache.Clear();
}

void FStatsClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FStatsClient::Tick");
}

void FStatsClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	// Drops the entry of the user who logged out. Other players that user had queried are stored
	// under their own ids and stay.
	if (Current == LoggedOut)
	{
		Cache.Remove(UserId);
	}
}

// ---- Queries ----

void FStatsClient::QueryStats(const QNV_Stats_QueryStatsOptions& Options, void* ClientData, QNV_Stats_OnQueryStatsCompleteCallback Completion)
{
	// The ids a refusal reports: none until the target is known good.
	bool bReportIds = false;
	// Version 1 reads the caller's own stats. This id is the cache key and the one the callback
	// reports.
	const QNV_ProductUserId TargetUserId = Options.ApiVersion == 1 ? Options.LocalUserId : Options.TargetUserId;
	// Captures by reference, so it sees bReportIds as it stands at the moment of the refusal. Each
	// refusal records one usage outcome and calls the application once; the caller must return
	// straight after it.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		QueryStatsUsage.Record(GetPlatform(), Kind);
		CallWithIds<QNV_Stats_OnQueryStatsCompleteCallbackInfo>(Completion, ClientData, Result, bReportIds, Options.LocalUserId, TargetUserId);
	};
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const bool bServer = Pinned && Pinned->IsServer();
	if (const QNV_EResult Caller = CheckStatsCaller(QueryStatsApi, u"QNV_Stats_QueryStatsOptions", Options.ApiVersion,
			QNV_STATS_QUERYSTATS_API_LATEST, Pinned, Options.LocalUserId, Options.TargetUserId);
		Caller != QNV_Success)
	{
		Refuse(Caller, EApiUsageKind::InvalidUsage);
		return;
	}
	bReportIds = true;
	if (Options.StatNamesCount > QNV_STATS_MAX_QUERY_STATS)
	{
		QNV_LOG(LogQNVStats, Error, u"Invalid parameter QNV_Stats_QueryStatsOptions.StatNamesCount reason: exceeded the maximum number of stats");
		Refuse(QNV_LimitExceeded, EApiUsageKind::InvalidUsage);
		return;
	}
	// Names and count have to agree: a count without an array would be read through null below,
	// and an array with a zero count is refused further down. Null with zero is allowed and sends
	// a query without names.
	if (Options.StatNamesCount > 0 && !Options.StatNames)
	{
		QNV_LOG(LogQNVStats, Error, u"Invalid parameter QNV_Stats_QueryStatsOptions.StatNames reason: no stat names provided");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (Options.StatNamesCount == 0 && Options.StatNames)
	{
		QNV_LOG(LogQNVStats, Error,
			u"Invalid parameter QNV_Stats_QueryStatsOptions.StatNamesCount reason: stat names provided but stat names count is zero");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	// Two undefined times are equal as well, but they mean no time window, so the start is first
	// tested for being set.
	if (Options.StartTime != QNV_STATS_TIME_UNDEFINED && Options.StartTime == Options.EndTime)
	{
		QNV_LOG(LogQNVStats, Error, u"Invalid parameter QNV_Stats_QueryStatsOptions.EndTime reason: end time is the same as start time");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	// A version 3 client has already passed this in CheckStatsCaller; for versions 1 and 2 this is
	// the first login check.
	if (!bServer)
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(Pinned, Options.LocalUserId); User != QNV_Success)
		{
			Refuse(User, EApiUsageKind::InvalidUsage);
			return;
		}
	}
	TArray<FString> Names;
	for (uint32 Index = 0; Index < Options.StatNamesCount; ++Index)
	{
		Names.Add(Utf8ToFString(Options.StatNames[Index]));
	}
	// Grouped before the throttle check because the number of groups is what the query costs:
	// names that pack into three groups cost 3.
	const TArray<FString> Groups = GroupStatNames(Names, GetMaxQueryStatsStatNamesStrLength());
	// A query without names still sends its one GET, so it costs 1 like any other request: at 0 the
	// limiter would always pass it and such queries could never be throttled.
	const uint32 Cost = Groups.IsEmpty() ? 1u : static_cast<uint32>(Groups.Num());
	if (!CheckThrottle(u"QueryStats", Cost, true))
	{
		QNV_LOG(LogQNVStats, Warning, u"QNV_Stats_QueryStats called too many times.");
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
		return;
	}
	// Copied out because the completions below run later, when the caller's options may be gone.
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	// Decides whose credentials the group runs with: it is bound to the local user unless this is
	// a server or the id is not valid.
	const bool bClientAuth = bServer || !IsValidProductUserId(LocalUserId);
	const TWeakRef<IPlatformFrame> Owner(TStrongPtr<IPlatformFrame>(Pinned, Pinned.Get()));
	const TStrongPtr<FParallelTaskGroup> Group = bClientAuth ? CreateParallelTasks(*Tasks, Owner) : CreateParallelTasks(*Tasks, Owner, LocalUserId);
	Group->MaxParallel = MaxParallelQueryRequests;

	// Holds what all GETs of this query share; only the stat names differ between them.
	FStatsGetPlayerStatsRequest Shape;
	Shape.Deployment = Pinned->GetDeploymentId();
	Shape.PlayerId = IsValidProductUserId(TargetUserId) ? ProductUserIdToString(TargetUserId) : FString();
	Shape.StartTime = TicksOfOptionalTime(Options.StartTime);
	Shape.EndTime = TicksOfOptionalTime(Options.EndTime);
	// The last request takes the shape itself: most queries send one.
	const auto AddRequest = [&](TMaybe<FString> Joined, bool bLast) {
		// Moving leaves Shape spent, so bLast may be true for the final call alone. With three
		// groups, indexes 0 and 1 copy it and index 2 takes it.
		FStatsGetPlayerStatsRequest Request = bLast ? std::move(Shape) : Shape;
		Request.StatNames = std::move(Joined);
		using FTask = TBackendOperationTask<FStatsGetPlayerStatsRequest>;
		Group->AddTask(MakeBackendTask<FTask>(Pinned, std::move(Request),
			FTask::FCompletion([Weak = SelfWeak, TargetUserId](const FStatsGetPlayerStatsRequest::FHolder& Holder) {
				const TStrongPtr<FStatsClient> Self = Weak.Acquire();
				if (!Self)
				{
					return;
				}
				const QNV_EResult Result = Holder.GetResultCode();
				const FPlayerStatsResponse* Answer = Holder.GetModel();
				// A failed GET leaves the cache as it was, and stats stored by the query's other
				// GETs stay. The application therefore may find part of the names refreshed after
				// a query that reports an error.
				if (Result != QNV_Success || !Answer)
				{
					QNV_LOG(LogQNVStats, Warning, u"Failed to get player stats. Error=%s", *ResultCodeToString(Result));
					Self->QueryStatsUsage.RecordForResult(Self->GetPlatform(), Result);
					return;
				}
				Self->QueryStatsUsage.Record(Self->GetPlatform(), EApiUsageKind::Success);
				FPlayerStats* Player = Self->Cache.Find(TargetUserId);
				// The entry is made even when the answer lists no stats, so GetStatsCount then
				// returns 0 without its "User not found" warning. Find runs again because the
				// merge needs the stored entry, not the temporary handed to Put.
				if (!Player)
				{
					Self->Cache.Put(TargetUserId, FPlayerStats());
					Player = Self->Cache.Find(TargetUserId);
				}
				// Merges instead of replacing: stats missing from this answer keep their earlier
				// values. A query with a time window overwrites the same records as one without,
				// so the cache holds whichever was read last.
				for (const FPlayerStatModel& Stat : Answer->Stats)
				{
					Player->Put(Stat.StatName, UnixSecondsOf(Stat.StartDate), UnixSecondsOf(Stat.EndDate), Stat.Value);
				}
			}),
			u"FStatsQueryStatsTask"));
	};
	if (Groups.IsEmpty())
	{
		// The names stay unset here, which is different from sending an empty string.
		AddRequest(TMaybe<FString>(), true);
	}
	for (int32 Index = 0; Index < Groups.Num(); ++Index)
	{
		AddRequest(TMaybe<FString>(Groups[Index]), Index + 1 == Groups.Num());
	}
	// The application is called from the group, not from the single tasks, so it hears once
	// however many GETs were sent. The ids are reported because the target has passed its checks
	// by now.
	Group->Completion = [Weak = SelfWeak, ClientData, Completion, LocalUserId, TargetUserId](QNV_EResult Result) {
		if (!Weak.Acquire())
		{
			return;
		}
		CallWithIds<QNV_Stats_OnQueryStatsCompleteCallbackInfo>(Completion, ClientData, Result, true, LocalUserId, TargetUserId);
	};
}

uint32 FStatsClient::GetStatsCount(const QNV_Stats_GetStatCountOptions& Options) const
{
	if (!CheckVersionRange(u"QNV_Stats_GetStatsCount", Options.ApiVersion, 1, QNV_STATS_GETSTATCOUNT_API_LATEST))
	{
		return 0;
	}
	const FPlayerStats* Player = Cache.Find(Options.TargetUserId);
	if (!Player)
	{
		QNV_LOG(LogQNVStats, Warning, u"QNV_Stats_GetStatsCount - User not found.");
		return 0;
	}
	// Valid indexes for CopyStatByIndex run from 0 to this count minus 1.
	return static_cast<uint32>(Player->Names.Num());
}

QNV_EResult FStatsClient::CopyStatByIndex(const QNV_Stats_CopyStatByIndexOptions& Options, QNV_Stats_Stat** Out) const
{
	*Out = nullptr;
	if (!CheckVersionRange(u"QNV_Stats_CopyStatByIndex", Options.ApiVersion, 1, QNV_STATS_COPYSTATBYINDEX_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	const FPlayerStats* Player = Cache.Find(Options.TargetUserId);
	// An index above the int32 range turns negative in the cast, 4294967295 becoming -1 for
	// example, and FindByIndex rejects it.
	const FStatRecord* Found = Player ? Player->FindByIndex(static_cast<int32>(Options.StatIndex)) : nullptr;
	// A player never read and an index out of range give the same result, with Out left null.
	if (!Found)
	{
		return QNV_NotFound;
	}
	*Out = CopyStat(*Found);
	return QNV_Success;
}

QNV_EResult FStatsClient::CopyStatByName(const QNV_Stats_CopyStatByNameOptions& Options, QNV_Stats_Stat** Out) const
{
	*Out = nullptr;
	if (!CheckVersionRange(u"QNV_Stats_CopyStatByName", Options.ApiVersion, 1, QNV_STATS_COPYSTATBYNAME_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	if (!Options.Name || !*Options.Name)
	{
		QNV_LOG(LogQNVStats, Error, u"Invalid parameter QNV_Stats_CopyStatByNameOptions.Name reason: must not be null or empty");
		return QNV_InvalidParameters;
	}
	const FPlayerStats* Player = Cache.Find(Options.TargetUserId);
	// Case does not matter: "kills" finds a stat stored as "Kills", and the copy carries the
	// spelling of the latest answer.
	const FStatRecord* Found = Player ? Player->Records.Find(Utf8ToFString(Options.Name)) : nullptr;
	if (!Found)
	{
		return QNV_NotFound;
	}
	*Out = CopyStat(*Found);
	return QNV_Success;
}

// ---- Ingestion ----

void FStatsClient::IngestStat(const QNV_Stats_IngestStatOptions& Options, void* ClientData, QNV_Stats_OnIngestStatCompleteCallback Completion)
{
	bool bReportIds = false;
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const QNV_ProductUserId TargetUserId = Options.ApiVersion == 1 ? Options.LocalUserId : Options.TargetUserId;
	// Works as in QueryStats, but counts towards the ingestion's own usage.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		IngestStatUsage.Record(GetPlatform(), Kind);
		CallWithIds<QNV_Stats_IngestStatCompleteCallbackInfo>(Completion, ClientData, Result, bReportIds, LocalUserId, TargetUserId);
	};
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const bool bServer = Pinned && Pinned->IsServer();
	if (const QNV_EResult Caller = CheckStatsCaller(IngestStatApi, u"QNV_Stats_IngestStatOptions", Options.ApiVersion,
			QNV_STATS_INGESTSTAT_API_LATEST, Pinned, LocalUserId, Options.TargetUserId);
		Caller != QNV_Success)
	{
		Refuse(Caller, EApiUsageKind::InvalidUsage);
		return;
	}
	bReportIds = true;
	if (!Options.Stats)
	{
		QNV_LOG(LogQNVStats, Error, u"Invalid parameter QNV_Stats_IngestStatOptions.Stats reason: can't be null");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (Options.StatsCount == 0)
	{
		QNV_LOG(LogQNVStats, Error, u"Invalid parameter QNV_Stats_IngestStatOptions.StatsCount reason: can't be zero");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (Options.StatsCount > QNV_STATS_MAX_INGEST_STATS)
	{
		QNV_LOG(LogQNVStats, Error, u"Invalid parameter QNV_Stats_IngestStatOptions.StatsCount reason: exceeded the maximum number of stats.");
		Refuse(QNV_LimitExceeded, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!bServer)
	{
		// A client may write its own stats only, while a server may name any valid target. Version
		// 1 passes by itself, since its target is the local user.
		if (TargetUserId != LocalUserId)
		{
			QNV_LOG(LogQNVStats, Error, u"Invalid parameter QNV_Stats_IngestStatOptions.TargetUserId reason: must be the same as LocalUserId.");
			Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
			return;
		}
		if (const QNV_EResult User = ValidateLoggedInProductUser(Pinned, LocalUserId); User != QNV_Success)
		{
			Refuse(User, EApiUsageKind::InvalidUsage);
			return;
		}
	}
	// Costs 1 whatever StatsCount is, because all entries travel in one request. Calls refused
	// above never reach the limiter.
	if (!CheckThrottle(u"IngestStat", 1, true))
	{
		QNV_LOG(LogQNVStats, Warning, u"QNV_Stats_IngestStat called too many times.");
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
		return;
	}
	FStatsIngestRequest Request;
	Request.Deployment = Pinned->GetDeploymentId();
	FStatsIngestPlayer Player;
	Player.PlayerId = IsValidProductUserId(TargetUserId) ? ProductUserIdToString(TargetUserId) : FString();
	for (uint32 Index = 0; Index < Options.StatsCount; ++Index)
	{
		const QNV_Stats_IngestData& Entry = Options.Stats[Index];
		// An entry without a name is skipped with a warning and does not fail the call: of three
		// entries with the second unnamed, the first and third are sent.
		if (!Entry.StatName || !*Entry.StatName)
		{
			QNV_LOG(LogQNVStats, Warning, u"QNV_Stats_IngestStat called with invalid Stat Name at index: %d", static_cast<int32>(Index));
			continue;
		}
		Player.Stats.Add(FStatsIngestEntry{Utf8ToFString(Entry.StatName), Entry.IngestAmount});
	}
	Request.Players.Add(std::move(Player));
	using FTask = TBackendOperationTask<FStatsIngestRequest>;
	// The names were converted into the request above, so the task does not depend on the
	// application's array once this call returns.
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, std::move(Request),
		FTask::FCompletion([Weak = SelfWeak, ClientData, Completion, LocalUserId, TargetUserId](const FStatsIngestRequest::FHolder& Holder) {
			const TStrongPtr<FStatsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const QNV_EResult Result = Holder.GetResultCode();
			// Success and failure are counted differently, but both go on to the one callback
			// below with the backend's result.
			if (Result != QNV_Success)
			{
				Self->IngestStatUsage.RecordForResult(Self->GetPlatform(), Result);
				QNV_LOG(LogQNVStats, Warning, u"Failed to ingest stats. Error=%s", *ResultCodeToString(Result));
			}
			else
			{
				Self->IngestStatUsage.Record(Self->GetPlatform(), EApiUsageKind::Success);
			}
			CallWithIds<QNV_Stats_IngestStatCompleteCallbackInfo>(Completion, ClientData, Result, true, LocalUserId, TargetUserId);
		}),
		u"FStatsIngestTask");
	// Follows the same rule as bClientAuth in QueryStats, so reads and writes pick their
	// credentials alike.
	AddUserOrServerTask(*Tasks, bServer || !IsValidProductUserId(LocalUserId), LocalUserId, Task);
}
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

// Gives back what CopyStatByIndex or CopyStatByName handed out; null is accepted. The name has to
// go first, since its pointer is stored in the block freed last.
void QNV_Stats_Stat_Release(QNV_Stats_Stat* Stat)
{
	if (!Stat)
	{
		return;
	}
	// Another version's layout is not ours to read: only the block itself is freed.
	if (Stat->ApiVersion == QNV_STATS_STAT_API_LATEST)
	{
		FHeap::Free(const_cast<char*>(Stat->Name));
	}
	FHeap::Free(Stat);
}
