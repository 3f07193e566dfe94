/*
 * Compares the 32-bit hash, the 64-bit hash and its seeded form with fixed values, then with their
 * own results on copies at shifted addresses. Apart from "abc" and the empty input, the data is a
 * prefix of one byte pattern, so the length alone identifies a failing case. The first test guards
 * the values, the last one memory access and alignment.
 */
#include "Hash/CityHash.h"

#include "TailPlacedBytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Bytes i * 131 + 7: covers bytes above 0x7F, which the 32-bit function reads as signed.
std::vector<uint8> PatternBytes(SIZE_T Length)
{
	std::vector<uint8> Bytes(Length);
	for (SIZE_T Index = 0; Index < Length; ++Index)
	{
		// The cast keeps the value modulo 256: indices 0, 1 and 2 give 7, 138 and 13. As 131 is
		// odd, the pattern repeats only after 256 bytes, and a byte depends on its index alone, so
		// a shorter pattern is a prefix of a longer one.
		Bytes[Index] = static_cast<uint8>(Index * 131 + 7);
	}
	return Bytes;
}

template <typename THash>
struct TVector
{
	SIZE_T Length;
	THash Expected;
};
} // namespace

// Reference values of the published version 1.1 functions over the pattern, at the edges of every
// length class.
TEST(CityHash, MatchesPublishedValuesAtEveryLengthClassEdge)
{
	// Must be as long as the largest length in the tables below, 1000, since each row hashes a
	// prefix of this buffer.
	const std::vector<uint8> Pattern = PatternBytes(1000);

	// Lengths come in neighbours such as 16 and 17, 32 and 33 or 64 and 65, so a comparison that
	// is off by one at a class edge changes at least one row.
	const TVector<uint64> Vectors64[] = {
		{0, 0x9AE16A3B2F90404Full}, {1, 0x57821EFDEE1B7472ull}, {2, 0xB09F4E41BD9664DDull},
		{3, 0xBEEDF37B20BABE01ull}, {4, 0x78E5C39592D63067ull}, {7, 0x04DD505220C44E7Eull},
		{8, 0xC19F34CBC54F4865ull}, {15, 0x390AB3FD476B7830ull}, {16, 0x08B48F7EC30E084Eull},
		{17, 0xE8255D05F537D5F5ull}, {31, 0x27C23EA18DBDDFC4ull}, {32, 0xEFF8E4A51615D6DFull},
		{33, 0xAE01AD7AAFC8F9D0ull}, {63, 0x815E60FD3A645A96ull}, {64, 0x4BC22968F81C207Eull},
		{65, 0xA85DB1D278C7AC66ull}, {127, 0x92754ECFFE772377ull}, {128, 0xAAD7CF44DC004B0Cull},
		{129, 0x9E58DEAAA50A6A1Aull}, {1000, 0x984A7E937A0D04F5ull},
	};
	for (const TVector<uint64>& Vector : Vectors64)
	{
		EXPECT_EQ(CityHash64(Pattern.data(), Vector.Length), Vector.Expected) << "length " << Vector.Length;
	}

	// The 32-bit function has other edges, at 4, 12 and 24 bytes, hence a table of its own.
	const TVector<uint32> Vectors32[] = {
		{0, 0xDC56D17Au}, {1, 0xCA8F538Au}, {3, 0xB0620718u}, {4, 0x67094BE0u}, {5, 0xE143DA72u},
		{12, 0xA848C836u}, {13, 0x64BF5213u}, {24, 0x65CE9526u}, {25, 0x447AE4D3u}, {44, 0xE1279F45u},
		{45, 0xAC8EA7ADu}, {100, 0x7A1BE64Cu}, {1000, 0xDD40E93Bu},
	};
	for (const TVector<uint32>& Vector : Vectors32)
	{
		EXPECT_EQ(CityHash32(Pattern.data(), Vector.Length), Vector.Expected) << "length " << Vector.Length;
	}

	// The seed counts even without input: length 0 gives another value here than in the unseeded
	// table.
	const TVector<uint64> SeededVectors[] = {
		{0, 0x9F48347ECC763BBAull}, {5, 0x1615EC531CA06B23ull}, {16, 0x99ACEBE87FA053BFull},
		{33, 0xF10D034DC11CB242ull}, {100, 0x5EB8E7B103E61799ull},
	};
	for (const TVector<uint64>& Vector : SeededVectors)
	{
		EXPECT_EQ(CityHash64WithSeed(Pattern.data(), Vector.Length, 0x0123456789ABCDEFull), Vector.Expected)
			<< "length " << Vector.Length;
	}

	EXPECT_EQ(CityHash64("abc", 3), 0x24A5B3A074E7F369ull);
	EXPECT_EQ(CityHash32("abc", 3), 0x2F635EC7u);
}

TEST(CityHash, EmptyInputNeedsNoBuffer)
{
	// With length 0 the pointer must not be read, and the result equals the length 0 row of the
	// tables.
	EXPECT_EQ(CityHash64(nullptr, 0), 0x9AE16A3B2F90404Full);
	EXPECT_EQ(CityHash64("", 0), 0x9AE16A3B2F90404Full);
	EXPECT_EQ(CityHash32(nullptr, 0), 0xDC56D17Au);
}

// The functions read overlapping words from both ends of the input; none may read outside it,
// wherever it starts.
TEST(CityHash, ReadsOnlyTheInputAtAnyAlignment)
{
	const std::vector<uint8> Pattern = PatternBytes(300);
	// Runs to 300 inclusive: 301 lengths at 8 offsets make 2408 placements, each hashed by three
	// functions.
	for (SIZE_T Length = 0; Length <= Pattern.size(); ++Length)
	{
		const uint64 Expected64 = CityHash64(Pattern.data(), Length);
		const uint32 Expected32 = CityHash32(Pattern.data(), Length);
		const uint64 ExpectedSeeded = CityHash64WithSeed(Pattern.data(), Length, 42);
		for (SIZE_T Offset = 0; Offset < 8; ++Offset)
		{
			const FTailPlacedBytes Bytes(Pattern.data(), Length, Offset);
			// ASSERT stops at the first mismatch, which keeps one fault from printing thousands of
			// failures.
			ASSERT_EQ(CityHash64(Bytes.Data(), Length), Expected64) << "length " << Length << " offset " << Offset;
			ASSERT_EQ(CityHash32(Bytes.Data(), Length), Expected32) << "length " << Length << " offset " << Offset;
			ASSERT_EQ(CityHash64WithSeed(Bytes.Data(), Length, 42), ExpectedSeeded)
				<< "length " << Length << " offset " << Offset;
		}
	}
}
