/*
 * Checks a growable bit vector and its set-bit cursor by doing the same edit on a
 * std::vector<bool>, or by listing the expected positions, and comparing the two. Vectors are
 * built from a fixed bit pattern or a constant fill, then read back bit by bit through Test. Where
 * storage matters, an allocator override placed before the vector counts the blocks taken and
 * returned, and the vector lives in an inner scope when the two counts must balance after its
 * destruction. Capacities are given in bits and come in whole 32-bit words.
 */
#include "Containers/BitVector.h"

#include "ScopedAllocatorOverride.h"
#include "HAL/BlockRounding.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A reproducible bit pattern with runs of both values.
bool PatternBit(int32 Index) { return ((Index * 7919) % 13) < 6; }

// Pushes one bit at a time, so the result also has the capacity that step-by-step growth gives.
// Several tests depend on that, not only on the bits.
FBitVector MakePattern(int32 Count)
{
	FBitVector Bits;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Bits.PushBit(PatternBit(Index));
	}
	return Bits;
}

std::vector<bool> ToBools(const FBitVector& Bits)
{
	std::vector<bool> Result;
	for (int32 Index = 0; Index < Bits.Num(); ++Index)
	{
		Result.push_back(Bits.Test(Index));
	}
	return Result;
}

// Collects the positions a cursor stops at. The loop reads Num() again on each round, and the
// check after it requires the end position to equal the bit count exactly, also for an empty
// vector.
std::vector<int32> VisitSetBits(const FBitVector& Bits, int32 StartBit = 0)
{
	std::vector<int32> Visited;
	FSetBitCursor Cursor;
	for (Cursor.Start(Bits, StartBit); Cursor.GetPosition() < Bits.Num(); Cursor.Next())
	{
		Visited.push_back(Cursor.GetPosition());
	}
	EXPECT_EQ(Cursor.GetPosition(), Bits.Num()) << "a finished walk reports the bit count";
	return Visited;
}
} // namespace

TEST(BitVectorStorage, First128BitsNeedNoHeapBlockAndThe129thTakesTheGrowthRule)
{
	struct FCase
	{
		const char* Name;
		FScopedAllocatorOverride::FRoundFunction Round;
		int32 ExpectedCapacity;
	};
	// 5 words needed: 5 + 5 * 3 / 8 + 16 = 22 words = 88 bytes.
	const FCase Cases[] = {
		{"exact allocator", nullptr, 704},
		{"64-byte blocks", RoundUpTo64, 1024},
	};
	for (const FCase& Case : Cases)
	{
		// The override must exist before the vector, so that any block the vector takes is counted
		// and is returned while the override is still in place.
		FScopedAllocatorOverride Allocator(Case.Round);
		FBitVector Bits;
		EXPECT_EQ(Bits.Max(), 128);
		for (int32 Index = 0; Index < 128; ++Index)
		{
			Bits.PushBit(PatternBit(Index));
		}
		EXPECT_EQ(Allocator.NumMallocs, 0) << Case.Name;
		EXPECT_TRUE(Allocator.ReallocSizes.empty()) << Case.Name;

		Bits.PushBit(true);
		// The list holds one entry, so the first 128 pushes asked for nothing. The request is 88
		// bytes in both cases, and the capacity then uses the whole block granted: 88 bytes give
		// 704 bits, while rounding to 128 bytes gives 1024.
		EXPECT_EQ(Allocator.RoundRequests, std::vector<SIZE_T>{88}) << Case.Name;
		EXPECT_EQ(Bits.Max(), Case.ExpectedCapacity) << Case.Name;
		EXPECT_EQ(Bits.Num(), 129);
		for (int32 Index = 0; Index < 128; ++Index)
		{
			ASSERT_EQ(Bits.Test(Index), PatternBit(Index)) << Case.Name << " bit " << Index << " survives the move to the heap";
		}
		EXPECT_TRUE(Bits.Test(128));
	}
}

TEST(BitVectorStorage, LaterGrowthAddsThreeEighthsPlus16Words)
{
	// 704 bits are exactly the 22 words of the first heap block, so the vector is full and the
	// next push has to grow it.
	FBitVector Bits = MakePattern(704);
	ASSERT_EQ(Bits.Max(), 704);
	Bits.PushBit(false);
	// 23 words needed: 23 + 8 + 16 = 47 words.
	EXPECT_EQ(Bits.Max(), 47 * 32);
	EXPECT_EQ(ToBools(Bits), [] {
		std::vector<bool> Expected = ToBools(MakePattern(704));
		Expected.push_back(false);
		return Expected;
	}());
}

