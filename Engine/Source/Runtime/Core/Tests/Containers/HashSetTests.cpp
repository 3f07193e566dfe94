#include "Containers/HashSet.h"

#include "OwnedInt.h"
#include "ScopedAllocatorOverride.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// Every key lands in one bucket, so chains are as long as the set.
struct FOneChainTraits
{
	static uint32 Hash(int32) { return 7; }
	static bool Equals(int32 A, int32 B) { return A == B; }
};

// Keys equal when their last two decimal digits are: 5, 105 and 205 are one key spelled three
// ways, as "abc" and "ABC" are one caseless text.
struct FLastTwoDigitsTraits
{
	static uint32 Hash(const FOwnedInt& Key) { return static_cast<uint32>(Key.Get() % 100); }
	static bool Equals(const FOwnedInt& A, const FOwnedInt& B) { return A.Get() % 100 == B.Get() % 100; }
};

// Counts the hashes computed, to show where an operation rehashes.
struct FCountingTraits
{
	static inline int32 NumHashes = 0;
	static uint32 Hash(int32 Key)
	{
		++NumHashes;
		return static_cast<uint32>(Key);
	}
	static bool Equals(int32 A, int32 B) { return A == B; }
};

template <typename SetType>
SetType WithKeys(int32 Count, int32 First = 0)
{
	SetType Set;
	for (int32 Key = First; Key < First + Count; ++Key)
	{
		Set.Add(Key);
	}
	return Set;
}

// (slot, element) pairs in iteration order.
template <typename SetType>
std::vector<std::pair<int32, int32>> Iterated(const SetType& Set)
{
	std::vector<std::pair<int32, int32>> Result;
	for (auto It = Set.IterateSlots(); It; ++It)
	{
		if constexpr (std::is_same_v<std::decay_t<decltype(*It)>, FOwnedInt>)
		{
			Result.emplace_back(It.GetSlotIndex(), It->Get());
		}
		else
		{
			Result.emplace_back(It.GetSlotIndex(), *It);
		}
	}
	return Result;
}
} // namespace

TEST(HashSetBuckets, BucketCountForFollowsTheLoadRule)
{
	struct FCase
	{
		int32 Count;
		int32 Expected;
	};
	const FCase Cases[] = {{-1, 1}, {0, 1},    {3, 1},     {4, 16},    {17, 16},   {18, 32},  {49, 32},
		{50, 64}, {113, 64}, {114, 128}, {241, 128}, {242, 256}, {497, 256}, {498, 512}};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(THashSet<int32>::BucketCountFor(Case.Count), Case.Expected) << Case.Count << " elements";
	}
}

TEST(HashSetBuckets, InsertionsGrowTheBucketArrayAtTheLoadThresholds)
{
	FScopedAllocatorOverride Allocator;
	THashSet<int32> Set;
	EXPECT_EQ(Set.GetBucketCount(), 0);
	std::vector<int32> CountAfter;
	for (int32 Key = 0; Key < 50; ++Key)
	{
		Set.Add(Key * 37);
		CountAfter.push_back(Set.GetBucketCount());
		if (Key == 2)
		{
			EXPECT_EQ(Allocator.NumMallocs, 0) << "three elements use the one bucket inside the set";
		}
	}
	EXPECT_EQ(CountAfter[0], 1);
	EXPECT_EQ(CountAfter[2], 1);
	EXPECT_EQ(CountAfter[3], 16);
	EXPECT_EQ(CountAfter[16], 16);
	EXPECT_EQ(CountAfter[17], 32);
	EXPECT_EQ(CountAfter[48], 32);
	EXPECT_EQ(CountAfter[49], 64);
	for (int32 Key = 0; Key < 50; ++Key)
	{
		EXPECT_EQ(Set.FindSlot(Key * 37), Key) << "element " << Key << " is found after every rebuild";
	}
}

TEST(HashSetLookup, FindSlotOnANewOrEmptiedSetIsMinusOne)
{
	THashSet<int32> Set;
	EXPECT_EQ(Set.FindSlot(0), -1);
	EXPECT_FALSE(Set.Contains(0));
	EXPECT_EQ(Set.GetBucketCount(), 0) << "a lookup creates no buckets";
	EXPECT_FALSE(Set.Remove(0));

	Set = WithKeys<THashSet<int32>>(20);
	Set.ClearKeepCapacity();
	EXPECT_EQ(Set.FindSlot(0), -1);
	EXPECT_EQ(Set.FindSlot(19), -1);
}

