#include "Hash/KeyHash.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_set>

namespace
{
uint32 Caseless(std::u16string_view Text)
{
	return HashStringCaseless(Text.data(), static_cast<int32>(Text.size()));
}
} // namespace

TEST(HashStringCaseless, KnownTextsHashToTheirFixedValues)
{
	struct FCase
	{
		std::u16string_view Text;
		uint32 Expected;
	};
	const FCase Cases[] = {
		{u"", 0},
		{u"abc", 0xC05C9C7Bu},
		{u"ABC", 0xC05C9C7Bu},
		{u"aBc", 0xC05C9C7Bu},
		// The count, not a terminator, ends the walk: a zero unit inside the range is hashed.
		{std::u16string_view(u"abc\0", 4), 0x6350322Cu},
		// Units with a high byte and longer texts: the walk over both bytes of every unit.
		{u"displayName", 0xD5CE7E89u},
		{std::u16string_view(u"\u00E9t\u00E9 \u4E2D\u6587\0x", 8), 0x62C9175Eu},
		{u"Engine.HttpRequestRetrySettings/ServiceName", 0x4461460Cu},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Caseless(Case.Text), Case.Expected) << "length " << Case.Text.size();
	}
}

TEST(HashStringCaseless, EmptyOrNegativeCountIsZeroWithoutReadingText)
{
	EXPECT_EQ(HashStringCaseless(nullptr, 0), 0u);
	EXPECT_EQ(HashStringCaseless(nullptr, -1), 0u);
	EXPECT_EQ(HashStringCaseless(u"abc", 0), 0u);
}

TEST(HashStringCaseless, StopsAtTheCountNotAtTheTerminator)
{
	EXPECT_EQ(HashStringCaseless(u"abcdef", 3), Caseless(u"ABC"));
	EXPECT_NE(Caseless(std::u16string_view(u"a\0b", 3)), Caseless(u"a"));
}

// Over every single unit: exactly the 26 lower-case ASCII letters share a value with another unit
// (their capital), and no other pair collides. This catches a fold range that is off by one
// ('`' or '{'), any Latin-1 or wider case mapping, and a high byte that is not hashed.
TEST(HashStringCaseless, FoldsAsciiLettersOnlyAndSeparatesEveryOtherUnit)
{
	std::unordered_set<uint32> Seen;
	for (uint32 Unit = 0; Unit <= 0xFFFF; ++Unit)
	{
		const TCHAR Text = static_cast<TCHAR>(Unit);
		const uint32 Hash = HashStringCaseless(&Text, 1);
		if (Unit >= u'a' && Unit <= u'z')
		{
			const TCHAR Upper = static_cast<TCHAR>(Unit - 32);
			EXPECT_EQ(Hash, HashStringCaseless(&Upper, 1)) << "unit " << Unit;
		}
		else
		{
			EXPECT_TRUE(Seen.insert(Hash).second) << "unit " << Unit << " collides";
		}
	}
	EXPECT_NE(Caseless(u"\u00E9"), Caseless(u"\u00C9"));
}

// The walk takes several units per step; every length and alignment must give what one byte at a
// time gives: the register shifted right by a byte, then XORed with the MSB-first CRC-32 table
// entry (0x04C11DB7) of its low byte XOR the next byte, low byte of each unit first.
TEST(HashStringCaseless, EveryLengthMatchesTheByteAtATimeWalk)
{
	uint32 Table[256];
	for (uint32 Index = 0; Index < 256; ++Index)
	{
		uint32 Register = Index << 24;
		for (int32 Bit = 0; Bit < 8; ++Bit)
		{
			Register = (Register & 0x80000000u) != 0 ? (Register << 1) ^ 0x04C11DB7u : Register << 1;
		}
		Table[Index] = Register;
	}
	const auto Reference = [&Table](const std::u16string& Text) {
		uint32 Hash = 0;
		for (TCHAR Unit : Text)
		{
			const uint32 Folded = Unit >= u'a' && Unit <= u'z' ? Unit - 32u : Unit;
			for (const uint32 Byte : {Folded & 0xFFu, Folded >> 8})
			{
				Hash = (Hash >> 8) ^ Table[(Hash ^ Byte) & 0xFF];
			}
		}
		return Hash;
	};
	// Letters of both cases, their neighbours '`' and '{', and units with a high byte.
	const TCHAR Pool[] = {u'a', u'z', u'A', u'Z', u'`', u'{', u'0', u'.', 0, 0x00E9, 0x4E2D, 0xFFFF, 0x0161, 0x7A61};
	uint32 Seed = 12345;
	std::u16string Text;
	for (int32 Length = 0; Length <= 40; ++Length)
	{
		for (int32 Trial = 0; Trial < 8; ++Trial)
		{
			Text.clear();
			for (int32 Index = 0; Index < Length; ++Index)
			{
				Seed = Seed * 1103515245u + 12345u;
				Text.push_back(Pool[(Seed >> 16) % (sizeof(Pool) / sizeof(Pool[0]))]);
			}
			EXPECT_EQ(Caseless(Text), Reference(Text)) << "length " << Length;
		}
	}
}

TEST(MixHash32, KnownPairsAndArgumentOrder)
{
	static_assert(MixHash32(0, 0) == 0xBD49D10Du);
	static_assert(MixHash32(1, 0) == 0x2027E3EAu);
	EXPECT_NE(MixHash32(1, 2), MixHash32(2, 1));
	EXPECT_NE(MixHash32(0, 1), MixHash32(0, 0));
}

TEST(HashPointer, DropsTheLowFourAddressBitsAndKeepsTheNextThirtyTwo)
{
	const auto At = [](UPTRINT Address) { return HashPointer(reinterpret_cast<const void*>(Address)); };

	EXPECT_EQ(At(0x1000), At(0x100F));
	EXPECT_NE(At(0x1000), At(0x1010));
	EXPECT_EQ(HashPointer(nullptr), MixHash32(0, 0));
	// Bits above 35 fall outside the 32 bits that are mixed.
	EXPECT_EQ(At(0x0000001234567890ull), MixHash32(0x23456789u, 0));
	EXPECT_EQ(At(0x0000001234567890ull), At(0x0000002234567890ull));
}

TEST(IntegerHashes, FollowTheirFixedRules)
{
	struct FCase
	{
		uint64 Value;
		uint32 Expected;
	};
	const FCase Cases[] = {
		{0, 0},
		{0x0000000100000001ull, 24},
		{0x0000000100000000ull, 23},
		{0x00000000FFFFFFFFull, 0xFFFFFFFFu},
		{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFE8u}, // 24 x 0xFFFFFFFF wraps to -24
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(HashUInt64(Case.Value), Case.Expected) << std::hex << Case.Value;
	}

	EXPECT_EQ(HashInt32(7), 7u);
	EXPECT_EQ(HashInt32(-1), 0xFFFFFFFFu);
}
