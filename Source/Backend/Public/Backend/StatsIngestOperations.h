// The backend service "StatsIngest": "IngestStats", whose request the Stats service's ingest task
// builds. Its success carries no model: any answer the frame classifies as a success completes it,
// whatever its body holds, and the body is never parsed. Bind attaches the frame's
// handlers (BackendOperation.h). Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
namespace StatsIngestOperations
{
inline constexpr const TCHAR* ServiceName = u"StatsIngest";
inline constexpr TBackendOperation<FBackendResultHolder> IngestStats{ServiceName, u"IngestStats", nullptr};
} // namespace StatsIngestOperations

struct FStatsIngestEntry
{
	FString StatName;
	int32 IngestAmount = 0;
};

// One player's increments, in the caller's order.
struct FStatsIngestPlayer
{
	// The player's id text (empty for an invalid handle).
	FString PlayerId;
	TArray<FStatsIngestEntry> Stats;
};

// POST "/v1/{deployment}/stats" with BuildIngestStatsBody, taking the time when the request is built.
struct FStatsIngestRequest
{
	using FHolder = FBackendResultHolder;
	FString Deployment;
	TArray<FStatsIngestPlayer> Players;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FStatsIngestRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// The body, members in this order: {"timestamp": <UnixSeconds>, "deploymentId": <Deployment>,
// "stats": [{"playerId", "stats": [{"statName", "ingestAmount"}, ...]}, ...]}.
FString BuildIngestStatsBody(const FStatsIngestRequest& Params, int64 UnixSeconds);
} // namespace Zelk::Farlink
