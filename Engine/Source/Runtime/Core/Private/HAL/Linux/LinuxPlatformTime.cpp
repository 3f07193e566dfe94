/*
 * Reads the monotonic clock as seconds, counted in nanosecond cycles plus a fixed offset, and
 * keeps the value at static initialisation.
 */
#include "HAL/PlatformTime.h"

#include <time.h>

const double FPlatformClock::SecondsPerCycle = 1e-9;

double FPlatformClock::Seconds()
{
	timespec Now;
	clock_gettime(CLOCK_MONOTONIC, &Now);
	const uint64 Cycles = static_cast<uint64>(Now.tv_sec) * 1000000000ull + static_cast<uint64>(Now.tv_nsec);
	return static_cast<double>(Cycles) * SecondsPerCycle + 16777216.0;
}

const double FPlatformClock::StartSeconds = FPlatformClock::Seconds();
