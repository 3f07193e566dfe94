/*
 * Drives tickers by hand with chosen time steps and checks which delegates fire, in what order and
 * with what delta. During a tick, entries are taken from the end of Elements, and those that stay
 * registered collect in NextElements, so the order reverses from one tick to the next. Most tests
 * use the fixture's own ticker and its recorders. The last ones use the process-wide pair, in
 * which the core ticker ticks the secondary one, and closing that pair is tested in separate
 * processes.
 */
#include "Misc/CoreTicker.h"
#include "Templates/StrongPtr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{
	// A ticker of the test's own, with delegates that record which of them fired and with what.
	struct FTickerTest : ::testing::Test
	{
		struct FFiring
		{
			int32 Tag;
			float Delta;
			bool operator==(const FFiring&) const = default;
		};

		FCoreTicker Ticker;
		std::vector<FFiring> Firings;

		// The recorder notes its tag and the delta, and its return value bKeep decides whether it
		// stays registered. It refers to the fixture, so it belongs only on tickers that don't
		// outlive the test.
		FDelegateId AddRecorder(int32 Tag, float Delay, bool bKeep = true)
		{
			return Ticker.AddTicker(TCallable<bool(float)>([this, Tag, bKeep](float Delta) {
				Firings.push_back({Tag, Delta});
				return bKeep;
			}), Delay);
		}

		// Clears the record first, so the result holds the firings of this one tick, in firing
		// order.
		std::vector<int32> TickTags(float Delta)
		{
			Firings.clear();
			Ticker.Tick(Delta);
			std::vector<int32> Tags;
			for (const FFiring& Firing : Firings)
			{
				Tags.push_back(Firing.Tag);
			}
			return Tags;
		}
	};

	struct FCountingTickerObject final : FCoreTickerObject
	{
		// The base class registers the object before bKeep is set. This works because registering
		// never calls Tick; the first call comes with a later tick of the ticker.
		explicit FCountingTickerObject(FCoreTicker& Ticker, bool bInKeep = true)
			: FCoreTickerObject(Ticker)
			, bKeep(bInKeep)
		{
		}
		bool Tick(float DeltaTime) override
		{
			++Ticks;
			LastDelta = DeltaTime;
			return bKeep;
		}
		bool bKeep;
		int32 Ticks = 0;
		float LastDelta = 0.0f;
	};

	struct FTickable
	{
		int32 Ticks = 0;
		bool Tick(float)
		{
			++Ticks;
			return true;
		}
	};
}

TEST_F(FTickerTest, DelegateWithDelayZeroFiresOnTheNextTickWithTheTickDelta)
{
	AddRecorder(1, 0.0f);
	EXPECT_TRUE(Firings.empty()) << "adding never fires";

	Ticker.Tick(0.25f);
	EXPECT_EQ(Firings, (std::vector<FFiring>{{1, 0.25f}}));
}

TEST_F(FTickerTest, KeptDelegateReArmsFromTheCurrentTimeWithoutCatchingUp)
{
	AddRecorder(1, 1.0f);
	// All deltas are multiples of 0.5, which floating point holds exactly, so a delegate due at
	// the very time of a tick does not depend on rounding.
	struct FStep
	{
		float Delta;
		int32 FiringsSoFar;
	};
	// Ticker times 0.5, 1 (due, equal times fire), 1.5, 2 (due), 4.5 (late: one firing, next due
	// at 5.5), 5, 5.5 (due).
	const FStep Steps[] = {{0.5f, 0}, {0.5f, 1}, {0.5f, 1}, {0.5f, 2}, {2.5f, 3}, {0.5f, 3}, {0.5f, 4}};
	for (const FStep& Step : Steps)
	{
		Ticker.Tick(Step.Delta);
		EXPECT_EQ(static_cast<int32>(Firings.size()), Step.FiringsSoFar) << "at ticker time " << Ticker.GetCurrentTime();
	}
	EXPECT_EQ(Firings.back().Delta, 0.5f) << "a firing receives the tick's delta, not the time since the last";
}

TEST_F(FTickerTest, DelegateReturningFalseFiresOnce)
{
	AddRecorder(1, 0.0f, false);
	AddRecorder(2, 0.0f, true);

	// The delegate added last fires first, because the list is examined from its end.
	EXPECT_EQ(TickTags(1.0f), (std::vector<int32>{2, 1}));
	EXPECT_EQ(TickTags(1.0f), std::vector<int32>{2});
}

TEST_F(FTickerTest, TimeStandsStillWhileTheTickerIsEmpty)
{
	Ticker.Tick(5.0f);
	// A tick with nothing registered returns without moving the time, so idle periods do not add
	// up.
	EXPECT_EQ(Ticker.GetCurrentTime(), 0.0);

	AddRecorder(1, 1.0f, false);
	EXPECT_TRUE(TickTags(0.5f).empty());
	EXPECT_EQ(TickTags(0.5f), std::vector<int32>{1});
	EXPECT_EQ(Ticker.GetCurrentTime(), 1.0);

	Ticker.Tick(10.0f);
	EXPECT_EQ(Ticker.GetCurrentTime(), 1.0) << "the only delegate was dropped";
}