TEST(HashSetRemove, RemovingFromAnyPlaceInAChainKeepsTheOthersReachable)
{
	// Rebuilt chains list their elements in descending slot order: 9, 8, ..., 0.
	for (const int32 Removed : {9, 5, 0})
	{
		THashSet<int32, FOneChainTraits> Set = WithKeys<THashSet<int32, FOneChainTraits>>(10);
		EXPECT_TRUE(Set.Remove(Removed));
		EXPECT_FALSE(Set.Remove(Removed));
		EXPECT_EQ(Set.Num(), 9);
		for (int32 Key = 0; Key < 10; ++Key)
		{
			EXPECT_EQ(Set.FindSlot(Key), Key == Removed ? -1 : Key) << "after removing " << Removed;
		}
	}
}

// Keys that share a bucket but not their hash: each bucket keeps a summary of its chain's hashes
// that must still admit every remaining key as the chain shrinks and grows again.
TEST(HashSetRemove, AChainOfDifferentHashesStaysReachableAsItShrinks)
{
	// 12 keys in 16 buckets, all multiples of 16: one chain.
	THashSet<int32> Set;
	for (int32 Index = 0; Index < 12; ++Index)
	{
		Set.Add(Index * 16);
	}
	ASSERT_EQ(Set.GetBucketCount(), 16);
	std::vector<int32> Present;
	for (int32 Index = 0; Index < 12; ++Index)
	{
		Present.push_back(Index * 16);
	}
	for (const int32 Removed : {80, 0, 176, 96, 16})
	{
		ASSERT_TRUE(Set.Remove(Removed));
		std::erase(Present, Removed);
		for (int32 Index = 0; Index < 12; ++Index)
		{
			const bool bPresent = std::find(Present.begin(), Present.end(), Index * 16) != Present.end();
			EXPECT_EQ(Set.Contains(Index * 16), bPresent) << Index * 16 << " after removing " << Removed;
		}
	}
	Set.Add(0);
	Set.Add(80);
	EXPECT_TRUE(Set.Contains(0) && Set.Contains(80) && Set.Contains(32) && !Set.Contains(16));
	EXPECT_EQ(Set.GetBucketCount(), 16);
}

TEST(HashSetRemove, NewElementFillsTheHoleAndIteratesInSlotOrder)
{
	THashSet<int32> Set = WithKeys<THashSet<int32>>(4, 10);
	EXPECT_TRUE(Set.Remove(12));
	EXPECT_EQ(Set.Add(99), 2);
	EXPECT_EQ(Iterated(Set), (std::vector<std::pair<int32, int32>>{{0, 10}, {1, 11}, {2, 99}, {3, 13}}));
}

TEST(HashSetRemove, RemovedSlotsAreReusedMostRecentlyFreedFirst)
{
	THashSet<int32> Set = WithKeys<THashSet<int32>>(10);
	Set.Remove(3);
	Set.Remove(7);
	EXPECT_EQ(Set.Add(100), 7);
	EXPECT_EQ(Set.Add(101), 3);
	EXPECT_EQ(Set.Add(102), 10);
	for (int32 Key : {0, 1, 2, 4, 5, 6, 8, 9, 100, 101, 102})
	{
		EXPECT_TRUE(Set.Contains(Key)) << Key;
	}
}

TEST(HashSetRemove, RemovingBySlotLeavesTheSetAsRemovingByKey)
{
	// One chain, so the removed slot's link is mended at its head, middle and tail.
	using FSet = THashSet<int32, FOneChainTraits>;
	for (const int32 Removed : {0, 2, 4})
	{
		FSet BySlot = WithKeys<FSet>(5);
		FSet ByKey = WithKeys<FSet>(5);
		BySlot.RemoveSlot(BySlot.FindSlot(Removed));
		ASSERT_TRUE(ByKey.Remove(Removed));
		EXPECT_EQ(Iterated(BySlot), Iterated(ByKey)) << Removed;
		for (int32 Key = 0; Key < 5; ++Key)
		{
			EXPECT_EQ(BySlot.FindSlot(Key), ByKey.FindSlot(Key)) << Removed << " " << Key;
		}
		EXPECT_EQ(BySlot.Add(100), ByKey.Add(100)) << Removed;
	}
}

TEST(HashSetInsert, EqualKeyReplacesTheStoredElementInItsSlot)
{
	THashSet<FOwnedInt, FLastTwoDigitsTraits> Set;
	for (int32 Value = 0; Value < 30; ++Value)
	{
		Set.Add(FOwnedInt(Value));
	}
	const int32 SlotsBefore = Set.GetSlots().NumSlots();

	bool bExisted = false;
	EXPECT_EQ(Set.Add(FOwnedInt(105), &bExisted), 5);
	EXPECT_TRUE(bExisted);
	EXPECT_EQ(Set[5].Get(), 105) << "the stored key takes the new spelling";
	EXPECT_EQ(Set.Num(), 30);
	EXPECT_EQ(Set.FindSlot(FOwnedInt(205)), 5);

	FOwnedInt Moved(1);
	EXPECT_EQ(Set.AddMoved(std::move(Moved), &bExisted), 1);
	EXPECT_TRUE(bExisted);
	EXPECT_EQ(Moved.Get(), -1) << "AddMoved takes the element's storage";

	EXPECT_EQ(Set.Add(FOwnedInt(30), &bExisted), 30);
	EXPECT_FALSE(bExisted);

	// The replacing insertion took a slot for a moment and gave it back: the next insertion gets it.
	EXPECT_EQ(Set.GetSlots().NumSlots(), SlotsBefore + 1);
	EXPECT_EQ(Set.Add(FOwnedInt(31)), 31);
}

