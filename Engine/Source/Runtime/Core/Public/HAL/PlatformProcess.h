// Process-level services: sleeping, whether the process may use threads and whether it runs
// unattended. Any thread may call.
#pragma once

#include "CoreTypes.h"

struct FPlatformProcess
{
	// Sleeps for the given seconds; below one microsecond (0 included) it only yields the rest of
	// the calling thread's time slice.
	static void Sleep(float Seconds);

	// Whether the library may start threads and block on events: true until the command line is
	// set; then false when it holds the switch "nothreading", read once.
	static bool SupportsMultithreading();
};

// Whether the command line holds the switch "UNATTENDED" (no one is there to answer questions);
// read once, on the first call.
bool IsUnattendedMode();
