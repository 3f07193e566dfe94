// The operations of the backend service "Leaderboards": a deployment's leaderboard definitions,
// optionally limited to a time window (GetAllLeaderboards), and one leaderboard's definition with
// its ranked players (GetLeaderboardStateByName). Each Build fills OutRequest with a request of
// the platform carrying the frame's handlers (BackendOperation.h) and does not send it. Date-times
// are UTC ticks of 100 ns; in a query they travel as "%Y-%m-%dT%H:%M:%S.%sZ". Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
namespace Leaderboards::Schema
{
// How a leaderboard aggregates its stat: 0 "MIN", 1 "MAX", 2 "SUM", 3 "LATEST".
enum class ELeaderboardAggregation : uint8
{
	Min,
	Max,
	Sum,
	Latest,
};

struct FLeaderboardRankBy
{
	FString Stat;
	ELeaderboardAggregation Aggregation = ELeaderboardAggregation::Min;
};

struct FLeaderboardDescriptor
{
	FString Name;
	FLeaderboardRankBy RankBy;
	int64 Start = 0;
	int64 End = 0;
};

struct FLeaderboardPlayerValue
{
	FString PlayerId;
	double Value = 0.0;
};

struct FLeaderboardsResult
{
	TArray<FLeaderboardDescriptor> Leaderboards;
};

struct FLeaderboardState
{
	FLeaderboardDescriptor Descriptor;
	TArray<FLeaderboardPlayerValue> Players;
};

// Both leave Out untouched when the document does not read.
bool FromJson(const FJsonVariant& Root, FLeaderboardsResult& Out);
bool FromJson(const FJsonVariant& Root, FLeaderboardState& Out);

// The value's text; empty outside the table.
const TCHAR* LeaderboardAggregationText(uint8 Value);
// The value of a text compared ignoring ASCII case; false for any other text.
bool ParseLeaderboardAggregation(const FString& Text, ELeaderboardAggregation& Out);
} // namespace Leaderboards::Schema

// GET "/v1/{deployment}/definitions/leaderboards" with "startsBefore", "endsAfter" when set.
struct FLeaderboardsGetAllLeaderboardsRequest
{
	using FHolder = THttpResult<Leaderboards::Schema::FLeaderboardsResult>;
	FString Deployment;
	TMaybe<int64> StartsBefore;
	TMaybe<int64> EndsAfter;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FLeaderboardsGetAllLeaderboardsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// GET "/v1/{deployment}/leaderboards/{leaderboardName}" with "start", "end" when set.
struct FLeaderboardsGetLeaderboardStateByNameRequest
{
	using FHolder = THttpResult<Leaderboards::Schema::FLeaderboardState>;
	FString Deployment;
	FString LeaderboardName;
	TMaybe<int64> Start;
	TMaybe<int64> End;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FLeaderboardsGetLeaderboardStateByNameRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};
} // namespace Zelk::Farlink
