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

// One frozen block. Its flag goes from held to released once, through an exchange, so that of two
// callers only one can release it; a failed move into the application's allocator sets it again.
struct FFrozenBlock
{
	UPTRINT Key;
	SIZE_T Size;
	std::atomic<bool> bHeld;
};

// The blocks of one Freeze, sorted by key, never changed or freed afterwards (a reader may be in
// it at any time). Later tables point to the earlier ones; a real process has one.
struct FFrozenTable
{
	const FFrozenTable* Earlier;
	FFrozenBlock* Blocks;
	SIZE_T Num;
	UPTRINT LowestKey;
	UPTRINT HighestKey;
	// One bit per hash of a key (FilterBit): a clear bit says at once that no block of the table
	// has the key, which is the answer for nearly every block of the allocator that falls between
	// the table's lowest and highest address.
	uint64 Filter[64];
};

uint32 FilterBit(UPTRINT Key)
{
	return static_cast<uint32>((static_cast<uint64>(Key >> 4) * 0x9E3779B97F4A7C15ull) >> 52);
}

bool MayBeInTable(const FFrozenTable& Table, UPTRINT Key)
{
	const uint32 Bit = FilterBit(Key);
	return Key >= Table.LowestKey && Key <= Table.HighestKey && (Table.Filter[Bit / 64] & (uint64(1) << (Bit % 64))) != 0;
}

constinit std::atomic<const FFrozenTable*> GNewestTable{nullptr};

// The entry of a held frozen block at Key, marked released; null when no table holds it. An address
// can sit in several tables (freed, handed out again before a later Freeze): at most one of those
// entries is held.
FFrozenBlock* ClaimFrozen(UPTRINT Key)
{
	for (const FFrozenTable* Table = GNewestTable.load(std::memory_order_acquire); Table; Table = Table->Earlier)
	{
		if (!MayBeInTable(*Table, Key))
		{
			continue;
		}
		SIZE_T Low = 0;
		SIZE_T High = Table->Num;
		while (Low < High)
		{
			const SIZE_T Middle = Low + (High - Low) / 2;
			if (Table->Blocks[Middle].Key < Key)
			{
				Low = Middle + 1;
			}
			else
			{
				High = Middle;
			}
		}
		if (Low == Table->Num || Table->Blocks[Low].Key != Key)
		{
			continue;
		}
		FFrozenBlock& Entry = Table->Blocks[Low];
		// A released entry is only read: blocks of the installed allocator at a reused address pass
		// here on every free, and must not write the shared line.
		if (Entry.bHeld.load(std::memory_order_relaxed) && Entry.bHeld.exchange(false, std::memory_order_acq_rel))
		{
			return &Entry;
		}
	}
	return nullptr;
}
} // namespace

constinit std::atomic<SIZE_T> FStartupHeap::NumHeldBlocks{0};
// The registry's size; written under its lock.
constinit std::atomic<SIZE_T> FStartupHeap::NumUnfrozenBlocks{0};

namespace
{
// The lowest and highest address of every frozen table; only ever widen. Under the registry's lock.
UPTRINT GLowestFrozenAddress = ~UPTRINT(0);
UPTRINT GHighestFrozenAddress = 0;
} // namespace

// FHeap reads the two bounds apart, without the lock, and may see an older value of one beside a
// newer value of the other. Every value either bound takes is "every address" (0 or the highest)
// or a frozen bound, and frozen bounds only widen; a thread that frees a block learned of it after
// it was remembered, so it sees no value older than the one stored then. Whatever mix it sees, the
// block lies between: while the block waits unfrozen only "every address" is stored, and from its
// Freeze on only bounds around it.
void FStartupHeap::PublishBounds()
{
	const bool bEveryAddress = NumUnfrozenBlocks.load(std::memory_order_relaxed) != 0;
	GHeapFastPath.LowestStartupAddress.store(bEveryAddress ? 0 : GLowestFrozenAddress, std::memory_order_relaxed);
	GHeapFastPath.HighestStartupAddress.store(bEveryAddress ? ~UPTRINT(0) : GHighestFrozenAddress, std::memory_order_relaxed);
}

SIZE_T FStartupHeap::NumUnfrozen()
{
	return NumUnfrozenBlocks.load(std::memory_order_relaxed);
}

void FStartupHeap::Remember(void* Block, SIZE_T Size)
{
	std::lock_guard<std::mutex> Lock(GRegistryLock);
	FBlockMap& Blocks = LockedBlockMap();
	if (Blocks.insert_or_assign(KeyOf(Block), Size).second)
	{
		NumHeldBlocks.fetch_add(1, std::memory_order_relaxed);
		NumUnfrozenBlocks.store(Blocks.size(), std::memory_order_relaxed);
		if (Blocks.size() == 1)
		{
			PublishBounds();
		}
	}
}

