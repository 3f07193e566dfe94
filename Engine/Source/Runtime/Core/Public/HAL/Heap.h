// The allocation facade through which all code of the library allocates.
// Every block comes from the one installed IAllocator (GAllocator); it is installed once, by the
// library's initialisation, before any thread of the library exists, and never replaced.
// Until then (static initialisation, or a process that never initialises the library) FHeap takes
// blocks from the C library and remembers them, so that they go back to the C library even after
// the application's allocator is installed. Any thread may call FHeap at any time.
#pragma once

#include "CoreTypes.h"

class FOutputDevice;

// The allocator interface. The slot order is the contract with the SDK allocator object.
class IAllocator
{
public:
	virtual ~IAllocator() = default;
	virtual bool Exec() { return false; }
	virtual void* Malloc(SIZE_T Size, uint32 Alignment) = 0;
	virtual void* TryMalloc(SIZE_T Size, uint32 Alignment) = 0;
	virtual void* Realloc(void* Block, SIZE_T NewSize, uint32 Alignment) = 0;
	virtual void* TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment) = 0;
	virtual void Free(void* Block) = 0;
	virtual SIZE_T RoundAllocationSize(SIZE_T Size, uint32 /*Alignment*/) { return Size; }
	virtual bool GetAllocationSize(void* /*Block*/, SIZE_T& /*OutSize*/) { return false; }
	virtual void Trim() {}
	virtual void SetupTLSCachesOnCurrentThread() {}
	virtual void ClearAndDisableTLSCachesOnCurrentThread() {}
	virtual void InitializeStatsMetadata() {}
	virtual void UpdateStats() {}
	virtual void DumpAllocatorStats() {}
	// Writes "Allocator Stats for <name>: (not implemented)" to the device.
	virtual void WriteAllocatorStats(FOutputDevice& Device);
	virtual bool IsThreadSafe() const { return true; }
	virtual bool CheckHeap() { return true; }
	virtual const TCHAR* GetAllocatorName() const = 0;

	// The line WriteAllocatorStats writes, as UTF-16 into Out (at most OutCapacity units, the
	// terminating zero included, cut short when it does not fit). Returns the full line's length.
	int32 FormatAllocatorStats(TCHAR* Out, int32 OutCapacity) const;
};

// The installed allocator; null until the library's initialisation installs the SDK allocator.
extern IAllocator* GAllocator;

struct FHeap
{
	static void* Malloc(SIZE_T Size, uint32 Alignment = 0);
	static void* Realloc(void* Block, SIZE_T NewSize, uint32 Alignment = 0);
	static void Free(void* Block);
	static SIZE_T RoundAllocationSize(SIZE_T Size, uint32 Alignment = 0);
};

// Frees the block and nulls the caller's pointer.
template <typename T>
inline void FreeAndNull(T*& Block)
{
	FHeap::Free(Block);
	Block = nullptr;
}
