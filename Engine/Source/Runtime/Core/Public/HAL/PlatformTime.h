// The process clock: seconds on a monotonic clock that neither jumps with the wall clock nor
// stops counting. Any thread may read it.
#pragma once

#include "CoreTypes.h"

struct FPlatformClock
{
	// Seconds per tick of the underlying clock.
	static const double SecondsPerCycle;
	// The reading taken while the library was loaded.
	static const double StartSeconds;

	// Every reading carries an offset of 2^24 seconds, so no reading is ever near zero.
	static double Seconds();
};
