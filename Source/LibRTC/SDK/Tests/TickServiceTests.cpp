// A session's tick service on given deltas (no clock): when events become due, how repeating
// events keep their phase, removal and addition from inside a tick, the stopped and the null
// service, the session registry's bookkeeping, and a usual tick that takes nothing from the heap.
#include "Logging/LibRtcLog.h"
#include "Registry/ServiceRegistry.h"
#include "RtcpLogLevels.h"
#include "Sessions/SessionRegistry.h"
#include "Sessions/TickService.h"

#include "CapturedLogLines.h"
#include "ScopedAllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
// A started service whose events append their names to a shared trace.
class FTickServiceTest : public ::testing::Test
{
protected:
	// A failed ASSERT in SetUp makes gtest skip the test body, so no test of this fixture runs on
	// a service that did not start.
	void SetUp() override { ASSERT_TRUE(Service.Start()); }

	// An event that records Name each time it runs and answers Keep.
	FDelegateId AddNamed(const char* Name, float Delay, bool bKeep)
	{
		// Name is captured as a bare pointer, so the text has to outlive the event; the callers
		// here pass string literals.
		return Service.AddTicker([this, Name, bKeep](float) {
			Trace.push_back(Name);
			return bKeep;
		}, Delay);
	}

	// The names recorded by one tick of Delta.
	std::vector<std::string> TickTrace(float Delta)
	{
		// Clearing first limits the answer to this tick's names, and returning a copy keeps it
		// unchanged by later ticks.
		Trace.clear();
		Service.Tick(Delta);
		return Trace;
	}

	FTickService Service;
	std::vector<std::string> Trace;
};

using FNames = std::vector<std::string>;
} // namespace

TEST_F(FTickServiceTest, AnEventRunsOnceTheSummedDeltasReachItsDelay)
{
	// The deltas 0.5, 0.25 and 0.25 are exact in binary, so their sum is exactly 1.0 and shows
	// that an event is due on reaching its delay, not only after passing it.
	AddNamed("timer", 1.0f, false);
	EXPECT_EQ(TickTrace(0.5f), FNames{});
	EXPECT_EQ(TickTrace(0.25f), FNames{});
	EXPECT_EQ(TickTrace(0.25f), FNames{"timer"});
	EXPECT_EQ(Service.GetCurrentTime(), 1.0);
	// The event answered false when it ran, so no amount of further time brings it back.
	EXPECT_EQ(TickTrace(5.0f), FNames{});
	EXPECT_EQ(Service.NumEvents(), 0);
}

TEST_F(FTickServiceTest, ARepeatingEventWithoutDelayRunsOnEveryTick)
{
	AddNamed("every", 0.0f, true);
	// The delta of 0 matters: an event without delay is due even when the clock has not moved.
	for (float Delta : {0.0f, 0.016f, 3.0f})
	{
		EXPECT_EQ(TickTrace(Delta), FNames{"every"});
	}
}

TEST_F(FTickServiceTest, ALateTickAdvancesAPeriodicEventByWholePeriods)
{
	// A period of 1 s first due at 1.0; the first tick lands Late seconds after it.
	struct FCase
	{
		float FirstTick;
		double NextFireTime;
	};
	// The next fire time is the first whole period at least half a period after the tick. From 1.5
	// the event goes to 2.0, exactly 0.5 s away; from 1.75 that would leave only 0.25 s, so 2.0 is
	// skipped for 3.0.
	const FCase Cases[] = {{1.0f, 2.0}, {1.25f, 2.0}, {1.5f, 2.0}, {1.75f, 3.0}, {2.5f, 3.0}, {2.75f, 4.0}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.FirstTick);
		FTickService Fresh;
		ASSERT_TRUE(Fresh.Start());
		int32 Runs = 0;
		// The comparison counts the run and is true from the first one on, so the event stays.
		Fresh.AddTicker([&Runs](float) { return ++Runs > 0; }, 1.0f);
		Fresh.Tick(Case.FirstTick);
		// One run even when the first tick jumps past several periods, as 2.75 does: missed
		// periods are not made up.
		ASSERT_EQ(Runs, 1);
		// Just short of the next fire time nothing runs; reaching it runs the event again.
		Fresh.Tick(static_cast<float>(Case.NextFireTime - Case.FirstTick - 0.125));
		// For a first tick at 1.75 the step above is 3.0 - 1.75 - 0.125 = 1.125, which brings the
		// clock to 2.875; the last 0.125 then reaches 3.0. Every value is a multiple of 1/8, so no
		// rounding blurs the border.
		EXPECT_EQ(Runs, 1);
		Fresh.Tick(0.125f);
		EXPECT_EQ(Runs, 2);
	}
}

