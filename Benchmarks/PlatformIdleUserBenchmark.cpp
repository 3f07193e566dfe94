// An idle tick of a platform whose account and product user are logged in, against the same
// platform with nobody logged in, in one run. Auth and Connect are the fakes (they say who is
// logged in); every other service is the library's own and ticks as in a game's platform. Nothing
// is in flight, so a component should return at once whoever is logged in: the goal is the
// logged-in tick within three times the empty one (a ratio of at least 0.33).
//
// The frame row ticks the logged-in platform as a game does, once per 16 ms frame, and counts what
// each tick takes: the mutex and read-write lock acquisitions of the ticking thread (counted by
// this program's own pthread lock functions, which stand in front of the C library's), the user
// instructions it runs where the machine lets a program count them (perf_event_open; a virtual
// machine often does not: valgrind --tool=callgrind --toggle-collect='*FZelkGamesPlatform::Tick()*'
// counts them there) and the tick's time with the caches as a sleep leaves them. Nothing is in
// flight, so the goals are no lock and at most 2,000 instructions.
#include "BenchFakePlatform.h"
#include "BenchRatioReporter.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <linux/perf_event.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace
{
// Set on the ticking thread while a counted tick runs.
thread_local bool GCountsLocks = false;
thread_local int64_t GLocks = 0;

// The user instructions of the calling thread, where the machine counts them; -1 when it does not.
class FInstructionCounter
{
public:
	FInstructionCounter()
	{
		perf_event_attr Attributes{};
		Attributes.type = PERF_TYPE_HARDWARE;
		Attributes.size = sizeof(Attributes);
		Attributes.config = PERF_COUNT_HW_INSTRUCTIONS;
		Attributes.disabled = 1;
		Attributes.exclude_kernel = 1;
		Attributes.exclude_hv = 1;
		Fd = static_cast<int>(syscall(SYS_perf_event_open, &Attributes, 0, -1, -1, 0));
	}
	~FInstructionCounter()
	{
		if (Fd >= 0)
		{
			close(Fd);
		}
	}
	FInstructionCounter(const FInstructionCounter&) = delete;
	FInstructionCounter& operator=(const FInstructionCounter&) = delete;

	bool IsAvailable() const { return Fd >= 0; }
	void Start() const
	{
		ioctl(Fd, PERF_EVENT_IOC_ENABLE, 0);
	}
	void Stop() const
	{
		ioctl(Fd, PERF_EVENT_IOC_DISABLE, 0);
	}
	// Instructions counted while started, in all.
	int64_t Read() const
	{
		int64_t Count = -1;
		return read(Fd, &Count, sizeof(Count)) == sizeof(Count) ? Count : -1;
	}

private:
	int Fd = -1;
};

template <typename TFunction>
TFunction* NextDefinition(const char* Name)
{
	return reinterpret_cast<TFunction*>(dlsym(RTLD_NEXT, Name));
}
} // namespace

// The C library's lock functions, counted on the ticking thread: the library's std::mutex,
// std::recursive_mutex and std::shared_mutex all take their locks through these.
extern "C" int pthread_mutex_lock(pthread_mutex_t* Mutex)
{
	static auto* const Next = NextDefinition<int(pthread_mutex_t*)>("pthread_mutex_lock");
	GLocks += GCountsLocks ? 1 : 0;
	return Next(Mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* Mutex)
{
	static auto* const Next = NextDefinition<int(pthread_mutex_t*)>("pthread_mutex_trylock");
	GLocks += GCountsLocks ? 1 : 0;
	return Next(Mutex);
}

extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* Lock)
{
	static auto* const Next = NextDefinition<int(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
	GLocks += GCountsLocks ? 1 : 0;
	return Next(Lock);
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* Lock)
{
	static auto* const Next = NextDefinition<int(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
	GLocks += GCountsLocks ? 1 : 0;
	return Next(Lock);
}

using namespace Zelk::Farlink;

namespace
{
// Logs the fixture's account and product user in, as the fakes let a benchmark do.
void LogIn(BenchSupport::FBenchFakePlatform& Fixture)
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
		LogIn(Fixture);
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

// The logged-in idle tick at a 16 ms frame: the time of each tick (the sleep is not timed), the
// locks it takes (LocksPerTick) and, where they can be counted, its user instructions
// (InstructionsPerTick). Not ratios: the counts are the figures, against goals of none and 2,000.
void BM_PlatformTick_IdleProductUserLoggedIn16msFrame(benchmark::State& State)
{
	BenchSupport::FBenchFakePlatform Fixture;
	if (!Fixture.Platform)
	{
		State.SkipWithError("the platform could not be created");
		return;
	}
	LogIn(Fixture);
	for (int Tick = 0; Tick < 100; ++Tick)
	{
		Fixture.Platform->Tick();
	}
	const FInstructionCounter Instructions;
	GLocks = 0;
	for (auto _ : State)
	{
		State.PauseTiming();
		std::this_thread::sleep_for(std::chrono::milliseconds(16));
		State.ResumeTiming();
		GCountsLocks = true;
		if (Instructions.IsAvailable())
		{
			Instructions.Start();
			Fixture.Platform->Tick();
			Instructions.Stop();
		}
		else
		{
			Fixture.Platform->Tick();
		}
		GCountsLocks = false;
	}
	const double Ticks = static_cast<double>(State.iterations());
	State.counters["LocksPerTick"] = static_cast<double>(GLocks) / Ticks;
	if (Instructions.IsAvailable() && Instructions.Read() >= 0)
	{
		State.counters["InstructionsPerTick"] = static_cast<double>(Instructions.Read()) / Ticks;
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_PlatformTick_IdleProductUserLoggedIn16msFrame)->Iterations(125)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv, {{"BM_PlatformTick_IdleProductUserLoggedIn", "BM_PlatformTick_IdleNobodyLoggedIn"}});
}
