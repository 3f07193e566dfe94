/*
 * Stresses two shared facilities from several threads: the queue of finished async tasks and the
 * pool behind FPlatformObject. In the first test four threads post completions while the test
 * thread drains them through ProcessAsyncTasks, with atomics counting completions and wrong-thread
 * runs. In the second, threads create, fill, check and destroy pooled objects, and a slot given
 * out twice shows up as a foreign value.
 */
#include "HAL/PlatformGlue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
class FSharedPoolThing : public FPlatformObject
{
public:
	static FPlatformObjectPool* ClassAllocator()
	{
		// A function-local static is initialised once even when threads race here, so they share
		// one pool whose slots fit this class.
		static FPlatformObjectPool Pool(sizeof(FSharedPoolThing));
		return &Pool;
	}
	int64 Values[6] = {};
};

// Posters on several threads; completions run only on this (the ticking) thread, one per call.
TEST(PlatformAsyncTaskConcurrency, CompletionsRunOnTheTickingThreadOnly)
{
	constexpr int NumThreads = 4;
	constexpr int PerThread = 200;
	const std::thread::id Ticker = std::this_thread::get_id();
	std::atomic<int> Completed{0};
	std::atomic<int> WrongThread{0};
	std::vector<std::thread> Posters;
	for (int Thread = 0; Thread < NumThreads; ++Thread)
	{
		Posters.emplace_back([&]
		{
			for (int Index = 0; Index < PerThread; ++Index)
			{
				// Even rounds post in one call, odd rounds create the task, set its callback and
				// then finish it, so both routes mix in the queue.
				if (Index % 2 == 0)
				{
					FPlatformAsyncTask::CreateTaskWithCallback([&]
					{
						WrongThread += std::this_thread::get_id() != Ticker ? 1 : 0;
						++Completed;
						return true;
					});
				}
				else
				{
					TStrongPtr<FPlatformAsyncTask> Task = FPlatformAsyncTask::Create();
					Task->SetGameThreadCallback([&]
					{
						WrongThread += std::this_thread::get_id() != Ticker ? 1 : 0;
						++Completed;
						return true;
					});
					Task->FinishedTask();
				}
			}
		});
	}
	int Calls = 0;
	// The call limit ends this loop even if some completions fail to arrive.
	while (Completed.load() < NumThreads * PerThread && Calls < 10000000)
	{
		const int Before = Completed.load();
		FPlatformAsyncTask::ProcessAsyncTasks();
		EXPECT_LE(Completed.load() - Before, 1);
		++Calls;
	}
	for (std::thread& Poster : Posters)
	{
		Poster.join();
	}
	// With the posters joined nothing new is queued, so draining can reach zero.
	while (FPlatformAsyncTask::NumPendingTasks() != 0)
	{
		FPlatformAsyncTask::ProcessAsyncTasks();
	}
	EXPECT_EQ(Completed.load(), NumThreads * PerThread);
	EXPECT_EQ(WrongThread.load(), 0);
}

TEST(PlatformAsyncTaskConcurrency, PoolHandsEachSlotToOneOwner)
{
	constexpr int NumThreads = 4;
	std::atomic<int> Corrupted{0};
	std::vector<std::thread> Threads;
	for (int Thread = 0; Thread < NumThreads; ++Thread)
	{
		Threads.emplace_back([&, Thread]
		{
			for (int Round = 0; Round < 2000; ++Round)
			{
				FSharedPoolThing* A = FPlatformObject::Create<FSharedPoolThing>();
				FSharedPoolThing* B = FPlatformObject::Create<FSharedPoolThing>();
				for (int64& Value : A->Values)
				{
					Value = Thread;
				}
				for (int64& Value : B->Values)
				{
					// Thread 2 fills A with 2 and B with 102. With four threads the values 0 to 3
					// and 100 to 103 are distinct, so any overlap can be told apart. A is checked
					// after B is filled, which also catches the two sharing memory.
					Value = Thread + 100;
				}
				for (int64 Value : A->Values)
				{
					Corrupted += Value != Thread ? 1 : 0;
				}
				FPlatformObject::Destroy(A);
				FPlatformObject::Destroy(B);
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_EQ(Corrupted.load(), 0);
}
} // namespace