TEST_F(FTickServiceTest, ATaskRunsOnEachTickUntilItAnswersTrue)
{
	std::vector<bool> Answers{false, false, true};
	int32 Runs = 0;
	// Runs picks the answer and counts at once. The true on the third run must end the task, since
	// a fourth run would read past the end of Answers.
	Service.AddTask([&] { return Answers[Runs++]; });
	for (int32 Tick = 0; Tick < 5; ++Tick)
	{
		Service.Tick(0.0f);
	}
	EXPECT_EQ(Runs, 3);
	EXPECT_EQ(Service.NumEvents(), 0);
}

TEST_F(FTickServiceTest, ATaskMayOwnWhatCannotBeCopied)
{
	auto Owned = std::make_unique<int32>(42);
	int32 Seen = 0;
	// The unique_ptr makes this lambda move-only, so AddTask has to move its callable all the way
	// into storage; a holder that needs copies, such as std::function, would not compile here.
	Service.AddTask([Owned = std::move(Owned), &Seen] {
		Seen = *Owned;
		return true;
	});
	Service.Tick(0.0f);
	EXPECT_EQ(Seen, 42);
}

TEST_F(FTickServiceTest, TheDeltaReachesTheEventUnchanged)
{
	std::vector<float> Seen;
	Service.AddTicker([&Seen](float Delta) {
		Seen.push_back(Delta);
		return true;
	}, 0.0f);
	// Two different deltas tell the tick's own delta from the running sum, which would be 0.53125
	// on the second tick.
	Service.Tick(0.5f);
	Service.Tick(0.03125f);
	EXPECT_EQ(Seen, (std::vector<float>{0.5f, 0.03125f}));
}

TEST_F(FTickServiceTest, AnEventRemovedByAnEarlierOneDoesNotRunInThatTick)
{
	AddNamed("first", 0.0f, true);
	// The remover has to be added before the event it removes, so it captures Later by reference
	// and reads the id only when it runs.
	FDelegateId Later = 0;
	Service.AddTicker([&](float) {
		Trace.push_back("remover");
		Service.RemoveTicker(Later);
		return true;
	}, 0.0f);
	Later = AddNamed("later", 0.0f, true);
	EXPECT_EQ(TickTrace(0.0f), (FNames{"first", "remover"}));
	// On this tick the remover passes an id that is already gone, which must change nothing.
	EXPECT_EQ(TickTrace(0.0f), (FNames{"first", "remover"}));
}

TEST_F(FTickServiceTest, AnEventRemovedByALaterOneDoesNotSurviveTheTick)
{
	const FDelegateId Earlier = AddNamed("earlier", 0.0f, true);
	// Not due in this tick, so it has already been kept for later when the remover runs; the
	// removal has to reach it there as well.
	const FDelegateId Waiting = AddNamed("waiting", 10.0f, true);
	Service.AddTicker([&](float) {
		Trace.push_back("remover");
		Service.RemoveTicker(Earlier);
		Service.RemoveTicker(Waiting);
		return false;
	}, 0.0f);
	EXPECT_EQ(TickTrace(0.0f), (FNames{"earlier", "remover"}));
	EXPECT_EQ(Service.NumEvents(), 0);
	// 20 s is past the 10 s delay, so a waiting event that had survived would show up here.
	EXPECT_EQ(TickTrace(20.0f), FNames{});
}

TEST_F(FTickServiceTest, AnEventThatRemovesItselfEndsEvenWhenItAnswersTrue)
{
	FDelegateId Self = 0;
	// The id exists only once AddTicker has returned, hence the capture of Self by reference.
	Self = Service.AddTicker([&](float) {
		Trace.push_back("self");
		Service.RemoveTicker(Self);
		return true;
	}, 0.0f);
	EXPECT_EQ(TickTrace(0.0f), FNames{"self"});
	EXPECT_EQ(TickTrace(0.0f), FNames{});
}

TEST_F(FTickServiceTest, EventsAddedDuringATickRunLaterAndAfterTheSurvivors)
{
	bool bAdded = false;
	Service.AddTicker([&](float) {
		Trace.push_back("adder");
		// Without the flag the adder, which repeats, would add one more event on every tick.
		if (!bAdded)
		{
			bAdded = true;
			AddNamed("added", 0.0f, true);
		}
		return true;
	}, 0.0f);
	AddNamed("older", 0.0f, true);
	EXPECT_EQ(TickTrace(0.0f), (FNames{"adder", "older"}));
	EXPECT_EQ(TickTrace(0.0f), (FNames{"adder", "older", "added"}));
}