TEST_F(FTickerTest, DelegateRemovingItselfWhileFiringStopsThoughItReturnsTrue)
{
	FDelegateId Self = 0;
	int32 Fired = 0;
	// Self is captured by reference because the handle exists only once AddTicker returns. It is
	// set by the time the delegate first fires.
	Self = Ticker.AddTicker(TCallable<bool(float)>([this, &Self, &Fired](float) {
		++Fired;
		Ticker.RemoveTicker(Self);
		return true;
	}), 0.0f);
	AddRecorder(2, 0.0f);

	Ticker.Tick(1.0f);
	// The second tick shows that the removal wins over the return value true, which would
	// otherwise have kept the delegate.
	Ticker.Tick(1.0f);
	EXPECT_EQ(Fired, 1);
	EXPECT_EQ(Firings.size(), 2u) << "the other delegate is unaffected";
}

TEST_F(FTickerTest, RemovingAnotherDelegateWhileFiringTakesItFromWhicheverArrayHoldsIt)
{
	// Examination starts at the end of the list and the order reverses on every tick: the remover
	// (added last) fires first on the first tick and last on the second.
	const FDelegateId Waiting = AddRecorder(1, 0.0f);
	const FDelegateId AlreadyFired = AddRecorder(2, 0.0f);
	bool bRemoveAlreadyFired = false;
	Ticker.AddTicker(TCallable<bool(float)>([&](float) {
		Ticker.RemoveTicker(bRemoveAlreadyFired ? AlreadyFired : Waiting);
		return true;
	}), 0.0f);

	EXPECT_EQ(TickTags(1.0f), std::vector<int32>{2}) << "a delegate not yet examined is taken from Elements";

	// Now the order is reversed: 2 fires before the remover and sits in NextElements.
	bRemoveAlreadyFired = true;
	EXPECT_EQ(TickTags(1.0f), std::vector<int32>{2});
	// In the third tick only the remover fires, and it records no tag. The handle it asks to
	// remove is already gone, which changes nothing.
	EXPECT_TRUE(TickTags(1.0f).empty()) << "the fired delegate was taken from NextElements";
}

TEST_F(FTickerTest, DelegateAddedWhileFiringWithDelayZeroFiresInTheSameTick)
{
	bool bAdded = false;
	Ticker.AddTicker(TCallable<bool(float)>([this, &bAdded](float) {
		// Without this guard each tick would register two more recorders.
		if (!bAdded)
		{
			bAdded = true;
			AddRecorder(7, 0.0f, false);
			// The ticker's time is already 0.5 when this is added, so it is due at 1.5: not in the
			// second tick at 1.0, but in the third.
			AddRecorder(8, 1.0f, false);
		}
		return true;
	}), 0.0f);

	EXPECT_EQ(TickTags(0.5f), std::vector<int32>{7});
	EXPECT_TRUE(TickTags(0.5f).empty());
	EXPECT_EQ(TickTags(0.5f), std::vector<int32>{8});
}

TEST_F(FTickerTest, DelegateWhoseObjectIsGoneIsDroppedWithoutACall)
{
	TStrongPtr<FTickable> Owner = MakeStrong<FTickable>();
	TWeakRef<FTickable> Observer(Owner);
	TSingleDelegate<bool(float)> Delegate;
	Delegate.BindWeak(Observer, &FTickable::Tick);
	Ticker.AddTicker(Delegate, 0.0f);
	// Gives up the local delegate's weak reference, so that later counts cover just Observer and
	// the copy held by the ticker.
	Delegate.Unbind();

	Ticker.Tick(1.0f);
	EXPECT_EQ(Owner->Ticks, 1);

	Owner.Reset();
	// Observer's weak reference keeps the control block alive after the object is gone, so its
	// count can still be read.
	FRefControlBlock* Block = Observer.GetControlBlock();
	EXPECT_EQ(Block->GetWeakRefCount(), 2);
	Ticker.Tick(1.0f);
	// Down from 2 to 1: the ticker let go of its delegate, and Observer holds the last reference.
	EXPECT_EQ(Block->GetWeakRefCount(), 1) << "the registration was dropped";
}

TEST_F(FTickerTest, RemovingAnUnknownHandleChangesNothingAndHandleZeroTakesUnboundOnes)
{
	const FDelegateId Handle = AddRecorder(1, 0.0f);
	Ticker.RemoveTicker(Handle + 1000);
	Ticker.RemoveTicker(0);
	EXPECT_EQ(TickTags(1.0f), std::vector<int32>{1});

	FCoreTicker OnlyUnbound;
	// An unbound delegate gets the handle 0 but is registered all the same, which is why removing
	// handle 0 has something to take.
	EXPECT_EQ(OnlyUnbound.AddTicker(TSingleDelegate<bool(float)>(), 0.0f), 0u);
	OnlyUnbound.RemoveTicker(0);
	OnlyUnbound.Tick(1.0f);
	EXPECT_EQ(OnlyUnbound.GetCurrentTime(), 0.0) << "the unbound registration was removed";

	OnlyUnbound.AddTicker(TSingleDelegate<bool(float)>(), 0.0f);
	OnlyUnbound.Tick(1.0f);
	OnlyUnbound.Tick(1.0f);
	// The first tick still finds one registration, so it advances the time to 1 and then drops it.
	// The second finds none and leaves the time alone.
	EXPECT_EQ(OnlyUnbound.GetCurrentTime(), 1.0) << "an unbound registration is dropped when first examined";
}

