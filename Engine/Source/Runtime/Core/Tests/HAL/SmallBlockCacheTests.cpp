#include "HAL/SmallBlockCache.h"

#include "HAL/Heap.h"
#include "HAL/LinuxCLibraryHeap.h"
#include "HAL/PlatformMemory.h"
#include "ScopedAllocatorOverride.h"
#include "ScopedCLibraryAllocator.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
SIZE_T RoundUpTo16(SIZE_T Size) { return (Size + 15) & ~SIZE_T(15); }

// Fills a block with a pattern of its own, so that a block handed to two owners, or one shorter
// than its owner asked for, shows up as a broken pattern.
void Mark(void* Block, SIZE_T Size, unsigned char Seed)
{
	unsigned char* Bytes = static_cast<unsigned char*>(Block);
	for (SIZE_T Index = 0; Index < Size; ++Index)
	{
		Bytes[Index] = static_cast<unsigned char>(Seed + Index * 13);
	}
}

bool IsMarked(const void* Block, SIZE_T Size, unsigned char Seed)
{
	const unsigned char* Bytes = static_cast<const unsigned char*>(Block);
	for (SIZE_T Index = 0; Index < Size; ++Index)
	{
		if (Bytes[Index] != static_cast<unsigned char>(Seed + Index * 13))
		{
			return false;
		}
	}
	return true;
}

// Bytes the C library has handed out and not had back, over all its arenas. A sanitizer serves
// malloc from its own heap, which this count does not see: only builds without one check it.
SIZE_T CLibraryBytesInUse() { return mallinfo2().uordblks; }
constexpr bool bCLibraryCountsTheBlocks = FHeap::bCachesSmallBlocks;

// The footprint the cache counts for a C-library block of Size bytes: its class size and 16.
SIZE_T FootprintOf(SIZE_T Size)
{
	void* Probe = std::malloc(Size);
	const SIZE_T Footprint = (FLinuxCLibraryHeap::UsableSize(Probe) / 16 + 1) * 16;
	std::free(Probe);
	return Footprint;
}

// Takes Count blocks of SizeOf(Index) bytes through FHeap, then frees them all: over the C
// library's allocator this thread's cache keeps them.
void TakeAndFreeBlocks(int32 Count, SIZE_T (*SizeOf)(int32 Index))
{
	std::vector<void*> Blocks;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Blocks.push_back(FHeap::Malloc(SizeOf(Index)));
	}
	for (void* Block : Blocks)
	{
		FHeap::Free(Block);
	}
}

SIZE_T EveryClass(int32 Index) { return static_cast<SIZE_T>(16 + Index % 64 * 16); }
} // namespace

// The cache on its own, over real C-library blocks: every build runs these, the sanitizers
// included, which watch each block it keeps and gives back.

// Every request size from 1 to the largest is served by a block the size of its class or larger,
// and a block is kept in the class its usable size can serve, so a block of any origin serves
// every request that reaches it in full.
TEST(SmallBlockCache, AKeptBlockServesEveryRequestOfItsClassInFull)
{
	FSmallBlockCache Cache;
	Cache.Open();
	for (SIZE_T Size = 1; Size <= FSmallBlockCache::MaxCachedSize; ++Size)
	{
		void* Block = std::malloc(RoundUpTo16(Size));
		const SIZE_T Usable = FLinuxCLibraryHeap::UsableSize(Block);
		ASSERT_TRUE(FSmallBlockCache::IsCachedSize(Usable)) << Size;
		ASSERT_TRUE(Cache.Give(Block, Usable)) << Size;
		void* Taken = Cache.Take(Size);
		ASSERT_EQ(Taken, Block) << Size;
		EXPECT_GE(FLinuxCLibraryHeap::UsableSize(Taken), Size);
		Mark(Taken, Size, static_cast<unsigned char>(Size));
		std::free(Taken);
	}
	Cache.Close();
}

struct FClassEdgeCase
{
	SIZE_T UsableSize;
	// The requests the kept block must serve, and the smallest it must not.
	SIZE_T LargestServed;
	SIZE_T SmallestRefused;
};

