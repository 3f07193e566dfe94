// The process-wide count of platform ticks: 0 when the library is loaded, raised by one at the end of
// every platform tick. Code that must do something at most once per tick (the cached UTC clock, the
// flushing of telemetry) remembers the value it last acted on and compares. Any thread may read it;
// only the ticking thread raises it.
#pragma once

#include "CoreTypes.h"

#include <atomic>

extern std::atomic<uint64> GPlatformTickCounter;

// Called by the platform frame once, as the last step of each tick.
void IncrementPlatformTickCounter();
