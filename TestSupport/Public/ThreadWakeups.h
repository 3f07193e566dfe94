// How often each thread of the process went to sleep and was woken, read from the kernel's
// per-thread "voluntary_ctxt_switches" (/proc/self/task/*/status): a thread that waits on a timer,
// an event or a socket adds one each time it blocks. For tests and benchmarks that check that an
// idle library leaves its threads asleep. Any thread may call; the process's threads only.
#pragma once

#include "CoreTypes.h"

#include <functional>
#include <string>
#include <vector>

struct FThreadWakeups
{
	int64 ThreadId = 0;
	// The thread's name as the kernel keeps it (at most 15 characters).
	std::string Name;
	int64 Wakeups = 0;
};

// Every thread of the process now, with its count so far.
std::vector<FThreadWakeups> ReadThreadWakeups();

// Runs During (Seconds of work or waiting of the caller's choice) and answers the wake-ups each
// thread made meanwhile: the threads alive at both ends, except the calling thread.
std::vector<FThreadWakeups> CountThreadWakeups(const std::function<void()>& During);
