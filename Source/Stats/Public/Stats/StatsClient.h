// FStatsClient: the platform component behind the QNV_Stats_ functions ("StatsClient", which names
// its configuration section, rate-limiter bucket and usage metrics too). It reads players' stats
// from the "StatsAchievements" service into a cache the application reads with counts and copies,
// and sends stat increments to the "StatsIngest" service. The bulk read that leaderboard user
// scores run is FStatsQueryBulkStatsTask (Backend/StatsQueryBulkStatsTask.h).
//
// The cache is keyed by the player read (handle identity), grows only with successful reads, loses
// a player when that product user's Connect login status becomes 0, and is emptied at Shutdown.
// On a server the operations take no local user and run with the client's own token.
//
// Ticking thread only; no lock. Tasks and completions hold the component weakly and do nothing
// once it is gone.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ConnectClientFeatures.h"
#include "Platform/HttpComponent.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_stats.h"

namespace Zelk::Farlink
{
struct FStatRecord
{
	// As the latest answer that carried the stat spelt it.
	FString Name;
	// Unix seconds.
	int64 StartTime = 0;
	int64 EndTime = 0;
	int32 Value = 0;
};

// One player's cached stats: by name ignoring ASCII case, and the names in the order each first
// arrived (what index copies read).
struct FPlayerStats
{
	THashMap<FString, FStatRecord> Records;
	TArray<FString> Names;

	// Overwrites the record of Name (ignoring case), which then takes this spelling, or appends it.
	void Put(const FString& Name, int64 StartTime, int64 EndTime, int32 Value);
	const FStatRecord* FindByIndex(int32 Index) const;
};

// The process-wide query-length budget of the stats GETs ("MaxQueryStatsStatNamesStrLength"): every
// platform's component reads it from its configuration and the last one read wins.
int32 GetMaxQueryStatsStatNamesStrLength();

class FStatsClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"StatsClient";

	FStatsClient();
	~FStatsClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// Reads "MaxQueryStatsStatNamesStrLength" again (every applied configuration document).
	void LoadConfig() override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks.
	void IngestStat(const QNV_Stats_IngestStatOptions& Options, void* ClientData, QNV_Stats_OnIngestStatCompleteCallback Completion);
	void QueryStats(const QNV_Stats_QueryStatsOptions& Options, void* ClientData, QNV_Stats_OnQueryStatsCompleteCallback Completion);
	uint32 GetStatsCount(const QNV_Stats_GetStatCountOptions& Options) const;
	QNV_EResult CopyStatByIndex(const QNV_Stats_CopyStatByIndexOptions& Options, QNV_Stats_Stat** Out) const;
	QNV_EResult CopyStatByName(const QNV_Stats_CopyStatByNameOptions& Options, QNV_Stats_Stat** Out) const;

	// Whether the client's Connect token enables stats for the product.
	bool IsStatsFeatureEnabled() const { return IsClientFeatureEnabled(GetPlatform(), EConnectClientFeature::Stats); }

	// The cache, read without checks; null for a player never read.
	const FPlayerStats* FindPlayerStats(QNV_ProductUserId UserId) const { return Cache.Find(UserId); }

private:
	static constexpr const TCHAR* QueryStatsApi = u"QNV_Stats_QueryStats";
	static constexpr const TCHAR* IngestStatApi = u"QNV_Stats_IngestStat";

	TWeakRef<FStatsClient> SelfWeak;
	// The usage counts of the two calls, found once and kept (every query records its outcome).
	FApiUsageCounter QueryStatsUsage{EApiUsageOwner::Stats, ComponentName, QueryStatsApi};
	FApiUsageCounter IngestStatUsage{EApiUsageOwner::Stats, ComponentName, IngestStatApi};
	THashMap<QNV_ProductUserId, FPlayerStats> Cache;
};
} // namespace Zelk::Farlink
