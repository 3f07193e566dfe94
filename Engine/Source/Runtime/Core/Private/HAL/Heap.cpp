#include "HAL/Heap.h"

#include <cstdlib>

// Placeholder until the memory facade lands: plain C library allocation.
IAllocator* GAllocator = nullptr;

void IAllocator::WriteAllocatorStats(FOutputDevice&) {}

void* FHeap::Malloc(SIZE_T Size, uint32 Alignment)
{
	return GAllocator ? GAllocator->Malloc(Size, Alignment) : std::malloc(Size ? Size : 1);
}

void* FHeap::Realloc(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	if (GAllocator)
	{
		return GAllocator->Realloc(Block, NewSize, Alignment);
	}
	if (NewSize == 0)
	{
		std::free(Block);
		return nullptr;
	}
	return std::realloc(Block, NewSize);
}

void FHeap::Free(void* Block)
{
	if (Block)
	{
		GAllocator ? GAllocator->Free(Block) : std::free(Block);
	}
}

SIZE_T FHeap::RoundAllocationSize(SIZE_T Size, uint32 Alignment)
{
	return GAllocator ? GAllocator->RoundAllocationSize(Size, Alignment) : Size;
}
