/*
 * Checks the hash map, and the string sets built on the same table, through their public calls.
 * Elements live in numbered slots: iteration follows slot order, an equal key keeps its slot, and
 * a freed slot is reused before new ones, so many tests compare slot numbers or whole iteration
 * sequences. Values of type FOwnedInt show whether copies are independent of their source. The
 * later tests use strings as keys, where equality ignores the case of ASCII letters and the stored
 * key takes the latest spelling.
 */
#include "Containers/HashMap.h"

#include "Containers/KeyTraits.h"
#include "OwnedInt.h"
#include "String/FString.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// (key, value) pairs in iteration order.
template <typename MapType>
std::vector<std::pair<int64, int32>> Pairs(const MapType& Map)
{
	std::vector<std::pair<int64, int32>> Result;
	// Values are either FOwnedInt or plain integers. The branch is chosen at compile time because
	// Get() would not compile for an integer.
	for (const auto& [Key, Value] : Map)
	{
		if constexpr (std::is_same_v<std::decay_t<decltype(Value)>, FOwnedInt>)
		{
			Result.emplace_back(static_cast<int64>(Key), Value.Get());
		}
		else
		{
			Result.emplace_back(static_cast<int64>(Key), Value);
		}
	}
	return Result;
}
} // namespace

TEST(HashMapBuckets, BucketCountGoesTo16AtTheFourthAndTo32AtTheEighteenthInsertion)
{
	THashMap<uint64, int32> Map;
	std::vector<int32> CountAfter;
	for (int32 Index = 0; Index < 20; ++Index)
	{
		// These keys agree in their low 32 bits, so their hashes differ only through the high
		// half, which adds 23 for each step: 17, 40, 63 and so on.
		Map.Put(0x100000000ull * Index + 17, Index);
		CountAfter.push_back(Map.GetBucketCount());
	}
	const std::vector<int32> Expected = {1, 1, 1, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 32, 32, 32};
	EXPECT_EQ(CountAfter, Expected);
	// Each key must still be found after the two rebuilds of the bucket array.
	for (int32 Index = 0; Index < 20; ++Index)
	{
		const int32* Value = Map.Find(0x100000000ull * Index + 17);
		ASSERT_NE(Value, nullptr) << Index;
		EXPECT_EQ(*Value, Index);
	}
}

TEST(HashMapInsert, PutOfAnExistingKeyReplacesTheValueInPlace)
{
	THashMap<int32, FOwnedInt> Map;
	// The flag starts as true so that the first Put must actually write false to it.
	bool bExisted = true;
	FOwnedInt* First = Map.Put(5, FOwnedInt(50), &bExisted);
	EXPECT_FALSE(bExisted);
	EXPECT_EQ(First->Get(), 50);
	Map.Put(6, FOwnedInt(60));

	// Comparing this pointer with the first one also needs the slot storage to stay where it is
	// across these few insertions.
	FOwnedInt* Second = Map.Put(5, FOwnedInt(51), &bExisted);
	EXPECT_TRUE(bExisted);
	EXPECT_EQ(Second, First) << "the element keeps its slot";
	EXPECT_EQ(Second->Get(), 51);
	EXPECT_EQ(Map.Num(), 2);
	EXPECT_EQ(Map.FindSlot(5), 0);
	EXPECT_EQ(Pairs(Map), (std::vector<std::pair<int64, int32>>{{5, 51}, {6, 60}}));
}

TEST(HashMapInsert, RemovedSlotsAreFilledMostRecentlyFreedFirst)
{
	THashMap<int32, int32> Map;
	for (int32 Key = 0; Key < 10; ++Key)
	{
		Map.Put(Key * 100, Key);
	}
	// Keys were added in order, so key 300 is in slot 3 and key 700 in slot 7. Slot 7 is freed
	// last and goes to key 1, and key 2 then gets slot 3. Removing 700 a second time must fail
	// without freeing the slot twice.
	EXPECT_TRUE(Map.Remove(300));
	EXPECT_TRUE(Map.Remove(700));
	EXPECT_FALSE(Map.Remove(700));
	Map.Put(1, -1);
	Map.Put(2, -2);
	EXPECT_EQ(Map.FindSlot(1), 7);
	EXPECT_EQ(Map.FindSlot(2), 3);
	EXPECT_EQ(Map.Find(300), nullptr);
	// Iteration goes by slot and not by age, so the late key 2 appears between 200 and 400.
	EXPECT_EQ(Pairs(Map), (std::vector<std::pair<int64, int32>>{
							  {0, 0}, {100, 1}, {200, 2}, {2, -2}, {400, 4}, {500, 5}, {600, 6}, {1, -1}, {800, 8}, {900, 9}}));
}