TEST(SmallBlockCache, ClassesAreSixteenBytesApartFromTheUsableSizeUp)
{
	const FClassEdgeCase Cases[] = {
		{16, 16, 17},
		{24, 16, 17},
		{31, 16, 17},
		{32, 32, 33},
		{40, 32, 33},
		{1032, 1024, 0},
		{1039, 1024, 0},
	};
	for (const FClassEdgeCase& Case : Cases)
	{
		FSmallBlockCache Cache;
		Cache.Open();
		void* Block = std::malloc(Case.UsableSize);
		ASSERT_TRUE(Cache.Give(Block, Case.UsableSize)) << Case.UsableSize;
		if (Case.SmallestRefused != 0)
		{
			EXPECT_EQ(Cache.Take(Case.SmallestRefused), nullptr) << Case.UsableSize;
		}
		EXPECT_EQ(Cache.Take(Case.LargestServed), Block) << Case.UsableSize;
		std::free(Block);
	}
	// Too small to hold a link, and above the last class: never kept.
	for (const SIZE_T Usable : {SIZE_T(0), SIZE_T(8), SIZE_T(15), SIZE_T(1040), SIZE_T(4096)})
	{
		EXPECT_FALSE(FSmallBlockCache::IsCachedSize(Usable)) << Usable;
	}
}

// A block given by its footprint lands in the class its usable size gives: FHeap gives blocks
// by the chunk size it reads, other paths by the usable size they ask for.
TEST(SmallBlockCache, AFootprintKeepsABlockWhereItsUsableSizeWould)
{
	for (SIZE_T Usable = 0; Usable <= 4 * FSmallBlockCache::MaxCachedSize; ++Usable)
	{
		const SIZE_T Footprint = FSmallBlockCache::FootprintOfUsableSize(Usable);
		ASSERT_EQ(Footprint % 16, 0u) << Usable;
		ASSERT_EQ(FSmallBlockCache::IsCachedFootprint(Footprint), FSmallBlockCache::IsCachedSize(Usable)) << Usable;
	}
	const FClassEdgeCase Cases[] = {{16, 16, 17}, {24, 16, 17}, {40, 32, 33}, {1039, 1024, 0}};
	for (const FClassEdgeCase& Case : Cases)
	{
		FSmallBlockCache Cache;
		Cache.Open();
		void* Block = std::malloc(Case.UsableSize);
		const SIZE_T Footprint = FSmallBlockCache::FootprintOfUsableSize(Case.UsableSize);
		ASSERT_TRUE(Cache.GiveFootprint(Block, Footprint)) << Case.UsableSize;
		EXPECT_EQ(Cache.NumBytesKept(), Footprint) << Case.UsableSize;
		if (Case.SmallestRefused != 0)
		{
			EXPECT_EQ(Cache.Take(Case.SmallestRefused), nullptr) << Case.UsableSize;
		}
		EXPECT_EQ(Cache.Take(Case.LargestServed), Block) << Case.UsableSize;
		EXPECT_EQ(Cache.NumBytesKept(), 0u) << Case.UsableSize;
		std::free(Block);
	}
}

