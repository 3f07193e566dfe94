// The library's allocator over the C library, installed while it lives as QNV_Initialize installs
// it when the application gives no memory functions: FHeap then takes its own path over the C
// library (its small-block cache, the queues' node caches). Puts back whatever was installed
// before when it ends. Set it up before starting threads that allocate.
#pragma once

#include "HAL/QNVAllocator.h"

class FScopedCLibraryAllocator
{
public:
	FScopedCLibraryAllocator()
		: PreviousAllocator(GAllocator)
		, PreviousCLibraryAllocator(GHeapFastPath.CLibraryAllocator)
	{
		GAllocator = &Allocator;
		GHeapFastPath.CLibraryAllocator = &Allocator;
	}

	~FScopedCLibraryAllocator()
	{
		GAllocator = PreviousAllocator;
		GHeapFastPath.CLibraryAllocator = PreviousCLibraryAllocator;
	}

	FScopedCLibraryAllocator(const FScopedCLibraryAllocator&) = delete;
	FScopedCLibraryAllocator& operator=(const FScopedCLibraryAllocator&) = delete;

private:
	FQNVAllocator Allocator{nullptr, nullptr, nullptr};
	IAllocator* PreviousAllocator;
	const void* PreviousCLibraryAllocator;
};