TEST(HashSetInsert, AnElementOfTheSetCanBeAddedAgainWhileTheStorageGrows)
{
	THashSet<FOwnedInt, FLastTwoDigitsTraits> Set;
	for (int32 Value = 0; Value < 22; ++Value)
	{
		Set.Add(FOwnedInt(Value));
	}
	ASSERT_EQ(Set.GetSlots().MaxSlots(), 22);
	bool bExisted = false;
	EXPECT_EQ(Set.Add(Set[4], &bExisted), 4);
	EXPECT_TRUE(bExisted);
	EXPECT_EQ(Set[4].Get(), 4);
	EXPECT_EQ(Set.Num(), 22);
}

TEST(HashSetInsert, AddUncheckedKeepsDuplicatesAndFindsTheLastLinked)
{
	THashSet<int32> Set;
	Set.Add(1);                       // slot 0
	EXPECT_EQ(Set.AddUnchecked(7), 1);
	Set.Remove(1);
	EXPECT_EQ(Set.AddUnchecked(7), 0); // the hole
	EXPECT_EQ(Set.Num(), 2);
	EXPECT_EQ(Set.FindSlot(7), 0) << "the most recently linked duplicate";

	Set.Add(10);
	Set.Add(11); // the fourth element rebuilds the buckets
	ASSERT_EQ(Set.GetBucketCount(), 16);
	EXPECT_EQ(Set.FindSlot(7), 1) << "after a rebuild, the duplicate in the highest slot";

	EXPECT_TRUE(Set.Remove(7));
	EXPECT_EQ(Set.FindSlot(7), 0);
	EXPECT_TRUE(Set.Remove(7));
	EXPECT_FALSE(Set.Contains(7));
}

TEST(HashSetClear, ClearKeepCapacityKeepsBucketsAndSlotStorage)
{
	FScopedAllocatorOverride Allocator;
	THashSet<FOwnedInt, FLastTwoDigitsTraits> Set;
	for (int32 Value = 0; Value < 100; ++Value)
	{
		Set.Add(FOwnedInt(Value));
	}
	ASSERT_EQ(Set.GetBucketCount(), 64);
	const int32 Capacity = Set.GetSlots().MaxSlots();
	const int32 Mallocs = Allocator.NumMallocs;
	const SIZE_T Reallocs = Allocator.ReallocSizes.size();

	Set.ClearKeepCapacity();
	EXPECT_EQ(Set.Num(), 0);
	EXPECT_EQ(Set.GetBucketCount(), 64);
	EXPECT_EQ(Set.GetSlots().MaxSlots(), Capacity);
	EXPECT_EQ(Set.Add(FOwnedInt(42)), 0);
	EXPECT_EQ(Allocator.NumMallocs, Mallocs);
	EXPECT_EQ(Allocator.ReallocSizes.size(), Reallocs);
	EXPECT_EQ(Set.FindSlot(FOwnedInt(0)), -1);
	EXPECT_EQ(Set.FindSlot(FOwnedInt(42)), 0);
}

TEST(HashSetClear, ClearingASparseTableResetsEveryBucketItUsed)
{
	// 10 elements in 64 buckets: below a quarter, so only the buckets the elements name are reset.
	// A bucket left pointing at an old slot would lead a lookup into destroyed or freed elements.
	for (const bool bKeepCapacity : {true, false})
	{
		THashSet<FOwnedInt, FLastTwoDigitsTraits> Set;
		for (int32 Value = 0; Value < 100; ++Value)
		{
			Set.Add(FOwnedInt(Value));
		}
		for (int32 Value = 10; Value < 100; ++Value)
		{
			Set.Remove(FOwnedInt(Value));
		}
		ASSERT_EQ(Set.GetBucketCount(), 64);
		bKeepCapacity ? Set.ClearKeepCapacity() : Set.Clear(0);
		ASSERT_EQ(Set.GetBucketCount(), 64);

		Set.Add(FOwnedInt(150));
		Set.Add(FOwnedInt(151));
		for (int32 Value = 0; Value < 10; ++Value)
		{
			ASSERT_EQ(Set.FindSlot(FOwnedInt(Value)), -1) << Value;
		}
		for (int32 Value = 52; Value < 100; ++Value)
		{
			Set.Add(FOwnedInt(Value));
		}
		for (int32 Value = 0; Value < 100; ++Value)
		{
			ASSERT_EQ(Set.Contains(FOwnedInt(Value)), Value >= 50) << Value;
		}
	}
}

