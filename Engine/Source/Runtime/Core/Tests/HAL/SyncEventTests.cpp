/*
 * Checks the wait, trigger and reset behaviour of the blocking event, of the event that never
 * waits and of the pool that lends events. The single-threaded tests read the state through
 * Wait(0), which in automatic mode also uses up a trigger, so the order of those calls matters.
 * Where a test needs a thread to be blocked already, it spins in WaitUntilBlocked until the
 * event's own count shows it. Apart from the ping-pong test, results of worker threads are read
 * after the join.
 */
#include "HAL/NonBlockingEvent.h"
#include "HAL/PosixSyncEvent.h"
#include "HAL/SyncEvent.h"
#include "HAL/SyncEventPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Uses EXPECT because a gtest ASSERT returns void and cannot stand in a function with a result. A
// failed Create is therefore reported, and the event is still handed to the test.
std::unique_ptr<FPosixSyncEvent> MakeEvent(bool bManualReset)
{
	auto Event = std::make_unique<FPosixSyncEvent>();
	EXPECT_TRUE(Event->Create(bManualReset));
	return Event;
}

// Has no time limit: if fewer than NumWaiters threads are ever blocked at once, the test hangs
// instead of failing. Timed waiters must therefore wait long enough to be counted together.
void WaitUntilBlocked(FPosixSyncEvent& Event, int32 NumWaiters)
{
	while (Event.GetWaitingThreads() < NumWaiters)
	{
		std::this_thread::yield();
	}
}
} // namespace

// Each row: the reset mode, what is done to the event, and what three Wait(0) calls in a row see.
struct FZeroWaitCase
{
	const char* Name;
	bool bManualReset;
	bool bTrigger;
	// The reset falls between the first and the second wait, so it can change Expected[1] and
	// Expected[2] but not Expected[0].
	bool bResetAfterFirstWait;
	bool Expected[3];
};

class SyncEventZeroWait : public testing::TestWithParam<FZeroWaitCase>
{
};

TEST_P(SyncEventZeroWait, TestsTheStateWithoutBlocking)
{
	const FZeroWaitCase& Case = GetParam();
	auto Event = MakeEvent(Case.bManualReset);
	if (Case.bTrigger)
	{
		Event->Trigger();
	}
	EXPECT_EQ(Event->Wait(0), Case.Expected[0]);
	if (Case.bResetAfterFirstWait)
	{
		Event->Reset();
	}
	EXPECT_EQ(Event->Wait(0), Case.Expected[1]);
	EXPECT_EQ(Event->Wait(0), Case.Expected[2]);
}

// The last row traces as trigger, Wait true, Reset, Wait false, Wait false; the row before it
// skips the reset and stays true. The names become part of the test names, so they must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SyncEventZeroWait,
	testing::Values(
		FZeroWaitCase{"AutoUntriggeredIsFalse", false, false, false, {false, false, false}},
		FZeroWaitCase{"ManualUntriggeredIsFalse", true, false, false, {false, false, false}},
		FZeroWaitCase{"AutoTriggerIsConsumedByOneWait", false, true, false, {true, false, false}},
		FZeroWaitCase{"ManualTriggerStaysSet", true, true, false, {true, true, true}},
		FZeroWaitCase{"ManualTriggerEndsWithReset", true, true, true, {true, false, false}}),
	[](const testing::TestParamInfo<FZeroWaitCase>& Info) { return std::string(Info.param.Name); });

TEST(SyncEvent, TimedWaitOnAnUntriggeredEventRunsOutAndIsFalse)
{
	auto Event = MakeEvent(false);
	const auto Start = std::chrono::steady_clock::now();
	EXPECT_FALSE(Event->Wait(30));
	// Only the lower bound is checked, because a busy machine may wake the thread much later than
	// asked. The start time is taken before the wait, so the measured span covers all of it.
	EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(30));
}

TEST(SyncEvent, TimedWaitOnATriggeredEventReturnsTrueAndConsumesIt)
{
	auto Event = MakeEvent(false);
	Event->Trigger();
	EXPECT_TRUE(Event->Wait(10000));
	// The successful timed wait has to clear an automatic event just as Wait(0) does.
	EXPECT_FALSE(Event->Wait(0));
}

TEST(SyncEvent, ReportsItsResetMode)
{
	EXPECT_TRUE(MakeEvent(true)->IsManualReset());
	EXPECT_FALSE(MakeEvent(false)->IsManualReset());
}

TEST(SyncEvent, NonBlockingEventNeverBlocks)
{
	FNonBlockingEvent Event;
	ASSERT_TRUE(Event.Create(false));
	// Nothing has triggered the event, so an implementation that blocked would hang here.
	EXPECT_TRUE(Event.Wait(FSyncEvent::WaitForever));
	EXPECT_TRUE(Event.Wait(0));
}

TEST(SyncEvent, CreateSyncEventMakesABlockingEventWhileThreadsAreAllowed)
{
	std::unique_ptr<FSyncEvent> Event(CreateSyncEvent(true));
	ASSERT_NE(Event, nullptr);
	EXPECT_TRUE(Event->IsManualReset());
	// An untriggered wait that is false tells this event from FNonBlockingEvent, whose Wait is
	// true without a trigger.
	EXPECT_FALSE(Event->Wait(0));
	Event->Trigger();
	EXPECT_TRUE(Event->Wait(0));
}

