/*
 * Checks which slot a TSlotArray hands out next, when its storage grows or shrinks, and what
 * copies, moves and trims do to its holes. The helpers fill an array so that each value equals its
 * slot number, then punch holes in a chosen order. Insertion order is then compared with the
 * expected free list, which has no direct view here, so probing it changes the array. Elements are
 * mostly FOwnedInt, whose heap blocks expose a missed or doubled destructor, while a scoped
 * allocator override counts the array's own allocations.
 */
#include "Containers/SlotArray.h"

#include "Containers/Array.h"
#include "OwnedInt.h"
#include "ScopedAllocatorOverride.h"
#include "HAL/BlockRounding.h"

#include <gtest/gtest.h>

#include <new>
#include <utility>
#include <vector>

namespace
{
// With the defaults there is no inline slot room, so the first insertion already needs a heap
// block for the slots.
template <int32 InlineSlots = 0, int32 InlineBits = 128>
using TOwnedSlots = TSlotArray<FOwnedInt, InlineSlots, InlineBits>;

template <typename SlotArrayType>
int32 Insert(SlotArrayType& Slots, int32 Value)
{
	// AllocateSlot gives raw memory, so the element must be constructed in place before anything
	// reads or destroys it.
	const FAllocatedSlot Slot = Slots.AllocateSlot();
	new (Slot.Address) FOwnedInt(Value);
	return Slot.Index;
}

template <typename SlotArrayType>
void Remove(SlotArrayType& Slots, int32 Index)
{
	// FreeSlots does not run destructors, so the element has to be destroyed first, while its slot
	// still holds it. Without this call its int would leak.
	Slots[Index].~FOwnedInt();
	Slots.FreeSlots(Index, 1);
}

// A fresh array has no holes, so value N lands in slot N. The tests rely on this when they name
// slots by value.
template <typename SlotArrayType>
SlotArrayType WithValues(int32 Count)
{
	SlotArrayType Slots;
	for (int32 Value = 0; Value < Count; ++Value)
	{
		Insert(Slots, Value);
	}
	return Slots;
}

// (slot, value) of every element, in slot order.
template <typename SlotArrayType>
std::vector<std::pair<int32, int32>> Contents(const SlotArrayType& Slots)
{
	std::vector<std::pair<int32, int32>> Result;
	// NumSlots counts holes too, so it bounds the walk, and HoldsElement keeps it from reading a
	// destroyed element.
	for (int32 Index = 0; Index < Slots.NumSlots(); ++Index)
	{
		if (Slots.HoldsElement(Index))
		{
			Result.emplace_back(Index, Slots[Index].Get());
		}
	}
	return Result;
}

// The slots the next Count insertions take.
template <typename SlotArrayType>
std::vector<int32> NextInsertions(SlotArrayType& Slots, int32 Count)
{
	std::vector<int32> Indexes;
	for (int32 Step = 0; Step < Count; ++Step)
	{
		// Values start at 1000 so that they stand apart from the small values the tests fill in.
		Indexes.push_back(Insert(Slots, 1000 + Step));
	}
	return Indexes;
}
} // namespace

TEST(SlotArrayFreeList, FreedSlotsAreReusedMostRecentlyFreedFirst)
{
	TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(10);
	Remove(Slots, 3);
	Remove(Slots, 7);
	EXPECT_EQ(Slots.Num(), 8);
	EXPECT_FALSE(Slots.HoldsElement(3));
	// Slot 7 was freed last and comes back first, then 3. With no holes left, the third insertion
	// appends slot 10.
	EXPECT_EQ(NextInsertions(Slots, 3), (std::vector<int32>{7, 3, 10}));
	EXPECT_EQ(Slots.Num(), 11);
	EXPECT_EQ(Slots.NumSlots(), 11);
}