TEST(HashSetClear, ClearSetsTheStorageUpForTheExpectedCount)
{
	struct FCase
	{
		int32 ExpectedCount;
		int32 ExpectedBuckets;
		int32 ExpectedSlotCapacity;
	};
	const FCase Cases[] = {
		{0, 64, 0},     // the bucket array stays; the slots go
		{5, 16, 5},     // rebuilt for the smaller count
		{2, 1, 2},
		{100, 64, 100}, // same bucket count: only the used buckets are reset
		{300, 256, 300},
	};
	for (const FCase& Case : Cases)
	{
		THashSet<FOwnedInt, FLastTwoDigitsTraits> Set;
		for (int32 Value = 0; Value < 100; ++Value)
		{
			Set.Add(FOwnedInt(Value));
		}
		ASSERT_EQ(Set.GetBucketCount(), 64);
		Set.Clear(Case.ExpectedCount);
		EXPECT_EQ(Set.Num(), 0);
		EXPECT_EQ(Set.GetBucketCount(), Case.ExpectedBuckets) << "Clear(" << Case.ExpectedCount << ")";
		EXPECT_EQ(Set.GetSlots().MaxSlots(), Case.ExpectedSlotCapacity) << "Clear(" << Case.ExpectedCount << ")";
		EXPECT_EQ(Set.FindSlot(FOwnedInt(7)), -1);
		EXPECT_EQ(Set.Add(FOwnedInt(7)), 0);
		EXPECT_EQ(Set.FindSlot(FOwnedInt(107)), 0);
	}
}

TEST(HashSetTrim, TrimTailShrinksTheSlotsAndTheBucketArray)
{
	THashSet<int32> Set = WithKeys<THashSet<int32>>(100);
	for (int32 Key = 10; Key < 100; ++Key)
	{
		Set.Remove(Key);
	}
	Set.Remove(3);
	Set.TrimTail();
	EXPECT_EQ(Set.GetBucketCount(), 16);
	EXPECT_EQ(Set.GetSlots().NumSlots(), 10);
	EXPECT_EQ(Set.GetSlots().MaxSlots(), 10);
	for (int32 Key = 0; Key < 10; ++Key)
	{
		EXPECT_EQ(Set.FindSlot(Key), Key == 3 ? -1 : Key);
	}
	EXPECT_EQ(Set.Add(50), 3);
}

TEST(HashSetCopy, CopyIteratesInTheSameOrderAndFindsEveryKeyWithoutRehashing)
{
	using FSet = THashSet<int32, FCountingTraits>;
	FSet Source = WithKeys<FSet>(60, 1000);
	for (int32 Key = 1010; Key < 1030; ++Key)
	{
		Source.Remove(Key);
	}
	Source.Add(5000); // fills a hole: slot order now differs from insertion order

	FSet Assigned = WithKeys<FSet>(3);
	FCountingTraits::NumHashes = 0;
	FSet Copy(Source);
	Assigned = Source;
	EXPECT_EQ(FCountingTraits::NumHashes, 0);

	for (const FSet* Target : {&Copy, &Assigned})
	{
		EXPECT_EQ(Target->GetBucketCount(), Source.GetBucketCount());
		EXPECT_EQ(Iterated(*Target), Iterated(Source));
		for (auto [Slot, Key] : Iterated(Source))
		{
			EXPECT_EQ(Target->FindSlot(Key), Slot);
		}
	}

	Copy.Add(7);
	EXPECT_FALSE(Source.Contains(7)) << "the copy is independent";
	const FSet& SameSet = Source;
	Source = SameSet; // assignment to itself changes nothing
	EXPECT_EQ(Source.Num(), 41);
}

TEST(HashSetCopy, MoveLeavesTheSourceEmptyAndUsable)
{
	for (const int32 Count : {2, 40})
	{
		THashSet<FOwnedInt, FLastTwoDigitsTraits> Source;
		for (int32 Value = 0; Value < Count; ++Value)
		{
			Source.Add(FOwnedInt(Value));
		}
		const int32 Buckets = Source.GetBucketCount();

		THashSet<FOwnedInt, FLastTwoDigitsTraits> Moved(std::move(Source));
		EXPECT_EQ(Moved.Num(), Count);
		EXPECT_EQ(Moved.GetBucketCount(), Buckets);
		EXPECT_EQ(Source.Num(), 0);
		EXPECT_EQ(Source.GetBucketCount(), 0);
		EXPECT_EQ(Source.FindSlot(FOwnedInt(1)), -1);

		THashSet<FOwnedInt, FLastTwoDigitsTraits> Assigned;
		Assigned.Add(FOwnedInt(99));
		Assigned = std::move(Moved);
		EXPECT_EQ(Assigned.Num(), Count);
		for (int32 Value = 0; Value < Count; ++Value)
		{
			EXPECT_EQ(Assigned.FindSlot(FOwnedInt(Value)), Value) << Count;
		}
		EXPECT_FALSE(Assigned.Contains(FOwnedInt(99)));

		Source.Add(FOwnedInt(3));
		EXPECT_EQ(Source.FindSlot(FOwnedInt(3)), 0);
		EXPECT_EQ(Source.GetBucketCount(), 1);
	}
}