TEST(BitVectorStorage, ClearKeepsRoomForTheSlackAndGivesALargeBlockBack)
{
	struct FCase
	{
		int32 Filled;
		int32 Slack;
		int32 ExpectedCapacity;
		bool bExpectHeapBlock;
	};
	// 128 bits fit inline, so slack up to 128 needs no block. Above that the slack is rounded to
	// words without the growth rule: 129 bits take 5 words or 160 bits, and 500 take 16 words or
	// 512. Filling 200 bits already gave a capacity of 704, so a slack of 704 matches the block in
	// hand.
	const FCase Cases[] = {
		{100, 0, 128, false},
		{100, 128, 128, false},
		{100, 129, 160, true}, // slack rounds up to whole words
		{200, 0, 128, false},  // a heap vector returns inline
		{200, 500, 512, true}, // ... or shrinks to exactly the slack
		{200, 704, 704, true},
	};
	for (const FCase& Case : Cases)
	{
		FScopedAllocatorOverride Allocator;
		{
			FBitVector Bits = MakePattern(Case.Filled);
			Bits.Clear(Case.Slack);
			EXPECT_EQ(Bits.Num(), 0);
			EXPECT_EQ(Bits.Max(), Case.ExpectedCapacity) << Case.Filled << " cleared with slack " << Case.Slack;
			// More mallocs than frees means that a block is held at this moment, whatever number
			// of blocks came and went while the pattern was built.
			EXPECT_EQ(Allocator.NumMallocs > Allocator.NumFrees, Case.bExpectHeapBlock)
				<< Case.Filled << " cleared with slack " << Case.Slack;

			// Bits 0 to 2 of the pattern are all set, so leftovers of the old contents could not
			// pass for the three false bits expected here.
			Bits.PushBits(false, 3);
			EXPECT_EQ(ToBools(Bits), std::vector<bool>(3, false)) << "a cleared vector starts from zero bits";
		}
		EXPECT_EQ(Allocator.NumMallocs, Allocator.NumFrees);
	}
}

TEST(BitVectorAccess, TestOutsideTheBitsIsFalse)
{
	FBitVector Bits;
	// 40 bits end inside the second word, so index 40 lies in a word that exists but past the
	// count, while 1000 lies beyond the inline capacity as well.
	Bits.PushBits(true, 40);
	EXPECT_FALSE(Bits.Test(-1));
	EXPECT_FALSE(Bits.Test(40));
	EXPECT_FALSE(Bits.Test(1000));
	EXPECT_TRUE(Bits.Test(0));
	EXPECT_TRUE(Bits.Test(39));
}

TEST(BitVectorAccess, LastBitEqualToLooksOnlyAtBitsInUse)
{
	struct FCase
	{
		const char* Name;
		int32 Count;
		bool bFill;
		std::vector<int32> Flipped;
		bool bWanted;
		int32 Expected;
	};
	// Each vector is filled with bFill, and the listed bits are then flipped to the opposite
	// value. With 40 set bits, positions 40 to 63 of the second word are zero but unused, so a
	// search for a clear bit must mask them out and return -1.
	const FCase Cases[] = {
		{"empty vector", 0, false, {}, true, -1},
		{"no set bit", 300, false, {}, true, -1},
		{"no clear bit: the zero bits above the count do not count", 40, true, {}, false, -1},
		{"last set bit in a lower word", 300, false, {3, 70}, true, 70},
		{"highest bit in use", 300, false, {5, 299}, true, 299},
		{"last clear bit", 100, true, {10, 64}, false, 64},
		{"bit 0 only", 33, false, {0}, true, 0},
	};
	for (const FCase& Case : Cases)
	{
		FBitVector Bits;
		Bits.PushBits(Case.bFill, Case.Count);
		for (int32 Index : Case.Flipped)
		{
			Bits.SetBit(Index, !Case.bFill);
		}
		EXPECT_EQ(Bits.LastBitEqualTo(Case.bWanted), Case.Expected) << Case.Name;
	}
}

