/*
 * Runs the leaderboard queries and keeps their answers in memory for the count and copy calls. A
 * query checks the caller, builds a backend request, queues it as a task and returns; the task's
 * completion rewrites the matching cache, then reports to the application callback. Ranks take a
 * second step: the cached records' users go to Connect for display names before success is
 * reported. Init must run before a query, because it sets the weak self reference through which
 * completions find the client. Definitions and ranks answers each replace the previous cache
 * contents whole.
 */
#include "Leaderboards/LeaderboardsClient.h"

#include "Backend/BackendCallQueue.h"
#include "Backend/BackendOperationTask.h"
#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ConfigCache.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>
#include "Misc/ResultCodeText.h"

namespace Zelk::Farlink
{
using namespace Leaderboards::Schema;

namespace
{
constexpr const TCHAR* QueryDefinitionsApi = u"QNV_Leaderboards_QueryLeaderboardDefinitions";
constexpr const TCHAR* QueryRanksApi = u"QNV_Leaderboards_QueryLeaderboardRanks";
constexpr const TCHAR* QueryUserScoresApi = u"QNV_Leaderboards_QueryLeaderboardUserScores";
// A tick is 100 ns, so one second holds 10,000,000 of them.
constexpr int64 TicksPerSecond = 10'000'000;

// Written by every component's Init and LoadConfig; read by the user-score query.
std::atomic<int32> GMaxUserScoresQueryUserIds{100};
std::atomic<int32> GMaxUserScoresQueryStats{25};

// Stores one configured limit, raised to at least 1: 0 or -5 is stored as 1, while 40 stays 40.
// Without a configuration or the key, nothing is stored and the current value remains, at first
// the initializer above.
void ReadLimit(const TCHAR* Key, std::atomic<int32>& Value)
{
	int32 Read = Value.load();
	if (GConfig && GConfig->GetInt(FLeaderboardsClient::ComponentName, Key, Read))
	{
		Value.store(Read < 2 ? 1 : Read);
	}
}

// Finds the platform's Connect component, or null when the platform is gone or the component has
// another type. The returned raw pointer is kept alive by Holder, so the caller must keep Holder
// in scope for as long as it uses the pointer.
FConnectClient* ConnectOf(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Holder)
{
	Holder = Platform ? Platform->GetConnect() : TStrongPtr<IComponent>();
	return dynamic_cast<FConnectClient*>(Holder.Get());
}
} // namespace

// A time 25,000,000 ticks after the epoch gives 2, and one 15,000,000 ticks before it gives -1,
// because integer division drops the fraction on both sides of zero.
int64 UnixSecondsOfTicks(int64 Ticks)
{
	return (Ticks - FCalendarTime::UnixEpoch.GetTicks()) / TicksPerSecond;
}

// Only -1 means "no bound". 0 is a real time, the epoch itself, and 2 gives the epoch plus
// 20,000,000 ticks.
TMaybe<int64> OptionalTicksOfUnixSeconds(int64 Seconds)
{
	return Seconds == -1 ? TMaybe<int64>() : TMaybe<int64>(FCalendarTime::UnixEpoch.GetTicks() + Seconds * TicksPerSecond);
}

// 3.9 becomes 3, -3.9 becomes -3 and 3e9 becomes 2147483647. The range checks have to come before
// the cast, since converting a double outside the int32 range is undefined behaviour in C++.
int32 ScoreOfValue(double Value)
{
	// NaN is tested first because it compares false with everything: it would pass both range
	// checks below and reach the cast.
	if (std::isnan(Value))
	{
		return 0;
	}
	if (Value >= static_cast<double>(std::numeric_limits<int32>::max()))
	{
		return std::numeric_limits<int32>::max();
	}
	if (Value <= static_cast<double>(std::numeric_limits<int32>::min()))
	{
		return std::numeric_limits<int32>::min();
	}
	return static_cast<int32>(Value);
}

// Keeps Order and ById in step: an id enters Order only when it is new to the map, so Order has no
// repeats and its length is the number of definitions. Storing a, b, a leaves Order as a, b, with
// index 0 giving the third entry's contents.
void FLeaderboardDefinitionCache::Put(FLeaderboardDefinitionEntry&& Entry)
{
	if (FLeaderboardDefinitionEntry* Held = ById.Find(Entry.LeaderboardId))
	{
		*Held = std::move(Entry);
		return;
	}
	Order.Add(Entry.LeaderboardId);
	// The key is copied out first because the next call moves from Entry, and a reference to its
	// LeaderboardId could then be read after the text has been moved away.
	const FString Key = Entry.LeaderboardId;
	ById.Put(Key, std::move(Entry));
}

void FLeaderboardDefinitionCache::Clear()
{
	ById.Clear();
	Order.Clear();
}

// Maps the position to an id through Order, then the id to its entry. An index outside the list
// gives null, not a failure. The pointer leads into the cache, so it must be used before the next
// Put or Clear.
const FLeaderboardDefinitionEntry* FLeaderboardDefinitionCache::GetByIndex(int32 Index) const
{
	return Index >= 0 && Index < Order.Num() ? ById.Find(Order[Index]) : nullptr;
}

FLeaderboardsClient::FLeaderboardsClient()
{
	AddService(FString(u"Leaderboards"), FString(u"Leaderboards"));
}

FLeaderboardsClient::~FLeaderboardsClient() = default;

// Connects the client to its platform and prepares the weak reference used by the completions. The
// base Init comes first, and a shared owner of this component must already exist for
// AsSharedComponent to return it.
bool FLeaderboardsClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FLeaderboardsClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Built from the component's existing owner together with this, so the typed weak reference
	// follows the same lifetime instead of starting a second ownership of the object.
	SelfWeak = TWeakRef<FLeaderboardsClient>(TStrongPtr<FLeaderboardsClient>(Shared, this));
	LoadConfig();
	return true;
}

void FLeaderboardsClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FLeaderboardsClient::Shutdown");
	Definitions.Clear();
	Records.Clear();
	UserScores.Clear();
}

// No work is done per tick here; queries advance through the task manager they are queued on.
void FLeaderboardsClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FLeaderboardsClient::Tick");
}

void FLeaderboardsClient::LoadConfig()
{
	ReadLimit(u"MaxUserScoresQueryUserIds", GMaxUserScoresQueryUserIds);
	ReadLimit(u"MaxUserScoresQueryStats", GMaxUserScoresQueryStats);
}

int32 FLeaderboardsClient::GetMaxUserScoresQueryUserIds()
{
	return GMaxUserScoresQueryUserIds.load();
}

int32 FLeaderboardsClient::GetMaxUserScoresQueryStats()
{
	return GMaxUserScoresQueryStats.load();
}

void FLeaderboardsClient::Record(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Leaderboards, FString(ComponentName), FString(ApiName), Kind);
}

// Answers false when the platform is gone, so CheckQueryCaller then goes on to the user check
// instead of skipping it.
bool FLeaderboardsClient::IsServerPlatform() const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	return Pinned && Pinned->IsServer();
}

// Accepts versions 1 and 2. Version 1 passes with a warning and no user check, as its callers hand
// in a null user. Version 2 needs a logged-in user, except on a server, where the given id is not
// checked. OutResult is written only on refusal, so callers read it only after false.
bool FLeaderboardsClient::CheckQueryCaller(const TCHAR* ApiName, int32 ApiVersion, QNV_ProductUserId LocalUserId, QNV_EResult& OutResult) const
{
	if (ApiVersion < 1 || ApiVersion > 2)
	{
		QNV_LOG(LogQNVLeaderboards, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", ApiName, ApiVersion, 1, 2);
		Record(ApiName, EApiUsageKind::InvalidUsage);
		OutResult = QNV_IncompatibleVersion;
		return false;
	}
	if (ApiVersion == 1)
	{
		QNV_LOG(LogQNVLeaderboards, Warning, u"Please upgrade to the latest API for %s which requires a valid LocalUserId.", ApiName);
		return true;
	}
	if (!IsServerPlatform())
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), LocalUserId); User != QNV_Success)
		{
			Record(ApiName, EApiUsageKind::InvalidUsage);
			OutResult = User;
			return false;
		}
	}
	return true;
}

