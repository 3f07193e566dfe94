// An application allocator for tests: three C-style memory functions over the C library that
// remember every block they hand out. Releasing or reallocating a block they did not hand out, or
// a request that breaks the library's rule (alignment a power of two of at least 16, size a
// multiple of it), fails the running test. Install() puts them behind GAllocator through
// FQNVAllocator, once per process; from then on every FHeap block of the process is theirs.
// Reallocation always moves the block, so a stale pointer kept across it shows up under ASan.
// Thread-safe; the functions never allocate through FHeap or operator new themselves.
#pragma once

#include "CoreTypes.h"

struct FTrackingAllocator
{
	static void* Allocate(uint64 Size, uint64 Alignment);
	static void* Reallocate(void* Block, uint64 Size, uint64 Alignment);
	static void Release(void* Block);

	// Installs FQNVAllocator over the three functions the first time; every call makes sure they
	// are the installed ones (the process is aborted when another allocator got there first). Call
	// it from the test's main thread before starting threads, outside any FScopedAllocatorOverride.
	static void Install();

	static bool Owns(const void* Block);
	static SIZE_T NumLiveBlocks();
	// The sizes asked for of the live blocks, summed.
	static uint64 NumLiveBytes();
	// Blocks released or reallocated that the functions never handed out.
	static uint64 NumForeignBlocks();
	// Requests whose alignment or size broke the rule above.
	static uint64 NumRuleBreaks();

	// Requests made by the calling thread so far: allocations and reallocations to a non-zero
	// size, and releases.
	static uint64 NumAllocationsOnThisThread();
	static uint64 NumReleasesOnThisThread();
};