TEST(BitVectorAccess, FillBitsSetsExactlyTheRange)
{
	struct FCase
	{
		int32 Start;
		int32 Count;
	};
	// The ranges cover nothing, part of a word, a whole word, and bits 31 and 32 on either side of
	// a word edge. {10, 100} covers bits 10 to 109: a partial word, two whole words and another
	// partial one.
	const FCase Cases[] = {{0, 0}, {3, 1}, {5, 20}, {0, 32}, {31, 2}, {10, 100}, {32, 64}, {1, 190}, {0, 200}};
	for (const bool bValue : {true, false})
	{
		for (const FCase& Case : Cases)
		{
			FBitVector Bits;
			// Starting from the opposite value exposes both kinds of error: a bit missed inside
			// the range and a bit written outside it.
			Bits.PushBits(!bValue, 200);
			Bits.FillBits(Case.Start, Case.Count, bValue);
			std::vector<bool> Expected(200, !bValue);
			for (int32 Index = Case.Start; Index < Case.Start + Case.Count; ++Index)
			{
				Expected[Index] = bValue;
			}
			EXPECT_EQ(ToBools(Bits), Expected) << "fill [" << Case.Start << ", +" << Case.Count << ") with " << bValue;
		}
	}
}

TEST(BitVectorEditing, RemoveAtMovesTheHigherBitsDown)
{
	struct FCase
	{
		int32 Count;
		int32 Index;
		int32 Removed;
	};
	// Removing 32 or 64 bits moves the rest by whole words, and other counts also shift within
	// words. {300, 0, 299} brings only bit 299 down to position 0, {300, 299, 1} has nothing to
	// move, and {10, 0, 10} leaves the vector empty.
	const FCase Cases[] = {
		{10, 0, 0},   {10, 3, 4},   {10, 0, 10},  {64, 0, 32},  {64, 5, 32},  {100, 1, 1},
		{100, 31, 2}, {300, 7, 45}, {300, 40, 200}, {300, 0, 299}, {300, 299, 1}, {129, 64, 64},
	};
	for (const FCase& Case : Cases)
	{
		FBitVector Bits = MakePattern(Case.Count);
		std::vector<bool> Expected = ToBools(Bits);
		Expected.erase(Expected.begin() + Case.Index, Expected.begin() + Case.Index + Case.Removed);

		Bits.RemoveAt(Case.Index, Case.Removed);
		EXPECT_EQ(ToBools(Bits), Expected) << Case.Count << " bits, remove [" << Case.Index << ", +" << Case.Removed << ")";

		// Bits that come back into use within the last word read as zero: the removal cleared them.
		const int32 Room = (32 - Bits.Num() % 32) % 32;
		// Room is what is left of the last word: {10, 3, 4} keeps 6 bits, so 26 are added. The
		// outer remainder turns 32 into 0 when the count is a multiple of 32, zero included.
		Bits.AddBits(Room);
		for (int32 Index = Bits.Num() - Room; Index < Bits.Num(); ++Index)
		{
			EXPECT_FALSE(Bits.Test(Index)) << Case.Count << " bits, remove [" << Case.Index << ", +" << Case.Removed
										   << "): stale bit " << Index;
		}
	}
}

TEST(BitVectorEditing, PushBitsAppendsTheRangeAndIgnoresANegativeCount)
{
	FBitVector Bits;
	// The return value is the index of the first bit appended, which is the count before the call.
	// The negative count returns 35 and leaves the count there, as the next call shows.
	EXPECT_EQ(Bits.PushBits(true, 5), 0);
	EXPECT_EQ(Bits.PushBits(false, 30), 5);
	EXPECT_EQ(Bits.PushBits(true, -1), 35);
	EXPECT_EQ(Bits.PushBits(true, 100), 35);
	std::vector<bool> Expected(5, true);
	Expected.resize(35, false);
	Expected.resize(135, true);
	EXPECT_EQ(ToBools(Bits), Expected);
}

TEST(BitVectorCopy, CopyHasTheSameBitsAndItsOwnStorage)
{
	// The counts stand for an empty vector, one within the 128 inline bits and one on the heap.
	for (const int32 Count : {0, 50, 400})
	{
		FBitVector Source = MakePattern(Count);
		FBitVector Copy(Source);
		EXPECT_EQ(ToBools(Copy), ToBools(Source)) << Count;

		// The target starts with 1000 bits, so the assignment must also drop bits that the source
		// doesn't have.
		FBitVector Assigned = MakePattern(1000);
		Assigned = Source;
		EXPECT_EQ(ToBools(Assigned), ToBools(Source)) << Count;

		// Opposite values go to the same index of both vectors. If they shared words, the second
		// push would overwrite the first.
		Copy.PushBit(true);
		Source.PushBit(false);
		EXPECT_TRUE(Copy.Test(Count));
		EXPECT_FALSE(Source.Test(Count));
	}
}

