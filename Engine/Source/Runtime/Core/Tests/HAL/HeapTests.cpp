#include "HAL/Heap.h"

#include "Containers/Array.h"
#include "FreshProcess.h"
#include "HAL/PlatformMemory.h"
#include "HAL/QNVAllocator.h"
#include "HAL/StartupHeap.h"
#include "NoAllocatorScope.h"
#include "ScopedAllocatorOverride.h"
#include "ScopedCLibraryAllocator.h"
#include "TrackingAllocator.h"
#include "HAL/BlockRounding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
unsigned char* PatternBlock(SIZE_T Size)
{
	unsigned char* Block = static_cast<unsigned char*>(FHeap::Malloc(Size, 0));
	for (SIZE_T Index = 0; Index < Size; ++Index)
	{
		Block[Index] = static_cast<unsigned char>(Index * 7 + 1);
	}
	return Block;
}

bool HasPattern(const void* Block, SIZE_T Size)
{
	const unsigned char* Bytes = static_cast<const unsigned char*>(Block);
	for (SIZE_T Index = 0; Index < Size; ++Index)
	{
		if (Bytes[Index] != static_cast<unsigned char>(Index * 7 + 1))
		{
			return false;
		}
	}
	return true;
}

// Made during static initialisation, before anything can be installed. Each belongs to one test.
void* GStaticBlockToFree = FHeap::Malloc(48, 0);
unsigned char* GStaticBlockToGrow = PatternBlock(64);
void* GStaticBlockToShrinkToZero = FHeap::Malloc(32, 0);
TArray<int32> GStaticArray = {1, 2, 3};
// For the process in which the C library's allocator is installed.
void* GStaticBlockForCLibraryFree = FHeap::Malloc(40, 0);
unsigned char* GStaticBlockForCLibraryGrow = PatternBlock(96);

// With the C library's allocator installed, FHeap calls malloc and free itself (inline for the
// common case); it must still round sizes as the allocator does, and must still hand start-up
// blocks and blocks remembered later to the start-up heap, each released once. Needs a process in
// which nothing else was installed first.
std::string CLibraryAllocatorScenario()
{
	FMismatches Mismatches;
	Mismatches.Expect(FQNVAllocator::Install(nullptr, nullptr, nullptr), "the C library's allocator installs");
	Mismatches.Expect(GAllocator == GHeapFastPath.CLibraryAllocator, "FHeap knows it runs over the C library");
	const SIZE_T Held = FStartupHeap::NumHeld();

	for (const SIZE_T Size : {SIZE_T(1), SIZE_T(17), SIZE_T(24), SIZE_T(33), SIZE_T(4000)})
	{
		void* Block = FHeap::Malloc(Size, 0);
		Mismatches.Expect(Block && reinterpret_cast<UPTRINT>(Block) % 16 == 0, "blocks are 16-byte aligned");
		Mismatches.Expect(FPlatformMemory::MallocSize(Block) >= RoundUpTo16(Size), "sizes are rounded up to 16");
		FHeap::Free(Block);
	}
	void* Aligned = FHeap::Malloc(100, 256);
	Mismatches.Expect(reinterpret_cast<UPTRINT>(Aligned) % 256 == 0, "large alignments are kept");
	FHeap::Free(Aligned);
	FHeap::Free(nullptr);
	Mismatches.Expect(FStartupHeap::NumHeld() == Held, "the allocator's blocks are not remembered");

	FHeap::Free(GStaticBlockForCLibraryFree);
	Mismatches.Expect(FStartupHeap::NumHeld() == Held - 1, "a freed start-up block is released from its entry");
	void* Moved = FHeap::Realloc(GStaticBlockForCLibraryGrow, 5000, 0);
	Mismatches.Expect(FStartupHeap::NumHeld() == Held - 2, "a reallocated start-up block is released from its entry");
	Mismatches.Expect(HasPattern(Moved, 96), "a reallocated start-up block keeps its contents");
	FHeap::Free(Moved);
	Mismatches.Expect(FStartupHeap::NumHeld() == Held - 2, "a moved block is the allocator's");

	// The heap used without an allocator again (only tests do): the block waits unfrozen, and every
	// free must ask the start-up heap until it is gone. A block the C library maps on its own lies
	// far from the frozen ones.
	void* Late = nullptr;
	{
		FNoAllocatorScope NoAllocator;
		Late = FHeap::Malloc(SIZE_T(1) << 20, 0);
	}
	Mismatches.Expect(FStartupHeap::NumUnfrozen() == 1 && FStartupHeap::NumHeld() == Held - 1, "a late block is remembered");
	FHeap::Free(Late);
	Mismatches.Expect(FStartupHeap::NumUnfrozen() == 0 && FStartupHeap::NumHeld() == Held - 2, "a late block is released from the registry");
	return Mismatches.Lines;
}
} // namespace

