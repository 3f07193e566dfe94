#include "String/FString.h"
#include "String/TextScan.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Each unit is cut to its low byte, so wider characters come out garbled in messages. A null text
// gives an empty string, which the table rows with a null part rely on.
std::string Narrow(const char16_t* Text)
{
	std::string Result;
	for (; Text && *Text; ++Text)
	{
		Result += static_cast<char>(*Text);
	}
	return Result;
}

std::vector<std::u16string> Texts(const TArray<FString>& Strings)
{
	std::vector<std::u16string> Result;
	for (const FString& String : Strings)
	{
		Result.push_back(Text(String));
	}
	return Result;
}

TArray<FString> SearchStrings(std::initializer_list<const char16_t*> Texts)
{
	TArray<FString> Result;
	for (const char16_t* Text : Texts)
	{
		Result.Add(FString(Text));
	}
	return Result;
}

constexpr ESearchDir FromStart = ESearchDir::FromStart;
constexpr ESearchDir FromEnd = ESearchDir::FromEnd;
} // namespace

TEST(StringFind, FindsFromEitherEndFromAStartPosition)
{
	struct FCase
	{
		const char16_t* Source;
		const char16_t* Find;
		ESearchCase SearchCase;
		ESearchDir SearchDir;
		int32 Start;
		int32 Expected;
	};
	// A start of -1 searches the whole string in either direction. Searching "abcab" back from 4,
	// the "ab" at 3 would end at 5, so the one at 0 is found; from 1 even that one ends too late,
	// at 2. An empty text is found at the start position, or at the last unit when searching from
	// the end, while a null one is not found.
	const FCase Cases[] = {
		{u"abcab", u"ab", Ignore, FromEnd, -1, 3},
		{u"abcab", u"ab", Ignore, FromStart, 1, 3},
		{u"abcab", u"ab", Ignore, FromStart, -1, 0},
		{u"abcab", u"AB", Ignore, FromStart, -1, 0},
		{u"abcab", u"AB", Sensitive, FromStart, -1, -1},
		{u"abcAB", u"ab", Ignore, FromEnd, -1, 3},
		{u"abcAB", u"ab", Sensitive, FromEnd, -1, 0},
		// From the end, the occurrence must end at or before the start position.
		{u"abcab", u"ab", Ignore, FromEnd, 4, 0},
		{u"abcab", u"ab", Ignore, FromEnd, 5, 3},
		{u"abcab", u"ab", Ignore, FromEnd, 99, 3},
		{u"abcab", u"ab", Ignore, FromEnd, 1, -1},
		// From the start, a position past the end is clamped to the last unit.
		{u"abcab", u"b", Ignore, FromStart, 99, 4},
		{u"abcab", u"b", Ignore, FromStart, -7, 1},
		{u"abcab", u"", Ignore, FromStart, 2, 2},
		{u"abcab", u"", Ignore, FromEnd, -1, 4},
		{u"abcab", nullptr, Ignore, FromStart, -1, -1},
		{u"abcab", u"x", Ignore, FromStart, -1, -1},
		{u"abcab", u"abcabc", Ignore, FromEnd, -1, -1},
		{u"", u"a", Ignore, FromStart, -1, -1},
		{u"", u"a", Ignore, FromEnd, -1, -1},
		{u"\u00E9\u00C9", u"\u00C9", Ignore, FromStart, -1, 1},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(FString(Case.Source).Find(Case.Find, Case.SearchCase, Case.SearchDir, Case.Start), Case.Expected)
			<< Narrow(Case.Source) << " / " << Narrow(Case.Find) << " start " << Case.Start
			<< (Case.SearchDir == FromEnd ? " from end" : " from start");
	}
}

TEST(StringFind, FindCharLooksAtEveryUnitTheTerminatorIncluded)
{
	const FString String(u"a.b.c");
	EXPECT_EQ(String.FindChar(u'.'), 1);
	EXPECT_EQ(String.FindChar(u'x'), -1);
	// The terminator is an element of the character array, here at index 5 after five units. A
	// default string has no array, so there is nothing to find.
	EXPECT_EQ(String.FindChar(0), 5);
	EXPECT_EQ(FString().FindChar(0), -1);
}

