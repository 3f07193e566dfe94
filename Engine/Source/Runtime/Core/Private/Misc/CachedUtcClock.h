// The cached UTC clock behind CachedUtcNowTicks, with the readings it takes given as an interface so
// that a test can drive it with a clock and a tick counter of its own. One thread at a time.
#pragma once

#include "CoreTypes.h"

class ICachedUtcClockSources
{
public:
	virtual double MonotonicSeconds() = 0;
	virtual int64 UtcNowTicks() = 0;
	virtual uint64 PlatformTickCounter() = 0;

protected:
	~ICachedUtcClockSources() = default;
};

class FCachedUtcClock
{
public:
	// The sources must outlive the clock.
	constexpr explicit FCachedUtcClock(ICachedUtcClockSources& InSources)
		: Sources(InSources)
	{
	}

	// Samples when no sample stands and the counter has moved since the last one (a first call
	// always samples: the counter is never -1); otherwise the sample advanced by the monotonic time
	// elapsed since it, rounded to the nearest tick.
	int64 NowTicks();
	void Invalidate() { bSampled = 0; }

private:
	ICachedUtcClockSources& Sources;
	uint8 bSampled = 0;
	int64 SampleTickNumber = -1;
	double SampleMonotonicSeconds = 0.0;
	int64 SampleUtcTicks = 0;
};