TEST(SlotArrayFreeList, FreeingARunPushesItsSlotsInAscendingOrder)
{
	TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(8);
	for (int32 Index = 2; Index < 5; ++Index)
	{
		Slots[Index].~FOwnedInt();
	}
	// The three elements are destroyed by hand above, then freed as one run. Slots 2, 3 and 4 are
	// pushed in that order, which leaves 4 on top.
	Slots.FreeSlots(2, 3);
	EXPECT_EQ(NextInsertions(Slots, 4), (std::vector<int32>{4, 3, 2, 8}));
}

TEST(SlotArrayFreeList, ElementsKeepTheirSlotsWhileOthersComeAndGo)
{
	TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(40); // grows through several blocks
	for (int32 Index = 0; Index < 40; Index += 3)
	{
		Remove(Slots, Index);
	}
	for (int32 Value = 100; Value < 150; ++Value)
	{
		Insert(Slots, Value);
	}
	// Multiples of 3 were removed and their slots refilled, so only the others must still hold
	// their first value.
	for (int32 Index = 1; Index < 40; ++Index)
	{
		if (Index % 3 != 0)
		{
			ASSERT_EQ(Slots[Index].Get(), Index);
		}
	}
	// 14 multiples of 3 lie in 0 to 39. The 50 insertions fill those 14 holes and append 36 slots.
	EXPECT_EQ(Slots.Num(), 40 - 14 + 50);
}

TEST(SlotArrayReserve, ReservedSlotsAreHandedOutInAscendingOrderBeforeOlderHoles)
{
	struct FCase
	{
		const char* Name;
		int32 Filled;
		std::vector<int32> Removed;
		int32 Reserved;
		// Runs past the reserved slots where possible, to show what follows them. With 5 filled, 1
		// and 3 removed and 8 reserved, the new slots 5, 6, 7 come first, then holes 3 and 1, then
		// slot 8.
		std::vector<int32> ExpectedInsertions;
	};
	const FCase Cases[] = {
		{"empty array", 0, {}, 10, {0, 1, 2}},
		{"after older holes", 5, {1, 3}, 8, {5, 6, 7, 3, 1, 8}},
		{"already enough slots", 5, {2}, 4, {2, 5}},
	};
	for (const FCase& Case : Cases)
	{
		TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(Case.Filled);
		for (int32 Index : Case.Removed)
		{
			Remove(Slots, Index);
		}
		Slots.ReserveSlots(Case.Reserved);
		// At least, not exactly: reserving 4 in an array of 5 slots leaves all 5.
		EXPECT_GE(Slots.NumSlots(), Case.Reserved) << Case.Name;
		EXPECT_EQ(Slots.Num(), Case.Filled - static_cast<int32>(Case.Removed.size())) << Case.Name;
		EXPECT_EQ(NextInsertions(Slots, static_cast<int32>(Case.ExpectedInsertions.size())), Case.ExpectedInsertions)
			<< Case.Name;
	}
}

TEST(SlotArrayReserve, ReservingAnEmptyArraySizesItsBitsWithoutSlack)
{
	TSlotArray<int32> Slots;
	Slots.ReserveSlots(300);
	EXPECT_EQ(Slots.MaxSlots(), 300);
	// 300 bits need 10 words of 32, hence 320. Growth with slack would have given (10 + 3 + 16) *
	// 32 = 928.
	EXPECT_EQ(Slots.GetOccupiedBits().Max(), 320);
	EXPECT_EQ(Slots.GetOccupiedBits().Num(), 300);
	// The reserved slots exist but are free, so no bit is set.
	EXPECT_EQ(Slots.GetOccupiedBits().LastBitEqualTo(true), -1);
}