TEST_F(FTickerTest, TickFromInsideOwnDelegateIsIgnored)
{
	int32 Fired = 0;
	Ticker.AddTicker(TCallable<bool(float)>([this, &Fired](float) {
		++Fired;
		// The ticker is already in a tick here, so this call must return at once instead of
		// examining the half-processed list.
		Ticker.Tick(1.0f);
		return true;
	}), 0.0f);
	AddRecorder(2, 0.0f);

	Ticker.Tick(1.0f);
	Ticker.Tick(1.0f);
	EXPECT_EQ(Fired, 2);
	EXPECT_EQ(Firings.size(), 2u);
	// Two outer ticks of 1.0 each; nested ticks would have pushed the time further.
	EXPECT_EQ(Ticker.GetCurrentTime(), 2.0);
}

TEST_F(FTickerTest, TickerObjectTicksFromConstructionToDestruction)
{
	{
		FCountingTickerObject Object(Ticker);
		Ticker.Tick(0.5f);
		Ticker.Tick(0.25f);
		EXPECT_EQ(Object.Ticks, 2);
		EXPECT_EQ(Object.LastDelta, 0.25f);
	}
	Ticker.Tick(1.0f);
	// 0.5 + 0.25 from the two ticks above. The last tick adds nothing, because the destructor took
	// the object off the ticker.
	EXPECT_EQ(Ticker.GetCurrentTime(), 0.75) << "the destroyed object left the ticker empty";

	FCountingTickerObject Once(Ticker, false);
	Ticker.Tick(1.0f);
	Ticker.Tick(1.0f);
	EXPECT_EQ(Once.Ticks, 1) << "returning false unregisters the object";
}

TEST(CoreTicker, SecondaryTickerIsTickedByTheCoreTickerWithItsDelta)
{
	FCoreTicker* Core = FCoreTicker::GetCoreTicker();
	ASSERT_NE(Core, nullptr);
	EXPECT_EQ(FCoreTicker::GetCoreTicker(), Core);
	FCoreTicker* Secondary = FCoreTicker::GetSecondaryTicker();
	ASSERT_NE(Secondary, nullptr);
	EXPECT_NE(Secondary, Core);
	EXPECT_EQ(FCoreTicker::GetSecondaryTicker(), Secondary);

	std::vector<float> Deltas;
	const FDelegateId Handle = Secondary->AddTicker(TCallable<bool(float)>([&Deltas](float Delta) {
		Deltas.push_back(Delta);
		return true;
	}), 0.0f);
	// Only the core ticker is ticked. Asking for the secondary ticker above created it and
	// registered it there, so each delta is passed on unchanged.
	Core->Tick(0.125f);
	Core->Tick(0.5f);
	// The secondary ticker outlives this test, and the delegate refers to the local Deltas, so it
	// must be removed before the function returns.
	Secondary->RemoveTicker(Handle);
	EXPECT_EQ(Deltas, (std::vector<float>{0.125f, 0.5f}));
}

// The process-wide tickers can be closed only once per process: these run in a freshly started
// copy of the test program.
TEST(CoreTickerDeathTest, ClosingLeavesAnUncreatedTickerAbsent)
{
	// In this style the child process runs the test program from its start instead of continuing
	// from a fork. It therefore has no process-wide tickers left over from earlier tests, which
	// this check of uncreated tickers needs.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			FCoreTicker::CloseProcessTickers();
			const bool bBothAbsent = FCoreTicker::GetCoreTicker() == nullptr && FCoreTicker::GetSecondaryTicker() == nullptr;
			std::exit(bBothAbsent ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(CoreTickerDeathTest, ClosingDestroysTheSecondaryTickerAndKeepsTheCoreTicker)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The child reports through its exit code, 0 only if every condition holds. The core ticker
	// must be the same object as before, and its time must stand still in the tick after closing,
	// which shows that the secondary ticker's registration went away with it.
	EXPECT_EXIT(
		{
			FCoreTicker* Core = FCoreTicker::GetCoreTicker();
			FCoreTicker* Secondary = FCoreTicker::GetSecondaryTicker();
			bool bSecondaryFired = false;
			Secondary->AddTicker(TCallable<bool(float)>([&bSecondaryFired](float) {
				bSecondaryFired = true;
				return true;
			}), 0.0f);
			const double TimeBeforeClose = Core->GetCurrentTime();
			FCoreTicker::CloseProcessTickers();
			Core->Tick(1.0f);
			// The secondary ticker's registration was the core ticker's only one.
			const bool bOk = FCoreTicker::GetCoreTicker() == Core && FCoreTicker::GetSecondaryTicker() == nullptr
				&& !bSecondaryFired && Core->GetCurrentTime() == TimeBeforeClose;
			std::exit(bOk ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}
