/*
 * Serves the heap's allocate, reallocate and release functions from the C library while keeping a
 * table of live blocks and their sizes. Allocations enter the table and releases leave it, so a
 * block it does not know is reported as a test failure and left alone. GLock guards the table and
 * the live byte total; the fault counts are atomic and the call counts are per thread. Install
 * must run before another allocator is installed in the process.
 */
#include "TrackingAllocator.h"

#include "HAL/QNVAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

namespace
{
// The bookkeeping must not allocate through operator new: in a process whose operator new is
// FHeap that would come back here with the lock held.
template <typename T>
struct TMallocAllocator
{
	using value_type = T;

	TMallocAllocator() = default;
	template <typename U>
	TMallocAllocator(const TMallocAllocator<U>&) {}

	T* allocate(std::size_t Count)
	{
		void* Block = std::malloc(Count * sizeof(T));
		if (!Block)
		{
			// Aborts because containers expect allocate to throw or succeed, never to return null.
			std::abort();
		}
		return static_cast<T*>(Block);
	}
	void deallocate(T* Block, std::size_t) { std::free(Block); }

	// Any instance can free what another allocated, since all go to malloc and free.
	template <typename U>
	bool operator==(const TMallocAllocator<U>&) const { return true; }
};

// Inverted address to size: inverted so that the leak checker does not take a block that only
// this table knows of for a referenced one.
using FBlockMap = std::unordered_map<UPTRINT, uint64, std::hash<UPTRINT>, std::equal_to<UPTRINT>,
	TMallocAllocator<std::pair<const UPTRINT, uint64>>>;

constinit std::mutex GLock;
// Raw storage keeps the map from being destroyed at exit; it is built in place on first use.
alignas(FBlockMap) unsigned char GBlockStorage[sizeof(FBlockMap)];
FBlockMap* GBlocks = nullptr;
// Bytes of the blocks in GBlocks, as asked for; needs GLock held.
constinit uint64 GLiveBytes = 0;
constinit std::atomic<uint64> GNumForeign{0};
constinit std::atomic<uint64> GNumRuleBreaks{0};
// A release counts on the thread that makes it, which need not be the one that allocated, so the
// difference of the two is not a thread's live blocks.
constinit thread_local uint64 TNumAllocations = 0;
constinit thread_local uint64 TNumReleases = 0;

UPTRINT KeyOf(const void* Block)
{
	return ~reinterpret_cast<UPTRINT>(Block);
}

// Needs GLock held. Never destroyed: blocks are still released by static destructors.
FBlockMap& Blocks()
{
	if (!GBlocks)
	{
		GBlocks = new (GBlockStorage) FBlockMap();
	}
	return *GBlocks;
}

void CheckRequest(uint64 Size, uint64 Alignment)
{
	// Size must be a multiple of a power-of-two alignment of at least 16: 32 bytes at 16 passes,
	// 24 at 16 leaves 8 and fails. An alignment of 0 is caught by the first test, before the
	// remainder would divide by it. The request is still served after the report.
	if (Alignment < 16 || (Alignment & (Alignment - 1)) != 0 || Size % Alignment != 0)
	{
		++GNumRuleBreaks;
		ADD_FAILURE() << "the allocate function was asked for " << Size << " bytes aligned to " << Alignment;
	}
}

void ReportForeign(const void* Block, const char* Operation)
{
	++GNumForeign;
	ADD_FAILURE() << Operation << " of block " << Block << ", which the tracking allocator never handed out";
}

void* Obtain(uint64 Size, uint64 Alignment)
{
	void* Block = nullptr;
	// posix_memalign takes no alignment below a pointer's size, and a size of 0 is raised to 1 so
	// that the block is real and has its own address.
	const SIZE_T Align = Alignment < sizeof(void*) ? sizeof(void*) : static_cast<SIZE_T>(Alignment);
	return posix_memalign(&Block, Align, Size ? static_cast<SIZE_T>(Size) : 1) == 0 ? Block : nullptr;
}

void Remember(void* Block, uint64 Size)
{
	std::lock_guard<std::mutex> Lock(GLock);
	Blocks()[KeyOf(Block)] = Size;
	GLiveBytes += Size;
}

// Takes the block out of the table and gives its size in one locked step, so of two releases of
// the same block only one succeeds.
bool Forget(const void* Block, uint64& OutSize)
{
	std::lock_guard<std::mutex> Lock(GLock);
	const auto Found = Blocks().find(KeyOf(Block));
	if (Found == Blocks().end())
	{
		return false;
	}
	OutSize = Found->second;
	GLiveBytes -= OutSize;
	Blocks().erase(Found);
	return true;
}
} // namespace

