/*
 * Pins the byte layout that archives write and read: packed integers, fixed-width integers,
 * floats, bools and bit runs. Most tests write through FMemoryWriter into an array or read
 * prepared bytes through FMemoryReader, then look at the value, the position and the error flag.
 * The fast-path tests use a reader whose Serialize only counts calls, which shows whether a value
 * came from the window or went around it.
 */
#include "ArchiveTestBytes.h"
#include "Serialization/Archive.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Takes the value by copy because the stream operator works in both directions and needs a
// variable it can modify.
template <typename T>
TArray<uint8> Save(T Value, bool bSwap = false)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SetByteSwapping(bSwap);
	Writer << Value;
	return Bytes;
}

// Fails the test on any archive error, so it suits only input that should load; the failure cases
// build their own reader.
template <typename T>
T Load(const TArray<uint8>& Bytes, bool bSwap = false)
{
	FMemoryReader Reader(Bytes);
	Reader.SetByteSwapping(bSwap);
	T Value{};
	Reader << Value;
	EXPECT_FALSE(Reader.IsError());
	return Value;
}

// A loading archive whose remaining bytes are in the fast-path window, as a reader with its data in
// memory may set it up. Its Serialize counts the calls that bypass the window.
class FWindowReader : public FArchive
{
public:
	explicit FWindowReader(const TArray<uint8>& Bytes)
	{
		SetIsLoading(true);
		// Only pointers into the array are handed over, so Bytes must outlive the reader.
		SetFastPathWindow(Bytes.GetData(), Bytes.GetData() + Bytes.Num(), Bytes.GetData());
	}
	void Serialize(void* Data, int64 Length) override
	{
		++SerializeCalls;
		// The filler makes a value that went through Serialize differ from the bytes in the
		// window.
		std::memset(Data, 0xEE, static_cast<SIZE_T>(Length));
	}
	int32 SerializeCalls = 0;
};
} // namespace

TEST(ArchivePackedInt, SavesSevenBitGroupsFromTheLowest)
{
	struct FCase
	{
		uint32 Value;
		std::vector<int> Bytes;
	};
	// Each byte carries seven value bits above a low bit that means more follows. For 300 the low
	// group is 44, stored as 44 * 2 + 1 = 0x59, and the remaining 2 is stored as 0x04. The largest
	// value fills four groups and leaves four bits, 0x0F, stored as 0x1E.
	const FCase Cases[] = {
		{0, {0x00}},
		{1, {0x02}},
		{127, {0xFE}},
		{128, {0x01, 0x02}},
		{300, {0x59, 0x04}},
		{0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x1E}},
	};
	for (const FCase& Case : Cases)
	{
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes);
		uint32 Value = Case.Value;
		Writer.SerializePackedInt(Value);
		EXPECT_EQ(ToVector(Bytes), Case.Bytes) << Case.Value;

		FMemoryReader Reader(Bytes);
		// No case expects 7, so a load that leaves the variable untouched is noticed.
		uint32 Loaded = 7;
		Reader.SerializePackedInt(Loaded);
		EXPECT_EQ(Loaded, Case.Value);
		EXPECT_FALSE(Reader.IsError());
		EXPECT_TRUE(Reader.AtEnd());
	}
}

TEST(ArchivePackedInt, LoadingReadsAtMostFiveBytes)
{
	// Every byte says "more follows": the reader must stop after five and leave the rest.
	const TArray<uint8> Bytes = MakeBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02});
	FMemoryReader Reader(Bytes);
	uint32 Value = 0;
	// Five groups of seven bits already exceed 32 bits. Stopping there is not an error, and the
	// resulting value is left unchecked.
	Reader.SerializePackedInt(Value);
	EXPECT_EQ(Reader.Tell(), 5);
	EXPECT_FALSE(Reader.IsError());
}

TEST(ArchivePackedInt, LoadingStopsWhenTheArchiveFails)
{
	// The low bit of 0x59 asks for a second byte that does not exist. The position stays at 1,
	// after the byte that was read.
	const TArray<uint8> Bytes = MakeBytes({0x59});
	FMemoryReader Reader(Bytes);
	uint32 Value = 0;
	Reader.SerializePackedInt(Value);
	EXPECT_TRUE(Reader.IsError());
	EXPECT_EQ(Reader.Tell(), 1);
}