// Turns an application callback into the single-result form used by the workers. ApiName is kept
// as a bare pointer, so it must outlive the query; the string constants at the top do. ClientData
// is passed back untouched.
template <typename TInfo, typename TCallback>
FLeaderboardsClient::FQueryCompletion FLeaderboardsClient::WrapCompletion(const TCHAR* ApiName, void* ClientData, TCallback Completion) const
{
	return FQueryCompletion([Weak = SelfWeak, ApiName, ClientData, Completion](QNV_EResult Result) {
		const TStrongPtr<FLeaderboardsClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::Leaderboards, FString(ComponentName), FString(ApiName), Result);
		// Info lives on this stack frame, so the application may read it only during the callback.
		TInfo Info = {};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Completion(&Info);
	});
}

// Chooses the identity a task runs with. A null user, as version 1 calls pass, counts as not
// registered and so takes the client's token, even when the platform is not a server.
bool FLeaderboardsClient::QueueTask(const TStrongPtr<FBackendTask>& Task, QNV_ProductUserId LocalUserId) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return false;
	}
	AddUserOrServerTask(*Tasks, Pinned->IsServer() || !IsValidProductUserId(LocalUserId), LocalUserId, Task);
	return true;
}

// ---- Definitions ----

void FLeaderboardsClient::QueryLeaderboardDefinitions(const QNV_Leaderboards_QueryLeaderboardDefinitionsOptions& Options, void* ClientData,
	QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallback Completion)
{
	using FInfo = QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallbackInfo;
	// LocalUserId is read only from version 2 on; a version 1 call goes ahead with null.
	const QNV_ProductUserId LocalUserId = Options.ApiVersion >= 2 ? Options.LocalUserId : nullptr;
	QNV_EResult Refused = QNV_Success;
	if (!CheckQueryCaller(QueryDefinitionsApi, Options.ApiVersion, LocalUserId, Refused))
	{
		// A refusal is reported inside this call, before it returns, so the application's callback
		// must be ready by the time it makes the query.
		FInfo Info = {Refused, ClientData};
		Completion(&Info);
		return;
	}
	// The limiter is asked only after the caller has passed its checks, so calls refused above
	// never reach it.
	if (!CheckThrottle(FString(u"QueryLeaderboardDefinitions"), 1, true))
	{
		Record(QueryDefinitionsApi, EApiUsageKind::Throttled);
		QNV_LOG(LogQNVLeaderboards, Warning, u"QNV_Leaderboards_QueryLeaderboardDefinitions called too many times.");
		FInfo Info = {QNV_TooManyRequests, ClientData};
		Completion(&Info);
		return;
	}
	QueryDefinitions(LocalUserId, OptionalTicksOfUnixSeconds(Options.StartTime), OptionalTicksOfUnixSeconds(Options.EndTime),
		WrapCompletion<FInfo>(QueryDefinitionsApi, ClientData, Completion));
}

// Builds and queues the definitions request. The task's completion fills the cache before it
// reports success, so the application can read the new definitions from within its callback. On
// failure the earlier definitions stay in place.
void FLeaderboardsClient::QueryDefinitions(QNV_ProductUserId LocalUserId, const TMaybe<int64>& StartTime, const TMaybe<int64>& EndTime,
	FQueryCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		Completion.Invoke(QNV_UnexpectedError);
		return;
	}
	FLeaderboardsGetAllLeaderboardsRequest Operation;
	Operation.Deployment = Pinned->GetDeploymentId();
	Operation.StartsBefore = StartTime;
	Operation.EndsAfter = EndTime;
	using FTask = TBackendOperationTask<FLeaderboardsGetAllLeaderboardsRequest>;
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, std::move(Operation),
		FTask::FCompletion([Weak = SelfWeak, Completion = std::move(Completion)](const FTask::FHolder& Holder) {
			const TStrongPtr<FLeaderboardsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const QNV_EResult Result = Holder.GetResultCode();
			const FLeaderboardsResult* Answer = Holder.GetModel();
			if (Result != QNV_Success || !Answer)
			{
				// A successful result without a model cannot be cached, so it is reported as
				// QNV_UnrecognizedResponse. A real error code passes through unchanged.
				const QNV_EResult Failed = Result == QNV_Success ? QNV_UnrecognizedResponse : Result;
				QNV_LOG(LogQNVLeaderboards, Warning, u"Failed to get leaderboards definitions. Error=%s", *ResultCodeToString(Failed));
				Completion.Invoke(Failed);
				return;
			}
			Self->CacheDefinitions(*Answer);
			Completion.Invoke(QNV_Success);
		}),
		u"FLeaderboardsQueryLeaderboardDefinitionsTask");
	QueueTask(Task, LocalUserId);
}