TEST(HashMapInsert, AValueOfTheMapCanBePutUnderANewKeyWhileTheStorageGrows)
{
	THashMap<int32, FOwnedInt> Map;
	for (int32 Key = 0; Key < 22; ++Key)
	{
		Map.Put(Key, FOwnedInt(Key * 10));
	}
	// With all 22 slots in use, the next insertion has to grow the storage. Without this
	// precondition the test would not reach the case it is meant for.
	ASSERT_EQ(Map.GetSlots().MaxSlots(), 22);
	// The argument refers into the slots that this insertion replaces. Reading it after the old
	// storage is gone would not reliably give 70, and key 7 must keep its own value too.
	const FOwnedInt* Copied = Map.Put(100, *Map.Find(7));
	EXPECT_EQ(Copied->Get(), 70);
	EXPECT_EQ(Map.Find(7)->Get(), 70);
	EXPECT_EQ(Map.Num(), 23);
}

TEST(HashMapLookup, FindFindCopyAndGetOrInsert)
{
	THashMap<int32, FOwnedInt> Map;
	EXPECT_EQ(Map.Find(1), nullptr);
	EXPECT_EQ(Map.FindCopy(1).Get(), 0) << "a default value for an absent key";
	EXPECT_EQ(Map.Num(), 0) << "lookups insert nothing";

	FOwnedInt* Inserted = Map.GetOrInsert(1);
	EXPECT_EQ(Inserted->Get(), 0);
	*Inserted->Value = 11;
	EXPECT_EQ(Map.GetOrInsert(1), Inserted) << "a present key is found, not inserted again";
	EXPECT_EQ(Map.Num(), 1);

	// The change goes to the integer the copy owns. If the copy shared it with the map, the stored
	// value would become 99.
	FOwnedInt Copy = Map.FindCopy(1);
	*Copy.Value = 99;
	EXPECT_EQ(Map.Find(1)->Get(), 11) << "FindCopy hands out a copy";

	const auto& ConstMap = Map;
	EXPECT_EQ(ConstMap.Find(1)->Get(), 11);
	EXPECT_EQ(ConstMap.Find(2), nullptr);
}

TEST(HashMapLookup, PointerKeysAreIdentitiesEvenWhenTheirHashesCollide)
{
	// The alignment makes the block's first 16 bytes differ only in the low four address bits.
	// Without it, Block and Block + 8 could fall on different sides of a 16-byte boundary and hash
	// differently.
	alignas(16) static char Block[32];
	const char* First = Block;
	const char* Second = Block + 8; // differs only in the low four bits: same hash
	ASSERT_EQ(TKeyTraits<const char*>::Hash(First), TKeyTraits<const char*>::Hash(Second));

	THashMap<const char*, int32> Map;
	Map.Put(First, 1);
	Map.Put(Second, 2);
	EXPECT_EQ(Map.Num(), 2);
	EXPECT_EQ(*Map.Find(First), 1);
	EXPECT_EQ(*Map.Find(Second), 2);
	EXPECT_EQ(Map.Find(Block + 16), nullptr);
}

TEST(HashMapCopy, CopyIsIndependentAndKeepsSlotOrder)
{
	THashMap<int32, FOwnedInt> Source;
	for (int32 Key = 0; Key < 30; ++Key)
	{
		Source.Put(Key, FOwnedInt(Key));
	}
	// Key 100 takes the slot freed by key 4, so slot order differs from insertion order. A copy
	// that merely inserted the elements in key order would not match.
	Source.Remove(4);
	Source.Put(100, FOwnedInt(100));

	THashMap<int32, FOwnedInt> Copy(Source);
	EXPECT_EQ(Pairs(Copy), Pairs(Source));
	*Copy.Find(100)->Value = 5;
	EXPECT_EQ(Source.Find(100)->Get(), 100);

	THashMap<int32, FOwnedInt> Moved(std::move(Copy));
	EXPECT_EQ(Moved.Find(100)->Get(), 5);
	// The moved-from map is used on purpose: it must count as empty and still answer lookups.
	EXPECT_EQ(Copy.Num(), 0);
	EXPECT_EQ(Copy.Find(100), nullptr);
}

