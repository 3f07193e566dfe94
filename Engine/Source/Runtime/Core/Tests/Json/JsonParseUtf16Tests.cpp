// UTF-16 text read into the tree: it is written as UTF-8 in the parse's scratch block and read
// in place, so these check that every unit comes back as it stood, wherever a run of plain units
// stops, and that a text too long for the block kept between parses is read in one of its own.
#include "Json/JsonVariant.h"

#include "JsonTestHelpers.h"

#include <gtest/gtest.h>

#include <string>

using namespace JsonTest;

namespace
{
// A string's units exactly, zero units and surrogates included.
std::u16string Text16(const FString& String)
{
	return std::u16string(*String, static_cast<size_t>(String.Len()));
}
} // namespace

TEST(JsonParse, Utf16InputReadsUpToItsFirstZeroUnit)
{
	FJsonVariant Out;
	EXPECT_FALSE(ParseJsonText(FString(), Out));

	FString Text(u"[1]");
	Text.AppendChar(0);
	Text += u"garbage";
	EXPECT_TRUE(ParseJsonText(Text, Out));
	EXPECT_EQ(ToJson(Out), "[1]");

	// Units beyond Latin-1 inside strings pass through unchanged.
	EXPECT_TRUE(ParseJsonText(FString(u"{\"\u4e2d\":\"\U0001F600\"}"), Out));
	EXPECT_EQ(ToJson(Out), "{\"\xE4\xB8\xAD\":\"\xF0\x9F\x98\x80\"}");
}

// UTF-16 strings are taken a run of plain units at a time: every run ends exactly at a quote, an
// escape or a control unit, whatever its length, in names and values alike; lone surrogates pass
// through as they stand, and a control unit or the text's end inside a string still fails.
TEST(JsonParse, Utf16StringRunsEndAtEveryQuoteEscapeAndControlUnit)
{
	for (int32 Length = 0; Length <= 20; ++Length)
	{
		const std::u16string Run(static_cast<size_t>(Length), u'r');
		const std::u16string Lone = Run + u"\xDC00" + Run + u"\xD800";
		const std::u16string Text = u"{\"" + Run + u"\\n" + Run + u"\":[\"" + Run + u"\",\"" + Lone + u"\\u0041" + Run + u"\\\"\"]}";
		FJsonVariant Out;
		ASSERT_TRUE(ParseJsonText(FString(Text.c_str(), static_cast<int32>(Text.size())), Out)) << Length;
		const FJsonObject& Object = ObjectOf(Out);
		ASSERT_EQ(Object.Num(), 1);
		const FJsonObject::FPair& Member = *Object.begin();
		EXPECT_EQ(std::u16string(*Member.Key, static_cast<size_t>(Member.Key.Len())), Run + u"\n" + Run);
		const FJsonArray& Values = ArrayOf(Member.Value);
		ASSERT_EQ(Values.Num(), 2);
		EXPECT_EQ(Text16(*Values[0].GetIf<3>()), Run);
		EXPECT_EQ(Text16(*Values[1].GetIf<3>()), Lone + u"A" + Run + u"\"");

		for (const std::u16string& Bad : {u"[\"" + Run + u"\x01" + Run + u"\"]", u"[\"" + Run, u"{\"" + Run + u"\x1F\":1}"})
		{
			FJsonVariant Kept(true);
			EXPECT_FALSE(ParseJsonText(FString(Bad.c_str(), static_cast<int32>(Bad.size())), Kept)) << Length;
			EXPECT_EQ(Kept.GetKind(), EJsonVariantKind::Bool);
		}
	}
}