// Replaces the whole cache, so definitions absent from the new answer disappear and indexes handed
// out earlier may now mean other entries. An empty answer leaves an empty cache.
void FLeaderboardsClient::CacheDefinitions(const FLeaderboardsResult& Answer)
{
	Definitions.Clear();
	for (const FLeaderboardDescriptor& Descriptor : Answer.Leaderboards)
	{
		FLeaderboardDefinitionEntry Entry;
		Entry.LeaderboardId = Descriptor.Name;
		Entry.StatName = Descriptor.RankBy.Stat;
		Entry.Aggregation = static_cast<uint8>(Descriptor.RankBy.Aggregation);
		// The service gives its times in ticks, while the cache holds Unix seconds, the unit in
		// which the copies are handed out.
		Entry.StartTime = UnixSecondsOfTicks(Descriptor.Start);
		Entry.EndTime = UnixSecondsOfTicks(Descriptor.End);
		Definitions.Put(std::move(Entry));
	}
}

// Gives the upper bound for the by-index copies. A wrong version also yields 0, the same answer as
// an empty cache, and differs only by the log line.
uint32 FLeaderboardsClient::GetLeaderboardDefinitionCount(const QNV_Leaderboards_GetLeaderboardDefinitionCountOptions& Options) const
{
	if (Options.ApiVersion != 1)
	{
		QNV_LOG(LogQNVLeaderboards, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)",
			u"QNV_Leaderboards_GetLeaderboardDefinitionCount", Options.ApiVersion, 1, 1);
		return 0;
	}
	return static_cast<uint32>(Definitions.Num());
}

// ---- Ranks ----

void FLeaderboardsClient::QueryLeaderboardRanks(const QNV_Leaderboards_QueryLeaderboardRanksOptions& Options, void* ClientData,
	QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallback Completion)
{
	using FInfo = QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallbackInfo;
	const QNV_ProductUserId LocalUserId = Options.ApiVersion >= 2 ? Options.LocalUserId : nullptr;
	QNV_EResult Refused = QNV_Success;
	if (!CheckQueryCaller(QueryRanksApi, Options.ApiVersion, LocalUserId, Refused))
	{
		FInfo Info = {Refused, ClientData};
		Completion(&Info);
		return;
	}
	// An empty id is refused here, before the limiter is asked and before a request is built,
	// because the id names the leaderboard in the request's route.
	if (!Options.LeaderboardId || Options.LeaderboardId[0] == 0)
	{
		QNV_LOG(LogQNVLeaderboards, Error,
			u"Invalid parameter QNV_Leaderboards_QueryLeaderboardRanksOptions.LeaderboardId reason: cannot be null or empty");
		Record(QueryRanksApi, EApiUsageKind::InvalidUsage);
		FInfo Info = {QNV_InvalidParameters, ClientData};
		Completion(&Info);
		return;
	}
	if (!CheckThrottle(FString(u"QueryLeaderboardRanks"), 1, true))
	{
		Record(QueryRanksApi, EApiUsageKind::Throttled);
		QNV_LOG(LogQNVLeaderboards, Warning, u"QNV_Leaderboards_QueryLeaderboardRanks called too many times.");
		FInfo Info = {QNV_TooManyRequests, ClientData};
		Completion(&Info);
		return;
	}
	// The C interface gives no time window for ranks, so both bounds are left unset.
	QueryRanks(LocalUserId, Utf8ToFString(Options.LeaderboardId), TMaybe<int64>(), TMaybe<int64>(),
		WrapCompletion<FInfo>(QueryRanksApi, ClientData, Completion));
}

