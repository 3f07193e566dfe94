/*
 * Exercises a locked broadcast list of int callbacks, first on one thread and then on several at
 * once. The single-threaded tests follow an entry from adding to removal by handle, and to being
 * swept out by a broadcast after its object has died. The concurrent tests share one list between
 * threads, and their callbacks touch nothing but atomics. Worker threads are joined before the
 * totals are compared, and the captured locals are declared before the threads that use them.
 */
#include "Delegates/LockedMultiDelegate.h"
#include "Templates/StrongPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using FIntList = TLockedMultiDelegate<void(int32)>;
using FIntDelegate = FIntList::FDelegate;

// The delegate captures Log by reference, so the log must outlive the list entries copied from it.
// Tag * 100 + Value puts both in one number: tag 2 called with 7 logs 207.
FIntDelegate Recorder(std::vector<int32>& Log, int32 Tag)
{
	FIntDelegate Delegate;
	Delegate.BindLambda([&Log, Tag](int32 Value) { Log.push_back(Tag * 100 + Value); });
	return Delegate;
}

struct FValueLogger
{
	std::vector<int32>* Log;
	void OnEvent(int32 Value) { Log->push_back(Value); }
};
} // namespace

TEST(LockedMultiDelegateTests, RemovedEntryIsNoLongerCalledAndOthersStay)
{
	FIntList List;
	std::vector<int32> Log;
	const FDelegateId First = List.Add(Recorder(Log, 1));
	List.Add(Recorder(Log, 2));

	EXPECT_TRUE(List.Remove(First));
	EXPECT_FALSE(List.Remove(First)) << "a handle removes its entry once";
	EXPECT_FALSE(List.Remove(0));
	List.Broadcast(7);
	EXPECT_EQ(Log, std::vector<int32>{207});

	List.Clear();
	EXPECT_FALSE(List.IsBound());
}

TEST(LockedMultiDelegateTests, EntryWhoseObjectIsGoneIsSkippedAndSweptAfterTheBroadcast)
{
	FIntList List;
	std::vector<int32> Log;
	TStrongPtr<FValueLogger> Owner = MakeStrong<FValueLogger>(FValueLogger{&Log});
	TWeakRef<FValueLogger> Observer(Owner);
	FIntDelegate OnEvent;
	OnEvent.BindWeak(Observer, &FValueLogger::OnEvent);
	List.Add(OnEvent);
	// The list keeps its own copy of the binding, so what follows depends on that entry alone.
	OnEvent.Unbind();

	Owner.Reset();
	EXPECT_TRUE(List.IsBound()) << "the dead entry is still listed before a broadcast finds it";
	List.Broadcast(1);
	EXPECT_TRUE(Log.empty());
	EXPECT_FALSE(List.IsBound()) << "the broadcast swept the dead entry out";
}

TEST(LockedMultiDelegateConcurrency, BroadcastsOnSeveralThreadsRunSideBySide)
{
	// Each broadcast waits inside its entry until the other broadcast is inside too: this only
	// ends when broadcasts share the lock instead of taking turns.
	FIntList List;
	std::atomic<int32> Inside{0};
	std::atomic<int32> Met{0};
	FIntDelegate Meeting;
	Meeting.BindLambda([&Inside, &Met](int32) {
		Inside.fetch_add(1);
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		// The deadline turns a failed meeting into a failed check instead of a hang. If broadcasts
		// took turns, the first would time out at Inside == 1 and the second would then see 2,
		// leaving Met at 1. Inside is never lowered, so a callback that leaves early cannot strand
		// the other.
		while (Inside.load() < 2 && std::chrono::steady_clock::now() < Deadline)
		{
			std::this_thread::yield();
		}
		if (Inside.load() >= 2)
		{
			Met.fetch_add(1);
		}
	});
	List.Add(Meeting);

	std::thread First([&List] { List.Broadcast(1); });
	std::thread Second([&List] { List.Broadcast(2); });
	First.join();
	Second.join();
	EXPECT_EQ(Met.load(), 2);
}

TEST(LockedMultiDelegateConcurrency, SubscribingWhileOtherThreadsBroadcastLosesNoCall)
{
	constexpr int32 Broadcasters = 4;
	constexpr int32 BroadcastsEach = 500;
	FIntList List;
	std::atomic<int32> PermanentCalls{0};
	FIntDelegate Permanent;
	Permanent.BindLambda([&PermanentCalls](int32) { PermanentCalls.fetch_add(1, std::memory_order_relaxed); });
	List.Add(Permanent);

	std::atomic<int32> TransientCalls{0};
	std::atomic<bool> bDone{false};
	std::thread Subscriber([&] {
		while (!bDone.load())
		{
			FIntDelegate Transient;
			Transient.BindLambda([&TransientCalls](int32) { TransientCalls.fetch_add(1, std::memory_order_relaxed); });
			const FDelegateId Handle = List.Add(Transient);
			// Whether a broadcast reaches the transient entry between these two calls depends on
			// timing, so TransientCalls has no expected total. The removal itself must succeed
			// each time.
			EXPECT_TRUE(List.Remove(Handle));
		}
	});
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < Broadcasters; ++Thread)
	{
		Threads.emplace_back([&List] {
			for (int32 Round = 0; Round < BroadcastsEach; ++Round)
			{
				List.Broadcast(Round);
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	// The flag is set after the broadcasters are joined, so subscribing goes on until the last of
	// the 4 * 500 = 2000 broadcasts is done.
	bDone.store(true);
	Subscriber.join();

	EXPECT_EQ(PermanentCalls.load(), Broadcasters * BroadcastsEach);
	const int32 Before = TransientCalls.load();
	List.Broadcast(0);
	EXPECT_EQ(TransientCalls.load(), Before) << "every transient entry was removed";
	EXPECT_EQ(PermanentCalls.load(), Broadcasters * BroadcastsEach + 1);
}
