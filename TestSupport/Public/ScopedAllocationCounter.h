// Counts the heap requests that the calling thread makes through FHeap while the counter lives,
// for "allocates nothing" and "allocates once" checks. The first counter in a process installs
// FTrackingAllocator (installation is permanent, and one is all the process needs).
// Blocks made before that came from the C library and go back to it uncounted: when a test counts
// releases, it calls FTrackingAllocator::Install() before building the objects under test.
#pragma once

#include "CoreTypes.h"

class FScopedAllocationCounter
{
public:
	FScopedAllocationCounter();

	// Blocks obtained or resized (Malloc, and Realloc to a non-zero size) since construction.
	uint64 NumAllocations() const;
	// Blocks released (Free, and Realloc to size 0) since construction.
	uint64 NumReleases() const;

private:
	uint64 StartAllocations;
	uint64 StartReleases;
};