TEST(Heap, RoundAllocationSizeIsIdentityWithoutAnAllocator)
{
	FNoAllocatorScope NoAllocator;
	for (const SIZE_T Size : {SIZE_T(0), SIZE_T(1), SIZE_T(100), SIZE_T(4097)})
	{
		EXPECT_EQ(FHeap::RoundAllocationSize(Size, 0), Size);
	}
}

TEST(Heap, RoundAllocationSizeIsTheInstalledAllocatorsAnswer)
{
	FScopedAllocatorOverride Allocator(RoundUpTo16);
	EXPECT_EQ(FHeap::RoundAllocationSize(100, 0), 112u);
}

// FHeap answers for the allocator over the C library without asking it: the answers must agree.
TEST(Heap, RoundAllocationSizeOverTheCLibrarysAllocatorIsThatAllocatorsAnswer)
{
	FScopedCLibraryAllocator CLibrary;
	for (const SIZE_T Size : {SIZE_T(0), SIZE_T(1), SIZE_T(15), SIZE_T(17), SIZE_T(1000), SIZE_T(4097), ~SIZE_T(0)})
	{
		for (const uint32 Alignment : {0u, 16u, 64u})
		{
			EXPECT_EQ(FHeap::RoundAllocationSize(Size, Alignment), GAllocator->RoundAllocationSize(Size, Alignment)) << Size << " " << Alignment;
		}
	}
}

TEST(Heap, FreeOfNullReturnsAtOnceBeforeAndAfterInstallation)
{
	{
		FNoAllocatorScope NoAllocator;
		const SIZE_T Held = FStartupHeap::NumHeld();
		FHeap::Free(nullptr);
		EXPECT_EQ(FStartupHeap::NumHeld(), Held);
	}
	FScopedAllocatorOverride Allocator;
	FHeap::Free(nullptr);
	EXPECT_EQ(Allocator.NumFrees, 0);
}

TEST(Heap, ReallocToZeroFreesTheBlockAndReturnsNull)
{
	{
		FScopedAllocatorOverride Allocator;
		void* Block = FHeap::Malloc(10, 0);
		EXPECT_EQ(FHeap::Realloc(Block, 0, 0), nullptr);
		EXPECT_EQ(Allocator.NumFrees, 1);
	}
	FNoAllocatorScope NoAllocator;
	const SIZE_T Held = FStartupHeap::NumHeld();
	void* Block = FHeap::Malloc(10, 0);
	EXPECT_EQ(FStartupHeap::NumHeld(), Held + 1);
	EXPECT_EQ(FHeap::Realloc(Block, 0, 0), nullptr);
	EXPECT_EQ(FStartupHeap::NumHeld(), Held);
}

TEST(StartupHeap, BlocksAreRememberedUntilFreedAndKeepTheirContentsAndAlignment)
{
	FNoAllocatorScope NoAllocator;
	const SIZE_T Held = FStartupHeap::NumHeld();

	unsigned char* Plain = PatternBlock(100);
	void* Aligned = FHeap::Malloc(100, 64);
	EXPECT_EQ(reinterpret_cast<UPTRINT>(Aligned) % 64, 0u);
	std::memcpy(Aligned, Plain, 100);
	EXPECT_EQ(FStartupHeap::NumHeld(), Held + 2);

	void* Grown = FHeap::Realloc(Plain, 10000, 0);
	EXPECT_TRUE(HasPattern(Grown, 100));
	void* GrownAligned = FHeap::Realloc(Aligned, 5000, 64);
	EXPECT_EQ(reinterpret_cast<UPTRINT>(GrownAligned) % 64, 0u);
	EXPECT_TRUE(HasPattern(GrownAligned, 100));
	EXPECT_EQ(FStartupHeap::NumHeld(), Held + 2);

	FHeap::Free(Grown);
	FHeap::Free(GrownAligned);
	EXPECT_EQ(FStartupHeap::NumHeld(), Held);
}