// FHeap reads a freed block's size from the C library's header word only where that word gives
// what malloc_usable_size says, for blocks of every origin: malloc, calloc, realloc grown and
// shrunk, posix_memalign, another thread's arena. Under a sanitizer, whose malloc replaces the C
// library's, it must not read it at all. A block the C library mapped on its own never reads as
// a cached size.
TEST(SmallBlockCache, TheChunkHeaderIsReadOnlyWhereItGivesTheUsableSize)
{
	const bool bReads = FLinuxCLibraryHeap::CanReadChunkHeaders();
	EXPECT_EQ(bReads, FHeap::bCachesSmallBlocks);
	if (!bReads)
	{
		return;
	}
	const auto ExpectHeaderAgrees = [](void* Block, const char* Origin, SIZE_T Size)
	{
		ASSERT_NE(Block, nullptr);
		const SIZE_T ChunkBytes = FLinuxCLibraryHeap::ChunkBytesFromHeader(Block);
		EXPECT_EQ(ChunkBytes - FLinuxCLibraryHeap::ChunkHeaderBytes, FLinuxCLibraryHeap::UsableSize(Block)) << Origin << " " << Size;
		EXPECT_EQ(FSmallBlockCache::FootprintOfUsableSize(FLinuxCLibraryHeap::UsableSize(Block)), ChunkBytes) << Origin << " " << Size;
	};
	for (SIZE_T Size = 1; Size <= 1100; Size += 3)
	{
		void* Block = std::malloc(Size);
		ExpectHeaderAgrees(Block, "malloc", Size);
		Block = std::realloc(Block, Size * 2);
		ExpectHeaderAgrees(Block, "realloc grown", Size);
		Block = std::realloc(Block, Size / 2 + 1);
		ExpectHeaderAgrees(Block, "realloc shrunk", Size);
		std::free(Block);
		Block = std::calloc(1, Size);
		ExpectHeaderAgrees(Block, "calloc", Size);
		std::free(Block);
		for (const SIZE_T Alignment : {SIZE_T(32), SIZE_T(64), SIZE_T(4096)})
		{
			ASSERT_EQ(posix_memalign(&Block, Alignment, Size), 0);
			ExpectHeaderAgrees(Block, "posix_memalign", Size);
			std::free(Block);
		}
	}
	std::vector<void*> OtherThreadBlocks;
	std::thread([&] {
		for (SIZE_T Size = 1; Size <= 1100; Size += 37)
		{
			OtherThreadBlocks.push_back(std::malloc(Size));
		}
	}).join();
	for (void* Block : OtherThreadBlocks)
	{
		ExpectHeaderAgrees(Block, "another thread's malloc", 0);
		std::free(Block);
	}
	void* Mapped = std::malloc(64 * 1024 * 1024);
	ASSERT_NE(Mapped, nullptr);
	EXPECT_FALSE(FSmallBlockCache::IsCachedFootprint(FLinuxCLibraryHeap::ChunkBytesFromHeader(Mapped)));
	std::free(Mapped);
}

// A cache keeps nothing until opened, at most its bound while open, and gives every block back to
// the C library when closed (the leak checker and the C library's own count see it), keeping
// nothing afterwards.
TEST(SmallBlockCache, KeepsAtMostItsBoundAndGivesEverythingBackWhenClosed)
{
	FSmallBlockCache Cache;
	void* First = std::malloc(16);
	EXPECT_FALSE(Cache.Give(First, FLinuxCLibraryHeap::UsableSize(First)));
	Cache.Open();

	// The C library may hand out a larger chunk for 16 bytes now and then: each block counts its own
	// class.
	auto FootprintOfBlock = [](void* Block) { return (FLinuxCLibraryHeap::UsableSize(Block) / 16 + 1) * 16; };
	const SIZE_T InUseBefore = CLibraryBytesInUse();
	SIZE_T Kept = 0;
	for (void* Block = First;; Block = std::malloc(16))
	{
		const SIZE_T Footprint = FootprintOfBlock(Block);
		if (!Cache.Give(Block, FLinuxCLibraryHeap::UsableSize(Block)))
		{
			EXPECT_GT(Kept + Footprint, FSmallBlockCache::MaxThreadBytes);
			std::free(Block);
			break;
		}
		Kept += Footprint;
	}
	EXPECT_LE(Kept, FSmallBlockCache::MaxThreadBytes);
	EXPECT_EQ(Cache.NumBytesKept(), Kept);
	// A taken block makes room for one more.
	void* Taken = Cache.Take(1);
	ASSERT_NE(Taken, nullptr);
	EXPECT_TRUE(Cache.Give(Taken, FLinuxCLibraryHeap::UsableSize(Taken)));

	Cache.Close();
	EXPECT_EQ(Cache.GetState(), FSmallBlockCache::EState::Closed);
	EXPECT_EQ(Cache.NumBytesKept(), 0u);
	if constexpr (bCLibraryCountsTheBlocks)
	{
		// Kept, they would count about 512 KiB above the start.
		EXPECT_LT(CLibraryBytesInUse(), InUseBefore + 4096);
	}
	void* Late = std::malloc(16);
	EXPECT_FALSE(Cache.Give(Late, FLinuxCLibraryHeap::UsableSize(Late)));
	std::free(Late);
}

