// The clocks of the service code: a monotonic clock in seconds for elapsed times, and UTC "now" in
// 100-nanosecond ticks (FCalendarTime) for comparing with server-issued times. Many checks in one
// platform tick ask for "now", so the UTC reading is sampled at most once and then advanced by the
// monotonic clock: all checks of a tick agree and cost no system call.
// MonotonicSeconds and UtcNowTicks may be called from any thread; the cached clock belongs to the
// ticking thread and has no lock.
#pragma once

#include "CoreTypes.h"

// The same reading as FPlatformClock::Seconds (offset by 2^24 seconds; only differences mean
// anything).
double MonotonicSeconds();

// FCalendarTime::UtcNow in ticks, read from the system now.
int64 UtcNowTicks();

// UTC now in ticks from the cache: the first call samples the system clock; every later call gives
// the sample advanced by the monotonic time elapsed since it. After InvalidateCachedUtcNow the
// next call in a later platform tick samples again; within the tick of the sample the advanced
// value stands.
int64 CachedUtcNowTicks();

// For a caller that finds the cached time too old for a check (an expiry it says has passed): call
// this when the platform tick counter has moved since the sample, then ask again.
void InvalidateCachedUtcNow();