TEST(BitVectorCopy, MovedFromVectorHasNoStorageAndCanGrowAgain)
{
	// 50 bits are held inline and must be carried over, while 400 bits live in a heap block.
	for (const int32 Count : {50, 400})
	{
		FScopedAllocatorOverride Allocator;
		{
			FBitVector Source = MakePattern(Count);
			const std::vector<bool> Expected = ToBools(Source);
			// 300 bits give the target a heap block of its own, which the move must not leak. The
			// balance of mallocs and frees at the end checks this.
			FBitVector Target = MakePattern(300);
			Target = std::move(Source);
			EXPECT_EQ(ToBools(Target), Expected) << Count;
			// Reading the source after the move is intended: it must report no bits and no
			// capacity, not even the inline 128, until the next push gives it the inline room
			// again.
			EXPECT_EQ(Source.Num(), 0);
			EXPECT_EQ(Source.Max(), 0);

			Source.PushBit(true);
			EXPECT_EQ(Source.Max(), 128);
			EXPECT_TRUE(Source.Test(0));
		}
		EXPECT_EQ(Allocator.NumMallocs, Allocator.NumFrees) << Count;
	}
}

TEST(BitVectorStorage, InlineRoomOf256BitsDelaysTheHeapBlock)
{
	FScopedAllocatorOverride Allocator;
	{
		TInlineBitVector<256> Bits;
		EXPECT_EQ(Bits.Max(), 256);
		Bits.PushBits(true, 256);
		EXPECT_EQ(Allocator.NumMallocs, 0);
		Bits.PushBit(true);
		EXPECT_EQ(Allocator.NumMallocs, 1);
		// The 257th bit needs 9 words, and 9 * 3 / 8 is 3 in integer arithmetic, so the capacity
		// becomes 28 words or 896 bits.
		EXPECT_EQ(Bits.Max(), (9 + 3 + 16) * 32);
		Bits.Clear(0);
		EXPECT_EQ(Bits.Max(), 256);
		EXPECT_EQ(Allocator.NumFrees, 1);
	}
}

TEST(SetBitCursor, VisitsTheSetBitsInAscendingOrder)
{
	struct FCase
	{
		const char* Name;
		int32 Count;
		std::vector<int32> SetBits;
		int32 StartBit;
		std::vector<int32> Expected;
	};
	// In the case that starts at 33, the second word has only bit 32 set, which is below the
	// start. The cursor must ignore it and go on to 95. Starting at 96, the bit count itself, is
	// allowed and visits nothing.
	const FCase Cases[] = {
		{"word edges", 96, {0, 31, 32, 95}, 0, {0, 31, 32, 95}},
		{"empty vector", 0, {}, 0, {}},
		{"no set bit across several words", 200, {}, 0, {}},
		{"whole zero words skipped", 1000, {3, 640, 999}, 0, {3, 640, 999}},
		{"start at a set bit", 96, {0, 31, 32, 95}, 31, {31, 32, 95}},
		{"start between set bits", 96, {0, 31, 32, 95}, 33, {95}},
		{"start at the end", 96, {0, 31, 32, 95}, 96, {}},
		{"every bit of a word", 40, {32, 33, 34, 35, 36, 37, 38, 39}, 0, {32, 33, 34, 35, 36, 37, 38, 39}},
	};
	for (const FCase& Case : Cases)
	{
		FBitVector Bits;
		Bits.PushBits(false, Case.Count);
		for (int32 Index : Case.SetBits)
		{
			Bits.SetBit(Index, true);
		}
		EXPECT_EQ(VisitSetBits(Bits, Case.StartBit), Case.Expected) << Case.Name;
	}
}

TEST(SetBitCursor, FollowsTheVectorWhenItsWordsMoveDuringTheWalk)
{
	FBitVector Bits;
	Bits.PushBits(false, 100);
	Bits.SetBit(10, true);
	Bits.SetBit(99, true);

	std::vector<int32> Visited;
	FSetBitCursor Cursor;
	for (Cursor.Start(Bits, 0); Cursor.GetPosition() < Bits.Num(); Cursor.Next())
	{
		Visited.push_back(Cursor.GetPosition());
		if (Cursor.GetPosition() == 10)
		{
			// 600 bits no longer fit inline. A cursor that kept the address of the old words would
			// miss bit 400, which is set only after the move, so it has to reach the words through
			// the vector.
			Bits.PushBits(false, 500); // moves the words to the heap
			Bits.SetBit(400, true);
		}
	}
	EXPECT_EQ(Visited, (std::vector<int32>{10, 99, 400}));
}
