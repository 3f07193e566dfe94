#include "Misc/SdkClock.h"

#include "Misc/CachedUtcClock.h"
#include "Misc/CalendarTime.h"
#include "Misc/PlatformTickCounter.h"

#include <gtest/gtest.h>

namespace
{
// Clocks that move only when the test moves them, and count how often the UTC clock is read.
struct FFakeClockSources final : ICachedUtcClockSources
{
	double MonotonicSeconds() override { return Monotonic; }
	int64 UtcNowTicks() override
	{
		++UtcReads;
		return Utc;
	}
	uint64 PlatformTickCounter() override { return TickCounter; }

	double Monotonic = 16777216.0;
	int64 Utc = 637135694450000000;
	uint64 TickCounter = 0;
	int32 UtcReads = 0;
};

class CachedUtcClockTest : public testing::Test
{
protected:
	FFakeClockSources Sources;
	FCachedUtcClock Clock{Sources};
};
} // namespace

TEST_F(CachedUtcClockTest, TheFirstCallSamplesTheSystemClock)
{
	EXPECT_EQ(Clock.NowTicks(), Sources.Utc);
	EXPECT_EQ(Sources.UtcReads, 1);
}

TEST_F(CachedUtcClockTest, CallsInOneTickDifferOnlyByTheMonotonicTime)
{
	const int64 First = Clock.NowTicks();
	// A wall clock that jumps between the calls is not read again.
	Sources.Utc += 99 * FCalendarTime::TicksPerSecond;
	Sources.Monotonic += 0.25;
	EXPECT_EQ(Clock.NowTicks(), First + 2500000);
	Sources.Monotonic += 1.75e-7;
	EXPECT_EQ(Clock.NowTicks(), First + 2500002);
	EXPECT_EQ(Sources.UtcReads, 1);
}

TEST_F(CachedUtcClockTest, AStandingSampleIsKeptAcrossTicksUntilInvalidated)
{
	const int64 First = Clock.NowTicks();
	Sources.Utc += FCalendarTime::TicksPerHour;
	Sources.Monotonic += 1.0;
	++Sources.TickCounter;
	EXPECT_EQ(Clock.NowTicks(), First + FCalendarTime::TicksPerSecond);
	EXPECT_EQ(Sources.UtcReads, 1);
}

TEST_F(CachedUtcClockTest, InvalidatingSamplesAgainOnlyOnceTheTickCounterMoved)
{
	const int64 First = Clock.NowTicks();
	Sources.Utc += FCalendarTime::TicksPerHour;
	Sources.Monotonic += 2.0;

	// Same tick as the sample: the advanced cached value stands.
	Clock.Invalidate();
	EXPECT_EQ(Clock.NowTicks(), First + 2 * FCalendarTime::TicksPerSecond);
	EXPECT_EQ(Sources.UtcReads, 1);

	++Sources.TickCounter;
	EXPECT_EQ(Clock.NowTicks(), Sources.Utc);
	EXPECT_EQ(Sources.UtcReads, 2);

	// The new sample stands again until the next invalidation.
	Sources.Monotonic += 0.5;
	EXPECT_EQ(Clock.NowTicks(), Sources.Utc + 5000000);
	EXPECT_EQ(Sources.UtcReads, 2);
}

TEST(SdkClock, TheProcessClocksAgree)
{
	EXPECT_GE(MonotonicSeconds(), 16777216.0);
	const int64 Before = UtcNowTicks();
	const int64 Cached = CachedUtcNowTicks();
	const int64 After = UtcNowTicks();
	// Whether this call sampled or extrapolates an earlier sample, it tracks the system clock.
	EXPECT_GE(Cached, Before - FCalendarTime::TicksPerSecond);
	EXPECT_LE(Cached, After + FCalendarTime::TicksPerSecond);
	EXPECT_GE(CachedUtcNowTicks(), Cached);
}

TEST(SdkClock, TheTickCounterRisesByOnePerTick)
{
	const uint64 Before = GPlatformTickCounter.load();
	IncrementPlatformTickCounter();
	IncrementPlatformTickCounter();
	EXPECT_EQ(GPlatformTickCounter.load(), Before + 2);
}
