#include "Async/CallbackQueue.h"
#include "Async/CompletionQueues.h"
#include "Async/PostedCompletions.h"
#include "HAL/QNVAllocator.h"
#include "Templates/StrongPtr.h"

#include "FakePlatformFrame.h"
#include "ScopedCLibraryAllocator.h"
#include "Templates/CountingHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(CallbackQueue, ConsumeOnAnEmptyQueueRunsNothing)
{
	FCallbackQueue Queue;
	EXPECT_TRUE(Queue.IsEmpty());
	EXPECT_FALSE(Queue.ConsumeOne());
}

TEST(CallbackQueue, CallablesRunOnConsumeInPushOrderNeverInsidePush)
{
	FCallbackQueue Queue;
	std::vector<int32> Ran;
	for (int32 Index = 0; Index < 3; ++Index)
	{
		TCallable<void()> Callable([&Ran, Index]() { Ran.push_back(Index); });
		EXPECT_TRUE(Queue.Push(std::move(Callable)));
		EXPECT_FALSE(Callable.IsSet()) << "the queue takes the callable";
	}
	EXPECT_TRUE(Ran.empty());
	EXPECT_FALSE(Queue.IsEmpty());

	EXPECT_TRUE(Queue.ConsumeOne());
	EXPECT_EQ(Ran, std::vector<int32>{0});
	while (Queue.ConsumeOne())
	{
	}
	EXPECT_EQ(Ran, (std::vector<int32>{0, 1, 2}));
	EXPECT_TRUE(Queue.IsEmpty());
}

TEST(CallbackQueue, CallablePushedWhileRunningRunsOnALaterStep)
{
	FCallbackQueue Queue;
	std::vector<int32> Ran;
	Queue.Push([&]() {
		Ran.push_back(1);
		Queue.Push([&]() { Ran.push_back(2); });
	});
	EXPECT_TRUE(Queue.ConsumeOne());
	EXPECT_EQ(Ran, std::vector<int32>{1});
	EXPECT_TRUE(Queue.ConsumeOne());
	EXPECT_EQ(Ran, (std::vector<int32>{1, 2}));
}

TEST(CallbackQueue, EachPushCostsOneNodeAndNothingLeaksAfterDrain)
{
	FCountingHeap Heap;
	{
		FCallbackQueue Queue;
		const int64 AfterStub = Heap.NumMallocs();
		int32 Sum = 0;
		for (int32 Index = 0; Index < 10; ++Index)
		{
			Queue.Push([&Sum, Index]() { Sum += Index; });
		}
		EXPECT_EQ(Heap.NumMallocs(), AfterStub + 10);
		while (Queue.ConsumeOne())
		{
		}
		EXPECT_EQ(Sum, 45);
	}
	EXPECT_EQ(Heap.NumLive(), 0);
}

TEST(CallbackQueue, DestroyingTheQueueDestroysQueuedCallablesWithoutRunningThem)
{
	TStrongPtr<int32> Captured = MakeStrong<int32>(1);
	bool bRan = false;
	{
		FCallbackQueue Queue;
		Queue.Push([Captured, &bRan]() { bRan = true; });
		Queue.Push([Captured, &bRan]() { bRan = true; });
		EXPECT_EQ(Captured.GetStrongRefCount(), 3);
	}
	EXPECT_FALSE(bRan);
	EXPECT_EQ(Captured.GetStrongRefCount(), 1);
}

TEST(CallbackQueue, EmptyCallableIsDroppedRatherThanCalled)
{
	FCallbackQueue Queue;
	Queue.Push(TCallable<void()>());
	EXPECT_TRUE(Queue.ConsumeOne());
	EXPECT_TRUE(Queue.IsEmpty());
}

