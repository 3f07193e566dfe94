#include "Hash/Crc32.h"

#include "TailPlacedBytes.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace
{
// Bit-at-a-time CRC-32, independent of the tables under test.
uint32 BitwiseCrc32(const uint8* Bytes, SIZE_T Length)
{
	uint32 Crc = ~0u;
	for (SIZE_T Index = 0; Index < Length; ++Index)
	{
		Crc ^= Bytes[Index];
		for (int32 Bit = 0; Bit < 8; ++Bit)
		{
			Crc = (Crc & 1u) != 0 ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
		}
	}
	return ~Crc;
}

uint32 BytesCrc(std::string_view Text)
{
	return HashBytesCrc32(Text.data(), static_cast<int32>(Text.size()));
}
} // namespace

TEST(HashBytesCrc32, MatchesTheOrdinaryCrc32OfKnownTexts)
{
	struct FCase
	{
		std::string_view Text;
		uint32 Expected;
	};
	const FCase Cases[] = {
		{"", 0},
		{"abc", 0x352441C2u},
		{"123456789", 0xCBF43926u},
		{"The quick brown fox jumps over the lazy dog", 0x414FA339u},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(BytesCrc(Case.Text), Case.Expected) << Case.Text;
	}
	EXPECT_EQ(HashBytesCrc32(nullptr, 0), 0u);
	EXPECT_EQ(HashBytesCrc32("abc", -3), 0u);
}

TEST(HashBytesCrc32, AbcGivesTheSameValueAtEveryAlignment)
{
	for (SIZE_T Offset = 0; Offset < 16; ++Offset)
	{
		const FTailPlacedBytes Bytes("abc", 3, Offset);
		EXPECT_EQ(HashBytesCrc32(Bytes.Data(), 3), 0x352441C2u) << "offset " << Offset;
	}
}

// Every split between the byte-wise head, the eight-byte steps and the byte-wise tail, with the
// input ending at the end of its block so that an over-read is reported.
TEST(HashBytesCrc32, AgreesWithTheBitwiseCrcForEveryLengthAndAlignment)
{
	std::vector<uint8> Source(200);
	for (SIZE_T Index = 0; Index < Source.size(); ++Index)
	{
		Source[Index] = static_cast<uint8>(Index * 131 + 7);
	}
	for (SIZE_T Length = 0; Length <= Source.size(); ++Length)
	{
		const uint32 Expected = BitwiseCrc32(Source.data(), Length);
		for (SIZE_T Offset = 0; Offset < 8; ++Offset)
		{
			const FTailPlacedBytes Bytes(Source.data(), Length, Offset);
			ASSERT_EQ(HashBytesCrc32(Bytes.Data(), static_cast<int32>(Length)), Expected)
				<< "length " << Length << " offset " << Offset;
		}
	}
}

TEST(HashWideStringCrc32, KnownTextsWithSeedZero)
{
	struct FCase
	{
		const TCHAR* Text;
		uint32 Expected;
	};
	const FCase Cases[] = {
		{u"abc", 0x737F1923u},
		{u"", 0},
		{u"\0abc", 0},
		{nullptr, 0},
		// Hashing stops at the first zero unit.
		{u"abc\0def", 0x737F1923u},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(HashWideStringCrc32(Case.Text, 0), Case.Expected);
	}
}

// Each unit is four little-endian bytes (low, high, 0, 0), letters unfolded, including units whose
// high byte is set.
TEST(HashWideStringCrc32, EqualsTheByteCrcOfTheTextAsLittleEndian32BitUnits)
{
	const std::u16string_view Texts[] = {u"abc", u"ABC", u"caf\u00E9 \u4E2D\uFFFF", u"\xD83D\xDE00"};
	for (const std::u16string_view Text : Texts)
	{
		std::vector<uint8> Wide;
		for (const TCHAR Unit : Text)
		{
			Wide.insert(Wide.end(), {static_cast<uint8>(Unit & 0xFF), static_cast<uint8>(Unit >> 8), 0, 0});
		}
		const std::u16string Terminated(Text);
		EXPECT_EQ(HashWideStringCrc32(Terminated.c_str(), 0), BitwiseCrc32(Wide.data(), Wide.size()));
	}
	EXPECT_NE(HashWideStringCrc32(u"abc", 0), HashWideStringCrc32(u"ABC", 0));
}

// The counted form hashes every unit it is given, zero units included; without a zero unit it
// agrees with the zero-terminated form.
TEST(HashWideStringCrc32, CountedFormHashesPastZeroUnits)
{
	const std::u16string_view Texts[] = {u"", u"abc", u"caf\u00E9 \u4E2D\uFFFF"};
	for (const std::u16string_view Text : Texts)
	{
		const std::u16string Terminated(Text);
		EXPECT_EQ(HashWideStringCrc32(Terminated.c_str(), static_cast<int32>(Text.size()), 0),
				  HashWideStringCrc32(Terminated.c_str(), 0));
	}
	const std::u16string_view Before(u"A\0\0\x07\x02", 5);
	const std::u16string_view After(u"A\0\0{x}\x02", 7);
	EXPECT_EQ(HashWideStringCrc32(Before.data(), 0), HashWideStringCrc32(After.data(), 0));
	EXPECT_NE(HashWideStringCrc32(Before.data(), 5, 0), HashWideStringCrc32(After.data(), 7, 0));
	const std::u16string_view Leading(u"\0abc", 4);
	EXPECT_NE(HashWideStringCrc32(Leading.data(), 4, 0), 0u);
	EXPECT_EQ(HashWideStringCrc32(u"abcdef", 3, 0), HashWideStringCrc32(u"abc", 0));
	EXPECT_EQ(HashWideStringCrc32(nullptr, 3, 0x12345678u), 0x12345678u);
}

TEST(HashWideStringCrc32, SeedContinuesFromAnEarlierResult)
{
	EXPECT_EQ(HashWideStringCrc32(u"def", HashWideStringCrc32(u"abc", 0)), HashWideStringCrc32(u"abcdef", 0));
	EXPECT_EQ(HashWideStringCrc32(u"", 0x12345678u), 0x12345678u);
}
