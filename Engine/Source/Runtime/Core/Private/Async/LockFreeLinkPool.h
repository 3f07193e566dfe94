// The process-wide state of the link pool, visible to the tests of the pool.
#pragma once

#include "Async/LockFreeList.h"

struct FLockFreeLinkPool
{
	std::atomic<FLockFreeLink*> Blocks[FLockFreeLinkAllocator::MaxBlocks] = {};
	// The next index to hand out; starts at 1 so index 0 is never used.
	std::atomic<uint32> NumLinks{1};
	// Whole bundles given back; nothing fills it yet, the allocator reads it first.
	FTaggedIndex RecycledBundles;
};

FLockFreeLinkPool& GetLockFreeLinkPool();