TEST(SlotArrayStorage, SlotStorageGrowsAsATArrayOfTheSameSizeWould)
{
	struct FCase
	{
		const char* Name;
		FScopedAllocatorOverride::FRoundFunction Round;
	};
	const FCase Cases[] = {{"exact allocator", nullptr}, {"64-byte blocks", RoundUpTo64}};
	for (const FCase& Case : Cases)
	{
		FScopedAllocatorOverride Allocator(Case.Round);
		TSlotArray<int64> Slots;
		TArray<int64> Reference;
		for (int32 Count = 1; Count <= 200; ++Count)
		{
			*static_cast<int64*>(Slots.AllocateSlot().Address) = Count;
			Reference.Add(Count);
			ASSERT_EQ(Slots.MaxSlots(), Reference.Max()) << Case.Name << " after " << Count;
		}

		// Emptying with a slack sets the capacity exactly, as TArray::Clear does.
		for (const int32 Slack : {0, 50, 50, 3})
		{
			Slots.Clear(Slack);
			Reference.Clear(Slack);
			EXPECT_EQ(Slots.MaxSlots(), Reference.Max()) << Case.Name << " cleared with slack " << Slack;
			EXPECT_EQ(Slots.NumSlots(), 0);
		}
	}
}

TEST(SlotArrayStorage, ClearWithTheCurrentCapacityKeepsTheBlock)
{
	// Declared before the array so that it is destroyed after it, and the array's last free still
	// goes through the override.
	FScopedAllocatorOverride Allocator;
	TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(22);
	// Capacity goes from 4 to 5 + 1 + 16 = 22 at the fifth insertion, so 22 elements fill it
	// exactly.
	ASSERT_EQ(Slots.MaxSlots(), 22);
	const SIZE_T Reallocs = Allocator.ReallocSizes.size();
	Slots.Clear(22);
	EXPECT_EQ(Allocator.ReallocSizes.size(), Reallocs);
	EXPECT_EQ(Slots.Num(), 0);
	EXPECT_EQ(NextInsertions(Slots, 2), (std::vector<int32>{0, 1})) << "the free list is forgotten";
	Slots.Clear(0);
	EXPECT_EQ(Slots.MaxSlots(), 0);
}

TEST(SlotArrayStorage, ClearKeepStorageForgetsTheSlotsAndKeepsTheBlocks)
{
	FScopedAllocatorOverride Allocator;
	TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(200);
	// Leaves a hole that must be forgotten: if the free list survived, the next insertion would
	// take slot 5 instead of 0.
	Remove(Slots, 5);
	const int32 Capacity = Slots.MaxSlots();
	const int32 BitCapacity = Slots.GetOccupiedBits().Max();
	const SIZE_T Reallocs = Allocator.ReallocSizes.size();

	Slots.ClearKeepStorage();
	EXPECT_EQ(Slots.Num(), 0);
	EXPECT_EQ(Slots.NumSlots(), 0);
	EXPECT_EQ(Slots.MaxSlots(), Capacity);
	EXPECT_EQ(Slots.GetOccupiedBits().Max(), BitCapacity);
	EXPECT_EQ(Allocator.ReallocSizes.size(), Reallocs);
	// Counted from the start of the test, so growing to 200 elements freed no block either.
	EXPECT_EQ(Allocator.NumFrees, 0);
	EXPECT_EQ(NextInsertions(Slots, 2), (std::vector<int32>{0, 1}));
}

TEST(SlotArrayTrim, TrimTailDropsOnlyTheTrailingFreeSlots)
{
	TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(10);
	for (int32 Index : {0, 2, 3, 5, 6, 7, 8, 9})
	{
		Remove(Slots, Index);
	}
	Slots.TrimTail();
	EXPECT_EQ(Slots.NumSlots(), 5);
	EXPECT_EQ(Slots.MaxSlots(), 5);
	EXPECT_EQ(Contents(Slots), (std::vector<std::pair<int32, int32>>{{1, 1}, {4, 4}}));
	// The holes below keep their free-list order (most recently freed first), then the array grows.
	EXPECT_EQ(NextInsertions(Slots, 4), (std::vector<int32>{3, 2, 0, 5}));
}

