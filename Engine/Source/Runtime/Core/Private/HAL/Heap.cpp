#include "HAL/Heap.h"

#include "HAL/StartupHeap.h"

IAllocator* GAllocator = nullptr;

void* FHeap::Malloc(SIZE_T Size, uint32 Alignment)
{
	IAllocator* Allocator = GAllocator;
	return Allocator ? Allocator->Malloc(Size, Alignment) : FStartupHeap::Malloc(Size, Alignment);
}

void* FHeap::Realloc(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	IAllocator* Allocator = GAllocator;
	if (!Allocator)
	{
		return FStartupHeap::Realloc(Block, NewSize, Alignment);
	}
	void* Moved = nullptr;
	if (Block && FStartupHeap::ReallocIfHeld(Block, NewSize, Alignment, *Allocator, Moved))
	{
		return Moved;
	}
	return Allocator->Realloc(Block, NewSize, Alignment);
}

void FHeap::Free(void* Block)
{
	if (!Block)
	{
		return;
	}
	IAllocator* Allocator = GAllocator;
	if (!Allocator)
	{
		FStartupHeap::Free(Block);
	}
	else if (!FStartupHeap::FreeIfHeld(Block))
	{
		Allocator->Free(Block);
	}
}

SIZE_T FHeap::RoundAllocationSize(SIZE_T Size, uint32 Alignment)
{
	IAllocator* Allocator = GAllocator;
	return Allocator ? Allocator->RoundAllocationSize(Size, Alignment) : Size;
}

// The output device arrives with logging; until then there is nothing to write to, and
// FormatAllocatorStats gives the line.
void IAllocator::WriteAllocatorStats(FOutputDevice&) {}

int32 IAllocator::FormatAllocatorStats(TCHAR* Out, int32 OutCapacity) const
{
	const TCHAR* const Parts[] = {u"Allocator Stats for ", GetAllocatorName(), u": (not implemented)"};
	int32 Length = 0;
	for (const TCHAR* Part : Parts)
	{
		for (; *Part; ++Part, ++Length)
		{
			if (Length < OutCapacity - 1)
			{
				Out[Length] = *Part;
			}
		}
	}
	if (OutCapacity > 0)
	{
		Out[Length < OutCapacity - 1 ? Length : OutCapacity - 1] = 0;
	}
	return Length;
}
