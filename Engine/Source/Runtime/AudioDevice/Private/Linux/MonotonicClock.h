// CLOCK_MONOTONIC in nanoseconds, and a sleep to an absolute deadline on it: the device threads
// keep their periods on absolute deadlines so that a late wake-up does not shift every later one.
#pragma once

#include "CoreTypes.h"

#include <cerrno>
#include <time.h>

inline int64 MonotonicNowNs()
{
	timespec Now{};
	clock_gettime(CLOCK_MONOTONIC, &Now);
	return static_cast<int64>(Now.tv_sec) * 1'000'000'000 + Now.tv_nsec;
}

inline void SleepUntilMonotonicNs(int64 DeadlineNs)
{
	timespec Deadline{};
	Deadline.tv_sec = static_cast<time_t>(DeadlineNs / 1'000'000'000);
	Deadline.tv_nsec = static_cast<long>(DeadlineNs % 1'000'000'000);
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Deadline, nullptr) == EINTR)
	{
	}
}