// A full cache gives back the classes its thread stopped taking from, so that blocks of sizes the
// thread never asks for cannot hold the bound for good, and keeps the classes in use.
TEST(SmallBlockCache, AFullCacheGivesBackOnlyTheClassesNoLongerTakenFrom)
{
	FSmallBlockCache Cache;
	Cache.Open();
	auto Fill = [&Cache](SIZE_T Size, int32 Count) {
		for (int32 Index = 0; Index < Count; ++Index)
		{
			void* Block = std::malloc(Size);
			if (!Cache.Give(Block, FLinuxCLibraryHeap::UsableSize(Block)))
			{
				std::free(Block);
			}
		}
	};
	// Nothing taken yet: nothing to tell the dead classes from the live ones.
	Fill(1000, 10);
	EXPECT_FALSE(Cache.FreeUntakenClasses());
	Fill(16, 10);
	void* Taken = Cache.Take(16);
	ASSERT_NE(Taken, nullptr);
	std::free(Taken);
	const SIZE_T Kept16 = 9 * FootprintOf(16);
	ASSERT_EQ(Cache.NumBytesKept(), Kept16 + 10 * FootprintOf(1000));
	EXPECT_TRUE(Cache.FreeUntakenClasses());
	EXPECT_EQ(Cache.NumBytesKept(), Kept16);
	EXPECT_EQ(Cache.Take(1000), nullptr);
	// Nothing taken since: the class in use keeps its blocks.
	EXPECT_FALSE(Cache.FreeUntakenClasses());
	EXPECT_EQ(Cache.NumBytesKept(), Kept16);
	Cache.Close();
}

// Block journeys through FHeap over the C library's allocator, on one thread. With the cache
// (builds without a sanitizer) each freed small block waits for the next request of its class;
// under a sanitizer the same journeys run straight over the C library.

struct FJourneyCase
{
	const char* Name;
	SIZE_T Size;
	uint32 Alignment;
	// Realloc to this size after the first marking (0: none).
	SIZE_T ReallocSize;
	// What the thread asks for after the block is freed.
	SIZE_T NextSize;
};