TEST(HashMapIteration, StructuredBindingsGiveKeyAndMutableValue)
{
	THashMap<int32, int32> Map;
	for (int32 Key = 1; Key <= 5; ++Key)
	{
		Map.Put(Key, Key * Key);
	}
	// Value refers to the stored element, so the additions stay in the map: key 3 goes from 9 to
	// 12.
	for (auto& [Key, Value] : Map)
	{
		Value += Key;
	}
	EXPECT_EQ(Pairs(Map), (std::vector<std::pair<int64, int32>>{{1, 2}, {2, 6}, {3, 12}, {4, 20}, {5, 30}}));
	const TArray<TMapPair<int32, int32>> AsArray = Map.ToArray();
	ASSERT_EQ(AsArray.Num(), 5);
	EXPECT_EQ(AsArray[4].Key, 5);
	EXPECT_EQ(AsArray[4].Value, 30);
}

TEST(KeyTraits, IntegerAndIdKeysHashAsTheContainersExpect)
{
	// A 64-bit key hashes to its low word plus 23 times its high word, modulo 2^32. Here that is 1
	// + 23 = 24, and in the next line a high word of 0xFFFFFFFF counts as -1 and gives -23.
	EXPECT_EQ(TKeyTraits<uint64>::Hash(0x0000000100000001ull), 24u);
	EXPECT_EQ(TKeyTraits<uint64>::Hash(0xFFFFFFFF00000000ull), static_cast<uint32>(-23));
	EXPECT_EQ(TKeyTraits<int32>::Hash(-2), 0xFFFFFFFEu);
	EXPECT_EQ(TKeyTraits<uint32>::Hash(0x80000001u), 0x80000001u);
	EXPECT_EQ(TKeyTraits<int16>::Hash(-1), 0xFFFFFFFFu) << "a signed 16-bit key widens with its sign";
	EXPECT_EQ(TKeyTraits<uint16>::Hash(0xFFFF), 0xFFFFu);
	EXPECT_EQ(TKeyTraits<int32*>::Hash(nullptr), MixHash32(0, 0));
}

TEST(KeyTraits, MemberHashesFoldLeftToRight)
{
	// The three hashes are 1, 3 + 23 * 2 = 49, and 9. A single member keeps its own hash, and each
	// further one is mixed into the result so far, with that result as the first argument.
	const uint32 A = TKeyTraits<int32>::Hash(1);
	const uint32 B = TKeyTraits<uint64>::Hash(0x200000003ull);
	const uint32 C = TKeyTraits<uint16>::Hash(9);
	EXPECT_EQ(HashKeyMembers(int32(1)), A);
	EXPECT_EQ(HashKeyMembers(int32(1), uint64(0x200000003ull)), MixHash32(A, B));
	EXPECT_EQ(HashKeyMembers(int32(1), uint64(0x200000003ull), uint16(9)), MixHash32(MixHash32(A, B), C));
	EXPECT_NE(HashKeyMembers(int32(1), int32(2)), HashKeyMembers(int32(2), int32(1))) << "order matters";
}

TEST(HashMapInline, ThreadRegistryShapedMapKeepsItsFirstEntriesInside)
{
	THashMap<uint32, void*, TKeyTraits<uint32>, 256, 256, 128> Map;
	// 241 entries are the most that 128 buckets take, since one more would call for 256. The slots
	// still fit in the 256 the map is declared with.
	for (uint32 Id = 0; Id < 241; ++Id)
	{
		Map.Put(0x80000000u | Id, &Map);
	}
	EXPECT_EQ(Map.GetBucketCount(), 128);
	EXPECT_EQ(Map.GetSlots().MaxSlots(), 256);
	EXPECT_EQ(Map.FindCopy(0x80000000u | 240), &Map);
	EXPECT_TRUE(Map.Remove(0x80000000u | 17));
	// An absent key yields a default value, which is a null pointer for this value type.
	EXPECT_EQ(Map.FindCopy(0x80000000u | 17), nullptr);
}

