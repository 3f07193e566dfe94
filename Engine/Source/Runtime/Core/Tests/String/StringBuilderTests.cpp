/*
 * Checks the growing text builder: when it leaves its inline storage, what capacity it then takes,
 * who frees each heap block, and how plain, aliased and formatted text is appended. Capacities are
 * compared with exact numbers, so a change in the growth rule shows up here. Where ownership
 * matters, an allocator override counts mallocs and frees.
 */
#include "String/StringBuilder.h"

#include "HAL/Heap.h"

#include "ScopedAllocatorOverride.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::u16string Text(const FStringBuilder& Builder)
{
	return std::u16string(Builder.GetData(), static_cast<SIZE_T>(Builder.Len()));
}

std::u16string Repeated(char16_t Unit, int32 Count)
{
	return std::u16string(static_cast<SIZE_T>(Count), Unit);
}
} // namespace

TEST(StringBuilder, OneUnitAlwaysStaysFreeSoFillingTheFreeSpaceGrows)
{
	struct FCase
	{
		const char* Name;
		int32 First;
		int32 Second;
		int32 ExpectedCapacity;
	};
	// Growth gives the smallest power of two at least the capacity plus the units asked for.
	const FCase Cases[] = {
		{"63 then 1 on 64", 63, 1, 128},
		{"64 on 64", 64, 0, 128},
		{"63 on 64 stays inline", 63, 0, 64},
		{"40 then 24 on 64", 40, 24, 128},
		{"65 on 64", 65, 0, 256},
	};
	for (const FCase& Case : Cases)
	{
		// 63 then 1 would use up the last free unit, so 64 + 1 = 65 rounds up to 128. 65 at once
		// asks for 64 + 65 = 129 and gets 256.
		TInlineStringBuilder<64> Builder;
		const std::u16string First = Repeated(u'a', Case.First);
		const std::u16string Second = Repeated(u'b', Case.Second);
		Builder.Append(First.data(), Case.First);
		Builder.Append(Second.data(), Case.Second);
		EXPECT_EQ(Builder.Capacity(), Case.ExpectedCapacity) << Case.Name;
		EXPECT_EQ(Text(Builder), First + Second) << Case.Name;
		EXPECT_EQ(Builder.Terminate()[Builder.Len()], 0) << Case.Name;
	}

	TInlineStringBuilder<100> Hundred;
	Hundred.Append(Repeated(u'x', 70).data(), 70);
	EXPECT_EQ(Hundred.Capacity(), 100);
	// These 30 units would fill all 100, so the builder grows: 100 + 30 = 130 gives 256. The
	// inline size itself need not be a power of two.
	Hundred.Append(Repeated(u'y', 30).data(), 30);
	EXPECT_EQ(Hundred.Capacity(), 256);
	EXPECT_EQ(Text(Hundred), Repeated(u'x', 70) + Repeated(u'y', 30));
}

TEST(StringBuilder, TheTextMovesToOneHeapBufferAtATimeAndIsFreedOnce)
{
	FScopedAllocatorOverride Allocator;
	{
		TInlineStringBuilder<4> Builder;
		for (const char16_t Unit : std::u16string(u"abcdefghij"))
		{
			// Growth comes with the 4th and the 8th character, when one unit is left.
			Builder.AppendChar(Unit);
		}
		EXPECT_EQ(Text(Builder), u"abcdefghij");
		// 4 -> 8 -> 16.
		EXPECT_EQ(Builder.Capacity(), 16);
		EXPECT_EQ(Allocator.NumMallocs, 2);
		// The 8-unit block was freed once its text had moved to the 16-unit one; leaving the
		// inline storage frees nothing.
		EXPECT_EQ(Allocator.NumFrees, 1);
	}
	EXPECT_EQ(Allocator.NumFrees, 2);

	{
		TInlineStringBuilder<64> Inline;
		Inline.Append(u"short");
	}
	EXPECT_EQ(Allocator.NumMallocs, 2);
}

TEST(StringBuilder, AReleasedHeapBufferHoldsTheTerminatedTextAndTheBuilderStartsInlineAgain)
{
	FScopedAllocatorOverride Allocator;
	// Declared after the override, so destroyed before it: the builder's last block is freed while
	// the override is still in place.
	TInlineStringBuilder<4> Builder;
	Builder.Append(u"abc");
	// Still inline: nothing to hand over, and the text stays.
	EXPECT_EQ(Builder.ReleaseHeapBuffer(), nullptr);
	EXPECT_EQ(Text(Builder), u"abc");

	Builder.Append(u"defgh");
	TCHAR* Released = Builder.ReleaseHeapBuffer();
	ASSERT_NE(Released, nullptr);
	EXPECT_EQ(std::u16string(Released), u"abcdefgh");
	EXPECT_EQ(Builder.Len(), 0);
	EXPECT_EQ(Builder.Capacity(), 4);

	// The builder no longer owns the block: growing again takes a new one and frees none.
	Builder.Append(u"ijklm");
	EXPECT_EQ(Text(Builder), u"ijklm");
	EXPECT_EQ(Allocator.NumMallocs, 2);
	EXPECT_EQ(Allocator.NumFrees, 0);
	// The caller owns a released block and must free it.
	FHeap::Free(Released);
}

TEST(StringBuilder, AppendingTextsViewsAndNothing)
{
	TInlineStringBuilder<8> Builder;
	Builder.Append(static_cast<const TCHAR*>(nullptr));
	Builder.Append(u"", 0);
	EXPECT_EQ(Builder.Len(), 0);
	Builder.Append(u"abc");
	Builder.Append(FStringView(u"defgh", 2));
	Builder.AppendChar(u'!');
	EXPECT_EQ(Text(Builder), u"abcde!");

	// The builder's own text can be appended while the buffer moves.
	Builder.Append(Builder.GetData(), Builder.Len());
	// Both calls outgrow the buffer: 6 more units on capacity 8 give 16, then 12 more on 16 give
	// 32.
	Builder.Append(Builder.GetData(), Builder.Len());
	EXPECT_EQ(Text(Builder), u"abcde!abcde!abcde!abcde!");
}

TEST(StringBuilder, FormattedTextGrowsByAtLeast64UnitsUntilItFits)
{
	TInlineStringBuilder<64> Builder;
	Builder.AppendFormatted(u"%s=%d;", u"n", 42);
	EXPECT_EQ(Text(Builder), u"n=42;");
	EXPECT_EQ(Builder.Capacity(), 64);

	// 300 units: 64 -> 128 -> 256 -> 512.
	Builder.AppendFormatted(u"%300s", u"x");
	EXPECT_EQ(Builder.Capacity(), 512);
	EXPECT_EQ(Builder.Len(), 305);
	EXPECT_EQ(Text(Builder), u"n=42;" + Repeated(u' ', 299) + u"x");

	// A result that exactly fills the free space leaves no unit for the terminator: it grows too.
	TInlineStringBuilder<8> Exact;
	Exact.AppendFormatted(u"%s", u"1234567");
	EXPECT_EQ(Exact.Capacity(), 8);
	// One unit is free, so 8 + 64 = 72 rounds up to 128.
	Exact.AppendFormatted(u"%s", u"8");
	EXPECT_EQ(Exact.Capacity(), 128);
	EXPECT_EQ(Text(Exact), u"12345678");
}
