// What a process holds, for tests that repeat a cycle many times and check that it gives back what
// it takes: the live blocks and bytes of the tracking allocator (FTrackingAllocator::Install first),
// the bytes the C library's heap holds (what third-party libraries allocate on their own), the
// open descriptors and the threads. Measured in a process of its own (ScenarioProcess.h), so that
// nothing else runs beside the cycles.
#pragma once

#include "CoreTypes.h"

#include <functional>

struct FFootprint
{
	int64 Blocks = 0;
	int64 Bytes = 0;
	// -1 where the C heap cannot be measured.
	int64 CHeapBytes = -1;
	int64 Descriptors = 0;
	int64 Threads = 0;
};

FFootprint TakeFootprint();

// Runs Cycle WarmUp times, takes the footprint once Settle returns, runs it Cycles more times and
// takes the footprint again. The growth may not exceed a fixed allowance for what is filled once (a
// pooled connection, a hash table's next size) plus less than a block per few cycles, so that even
// one small block kept per cycle fails; threads may not grow at all. Prints the growth as a line
// "[ growth   ] Name over N cycles: ...".
void ExpectBoundedGrowth(const char* Name, int WarmUp, int Cycles, const std::function<void(int)>& Cycle,
	const std::function<void()>& Settle);