TEST(ArchiveIntegers, AreLittleEndianAndSwappedOnRequest)
{
	EXPECT_EQ(ToVector(Save<uint16>(0x1122)), (std::vector<int>{0x22, 0x11}));
	EXPECT_EQ(ToVector(Save<int32>(0x11223344)), (std::vector<int>{0x44, 0x33, 0x22, 0x11}));
	EXPECT_EQ(ToVector(Save<uint64>(0x1122334455667788ull)),
		(std::vector<int>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
	EXPECT_EQ(ToVector(Save<uint16>(0x1122, true)), (std::vector<int>{0x11, 0x22}));
	EXPECT_EQ(ToVector(Save<int64>(0x1122334455667788ll, true)),
		(std::vector<int>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));

	EXPECT_EQ(Load<uint32>(MakeBytes({0x11, 0x22, 0x33, 0x44}), true), 0x11223344u);
	// The bytes form 0xFFFE, so this also checks that the sign survives.
	EXPECT_EQ(Load<int16>(MakeBytes({0xFE, 0xFF})), -2);
	EXPECT_EQ(Load<int8>(MakeBytes({0x80})), -128);
}

TEST(ArchiveIntegers, SwappedSaveLeavesTheCallersValueAlone)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer.SetByteSwapping(true);
	uint32 Value = 0x11223344;
	Writer << Value;
	// The bytes come out reversed while the variable keeps its value, so a swap done in place
	// would have to be undone.
	EXPECT_EQ(ToVector(Bytes), (std::vector<int>{0x11, 0x22, 0x33, 0x44}));
	EXPECT_EQ(Value, 0x11223344u);
}

TEST(ArchiveIntegers, FailedLoadLeavesTheValueAlone)
{
	// One byte short of a uint32. Both settings are tried because a swapping load must not reverse
	// the old value after a failed read.
	const TArray<uint8> Bytes = MakeBytes({1, 2, 3});
	for (bool bSwap : {false, true})
	{
		FMemoryReader Reader(Bytes);
		Reader.SetByteSwapping(bSwap);
		uint32 Value = 0xCAFEF00D;
		Reader << Value;
		EXPECT_TRUE(Reader.IsError());
		EXPECT_EQ(Value, 0xCAFEF00Du) << bSwap;
	}
}

TEST(ArchiveFloats, TravelAsTheirBits)
{
	// 1.0f has the bit pattern 0x3F800000, written lowest byte first.
	EXPECT_EQ(ToVector(Save<float>(1.0f)), (std::vector<int>{0x00, 0x00, 0x80, 0x3F}));
	EXPECT_EQ(Load<double>(Save<double>(-2.5)), -2.5);
	EXPECT_EQ(Load<float>(Save<float>(3.25f, true), true), 3.25f);
}

TEST(ArchiveBools, TravelAsThirtyTwoBitIntegers)
{
	EXPECT_EQ(ToVector(Save<bool>(true)), (std::vector<int>{1, 0, 0, 0}));
	EXPECT_EQ(ToVector(Save<bool>(false)), (std::vector<int>{0, 0, 0, 0}));
	EXPECT_TRUE(Load<bool>(MakeBytes({1, 0, 0, 0})));
	EXPECT_FALSE(Load<bool>(MakeBytes({0, 0, 0, 0})));
}

TEST(ArchiveBools, ValueAboveOneFailsTheArchiveAndReadsAsTrue)
{
	const TArray<uint8> Bytes = MakeBytes({2, 0, 0, 0});
	FMemoryReader Reader(Bytes);
	bool bValue = false;
	Reader << bValue;
	// A word other than 0 or 1 sets the ordinary error but not the critical one, and the value is
	// still delivered as true.
	EXPECT_TRUE(Reader.IsError());
	EXPECT_FALSE(Reader.IsCriticalError());
	EXPECT_TRUE(bValue);
}

TEST(ArchiveBits, LoadClearsTheBitsBeyondTheCount)
{
	const TArray<uint8> Bytes = MakeBytes({0xFF, 0xFF});
	FMemoryReader Reader(Bytes);
	uint8 Out[2] = {};
	// Eleven bits take two bytes; the second keeps its low three bits, so 0xFF becomes 0x07.
	Reader.SerializeBits(Out, 11);
	EXPECT_EQ(Out[0], 0xFF);
	EXPECT_EQ(Out[1], 0x07);
	EXPECT_EQ(Reader.Tell(), 2);

	TArray<uint8> Saved;
	FMemoryWriter Writer(Saved);
	uint8 In[2] = {0xFF, 0xFF};
	// Saving does no such clearing: nine bits write two whole bytes, and the seven spare bits go
	// out as they were.
	Writer.SerializeBits(In, 9);
	EXPECT_EQ(ToVector(Saved), (std::vector<int>{0xFF, 0xFF}));
}

TEST(ArchiveFastPath, SixtyFourBitValuesAndBoolsReadFromTheWindow)
{
	// Eight bytes for the integer, four for a bool word holding 5, and two left over for the reads
	// that follow.
	const TArray<uint8> Bytes = MakeBytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 0x34, 0x12});
	FWindowReader Reader(Bytes);
	uint64 Wide = 0;
	bool bValue = false;
	Reader << Wide << bValue;
	EXPECT_EQ(Wide, 0x1122334455667788ull);
	// Through the window any non-zero word is true and fails nothing.
	EXPECT_TRUE(bValue);
	EXPECT_FALSE(Reader.IsError());
	EXPECT_EQ(Reader.SerializeCalls, 0);

	// 16-bit values always go through Serialize; so does anything the window cannot hold.
	uint16 Narrow = 0;
	Reader << Narrow;
	EXPECT_EQ(Reader.SerializeCalls, 1);
	uint64 Past = 0;
	// Needs eight bytes where at most two remain, so it has to fall back to Serialize.
	Reader << Past;
	EXPECT_EQ(Reader.SerializeCalls, 2);
}

TEST(ArchiveFastPath, IsNotUsedByASwappingArchive)
{
	// The eight bytes would fill the request exactly, so only the swapping flag can explain the
	// call to Serialize.
	const TArray<uint8> Bytes = MakeBytes({1, 2, 3, 4, 5, 6, 7, 8});
	FWindowReader Reader(Bytes);
	Reader.SetByteSwapping(true);
	uint64 Value = 0;
	Reader << Value;
	EXPECT_EQ(Reader.SerializeCalls, 1);
}
