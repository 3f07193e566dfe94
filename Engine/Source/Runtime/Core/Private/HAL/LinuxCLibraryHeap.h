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

	// The bytes usable in a block of this heap (at least the size asked for). Inline: FHeap asks it
	// of every block it frees over the C library.
	static SIZE_T UsableSize(void* Block) { return malloc_usable_size(Block); }

	// The size of the chunk that holds a block of this process's malloc, read from the word before
	// the block where the C library keeps it (the three low bits are flags): a multiple of 16, of
	// which the block may use all but that word. That is malloc_usable_size's answer plus 8 for
	// every block malloc, realloc or posix_memalign handed out, on any thread and in any arena,
	// except a block the C library mapped on its own, which is whole pages and loses a second word.
	// True only where CanReadChunkHeaders holds.
	static SIZE_T ChunkBytesFromHeader(const void* Block)
	{
		// Through the address as a number: the compiler would otherwise take the word before a block
		// it saw malloc return for a read outside that block.
		return *reinterpret_cast<const SIZE_T*>(reinterpret_cast<UPTRINT>(Block) - sizeof(SIZE_T)) & ~SIZE_T(7);
	}
	static constexpr SIZE_T ChunkHeaderBytes = sizeof(SIZE_T);

	// Whether ChunkBytesFromHeader holds in this process: malloc, free,
	// realloc, posix_memalign and malloc_usable_size are the C library's own (no other malloc put
	// in their place, no checking layer of the C library's), and blocks of a range of sizes and
	// alignments read as malloc_usable_size says. Asks the C library each time: call it once.
	static bool CanReadChunkHeaders();

private:
	static void* AllocateAligned(SIZE_T Size, uint64 Alignment);
};
