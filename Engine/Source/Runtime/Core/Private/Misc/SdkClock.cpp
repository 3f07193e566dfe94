/*
 * Gives monotonic seconds, UTC ticks and a cached UTC time. The cached time pairs one wall-clock
 * sample with a monotonic reading and adds the monotonic time elapsed since.
 */
#include "Misc/SdkClock.h"

#include "CachedUtcClock.h"
#include "HAL/PlatformTime.h"
#include "Misc/CalendarTime.h"
#include "Misc/PlatformTickCounter.h"

#include <cmath>

namespace
{
class FSystemClockSources final : public ICachedUtcClockSources
{
public:
	// The leading :: picks the free function; without it the method would call itself.
	double MonotonicSeconds() override { return ::MonotonicSeconds(); }
	int64 UtcNowTicks() override { return ::UtcNowTicks(); }
	uint64 PlatformTickCounter() override { return GPlatformTickCounter.load(std::memory_order_relaxed); }
};

constinit FSystemClockSources GSystemClockSources;
constinit FCachedUtcClock GCachedUtcClock(GSystemClockSources);
} // namespace

int64 FCachedUtcClock::NowTicks()
{
	const int64 TickNumber = static_cast<int64>(Sources.PlatformTickCounter());
	// While bSampled is set the sample is kept, however far the tick counter moves.
	if (!bSampled && SampleTickNumber != TickNumber)
	{
		bSampled = 1;
		SampleTickNumber = TickNumber;
		SampleMonotonicSeconds = Sources.MonotonicSeconds();
		SampleUtcTicks = Sources.UtcNowTicks();
		return SampleUtcTicks;
	}
	const double Elapsed = Sources.MonotonicSeconds() - SampleMonotonicSeconds;
	// Adding 0.5 before the floor rounds to the nearest tick: 1.5 seconds adds 15,000,000.
	return SampleUtcTicks + static_cast<int64>(std::floor(Elapsed * 10000000.0 + 0.5));
}

double MonotonicSeconds()
{
	return FPlatformClock::Seconds();
}

int64 UtcNowTicks()
{
	return FCalendarTime::UtcNow().GetTicks();
}

int64 CachedUtcNowTicks()
{
	return GCachedUtcClock.NowTicks();
}

void InvalidateCachedUtcNow()
{
	GCachedUtcClock.Invalidate();
}