void* FTrackingAllocator::Allocate(uint64 Size, uint64 Alignment)
{
	CheckRequest(Size, Alignment);
	// Counted before the memory is obtained, so a failed request counts as well.
	++TNumAllocations;
	void* Block = Obtain(Size, Alignment);
	if (Block)
	{
		Remember(Block, Size);
	}
	return Block;
}

// Moves to a new block each time instead of growing in place. Size 0 is a release and counts as
// one; any other size counts as a single allocation, with no release for the old block. A null
// Block acts as a plain allocation.
void* FTrackingAllocator::Reallocate(void* Block, uint64 Size, uint64 Alignment)
{
	if (Size == 0)
	{
		Release(Block);
		return nullptr;
	}
	CheckRequest(Size, Alignment);
	++TNumAllocations;
	uint64 OldSize = 0;
	if (Block && !Forget(Block, OldSize))
	{
		// Its contents and owner are unknown: it is left alone, and the caller gets a fresh block.
		ReportForeign(Block, "reallocation");
		Block = nullptr;
	}
	void* Moved = Obtain(Size, Alignment);
	if (!Moved)
	{
		if (Block)
		{
			// On failure the old block is still the caller's, so it goes back into the table with
			// its old size.
			Remember(Block, OldSize);
		}
		return nullptr;
	}
	if (Block)
	{
		// Copies the smaller of the two sizes: 32 bytes when growing from 32 to 64, and 32 when
		// shrinking from 64 to 32.
		std::memcpy(Moved, Block, OldSize < Size ? OldSize : Size);
		std::free(Block);
	}
	Remember(Moved, Size);
	return Moved;
}

void FTrackingAllocator::Release(void* Block)
{
	if (!Block)
	{
		return;
	}
	++TNumReleases;
	uint64 Size = 0;
	// The entry must go before the memory does: once freed, the address may be handed to another
	// thread, whose new entry would then be the one removed.
	if (!Forget(Block, Size))
	{
		ReportForeign(Block, "release");
		return;
	}
	std::free(Block);
}

void FTrackingAllocator::Install()
{
	// A static local runs the installation once, even when several threads arrive together; later
	// calls only check the result.
	static const bool bInstalled = []
	{
		FQNVAllocator::Install(&Allocate, &Reallocate, &Release);
		void* Probe = FHeap::Malloc(1, 0);
		// A block from FHeap that is in the table proves that the heap really calls these
		// functions; otherwise the counts would mean nothing, so the process ends below.
		const bool bOurs = Owns(Probe);
		FHeap::Free(Probe);
		return bOurs;
	}();
	if (!bInstalled)
	{
		std::fprintf(stderr, "FTrackingAllocator::Install: another allocator was installed first in this process\n");
		std::abort();
	}
}

bool FTrackingAllocator::Owns(const void* Block)
{
	std::lock_guard<std::mutex> Lock(GLock);
	return Blocks().count(KeyOf(Block)) != 0;
}

SIZE_T FTrackingAllocator::NumLiveBlocks()
{
	std::lock_guard<std::mutex> Lock(GLock);
	// Counts table entries, so a block in the middle of Reallocate on another thread is briefly
	// missing here and from the byte total.
	return Blocks().size();
}

uint64 FTrackingAllocator::NumLiveBytes()
{
	std::lock_guard<std::mutex> Lock(GLock);
	return GLiveBytes;
}

uint64 FTrackingAllocator::NumForeignBlocks()
{
	return GNumForeign.load();
}

uint64 FTrackingAllocator::NumRuleBreaks()
{
	return GNumRuleBreaks.load();
}

uint64 FTrackingAllocator::NumAllocationsOnThisThread()
{
	return TNumAllocations;
}

uint64 FTrackingAllocator::NumReleasesOnThisThread()
{
	return TNumReleases;
}
