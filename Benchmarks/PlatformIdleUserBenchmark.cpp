// An idle tick of a platform whose account and product user are logged in, against the same
// platform with nobody logged in, in one run. Auth and Connect are the fakes (they say who is
// logged in); every other service is the library's own and ticks as in a game's platform. Nothing
// is in flight, so a component should return at once whoever is logged in: the goal is the
// logged-in tick within three times the empty one (a ratio of at least 0.33).
#include "BenchFakePlatform.h"
#include "BenchRatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace Zelk::Farlink;

namespace
{
void RunIdleTick(benchmark::State& State, bool bLoggedIn)
{
	BenchSupport::FBenchFakePlatform Fixture;
	if (!Fixture.Platform)
	{
		State.SkipWithError("the platform could not be created");
		return;
	}
	if (bLoggedIn)
	{
		auto* Auth = PlatformFakes::ComponentAs<PlatformFakes::FFakeAuthClient>(Fixture.Platform->GetAuth());
		auto* Connect = PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Fixture.Platform->GetConnect());
		Auth->SetAccount(reinterpret_cast<QNV_ZelkAccountId>(uintptr_t{16}), 1);
		Connect->SetClientAuthToken(EConnectTokenState::Valid, FString(u"client-token"));
		const QNV_ZelkAccountId Account = reinterpret_cast<QNV_ZelkAccountId>(uintptr_t{16});
		const QNV_ProductUserId User = reinterpret_cast<QNV_ProductUserId>(uintptr_t{32});
		Connect->SetProductUser(User, u"user-token", 3600.0);
		// The components hear of both logins as in a game; no push address is configured, so
		// nothing leaves the process.
		Auth->BroadcastLoginStatus(Account, 0, 2);
		Connect->BroadcastLoginStatus(User, 0, 2);
	}
	State.counters["Components"] = static_cast<double>(Fixture.Platform->GetComponents().Num());
	// The first ticks settle whatever the platform's start or a login begins.
	for (int Tick = 0; Tick < 100; ++Tick)
	{
		Fixture.Platform->Tick();
	}
	for (auto _ : State)
	{
		Fixture.Platform->Tick();
	}
	State.SetItemsProcessed(State.iterations());
}

void BM_PlatformTick_IdleNobodyLoggedIn(benchmark::State& State)
{
	RunIdleTick(State, false);
}
BENCHMARK(BM_PlatformTick_IdleNobodyLoggedIn);

void BM_PlatformTick_IdleProductUserLoggedIn(benchmark::State& State)
{
	RunIdleTick(State, true);
}
BENCHMARK(BM_PlatformTick_IdleProductUserLoggedIn);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv, {{"BM_PlatformTick_IdleProductUserLoggedIn", "BM_PlatformTick_IdleNobodyLoggedIn"}});
}
