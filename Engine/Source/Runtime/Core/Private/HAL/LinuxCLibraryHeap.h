// The C library's heap as this platform offers it to the allocators. malloc hands out blocks
// aligned to 16 bytes; a larger alignment needs posix_memalign, and realloc would not keep it, so
// an over-aligned reallocation moves the block itself. malloc_usable_size stands in for the block
// size query of other platforms. Thread-safe, as the C library is.
#pragma once

#include "CoreTypes.h"

#include <cstdlib>
#include <malloc.h>

struct FLinuxCLibraryHeap
{
	// The alignment every malloc block already has.
	static constexpr uint64 MallocAlignment = 16;

	// A block of Size bytes aligned to Alignment (a power of two; 0 or at most 16 means malloc's
	// own), or null when the heap is exhausted. Inline: every allocation of the library without
	// memory functions of the application comes here.
	static void* Allocate(SIZE_T Size, uint64 Alignment)
	{
		return Alignment <= MallocAlignment ? std::malloc(Size) : AllocateAligned(Size, Alignment);
	}

	// realloc that keeps Alignment: a null block allocates, a size of 0 releases the block and gives
	// null. On failure the result is null and the block is left as it was.
	static void* Reallocate(void* Block, SIZE_T Size, uint64 Alignment);

	static void Release(void* Block) { std::free(Block); }

	// The bytes usable in a block of this heap (at least the size asked for).
	static SIZE_T UsableSize(void* Block) { return malloc_usable_size(Block); }

private:
	static void* AllocateAligned(SIZE_T Size, uint64 Alignment);
};