TEST(HashSetBulk, AppendAllSizesTheStorageOnceAndReplacesEqualKeys)
{
	FScopedAllocatorOverride Allocator;
	THashSet<int32> Set = WithKeys<THashSet<int32>>(2);
	TArray<int32> More;
	for (int32 Key = 0; Key < 60; ++Key)
	{
		More.Add(Key);
	}
	const int32 Mallocs = Allocator.NumMallocs;
	const SIZE_T Reallocs = Allocator.ReallocSizes.size();

	Set.AppendAll(More);
	EXPECT_EQ(Set.Num(), 60);
	EXPECT_EQ(Set.GetBucketCount(), 64);
	EXPECT_EQ(Allocator.NumMallocs - Mallocs, 1) << "one bucket array";
	EXPECT_EQ(Allocator.ReallocSizes.size() - Reallocs, 1u) << "one slot block";
	for (int32 Key = 0; Key < 60; ++Key)
	{
		EXPECT_EQ(Set.FindSlot(Key), Key);
	}
}

TEST(HashSetBulk, ReserveMakesTheNextInsertionsTakeConsecutiveSlotsWithoutRebuilding)
{
	using FSet = THashSet<int32, FCountingTraits>;
	FSet Set;
	Set.Reserve(20);
	EXPECT_EQ(Set.GetBucketCount(), 32);
	FCountingTraits::NumHashes = 0;
	for (int32 Key = 0; Key < 20; ++Key)
	{
		EXPECT_EQ(Set.Add(Key * 3), Key);
	}
	EXPECT_EQ(FCountingTraits::NumHashes, 20) << "one hash per insertion, no rebuild";
	EXPECT_EQ(Set.GetBucketCount(), 32);
}

