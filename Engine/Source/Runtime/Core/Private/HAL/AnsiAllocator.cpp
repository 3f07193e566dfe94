/*
 * Serves allocations from the C library heap. The Try methods return null on failure, while Malloc
 * and Realloc also report that failure as out of memory.
 */
#include "HAL/AnsiAllocator.h"

#include "HAL/LinuxCLibraryHeap.h"
#include "HAL/PlatformMemory.h"

void* FAnsiAllocator::Malloc(SIZE_T Size, uint32 Alignment)
{
	void* Block = TryMalloc(Size, Alignment);
	// A null result for a size of 0 is not treated as a failure; Realloc follows the same rule.
	if (!Block && Size != 0)
	{
		FPlatformMemory::OnOutOfMemory(Size, Alignment);
	}
	return Block;
}

void* FAnsiAllocator::TryMalloc(SIZE_T Size, uint32 Alignment)
{
	return FLinuxCLibraryHeap::Allocate(Size, Alignment);
}

void* FAnsiAllocator::Realloc(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	void* Result = TryRealloc(Block, NewSize, Alignment);
	if (!Result && NewSize != 0)
	{
		FPlatformMemory::OnOutOfMemory(NewSize, Alignment);
	}
	return Result;
}

void* FAnsiAllocator::TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	return FLinuxCLibraryHeap::Reallocate(Block, NewSize, Alignment);
}

void FAnsiAllocator::Free(void* Block)
{
	FLinuxCLibraryHeap::Release(Block);
}

bool FAnsiAllocator::GetAllocationSize(void* Block, SIZE_T& OutSize)
{
	// On null, OutSize is left as it was.
	if (!Block)
	{
		return false;
	}
	OutSize = FLinuxCLibraryHeap::UsableSize(Block);
	return true;
}

const TCHAR* FAnsiAllocator::GetAllocatorName() const
{
	return u"ANSI";
}
