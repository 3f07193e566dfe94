// Memory figures of the machine and the process, and the reaction to exhausted memory.
// Any thread may call.
#pragma once

#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"

struct FMemoryConstants
{
	uint64 TotalPhysical = 0;
	// The same value as TotalPhysical.
	uint64 TotalVirtual = 0;
	uint64 PageSize = 0;
	uint64 AllocationGranularity = 0;
	// The page size, but at least 64 KiB.
	uint64 OsAllocationGranularity = 0;
	// TotalPhysical in GiB, rounded up.
	uint32 TotalPhysicalGB = 0;
};

struct FPlatformMemory
{
	// Computed on first use, then kept.
	static const FMemoryConstants& GetMemoryConstants();

	// The usable size of a block that the C library's allocator handed out; 0 for null.
	static SIZE_T MallocSize(void* Block);

	// Called by the system allocator when an allocation of Size bytes fails: writes the memory
	// figures, calls the out-of-memory handlers, writes the failed request and ends the process
	// (there is nothing sensible to continue with). Only the first call reports: a call from
	// another thread meanwhile waits for that one to end the process, and a call from the
	// reporting thread itself (a handler whose allocation failed) ends the process at once.
	// The report itself takes nothing from the heap.
	[[noreturn]] static void OnOutOfMemory(uint64 Size, uint32 Alignment);

	// The handlers OnOutOfMemory calls, created on first use and kept for the process. They run on
	// the thread whose allocation failed, with the heap exhausted: a handler may release memory
	// but should not count on getting any. Add and remove handlers on one thread, before memory
	// runs short; adding takes heap memory, calling them does not.
	static TMultiDelegate<void()>& GetOutOfMemoryDelegate();
};