// InsertAllNew must leave a set exactly as Reserve and one insertion per element would: the same
// slots and spellings (a later equal key replaces the earlier element in its slot), the same
// buckets, and the same free slots handed out in the same order afterwards. Keys are equal when
// their last two digits are (5, 105 and 205 are one key), and they own heap blocks, so an element
// replaced or built twice shows as a leak or a double free.
TEST(HashSetBulk, InsertAllNewLeavesTheSetAsReserveAndInsertionsWould)
{
	using FSet = THashSet<FOwnedInt, FLastTwoDigitsTraits>;
	struct FCase
	{
		const char* Name;
		std::vector<int32> Prefill;
		std::vector<int32> Keys;
	};
	const FCase Cases[] = {
		{"none", {}, {}},
		{"one", {}, {7}},
		{"distinct, one bucket", {}, {1, 2, 3}},
		{"distinct, heap buckets", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
		{"equal keys first, middle and last", {}, {5, 6, 105, 7, 8, 206, 9, 305, 10}},
		{"all one key", {}, {1, 101, 201, 301, 401}},
		{"equal keys sharing buckets", {}, {1, 17, 33, 117, 49, 133, 65}},
		{"into a set that holds elements", {3, 4}, {4, 5, 103, 6}},
		{"into a set that held elements", {-1}, {8, 9, 108}},
	};
	for (const FCase& Case : Cases)
	{
		FSet Expected;
		FSet Actual;
		for (FSet* Set : {&Expected, &Actual})
		{
			for (const int32 Key : Case.Prefill)
			{
				Set->Add(FOwnedInt(Key));
			}
			if (!Case.Prefill.empty() && Case.Prefill.front() == -1)
			{
				Set->Remove(FOwnedInt(-1));
			}
		}
		const int32 Count = static_cast<int32>(Case.Keys.size());
		Expected.Reserve(Expected.Num() + Count);
		for (const int32 Key : Case.Keys)
		{
			Expected.Add(FOwnedInt(Key));
		}
		Actual.InsertAllNew(
			Count, [&Case](int32 Index) { return FLastTwoDigitsTraits::Hash(FOwnedInt(Case.Keys[Index])); },
			[&Case](int32 Index, void* Address) { new (Address) FOwnedInt(Case.Keys[Index]); });

		EXPECT_EQ(Iterated(Actual), Iterated(Expected)) << Case.Name;
		EXPECT_EQ(Actual.GetBucketCount(), Expected.GetBucketCount()) << Case.Name;
		EXPECT_EQ(Actual.GetSlots().NumSlots(), Expected.GetSlots().NumSlots()) << Case.Name;
		for (int32 Key = 0; Key < 100; ++Key)
		{
			EXPECT_EQ(Actual.FindSlot(FOwnedInt(Key)), Expected.FindSlot(FOwnedInt(Key))) << Case.Name << " key " << Key;
		}
		// The free slots, and the holes a removal leaves, are taken in the same order by both.
		for (const int32 Key : {50, 51, 52, 53, 54})
		{
			EXPECT_EQ(Actual.Add(FOwnedInt(Key)), Expected.Add(FOwnedInt(Key))) << Case.Name << " adding " << Key;
		}
		Actual.Remove(FOwnedInt(51));
		Expected.Remove(FOwnedInt(51));
		EXPECT_EQ(Actual.Add(FOwnedInt(60)), Expected.Add(FOwnedInt(60))) << Case.Name;
		EXPECT_EQ(Iterated(Actual), Iterated(Expected)) << Case.Name;
	}
}

// Integer keys keep the first two keys of each chain in its bucket: the bulk insertion must leave
// them as single insertions do. Keys K and K + 2^32 - 23 hash alike (low word + 23 x high word), so each
// group below is one chain of up to four, with an equal key repeated inside it.
TEST(HashSetBulk, InsertAllNewOfIntegerKeysFindsWhatSingleInsertionsFind)
{
	constexpr uint64 SameHashStep = (uint64(1) << 32) - 23;
	std::vector<uint64> Keys;
	for (uint64 Group = 0; Group < 24; ++Group)
	{
		for (uint64 Member = 0; Member <= Group % 4; ++Member)
		{
			Keys.push_back(1000 + Group + Member * SameHashStep);
		}
		Keys.push_back(1000 + Group);
	}
	ASSERT_EQ(TKeyTraits<uint64>::Hash(1000), TKeyTraits<uint64>::Hash(1000 + 3 * SameHashStep));
	THashSet<uint64> Expected;
	THashSet<uint64> Actual;
	const int32 Count = static_cast<int32>(Keys.size());
	Expected.Reserve(Count);
	for (const uint64 Key : Keys)
	{
		Expected.Add(Key);
	}
	Actual.InsertAllNew(
		Count, [&Keys](int32 Index) { return TKeyTraits<uint64>::Hash(Keys[Index]); },
		[&Keys](int32 Index, void* Address) { new (Address) uint64(Keys[Index]); });
	for (const bool bAfterRemovals : {false, true})
	{
		for (uint64 Group = 0; Group < 26; ++Group)
		{
			for (uint64 Member = 0; Member < 5; ++Member)
			{
				const uint64 Key = 1000 + Group + Member * SameHashStep;
				ASSERT_EQ(Actual.FindSlot(Key), Expected.FindSlot(Key)) << Key << (bAfterRemovals ? " after removals" : "");
				if (Actual.FindSlot(Key) != -1)
				{
					EXPECT_EQ(Actual[Actual.FindSlot(Key)], Key);
				}
			}
		}
		if (bAfterRemovals)
		{
			break;
		}
		// The first, second and third of some chains go.
		for (const uint64 Removed : {1003 + 3 * SameHashStep, 1007 + 2 * SameHashStep, uint64(1011), 1002 + SameHashStep})
		{
			EXPECT_TRUE(Actual.Remove(Removed)) << Removed;
			EXPECT_TRUE(Expected.Remove(Removed)) << Removed;
			EXPECT_EQ(Actual.FindSlot(Removed), -1) << Removed;
		}
	}
}

// Tables of 64-bit keys large enough for their bucket arrays to be asked of the allocator on a
// cache line: every way such an array is made (growth, Reserve, Clear for a count, a shrinking
// TrimTail, copy construction and assignment) leaves each key found in its slot, and each array
// goes back to the allocator it came from.
TEST(HashSetLookup, LargeTablesOf64BitKeysFindEveryKeyWhereverTheirBucketsWereMade)
{
	constexpr uint64 SameHashStep = (uint64(1) << 32) - 23;
	const auto KeyOf = [](int32 Index) { return 0x5000 + static_cast<uint64>(Index / 3) + (Index % 3) * SameHashStep; };
	const auto ExpectEveryKey = [&KeyOf](const THashSet<uint64>& Set, int32 Count, const char* Where) {
		for (int32 Index = 0; Index < Count + 30; ++Index)
		{
			const int32 Slot = Set.FindSlot(KeyOf(Index));
			const bool bStored = Index < Count && Index % 7 != 0;
			ASSERT_EQ(Slot != -1, bStored) << Where << ", key " << Index;
			if (bStored)
			{
				ASSERT_EQ(Set[Slot], KeyOf(Index)) << Where << ", key " << Index;
			}
		}
	};
	constexpr int32 Count = 3000;
	THashSet<uint64> Set;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Set.Add(KeyOf(Index));
	}
	for (int32 Index = 0; Index < Count; Index += 7)
	{
		ASSERT_TRUE(Set.Remove(KeyOf(Index)));
	}
	ASSERT_GT(Set.GetBucketBytes(), SIZE_T(4096));
	ExpectEveryKey(Set, Count, "grown");

	THashSet<uint64> Copy(Set);
	ExpectEveryKey(Copy, Count, "copy");
	THashSet<uint64> Assigned = WithKeys<THashSet<uint64>>(500);
	Assigned = Set;
	ExpectEveryKey(Assigned, Count, "copy assigned");
	THashSet<uint64> Moved(std::move(Copy));
	ExpectEveryKey(Moved, Count, "moved");

	// Keep the first 1000 slots' keys, then shrink the slots and the buckets to them.
	for (int32 Index = 1000; Index < Count; ++Index)
	{
		Set.Remove(KeyOf(Index));
	}
	Set.TrimTail();
	ExpectEveryKey(Set, 1000, "trimmed");

	THashSet<uint64> Cleared;
	Cleared.Clear(Count);
	Cleared.Reserve(2 * Count);
	for (int32 Index = 0; Index < Count; ++Index)
	{
		if (Index % 7 != 0)
		{
			Cleared.Add(KeyOf(Index));
		}
	}
	ExpectEveryKey(Cleared, Count, "cleared for a count, then reserved");
}

