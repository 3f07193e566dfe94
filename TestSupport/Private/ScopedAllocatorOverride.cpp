/*
 * Puts itself in place of GAllocator for its lifetime, recording calls and sizes while serving
 * them from the C library. Requests above StandInAbove get one shared static buffer instead, so
 * huge sizes can be asked for without the memory. Nested overrides must end in reverse order,
 * since each restores the allocator it found.
 */
#include "ScopedAllocatorOverride.h"

#include <cstdlib>
#include <cstring>

namespace
{
alignas(16) unsigned char GStandIn[FScopedAllocatorOverride::StandInBytes];
}

FScopedAllocatorOverride::FScopedAllocatorOverride(FRoundFunction InRound)
	: Previous(GAllocator)
	, Round(InRound)
{
	GAllocator = this;
}

FScopedAllocatorOverride::~FScopedAllocatorOverride()
{
	GAllocator = Previous;
}

void* FScopedAllocatorOverride::StandInBlock()
{
	return GStandIn;
}

void* FScopedAllocatorOverride::Malloc(SIZE_T Size, uint32 /*Alignment*/)
{
	++NumMallocs;
	return Size > StandInAbove ? GStandIn : std::malloc(Size ? Size : 1);
}

void* FScopedAllocatorOverride::TryMalloc(SIZE_T Size, uint32 Alignment)
{
	return Malloc(Size, Alignment);
}

void* FScopedAllocatorOverride::Realloc(void* Block, SIZE_T NewSize, uint32 /*Alignment*/)
{
	ReallocSizes.push_back(NewSize);
	if (NewSize == 0)
	{
		Free(Block);
		return nullptr;
	}
	if (NewSize > StandInAbove)
	{
		Free(Block);
		return GStandIn;
	}
	if (Block == GStandIn)
	{
		Block = nullptr;
	}
	return std::realloc(Block, NewSize);
}

void* FScopedAllocatorOverride::TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	return Realloc(Block, NewSize, Alignment);
}

void FScopedAllocatorOverride::Free(void* Block)
{
	if (Block)
	{
		++NumFrees;
		if (Block != GStandIn)
		{
			std::free(Block);
		}
	}
}

SIZE_T FScopedAllocatorOverride::RoundAllocationSize(SIZE_T Size, uint32 /*Alignment*/)
{
	RoundRequests.push_back(Size);
	// Without a rounding function, sizes pass through unchanged.
	return Round ? Round(Size) : Size;
}

const TCHAR* FScopedAllocatorOverride::GetAllocatorName() const
{
	return u"Test override";
}
