/*
 * Saves and loads arrays and maps through memory archives, checking both the bytes and the
 * resulting containers. Round trips go through SaveValue and LoadValue, while the refusal tests
 * forge a stream with CountThenBytes and load it under an allocation counter. The rule behind them
 * is that a count is checked against the stream and the archive's limits before the container is
 * touched, so a refused load leaves the old contents in place. Elements that take no bytes get a
 * reader of their own, which can also hide its size.
 */
#include "ArchiveTestBytes.h"
#include "Containers/HashMap.h"
#include "HAL/Heap.h"
#include "Misc/GlobalId.h"
#include "Misc/InternedName.h"
#include "ScopedAllocationCounter.h"
#include "Serialization/ArraySerialization.h"
#include "Serialization/MapSerialization.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Value is a copy because the same operator also loads into its operand and so needs a modifiable
// object. Callers can then pass constants and temporaries.
template <typename T>
TArray<uint8> SaveValue(T Value)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer << Value;
	return Bytes;
}

// The limits have to be set before the read, as the count is checked during it. A MaxElementCount
// of 0 sets no limit. On failure Value keeps whatever the load had put there.
template <typename T>
bool LoadValue(const TArray<uint8>& Bytes, T& Value, bool bBounded = false, int64 MaxElementCount = 0)
{
	FMemoryReader Reader(Bytes);
	Reader.SetBoundedArrays(bBounded);
	Reader.SetMaxElementCount(MaxElementCount);
	Reader << Value;
	return !Reader.IsError();
}

// Loads a value that must be refused: the load fails and allocates nothing at all.
template <typename T>
void ExpectRefusedWithoutAllocating(const TArray<uint8>& Bytes, T& Value, const char* Name, bool bBounded = false,
	int64 MaxElementCount = 0)
{
	FMemoryReader Reader(Bytes);
	Reader.SetBoundedArrays(bBounded);
	Reader.SetMaxElementCount(MaxElementCount);
	// Counting starts only once the reader is set up, so the number covers the load alone.
	FScopedAllocationCounter Allocations;
	Reader << Value;
	EXPECT_TRUE(Reader.IsError()) << Name;
	EXPECT_EQ(Allocations.NumAllocations(), 0u) << Name;
}

// The count need not match the payload: CountThenBytes(6, 5) announces six elements but supplies
// five bytes, numbered 0 to 4. A negative count is written as it stands.
TArray<uint8> CountThenBytes(int32 Count, int32 PayloadBytes)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer << Count;
	for (int32 Index = 0; Index < PayloadBytes; ++Index)
	{
		uint8 Byte = static_cast<uint8>(Index);
		Writer << Byte;
	}
	return Bytes;
}

using FStringMap = THashMap<FString, FString>;
} // namespace

TEST(ByteArraySerialization, RoundTripsWithAnExactCapacity)
{
	TArray<uint8> Source = MakeBytes({1, 2, 3, 4, 5});
	const TArray<uint8> Bytes = SaveValue(Source);
	EXPECT_EQ(ToVector(Bytes), (std::vector<int>{5, 0, 0, 0, 1, 2, 3, 4, 5}));

	// Starting with an element shows that loading replaces the contents and does not append to
	// them.
	TArray<uint8> Loaded = MakeBytes({9});
	ASSERT_TRUE(LoadValue(Bytes, Loaded));
	EXPECT_EQ(ToVector(Loaded), ToVector(Source));
	// The capacity is the heap's rounding of exactly five bytes, so the array is sized from the
	// count and gets no extra room for growth.
	EXPECT_EQ(Loaded.Max(), static_cast<int32>(FHeap::RoundAllocationSize(5)));
}

TEST(ByteArraySerialization, ZeroCountEmptiesTheArray)
{
	TArray<uint8> Loaded = MakeBytes({1, 2});
	ASSERT_TRUE(LoadValue(MakeBytes({0, 0, 0, 0}), Loaded));
	EXPECT_EQ(Loaded.Num(), 0);
}