TEST(HashSetBulk, ToArrayCopiesTheElementsInSlotOrder)
{
	THashSet<int32> Set = WithKeys<THashSet<int32>>(6, 10);
	Set.Remove(11);
	Set.Remove(14);
	Set.Add(20);
	const TArray<int32> Elements = Set.ToArray();
	EXPECT_EQ(std::vector<int32>(Elements.begin(), Elements.end()), (std::vector<int32>{10, 12, 13, 20, 15}));
	EXPECT_TRUE(THashSet<int32>().ToArray().IsEmpty());
}

TEST(HashSetInline, InlineRoomHolds241ElementsWithoutTheHeap)
{
	FScopedAllocatorOverride Allocator;
	{
		THashSet<int32, TKeyTraits<int32>, 256, 256, 128> Set;
		for (int32 Key = 0; Key < 241; ++Key)
		{
			Set.Add(Key * 11);
		}
		EXPECT_EQ(Set.GetBucketCount(), 128);
		EXPECT_EQ(Allocator.NumMallocs, 0);
		EXPECT_TRUE(Allocator.ReallocSizes.empty());

		Set.Add(5000);
		EXPECT_EQ(Set.GetBucketCount(), 256);
		EXPECT_EQ(Allocator.NumMallocs, 1) << "only the bucket array leaves the object";
		for (int32 Key = 0; Key < 241; ++Key)
		{
			ASSERT_EQ(Set.FindSlot(Key * 11), Key);
		}

		auto Copy = Set;
		auto Moved = std::move(Set);
		EXPECT_EQ(Iterated(Copy), Iterated(Moved));
		EXPECT_EQ(Set.Num(), 0);
	}
	EXPECT_EQ(Allocator.NumMallocs, Allocator.NumFrees);
}

TEST(HashSetIteration, RangeForVisitsEveryElementOnceAndAllowsChangingValues)
{
	THashSet<FOwnedInt, FLastTwoDigitsTraits> Set;
	for (int32 Value = 0; Value < 40; ++Value)
	{
		Set.Add(FOwnedInt(Value));
	}
	for (int32 Value = 0; Value < 40; Value += 2)
	{
		Set.Remove(FOwnedInt(Value));
	}
	int32 Visited = 0;
	int32 Previous = -1;
	for (FOwnedInt& Element : Set)
	{
		EXPECT_EQ(Element.Get() % 2, 1);
		EXPECT_GT(Element.Get(), Previous);
		Previous = Element.Get();
		*Element.Value += 100; // same key under the traits
		++Visited;
	}
	EXPECT_EQ(Visited, 20);
	EXPECT_EQ(Set[1].Get(), 101);
}