TEST(HeapSmallBlocks, BlocksKeepTheirSizeAlignmentAndContentsOnEveryJourney)
{
	FScopedCLibraryAllocator CLibrary;
	const FJourneyCase Cases[] = {
		{"smallest", 1, 0, 0, 1},
		{"class edge below", 15, 0, 0, 16},
		{"class edge", 16, 0, 0, 16},
		{"class edge above", 17, 0, 0, 32},
		{"largest class", 1024, 0, 0, 1024},
		{"above the classes", 1025, 0, 0, 1025},
		{"larger request after a smaller block", 48, 0, 0, 64},
		{"smaller request after a larger block", 1000, 0, 0, 20},
		{"grown through the classes", 1, 0, 1000, 1000},
		{"grown out of the classes", 200, 0, 5000, 200},
		{"shrunk into the classes", 5000, 0, 100, 100},
		{"aligned above 16", 100, 256, 0, 100},
		{"aligned and grown", 64, 64, 900, 64},
	};
	for (const FJourneyCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		void* Block = FHeap::Malloc(Case.Size, Case.Alignment);
		ASSERT_NE(Block, nullptr);
		const uint32 Alignment = Case.Alignment > 16 ? Case.Alignment : 16;
		EXPECT_EQ(reinterpret_cast<UPTRINT>(Block) % Alignment, 0u);
		EXPECT_GE(FPlatformMemory::MallocSize(Block), RoundUpTo16(Case.Size));
		Mark(Block, Case.Size, 1);
		SIZE_T Size = Case.Size;
		if (Case.ReallocSize != 0)
		{
			Block = FHeap::Realloc(Block, Case.ReallocSize, Case.Alignment);
			ASSERT_NE(Block, nullptr);
			EXPECT_TRUE(IsMarked(Block, Case.ReallocSize < Size ? Case.ReallocSize : Size, 1));
			EXPECT_EQ(reinterpret_cast<UPTRINT>(Block) % Alignment, 0u);
			Size = Case.ReallocSize;
			EXPECT_GE(FPlatformMemory::MallocSize(Block), Size);
			Mark(Block, Size, 2);
		}
		// A neighbour alive across the free: the freed block must not come back to it.
		void* Neighbour = FHeap::Malloc(Case.NextSize);
		Mark(Neighbour, Case.NextSize, 3);
		FHeap::Free(Block);

		void* Next = FHeap::Malloc(Case.NextSize);
		ASSERT_NE(Next, nullptr);
		EXPECT_NE(Next, Neighbour);
		EXPECT_EQ(reinterpret_cast<UPTRINT>(Next) % 16, 0u);
		EXPECT_GE(FPlatformMemory::MallocSize(Next), RoundUpTo16(Case.NextSize));
		Mark(Next, Case.NextSize, 4);
		// A block served again is an ordinary C-library block: it grows and shrinks by realloc.
		Next = FHeap::Realloc(Next, Case.NextSize + 700);
		EXPECT_TRUE(IsMarked(Next, Case.NextSize, 4));
		EXPECT_TRUE(IsMarked(Neighbour, Case.NextSize, 3));
		FHeap::Free(Next);
		FHeap::Free(Neighbour);
	}
}

// Zero sizes keep their meaning: Malloc gives a distinct block, Realloc to 0 frees and gives null,
// Realloc of null to 0 gives null, and Free of null does nothing.
TEST(HeapSmallBlocks, ZeroSizesKeepTheirMeaning)
{
	FScopedCLibraryAllocator CLibrary;
	void* First = FHeap::Malloc(0);
	void* Second = FHeap::Malloc(0);
	EXPECT_NE(First, Second);
	FHeap::Free(First);
	FHeap::Free(Second);
	void* Block = FHeap::Realloc(nullptr, 24);
	ASSERT_NE(Block, nullptr);
	EXPECT_EQ(FHeap::Realloc(Block, 0), nullptr);
	EXPECT_EQ(FHeap::Realloc(nullptr, 0), nullptr);
	FHeap::Free(nullptr);
}

// Blocks this thread keeps are never handed to another allocator installed later (an
// application's, a test's): it sees every request and every block comes back to it.
TEST(HeapSmallBlocks, AnotherAllocatorSeesEveryCallAfterTheCacheFilled)
{
	{
		FScopedCLibraryAllocator CLibrary;
		TakeAndFreeBlocks(200, &EveryClass);
	}
	FScopedAllocatorOverride Other;
	TakeAndFreeBlocks(200, &EveryClass);
	FHeap::Free(FHeap::Realloc(nullptr, 32));
	EXPECT_EQ(Other.NumMallocs, 200);
	EXPECT_EQ(Other.ReallocSizes.size(), 1u);
	EXPECT_EQ(Other.NumFrees, 201);
}

