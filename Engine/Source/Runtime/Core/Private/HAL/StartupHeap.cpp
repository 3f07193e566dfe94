#include "HAL/StartupHeap.h"

#include "HAL/AnsiAllocator.h"
#include "HAL/PlatformMemory.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

namespace
{
// The registry's own nodes come straight from the C library: going through FHeap would come back
// here, and operator new may be FHeap itself.
template <typename T>
struct TCLibraryAllocator
{
	using value_type = T;

	TCLibraryAllocator() = default;
	template <typename U>
	TCLibraryAllocator(const TCLibraryAllocator<U>&) {}

	T* allocate(std::size_t Count)
	{
		void* Block = std::malloc(Count * sizeof(T));
		if (!Block)
		{
			FPlatformMemory::OnOutOfMemory(Count * sizeof(T), alignof(T));
		}
		return static_cast<T*>(Block);
	}
	void deallocate(T* Block, std::size_t) { std::free(Block); }

	template <typename U>
	bool operator==(const TCLibraryAllocator<U>&) const { return true; }
};

// Inverted address to the size asked for. The addresses are kept inverted because the leak
// checker scans this table like any other memory: a block that nothing else references must
// still show up as leaked.
using FBlockMap = std::unordered_map<UPTRINT, SIZE_T, std::hash<UPTRINT>, std::equal_to<UPTRINT>,
	TCLibraryAllocator<std::pair<const UPTRINT, SIZE_T>>>;

// Everything here is constant-initialised, so FHeap works from the first static initialiser on,
// and the table is never destroyed, so it still works in the last static destructor.
constinit std::mutex GRegistryLock;
alignas(FBlockMap) unsigned char GBlockMapStorage[sizeof(FBlockMap)];
FBlockMap* GBlockMap = nullptr;

// The C library's allocator, built during static initialisation and never destroyed (the union's
// destructor leaves its member alone): static destructors free through FHeap until the very end.
union FNeverDestroyedAnsiAllocator
{
	constexpr FNeverDestroyedAnsiAllocator() : Allocator() {}
	~FNeverDestroyedAnsiAllocator() {}
	FAnsiAllocator Allocator;
};
constinit FNeverDestroyedAnsiAllocator GAnsiAllocator;
FAnsiAllocator& GCLibrary = GAnsiAllocator.Allocator;

UPTRINT KeyOf(const void* Block)
{
	return ~reinterpret_cast<UPTRINT>(Block);
}

FBlockMap& LockedBlockMap()
{
	if (!GBlockMap)
	{
		GBlockMap = new (GBlockMapStorage) FBlockMap();
	}
	return *GBlockMap;
}
} // namespace

constinit std::atomic<SIZE_T> FStartupHeap::NumHeldBlocks{0};

void FStartupHeap::Remember(void* Block, SIZE_T Size)
{
	std::lock_guard<std::mutex> Lock(GRegistryLock);
	FBlockMap& Blocks = LockedBlockMap();
	Blocks[KeyOf(Block)] = Size;
	NumHeldBlocks.store(Blocks.size(), std::memory_order_relaxed);
}

bool FStartupHeap::Forget(void* Block, SIZE_T& OutSize)
{
	std::lock_guard<std::mutex> Lock(GRegistryLock);
	FBlockMap& Blocks = LockedBlockMap();
	const auto Found = Blocks.find(KeyOf(Block));
	if (Found == Blocks.end())
	{
		return false;
	}
	OutSize = Found->second;
	Blocks.erase(Found);
	NumHeldBlocks.store(Blocks.size(), std::memory_order_relaxed);
	return true;
}

void* FStartupHeap::Malloc(SIZE_T Size, uint32 Alignment)
{
	void* Block = GCLibrary.Malloc(Size, Alignment);
	if (Block)
	{
		Remember(Block, Size);
	}
	return Block;
}

void* FStartupHeap::Realloc(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	if (!Block)
	{
		return Malloc(NewSize, Alignment);
	}
	// Forgotten before the C library may hand the address to another thread.
	SIZE_T OldSize = 0;
	Forget(Block, OldSize);
	void* Result = GCLibrary.Realloc(Block, NewSize, Alignment);
	if (Result)
	{
		Remember(Result, NewSize);
	}
	return Result;
}

void FStartupHeap::Free(void* Block)
{
	SIZE_T Size = 0;
	Forget(Block, Size);
	GCLibrary.Free(Block);
}

bool FStartupHeap::FreeIfHeldSlow(void* Block)
{
	SIZE_T Size = 0;
	if (!Forget(Block, Size))
	{
		return false;
	}
	GCLibrary.Free(Block);
	return true;
}

bool FStartupHeap::ReallocIfHeldSlow(void* Block, SIZE_T NewSize, uint32 Alignment, IAllocator& Installed, void*& OutBlock)
{
	SIZE_T OldSize = 0;
	if (!Forget(Block, OldSize))
	{
		return false;
	}
	OutBlock = nullptr;
	if (NewSize != 0)
	{
		OutBlock = Installed.Malloc(NewSize, Alignment);
		if (!OutBlock)
		{
			// A failed reallocation leaves the block as it was, still the C library's.
			Remember(Block, OldSize);
			return true;
		}
		std::memcpy(OutBlock, Block, OldSize < NewSize ? OldSize : NewSize);
	}
	GCLibrary.Free(Block);
	return true;
}
