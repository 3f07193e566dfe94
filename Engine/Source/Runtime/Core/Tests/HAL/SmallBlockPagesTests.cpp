#include "HAL/SmallBlockPages.h"

#include "HAL/Heap.h"
#include "HAL/PlatformMemory.h"
#include "ScopedAllocatorOverride.h"
#include "ScopedCLibraryAllocator.h"
#include "HAL/BlockRounding.h"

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
// The block a request gets: 16-byte steps up to 1 KiB, 256-byte steps above.
SIZE_T ClassSizeOf(SIZE_T Size) { return Size <= 1024 ? RoundUpTo16(Size) : (Size + 255) & ~SIZE_T(255); }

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

// Takes Count blocks of SizeOf(Index) bytes through FHeap, then frees them all: over the C
// library's allocator they come from this thread's pages.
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

// The pages on their own, in a range of the test's: every build runs these, the sanitizers
// included (the range is memory of its own, which the sanitizers do not track block by block, but
// ThreadSanitizer checks how threads hand blocks and pages to each other).

// A range of Pages pages and this thread's view of it, closed at the end.
struct FTestRange
{
	explicit FTestRange(SIZE_T Pages = 64)
		: Range(Pages * FSmallBlockPages::PageBytes)
	{
	}
	~FTestRange() { Range.CloseThread(Thread); }

	void* Allocate(SIZE_T Size)
	{
		if (void* Block = FSmallBlockPages::TryAllocate(Thread, Size))
		{
			return Block;
		}
		return Range.AllocateSlow(Thread, Size);
	}
	void Free(void* Block) { Range.Free(Thread, Block); }

	FSmallBlockPages Range;
	FSmallBlockPages::FThread Thread;
};

// Every request size gets a block of its class, 16-byte aligned and inside the range, which holds
// its contents while every other size is served beside it.
TEST(SmallBlockPages, EverySizeGetsAWholeBlockOfItsClass)
{
	FTestRange Test(256);
	std::vector<void*> Blocks;
	for (SIZE_T Size = 1; Size <= FSmallBlockPages::MaxBlockBytes; ++Size)
	{
		void* Block = Test.Allocate(Size);
		ASSERT_NE(Block, nullptr) << Size;
		EXPECT_TRUE(Test.Range.Owns(Block)) << Size;
		EXPECT_EQ(reinterpret_cast<UPTRINT>(Block) % 16, 0u) << Size;
		EXPECT_EQ(FSmallBlockPages::BlockBytesOf(Block), ClassSizeOf(Size)) << Size;
		Mark(Block, Size, static_cast<unsigned char>(Size));
		Blocks.push_back(Block);
	}
	for (SIZE_T Size = 1; Size <= FSmallBlockPages::MaxBlockBytes; ++Size)
	{
		EXPECT_TRUE(IsMarked(Blocks[Size - 1], Size, static_cast<unsigned char>(Size))) << Size;
		Test.Free(Blocks[Size - 1]);
	}
	EXPECT_FALSE(Test.Range.Owns(nullptr));
	int Local = 0;
	EXPECT_FALSE(Test.Range.Owns(&Local));
}

// A class is cut in address order, page after page; once every block is back the pages are cut in
// the same order again (the next tree lies as the last one did), and only the current page stays.
TEST(SmallBlockPages, BlocksAreCutInAddressOrderAgainOnceAllAreBack)
{
	FTestRange Test;
	const SIZE_T PerPage = (FSmallBlockPages::PageBytes - FSmallBlockPages::HeaderBytes) / 48;
	const SIZE_T Count = 3 * PerPage + 5;
	// Count blocks of a size of the 48-byte class, each 48 bytes after the one before within a page.
	auto TakeInAddressOrder = [&](SIZE_T Size) {
		std::vector<void*> Blocks;
		for (SIZE_T Index = 0; Index < Count; ++Index)
		{
			Blocks.push_back(Test.Allocate(Size));
			if (Index % PerPage != 0)
			{
				EXPECT_EQ(static_cast<char*>(Blocks[Index]) - static_cast<char*>(Blocks[Index - 1]), 48) << Index;
			}
		}
		return Blocks;
	};
	const std::vector<void*> First = TakeInAddressOrder(40);
	EXPECT_EQ(Test.Range.NumPagesInUse(), 4u);
	// Freed in an order of their own (7919 is prime to Count): the blocks come back out in address
	// order all the same.
	for (SIZE_T Index = 0; Index < Count; ++Index)
	{
		Test.Free(First[(Index * 7919) % Count]);
	}
	EXPECT_EQ(Test.Range.NumPagesInUse(), 1u);
	const std::vector<void*> Second = TakeInAddressOrder(48);
	for (void* Block : Second)
	{
		Test.Free(Block);
	}
	Test.Range.CloseThread(Test.Thread);
	EXPECT_EQ(Test.Range.NumPagesInUse(), 0u);
}

