#include "HAL/Heap.h"

#include "HAL/LinuxCLibraryHeap.h"
#include "HAL/PlatformMemory.h"
#include "HAL/SmallBlockCache.h"
#include "HAL/StartupHeap.h"

#include <atomic>
#include <cstdlib>

IAllocator* GAllocator = nullptr;

namespace
{
// What CLibraryAllocator holds until the allocator over the C library is installed.
constinit const char GNoCLibraryAllocator = 0;
} // namespace

// Nothing remembered yet: no address lies between the bounds.
constinit FHeapFastPath GHeapFastPath{&GNoCLibraryAllocator, ~UPTRINT(0), 0};

namespace
{
// What the installed allocator does over the C library's functions for alignments malloc already
// gives: sizes rounded up to 16 bytes (false when that overflows).
bool RoundUpTo16(SIZE_T Size, SIZE_T& OutSize)
{
	if (Size > ~SIZE_T(0) - 15)
	{
		return false;
	}
	OutSize = (Size + 15) & ~SIZE_T(15);
	return true;
}

bool CallsCLibraryDirectly(const IAllocator* Allocator, uint32 Alignment)
{
	return Allocator == GHeapFastPath.CLibraryAllocator && Alignment <= FLinuxCLibraryHeap::MallocAlignment;
}

// The calling thread's small blocks. Plain data, so that reaching it costs no initialisation check;
// its release is a second thread-local object, made when the cache first keeps a block (a thread
// that only allocates never keeps one), whose destructor gives the blocks back when the thread
// ends. Frees that come later in the thread's end (other thread-local objects destroyed after it)
// find the cache closed and go to the C library.
constinit thread_local FSmallBlockCache GThreadBlocks;

struct FThreadBlocksRelease
{
	~FThreadBlocksRelease() { GThreadBlocks.Close(); }
};

// Whether a freed block's size is read from the C library's own header word instead of asked for
// (see FLinuxCLibraryHeap::ChunkBytesFromHeader): decided once, during static initialisation,
// before any thread of the library exists. Until then, and in a process whose malloc is not the C
// library's own, the C library is asked.
std::atomic<bool> GReadsChunkHeaders{false};
[[maybe_unused]] const bool GReadsChunkHeadersDecided = []
{
	if constexpr (FHeap::bCachesSmallBlocks)
	{
		GReadsChunkHeaders.store(FLinuxCLibraryHeap::CanReadChunkHeaders(), std::memory_order_relaxed);
	}
	return true;
}();

// The cases of KeepOrFree below that need more than a check: each keeps the block if it can.
// The first refused block of a thread arranges for the cache's release and opens it.
[[gnu::noinline]] void OpenAndKeep(void* Block, SIZE_T Footprint)
{
	static thread_local FThreadBlocksRelease Release;
	(void)Release;
	GThreadBlocks.Open();
	if (!GThreadBlocks.GiveFootprint(Block, Footprint))
	{
		std::free(Block);
	}
}

// A full cache whose thread has taken from it since the last sweep gives back the classes no
// longer taken from.
[[gnu::noinline]] void SweepAndKeep(void* Block, SIZE_T Footprint)
{
	if (!GThreadBlocks.FreeUntakenClasses() || !GThreadBlocks.GiveFootprint(Block, Footprint))
	{
		std::free(Block);
	}
}

// Keeps a block of a cached size that Give has refused: a new cache (the thread's first such
// free) first arranges for its release and opens, a full one first gives back the classes the
// thread no longer takes from, a closed one (its thread is ending) leaves the block to the C
// library. A tree freed beyond the bound comes here for every block, with nothing taken since the
// last sweep: a check and the C library's free, without a frame of its own (every case is a
// tail call).
[[gnu::noinline]] void KeepOrFree(void* Block, SIZE_T Footprint)
{
	switch (GThreadBlocks.GetState())
	{
	case FSmallBlockCache::EState::New:
		OpenAndKeep(Block, Footprint);
		return;
	case FSmallBlockCache::EState::Open:
		if (GThreadBlocks.HasTakenSinceSweep())
		{
			SweepAndKeep(Block, Footprint);
			return;
		}
		break;
	case FSmallBlockCache::EState::Closed:
		break;
	}
	std::free(Block);
}

// A block of the C library whose usable size is asked of it (or null): see FreeToCLibrary.
[[gnu::noinline]] void KeepOrFreeAsking(void* Block)
{
	if (!Block)
	{
		return;
	}
	const SIZE_T UsableSize = FLinuxCLibraryHeap::UsableSize(Block);
	if (!FSmallBlockCache::IsCachedSize(UsableSize))
	{
		std::free(Block);
	}
	else if (!GThreadBlocks.Give(Block, UsableSize))
	{
		KeepOrFree(Block, FSmallBlockCache::FootprintOfUsableSize(UsableSize));
	}
}

} // namespace

