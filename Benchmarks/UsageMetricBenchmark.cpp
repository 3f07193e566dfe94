// Counting an outcome, the per-call cost every public operation pays: FApiUsageMetric::AddUsage
// over 30 (component, API) keys, the names handed over as the callers do (copies of kept texts),
// against std::unordered_map<std::string, counts> looked up with a key already folded to one case.
#include "BenchRatioReporter.h"
#include "Platform/ApiUsageMetric.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr int32 NumKeys = 30;

void BM_AddUsage(benchmark::State& State)
{
	FApiUsageMetric Metric(EApiUsageOwner::Lobby);
	std::vector<FString> Apis;
	for (int32 Index = 0; Index < NumKeys; ++Index)
	{
		Apis.push_back(FString::Printf(u"QNV_Lobby_Operation%d", Index));
	}
	const FString Component(u"LobbyClient");
	int32 Next = 0;
	for (auto _ : State)
	{
		Metric.AddUsage(Component, Apis[Next], EApiUsageKind::Success);
		Next = Next + 1 == NumKeys ? 0 : Next + 1;
	}
	benchmark::DoNotOptimize(Metric.Count(Component, Apis[0], EApiUsageKind::Success));
}

void BM_StdMapPreFolded(benchmark::State& State)
{
	std::unordered_map<std::string, FApiUsageCounts> Counts;
	std::vector<std::string> Keys;
	for (int32 Index = 0; Index < NumKeys; ++Index)
	{
		Keys.push_back("LOBBYCLIENT|QNV_LOBBY_OPERATION" + std::to_string(Index));
	}
	int32 Next = 0;
	for (auto _ : State)
	{
		++Counts[Keys[Next]].SuccessCount;
		Next = Next + 1 == NumKeys ? 0 : Next + 1;
	}
	benchmark::DoNotOptimize(Counts.size());
}
} // namespace

BENCHMARK(BM_AddUsage);
BENCHMARK(BM_StdMapPreFolded);

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv, {{"BM_AddUsage", "BM_StdMapPreFolded"}});
}
