/*
 * Supplies over-aligned blocks and reallocation, the parts of the heap wrapper that plain malloc
 * cannot serve.
 */
#include "HAL/LinuxCLibraryHeap.h"

#include <cstdlib>
#include <cstring>

void* FLinuxCLibraryHeap::AllocateAligned(SIZE_T Size, uint64 Alignment)
{
	void* Block = nullptr;
	return posix_memalign(&Block, static_cast<SIZE_T>(Alignment), Size) == 0 ? Block : nullptr;
}

void* FLinuxCLibraryHeap::Reallocate(void* Block, SIZE_T Size, uint64 Alignment)
{
	if (!Block)
	{
		return Allocate(Size, Alignment);
	}
	if (Size == 0)
	{
		std::free(Block);
		return nullptr;
	}
	if (Alignment <= MallocAlignment)
	{
		return std::realloc(Block, Size);
	}
	void* Moved = Allocate(Size, Alignment);
	if (Moved)
	{
		const SIZE_T OldSize = UsableSize(Block);
		// The smaller size keeps the copy inside both blocks; the usable size may exceed what was
		// once asked for.
		std::memcpy(Moved, Block, OldSize < Size ? OldSize : Size);
		std::free(Block);
	}
	return Moved;
}