// The application's release function must never see a block it did not hand out: the tracking
// allocator fails the test when it does.
TEST(StartupHeap, StaticInitialisationBlocksAreFreedByTheCLibraryAfterInstallation)
{
	FTrackingAllocator::Install();
	const uint64 Foreign = FTrackingAllocator::NumForeignBlocks();
	const SIZE_T Held = FStartupHeap::NumHeld();

	FHeap::Free(GStaticBlockToFree);
	GStaticBlockToFree = nullptr;
	EXPECT_EQ(FStartupHeap::NumHeld(), Held - 1);

	EXPECT_EQ(FHeap::Realloc(GStaticBlockToShrinkToZero, 0, 0), nullptr);
	GStaticBlockToShrinkToZero = nullptr;
	EXPECT_EQ(FStartupHeap::NumHeld(), Held - 2);

	EXPECT_EQ(FTrackingAllocator::NumForeignBlocks(), Foreign);
}

TEST(StartupHeap, StaticInitialisationBlocksMoveToTheApplicationWhenReallocated)
{
	FTrackingAllocator::Install();
	const uint64 Foreign = FTrackingAllocator::NumForeignBlocks();

	void* Moved = FHeap::Realloc(GStaticBlockToGrow, 4096, 0);
	GStaticBlockToGrow = nullptr;
	EXPECT_TRUE(FTrackingAllocator::Owns(Moved));
	EXPECT_TRUE(HasPattern(Moved, 64));
	FHeap::Free(Moved);

	ASSERT_EQ(GStaticArray.Max(), 3);
	GStaticArray.Add(4);
	EXPECT_TRUE(FTrackingAllocator::Owns(GStaticArray.GetData()));
	EXPECT_EQ(GStaticArray.Num(), 4);
	EXPECT_EQ(GStaticArray[0] + GStaticArray[1] + GStaticArray[2] + GStaticArray[3], 10);
	GStaticArray.Clear();

	EXPECT_EQ(FTrackingAllocator::NumForeignBlocks(), Foreign);
}

// Installing the application's allocator freezes the start-up blocks into the table searched
// without a lock; blocks remembered later (only tests use the heap without an allocator again)
// wait in the locked registry until the next Freeze. A frozen block is released exactly once, also
// when the C library hands its address out again and that block is frozen in a later table.
TEST(StartupHeap, InstallationFreezesTheStartupBlocksAndEachFrozenBlockIsReleasedOnce)
{
	FTrackingAllocator::Install();
	EXPECT_EQ(FStartupHeap::NumUnfrozen(), 0u);
	const uint64 Foreign = FTrackingAllocator::NumForeignBlocks();
	const SIZE_T Held = FStartupHeap::NumHeld();

	unsigned char* Kept = nullptr;
	void* Reused = nullptr;
	{
		FNoAllocatorScope NoAllocator;
		Kept = PatternBlock(80);
		void* Freed = FHeap::Malloc(48, 0);
		EXPECT_EQ(FStartupHeap::NumUnfrozen(), 2u);
		FStartupHeap::Freeze();
		EXPECT_EQ(FStartupHeap::NumUnfrozen(), 0u);
		EXPECT_EQ(FStartupHeap::NumHeld(), Held + 2);

		// Released from its frozen entry; the C library may give the address to the next block,
		// which a second Freeze puts in a second table while the first still names the address.
		FHeap::Free(Freed);
		EXPECT_EQ(FStartupHeap::NumHeld(), Held + 1);
		Reused = FHeap::Malloc(48, 0);
		FStartupHeap::Freeze();
		EXPECT_EQ(FStartupHeap::NumHeld(), Held + 2);
	}

	unsigned char* Moved = static_cast<unsigned char*>(FHeap::Realloc(Kept, 4000, 0));
	EXPECT_TRUE(FTrackingAllocator::Owns(Moved));
	EXPECT_TRUE(HasPattern(Moved, 80));
	FHeap::Free(Reused);
	EXPECT_EQ(FStartupHeap::NumHeld(), Held);

	// The addresses are free now: blocks of the application that land on them go to it.
	for (int32 Round = 0; Round < 8; ++Round)
	{
		void* Block = FHeap::Malloc(48, 0);
		EXPECT_TRUE(FTrackingAllocator::Owns(Block));
		FHeap::Free(Block);
	}
	FHeap::Free(Moved);
	EXPECT_EQ(FStartupHeap::NumHeld(), Held);
	EXPECT_EQ(FTrackingAllocator::NumForeignBlocks(), Foreign);
}

