// Memory figures of the machine and the process, and the reaction to exhausted memory.
// Any thread may call.
#pragma once

#include "CoreTypes.h"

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

	// Called by the system allocator when an allocation of Size bytes fails; reports the memory
	// figures and ends the process (there is nothing sensible to continue with). A call made while
	// another is already reporting waits for that one to end the process.
	[[noreturn]] static void OnOutOfMemory(uint64 Size, uint32 Alignment);
};