// A child forked while this thread keeps blocks carries on with them: every block it is served is
// whole and its own, and the C library takes them back.
TEST(HeapSmallBlocks, AForkedChildKeepsAConsistentCache)
{
	FScopedCLibraryAllocator CLibrary;
	TakeAndFreeBlocks(300, [](int32 Index) { return static_cast<SIZE_T>(1 + Index % 100 * 7); });
	const pid_t Child = fork();
	ASSERT_NE(Child, -1);
	if (Child == 0)
	{
		std::vector<void*> Again;
		for (int32 Index = 0; Index < 400; ++Index)
		{
			const SIZE_T Size = static_cast<SIZE_T>(1 + Index % 100 * 7);
			void* Block = FHeap::Malloc(Size);
			Mark(Block, Size, static_cast<unsigned char>(Index));
			Again.push_back(Block);
		}
		bool bWhole = true;
		for (int32 Index = 0; Index < 400; ++Index)
		{
			bWhole = bWhole && IsMarked(Again[static_cast<SIZE_T>(Index)], static_cast<SIZE_T>(1 + Index % 100 * 7), static_cast<unsigned char>(Index));
			FHeap::Free(Again[static_cast<SIZE_T>(Index)]);
		}
		_exit(bWhole ? 0 : 1);
	}
	int Status = 0;
	ASSERT_EQ(waitpid(Child, &Status, 0), Child);
	EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

// Blocks travelling between threads: each is an ordinary C-library block wherever it was taken, so
// the thread that frees it keeps it for its own next requests, and gives everything back when it
// ends, a full cache included.

// Each of the threads takes blocks of every class and hands them to the next, which frees them
// while it takes its own: every block served is whole and owned once.
TEST(HeapSmallBlocksConcurrency, BlocksFreedOnAnotherThreadServeThatThreadWhole)
{
	FScopedCLibraryAllocator CLibrary;
	constexpr int32 NumThreads = 4;
	constexpr int32 Rounds = 200;
	constexpr int32 PerRound = 64;
	std::vector<std::vector<void*>> Handed(NumThreads);
	std::vector<int32> Broken(NumThreads, 0);
	std::atomic<int32> Ready{0};
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		Threads.emplace_back([&, Thread]() {
			std::vector<void*>& Mine = Handed[static_cast<SIZE_T>(Thread)];
			for (int32 Round = 0; Round < Rounds; ++Round)
			{
				for (int32 Index = 0; Index < PerRound; ++Index)
				{
					const SIZE_T Size = static_cast<SIZE_T>(1 + (Round * 31 + Index * 17) % 1100);
					void* Block = FHeap::Malloc(Size);
					Mark(Block, Size, static_cast<unsigned char>(Thread));
					if (!IsMarked(Block, Size, static_cast<unsigned char>(Thread)))
					{
						++Broken[static_cast<SIZE_T>(Thread)];
					}
					if (Index % 2 == 0)
					{
						FHeap::Free(Block);
					}
					else
					{
						Mine.push_back(Block);
					}
				}
			}
			Ready.fetch_add(1);
			while (Ready.load() < NumThreads)
			{
				std::this_thread::yield();
			}
			// Free the neighbour's blocks (taken and marked on its thread), then take as many again.
			std::vector<void*>& Theirs = Handed[static_cast<SIZE_T>((Thread + 1) % NumThreads)];
			for (void* Block : Theirs)
			{
				FHeap::Free(Block);
			}
			Ready.fetch_add(1);
			while (Ready.load() < 2 * NumThreads)
			{
				std::this_thread::yield();
			}
			for (int32 Index = 0; Index < Rounds * PerRound / 2; ++Index)
			{
				const SIZE_T Size = static_cast<SIZE_T>(1 + Index * 17 % 1100);
				void* Block = FHeap::Realloc(nullptr, Size);
				Mark(Block, Size, 0xA5);
				if (!IsMarked(Block, Size, 0xA5))
				{
					++Broken[static_cast<SIZE_T>(Thread)];
				}
				FHeap::Free(Block);
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_EQ(Broken, std::vector<int32>(NumThreads, 0));
}

// A thread that only frees keeps at most its bound and gives it all back when it ends; so does a
// thread that ends with its cache full.
TEST(HeapSmallBlocksConcurrency, AThreadThatOnlyFreesKeepsItsBoundAndGivesItBackWhenItEnds)
{
	FScopedCLibraryAllocator CLibrary;
	// Twice the bound in the smallest class.
	const SIZE_T NumBlocks = 2 * FSmallBlockCache::MaxThreadBytes / FootprintOf(16);
	std::vector<void*> Blocks(NumBlocks);
	for (void*& Block : Blocks)
	{
		Block = FHeap::Malloc(16);
	}
	const SIZE_T InUseWithBlocks = CLibraryBytesInUse();
	SIZE_T InUseWhileFreerLives = 0;
	std::atomic<bool> bFreed{false};
	std::atomic<bool> bMeasured{false};
	std::thread Freer([&]() {
		for (void* Block : Blocks)
		{
			FHeap::Free(Block);
		}
		bFreed.store(true);
		while (!bMeasured.load())
		{
			std::this_thread::yield();
		}
	});
	while (!bFreed.load())
	{
		std::this_thread::yield();
	}
	InUseWhileFreerLives = CLibraryBytesInUse();
	bMeasured.store(true);
	Freer.join();
	const SIZE_T InUseAfterFreerEnded = CLibraryBytesInUse();

	const SIZE_T Freed = NumBlocks * FootprintOf(16);
	// Slack for the thread's own start and end.
	const SIZE_T Slack = 64 * 1024;
	if constexpr (bCLibraryCountsTheBlocks)
	{
		EXPECT_GE(InUseWhileFreerLives + Slack, InUseWithBlocks - Freed + FSmallBlockCache::MaxThreadBytes);
		EXPECT_LE(InUseWhileFreerLives, InUseWithBlocks - Freed + FSmallBlockCache::MaxThreadBytes + Slack);
		EXPECT_LE(InUseAfterFreerEnded, InUseWithBlocks - Freed + Slack);
	}
	else
	{
		(void)InUseWhileFreerLives;
		(void)InUseAfterFreerEnded;
		(void)Freed;
		(void)Slack;
	}
}

// The blocks a full cache refuses, through FHeap on a thread of its own: while nothing has been
// taken since the cache filled (a tree freed beyond the bound) they go straight back to the C
// library and the kept blocks stay; once the thread takes from one class, the next refused block
// gives back the classes it no longer takes from and is kept in their place.
TEST(HeapSmallBlocksConcurrency, AFullCacheRefusesUntilItsThreadTakesThenGivesBackTheUnusedClasses)
{
	FScopedCLibraryAllocator CLibrary;
	const SIZE_T LargeFootprint = FootprintOf(1000);
	const SIZE_T NumLarge = FSmallBlockCache::MaxThreadBytes / LargeFootprint + 20;
	SIZE_T InUseFull = 0;
	SIZE_T InUseRefused = 0;
	SIZE_T InUseSwept = 0;
	bool bTakenBack = false;
	std::thread Owner([&]() {
		void* Small = FHeap::Malloc(16);
		void* Late[2] = {FHeap::Malloc(1000), FHeap::Malloc(1000)};
		std::vector<void*> Large(NumLarge);
		for (void*& Block : Large)
		{
			Block = FHeap::Malloc(1000);
		}
		// Opens the cache, which keeps it.
		FHeap::Free(Small);
		for (void* Block : Large)
		{
			FHeap::Free(Block);
		}
		InUseFull = CLibraryBytesInUse();
		void* Again = FHeap::Malloc(16);
		bTakenBack = Again == Small;
		FHeap::Free(Again);
		InUseRefused = CLibraryBytesInUse();
		// The 16-byte class was taken from since the cache filled, the 1000-byte one was not. The
		// room of the block taken may keep one late block, not two.
		void* Taken = FHeap::Malloc(16);
		FHeap::Free(Late[0]);
		FHeap::Free(Late[1]);
		InUseSwept = CLibraryBytesInUse();
		FHeap::Free(Taken);
	});
	Owner.join();
	if constexpr (bCLibraryCountsTheBlocks)
	{
		EXPECT_TRUE(bTakenBack);
		// Taking the 16-byte block back and keeping it again changes nothing the C library holds.
		EXPECT_EQ(InUseRefused, InUseFull);
		// The kept 1000-byte blocks, nearly the whole bound, went back (a few may wait in the C
		// library's own per-thread lists, which it counts as in use); the late blocks are kept.
		EXPECT_LE(InUseSwept + FSmallBlockCache::MaxThreadBytes, InUseFull + 10 * LargeFootprint);
	}
	else
	{
		(void)bTakenBack;
		(void)InUseFull;
		(void)InUseRefused;
		(void)InUseSwept;
	}
}