// UTF-16 text is read sixteen units at a time until a unit beyond ASCII or a zero unit: whatever
// unit stops a run, wherever it stands in a block, the text reads as its units, a zero unit still
// ends it, and only units a document cannot hold refuse it: a lone surrogate outside a string, and
// a unit beyond ASCII in front of the root, a byte-order mark among them (which a UTF-8 text may
// start with, but not a UTF-16 one).
TEST(JsonParse, Utf16TextReadsAsItsUnitsWhereverARunStops)
{
	struct FCase
	{
		std::u16string Inside;
		// The units the string holds once read, after the spaces in front of them.
		std::u16string Read;
	};
	const FCase Cases[] = {
		{u"\\u00e9\u00e9", u"\u00e9\u00e9"},
		{u"\u07FF\u0800", u"\u07FF\u0800"},
		{u"\uFFFF\uE000\u4e2d", u"\uFFFF\uE000\u4e2d"},
		{u"\U0001F600\U0010FFFF", u"\U0001F600\U0010FFFF"},
		{std::u16string(u"\xDC00 \xD800", 3), std::u16string(u"\xDC00 \xD800", 3)},
		{u"a\\u0000b", std::u16string(u"a\0b", 3)},
	};
	for (int32 Lead = 0; Lead <= 33; ++Lead)
	{
		const std::u16string Spaces(static_cast<size_t>(Lead), u' ');
		for (const FCase& Case : Cases)
		{
			const std::u16string Text = Spaces + u"[\"" + Spaces + Case.Inside + u"\"," + Spaces + u"7]";
			FJsonVariant Out;
			ASSERT_TRUE(ParseJsonText(FString(Text.c_str(), static_cast<int32>(Text.size())), Out)) << Lead;
			const FJsonArray& Array = ArrayOf(Out);
			ASSERT_EQ(Array.Num(), 2) << Lead;
			EXPECT_EQ(Text16(*Array[0].GetIf<3>()), Spaces + Case.Read) << Lead;
			int64 Number = 0;
			EXPECT_TRUE(JsonReadInt64(Array[1], Number));
			EXPECT_EQ(Number, 7);

			// A zero unit after the root ends the text, whatever follows it.
			std::u16string Cut = Text;
			Cut += u'\0';
			Cut += Case.Inside + u"]";
			FJsonVariant CutOut;
			EXPECT_TRUE(ParseJsonText(FString(Cut.c_str(), static_cast<int32>(Cut.size())), CutOut)) << Lead;
		}
		const std::u16string Lone[] = {std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)), std::u16string(1, char16_t(0xD83D))};
		for (const std::u16string& Bad : {Spaces + u"[1," + Lone[0] + u"]", Spaces + u"[1," + Lone[1] + u"]", Spaces + u"[1,\u00e9]",
				 u"\uFEFF" + Spaces + u"[1]", u"\u00e9" + Spaces + u"[1]", Spaces + u"[\"" + Spaces + Lone[2]})
		{
			FJsonVariant Kept(true);
			EXPECT_FALSE(ParseJsonText(FString(Bad.c_str(), static_cast<int32>(Bad.size())), Kept)) << Lead;
			EXPECT_EQ(Kept.GetKind(), EJsonVariantKind::Bool);
		}
	}

	// A text longer than the block kept between parses is read in a block of its own, sized by
	// counting the UTF-8 its units take: the count must cover every unit of every kind (under the
	// address sanitizer a short count would write past that block).
	std::u16string Long;
	for (int32 Index = 0; Index < 50000; ++Index)
	{
		Long += (Index % 4 == 0 ? u"a\u00e9" : Index % 4 == 1 ? u"\u4e2d" : Index % 4 == 2 ? u"\U0001F600" : u"\\n\u07FF");
	}
	const std::u16string LongText = u"[\"" + Long + u"\"]";
	FJsonVariant LongOut;
	ASSERT_TRUE(ParseJsonText(FString(LongText.c_str(), static_cast<int32>(LongText.size())), LongOut));
	std::u16string LongRead = Long;
	for (size_t At = LongRead.find(u"\\n"); At != std::u16string::npos; At = LongRead.find(u"\\n", At + 1))
	{
		LongRead.replace(At, 2, u"\n");
	}
	EXPECT_EQ(Text16(*ArrayOf(LongOut)[0].GetIf<3>()), LongRead);
}

// A text whose units would fit the block kept between parses is written there without being
// measured first, as far as its UTF-8 goes: whatever unit meets the end of that room (one, two,
// three or four bytes, or a lone surrogate), and wherever, the text reads as its units, written
// again in a block of its own when it does not fit (under the address sanitizer a write past the
// room would be caught).
TEST(JsonParse, Utf16TextsAroundTheKeptBlockReadAsTheirUnits)
{
	const std::u16string Tails[] = {u"a", u"\u00e9", u"\u4e2d", u"\U0001F600", std::u16string(1, char16_t(0xDC00))};
	constexpr size_t KeptBytes = 128 * 1024;
	for (size_t Length = KeptBytes - 136; Length <= KeptBytes - 88; ++Length)
	{
		for (const std::u16string& Tail : Tails)
		{
			const std::u16string Inside = std::u16string(Length, u'p') + Tail + Tail;
			const std::u16string Text = u"[\"" + Inside + u"\",5]";
			FJsonVariant Out;
			ASSERT_TRUE(ParseJsonText(FString(Text.c_str(), static_cast<int32>(Text.size())), Out)) << Length;
			const FJsonArray& Array = ArrayOf(Out);
			ASSERT_EQ(Array.Num(), 2) << Length;
			ASSERT_EQ(Text16(*Array[0].GetIf<3>()), Inside) << Length;
			int64 Number = 0;
			EXPECT_TRUE(JsonReadInt64(Array[1], Number));
			EXPECT_EQ(Number, 5);
		}
	}
	// Mostly units of three bytes, fewer units than the room has bytes: measured and read in a
	// block of its own, then a short text in the kept block again.
	const std::u16string Wide(60000, u'\u4e2d');
	FJsonVariant WideOut;
	ASSERT_TRUE(ParseJsonText(FString((u"[\"" + Wide + u"\"]").c_str()), WideOut));
	EXPECT_EQ(Text16(*ArrayOf(WideOut)[0].GetIf<3>()), Wide);
	FJsonVariant ShortOut;
	ASSERT_TRUE(ParseJsonText(FString(u"[\"\u4e2d\"]"), ShortOut));
	EXPECT_EQ(Text16(*ArrayOf(ShortOut)[0].GetIf<3>()), u"\u4e2d");
}