TEST(ByteArraySerialization, RefusedCountsFailAndLeaveTheArrayAlone)
{
	struct FCase
	{
		const char* Name;
		TArray<uint8> Bytes;
		bool bBounded;
		int64 MaxElementCount;
	};
	// The first row is -1 in four bytes, and 0x1000001 is 16 MiB plus one. In the last row all
	// three bytes are present, so only the limit of 2 can refuse it.
	const FCase Cases[] = {
		{"negative", MakeBytes({0xFF, 0xFF, 0xFF, 0xFF}), false, 0},
		{"more bytes than the stream holds", CountThenBytes(6, 5), false, 0},
		{"huge count in a short stream", CountThenBytes(0x7FFFFFFF, 3), false, 0},
		{"above 16 MiB with bounded arrays", CountThenBytes(0x1000001, 0), true, 0},
		{"above MaxElementCount", CountThenBytes(3, 3), false, 2},
	};
	for (const FCase& Case : Cases)
	{
		// Both sevens must survive, which holds only if the count is refused before the array is
		// emptied.
		TArray<uint8> Loaded = MakeBytes({7, 7});
		ExpectRefusedWithoutAllocating(Case.Bytes, Loaded, Case.Name, Case.bBounded, Case.MaxElementCount);
		EXPECT_EQ(ToVector(Loaded), (std::vector<int>{7, 7})) << Case.Name;
	}
}

TEST(ByteArraySerialization, CountThatFitsIsNotRefusedByTheBound)
{
	TArray<uint8> Loaded;
	// The limit is inclusive: five elements pass a MaxElementCount of 5, and the five bytes left
	// in the stream are just enough.
	EXPECT_TRUE(LoadValue(CountThenBytes(5, 5), Loaded, true, 5));
	EXPECT_EQ(Loaded.Num(), 5);
}

TEST(StringArraySerialization, RoundTripsAndRefillsTheArray)
{
	// An empty string sits between two others and the last holds a non-ASCII letter, so a wrong
	// length for either would upset what follows or the text itself.
	TArray<FString> Source;
	Source.Add(FString(u"one"));
	Source.Add(FString());
	Source.Add(FString(u"thr\u00e9e"));
	const TArray<uint8> Bytes = SaveValue(Source);

	TArray<FString> Loaded;
	Loaded.Add(FString(u"stale"));
	ASSERT_TRUE(LoadValue(Bytes, Loaded));
	ASSERT_EQ(Loaded.Num(), 3);
	for (int32 Index = 0; Index < 3; ++Index)
	{
		// Comparing as std::u16string checks every unit exactly, letter case included.
		EXPECT_EQ(std::u16string(*Loaded[Index]), std::u16string(*Source[Index]));
	}
}

TEST(StringArraySerialization, RefusedCountsFailAndLeaveTheArrayAlone)
{
	struct FCase
	{
		const char* Name;
		TArray<uint8> Bytes;
		bool bBounded;
	};
	// Three strings need 12 bytes for their lengths alone, so a payload of 11 is one short.
	// 1048577 is one above the bounded limit.
	const FCase Cases[] = {
		{"negative", CountThenBytes(-1, 0), false},
		// Every string takes at least its 4-byte length.
		{"more strings than the stream can hold", CountThenBytes(3, 11), false},
		{"huge count", CountThenBytes(0x7FFFFFFF, 8), false},
		{"above 1048576 with bounded arrays", CountThenBytes(1048577, 0), true},
	};
	for (const FCase& Case : Cases)
	{
		TArray<FString> Loaded;
		Loaded.Add(FString(u"kept"));
		ExpectRefusedWithoutAllocating(Case.Bytes, Loaded, Case.Name, Case.bBounded);
		ASSERT_EQ(Loaded.Num(), 1) << Case.Name;
		EXPECT_TRUE(Loaded[0] == FString(u"kept"));
	}
}