TEST(CompletionQueues, ProducersSwitchOnlyOnceTheOtherQueueIsDrained)
{
	FCompletionQueues Queues;
	std::vector<char> Ran;
	EXPECT_EQ(Queues.SelectQueueToDrain(), 1) << "nothing posted: no switch";
	EXPECT_EQ(Queues.GetActiveIndex(), 0);
	Queues.Push([&Ran]() { Ran.push_back('a'); });

	EXPECT_EQ(Queues.SelectQueueToDrain(), 0) << "queue 1 is idle: producers move to it";
	EXPECT_EQ(Queues.GetActiveIndex(), 1);
	Queues.Push([&Ran]() { Ran.push_back('b'); });
	EXPECT_TRUE(Ran.empty());

	EXPECT_EQ(Queues.SelectQueueToDrain(), 0) << "queue 0 still holds 'a': no switch";
	EXPECT_EQ(Queues.GetActiveIndex(), 1);
	EXPECT_FALSE(Queues.IsIdle(0));
	while (Queues.GetQueue(0).ConsumeOne())
	{
	}
	EXPECT_TRUE(Queues.IsIdle(0));

	EXPECT_EQ(Queues.SelectQueueToDrain(), 1);
	EXPECT_EQ(Queues.GetActiveIndex(), 0);
	while (Queues.GetQueue(1).ConsumeOne())
	{
	}
	EXPECT_EQ(Ran, (std::vector<char>{'a', 'b'}));
}

namespace
{
	thread_local bool bInsidePost = false;
}