// Works in two stages: the state answer fills Records, then LookUpDisplayNames takes over the
// completion and reports the final result. Success therefore means that the name lookup succeeded
// too.
void FLeaderboardsClient::QueryRanks(QNV_ProductUserId LocalUserId, const FString& LeaderboardId, const TMaybe<int64>& Start,
	const TMaybe<int64>& End, FQueryCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		Completion.Invoke(QNV_UnexpectedError);
		return;
	}
	FLeaderboardsGetLeaderboardStateByNameRequest Operation;
	Operation.Deployment = Pinned->GetDeploymentId();
	// The id travels as one percent-encoded path segment (the frame encodes it and refuses a dot
	// segment): "../x" or "a?b" must not reach another route with the caller's token.
	Operation.LeaderboardName = LeaderboardId;
	Operation.Start = Start;
	Operation.End = End;
	using FTask = TBackendOperationTask<FLeaderboardsGetLeaderboardStateByNameRequest>;
	// The lambda is mutable because it moves its captured Completion onward. That empties the
	// capture, so this path can run only once.
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, std::move(Operation),
		FTask::FCompletion([Weak = SelfWeak, Completion = std::move(Completion)](const FTask::FHolder& Holder) mutable {
			const TStrongPtr<FLeaderboardsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const QNV_EResult Result = Holder.GetResultCode();
			const FLeaderboardState* Answer = Holder.GetModel();
			if (Result != QNV_Success || !Answer)
			{
				const QNV_EResult Failed = Result == QNV_Success ? QNV_UnrecognizedResponse : Result;
				QNV_LOG(LogQNVLeaderboards, Warning, u"Failed to get leaderboards ranks. Error=%s", *ResultCodeToString(Failed));
				Completion.Invoke(Failed);
				return;
			}
			// Records must be filled before the lookup starts, since the lookup takes its list of
			// users from them.
			Self->CacheLeaderboardState(*Answer);
			Self->LookUpDisplayNames(std::move(Completion));
		}),
		u"FLeaderboardsQueryRanksTask");
	QueueTask(Task, LocalUserId);
}

// Rebuilds Records in the order of the answer. A player's rank is the position in that answer, not
// in Records, so skipped players leave gaps: with players A, an invalid id and C, Records holds A
// with rank 1 and C with rank 3, and C sits at index 1.
void FLeaderboardsClient::CacheLeaderboardState(const FLeaderboardState& Answer)
{
	Records.Clear();
	for (int32 Index = 0; Index < Answer.Players.Num(); ++Index)
	{
		const FLeaderboardPlayerValue& Player = Answer.Players[Index];
		const QNV_ProductUserId UserId = Player.PlayerId.IsEmpty() ? nullptr : ProductUserIdFromString(Player.PlayerId);
		if (!IsValidProductUserId(UserId))
		{
			QNV_LOG(LogQNVLeaderboards, Warning, u"CacheLeaderboardState - Invalid User Id: %s, Rank: %d", *AbbreviateId(Player.PlayerId),
				Index + 1);
			continue;
		}
		FLeaderboardRecordEntry Entry;
		Entry.UserId = UserId;
		Entry.Rank = static_cast<uint32>(Index + 1);
		Entry.Score = ScoreOfValue(Player.Value);
		Records.Add(std::move(Entry));
	}
}

// Records is already replaced when this runs, so a failed lookup reports an error while the ranks
// and scores stay readable without their names.
void FLeaderboardsClient::LookUpDisplayNames(FQueryCompletion&& Completion)
{
	TArray<QNV_ProductUserId> Users;
	for (const FLeaderboardRecordEntry& Entry : Records)
	{
		Users.Add(Entry.UserId);
	}
	// Holder keeps the Connect component alive until the query call below has returned.
	TStrongPtr<IComponent> Holder;
	FConnectClient* Connect = ConnectOf(GetPlatform(), Holder);
	if (!Connect)
	{
		QNV_LOG(LogQNVLeaderboards, Warning, u"Failed to get Leaderboards ranking display names. Connect Interface Not Found");
		Completion.Invoke(QNV_UnexpectedError);
		return;
	}
	Connect->QueryExternalAccountInfos(nullptr, Users,
		[Weak = SelfWeak, Users, Completion = std::move(Completion)](QNV_EResult Result) {
			const TStrongPtr<FLeaderboardsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVLeaderboards, Warning, u"Failed to get Leaderboards ranking display names. Error=%s", *ResultCodeToString(Result));
				Completion.Invoke(Result);
				return;
			}
			// Connect is looked up again, not captured, because the component or the platform may
			// have gone while the query was pending.
			TStrongPtr<IComponent> Still;
			const FConnectClient* Names = ConnectOf(Self->GetPlatform(), Still);
			if (!Names)
			{
				QNV_LOG(LogQNVLeaderboards, Warning, u"Failed to cache Leaderboards ranking display names. Connect Interface Not Found");
				Completion.Invoke(QNV_UnexpectedError);
				return;
			}
			for (QNV_ProductUserId User : Users)
			{
				FExternalAccountInfo Found;
				if (!Names->FindExternalAccountInfo(User, Found))
				{
					// A user without a known external account keeps an empty DisplayName, and the
					// query still succeeds.
					continue;
				}
				// Matching goes by user id over the current Records, not by saved position,
				// because another ranks answer may have replaced them meanwhile. Every record of
				// the same user gets the name.
				for (FLeaderboardRecordEntry& Entry : Self->Records)
				{
					if (Entry.UserId == User)
					{
						Entry.DisplayName = Found.DisplayName;
					}
				}
			}
			Completion.Invoke(QNV_Success);
		});
}

