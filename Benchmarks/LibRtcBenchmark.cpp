// The real-time library's two per-frame costs against their plain anchors. A session tick over 16
// pending events of which 12 survive (4 end and 4 new ones come each tick) against a std::vector
// swap loop over the same callables; both count the heap blocks per tick (the library's must be
// 0). A log line that the category's level suppresses against the one relaxed atomic load and
// comparison it stands for. The frame-callback gate's enter and leave around each media frame
// against the bare atomic add and subtract pair.
#include "BenchRatioReporter.h"
#include "Conferences/Conference.h"
#include "HAL/QNVAllocator.h"
#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Sessions/TickService.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

using namespace LibRtc;

namespace
{
std::atomic<uint64> GBlocks{0};

void* CountedAllocate(uint64 Size, uint64 Alignment)
{
	GBlocks.fetch_add(1, std::memory_order_relaxed);
	if (Alignment <= 16)
	{
		return std::malloc(Size ? Size : 1);
	}
	void* Block = nullptr;
	return posix_memalign(&Block, Alignment, Size ? Size : 1) == 0 ? Block : nullptr;
}

void* CountedReallocate(void* Block, uint64 Size, uint64)
{
	if (Size != 0)
	{
		GBlocks.fetch_add(1, std::memory_order_relaxed);
	}
	return std::realloc(Block, Size);
}

void CountedRelease(void* Block)
{
	std::free(Block);
}

// Every heap block of the library goes through the counting functions from the start.
const bool GCounting = FQNVAllocator::Install(&CountedAllocate, &CountedReallocate, &CountedRelease);

constexpr int32 Surviving = 12;
constexpr int32 Ending = 4;
constexpr float Delta = 0.016f;

void BM_TickService_16Pending12Surviving(benchmark::State& State)
{
	FTickService Service;
	Service.Start();
	FTickDelegate Repeats;
	Repeats.BindLambda([](float) { return true; });
	FTickDelegate Ends;
	Ends.BindLambda([](float) { return false; });
	for (int32 Index = 0; Index < Surviving; ++Index)
	{
		Service.AddTicker(Repeats, 0.0f);
	}
	const uint64 Before = GBlocks.load();
	for (auto _ : State)
	{
		for (int32 Index = 0; Index < Ending; ++Index)
		{
			Service.AddTicker(Ends, 0.0f);
		}
		Service.Tick(Delta);
	}
	State.counters["BlocksPerTick"] = static_cast<double>(GBlocks.load() - Before) / static_cast<double>(State.iterations());
	benchmark::DoNotOptimize(GCounting);
}
BENCHMARK(BM_TickService_16Pending12Surviving);

void BM_Anchor_VectorSwapLoop(benchmark::State& State)
{
	using FCallable = std::function<bool(float)>;
	std::vector<FCallable> Pending;
	std::vector<FCallable> Processing;
	Pending.reserve(Surviving + Ending);
	Processing.reserve(Surviving + Ending);
	const FCallable Repeats = [](float) { return true; };
	const FCallable Ends = [](float) { return false; };
	for (int32 Index = 0; Index < Surviving; ++Index)
	{
		Pending.push_back(Repeats);
	}
	const uint64 Before = GBlocks.load();
	for (auto _ : State)
	{
		for (int32 Index = 0; Index < Ending; ++Index)
		{
			Pending.push_back(Ends);
		}
		std::swap(Pending, Processing);
		for (FCallable& Callable : Processing)
		{
			if (Callable(Delta))
			{
				Pending.push_back(std::move(Callable));
			}
		}
		Processing.clear();
		benchmark::ClobberMemory();
	}
	State.counters["BlocksPerTick"] = static_cast<double>(GBlocks.load() - Before) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_Anchor_VectorSwapLoop);

void BM_LogLine_Suppressed(benchmark::State& State)
{
	FLogState& Log = GetLog();
	Log.SetLevel(ELogCategory::Core, static_cast<int32>(ELogLevel::Warning));
	for (auto _ : State)
	{
		LogFormatted(Log, ELogLevel::VeryVerbose, ELogCategory::Core, u"{0}: {1}", u"Tick", 7);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_LogLine_Suppressed);

void BM_Anchor_RelaxedLoadAndCompare(benchmark::State& State)
{
	std::atomic<int32> Level{static_cast<int32>(ELogLevel::Warning)};
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Level.load(std::memory_order_relaxed) >= static_cast<int32>(ELogLevel::VeryVerbose));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Anchor_RelaxedLoadAndCompare);

void BM_FrameCallbackGate_EnterLeave(benchmark::State& State)
{
	FFrameCallbackGate Gate;
	for (auto _ : State)
	{
		if (Gate.TryEnter())
		{
			Gate.Leave();
		}
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_FrameCallbackGate_EnterLeave);

void BM_Anchor_AtomicAddSubtract(benchmark::State& State)
{
	std::atomic<int32> Users{0};
	for (auto _ : State)
	{
		Users.fetch_add(1);
		Users.fetch_sub(1);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Anchor_AtomicAddSubtract);

// A media thread's delivery of one audio frame to the client: the entry's callable copied under its
// recursive mutex, then invoked outside it.
void BM_AudioFrameEntry_CopyAndInvoke(benchmark::State& State)
{
	int32 Delivered = 0;
	const FAudioFrameCallbackEntry Entry(
		[&Delivered](uint64, uint64, const FString&, const FAudioFrame&) { ++Delivered; }, ClientCallbackOrigin);
	const FString ParticipantId(u"participant");
	int16 Samples[960] = {};
	const FAudioFrame Frame{Samples, 960, 48000, 2};
	for (auto _ : State)
	{
		Entry.Copy().Invoke(1, 2, ParticipantId, Frame);
		benchmark::ClobberMemory();
	}
	benchmark::DoNotOptimize(Delivered);
}
BENCHMARK(BM_AudioFrameEntry_CopyAndInvoke);

void BM_Anchor_StdFunctionCopyUnderRecursiveMutex(benchmark::State& State)
{
	int32 Delivered = 0;
	std::recursive_mutex Mutex;
	const std::function<void(uint64, uint64, const FString&, const FAudioFrame&)> Callable =
		[&Delivered](uint64, uint64, const FString&, const FAudioFrame&) { ++Delivered; };
	const FString ParticipantId(u"participant");
	int16 Samples[960] = {};
	const FAudioFrame Frame{Samples, 960, 48000, 2};
	for (auto _ : State)
	{
		std::function<void(uint64, uint64, const FString&, const FAudioFrame&)> Copy;
		{
			std::lock_guard<std::recursive_mutex> Guard(Mutex);
			Copy = Callable;
		}
		Copy(1, 2, ParticipantId, Frame);
		benchmark::ClobberMemory();
	}
	benchmark::DoNotOptimize(Delivered);
}
BENCHMARK(BM_Anchor_StdFunctionCopyUnderRecursiveMutex);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{{"BM_TickService_16Pending12Surviving", "BM_Anchor_VectorSwapLoop"}, {"BM_LogLine_Suppressed", "BM_Anchor_RelaxedLoadAndCompare"},
			{"BM_FrameCallbackGate_EnterLeave", "BM_Anchor_AtomicAddSubtract"},
			{"BM_AudioFrameEntry_CopyAndInvoke", "BM_Anchor_StdFunctionCopyUnderRecursiveMutex"}});
}