namespace
{
// Passes the length explicitly, so units after an embedded zero are kept in the comparison.
std::u16string Units(const FString& String)
{
	return std::u16string(*String, static_cast<SIZE_T>(String.Len()));
}

// A string that holds a buffer with only the terminator: empty, but not the default empty string.
FString TerminatorOnly()
{
	FString String;
	String.GetCharArray().Add(0);
	return String;
}
} // namespace

TEST(HashMapStringKeys, PutOfAKeyInAnotherCaseKeepsTheSlotAndTakesTheNewSpelling)
{
	THashMap<FString, int32> Map;
	Map.Put(FString(u"first"), 0);
	bool bExisted = true;
	Map.Put(FString(u"abc"), 1, &bExisted);
	EXPECT_FALSE(bExisted);
	Map.Put(FString(u"last"), 2);

	// The three keys hold slots 0 to 2, and this Put must reuse slot 1. Both the value and the
	// spelling of the key are replaced, which the lookups below confirm through a third spelling.
	int32* Value = Map.Put(FString(u"ABC"), 3, &bExisted);
	EXPECT_TRUE(bExisted);
	EXPECT_EQ(*Value, 3);
	EXPECT_EQ(Map.Num(), 3);
	const int32 Slot = Map.FindSlot(FString(u"aBc"));
	EXPECT_EQ(Slot, 1);
	EXPECT_EQ(Units(Map[Slot].Key), u"ABC");
}

TEST(HashMapStringKeys, KeysAreTheSameWhenTheyDifferOnlyInTheCaseOfAsciiLetters)
{
	struct FCase
	{
		const char* Name;
		FString A;
		FString B;
		bool bSameKey;
	};
	const TCHAR EmbeddedA[] = {u'a', 0, u'b'};
	const TCHAR EmbeddedB[] = {u'a', 0, u'c'};
	// The accented pair, the brackets, and @ with the backquote each differ by 0x20, just as upper
	// and lower case letters do. Folding that bit without checking for an ASCII letter would
	// wrongly join them. The embedded zero case would come out equal if the comparison stopped at
	// the first zero.
	const FCase Cases[] = {
		{"ASCII letters fold", FString(u"Content-Type"), FString(u"content-TYPE"), true},
		{"empty without and with a buffer", FString(), TerminatorOnly(), true},
		{"Latin-1 letters do not fold", FString(u"\u00e9"), FString(u"\u00c9"), false},
		{"brackets are not letters", FString(u"a["), FString(u"a{"), false},
		{"backquote is not a letter", FString(u"@"), FString(u"`"), false},
		{"prefix", FString(u"abc"), FString(u"abcd"), false},
		{"units after an embedded zero count", FString(EmbeddedA, 3), FString(EmbeddedB, 3), false},
	};
	for (const FCase& Case : Cases)
	{
		ASSERT_EQ(TKeyTraits<FString>::Equals(Case.A, Case.B), Case.bSameKey) << Case.Name;
		// Equal keys must have equal hashes, or a lookup could search the wrong bucket. Different
		// keys may collide, so their hashes are not compared.
		if (Case.bSameKey)
		{
			EXPECT_EQ(TKeyTraits<FString>::Hash(Case.A), TKeyTraits<FString>::Hash(Case.B)) << Case.Name;
		}

		THashMap<FString, int32> Map;
		// Up to three elements share a single bucket, where a wrong hash could go unnoticed
		// because both spellings meet in one chain anyway.
		for (int32 Filler = 0; Filler < 5; ++Filler)
		{
			Map.Put(Int32ToString(Filler), -1); // enough keys for 16 buckets
		}
		Map.Put(Case.A, 1);
		Map.Put(Case.B, 2);
		// Five fillers plus one or two keys. For a shared key the second Put has replaced the
		// value 1 with 2, which the lookup through A then shows.
		EXPECT_EQ(Map.Num(), Case.bSameKey ? 6 : 7) << Case.Name;
		ASSERT_NE(Map.Find(Case.A), nullptr) << Case.Name;
		EXPECT_EQ(*Map.Find(Case.A), Case.bSameKey ? 2 : 1) << Case.Name;
		EXPECT_EQ(*Map.Find(Case.B), 2) << Case.Name;
	}
}