TEST(StartupHeap, BlocksAfterInstallationComeFromTheApplication)
{
	FTrackingAllocator::Install();
	const SIZE_T Held = FStartupHeap::NumHeld();
	const SIZE_T Live = FTrackingAllocator::NumLiveBlocks();

	void* Block = FHeap::Malloc(10, 0);
	EXPECT_TRUE(FTrackingAllocator::Owns(Block));
	Block = FHeap::Realloc(Block, 1000, 0);
	EXPECT_TRUE(FTrackingAllocator::Owns(Block));
	EXPECT_EQ(FStartupHeap::NumHeld(), Held);
	EXPECT_EQ(FTrackingAllocator::NumLiveBlocks(), Live + 1);
	FHeap::Free(Block);
	EXPECT_EQ(FTrackingAllocator::NumLiveBlocks(), Live);
}

TEST(StartupHeap, TheApplicationOnlySeesAlignmentsOf16AndUpAndSizesThatAreMultiplesOfThem)
{
	FTrackingAllocator::Install();
	const uint64 RuleBreaks = FTrackingAllocator::NumRuleBreaks();
	const SIZE_T Sizes[] = {0, 1, 15, 17, 33, 100, 4095};
	const uint32 Alignments[] = {0, 1, 8, 16, 32, 64, 4096};
	for (const SIZE_T Size : Sizes)
	{
		for (const uint32 Alignment : Alignments)
		{
			void* Block = FHeap::Malloc(Size, Alignment);
			EXPECT_EQ(reinterpret_cast<UPTRINT>(Block) % (Alignment > 16 ? Alignment : 16), 0u);
			Block = FHeap::Realloc(Block, Size * 3 + 1, Alignment);
			EXPECT_EQ(reinterpret_cast<UPTRINT>(Block) % (Alignment > 16 ? Alignment : 16), 0u);
			FHeap::Free(Block);
		}
	}
	// Arrays ask for multiples of their element size, 12 bytes here.
	struct FTwelveBytes
	{
		int32 A, B, C;
	};
	TArray<FTwelveBytes> Records;
	for (int32 Index = 0; Index < 100; ++Index)
	{
		Records.Add({Index, Index, Index});
	}
	Records.RemoveAt(1, 98);
	EXPECT_EQ(FTrackingAllocator::NumRuleBreaks(), RuleBreaks);
}

TEST(Heap, FreeAndNullFreesTheBlockAndClearsThePointer)
{
	FScopedAllocatorOverride Allocator;
	int32* Block = static_cast<int32*>(FHeap::Malloc(sizeof(int32), 0));
	FreeAndNull(Block);
	EXPECT_EQ(Block, nullptr);
	EXPECT_EQ(Allocator.NumFrees, 1);
	FreeAndNull(Block);
	EXPECT_EQ(Allocator.NumFrees, 1);
}

TEST(Heap, OverTheCLibrarysAllocatorBlocksAreRoundedAndStartupBlocksReleasedOnce)
{
	ExpectInFreshProcess(&CLibraryAllocatorScenario);
}

// A size that cannot be rounded up, and one that malloc refuses, are both reported.
TEST(Heap, OverTheCLibrarysAllocatorAFailedAllocationIsReported)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The sanitizers would stop at the refused malloc themselves: let it return null, as the C
	// library does.
	const char* const Previous = std::getenv("ASAN_OPTIONS");
	const std::string Saved = Previous ? Previous : "";
	setenv("ASAN_OPTIONS", (Saved + (Saved.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
	struct FCase
	{
		SIZE_T Size;
		const char* Reported;
	};
	for (const FCase& Case : {FCase{SIZE_MAX - 3, "18446744073709551612"}, FCase{SIZE_T(1) << 62, "4611686018427387904"}})
	{
		EXPECT_DEATH(
			{
				FQNVAllocator::Install(nullptr, nullptr, nullptr);
				void* volatile Block = FHeap::Malloc(Case.Size, 0);
				(void)Block;
			},
			Case.Reported);
	}
	if (Previous)
	{
		setenv("ASAN_OPTIONS", Saved.c_str(), 1);
	}
	else
	{
		unsetenv("ASAN_OPTIONS");
	}
}
