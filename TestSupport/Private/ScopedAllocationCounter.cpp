/*
 * Counts the calling thread's allocations and releases since construction, as differences from two
 * starting values; read it on the thread that made it.
 */
#include "ScopedAllocationCounter.h"

#include "TrackingAllocator.h"

FScopedAllocationCounter::FScopedAllocationCounter()
{
	// Comes before the starting values are read, so that the probe block of a first Install is not
	// counted.
	FTrackingAllocator::Install();
	StartAllocations = FTrackingAllocator::NumAllocationsOnThisThread();
	StartReleases = FTrackingAllocator::NumReleasesOnThisThread();
}

uint64 FScopedAllocationCounter::NumAllocations() const
{
	return FTrackingAllocator::NumAllocationsOnThisThread() - StartAllocations;
}

uint64 FScopedAllocationCounter::NumReleases() const
{
	return FTrackingAllocator::NumReleasesOnThisThread() - StartReleases;
}