TEST(SlotArrayTrim, TrimTailUnlinksTrailingSlotsFromAnywhereInTheFreeList)
{
	TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(10);
	// Free list after these: 2, 9, 5, 7, 1, 8.
	for (int32 Index : {8, 1, 7, 5, 9, 2})
	{
		Remove(Slots, Index);
	}
	Slots.TrimTail();
	// Slots 7, 8 and 9 go because 6 still holds an element. Removing them from 2, 9, 5, 7, 1, 8
	// leaves 2, 5, 1, and then slot 7 is appended anew.
	EXPECT_EQ(Slots.NumSlots(), 7);
	EXPECT_EQ(Slots.Num(), 4);
	EXPECT_EQ(NextInsertions(Slots, 4), (std::vector<int32>{2, 5, 1, 7}));
}

TEST(SlotArrayTrim, TrimTailWithoutElementsLeavesNoSlotsAndFitsTheStorageOtherwise)
{
	{
		TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(10);
		for (int32 Index = 0; Index < 10; ++Index)
		{
			Remove(Slots, Index);
		}
		Slots.TrimTail();
		EXPECT_EQ(Slots.NumSlots(), 0);
		EXPECT_EQ(Slots.MaxSlots(), 0);
		// A surviving free list would offer slot 9, the last one freed.
		EXPECT_EQ(NextInsertions(Slots, 1), std::vector<int32>{0});
	}
	{
		TOwnedSlots<> Slots = WithValues<TOwnedSlots<>>(5);
		ASSERT_EQ(Slots.MaxSlots(), 22);
		Slots.TrimTail();
		EXPECT_EQ(Slots.NumSlots(), 5);
		EXPECT_EQ(Slots.MaxSlots(), 5) << "the storage is fitted even when no slot was dropped";
	}
}

TEST(SlotArrayCopy, CopyHasTheSameElementsHolesAndFreeListOrder)
{
	TOwnedSlots<> Source = WithValues<TOwnedSlots<>>(12);
	for (int32 Index : {4, 9, 1})
	{
		Remove(Source, Index);
	}

	TOwnedSlots<> Copy(Source);
	// Starts with 30 elements, more than the source has, so assignment must also drop the old
	// elements and slots.
	TOwnedSlots<> Assigned = WithValues<TOwnedSlots<>>(30);
	Assigned = Source;
	for (TOwnedSlots<>* Target : {&Copy, &Assigned})
	{
		EXPECT_EQ(Contents(*Target), Contents(Source));
		EXPECT_EQ(Target->NumSlots(), Source.NumSlots());
		*(*Target)[0].Value = 77; // elements are copies, not shared
		EXPECT_EQ(Source[0].Get(), 0);
		EXPECT_EQ(NextInsertions(*Target, 4), (std::vector<int32>{1, 9, 4, 12}));
	}
	// Inserting into the copies must not have used up the source's own free list.
	EXPECT_EQ(NextInsertions(Source, 4), (std::vector<int32>{1, 9, 4, 12}));

	const TOwnedSlots<>& SameArray = Source;
	Source = SameArray; // assignment to itself changes nothing
	// 12 elements less 3 removed, plus the 4 just inserted.
	EXPECT_EQ(Source.Num(), 13);
}

TEST(SlotArrayCopy, MoveTakesTheSlotsAndLeavesTheSourceEmpty)
{
	{
		TOwnedSlots<> Source = WithValues<TOwnedSlots<>>(200);
		Remove(Source, 50);
		// Taken before the move, since the source is empty afterwards.
		const auto Expected = Contents(Source);

		TOwnedSlots<> Moved(std::move(Source));
		EXPECT_EQ(Contents(Moved), Expected);
		EXPECT_EQ(Source.Num(), 0);
		EXPECT_EQ(Source.NumSlots(), 0);
		EXPECT_EQ(Source.MaxSlots(), 0);

		TOwnedSlots<> Assigned = WithValues<TOwnedSlots<>>(5);
		Assigned = std::move(Moved);
		EXPECT_EQ(Contents(Assigned), Expected);
		// The hole at 50 travels with the slots, and the next insertion appends at 200.
		EXPECT_EQ(NextInsertions(Assigned, 2), (std::vector<int32>{50, 200}));

		// A moved-from array is an ordinary empty one.
		EXPECT_EQ(NextInsertions(Source, 2), (std::vector<int32>{0, 1}));
	}
}

