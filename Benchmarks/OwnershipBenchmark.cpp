// Ownership and callback costs against the standard library in the same run:
//   TStrongPtr copy and release        vs std::shared_ptr
//   TCallable construct and invoke     vs std::function (inline-sized and heap-sized functors)
//   completion queue, 1/4/8 producers  vs a std::mutex + std::deque queue
// The program ends with ratio rows: the anchor's real time over the subject's in the same run
// (above 1 means the subject is faster), from the medians when repetitions are asked for.
#include "Async/CompletionQueues.h"
#include "BenchRatioReporter.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// The C++ library drops to plain (non-atomic) counts while a process has only one thread; the
	// core's counts are always atomic, so start a thread once to compare like with like.
	const bool bProcessIsMultiThreaded = []() {
		std::thread([]() {}).join();
		return true;
	}();

	struct FPayload
	{
		int64 Value = 1;
	};

	void StrongPtr_CopyRelease(benchmark::State& State)
	{
		TStrongPtr<FPayload> Owner = MakeStrong<FPayload>();
		for (auto _ : State)
		{
			TStrongPtr<FPayload> Copy = Owner;
			benchmark::DoNotOptimize(Copy.Get());
		}
	}
	BENCHMARK(StrongPtr_CopyRelease);

	void SharedPtr_CopyRelease(benchmark::State& State)
	{
		std::shared_ptr<FPayload> Owner = std::make_shared<FPayload>();
		for (auto _ : State)
		{
			std::shared_ptr<FPayload> Copy = Owner;
			benchmark::DoNotOptimize(Copy.get());
		}
	}
	BENCHMARK(SharedPtr_CopyRelease);

	void StrongPtr_WeakAcquire(benchmark::State& State)
	{
		TStrongPtr<FPayload> Owner = MakeStrong<FPayload>();
		TWeakRef<FPayload> Weak(Owner);
		for (auto _ : State)
		{
			TStrongPtr<FPayload> Pinned = Weak.Acquire();
			benchmark::DoNotOptimize(Pinned.Get());
		}
	}
	BENCHMARK(StrongPtr_WeakAcquire);

	void SharedPtr_WeakLock(benchmark::State& State)
	{
		std::shared_ptr<FPayload> Owner = std::make_shared<FPayload>();
		std::weak_ptr<FPayload> Weak(Owner);
		for (auto _ : State)
		{
			std::shared_ptr<FPayload> Pinned = Weak.lock();
			benchmark::DoNotOptimize(Pinned.get());
		}
	}
	BENCHMARK(SharedPtr_WeakLock);

	// Sixteen bytes of capture: inline in both.
	void Callable_ConstructInvokeSmall(benchmark::State& State)
	{
		int64 A = 1;
		int64 B = 2;
		for (auto _ : State)
		{
			TCallable<int64(int64)> Callable([A, B](int64 X) { return A + B + X; });
			benchmark::DoNotOptimize(Callable.Invoke(3));
		}
	}
	BENCHMARK(Callable_ConstructInvokeSmall);

	void StdFunction_ConstructInvokeSmall(benchmark::State& State)
	{
		int64 A = 1;
		int64 B = 2;
		for (auto _ : State)
		{
			std::function<int64(int64)> Function([A, B](int64 X) { return A + B + X; });
			benchmark::DoNotOptimize(Function(3));
		}
	}
	BENCHMARK(StdFunction_ConstructInvokeSmall);

	// Forty bytes of capture: one heap box in both.
	void Callable_ConstructInvokeLarge(benchmark::State& State)
	{
		int64 V[5] = {1, 2, 3, 4, 5};
		for (auto _ : State)
		{
			TCallable<int64(int64)> Callable([V](int64 X) { return V[0] + V[4] + X; });
			benchmark::DoNotOptimize(Callable.Invoke(3));
		}
	}
	BENCHMARK(Callable_ConstructInvokeLarge);

	void StdFunction_ConstructInvokeLarge(benchmark::State& State)
	{
		int64 V[5] = {1, 2, 3, 4, 5};
		for (auto _ : State)
		{
			std::function<int64(int64)> Function([V](int64 X) { return V[0] + V[4] + X; });
			benchmark::DoNotOptimize(Function(3));
		}
	}
	BENCHMARK(StdFunction_ConstructInvokeLarge);

	void Callable_InvokeOnly(benchmark::State& State)
	{
		int64 A = 1;
		TCallable<int64(int64)> Callable([A](int64 X) { return A + X; });
		for (auto _ : State)
		{
			benchmark::DoNotOptimize(Callable.Invoke(3));
		}
	}
	BENCHMARK(Callable_InvokeOnly);

	void StdFunction_InvokeOnly(benchmark::State& State)
	{
		int64 A = 1;
		std::function<int64(int64)> Function([A](int64 X) { return A + X; });
		for (auto _ : State)
		{
			benchmark::DoNotOptimize(Function(3));
		}
	}
	BENCHMARK(StdFunction_InvokeOnly);

	constexpr int64 PostsPerProducer = 20000;

	// The anchor: producers lock and append, the consumer takes the whole deque under the lock and
	// runs it outside.
	class FMutexDequeQueue
	{
	public:
		void Push(std::function<void()>&& Callback)
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			Items.push_back(std::move(Callback));
		}

		int64 Drain()
		{
			std::deque<std::function<void()>> Taken;
			{
				std::lock_guard<std::mutex> Lock(Mutex);
				Taken.swap(Items);
			}
			for (std::function<void()>& Callback : Taken)
			{
				Callback();
			}
			return static_cast<int64>(Taken.size());
		}

	private:
		std::mutex Mutex;
		std::deque<std::function<void()>> Items;
	};

	template <typename TPush, typename TDrain>
	void RunProducersAndConsumer(benchmark::State& State, TPush&& Push, TDrain&& Drain)
	{
		const int64 Producers = State.range(0);
		int64 Sink = 0;
		for (auto _ : State)
		{
			std::atomic<bool> bGo{false};
			std::vector<std::thread> Threads;
			for (int64 Producer = 0; Producer < Producers; ++Producer)
			{
				Threads.emplace_back([&]() {
					while (!bGo.load(std::memory_order_acquire))
					{
					}
					for (int64 Post = 0; Post < PostsPerProducer; ++Post)
					{
						Push([&Sink]() { ++Sink; });
					}
				});
			}
			bGo.store(true, std::memory_order_release);
			int64 Consumed = 0;
			while (Consumed < Producers * PostsPerProducer)
			{
				Consumed += Drain();
			}
			for (std::thread& Thread : Threads)
			{
				Thread.join();
			}
		}
		benchmark::DoNotOptimize(Sink);
		State.SetItemsProcessed(State.iterations() * Producers * PostsPerProducer);
	}

	void CompletionQueues_Producers(benchmark::State& State)
	{
		FCompletionQueues Queues;
		RunProducersAndConsumer(
			State, [&Queues](TCallable<void()>&& Callback) { Queues.Push(std::move(Callback)); },
			[&Queues]() {
				FCallbackQueue& Queue = Queues.GetQueue(Queues.SelectQueueToDrain());
				int64 Ran = 0;
				while (Queue.ConsumeOne())
				{
					++Ran;
				}
				return Ran;
			});
	}
	BENCHMARK(CompletionQueues_Producers)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

	// The bare queue, without the queue pair's switching.
	void CallbackQueue_Producers(benchmark::State& State)
	{
		FCallbackQueue Queue;
		RunProducersAndConsumer(
			State, [&Queue](TCallable<void()>&& Callback) { Queue.Push(std::move(Callback)); },
			[&Queue]() {
				int64 Ran = 0;
				while (Queue.ConsumeOne())
				{
					++Ran;
				}
				return Ran;
			});
	}
	BENCHMARK(CallbackQueue_Producers)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

	void MutexDeque_Producers(benchmark::State& State)
	{
		FMutexDequeQueue Queue;
		RunProducersAndConsumer(
			State, [&Queue](std::function<void()>&& Callback) { Queue.Push(std::move(Callback)); }, [&Queue]() { return Queue.Drain(); });
	}
	BENCHMARK(MutexDeque_Producers)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
	std::vector<FBenchRatioPair> Pairs = {
		{"StrongPtr_CopyRelease", "SharedPtr_CopyRelease"},
		{"StrongPtr_WeakAcquire", "SharedPtr_WeakLock"},
		{"Callable_ConstructInvokeSmall", "StdFunction_ConstructInvokeSmall"},
		{"Callable_ConstructInvokeLarge", "StdFunction_ConstructInvokeLarge"},
		{"Callable_InvokeOnly", "StdFunction_InvokeOnly"},
	};
	for (const char* Producers : {"1", "4", "8"})
	{
		for (const char* Subject : {"CompletionQueues_Producers/", "CallbackQueue_Producers/"})
		{
			Pairs.push_back({Subject + std::string(Producers), std::string("MutexDeque_Producers/") + Producers});
		}
	}
	return RunBenchmarksWithRatios(argc, argv, std::move(Pairs));
}