TEST_F(FTickServiceTest, AnEventAddedDuringATickIsRemovedAtOnce)
{
	FDelegateId Added = 0;
	Service.AddTicker([&](float) {
		Added = AddNamed("added", 0.0f, true);
		// The new event was added while the tick is under way, so RemoveTicker has to find such
		// additions too, not only the events the tick started with.
		Service.RemoveTicker(Added);
		return false;
	}, 0.0f);
	Service.Tick(0.0f);
	EXPECT_EQ(Service.NumEvents(), 0);
	EXPECT_EQ(TickTrace(0.0f), FNames{});
}

TEST_F(FTickServiceTest, UnboundAndExpiredDelegatesEndWithoutRunning)
{
	struct FOwner
	{
		bool OnTick(float)
		{
			++*Runs;
			return true;
		}
		// The counter lives outside the owner so that it can still be read after the owner is
		// gone.
		int32* Runs;
	};
	int32 Runs = 0;
	TStrongPtr<FOwner> Owner = MakeStrong<FOwner>(FOwner{&Runs});
	FTickDelegate Weak;
	Weak.BindWeak(TWeakRef<FOwner>(Owner), &FOwner::OnTick);
	EXPECT_NE(Service.AddTicker(Weak, 0.0f), 0u);
	// An unbound delegate is refused at once with the id 0, while the weak one is accepted and
	// found expired only by a later tick.
	EXPECT_EQ(Service.AddTicker(FTickDelegate(), 0.0f), 0u);
	Service.Tick(0.0f);
	EXPECT_EQ(Runs, 1);
	EXPECT_EQ(Service.NumEvents(), 1);
	// The event answered true on its last run, so only the loss of its owner can end it on the
	// next tick.
	Owner.Reset();
	Service.Tick(0.0f);
	EXPECT_EQ(Runs, 1);
	EXPECT_EQ(Service.NumEvents(), 0);
}

TEST_F(FTickServiceTest, AStoppedServiceHoldsNothingAndAddsNothing)
{
	AddNamed("pending", 5.0f, true);
	Service.Tick(1.0f);
	EXPECT_TRUE(Service.Stop());
	EXPECT_EQ(Service.NumEvents(), 0);
	EXPECT_EQ(Service.GetCurrentTime(), 0.0);

	FTickDelegate Delegate;
	Delegate.BindLambda([](float) { return true; });
	// The handle is read beforehand because a stopped service still answers with the delegate's
	// own handle, although it stores nothing.
	const FDelegateId Expected = Delegate.GetBinding()->GetHandle();
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	EXPECT_EQ(Service.AddTicker(Delegate, 0.0f), Expected);
	EXPECT_EQ(Service.NumEvents(), 0);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCCore: A new tick event has not been added due to out of the session scope"));
	Service.RemoveTicker(Expected);
	EXPECT_EQ(Service.NumEvents(), 0);
	// Started again, it counts from 0: the old event's 5 s are not owed any more.
	EXPECT_TRUE(Service.Start());
	EXPECT_EQ(Service.GetCurrentTime(), 0.0);
	EXPECT_EQ(TickTrace(5.0f), FNames{});
}

TEST_F(FTickServiceTest, StartRefusesAServiceThatStillHoldsEvents)
{
	AddNamed("left", 1.0f, true);
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	// SetUp has already started the service; the one event it holds makes a second start fail and
	// is counted in the warning.
	EXPECT_FALSE(Service.Start());
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: LibRTCCore: The pending events: 1 have been hitched from a previous session"));
}

TEST(LibRtcNullTickService, HoldsAndRunsNothing)
{
	FNullTickService Null;
	bool bRan = false;
	// Each callable sets bRan when run, so one flag at the end covers all three ways of adding.
	EXPECT_EQ(Null.AddTask([&] { return bRan = true; }), 0u);
	EXPECT_EQ(Null.AddTicker([&](float) { return bRan = true; }, 0.0f), 0u);
	FTickDelegate Bound;
	Bound.BindLambda([&](float) { return bRan = true; });
	EXPECT_EQ(Null.AddTicker(Bound, 0.0f), 0u);
	Null.Tick(1.0f);
	EXPECT_FALSE(bRan);
	EXPECT_EQ(Null.GetCurrentTime(), 0.0);
	EXPECT_FALSE(Null.Start());
	EXPECT_TRUE(Null.Stop());
}