// The fast paths of the cache are a few instructions each: everything else (a miss, a refused
// block, asking the C library for a size) is a call of its own, so that they save no registers.
void* FHeap::MallocSmall(SIZE_T Size, uint32 Alignment)
{
	static_assert(MaxCachedSize == FSmallBlockCache::MaxCachedSize && CLibraryAlignment == FSmallBlockCache::ClassBytes);
	if (void* Block = GThreadBlocks.Take(Size)) [[likely]]
	{
		return Block;
	}
	return MallocFromCLibrary(Size, Alignment);
}

void* FHeap::MallocFromCLibrary(SIZE_T Size, uint32 Alignment)
{
	void* Block = std::malloc((Size + (CLibraryAlignment - 1)) & ~SIZE_T(CLibraryAlignment - 1));
	return Block ? Block : OnDirectMallocFailed(Size, Alignment);
}

// The usable size puts a block in the class it can serve, whatever size it was asked for with and
// whichever thread took it, so no header of ours is needed: the C library's own answer holds for
// every block of its malloc, aligned ones too, and for every malloc a process may have put in its
// place. Where the malloc is the C library's own, the chunk size in the block's header word gives
// the class and the footprint (the chunk is the footprint) with one load of a line the caller has
// usually just written, instead of a call that also reads the next chunk's header. Blocks above
// the classes go straight on to the C library.
void FHeap::FreeToCLibrary(void* Block)
{
	if (!GReadsChunkHeaders.load(std::memory_order_relaxed) || !Block) [[unlikely]]
	{
		KeepOrFreeAsking(Block);
		return;
	}
	const SIZE_T Footprint = FLinuxCLibraryHeap::ChunkBytesFromHeader(Block);
	static_assert(FSmallBlockCache::FootprintOfUsableSize(48 - FLinuxCLibraryHeap::ChunkHeaderBytes) == 48);
	if (!FSmallBlockCache::IsCachedFootprint(Footprint)) [[unlikely]]
	{
		std::free(Block);
	}
	else if (!GThreadBlocks.GiveFootprint(Block, Footprint)) [[unlikely]]
	{
		KeepOrFree(Block, Footprint);
	}
}

// When the installed allocator is the one over the C library's functions, the common case (an
// alignment malloc already gives) calls the C library directly: the same blocks, sizes and
// out-of-memory report as the allocator's own path, without its two indirect calls, which cost
// about as much as malloc's fast path itself. The inline Malloc has done that already; here are
// the start-up heap, the other allocators and the sizes that cannot be rounded up.
void* FHeap::MallocOutOfLine(SIZE_T Size, uint32 Alignment)
{
	IAllocator* Allocator = GAllocator;
	if (!Allocator)
	{
		return FStartupHeap::Malloc(Size, Alignment);
	}
	if (!CallsCLibraryDirectly(Allocator, Alignment))
	{
		return Allocator->Malloc(Size, Alignment);
	}
	SIZE_T Rounded = 0;
	void* Block = RoundUpTo16(Size, Rounded) ? std::malloc(Rounded) : nullptr;
	return Block ? Block : OnDirectMallocFailed(Size, Alignment);
}

void* FHeap::OnDirectMallocFailed(SIZE_T Size, uint32 Alignment)
{
	if (Size != 0)
	{
		FPlatformMemory::OnOutOfMemory(Size, Alignment);
	}
	return nullptr;
}

void* FHeap::Realloc(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	if constexpr (bCachesSmallBlocks)
	{
		// The first buffer of a text or a container: a small block, as Malloc gives it, without
		// saving the registers the other cases need.
		if (!Block && NewSize - 1 < MaxCachedSize && CallsCLibraryDirectly(GAllocator, Alignment))
		{
			return MallocSmall(NewSize, Alignment);
		}
	}
	return ReallocOutOfLine(Block, NewSize, Alignment);
}

void* FHeap::ReallocOutOfLine(void* Block, SIZE_T NewSize, uint32 Alignment)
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
	if (!CallsCLibraryDirectly(Allocator, Alignment))
	{
		return Allocator->Realloc(Block, NewSize, Alignment);
	}
	if (NewSize == 0)
	{
		if constexpr (bCachesSmallBlocks)
		{
			FreeToCLibrary(Block);
		}
		else
		{
			std::free(Block);
		}
		return nullptr;
	}
	SIZE_T Rounded = 0;
	void* Result = RoundUpTo16(NewSize, Rounded) ? FLinuxCLibraryHeap::Reallocate(Block, Rounded, FLinuxCLibraryHeap::MallocAlignment) : nullptr;
	if (!Result)
	{
		FPlatformMemory::OnOutOfMemory(NewSize, Alignment);
	}
	return Result;
}

// The inline Free has released what certainly is not a start-up block; here are the rest.
void FHeap::FreeOutOfLine(void* Block)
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
		if (Allocator == GHeapFastPath.CLibraryAllocator)
		{
			if constexpr (bCachesSmallBlocks)
			{
				FreeToCLibrary(Block);
			}
			else
			{
				std::free(Block);
			}
		}
		else
		{
			Allocator->Free(Block);
		}
	}
}

SIZE_T FHeap::RoundAllocationSizeOutOfLine(SIZE_T Size, uint32 Alignment)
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
