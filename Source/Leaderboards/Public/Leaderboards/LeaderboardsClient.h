// FLeaderboardsClient: the platform component behind the QNV_Leaderboards_ functions
// ("LeaderboardsClient", which names its rate-limiter bucket, usage metrics and settings too). It
// reads the deployment's leaderboard definitions and the ranked players of one leaderboard from the
// "Leaderboards" service, and the display names of those players from Connect.
//
// Caches are shared by every local user, hold the last successful query of their kind and never
// expire. On a server, or without a registered local user, the queries run with the client's own
// token.
//
// Ticking thread only; no lock. Tasks and completions hold the component weakly and do nothing
// once it is gone.
#pragma once

#include "Backend/LeaderboardsOperations.h"
#include "Backend/StatsAchievementsOperations.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ConnectClientFeatures.h"
#include "Platform/HttpComponent.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_leaderboards.h"

namespace Zelk::Farlink
{
struct FLeaderboardDefinitionEntry
{
	FString LeaderboardId;
	FString StatName;
	uint8 Aggregation = QNV_LeaderboardAggregation_Min;
	int64 StartTime = 0;
	int64 EndTime = 0;
};

struct FLeaderboardRecordEntry
{
	QNV_ProductUserId UserId = nullptr;
	uint32 Rank = 0;
	int32 Score = 0;
	FString DisplayName;
};

// The definitions by id (ASCII case ignored), read back in the order each id was first stored.
class FLeaderboardDefinitionCache
{
public:
	// A repeated id overwrites its entry and keeps its first position.
	void Put(FLeaderboardDefinitionEntry&& Entry);
	void Clear();
	int32 Num() const { return Order.Num(); }
	const FLeaderboardDefinitionEntry* GetByIndex(int32 Index) const;
	const FLeaderboardDefinitionEntry* Find(const FString& LeaderboardId) const { return ById.Find(LeaderboardId); }

private:
	THashMap<FString, FLeaderboardDefinitionEntry> ById;
	TArray<FString> Order;
};

struct FLeaderboardUserScoreEntry
{
	QNV_ProductUserId UserId = nullptr;
	int32 Score = 0;
	// End of the value's period, Unix seconds.
	int64 Time = 0;
};

// A user-score query, or one chunk of it.
struct FLeaderboardUserScoresQuery
{
	TArray<QNV_ProductUserId> UserIds;
	TArray<FString> StatNames;
	// The aggregation of each stat, parallel to StatNames.
	TArray<uint8> Aggregations;
	// Ticks of 100 ns.
	TMaybe<int64> StartTime;
	TMaybe<int64> EndTime;
};

using FLeaderboardUserScoreCache = THashMap<FString, TArray<FLeaderboardUserScoreEntry>>;

// The chunks of a query with at most MaxUsers users and MaxStats stats each: user block by user
// block, and within one the stat blocks, each in request order and with the request's window.
TArray<FLeaderboardUserScoresQuery> SplitUserScoresQuery(const FLeaderboardUserScoresQuery& Query, int32 MaxUsers, int32 MaxStats);
// One chunk's answer into the cache (a player with an empty id skipped, unknown stat names kept),
// then every stat of Query with two or more scores sorted by its aggregation.
void MergeUserScores(FLeaderboardUserScoreCache& Cache, const StatsAchievements::Schema::FBulkPlayerStatsResponse& Answer,
	const FLeaderboardUserScoresQuery& Query);

// Unix seconds of a date-time in 100-ns ticks, truncated toward zero.
int64 UnixSecondsOfTicks(int64 Ticks);
// Ticks of Unix seconds; unset for -1.
TMaybe<int64> OptionalTicksOfUnixSeconds(int64 Seconds);
// A player's value as a score: truncated toward zero, clamped to the 32-bit range, 0 for NaN.
int32 ScoreOfValue(double Value);

class FLeaderboardsClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"LeaderboardsClient";

	using FQueryCompletion = TCallable<void(QNV_EResult)>;