TEST(LibRtcTickServiceAllocations, ATickOfSixteenEventsWithTwelveSurvivorsTakesNothingFromTheHeap)
{
	FTickService Service;
	ASSERT_TRUE(Service.Start());
	int32 Runs = 0;
	for (int32 Index = 0; Index < FTickService::EventRoom; ++Index)
	{
		// Four end on their first run; twelve repeat, half of them not due yet.
		const bool bKeep = Index >= 4;
		const float Delay = Index >= 10 ? 10.0f : 0.0f;
		Service.AddTicker([&Runs, bKeep](float) {
			++Runs;
			return bKeep;
		}, Delay);
	}
	{
		// Counting starts after the events are added, so whatever adding them allocates is left
		// out and only the tick is measured.
		FScopedAllocationCounter Counter;
		Service.Tick(0.0f);
		EXPECT_EQ(Counter.NumAllocations(), 0u);
	}
	// Indexes 0 to 3 run and end, 4 to 9 run and stay, 10 to 15 wait for their 10 s: 4 + 6 = 10
	// runs, and 16 - 4 = 12 events left.
	EXPECT_EQ(Runs, 10);
	EXPECT_EQ(Service.NumEvents(), 12);
}

TEST(LibRtcTickServiceAllocations, MoreSurvivorsThanTheInlineRoomAllKeepTheirOrder)
{
	FTickService Service;
	ASSERT_TRUE(Service.Start());
	std::vector<int32> Order;
	// More than the 16 events of EventRoom, and all of them survive.
	const int32 Count = 40;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Service.AddTicker([&Order, Index](float) {
			Order.push_back(Index);
			return true;
		}, 0.0f);
	}
	Service.Tick(0.0f);
	// The second tick is the one that shows the order in which the first put its survivors back.
	Service.Tick(0.0f);
	ASSERT_EQ(Order.size(), static_cast<size_t>(2 * Count));
	for (int32 Index = 0; Index < 2 * Count; ++Index)
	{
		// Order[40] must be 0 again and Order[79] must be 39.
		EXPECT_EQ(Order[Index], Index % Count);
	}
}

TEST(LibRtcSessionRegistry, OpensEachSessionOnceAndForgetsItWhenClosed)
{
	FSessionRegistry Registry;
	// Sessions that are not open share one null service, so callers get an object to call and not
	// a null pointer.
	const TStrongPtr<ITickService> Null = Registry.GetTickService(7);
	ASSERT_TRUE(Null);
	EXPECT_EQ(Registry.GetTickService(8).Get(), Null.Get());

	EXPECT_EQ(Registry.InitSession(7), EResultCode::Success);
	// This reference keeps the service alive past ShutdownSession, which is what lets the test
	// tick it afterwards.
	const TStrongPtr<ITickService> Service = Registry.GetTickService(7);
	EXPECT_NE(Service.Get(), Null.Get());
	EXPECT_EQ(Registry.InitSession(7), EResultCode::AlreadyInitialized);
	// The refused second opening must not replace the running service.
	EXPECT_EQ(Registry.GetTickService(7).Get(), Service.Get());

	int32 Runs = 0;
	Service->AddTask([&Runs] { return ++Runs > 0; });
	EXPECT_EQ(Registry.ShutdownSession(7), EResultCode::Success);
	EXPECT_EQ(Registry.GetTickService(7).Get(), Null.Get());
	// The closed session's service was stopped: its event is gone and nothing new is taken.
	Service->Tick(1.0f);
	Service->AddTask([&Runs] { return ++Runs > 0; });
	Service->Tick(1.0f);
	EXPECT_EQ(Runs, 0);

	EXPECT_EQ(Registry.ShutdownSession(7), EResultCode::UnexpectedError);
	EXPECT_EQ(Registry.ShutdownSession(99), EResultCode::UnexpectedError);
}

TEST(LibRtcSessionRegistry, AServiceThatRefusesToStartLeavesTheSessionClosed)
{
	FSessionRegistry Registry;
	Registry.FailNextStartForTesting();
	EXPECT_EQ(Registry.InitSession(3), EResultCode::UnexpectedError);
	// The failed start must leave no entry behind; otherwise this would close a session that never
	// ran, and the retry below would answer AlreadyInitialized.
	EXPECT_EQ(Registry.ShutdownSession(3), EResultCode::UnexpectedError);
	EXPECT_EQ(Registry.InitSession(3), EResultCode::Success);
}

TEST(LibRtcSessionRegistry, TheRegistryIsOneServiceOfTheProcess)
{
	const TStrongPtr<FSessionRegistry> First = GetService<FSessionRegistry>();
	ASSERT_TRUE(First);
	// The count is taken as a baseline because the registry's own references are part of it; the
	// second call must add exactly one.
	const int32 Count = First.GetStrongRefCount();
	const TStrongPtr<FSessionRegistry> Second = GetService<FSessionRegistry>();
	EXPECT_EQ(First.Get(), Second.Get());
	EXPECT_EQ(Second.GetStrongRefCount(), Count + 1);
}