// Four producers post 10,000 callables each while the consuming thread drains the queue pair the
// way the task manager does (switching producers to the other queue as it goes). Every callable
// must run once, on the consuming thread, outside any post, and each producer's order must hold.
TEST(CallbackQueueConcurrency, FourProducersKeepTheirOrderAndEverythingRunsOnTheConsumer)
{
	constexpr int32 Producers = 4;
	constexpr int32 PostsPerProducer = 10000;
	TStrongPtr<FFakePlatformFrame> Platform = MakeStrong<FFakePlatformFrame>();
	const std::thread::id Consumer = std::this_thread::get_id();

	std::vector<int32> NextExpected(Producers, 0);
	int32 OutOfOrder = 0;
	int32 WrongThread = 0;
	int32 InsidePost = 0;
	int32 Ran = 0;

	std::atomic<int32> Finished{0};
	std::vector<std::thread> Threads;
	for (int32 Producer = 0; Producer < Producers; ++Producer)
	{
		Threads.emplace_back([&, Producer]() {
			for (int32 Sequence = 0; Sequence < PostsPerProducer; ++Sequence)
			{
				bInsidePost = true;
				PostToCallbackQueue(*Platform, [&, Producer, Sequence]() {
					if (std::this_thread::get_id() != Consumer)
					{
						++WrongThread;
					}
					if (bInsidePost)
					{
						++InsidePost;
					}
					if (NextExpected[Producer] != Sequence)
					{
						++OutOfOrder;
					}
					NextExpected[Producer] = Sequence + 1;
					++Ran;
				});
				bInsidePost = false;
			}
			Finished.fetch_add(1);
		});
	}

	while (Finished.load() < Producers)
	{
		Platform->TaskManager.DrainCompletions();
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	// Two visits: the stragglers of the queue in use, then the other.
	Platform->TaskManager.DrainCompletions();
	Platform->TaskManager.DrainCompletions();

	EXPECT_EQ(Ran, Producers * PostsPerProducer);
	EXPECT_EQ(OutOfOrder, 0);
	EXPECT_EQ(WrongThread, 0);
	EXPECT_EQ(InsidePost, 0);
	EXPECT_EQ(NextExpected, std::vector<int32>(Producers, PostsPerProducer));
}

namespace
{
	struct FProducerRun
	{
		int32 Ran = 0;
		int32 OutOfOrder = 0;
	};

	// Fresh producer threads post numbered callables through Post while this thread drains with
	// Drain until they are done and twice more (the stragglers of the queue in use, then the
	// other). Counts what ran and how often a producer's callables came out of order.
	template <typename TPost, typename TDrain>
	FProducerRun RunProducers(int32 Producers, int32 PostsPerProducer, TPost&& Post, TDrain&& Drain)
	{
		FProducerRun Run;
		std::vector<int32> NextExpected(Producers, 0);
		std::atomic<int32> Finished{0};
		std::vector<std::thread> Threads;
		for (int32 Producer = 0; Producer < Producers; ++Producer)
		{
			Threads.emplace_back([&, Producer]() {
				for (int32 Sequence = 0; Sequence < PostsPerProducer; ++Sequence)
				{
					Post(TCallable<void()>([&Run, &NextExpected, Producer, Sequence]() {
						if (NextExpected[Producer] != Sequence)
						{
							++Run.OutOfOrder;
						}
						NextExpected[Producer] = Sequence + 1;
						++Run.Ran;
					}));
				}
				Finished.fetch_add(1);
			});
		}
		while (Finished.load() < Producers)
		{
			Drain();
		}
		for (std::thread& Thread : Threads)
		{
			Thread.join();
		}
		Drain();
		Drain();
		return Run;
	}
}

// Under the library's own allocator nodes travel from the consumer's cache to the producers'. Each
// round starts new producer threads, so nodes also outlive the threads that cached them; every
// callable must still run once and in its producer's order, with no node lost or used twice (the
// sanitizers watch the rest), on the bare queue and on the queue pair the task manager drains.
TEST(CallbackQueueConcurrency, CachedNodesPassBetweenThreadsWithoutLossOrReordering)
{
	FScopedCLibraryAllocator CLibrary;
	constexpr int32 Producers = 8;
	constexpr int32 PostsPerProducer = 3000;
	for (int32 Round = 0; Round < 3; ++Round)
	{
		FCallbackQueue Queue;
		const FProducerRun Bare = RunProducers(
			Producers, PostsPerProducer, [&Queue](TCallable<void()>&& Callable) { Queue.Push(std::move(Callable)); },
			[&Queue]() {
				while (Queue.ConsumeOne())
				{
				}
			});
		EXPECT_EQ(Bare.Ran, Producers * PostsPerProducer) << "round " << Round;
		EXPECT_EQ(Bare.OutOfOrder, 0) << "round " << Round;

		FCompletionQueues Queues;
		const FProducerRun Pair = RunProducers(
			Producers, PostsPerProducer, [&Queues](TCallable<void()>&& Callable) { Queues.Push(std::move(Callable)); },
			[&Queues]() {
				FCallbackQueue& Drained = Queues.GetQueue(Queues.SelectQueueToDrain());
				while (Drained.ConsumeOne())
				{
				}
			});
		EXPECT_EQ(Pair.Ran, Producers * PostsPerProducer) << "round " << Round;
		EXPECT_EQ(Pair.OutOfOrder, 0) << "round " << Round;
	}
}

// Nodes this thread cached under the library's allocator are never handed to another allocator:
// one installed later (an application's, a test's) sees each push allocate its node and the queue
// give every block back, and queued callables are still destroyed, not run, with their queue.
TEST(CallbackQueue, AnotherAllocatorSeesEveryNodeAfterTheCacheFilled)
{
	{
		FScopedCLibraryAllocator CLibrary;
		FCallbackQueue Queue;
		int32 Ran = 0;
		for (int32 Index = 0; Index < 300; ++Index)
		{
			Queue.Push([&Ran]() { ++Ran; });
		}
		while (Queue.ConsumeOne())
		{
		}
		ASSERT_EQ(Ran, 300);
	}

	TStrongPtr<int32> Captured = MakeStrong<int32>(1);
	FCountingHeap Heap;
	{
		FCallbackQueue Queue;
		const int64 AfterStub = Heap.NumMallocs();
		for (int32 Index = 0; Index < 10; ++Index)
		{
			Queue.Push([]() {});
		}
		EXPECT_EQ(Heap.NumMallocs(), AfterStub + 10);
		while (Queue.ConsumeOne())
		{
		}
		Queue.Push([Captured]() { ADD_FAILURE() << "a destroyed queue runs nothing"; });
		EXPECT_EQ(Captured.GetStrongRefCount(), 2);
	}
	EXPECT_EQ(Captured.GetStrongRefCount(), 1);
	EXPECT_EQ(Heap.NumLive(), 0);
}

// Under the library's allocator a pushing thread carves its nodes out of a block it holds, and the
// block goes back once its last node is freed: by the consumer, or by the pushing thread when it
// ends with nodes not carved yet. Whichever comes last must give it back once (the sanitizers
// report a block freed twice, used after it went back, or never given back), for a thread that
// carved one node and for one whose nodes run into a second block.
TEST(CallbackQueueConcurrency, ANodeBlockGoesBackOnceWhicheverThreadFinishesWithItLast)
{
	struct FCase
	{
		int32 Posts;
		bool bConsumeBeforeTheThreadEnds;
	};
	const FCase Cases[] = {{1, false}, {1, true}, {65, false}, {65, true}, {200, true}};

	FScopedCLibraryAllocator CLibrary;
	TStrongPtr<int32> Captured = MakeStrong<int32>(1);
	for (const FCase& Case : Cases)
	{
		FCallbackQueue Queue;
		int32 Ran = 0;
		std::atomic<bool> bPosted{false};
		std::atomic<bool> bConsumed{false};
		std::thread Producer([&]() {
			for (int32 Post = 0; Post < Case.Posts; ++Post)
			{
				Queue.Push([Captured, &Ran]() { ++Ran; });
			}
			bPosted.store(true);
			if (Case.bConsumeBeforeTheThreadEnds)
			{
				while (!bConsumed.load())
				{
					std::this_thread::yield();
				}
			}
		});
		if (Case.bConsumeBeforeTheThreadEnds)
		{
			while (!bPosted.load())
			{
				std::this_thread::yield();
			}
			while (Queue.ConsumeOne())
			{
			}
			bConsumed.store(true);
			Producer.join();
		}
		else
		{
			Producer.join();
			while (Queue.ConsumeOne())
			{
			}
		}
		EXPECT_EQ(Ran, Case.Posts) << Case.Posts << " posts, consumed before the thread ended: " << Case.bConsumeBeforeTheThreadEnds;
		EXPECT_EQ(Captured.GetStrongRefCount(), 1) << "every queued callable is destroyed";
	}
}

// Once the shared single-block slots are full, the thread that empties node blocks keeps them for
// its own next blocks and hands them on in batches. A consuming thread that ends must give back
// what it still keeps, whatever the count left over after its batches (the sanitizers report a
// block lost or given back twice), and blocks it handed on must serve the next producers intact.
// The sizes run past the single-block slots (32) by a few blocks, by a batch (8) and a part, and
// by many batches; the last case posts from the consuming thread itself, which carves its nodes
// from the blocks it emptied.
TEST(CallbackQueueConcurrency, EmptiedBlocksGoBackWhenTheThreadKeepingThemEnds)
{
	struct FCase
	{
		int32 Posts;
		bool bConsumerPostsToo;
	};
	// 64 nodes to a block.
	const FCase Cases[] = {{35 * 64, false}, {45 * 64, false}, {101 * 64, false}, {45 * 64, true}};

	FScopedCLibraryAllocator CLibrary;
	TStrongPtr<int32> Captured = MakeStrong<int32>(1);
	for (const FCase& Case : Cases)
	{
		for (int32 Round = 0; Round < 2; ++Round)
		{
			FCallbackQueue Queue;
			int32 Ran = 0;
			int32 OutOfOrder = 0;
			std::thread Producer([&]() {
				for (int32 Post = 0; Post < Case.Posts; ++Post)
				{
					Queue.Push([Captured, &Ran, &OutOfOrder, Post]() {
						OutOfOrder += Ran != Post;
						++Ran;
					});
				}
			});
			Producer.join();
			std::thread Consumer([&]() {
				while (Queue.ConsumeOne())
				{
				}
				if (Case.bConsumerPostsToo)
				{
					const int32 Before = Ran;
					for (int32 Post = 0; Post < Case.Posts; ++Post)
					{
						Queue.Push([Captured, &Ran]() { ++Ran; });
					}
					while (Queue.ConsumeOne())
					{
					}
					EXPECT_EQ(Ran - Before, Case.Posts) << "posted by the consuming thread";
				}
			});
			Consumer.join();
			EXPECT_EQ(Ran, Case.Posts * (Case.bConsumerPostsToo ? 2 : 1)) << Case.Posts << " posts, round " << Round;
			EXPECT_EQ(OutOfOrder, 0) << Case.Posts << " posts, round " << Round;
			EXPECT_EQ(Captured.GetStrongRefCount(), 1) << "every queued callable is destroyed";
		}
	}
}
