// Lets a test see FHeap as it is before any allocator is installed, even when an earlier test in
// the same process installed one. Set it up before starting threads; every block taken while it
// lives must be freed while it lives.
#pragma once

#include "HAL/Heap.h"

class FNoAllocatorScope
{
public:
	FNoAllocatorScope() : Saved(GAllocator) { GAllocator = nullptr; }
	~FNoAllocatorScope() { GAllocator = Saved; }
	FNoAllocatorScope(const FNoAllocatorScope&) = delete;
	FNoAllocatorScope& operator=(const FNoAllocatorScope&) = delete;

private:
	IAllocator* Saved;
};