TEST(StringArraySerialization, StopsAtTheFirstStringThatFails)
{
	// Two strings announced; the second one's text is cut short.
	const TArray<uint8> Bytes = MakeBytes({2, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 9, 0, 0, 0, 'b'});
	// The first string is complete: length 2, then 'a' and its terminator. The second announces 9
	// units with a single byte left.
	TArray<FString> Loaded;
	FCapturedLogLines Captured;
	EXPECT_FALSE(LoadValue(Bytes, Loaded));
	ASSERT_GE(Loaded.Num(), 1);
	EXPECT_TRUE(Loaded[0] == FString(u"a"));
	// Whether the failed string leaves an element behind is left open; only the first one is
	// promised.
	EXPECT_LE(Loaded.Num(), 2);
}

TEST(ArraySerialization, ElementsOfOtherTypesRoundTrip)
{
	TArray<int32> Numbers = {1, -2, 300000};
	TArray<int32> LoadedNumbers;
	ASSERT_TRUE(LoadValue(SaveValue(Numbers), LoadedNumbers));
	EXPECT_EQ(std::vector<int32>(LoadedNumbers.begin(), LoadedNumbers.end()), (std::vector<int32>{1, -2, 300000}));

	TArray<FGlobalId> Ids = {FGlobalId(1, 2, 3, 4), FGlobalId(0xA, 0xB, 0xC, 0xD)};
	const TArray<uint8> IdBytes = SaveValue(Ids);
	// A 4-byte count is followed by two ids of 16 bytes each. The first id's fourth component
	// therefore starts at 4 + 12 = 16, with its low byte in front.
	EXPECT_EQ(IdBytes.Num(), 4 + 32);
	EXPECT_EQ(IdBytes[4], 1);
	EXPECT_EQ(IdBytes[16], 4);
	TArray<FGlobalId> LoadedIds;
	ASSERT_TRUE(LoadValue(IdBytes, LoadedIds));
	ASSERT_EQ(LoadedIds.Num(), 2);
	EXPECT_TRUE(LoadedIds[1] == FGlobalId(0xA, 0xB, 0xC, 0xD));

	// Each inner array is saved with a count of its own, so lengths may differ from one element to
	// the next.
	TArray<TArray<uint8>> Nested;
	Nested.Add(MakeBytes({1}));
	Nested.Add(MakeBytes({2, 3}));
	TArray<TArray<uint8>> LoadedNested;
	ASSERT_TRUE(LoadValue(SaveValue(Nested), LoadedNested));
	ASSERT_EQ(LoadedNested.Num(), 2);
	EXPECT_EQ(ToVector(LoadedNested[1]), (std::vector<int>{2, 3}));
}

TEST(ArraySerialization, CountBeyondTheStreamIsRefusedBeforeAllocating)
{
	// Ten ids need 160 bytes; the stream holds 16.
	TArray<FGlobalId> Loaded;
	ExpectRefusedWithoutAllocating(CountThenBytes(10, 16), Loaded, "ten ids");
	EXPECT_EQ(Loaded.Num(), 0);
}

namespace
{
// A loading archive over bytes that, like the file archives, stores no names: a name takes no
// bytes on it. It can also hide its size, as an archive that cannot tell it does.
class FNamelessReader final : public FArchive
{
public:
	FNamelessReader(const TArray<uint8>& InBytes, bool bInKnowsSize)
		: Bytes(InBytes)
		, bKnowsSize(bInKnowsSize)
	{
		SetIsLoading(true);
	}
	void Serialize(void* Data, int64 Length) override
	{
		// Comparing with the bytes left avoids adding a huge Length to Position. A refused read
		// changes neither the destination nor the position.
		if (Length > Bytes.Num() - Position)
		{
			SetError();
			return;
		}
		std::memcpy(Data, Bytes.GetData() + Position, static_cast<SIZE_T>(Length));
		Position += static_cast<int32>(Length);
	}
	// Hiding the size turns both answers to -1, but Serialize still works, so the count itself can
	// be read before it is judged.
	int64 Tell() override { return bKnowsSize ? Position : -1; }
	int64 TotalSize() override { return bKnowsSize ? Bytes.Num() : -1; }

private:
	// Held by reference: the array has to outlive the reader.
	const TArray<uint8>& Bytes;
	bool bKnowsSize;
	int32 Position = 0;
};

// Lets names serve as map keys. Names that compare equal must hash alike, or a lookup would miss
// them.
struct FNameTraits
{
	static uint32 Hash(FInternedName Name) { return Name.GetHash(); }
	static bool Equals(FInternedName A, FInternedName B) { return A == B; }
};
} // namespace