uint32 FLeaderboardsClient::GetLeaderboardRecordCount(const QNV_Leaderboards_GetLeaderboardRecordCountOptions& Options) const
{
	if (Options.ApiVersion != 1)
	{
		QNV_LOG(LogQNVLeaderboards, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)",
			u"QNV_Leaderboards_GetLeaderboardRecordCount", Options.ApiVersion, 1, 1);
		return 0;
	}
	return static_cast<uint32>(Records.Num());
}

// ---- User scores ----

void FLeaderboardsClient::QueryLeaderboardUserScores(const QNV_Leaderboards_QueryLeaderboardUserScoresOptions& Options, void* ClientData,
	QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallback Completion)
{
	using FInfo = QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallbackInfo;
	const QNV_ProductUserId LocalUserId = Options.ApiVersion >= 2 ? Options.LocalUserId : nullptr;
	QNV_EResult Refused = QNV_Success;
	if (!CheckQueryCaller(QueryUserScoresApi, Options.ApiVersion, LocalUserId, Refused))
	{
		FInfo Info = {Refused, ClientData};
		Completion(&Info);
		return;
	}
	// The checks run in a fixed order and the first failure is the one logged; for example, null
	// UserIds with a zero StatInfoCount reports only UserIds.
	const TCHAR* Problem = nullptr;
	if (!Options.UserIds)
	{
		Problem = u"UserIds reason: can't be null";
	}
	else if (Options.UserIdsCount == 0)
	{
		Problem = u"UserIdsCount reason: can't be zero";
	}
	else if (!Options.StatInfo)
	{
		Problem = u"StatInfo reason: can't be null";
	}
	else if (Options.StatInfoCount == 0)
	{
		Problem = u"StatInfoCount reason: can't be zero";
	}
	if (Problem)
	{
		QNV_LOG(LogQNVLeaderboards, Error, u"Invalid parameter QNV_Leaderboards_QueryLeaderboardUserScoresOptions.%s", Problem);
		Record(QueryUserScoresApi, EApiUsageKind::InvalidUsage);
		FInfo Info = {QNV_InvalidParameters, ClientData};
		Completion(&Info);
		return;
	}
	// The ids, names and aggregations are copied here, so the worker does not depend on the
	// application's arrays.
	FLeaderboardUserScoresQuery Query;
	for (uint32 Index = 0; Index < Options.UserIdsCount; ++Index)
	{
		Query.UserIds.Add(Options.UserIds[Index]);
	}
	for (uint32 Index = 0; Index < Options.StatInfoCount; ++Index)
	{
		const QNV_Leaderboards_UserScoresQueryStatInfo& Stat = Options.StatInfo[Index];
		Query.StatNames.Add(Utf8ToFString(Stat.StatName));
		// Values from Max to Latest are kept and anything else becomes Min. Min itself falls
		// outside the tested range but gets the same result through the fallback.
		const bool bKnown = Stat.Aggregation >= QNV_LeaderboardAggregation_Max && Stat.Aggregation <= QNV_LeaderboardAggregation_Latest;
		// Added once per stat, in the same pass as the name, so that both arrays stay parallel.
		Query.Aggregations.Add(static_cast<uint8>(bKnown ? Stat.Aggregation : QNV_LeaderboardAggregation_Min));
	}
	Query.StartTime = OptionalTicksOfUnixSeconds(Options.StartTime);
	Query.EndTime = OptionalTicksOfUnixSeconds(Options.EndTime);
	QueryUserScores(LocalUserId, Query, WrapCompletion<FInfo>(QueryUserScoresApi, ClientData, Completion));
}
} // namespace Zelk::Farlink
