/*
 * Keeps a growable stack of property pointers; copying duplicates the pointers, not the
 * properties. Pushes and pops advance UpdateCount, and a copy takes over the source's count as
 * well.
 */
#include "Serialization/ArchivePropertyChain.h"

#include "HAL/Heap.h"

#include <cstring>

FArchivePropertyChain::FArchivePropertyChain(const FArchivePropertyChain& Other)
{
	*this = Other;
}

FArchivePropertyChain& FArchivePropertyChain::operator=(const FArchivePropertyChain& Other)
{
	if (this != &Other)
	{
		Reserve(Other.Count);
		if (Other.Count > 0)
		{
			std::memcpy(GetProperties(), Other.GetProperties(), sizeof(FProperty*) * static_cast<SIZE_T>(Other.Count));
		}
		Count = Other.Count;
		UpdateCount = Other.UpdateCount;
	}
	return *this;
}

FArchivePropertyChain::~FArchivePropertyChain()
{
	FHeap::Free(Heap);
}

void FArchivePropertyChain::Push(FProperty* Property)
{
	// A full chain of 16 grows to 16 + 6 + 16 = 38 entries.
	if (Count == Capacity)
	{
		// Three eighths plus 16 more each time, as arrays grow.
		Reserve(Count + 3 * Count / 8 + 16);
	}
	GetProperties()[Count++] = Property;
	BumpUpdateCount();
}

// Popping an empty chain removes nothing but still advances UpdateCount.
void FArchivePropertyChain::Pop()
{
	if (Count > 0)
	{
		--Count;
	}
	BumpUpdateCount();
}

void FArchivePropertyChain::BumpUpdateCount()
{
	// Skips 0 when the counter wraps around.
	if (++UpdateCount == 0)
	{
		UpdateCount = 1;
	}
}

void FArchivePropertyChain::Reserve(int32 NewCapacity)
{
	if (NewCapacity <= Capacity)
	{
		return;
	}
	FProperty** NewHeap = static_cast<FProperty**>(FHeap::Malloc(sizeof(FProperty*) * static_cast<SIZE_T>(NewCapacity)));
	if (Count > 0)
	{
		// The old storage must be copied before Heap is freed and replaced.
		std::memcpy(NewHeap, GetProperties(), sizeof(FProperty*) * static_cast<SIZE_T>(Count));
	}
	FHeap::Free(Heap);
	Heap = NewHeap;
	Capacity = NewCapacity;
}