TEST(StringFind, PrefixAndSuffixTestsCompareTheEnds)
{
	struct FCase
	{
		const char16_t* Source;
		const char16_t* Part;
		ESearchCase SearchCase;
		bool bStarts;
		bool bEnds;
	};
	// An empty or null part matches neither end, unlike the usual rule that every string starts
	// with the empty one.
	const FCase Cases[] = {
		{u"HelloWorld", u"hello", Ignore, true, false},
		{u"HelloWorld", u"hello", Sensitive, false, false},
		{u"HelloWorld", u"WORLD", Ignore, false, true},
		{u"HelloWorld", u"World", Sensitive, false, true},
		{u"abc", u"abc", Sensitive, true, true},
		{u"ab", u"abc", Ignore, false, false},
		{u"abc", u"", Ignore, false, false},
		{u"abc", nullptr, Ignore, false, false},
		{u"", u"a", Ignore, false, false},
	};
	for (const FCase& Case : Cases)
	{
		const FString Source(Case.Source);
		EXPECT_EQ(Source.StartsWith(Case.Part, Case.SearchCase), Case.bStarts) << Narrow(Case.Source) << " / " << Narrow(Case.Part);
		EXPECT_EQ(Source.EndsWith(Case.Part, Case.SearchCase), Case.bEnds) << Narrow(Case.Source) << " / " << Narrow(Case.Part);
		// The same rows go through the FString overloads, so a null part turned into an FString
		// must give the same answer.
		EXPECT_EQ(Source.StartsWith(FString(Case.Part), Case.SearchCase), Case.bStarts) << Narrow(Case.Source);
		EXPECT_EQ(Source.EndsWith(FString(Case.Part), Case.SearchCase), Case.bEnds) << Narrow(Case.Source);
	}
}

