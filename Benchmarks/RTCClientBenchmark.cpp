// The RTC component's tick with nothing due, over 1, 10 and 100 rooms of one local user, on the
// fake real-time library (not started, so the tick makes no library call), against a std::vector
// walk that makes the same time comparison per room a room's statistics check makes.
#include "BenchRatioReporter.h"
#include "FakeLibRtc.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/SdkClock.h"
#include "RTCClient.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
void BM_RTCClientTick(benchmark::State& State)
{
	LibRtc::InstallFakeLibRtc();
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	const TStrongPtr<FRTCClient> Client = MakeStrong<FRTCClient>();
	const QNV_ProductUserId User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	const TStrongPtr<FRTCLocalUser> Local = Client->GetOrCreateLocalUser(User);
	for (int64 Room = 0; Room < State.range(0); ++Room)
	{
		const std::string Name = "room-" + std::to_string(Room);
		Local->GetOrCreateRoom(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Name.c_str())));
	}
	for (auto _ : State)
	{
		Client->Tick(0.016f);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_RTCClientTick)->Arg(1)->Arg(10)->Arg(100);

void BM_Anchor_VectorWalk(benchmark::State& State)
{
	struct FRoom
	{
		bool bConnected = false;
		bool bStatsPending = false;
		double LastStatsTime = 0.0;
	};
	std::vector<FRoom> Rooms(static_cast<size_t>(State.range(0)));
	int64 Due = 0;
	for (auto _ : State)
	{
		const double Now = MonotonicSeconds();
		for (const FRoom& Room : Rooms)
		{
			Due += Room.bConnected && !Room.bStatsPending && Now - Room.LastStatsTime > 5.0 ? 1 : 0;
		}
		benchmark::ClobberMemory();
	}
	benchmark::DoNotOptimize(Due);
}
BENCHMARK(BM_Anchor_VectorWalk)->Arg(1)->Arg(10)->Arg(100);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{{"BM_RTCClientTick/1", "BM_Anchor_VectorWalk/1"}, {"BM_RTCClientTick/10", "BM_Anchor_VectorWalk/10"},
			{"BM_RTCClientTick/100", "BM_Anchor_VectorWalk/100"}});
}