// A page with blocks still out is reused for its free blocks before a new page is cut; a page
// freed whole goes back to the range for any class, and beyond MaxHotFreePages the free pages
// give their memory back (their count of held pages stops growing).
TEST(SmallBlockPages, FreedBlocksAreReusedBeforeNewPagesAndFreePagesServeEveryClass)
{
	const SIZE_T Pages = FSmallBlockPages::MaxHotFreePages + 40;
	FTestRange Test(Pages + 2);
	// Requests of 993 to 1008 bytes share a class.
	const SIZE_T PerPage = (FSmallBlockPages::PageBytes - FSmallBlockPages::HeaderBytes) / 1008;
	std::vector<void*> Blocks;
	for (SIZE_T Index = 0; Index < Pages * PerPage; ++Index)
	{
		Blocks.push_back(Test.Allocate(1000));
	}
	EXPECT_EQ(Test.Range.NumPagesInUse(), Pages);
	// One block back in every page: that many requests cut no new page.
	for (SIZE_T Page = 0; Page < Pages; ++Page)
	{
		Test.Free(Blocks[Page * PerPage + 1]);
	}
	for (SIZE_T Page = 0; Page < Pages; ++Page)
	{
		Blocks[Page * PerPage + 1] = Test.Allocate(1008);
	}
	EXPECT_EQ(Test.Range.NumPagesInUse(), Pages);
	for (void* Block : Blocks)
	{
		Test.Free(Block);
	}
	EXPECT_EQ(Test.Range.NumPagesInUse(), 1u);
	EXPECT_EQ(Test.Range.NumHotFreePages(), FSmallBlockPages::MaxHotFreePages);
	// The free pages serve another class: the range, two pages more than those, does not run out.
	std::vector<void*> Small;
	for (SIZE_T Index = 0; Index < Pages * ((FSmallBlockPages::PageBytes - FSmallBlockPages::HeaderBytes) / 16); ++Index)
	{
		void* Block = Test.Allocate(16);
		ASSERT_NE(Block, nullptr) << Index;
		Small.push_back(Block);
	}
	for (void* Block : Small)
	{
		Test.Free(Block);
	}
}

// A range with no page left gives null (FHeap then goes to the C library) until a block is back.
TEST(SmallBlockPages, AnExhaustedRangeGivesNullUntilABlockIsBack)
{
	FTestRange Test(2);
	const SIZE_T PerPage = (FSmallBlockPages::PageBytes - FSmallBlockPages::HeaderBytes) / 512;
	std::vector<void*> Blocks;
	for (SIZE_T Index = 0; Index < 2 * PerPage; ++Index)
	{
		Blocks.push_back(Test.Allocate(512));
		ASSERT_NE(Blocks.back(), nullptr) << Index;
	}
	EXPECT_EQ(Test.Allocate(512), nullptr);
	EXPECT_EQ(Test.Allocate(16), nullptr);
	Test.Free(Blocks[3]);
	EXPECT_EQ(Test.Allocate(512), Blocks[3]);
	for (void* Block : Blocks)
	{
		Test.Free(Block);
	}
}