TEST(StringMatch, WildcardsMatchTheWholeStringIgnoringCase)
{
	struct FCase
	{
		const char16_t* Source;
		const char16_t* Pattern;
		bool bExpected;
	};
	const FCase Cases[] = {
		{u"Hello", u"h*o", true},
		{u"Hello", u"HEL?O", true},
		{u"Hello", u"*", true},
		{u"Helo", u"HEL?O", true},
		{u"Hello", u"h?o", false},
		{u"Hello", u"hello", true},
		{u"Hello", u"hell", false},
		{u"Hello", u"Hello!", false},
		{u"Hello", u"*lo", true},
		{u"Hello", u"He*", true},
		{u"Hello", u"*x*", false},
		{u"Hello", u"*l*l*", true},
		{u"Hello", u"*l*l*l*", false},
		{u"Hello", u"H?l?o", true},
		{u"Hello", u"H??lo", true},
		{u"Hello", u"H???lo", true},
		{u"Hello", u"H*?", true},
		{u"a.b.ini", u"*.ini", true},
		{u"a.b.ini", u"*.INI", true},
		{u"a.b.txt", u"*.ini", false},
		// The fixed ends may not overlap: "ab*b" needs at least three units.
		{u"ab", u"ab*b", false},
		{u"abb", u"ab*b", true},
		{u"", u"*", true},
		{u"", u"?", true},
		{u"", u"", true},
		{u"a", u"", false},
		{u"", u"a", false},
		{u"ab", u"?", false},
		{u"\u00E9", u"\u00C9", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(FString(Case.Source).MatchWildcard(Case.Pattern), Case.bExpected)
			<< Narrow(Case.Source) << " ~ " << Narrow(Case.Pattern);
	}
	EXPECT_TRUE(FString().MatchWildcard(nullptr));
}

TEST(StringNumeric, IsNumericAcceptsASignDigitsAndOnePoint)
{
	struct FCase
	{
		const char16_t* Source;
		bool bExpected;
	};
	// No digit is required: a lone sign or point passes, though the empty text fails. A sign
	// counts only in front, and the non-ASCII digit U+0661 is refused.
	const FCase Cases[] = {
		{u"", false}, {u"-12.5", true}, {u"1.2.3", false}, {u"+", true}, {u".", true}, {u"-.", true},
		{u"42", true}, {u"+7", true}, {u"1.", true}, {u"1-", false}, {u"--1", false}, {u" 1", false},
		{u"1e5", false}, {u"\u0661", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(FString(Case.Source).IsNumeric(), Case.bExpected) << Narrow(Case.Source);
	}
}

TEST(StringNumeric, NumericTextAllowsSpacesExponentsAndAFloatSuffix)
{
	struct FCase
	{
		const char16_t* Source;
		bool bExpected;
	};
	// White space may surround the number and follow the sign, but something else must come too:
	// "- 2" passes, "-" and "+ \n" do not. That something need not be a digit, since "." and "e5"
	// pass. One f or F may end the number, and no point may follow the exponent.
	const FCase Cases[] = {
		{u" -1.5e+3f ", true}, {u"- 2", true}, {u"", false}, {u"1.2.3", false}, {u".", true}, {u"e5", true},
		{u"1e", true}, {u"12abc", false}, {u"   ", false}, {u"-", false}, {u"+ \n", false}, {u"\n7\r\n", true},
		{u"3F", true}, {u"3ff", false}, {u"1e5.0", false}, {u"0x10", false}, {u"\u20281\u2029", true},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(IsNumericText(FString(Case.Source)), Case.bExpected) << Narrow(Case.Source);
	}
}

TEST(StringNumeric, SkippingWhiteSpaceStopsAtTheEnd)
{
	const TCHAR Text[] = u" \t\r\n\u2028x y";
	const TCHAR* Position = Text;
	// The end at 7 leaves out the y. Skipping stops at x, index 5, and true says that text remains
	// before the end.
	EXPECT_TRUE(SkipWhitespaceAndLineBreaks(Position, Text + 7));
	EXPECT_EQ(*Position, u'x');
	Position = Text;
	// The end is respected even though white space continues past it.
	EXPECT_FALSE(SkipWhitespaceAndLineBreaks(Position, Text + 2));
	EXPECT_EQ(Position, Text + 2);
	EXPECT_TRUE(IsWhitespaceOrLineBreak(u'\v'));
	EXPECT_TRUE(IsWhitespaceOrLineBreak(0x85));
	EXPECT_FALSE(IsWhitespaceOrLineBreak(u'_'));
}

TEST(StringSplit, SplitCutsAtTheDelimiterFoundFromEitherEnd)
{
	const FString Source(u"key=value=more");
	FString Left;
	FString Right;
	ASSERT_TRUE(Source.Split(u"=", &Left, &Right));
	EXPECT_EQ(Text(Left), u"key");
	EXPECT_EQ(Text(Right), u"value=more");
	ASSERT_TRUE(Source.Split(u"=", &Left, &Right, Ignore, FromEnd));
	EXPECT_EQ(Text(Left), u"key=value");
	EXPECT_EQ(Text(Right), u"more");
	// Case is ignored by default, and an output that is not wanted may be null.
	ASSERT_TRUE(Source.Split(u"VALUE", nullptr, &Right));
	EXPECT_EQ(Text(Right), u"=more");
	EXPECT_FALSE(Source.Split(u"VALUE", &Left, nullptr, Sensitive));
	EXPECT_FALSE(Source.Split(u"#", &Left, &Right));
	// Failed splits leave the outputs alone: Left still holds its text from the split from the
	// end.
	EXPECT_EQ(Text(Left), u"key=value");

	// The source may be an output: both pieces are cut before either is written.
	FString Path(u"dir/sub/file");
	ASSERT_TRUE(Path.Split(u"/", &Path, &Right, Ignore, FromEnd));
	EXPECT_EQ(Text(Path), u"dir/sub");
	EXPECT_EQ(Text(Right), u"file");
	FString Pair(u"a:b");
	ASSERT_TRUE(Pair.Split(u":", &Left, &Pair));
	EXPECT_EQ(Text(Left), u"a");
	EXPECT_EQ(Text(Pair), u"b");
}

TEST(StringSplit, SplitToArrayKeepsOnlyNonEmptyPieces)
{
	struct FCase
	{
		const char16_t* Source;
		const char16_t* Delimiter;
		std::vector<std::u16string> Expected;
	};
	// Leading, trailing and doubled delimiters would give empty pieces, which are dropped.
	// Matching is case-sensitive, unlike the default of Split: "aXbxc" is cut only at the small x.
	// An empty or null delimiter gives no pieces at all, not the whole text.
	const FCase Cases[] = {
		{u"a,,b,", u",", {u"a", u"b"}},
		{u",a", u",", {u"a"}},
		{u"a", u",", {u"a"}},
		{u",,,", u",", {}},
		{u"one::two:three", u"::", {u"one", u"two:three"}},
		{u"aXbxc", u"x", {u"aXb", u"c"}},
		{u"", u",", {}},
		{u"a,b", u"", {}},
		{u"a,b", nullptr, {}},
	};
	for (const FCase& Case : Cases)
	{
		// The old element must be gone even when no piece is found.
		TArray<FString> Out = SearchStrings({u"stale"});
		const int32 Count = FString(Case.Source).SplitToArray(Out, Case.Delimiter);
		EXPECT_EQ(Texts(Out), Case.Expected) << Narrow(Case.Source);
		EXPECT_EQ(Count, static_cast<int32>(Case.Expected.size())) << Narrow(Case.Source);
	}

	// The out array is emptied but keeps its buffer.
	TArray<FString> Out = SearchStrings({u"1", u"2", u"3", u"4", u"5", u"6"});
	const int32 Max = Out.Max();
	FString(u"x").SplitToArray(Out, u",");
	EXPECT_EQ(Out.Max(), Max);
	EXPECT_EQ(Texts(Out), std::vector<std::u16string>{u"x"});
}

TEST(StringSplit, SplitOnWhitespaceCutsAtSpacesTabsAndLineEnds)
{
	TArray<FString> Out = SearchStrings({u"stale"});
	// Only the four delimiters cut: a vertical tab is a piece of its own.
	EXPECT_EQ(FString(u"  a b\t\tc\r\nd \v e ").SplitOnWhitespace(Out), 6);
	// IsWhitespaceOrLineBreak accepts \v, so this split works with a narrower set. Runs such as
	// \t\t and \r\n give no empty pieces.
	EXPECT_EQ(Texts(Out), (std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"\v", u"e"}));
	EXPECT_EQ(FString(u" \t").SplitOnWhitespace(Out), 0);
	EXPECT_EQ(Out.Num(), 0);
}

TEST(StringEquality, CaselessEqualityTreatsBothEmptyFormsAlike)
{
	FString OnlyTerminator(u"x");
	// Removing the x leaves an array with just the terminator, the second empty form beside a
	// default string with no array.
	OnlyTerminator.GetCharArray().RemoveAt(0, 1, false);

	EXPECT_TRUE(FString() == OnlyTerminator);
	EXPECT_TRUE(OnlyTerminator == FString());
	EXPECT_TRUE(FString() == u"");
	EXPECT_TRUE(FString() == static_cast<const TCHAR*>(nullptr));
	EXPECT_TRUE(FString(u"Hello") == FString(u"hELLO"));
	EXPECT_TRUE(FString(u"Hello") == u"HELLO");
	EXPECT_TRUE(u"HELLO" == FString(u"Hello"));
	EXPECT_FALSE(FString(u"Hello") == FString(u"Hell"));
	EXPECT_TRUE(FString(u"Hello") != u"Hello!");
	EXPECT_FALSE(FString(u"\u00E9") == FString(u"\u00C9"));
	EXPECT_FALSE(FString(u"a") == OnlyTerminator);
	// Units after a zero unit still count, as they do for the hash.
	EXPECT_FALSE(FString(u"a\0b", 3) == FString(u"a\0c", 3));
	EXPECT_TRUE(FString(u"abc") == FStringView(u"ABC"));
	// The view covers only "AB", so the lengths differ although the text behind it goes on.
	EXPECT_FALSE(FString(u"abc") == FStringView(u"ABCD", 2));
}

TEST(StringArrays, MembershipUsesTheCaselessEquality)
{
	TArray<FString> Array = SearchStrings({u"abc", u"Def"});
	// An equal string is not added again: the index of the one already there comes back.
	EXPECT_EQ(Array.AddUnique(FString(u"ABC")), 0);
	EXPECT_EQ(Array.Num(), 2);
	FString Moved(u"ghi");
	EXPECT_EQ(Array.AddUnique(std::move(Moved)), 2);
	// The array took over the moved string's buffer instead of copying the text.
	EXPECT_EQ(Moved.GetCharArray().GetData(), nullptr);
	EXPECT_EQ(Array.IndexOfString(FString(u"DEF")), 1);
	EXPECT_EQ(Array.IndexOfString(FString(u"xyz")), -1);
	EXPECT_TRUE(Array.Contains(FString(u"GHI")));

	const int32 Max = Array.Max();
	// Removal closes the gap in order and keeps the capacity; the second call finds nothing and
	// returns false.
	EXPECT_TRUE(Array.RemoveSingle(FString(u"def")));
	EXPECT_FALSE(Array.RemoveSingle(FString(u"def")));
	EXPECT_EQ(Texts(Array), (std::vector<std::u16string>{u"abc", u"ghi"}));
	EXPECT_EQ(Array.Max(), Max);

	// Only the first of two equal strings goes.
	TArray<FString> Twice = SearchStrings({u"x", u"y", u"X"});
	EXPECT_TRUE(Twice.RemoveSingle(FString(u"x")));
	EXPECT_EQ(Texts(Twice), (std::vector<std::u16string>{u"y", u"X"}));
}

TEST(StringArrays, JoinPutsTheSeparatorBetweenNeighbours)
{
	EXPECT_EQ(Text(JoinStrings(SearchStrings({u"a", u"b"}), u", ")), u"a, b");
	EXPECT_EQ(Text(JoinStrings(SearchStrings({u"a"}), u", ")), u"a");
	// Empty strings still count as elements: three of them have two gaps between them.
	EXPECT_EQ(Text(JoinStrings(SearchStrings({u"", u"", u""}), u"-")), u"--");
	EXPECT_EQ(Text(JoinStrings(SearchStrings({u"a", u"b"}), nullptr)), u"ab");
	const FString Empty = JoinStrings(TArray<FString>(), u", ");
	EXPECT_EQ(Empty.GetCharArray().GetData(), nullptr);
	const FString Joined = JoinStrings(SearchStrings({u"abc", u"de"}), u"/");
	// Num counts the terminator, so "abc/de" takes 6 + 1 = 7 units, and an equal Max means no
	// spare room.
	EXPECT_EQ(Joined.GetCharArray().Max(), Joined.GetCharArray().Num());
}