// Names carry nothing on such an archive, so the stream cannot prove their count: a count is
// believed only up to the bytes still there (one per name), and not at all when the archive
// cannot tell. A huge count used to append 2^31 - 1 names.
TEST(ArraySerialization, CountsOfElementsWithoutBytesAreBoundedByTheStream)
{
	struct FCase
	{
		const char* Name;
		int32 Count;
		int32 PayloadBytes;
		bool bKnowsSize;
		bool bRefused;
	};
	// The edge lies between the second and third rows: three names against two bytes are refused,
	// against three accepted, although reading a name uses none of them. Zero needs no proof and
	// passes even when the size is unknown.
	const FCase Cases[] = {
		{"largest count, nothing after it", 0x7FFFFFFF, 0, true, true},
		{"one more name than bytes", 3, 2, true, true},
		{"as many names as bytes", 3, 3, true, false},
		{"zero", 0, 0, true, false},
		{"negative", -1, 8, true, true},
		{"size unknown", 1, 8, false, true},
		{"zero, size unknown", 0, 0, false, false},
	};
	for (const FCase& Case : Cases)
	{
		const TArray<uint8> Bytes = CountThenBytes(Case.Count, Case.PayloadBytes);
		{
			TArray<FInternedName> Loaded;
			FNamelessReader Reader(Bytes, Case.bKnowsSize);
			FScopedAllocationCounter Allocations;
			Reader << Loaded;
			EXPECT_EQ(Reader.IsError(), Case.bRefused) << Case.Name;
			if (Case.bRefused)
			{
				EXPECT_EQ(Allocations.NumAllocations(), 0u) << Case.Name;
			}
			else
			{
				EXPECT_EQ(Loaded.Num(), Case.Count) << Case.Name;
			}
		}
		{
			// The map obeys the same rows. Three pairs pass with three bytes, so a pair is asked
			// for one byte, not one per name. The number of entries is not compared, since names
			// without bytes give no distinct keys.
			THashMap<FInternedName, FInternedName, FNameTraits> Loaded;
			FNamelessReader Reader(Bytes, Case.bKnowsSize);
			FScopedAllocationCounter Allocations;
			Reader << Loaded;
			EXPECT_EQ(Reader.IsError(), Case.bRefused) << "map, " << Case.Name;
			if (Case.bRefused)
			{
				EXPECT_EQ(Allocations.NumAllocations(), 0u) << "map, " << Case.Name;
			}
		}
	}
}