// Blocks freed on other threads go onto their page's remote list; the owner takes them over when
// it looks for room, so a thread whose blocks are all freed elsewhere cuts no new pages for its
// next round. Every block is whole and served once.
TEST(SmallBlockPagesConcurrency, BlocksFreedByOtherThreadsComeBackToTheirOwner)
{
	FSmallBlockPages Range(1024 * FSmallBlockPages::PageBytes);
	constexpr int32 NumThreads = 4;
	constexpr int32 Rounds = 6;
	constexpr int32 PerRound = 3000;
	std::vector<std::vector<void*>> Handed(NumThreads);
	std::vector<int32> Broken(NumThreads, 0);
	std::vector<SIZE_T> PagesAfterFirstRound(NumThreads, 0);
	std::vector<SIZE_T> PagesAfterLastRound(NumThreads, 0);
	std::atomic<int32> Arrived{0};
	auto Barrier = [&Arrived](int32 Phase) {
		Arrived.fetch_add(1);
		while (Arrived.load() < Phase * NumThreads)
		{
			std::this_thread::yield();
		}
	};
	// Sizes of the 19 classes up to 304 bytes, and every tenth block one of the 12 classes above
	// 1 KiB (whose remote frees are marked in the owner record's second word).
	constexpr uint32 NumClassesUsed = 19 + 12;
	auto SizeOf = [](SIZE_T Index) { return Index % 10 == 9 ? 1025 + (Index * 53) % 3072 : 1 + (Index * 37) % 300; };
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		Threads.emplace_back([&, Thread]() {
			FSmallBlockPages::FThread View;
			auto Allocate = [&](SIZE_T Size) {
				void* Block = FSmallBlockPages::TryAllocate(View, Size);
				return Block ? Block : Range.AllocateSlow(View, Size);
			};
			std::vector<void*>& Mine = Handed[static_cast<SIZE_T>(Thread)];
			for (int32 Round = 0; Round < Rounds; ++Round)
			{
				for (int32 Index = 0; Index < PerRound; ++Index)
				{
					const SIZE_T Size = SizeOf(static_cast<SIZE_T>(Index));
					void* Block = Allocate(Size);
					if (!Block)
					{
						++Broken[static_cast<SIZE_T>(Thread)];
						continue;
					}
					Mark(Block, Size, static_cast<unsigned char>(Thread * 16 + Round));
					Mine.push_back(Block);
				}
				Barrier(2 * Round + 1);
				// The neighbour's blocks, still marked as it left them, freed here.
				const int32 Neighbour = (Thread + 1) % NumThreads;
				std::vector<void*>& Theirs = Handed[static_cast<SIZE_T>(Neighbour)];
				for (SIZE_T Index = 0; Index < Theirs.size(); ++Index)
				{
					const SIZE_T Size = SizeOf(Index);
					if (!IsMarked(Theirs[Index], Size, static_cast<unsigned char>(Neighbour * 16 + Round)))
					{
						++Broken[static_cast<SIZE_T>(Thread)];
					}
					Range.Free(View, Theirs[Index]);
				}
				Theirs.clear();
				Barrier(2 * Round + 2);
				if (Round == 0)
				{
					PagesAfterFirstRound[static_cast<SIZE_T>(Thread)] = Range.NumPagesInUse();
				}
			}
			PagesAfterLastRound[static_cast<SIZE_T>(Thread)] = Range.NumPagesInUse();
			Range.CloseThread(View);
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_EQ(Broken, std::vector<int32>(NumThreads, 0));
	// Later rounds run on the pages of the first (each thread may hold a page per class more).
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		EXPECT_LE(PagesAfterLastRound[static_cast<SIZE_T>(Thread)], PagesAfterFirstRound[static_cast<SIZE_T>(Thread)] + NumThreads * NumClassesUsed);
	}
	EXPECT_EQ(Range.NumPagesInUse(), 0u);
}

// A thread that ends with blocks out leaves their pages to others: frees of those blocks go to the
// pages' remote lists, the next thread that needs the class takes a page over with its free blocks,
// and pages whose blocks all came back are reused whole. Nothing is left when all is freed.
TEST(SmallBlockPagesConcurrency, AnEndedThreadsPagesAreTakenOverByTheNext)
{
	FSmallBlockPages Range(64 * FSmallBlockPages::PageBytes);
	const SIZE_T PerPage = (FSmallBlockPages::PageBytes - FSmallBlockPages::HeaderBytes) / 256;
	const SIZE_T Count = 4 * PerPage;
	std::vector<void*> Left;
	std::thread Maker([&]() {
		FSmallBlockPages::FThread View;
		for (SIZE_T Index = 0; Index < Count; ++Index)
		{
			void* Block = FSmallBlockPages::TryAllocate(View, 256);
			Block = Block ? Block : Range.AllocateSlow(View, 256);
			Mark(Block, 256, static_cast<unsigned char>(Index));
			Left.push_back(Block);
		}
		Range.CloseThread(View);
		// Closed: its own frees go to the remote lists too, and it is served no more blocks.
		EXPECT_EQ(Range.AllocateSlow(View, 256), nullptr);
		Range.Free(View, Left.back());
		Left.pop_back();
	});
	Maker.join();
	EXPECT_EQ(Range.NumPagesInUse(), 4u);
	// Every other block of the first page and every block of the second come back here.
	FSmallBlockPages::FThread Here;
	std::vector<void*> Kept;
	for (SIZE_T Index = 0; Index < Left.size(); ++Index)
	{
		EXPECT_TRUE(IsMarked(Left[Index], 256, static_cast<unsigned char>(Index)));
		if ((Index < PerPage && Index % 2 == 0) || (Index >= PerPage && Index < 2 * PerPage))
		{
			Range.Free(Here, Left[Index]);
		}
		else
		{
			Kept.push_back(Left[Index]);
		}
	}
	std::thread Taker([&]() {
		FSmallBlockPages::FThread View;
		std::vector<void*> Taken;
		for (SIZE_T Index = 0; Index < PerPage + PerPage / 2; ++Index)
		{
			void* Block = FSmallBlockPages::TryAllocate(View, 256);
			Block = Block ? Block : Range.AllocateSlow(View, 256);
			Mark(Block, 256, 0x5A);
			Taken.push_back(Block);
		}
		// Served from the abandoned pages: no page was cut.
		EXPECT_EQ(Range.NumPagesInUse(), 4u);
		for (void* Block : Taken)
		{
			EXPECT_TRUE(IsMarked(Block, 256, 0x5A));
			Range.Free(View, Block);
		}
		Range.CloseThread(View);
	});
	Taker.join();
	for (SIZE_T Index = 0; Index < Kept.size(); ++Index)
	{
		Range.Free(Here, Kept[Index]);
	}
	Range.CloseThread(Here);
	// Pages whose blocks all came back while abandoned wait until a thread next needs their
	// class: the first such page then serves it (cut in order again), and the others serve the
	// blocks after, without a page cut.
	std::thread Last([&]() {
		FSmallBlockPages::FThread View;
		void* Block = FSmallBlockPages::TryAllocate(View, 256);
		Range.Free(View, Block ? Block : Range.AllocateSlow(View, 256));
		EXPECT_EQ(Range.NumPagesInUse(), 3u);
		std::vector<void*> Taken;
		for (SIZE_T Index = 0; Index < 3 * PerPage; ++Index)
		{
			Block = FSmallBlockPages::TryAllocate(View, 256);
			Taken.push_back(Block ? Block : Range.AllocateSlow(View, 256));
		}
		EXPECT_EQ(Range.NumPagesInUse(), 3u);
		for (void* Each : Taken)
		{
			Range.Free(View, Each);
		}
		Range.CloseThread(View);
	});
	Last.join();
	EXPECT_EQ(Range.NumPagesInUse(), 0u);
}
// Block journeys through FHeap over the C library's allocator, on one thread. With the pages
// (builds without a sanitizer) each small block is a block of the process's range; under a
// sanitizer the same journeys run straight over the C library.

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
		{"largest 16-byte class", 1024, 0, 0, 1024},
		{"smallest 256-byte class", 1025, 0, 0, 1280},
		{"256-byte class edge above", 1281, 0, 0, 1280},
		{"largest class", 4096, 0, 0, 4096},
		{"above the classes", 4097, 0, 0, 4097},
		{"grown into the 256-byte classes", 64, 0, 3000, 64},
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
		// A block served again grows and shrinks by realloc, in or out of the classes.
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

// Blocks of this thread's pages are never handed to another allocator installed later (an
// application's, a test's): it sees every request and every block comes back to it.
// Over the pages, a block grown or shrunk stays where it is while the new size asks for its class,
// and moves (contents kept) to a block of the new size's class otherwise.
TEST(HeapSmallBlocks, ReallocKeepsABlockWithinItsClassAndMovesItOtherwise)
{
	if (!FHeap::bUsesSmallBlockPages)
	{
		GTEST_SKIP() << "small blocks come from the C library under a sanitizer";
	}
	FScopedCLibraryAllocator CLibrary;
	struct FCase
	{
		SIZE_T From;
		SIZE_T To;
		bool bKept;
	};
	const FCase Cases[] = {
		{100, 112, true},
		{100, 97, true},
		{100, 113, false},
		{100, 96, false},
		{1100, 1280, true},
		{1100, 1025, true},
		{1100, 1281, false},
		{1100, 1024, false},
		{4096, 3841, true},
		{4096, 3840, false},
		{4096, 4097, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << Case.From << " to " << Case.To);
		void* Block = FHeap::Malloc(Case.From);
		Mark(Block, Case.From, 7);
		void* Resized = FHeap::Realloc(Block, Case.To);
		ASSERT_NE(Resized, nullptr);
		EXPECT_EQ(Resized == Block, Case.bKept);
		EXPECT_TRUE(IsMarked(Resized, Case.From < Case.To ? Case.From : Case.To, 7));
		EXPECT_GE(FPlatformMemory::MallocSize(Resized), Case.To);
		FHeap::Free(Resized);
	}
}

TEST(HeapSmallBlocks, AnotherAllocatorSeesEveryCallAfterThePagesFilled)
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

// A child forked while this thread has free blocks in its pages carries on with them: every block
// it is served is whole and its own.
TEST(HeapSmallBlocks, AForkedChildKeepsConsistentPages)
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

// Blocks travelling between threads through FHeap: each goes back to the page it came from,
// whichever thread frees it.

// Each of the threads takes blocks of every class and hands them to the next, which frees them
// while it takes its own: every block served is whole and owned once.
TEST(HeapSmallBlocksConcurrency, BlocksFreedOnAnotherThreadComeBackWhole)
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


// FHeap's small blocks over the C library's allocator are the process range's (without a
// sanitizer), its larger and over-aligned ones the C library's; a block made on a thread that has
// ended goes back to its page from any thread.
TEST(HeapSmallBlocksConcurrency, SmallBlocksAreThePagesAndOutliveTheirThread)
{
	FScopedCLibraryAllocator CLibrary;
	FSmallBlockPages& Pages = GetProcessSmallBlockPages();
	std::vector<void*> Blocks;
	std::thread Maker([&]() {
		for (SIZE_T Size : {SIZE_T(1), SIZE_T(24), SIZE_T(4096), SIZE_T(4097)})
		{
			Blocks.push_back(FHeap::Malloc(Size));
			Mark(Blocks.back(), Size, static_cast<unsigned char>(Size));
		}
		Blocks.push_back(FHeap::Malloc(64, 64));
	});
	Maker.join();
	const bool bPages = FHeap::bUsesSmallBlockPages;
	EXPECT_EQ(Pages.Owns(Blocks[0]), bPages);
	EXPECT_EQ(Pages.Owns(Blocks[1]), bPages);
	EXPECT_EQ(Pages.Owns(Blocks[2]), bPages);
	EXPECT_FALSE(Pages.Owns(Blocks[3]));
	EXPECT_FALSE(Pages.Owns(Blocks[4]));
	EXPECT_EQ(reinterpret_cast<UPTRINT>(Blocks[4]) % 64, 0u);
	if (bPages)
	{
		EXPECT_EQ(FPlatformMemory::MallocSize(Blocks[1]), 32u);
	}
	// Grown on this thread out of the classes, shrunk back into them.
	Blocks[1] = FHeap::Realloc(Blocks[1], 5000);
	EXPECT_TRUE(IsMarked(Blocks[1], 24, 24));
	EXPECT_FALSE(Pages.Owns(Blocks[1]));
	Blocks[3] = FHeap::Realloc(Blocks[3], 100);
	EXPECT_TRUE(IsMarked(Blocks[3], 100, static_cast<unsigned char>(4097)));
	EXPECT_TRUE(IsMarked(Blocks[0], 1, 1));
	EXPECT_TRUE(IsMarked(Blocks[2], 4096, static_cast<unsigned char>(4096)));
	for (void* Block : Blocks)
	{
		FHeap::Free(Block);
	}
}
