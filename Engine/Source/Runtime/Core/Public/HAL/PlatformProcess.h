// Process-level services: sleeping, whether the process may use threads, the calling thread's id.
// Any thread may call.
#pragma once

#include "CoreTypes.h"

struct FPlatformProcess
{
	// Sleeps for the given seconds; below one microsecond (0 included) it only yields the rest of
	// the calling thread's time slice.
	static void Sleep(float Seconds);

	// Whether the library may start threads and block on events.
	static bool SupportsMultithreading();

	// The system's number for the calling thread (the kernel thread id); never 0.
	static uint32 GetCurrentThreadId();
};