	FLeaderboardsClient();
	~FLeaderboardsClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void LoadConfig() override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks.
	void QueryLeaderboardDefinitions(const QNV_Leaderboards_QueryLeaderboardDefinitionsOptions& Options, void* ClientData,
		QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallback Completion);
	uint32 GetLeaderboardDefinitionCount(const QNV_Leaderboards_GetLeaderboardDefinitionCountOptions& Options) const;
	QNV_EResult CopyLeaderboardDefinitionByIndex(
		const QNV_Leaderboards_CopyLeaderboardDefinitionByIndexOptions& Options, QNV_Leaderboards_Definition** Out) const;
	QNV_EResult CopyLeaderboardDefinitionByLeaderboardId(
		const QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions& Options, QNV_Leaderboards_Definition** Out) const;
	void QueryLeaderboardRanks(const QNV_Leaderboards_QueryLeaderboardRanksOptions& Options, void* ClientData,
		QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallback Completion);
	uint32 GetLeaderboardRecordCount(const QNV_Leaderboards_GetLeaderboardRecordCountOptions& Options) const;
	QNV_EResult CopyLeaderboardRecordByIndex(
		const QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions& Options, QNV_Leaderboards_LeaderboardRecord** Out) const;
	QNV_EResult CopyLeaderboardRecordByUserId(
		const QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions& Options, QNV_Leaderboards_LeaderboardRecord** Out) const;

	void QueryLeaderboardUserScores(const QNV_Leaderboards_QueryLeaderboardUserScoresOptions& Options, void* ClientData,
		QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallback Completion);
	uint32 GetLeaderboardUserScoreCount(const QNV_Leaderboards_GetLeaderboardUserScoreCountOptions& Options) const;
	QNV_EResult CopyLeaderboardUserScoreByIndex(
		const QNV_Leaderboards_CopyLeaderboardUserScoreByIndexOptions& Options, QNV_Leaderboards_LeaderboardUserScore** Out) const;
	QNV_EResult CopyLeaderboardUserScoreByUserId(
		const QNV_Leaderboards_CopyLeaderboardUserScoreByUserIdOptions& Options, QNV_Leaderboards_LeaderboardUserScore** Out) const;

	// The workers after the interface's checks; the completion runs on a later tick (the user-score
	// worker's inside the call when the rate limiter refuses).
	void QueryDefinitions(QNV_ProductUserId LocalUserId, const TMaybe<int64>& StartTime, const TMaybe<int64>& EndTime,
		FQueryCompletion&& Completion);
	void QueryRanks(QNV_ProductUserId LocalUserId, const FString& LeaderboardId, const TMaybe<int64>& Start, const TMaybe<int64>& End,
		FQueryCompletion&& Completion);
	void QueryUserScores(QNV_ProductUserId LocalUserId, const FLeaderboardUserScoresQuery& Query, FQueryCompletion&& Completion);

	// Whether the client's Connect token enables leaderboards for the product.
	bool IsLeaderboardsFeatureEnabled() const { return IsClientFeatureEnabled(GetPlatform(), EConnectClientFeature::Leaderboards); }

	// What a successful answer does to the caches.
	void CacheDefinitions(const Leaderboards::Schema::FLeaderboardsResult& Answer);
	void CacheLeaderboardState(const Leaderboards::Schema::FLeaderboardState& Answer);

	const FLeaderboardDefinitionCache& GetDefinitions() const { return Definitions; }
	const TArray<FLeaderboardRecordEntry>& GetRecords() const { return Records; }
	// The stat's sorted scores, or null.
	const TArray<FLeaderboardUserScoreEntry>* FindUserScores(const FString& StatName) const { return UserScores.Find(StatName); }

	// The process-wide user-score query limits: written by every Init and LoadConfig, at least 1.
	static int32 GetMaxUserScoresQueryUserIds();
	static int32 GetMaxUserScoresQueryStats();

private:
	void Record(const TCHAR* ApiName, EApiUsageKind Kind) const;
	bool IsServerPlatform() const;
	// Version and local-user checks shared by the queries; false (with the refusal recorded and
	// OutResult set) when the call is refused.
	bool CheckQueryCaller(const TCHAR* ApiName, int32 ApiVersion, QNV_ProductUserId LocalUserId, QNV_EResult& OutResult) const;
	// The completion wrapper: records the outcome under ApiName and calls the application, unless
	// the component is gone.
	template <typename TInfo, typename TCallback>
	FQueryCompletion WrapCompletion(const TCHAR* ApiName, void* ClientData, TCallback Completion) const;
	// Queues Task with the client's token on a server or without a registered user, else with the
	// user's; false without a task manager.
	bool QueueTask(const TStrongPtr<FBackendTask>& Task, QNV_ProductUserId LocalUserId) const;
	// Asks Connect for the display names of the cached records' users, then completes.
	void LookUpDisplayNames(FQueryCompletion&& Completion);

	TWeakRef<FLeaderboardsClient> SelfWeak;
	FLeaderboardDefinitionCache Definitions;
	TArray<FLeaderboardRecordEntry> Records;
	FLeaderboardUserScoreCache UserScores;
	// The next successful chunk empties the score cache first.
	bool bResetUserScoresOnNextResult = false;
};
} // namespace Zelk::Farlink