void FStartupHeap::Restore(void* Block, SIZE_T Size)
{
	const UPTRINT Key = KeyOf(Block);
	for (const FFrozenTable* Table = GNewestTable.load(std::memory_order_acquire); Table; Table = Table->Earlier)
	{
		for (SIZE_T Index = 0; Index < Table->Num; ++Index)
		{
			FFrozenBlock& Entry = Table->Blocks[Index];
			if (Entry.Key == Key && !Entry.bHeld.exchange(true, std::memory_order_acq_rel))
			{
				NumHeldBlocks.fetch_add(1, std::memory_order_relaxed);
				return;
			}
		}
	}
	Remember(Block, Size);
}

bool FStartupHeap::Forget(void* Block, SIZE_T& OutSize)
{
	const UPTRINT Key = KeyOf(Block);
	if (FFrozenBlock* Frozen = ClaimFrozen(Key))
	{
		NumHeldBlocks.fetch_sub(1, std::memory_order_relaxed);
		OutSize = Frozen->Size;
		return true;
	}
	if (NumUnfrozenBlocks.load(std::memory_order_relaxed) == 0)
	{
		return false;
	}
	std::lock_guard<std::mutex> Lock(GRegistryLock);
	FBlockMap& Blocks = LockedBlockMap();
	const auto Found = Blocks.find(Key);
	if (Found == Blocks.end())
	{
		// A Freeze may have moved it between the search above and the lock; none can run now.
		FFrozenBlock* Frozen = ClaimFrozen(Key);
		if (!Frozen)
		{
			return false;
		}
		NumHeldBlocks.fetch_sub(1, std::memory_order_relaxed);
		OutSize = Frozen->Size;
		return true;
	}
	OutSize = Found->second;
	Blocks.erase(Found);
	NumHeldBlocks.fetch_sub(1, std::memory_order_relaxed);
	NumUnfrozenBlocks.store(Blocks.size(), std::memory_order_relaxed);
	if (Blocks.empty())
	{
		PublishBounds();
	}
	return true;
}

void FStartupHeap::Freeze()
{
	std::lock_guard<std::mutex> Lock(GRegistryLock);
	FBlockMap& Blocks = LockedBlockMap();
	if (Blocks.empty())
	{
		return;
	}
	// From the C library and never freed: readers may be in it at any time. The table stays
	// reachable through GNewestTable, and its keys are inverted, so it hides no leak.
	const SIZE_T Num = Blocks.size();
	void* Storage = std::malloc(sizeof(FFrozenTable) + Num * sizeof(FFrozenBlock));
	if (!Storage)
	{
		// Left in the locked registry, which still serves every caller.
		return;
	}
	FFrozenTable* Table = new (Storage) FFrozenTable();
	Table->Blocks = reinterpret_cast<FFrozenBlock*>(static_cast<unsigned char*>(Storage) + sizeof(FFrozenTable));
	Table->Num = Num;
	SIZE_T Index = 0;
	for (const auto& [Key, Size] : Blocks)
	{
		FFrozenBlock* Entry = new (&Table->Blocks[Index++]) FFrozenBlock();
		Entry->Key = Key;
		Entry->Size = Size;
		Entry->bHeld.store(true, std::memory_order_relaxed);
	}
	// Insertion sort: a few dozen blocks, and nothing here may allocate.
	for (SIZE_T Next = 1; Next < Num; ++Next)
	{
		const UPTRINT Key = Table->Blocks[Next].Key;
		const SIZE_T Size = Table->Blocks[Next].Size;
		SIZE_T Hole = Next;
		for (; Hole > 0 && Table->Blocks[Hole - 1].Key > Key; --Hole)
		{
			Table->Blocks[Hole].Key = Table->Blocks[Hole - 1].Key;
			Table->Blocks[Hole].Size = Table->Blocks[Hole - 1].Size;
		}
		Table->Blocks[Hole].Key = Key;
		Table->Blocks[Hole].Size = Size;
	}
	Table->LowestKey = Table->Blocks[0].Key;
	Table->HighestKey = Table->Blocks[Num - 1].Key;
	for (SIZE_T Entry = 0; Entry < Num; ++Entry)
	{
		const uint32 Bit = FilterBit(Table->Blocks[Entry].Key);
		Table->Filter[Bit / 64] |= uint64(1) << (Bit % 64);
	}
	// Keys are inverted addresses: the lowest key is the highest address.
	if (~Table->HighestKey < GLowestFrozenAddress)
	{
		GLowestFrozenAddress = ~Table->HighestKey;
	}
	if (~Table->LowestKey > GHighestFrozenAddress)
	{
		GHighestFrozenAddress = ~Table->LowestKey;
	}
	Table->Earlier = GNewestTable.load(std::memory_order_relaxed);
	GNewestTable.store(Table, std::memory_order_release);
	// The count of held blocks is unchanged: they moved.
	Blocks.clear();
	NumUnfrozenBlocks.store(0, std::memory_order_relaxed);
	PublishBounds();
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
			Restore(Block, OldSize);
			return true;
		}
		std::memcpy(OutBlock, Block, OldSize < NewSize ? OldSize : NewSize);
	}
	GCLibrary.Free(Block);
	return true;
}
