// The allocation facade through which all code of the library allocates.
// Every block comes from the one installed IAllocator (GAllocator); it is installed once, by the
// library's initialisation, before any thread of the library exists, and never replaced.
// Until then (static initialisation, or a process that never initialises the library) FHeap takes
// blocks from the C library and remembers them, so that they go back to the C library even after
// the application's allocator is installed. Any thread may call FHeap at any time.
#pragma once

#include "CoreTypes.h"

#include <atomic>
#include <cstdlib>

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

// What FHeap's inline paths read, on a cache line of its own that is written only at installation
// and while the start-up heap remembers blocks, so the threads that allocate never contend on it.
struct alignas(64) FHeapFastPath
{
	// The installed allocator when it runs over the C library's own functions (the application gave
	// none). Otherwise an address GAllocator never holds, null included, so that the comparison
	// fails: allocators installed by the application or by tests see every call.
	const void* CLibraryAllocator;
	// Every block the start-up heap may still hold lies between these addresses: an address outside
	// them is released without asking it. The frozen blocks' lowest and highest address, widened to
	// every address while blocks wait unfrozen; the two are written apart, and any mix of their
	// values still covers every held block (see StartupHeap.cpp).
	std::atomic<UPTRINT> LowestStartupAddress;
	std::atomic<UPTRINT> HighestStartupAddress;
};
extern FHeapFastPath GHeapFastPath;

// Whether FHeap's path over the C library serves small blocks from pages of its own instead of the
// C library (see SmallBlockPages.h). Never under a sanitizer, which must see every block made and
// freed to find a use after free, a double free, a read of uninitialised memory or a race on a
// reused block.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QNV_HEAP_SMALL_BLOCK_PAGES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) \
	|| __has_feature(hwaddress_sanitizer)
#define QNV_HEAP_SMALL_BLOCK_PAGES 0
#endif
#endif
#ifndef QNV_HEAP_SMALL_BLOCK_PAGES
#define QNV_HEAP_SMALL_BLOCK_PAGES 1
#endif

// Malloc and Free are inline for the common case of the C library's allocator (an alignment malloc
// gives, a block outside the start-up blocks): the C library is called at the call site, with the
// same sizes and the same out-of-memory report as the allocator's own path. Everything else takes
// the out-of-line path. On that common path, requests of 1 to 4096 bytes are served from the
// calling thread's pages of small blocks (SmallBlockPages.h) rather than the C library; every path
// that frees or reallocates a block recognises those blocks by their address.
struct FHeap
{
	static constexpr bool bUsesSmallBlockPages = QNV_HEAP_SMALL_BLOCK_PAGES != 0;

	static void* Malloc(SIZE_T Size, uint32 Alignment = 0)
	{
		if (GAllocator == GHeapFastPath.CLibraryAllocator && Alignment <= CLibraryAlignment && Size <= MaxDirectSize) [[likely]]
		{
			if constexpr (bUsesSmallBlockPages)
			{
				// Zero sizes keep the C library's own answer.
				if (Size - 1 < MaxSmallBlockSize)
				{
					return MallocSmall(Size, Alignment);
				}
			}
			// Sizes are rounded up to the 16-byte alignment, as the allocator does.
			void* Block = std::malloc((Size + (CLibraryAlignment - 1)) & ~SIZE_T(CLibraryAlignment - 1));
			return Block ? Block : OnDirectMallocFailed(Size, Alignment);
		}
		return MallocOutOfLine(Size, Alignment);
	}

	static void* Realloc(void* Block, SIZE_T NewSize, uint32 Alignment = 0);

	static void Free(void* Block)
	{
		const UPTRINT Address = reinterpret_cast<UPTRINT>(Block);
		if (GAllocator == GHeapFastPath.CLibraryAllocator
			&& (Address < GHeapFastPath.LowestStartupAddress.load(std::memory_order_relaxed)
				|| Address > GHeapFastPath.HighestStartupAddress.load(std::memory_order_relaxed))) [[likely]]
		{
			if constexpr (bUsesSmallBlockPages)
			{
				FreeOverCLibrary(Block);
			}
			else
			{
				std::free(Block);
			}
			return;
		}
		FreeOutOfLine(Block);
	}

	// The size the installed allocator would really hand out for a request (what a container may
	// use of it). The allocator over the C library's functions keeps every size as it is.
	static SIZE_T RoundAllocationSize(SIZE_T Size, uint32 Alignment = 0)
	{
		if (GAllocator == GHeapFastPath.CLibraryAllocator) [[likely]]
		{
			return Size;
		}
		return RoundAllocationSizeOutOfLine(Size, Alignment);
	}

private:
	// The alignment every malloc block has; larger ones take the allocator's path.
	static constexpr uint32 CLibraryAlignment = 16;
	// Above this, rounding up would wrap: the out-of-line path refuses it and reports.
	static constexpr SIZE_T MaxDirectSize = ~SIZE_T(0) - (CLibraryAlignment - 1);
	// The largest request the small-block pages serve (FSmallBlockPages::MaxBlockBytes).
	static constexpr SIZE_T MaxSmallBlockSize = 4096;

	static void* MallocOutOfLine(SIZE_T Size, uint32 Alignment);
	static void FreeOutOfLine(void* Block);
	static SIZE_T RoundAllocationSizeOutOfLine(SIZE_T Size, uint32 Alignment);
	[[gnu::noinline]] static void* ReallocOutOfLine(void* Block, SIZE_T NewSize, uint32 Alignment);
	// The C library's path with the small-block pages: a block of 1 to MaxSmallBlockSize bytes, and
	// the release of a block of the pages or of the C library (or null).
	static void* MallocSmall(SIZE_T Size, uint32 Alignment);
	static void FreeOverCLibrary(void* Block);
	// MallocSmall's request that the thread's current page had no room for.
	[[gnu::noinline]] static void* MallocFromPages(SIZE_T Size, uint32 Alignment);
	// Reports the exhausted heap (for a size above 0) and returns null.
	static void* OnDirectMallocFailed(SIZE_T Size, uint32 Alignment);
};

// Frees the block and nulls the caller's pointer.
template <typename T>
inline void FreeAndNull(T*& Block)
{
	FHeap::Free(Block);
	Block = nullptr;
}
