// Starting and joining one thread: FRunnableThread::Create and WaitForCompletion (which also wait
// for Init, register the thread, name it and set its affinity and stack) against std::thread.
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace
{
std::atomic<uint64> GWork{0};

class FTrivialRunnable : public FRunnable
{
public:
	uint32 Run() override
	{
		GWork.fetch_add(1, std::memory_order_relaxed);
		return 0;
	}
};

void BM_RunnableThreadCreateAndJoin(benchmark::State& State)
{
	FTrivialRunnable Runnable;
	for (auto _ : State)
	{
		FRunnableThread* Thread = FRunnableThread::Create(&Runnable, QNV_TEXT("BenchmarkThread"));
		if (!Thread)
		{
			State.SkipWithError("thread creation failed");
			break;
		}
		Thread->WaitForCompletion();
		delete Thread;
	}
}

void BM_StdThreadCreateAndJoin(benchmark::State& State)
{
	for (auto _ : State)
	{
		std::thread Thread([] { GWork.fetch_add(1, std::memory_order_relaxed); });
		Thread.join();
	}
}
} // namespace

BENCHMARK(BM_RunnableThreadCreateAndJoin)->UseRealTime();
BENCHMARK(BM_StdThreadCreateAndJoin)->UseRealTime();
