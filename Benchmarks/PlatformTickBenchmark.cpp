// The cost of the platform's main loop when it has nothing to do, and of what it does per waiting
// task, with their anchors in the same run:
// - an idle tick of a platform built by the default factory (29 components, empty task manager)
//   against a loop of 29 empty virtual calls and one clock read, the least a tick that visits every
//   component can cost (the goal is an idle tick under 2 microseconds);
// - a tick with 1,000 tasks waiting behind 100 accounts whose tokens are being refreshed, against
//   the idle tick;
// - the rate limiter's CheckThrottle against one std::unordered_map lookup of the same text.
#include "BenchRatioReporter.h"
#include "FakePlatformComponents.h"
#include "Misc/ConfigCache.h"
#include "Misc/SdkClock.h"
#include "Platform/RateLimiter.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestPlatformOptions.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

using namespace Zelk::Farlink;

namespace
{
class FPlatformFixture
{
public:
	explicit FPlatformFixture(std::unique_ptr<IComponentFactory> Factory)
	{
		InitializeConfigCache(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n"));
		Platform = CreatePlatform(ValidPlatformOptions(), FString(u"Bench"), FString(u"1.0"), 0, std::move(Factory));
	}
	~FPlatformFixture()
	{
		ReleasePlatform(Platform);
		ShutdownConfigCache();
	}
	TStrongPtr<FZelkGamesPlatform> Platform;
};

void BM_PlatformTick_Idle(benchmark::State& State)
{
	FPlatformFixture Fixture(MakeDefaultComponentFactory());
	if (!Fixture.Platform)
	{
		State.SkipWithError("the platform could not be created");
		return;
	}
	State.counters["Components"] = static_cast<double>(Fixture.Platform->GetComponents().Num());
	for (auto _ : State)
	{
		Fixture.Platform->Tick();
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_PlatformTick_Idle);

struct IEmpty
{
	virtual ~IEmpty() = default;
	virtual void Tick(float DeltaSeconds) = 0;
};

struct FEmpty final : IEmpty
{
	void Tick(float DeltaSeconds) override { benchmark::DoNotOptimize(DeltaSeconds); }
};

// Anchor: one clock read and 29 empty virtual calls through pointers the compiler cannot see through.
void BM_Anchor_29VirtualCallsAndAClockRead(benchmark::State& State)
{
	std::vector<std::unique_ptr<IEmpty>> Components;
	for (int Index = 0; Index < 29; ++Index)
	{
		Components.push_back(std::make_unique<FEmpty>());
	}
	benchmark::DoNotOptimize(Components.data());
	for (auto _ : State)
	{
		const float Delta = static_cast<float>(MonotonicSeconds());
		for (const std::unique_ptr<IEmpty>& Component : Components)
		{
			Component->Tick(Delta);
		}
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_Anchor_29VirtualCallsAndAClockRead);

class FWaitingTask final : public FBackendTask
{
public:
	explicit FWaitingTask(const TStrongPtr<IPlatformInterface>& Platform)
		: FBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(Platform, Platform.Get())))
	{
	}
	QNV_EResult CreateRequest() override { return QNV_UnexpectedError; }
	void TriggerCompletion() override {}
	bool CompleteCancelled() override { return false; }
	const TCHAR* GetTaskName() const override { return u"FWaitingTask"; }
	void ProcessWithAuthorization(const FString&) override {}
};

// 1,000 tasks over 100 accounts whose tokens are being refreshed (state 2): every tick reads each
// account's record and starts nothing.
void BM_PlatformTick_1000WaitingTasks(benchmark::State& State)
{
	FPlatformFixture Fixture(std::make_unique<PlatformFakes::FFakeComponentFactory>());
	if (!Fixture.Platform)
	{
		State.SkipWithError("the platform could not be created");
		return;
	}
	auto* Auth = PlatformFakes::ComponentAs<PlatformFakes::FFakeAuthClient>(Fixture.Platform->GetAuth());
	FTaskManager* Tasks = Fixture.Platform->GetTaskManagerIfAny();
	for (uintptr_t Account = 1; Account <= 100; ++Account)
	{
		const QNV_ZelkAccountId Id = reinterpret_cast<QNV_ZelkAccountId>(Account * 16);
		Auth->SetAccount(Id, 2);
		for (int Task = 0; Task < 10; ++Task)
		{
			Tasks->AddUserAuthTask(Id, MakeBackendTask<FWaitingTask>(Fixture.Platform->AsShared()));
		}
	}
	for (auto _ : State)
	{
		Fixture.Platform->Tick();
	}
	if (!Tasks->HasPendingWork())
	{
		State.SkipWithError("the tasks did not wait");
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_PlatformTick_1000WaitingTasks);

void BM_RateLimiter_CheckThrottle(benchmark::State& State)
{
	InitializeConfigCache(FString(u"[RateLimiter]\nMessageCount=1000000000\nTimeIntervalInSeconds=1\n"
								  u"[RateLimiter.AchievementsClient]\nMessageCount=1000000000\nTimeIntervalInSeconds=1\n"));
	{
		const TStrongPtr<FRateLimiter> Limiter = MakeStrong<FRateLimiter>();
		Limiter->LoadConfig();
		const FString Service(u"AchievementsClient");
		const FString Operation(u"UnlockAchievements");
		for (auto _ : State)
		{
			benchmark::DoNotOptimize(Limiter->CheckThrottle(Service, Operation, true));
		}
	}
	ShutdownConfigCache();
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_RateLimiter_CheckThrottle);

// Anchor: one lookup of the service's text in a standard map.
void BM_Anchor_UnorderedMapLookup(benchmark::State& State)
{
	std::unordered_map<std::u16string, double> Buckets;
	for (int Index = 0; Index < 30; ++Index)
	{
		Buckets[u"Client" + std::u16string(1, static_cast<char16_t>(u'A' + Index))] = Index;
	}
	Buckets[u"AchievementsClient"] = 1.0;
	const std::u16string Service = u"AchievementsClient";
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Buckets.find(Service));
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_Anchor_UnorderedMapLookup);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{{"BM_PlatformTick_Idle", "BM_Anchor_29VirtualCallsAndAClockRead"}, {"BM_PlatformTick_1000WaitingTasks", "BM_PlatformTick_Idle"},
			{"BM_RateLimiter_CheckThrottle", "BM_Anchor_UnorderedMapLookup"}});
}