TEST(HashMapStringKeys, MovedKeyKeepsItsBufferAndCopiesOwnTheirs)
{
	THashSet<FString> Set;
	FString Key(u"session-token-holder");
	// The address is taken before the move, so it can show that the set kept this very buffer
	// instead of allocating another.
	const TCHAR* Buffer = *Key;
	Set.AddMoved(std::move(Key));
	EXPECT_TRUE(Key.IsEmpty());
	EXPECT_EQ(*Set[0], Buffer) << "the stored key took over the moved string's buffer";

	THashSet<FString> Copy(Set);
	EXPECT_NE(*Copy[0], Buffer);
	EXPECT_TRUE(Copy.Contains(FString(u"SESSION-token-holder")));
}

TEST(HashMapStringKeys, AppendAllAddsInArrayOrderAndTheLastSpellingWins)
{
	THashSet<FString> Set;
	Set.Add(FString(u"Alpha"));
	TArray<FString> More;
	for (const TCHAR* Text : {u"beta", u"ALPHA", u"gamma", u"BETA", u"delta"})
	{
		More.Add(FString(Text));
	}
	// Alpha has slot 0 and beta takes slot 1. ALPHA and BETA then replace them in place, so gamma
	// and delta follow in slots 2 and 3 and the set ends with four elements.
	Set.AppendAll(More);
	EXPECT_EQ(Set.Num(), 4);
	std::vector<std::u16string> Stored;
	for (const FString& Element : Set)
	{
		Stored.push_back(Units(Element));
	}
	EXPECT_EQ(Stored, (std::vector<std::u16string>{u"ALPHA", u"BETA", u"gamma", u"delta"}));
}

TEST(HashMapStringKeys, StringPairKeysCompareEachMemberWithoutCase)
{
	THashMap<FStringPair, int32> Map;
	Map.Put(FStringPair{FString(u"Engine"), FString(u"Core")}, 1);
	// With equal hashes, only the comparison of first with first and second with second keeps this
	// entry apart from the one above.
	Map.Put(FStringPair{FString(u"Core"), FString(u"Engine")}, 2);
	EXPECT_EQ(Map.Num(), 2) << "swapped members are another key, although they hash alike";

	bool bExisted = false;
	Map.Put(FStringPair{FString(u"ENGINE"), FString(u"core")}, 3, &bExisted);
	EXPECT_TRUE(bExisted);
	EXPECT_EQ(*Map.Find(FStringPair{FString(u"engine"), FString(u"CORE")}), 3);
	EXPECT_EQ(*Map.Find(FStringPair{FString(u"core"), FString(u"engine")}), 2);
	EXPECT_EQ(Map.Find(FStringPair{FString(u"engine"), FString()}), nullptr);
}

TEST(HashMapStringKeys, MapsOfMapsCopyAndMoveTheirInnerMaps)
{
	THashMap<FString, THashMap<FString, FString>> Sections;
	for (int32 Section = 0; Section < 30; ++Section)
	{
		// The pointer is fetched again for each section and used only until the next outer
		// insertion, because growth of the outer map may move the inner maps.
		THashMap<FString, FString>* Keys = Sections.GetOrInsert(FString(u"Section") + Int32ToString(Section));
		// Section 3 gets the values 300 to 302 and section 5 gets 500 to 504. Sections whose
		// number is a multiple of 7 keep an empty inner map, so that case is copied too.
		for (int32 Key = 0; Key < Section % 7; ++Key)
		{
			Keys->Put(FString(u"Key") + Int32ToString(Key), Int32ToString(Section * 100 + Key));
		}
	}
	const auto Copy = Sections;
	// The removal and the change are made in the original only. The copy must still have section 3
	// and the old value 500, which a copy sharing its inner maps would have lost.
	Sections.Remove(FString(u"section3"));
	Sections.Find(FString(u"SECTION5"))->Put(FString(u"key0"), FString(u"changed"));

	ASSERT_NE(Copy.Find(FString(u"section3")), nullptr);
	EXPECT_EQ(Units(*Copy.Find(FString(u"section3"))->Find(FString(u"KEY2"))), u"302");
	EXPECT_EQ(Units(*Copy.Find(FString(u"section5"))->Find(FString(u"key0"))), u"500");
	EXPECT_EQ(Units(*Sections.Find(FString(u"section5"))->Find(FString(u"key0"))), u"changed");
	EXPECT_EQ(Sections.Find(FString(u"section3")), nullptr);
}