TEST(SyncEventPool, LendsAWorkingEventOfTheAskedMode)
{
	for (const bool bManualReset : {false, true})
	{
		FPooledSyncEvent* Event = FSyncEventPool::GetEvent(bManualReset);
		ASSERT_NE(Event, nullptr);
		EXPECT_EQ(Event->IsManualReset(), bManualReset);
		Event->Trigger();
		EXPECT_TRUE(Event->Wait(0));
		// The first wait uses up an automatic trigger but leaves a manual one set, so the second
		// result equals bManualReset.
		EXPECT_EQ(Event->Wait(0), bManualReset);
		FSyncEventPool::ReturnEvent(Event);
	}
}

TEST(SyncEventConcurrency, TriggerReleasesAWaiterBlockedWithoutLimit)
{
	auto Event = MakeEvent(false);
	std::atomic<bool> bResult{false};
	std::thread Waiter([&] { bResult = Event->Wait(FSyncEvent::WaitForever); });
	// Without this step the trigger could come before the wait, and the test would pass without a
	// blocked thread ever being woken.
	WaitUntilBlocked(*Event, 1);
	Event->Trigger();
	Waiter.join();
	EXPECT_TRUE(bResult);
	// The released waiter has used up the trigger, so none is left for this thread.
	EXPECT_FALSE(Event->Wait(0));
}

TEST(SyncEventConcurrency, OneAutomaticTriggerReleasesExactlyOneOfTwoWaiters)
{
	auto Event = MakeEvent(false);
	std::atomic<int> NumReleased{0};
	std::atomic<int> NumTimedOut{0};
	// The conditional picks one of the two counters by reference and adds to it. The limit of 1000
	// ms lets the waiter that gets no trigger finish, yet leaves time for both to be blocked
	// together.
	auto WaitOnce = [&] { (Event->Wait(1000) ? NumReleased : NumTimedOut) += 1; };
	std::thread First(WaitOnce);
	std::thread Second(WaitOnce);
	WaitUntilBlocked(*Event, 2);
	Event->Trigger();
	First.join();
	Second.join();
	EXPECT_EQ(NumReleased, 1);
	EXPECT_EQ(NumTimedOut, 1);
}

TEST(SyncEventConcurrency, ManualTriggerReleasesEveryWaiter)
{
	auto Event = MakeEvent(true);
	constexpr int NumWaiters = 4;
	std::atomic<int> NumReleased{0};
	std::vector<std::thread> Waiters;
	for (int Index = 0; Index < NumWaiters; ++Index)
	{
		Waiters.emplace_back([&] { NumReleased += Event->Wait(FSyncEvent::WaitForever) ? 1 : 0; });
	}
	WaitUntilBlocked(*Event, NumWaiters);
	Event->Trigger();
	for (std::thread& Waiter : Waiters)
	{
		Waiter.join();
	}
	EXPECT_EQ(NumReleased, NumWaiters);
	// Releasing four waiters must not clear a manual event.
	EXPECT_TRUE(Event->Wait(0));
}

TEST(SyncEventConcurrency, DestroyingAnEventReleasesItsBlockedWaiters)
{
	for (const bool bManualReset : {false, true})
	{
		auto Event = MakeEvent(bManualReset);
		std::atomic<int> NumReleased{0};
		std::thread First([&] { NumReleased += Event->Wait(FSyncEvent::WaitForever) ? 1 : 0; });
		std::thread Second([&] { NumReleased += Event->Wait(FSyncEvent::WaitForever) ? 1 : 0; });
		WaitUntilBlocked(*Event, 2);
		// Both threads must already be inside Wait, since a later one would go through a null
		// Event pointer. The destructor has to wake them, and their waits must return true to be
		// counted.
		Event.reset();
		First.join();
		Second.join();
		EXPECT_EQ(NumReleased, 2) << "manual reset " << bManualReset;
	}
}

// Two threads hand the turn back and forth; a lost or doubled wake-up stalls or skips a turn.
TEST(SyncEventConcurrency, PingPongLosesNoTrigger)
{
	auto Ping = MakeEvent(false);
	auto Pong = MakeEvent(false);
	constexpr int NumRounds = 2000;
	// A plain int on purpose: the two events alone order its accesses. The partner adds to it
	// between Ping's wait and Pong's trigger, and the main thread reads it after Pong's wait, so
	// round 0 must read 1.
	int Shared = 0;
	std::thread Partner([&] {
		for (int Round = 0; Round < NumRounds; ++Round)
		{
			ASSERT_TRUE(Ping->Wait(FSyncEvent::WaitForever));
			++Shared;
			Pong->Trigger();
		}
	});
	for (int Round = 0; Round < NumRounds; ++Round)
	{
		Ping->Trigger();
		ASSERT_TRUE(Pong->Wait(FSyncEvent::WaitForever));
		EXPECT_EQ(Shared, Round + 1);
	}
	Partner.join();
}

TEST(SyncEventConcurrency, TimedWaitIsReleasedByATriggerFromAnotherThread)
{
	auto Event = MakeEvent(false);
	std::atomic<bool> bResult{false};
	// The limit of one minute is far longer than the trigger should take, and a wait that ran out
	// would give false.
	std::thread Waiter([&] { bResult = Event->Wait(60000); });
	WaitUntilBlocked(*Event, 1);
	Event->Trigger();
	Waiter.join();
	EXPECT_TRUE(bResult);
}