TEST(SlotArrayInline, InlineRoomIsUsedBeforeAnyHeapBlock)
{
	FScopedAllocatorOverride Allocator;
	{
		TOwnedSlots<256, 256> Slots;
		EXPECT_EQ(Slots.MaxSlots(), 256);
		for (int32 Value = 0; Value < 256; ++Value)
		{
			Insert(Slots, Value);
		}
		// The elements' own ints come from plain new and are not counted here, so this sees only
		// the array's blocks.
		EXPECT_EQ(Allocator.NumMallocs, 0);
		EXPECT_TRUE(Allocator.ReallocSizes.empty());
		EXPECT_EQ(Slots.MaxSlots(), 256);

		Insert(Slots, 256);
		EXPECT_EQ(Slots.MaxSlots(), 257 + 96 + 16) << "beyond the inline room the TArray rule applies";
		EXPECT_EQ(Allocator.NumMallocs, 2) << "the slots and the bits move to the heap";
		// 257 bits need 9 words, which grow by the same rule as the slots: 9 + 3 + 16 = 28 words.
		EXPECT_EQ(Slots.GetOccupiedBits().Max(), (9 + 3 + 16) * 32);
		for (int32 Index = 0; Index <= 256; ++Index)
		{
			ASSERT_EQ(Slots[Index].Get(), Index);
		}

		// Trimming back into the inline room gives the heap block back.
		for (int32 Index = 200; Index <= 256; ++Index)
		{
			Remove(Slots, Index);
		}
		Slots.TrimTail();
		EXPECT_EQ(Slots.MaxSlots(), 256);
		// Only the slots' block is given back at this point. The bits' block goes when the array
		// is destroyed at the end of the scope.
		EXPECT_EQ(Allocator.NumFrees, 1);
		EXPECT_EQ(Contents(Slots).size(), 200u);
		EXPECT_EQ(Slots[199].Get(), 199);
	}
	// Checked outside the inner scope, once the array's destructor has released what it still
	// held.
	EXPECT_EQ(Allocator.NumMallocs, Allocator.NumFrees);
}

TEST(SlotArrayInline, CopyAndMoveOfInlineSlotsKeepTheElements)
{
	FScopedAllocatorOverride Allocator;
	{
		using FSlots = TOwnedSlots<8, 128>;
		FSlots Source = WithValues<FSlots>(6);
		Remove(Source, 2);
		const auto Expected = Contents(Source);

		FSlots Copy(Source);
		EXPECT_EQ(Contents(Copy), Expected);

		FSlots Moved(std::move(Source));
		EXPECT_EQ(Contents(Moved), Expected);
		EXPECT_EQ(Source.Num(), 0);
		// An emptied source still reports its inline room, unlike the array without inline slots,
		// which drops to 0.
		EXPECT_EQ(Source.MaxSlots(), 8);

		// 20 elements exceed the 8 inline slots, so the move assignment has to give up a heap
		// block and go back to inline storage.
		FSlots Large = WithValues<FSlots>(20);
		Large = std::move(Moved);
		EXPECT_EQ(Contents(Large), Expected);
		EXPECT_EQ(Large.MaxSlots(), 8);
		EXPECT_EQ(NextInsertions(Large, 2), (std::vector<int32>{2, 6}));
	}
	EXPECT_EQ(Allocator.NumMallocs, Allocator.NumFrees);
}
