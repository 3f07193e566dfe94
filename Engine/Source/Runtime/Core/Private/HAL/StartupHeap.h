// The heap FHeap uses while no allocator is installed. Its blocks come from the C library, and
// each is remembered (address and size) until it is freed: once the application's allocator is
// installed, FHeap asks here first so that such a block is released or moved by the C library and
// never reaches the application's release function, which would not know it.
//
// Installing the allocator freezes what is remembered (Freeze): the blocks move into an immutable
// table sorted by address, searched without a lock, each entry with a flag that says whether its
// block is still held. Start-up blocks mostly live as long as the process, so every Free and
// Realloc after installation asks this table; a lock there would serialise every thread that
// frees. Nothing is remembered after installation in a real process; should the heap be used
// without an allocator again (tests do), the new blocks go to the locked registry until the next
// Freeze, which makes them a further table. Thread-safe.
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"

#include <atomic>

class FStartupHeap
{
public:
	// Before installation.
	static void* Malloc(SIZE_T Size, uint32 Alignment);
	static void* Realloc(void* Block, SIZE_T NewSize, uint32 Alignment);
	static void Free(void* Block);

	// Moves every block remembered so far into a table searched without a lock. Called when an
	// allocator is installed, before other threads use it.
	static void Freeze();

	// After installation: when Block is one of this heap's blocks, releases it and returns true.
	static bool FreeIfHeld(void* Block)
	{
		return MayHold(Block) && FreeIfHeldSlow(Block);
	}

	// After installation: when Block is one of this heap's blocks, moves it into a block of
	// Installed (none for a size of 0), releases it, stores the result in OutBlock and returns true.
	static bool ReallocIfHeld(void* Block, SIZE_T NewSize, uint32 Alignment, IAllocator& Installed, void*& OutBlock)
	{
		return MayHold(Block) && ReallocIfHeldSlow(Block, NewSize, Alignment, Installed, OutBlock);
	}

	// How many blocks are remembered, frozen or not.
	static SIZE_T NumHeld() { return NumHeldBlocks.load(std::memory_order_relaxed); }
	// How many of them are in the locked registry (remembered since the last Freeze).
	static SIZE_T NumUnfrozen();

private:
	// A thread that frees a remembered block learned of the block after it was remembered (and
	// frozen), so relaxed loads of these cannot miss it.
	static std::atomic<SIZE_T> NumHeldBlocks;
	static std::atomic<SIZE_T> NumUnfrozenBlocks;

	// False when Block cannot be one of this heap's: outside the bounds in GHeapFastPath (the
	// allocator's blocks mostly are: threads take theirs from other arenas).
	static bool MayHold(const void* Block)
	{
		const UPTRINT Address = reinterpret_cast<UPTRINT>(Block);
		return Address >= GHeapFastPath.LowestStartupAddress.load(std::memory_order_relaxed)
			&& Address <= GHeapFastPath.HighestStartupAddress.load(std::memory_order_relaxed)
			&& NumHeldBlocks.load(std::memory_order_relaxed) != 0;
	}

	// Sets the bounds FHeap checks: every address while blocks wait unfrozen, else the frozen
	// tables' addresses. Under the registry's lock.
	static void PublishBounds();

	static void Remember(void* Block, SIZE_T Size);
	// Remembers again a block that Forget gave up, in its frozen entry when it had one.
	static void Restore(void* Block, SIZE_T Size);
	// Forgets Block, frozen or not, and gives its size; false when it is not remembered.
	static bool Forget(void* Block, SIZE_T& OutSize);
	static bool FreeIfHeldSlow(void* Block);
	static bool ReallocIfHeldSlow(void* Block, SIZE_T NewSize, uint32 Alignment, IAllocator& Installed, void*& OutBlock);
};
