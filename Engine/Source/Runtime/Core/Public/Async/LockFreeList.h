// Lock-free stacks of pool links. Links come from one process-wide pool and are named by 26-bit
// indices (0 means none); a stack head packs the top index with a tag that changes on every push
// and pop, so a head that was popped and pushed back between a reader's load and its
// compare-and-swap is not mistaken for the one it read. Links are never given back to the pool.
// Every operation may be called from any thread without a lock.
#pragma once

#include "CoreTypes.h"

#include <atomic>

struct FLockFreeLink
{
	// Inside a bundle: the index of the next link of the bundle. On a pointer stack: the pointer.
	std::atomic<UPTRINT> Payload{0};
	// The index of the next link on a stack.
	std::atomic<uint32> SingleNext{0};
};

// A 64-bit stack head: the low 26 bits are the index of the top link (0 = empty), the high 38
// bits a tag that grows by one on every successful push or pop.
struct FTaggedIndex
{
	static constexpr uint64 IndexMask = (uint64(1) << 26) - 1;
	static constexpr uint64 TagIncrement = uint64(1) << 26;

	std::atomic<uint64> Word{0};
};

// A thread's share of the pool: links are handed to threads in bundles of 64, so taking a link
// touches shared state once per 64 links.
struct FLockFreeLinkCache
{
	uint32 SpareBundle = 0;
	uint32 CurrentBundle = 0;
	int32 NumLeft = 0;

	// The calling thread's cache, made on first use; null only while the library loads or exits.
	static FLockFreeLinkCache* GetForCurrentThread();
	static void OnThreadExit(FLockFreeLinkCache&) {}
};

struct FLockFreeLinkAllocator
{
	static constexpr uint32 LinksPerBlock = 16384;
	static constexpr uint32 MaxBlocks = 4096;
	static constexpr uint32 MaxLinks = LinksPerBlock * MaxBlocks;
	static constexpr int32 LinksPerBundle = 64;

	// A cleared link's index, never 0. Running out of the 2^26 indices ends the process.
	static uint32 Alloc();
	// The link with this index; null for 0.
	static FLockFreeLink* IndexToLink(uint32 Index);
};

struct FLockFreeStack
{
	static void Push(FTaggedIndex& Head, uint32 Index);
	// The index of the link taken from the top, 0 when the stack was empty.
	static uint32 Pop(FTaggedIndex& Head);
};

struct FLockFreePointerStack
{
	// Pushes a new link that carries Pointer in its Payload.
	static void Push(FTaggedIndex& List, void* Pointer);
};