namespace
{
// Every key in bucket 0 of any bucket array, with hashes that differ above the bucket bits.
struct FHighBitsTraits
{
	static uint32 Hash(int32 Key) { return static_cast<uint32>(Key) << 20; }
	static bool Equals(int32 A, int32 B) { return A == B; }
};

// Keys in chains of a few hashes each, so keys share whole hashes as well as buckets.
struct FFewHashesTraits
{
	static uint32 Hash(int32 Key) { return static_cast<uint32>(Key % 5) * 64; }
	static bool Equals(int32 A, int32 B) { return A == B; }
};

// The same traits for keys that are equal only as equal bytes: their sets keep the first keys of
// each chain in its bucket, which every change of a chain must keep true.
template <typename TraitsType>
struct TBytesEqualTraits : TraitsType
{
	static constexpr bool bEqualAsBytes = true;
};

// Drives a set through a fixed random sequence of insertions, removals, clears, trims, copies and
// moves, checking after each step that every key of the universe is found exactly in the slot the
// set handed out for it, or not at all. With ReservedCount the set is reserved for that many
// elements from the start and again after each trim, so its bucket array stays that large.
template <typename SetType>
void RunAgainstModel(const char* Name, int32 ReservedCount = 0, int32 Steps = 4000)
{
	SetType Set;
	if (ReservedCount > 0)
	{
		Set.Reserve(ReservedCount);
	}
	std::map<int32, int32> Model;
	uint64 State = 2024;
	const auto Next = [&State](uint32 Bound) {
		State = State * 6364136223846793005ull + 1442695040888963407ull;
		return static_cast<uint32>(State >> 33) % Bound;
	};
	constexpr int32 Universe = 300;
	for (int32 Step = 0; Step < Steps; ++Step)
	{
		const uint32 Operation = Next(100);
		const int32 Key = static_cast<int32>(Next(Universe)) * 7;
		if (Operation < 55)
		{
			bool bExisted = false;
			const int32 Slot = Set.Add(Key, &bExisted);
			const auto Found = Model.find(Key);
			ASSERT_EQ(bExisted, Found != Model.end()) << Name << " step " << Step;
			if (Found != Model.end())
			{
				ASSERT_EQ(Slot, Found->second) << Name << " step " << Step;
			}
			Model[Key] = Slot;
		}
		else if (Operation < 93)
		{
			ASSERT_EQ(Set.Remove(Key), Model.erase(Key) == 1) << Name << " step " << Step;
		}
		else if (Operation < 95)
		{
			Set.TrimTail();
			if (ReservedCount > 0)
			{
				Set.Reserve(ReservedCount);
			}
		}
		else if (Operation < 96)
		{
			Set.ClearKeepCapacity();
			Model.clear();
		}
		else if (Operation < 98)
		{
			SetType Copy(Set);
			Set = std::move(Copy);
		}
		else
		{
			SetType Moved(std::move(Set));
			Set = Moved;
		}
		ASSERT_EQ(Set.Num(), static_cast<int32>(Model.size())) << Name << " step " << Step;
		for (int32 Probe = 0; Probe < Universe * 7; Probe += 7)
		{
			const auto Found = Model.find(Probe);
			ASSERT_EQ(Set.FindSlot(Probe), Found == Model.end() ? -1 : Found->second)
				<< Name << " key " << Probe << " step " << Step;
		}
	}
}
} // namespace

// Sets of keys that are equal as bytes keep the first two keys of each chain in its bucket;
// whatever happens to the chains, a lookup finds what a walk of the chain would.
TEST(HashSetLookup, LookupsAgreeWithAModelThroughEveryKindOfChange)
{
	RunAgainstModel<THashSet<int32>>("value hash");
	RunAgainstModel<THashSet<int32, FHighBitsTraits>>("one chain, distinct hashes");
	RunAgainstModel<THashSet<int32, FFewHashesTraits>>("chains of equal hashes");
	RunAgainstModel<THashSet<int32, FOneChainTraits>>("one chain, one hash");
	RunAgainstModel<THashSet<int32, TBytesEqualTraits<FHighBitsTraits>>>("keys in buckets, one chain, distinct hashes");
	RunAgainstModel<THashSet<int32, TBytesEqualTraits<FFewHashesTraits>>>("keys in buckets, chains of equal hashes");
	RunAgainstModel<THashSet<int32, TBytesEqualTraits<FOneChainTraits>>>("keys in buckets, one chain, one hash");
}

// A bucket array too large for the nearer caches takes another way through a bucket's keys; it
// must find the same, stale keys left in buckets after removals included.
TEST(HashSetLookup, LookupsInALargeBucketArrayAgreeWithAModel)
{
	constexpr int32 Reserved = 20000;
	constexpr int32 Steps = 1000;
	ASSERT_GT(THashSet<int32>::BucketCountFor(Reserved), 8192);
	RunAgainstModel<THashSet<int32>>("value hash", Reserved, Steps);
	RunAgainstModel<THashSet<int32, TBytesEqualTraits<FHighBitsTraits>>>("keys in buckets, one chain, distinct hashes", Reserved, Steps);
	RunAgainstModel<THashSet<int32, TBytesEqualTraits<FFewHashesTraits>>>("keys in buckets, chains of equal hashes", Reserved, Steps);
}