TEST(MapSerialization, LoadedMapFillsSlotsInSavedOrder)
{
	FStringMap Source;
	for (const TCHAR* Key : {u"a", u"b", u"c", u"d"})
	{
		Source.Put(FString(Key), FString(Key) + FString(u"!"));
	}
	// Removing b frees its slot, and the next Put takes that slot instead of adding one at the
	// end.
	Source.Remove(FString(u"b"));
	Source.Put(FString(u"e"), FString(u"e!"));
	// Slot order is now a, e (in b's slot), c, d.
	const TArray<uint8> Bytes = SaveValue(Source);

	FStringMap Loaded;
	Loaded.Put(FString(u"stale"), FString());
	ASSERT_TRUE(LoadValue(Bytes, Loaded));
	std::vector<std::u16string> Keys;
	for (const auto& Pair : Loaded)
	{
		Keys.push_back(*Pair.Key);
	}
	EXPECT_EQ(Keys, (std::vector<std::u16string>{u"a", u"e", u"c", u"d"}));
	// The stale entry is gone and the four loaded pairs take four slots without a gap.
	EXPECT_EQ(Loaded.GetSlots().NumSlots(), 4);
	// String keys are found regardless of letter case, so "C" reaches the entry stored under "c".
	ASSERT_NE(Loaded.Find(FString(u"C")), nullptr);
	EXPECT_TRUE(*Loaded.Find(FString(u"c")) == FString(u"c!"));
	EXPECT_EQ(Loaded.Find(FString(u"stale")), nullptr);
}

TEST(MapSerialization, NestedMapsAndNameKeysRoundTrip)
{
	THashMap<int32, FStringMap> Source;
	FStringMap Inner;
	Inner.Put(FString(u"k"), FString(u"v"));
	Source.Put(7, Inner);
	Source.Put(8, FStringMap());

	THashMap<int32, FStringMap> Loaded;
	ASSERT_TRUE(LoadValue(SaveValue(Source), Loaded));
	ASSERT_NE(Loaded.Find(7), nullptr);
	ASSERT_NE(Loaded.Find(7)->Find(FString(u"k")), nullptr);
	EXPECT_TRUE(*Loaded.Find(7)->Find(FString(u"k")) == FString(u"v"));
	ASSERT_NE(Loaded.Find(8), nullptr);
	// A loaded empty map has no buckets at all.
	EXPECT_EQ(Loaded.Find(8)->GetBucketCount(), 0);

	THashMap<FInternedName, uint64, FNameTraits> Names;
	Names.Put(FInternedName::FromWide(u"Level_3"), 42);
	THashMap<FInternedName, uint64, FNameTraits> LoadedNames;
	ASSERT_TRUE(LoadValue(SaveValue(Names), LoadedNames));
	// Names match regardless of letter case: the key was saved as Level_3 and is looked up as
	// level_3.
	ASSERT_NE(LoadedNames.Find(FInternedName::FromWide(u"level_3")), nullptr);
	EXPECT_EQ(*LoadedNames.Find(FInternedName::FromWide(u"level_3")), 42u);
}

TEST(MapSerialization, RefusedCountsFailBeforeAllocating)
{
	// Three pairs would need at least 24 bytes, so 3 is refused just like the negative and the
	// huge count.
	for (int32 Count : {-1, 3, 0x7FFFFFFF})
	{
		// Each pair of strings takes at least 8 bytes; the stream holds 16.
		FStringMap Loaded;
		Loaded.Put(FString(u"kept"), FString(u"value"));
		ExpectRefusedWithoutAllocating(CountThenBytes(Count, 16), Loaded, std::to_string(Count).c_str());
		EXPECT_NE(Loaded.Find(FString(u"kept")), nullptr) << Count;
	}
}

TEST(MapSerialization, StopsAtTheFirstPairThatFails)
{
	FStringMap Source;
	Source.Put(FString(u"first"), FString(u"1"));
	Source.Put(FString(u"second"), FString(u"2"));
	TArray<uint8> Bytes = SaveValue(Source);
	// The last value, "2", takes six bytes: a 4-byte length, the character and a terminator.
	// Cutting three leaves part of the length, so the second key still reads whole and its value
	// fails.
	Bytes.SetNum(Bytes.Num() - 3);

	FStringMap Loaded;
	FCapturedLogLines Captured;
	EXPECT_FALSE(LoadValue(Bytes, Loaded));
	// A pair enters the map only when both halves were read, so the key "second" is not there
	// without its value.
	EXPECT_EQ(Loaded.Num(), 1);
	EXPECT_NE(Loaded.Find(FString(u"first")), nullptr);
}
