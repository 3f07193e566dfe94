#include "HAL/Heap.h"

#include "HAL/LinuxCLibraryHeap.h"
#include "HAL/PlatformMemory.h"
#include "HAL/SmallBlockPages.h"
#include "HAL/StartupHeap.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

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

// The process's small blocks (see SmallBlockPages.h), in a union whose destructor leaves it alone:
// threads and static destructors free blocks until the process ends.
union FProcessPages
{
	constexpr FProcessPages()
		: Pages()
	{
	}
	~FProcessPages() {}
	FSmallBlockPages Pages;
};
constinit FProcessPages GProcessPages;

// The calling thread's view of them. Plain data, so that reaching it costs no initialisation check;
// its release is a second thread-local object, made when the thread opens its view, whose
// destructor gives the thread's pages up when the thread ends. Blocks made later in the thread's
// end (other thread-local objects destroyed after it) come from the C library.
constinit thread_local FSmallBlockPages::FThread GThreadPages;

struct FThreadPagesRelease
{
	~FThreadPagesRelease() { GProcessPages.Pages.CloseThread(GThreadPages); }
};

// A child forked while another thread holds the range's lock would wait for it forever.
[[maybe_unused]] const bool GForkHandlersInstalled = []
{
	if constexpr (FHeap::bUsesSmallBlockPages)
	{
		pthread_atfork(
			[] { GProcessPages.Pages.LockForFork(); }, [] { GProcessPages.Pages.UnlockAfterFork(); },
			[] { GProcessPages.Pages.UnlockAfterFork(); });
	}
	return true;
}();

// A block of the range grown, shrunk or given another alignment: kept while it is the class the
// new size asks for (and aligned as asked), else moved to a block FHeap gives for the new size.
// Null, with the block left as it was, when no block can be had.
void* ReallocPageBlock(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	const SIZE_T OldBytes = FSmallBlockPages::BlockBytesOf(Block);
	if (NewSize - 1 < FSmallBlockPages::MaxBlockBytes && FSmallBlockPages::ClassOf(NewSize) == FSmallBlockPages::ClassOf(OldBytes)
		&& reinterpret_cast<UPTRINT>(Block) % (Alignment ? Alignment : 1) == 0)
	{
		return Block;
	}
	void* Moved = FHeap::Malloc(NewSize, Alignment);
	if (Moved)
	{
		std::memcpy(Moved, Block, OldBytes < NewSize ? OldBytes : NewSize);
		GProcessPages.Pages.Free(GThreadPages, Block);
	}
	return Moved;
}

} // namespace

FSmallBlockPages& GetProcessSmallBlockPages()
{
	return GProcessPages.Pages;
}

// The fast paths are a few instructions each: everything else (a page without room, a block of
// another thread's page, a block of the C library) is a call of its own, so that they save no
// registers.
void* FHeap::MallocSmall(SIZE_T Size, uint32 Alignment)
{
	static_assert(MaxSmallBlockSize == FSmallBlockPages::MaxBlockBytes && CLibraryAlignment == FSmallBlockPages::ClassBytes);
	if (void* Block = FSmallBlockPages::TryAllocate(GThreadPages, Size)) [[likely]]
	{
		return Block;
	}
	return MallocFromPages(Size, Alignment);
}

void* FHeap::MallocFromPages(SIZE_T Size, uint32 Alignment)
{
	if (GThreadPages.State == FSmallBlockPages::FThread::EState::New)
	{
		static thread_local FThreadPagesRelease Release;
		(void)Release;
	}
	if (void* Block = GProcessPages.Pages.AllocateSlow(GThreadPages, Size))
	{
		return Block;
	}
	// The thread is ending, or the range could not be had.
	void* Block = std::malloc((Size + (CLibraryAlignment - 1)) & ~SIZE_T(CLibraryAlignment - 1));
	return Block ? Block : OnDirectMallocFailed(Size, Alignment);
}

void FHeap::FreeOverCLibrary(void* Block)
{
	FSmallBlockPages& Pages = GProcessPages.Pages;
	if (Pages.Owns(Block)) [[likely]]
	{
		Pages.Free(GThreadPages, Block);
		return;
	}
	std::free(Block);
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
	if constexpr (bUsesSmallBlockPages)
	{
		// The first buffer of a text or a container: a small block, as Malloc gives it, without
		// saving the registers the other cases need.
		if (!Block && NewSize - 1 < MaxSmallBlockSize && CallsCLibraryDirectly(GAllocator, Alignment))
		{
			return MallocSmall(NewSize, Alignment);
		}
	}
	return ReallocOutOfLine(Block, NewSize, Alignment);
}

void* FHeap::ReallocOutOfLine(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	// A small block stays the range's whatever allocator is installed since (tests replace it).
	if (GProcessPages.Pages.Owns(Block))
	{
		if (NewSize == 0)
		{
			GProcessPages.Pages.Free(GThreadPages, Block);
			return nullptr;
		}
		return ReallocPageBlock(Block, NewSize, Alignment);
	}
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
		std::free(Block);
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
	// A small block stays the range's whatever allocator is installed since (tests replace it).
	FSmallBlockPages& Pages = GProcessPages.Pages;
	if (Pages.Owns(Block))
	{
		Pages.Free(GThreadPages, Block);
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
			std::free(Block);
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
