/*
 * Exercises the string class through its text and through the array beneath it, whose Num, Max and
 * data pointer show when a buffer is allocated, reused, shrunk or handed over. A string with text
 * stores its units plus one terminator, while an empty one may hold no buffer or a buffer with
 * only the terminator, and the tests tell both forms apart. Most tests run a table of cases,
 * compare the text and then check the terminator. Many exact capacities are part of the expected
 * behaviour, so a change to growth or trimming shows up here.
 */
#include "String/FString.h"

#include "ScopedAllocatorOverride.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// A string whose buffer holds only the terminator.
FString OnlyTerminator()
{
	FString String(u"x");
	// Works on the underlying array to leave a count of 1. Constructing from an empty text would
	// not do, since that creates no buffer.
	String.GetCharArray().RemoveAt(0, 1, false);
	return String;
}

// The string's units are terminated right after its length.
void ExpectTerminated(const FString& String, const char* Label)
{
	// A string without a buffer has no element to index, so there is nothing to check.
	if (String.GetCharArray().Num() != 0)
	{
		EXPECT_EQ(String[String.Len()], 0) << Label;
	}
}
} // namespace

TEST(FStringConstruction, EmptyFormsHoldNoBufferAndReadAsAStaticEmptyText)
{
	const FString Forms[] = {FString(), FString(nullptr), FString(u""), FString(u"abc", 0)};
	for (const FString& String : Forms)
	{
		EXPECT_EQ(String.GetCharArray().Num(), 0);
		EXPECT_EQ(String.GetCharArray().Max(), 0);
		EXPECT_EQ(String.GetCharArray().GetData(), nullptr);
		// Has to hold before the next line reads through the pointer.
		ASSERT_NE(*String, nullptr);
		EXPECT_EQ(**String, 0);
		EXPECT_TRUE(String.IsEmpty());
		EXPECT_EQ(String.Len(), 0);
	}
	const FString Terminator = OnlyTerminator();
	EXPECT_EQ(Terminator.GetCharArray().Num(), 1);
	EXPECT_TRUE(Terminator.IsEmpty());
	EXPECT_EQ(Terminator.Len(), 0);
}

TEST(FStringConstruction, TextsGetABufferOfExactlyLengthPlusOne)
{
	const FString FromText(u"abcdef");
	EXPECT_EQ(Text(FromText), u"abcdef");
	EXPECT_EQ(FromText.GetCharArray().Num(), 7);
	EXPECT_EQ(FromText.GetCharArray().Max(), 7);
	ExpectTerminated(FromText, "from text");

	// A counted run keeps zero units as they are.
	const FString Counted(u"a\0b", 3);
	EXPECT_EQ(Counted.Len(), 3);
	EXPECT_EQ(Counted.GetCharArray().Max(), 4);
	EXPECT_EQ(Counted[1], 0);
	EXPECT_EQ(Counted[2], u'b');
	ExpectTerminated(Counted, "counted");

	const FString Filled = FString::MakeFilled(3, u'-');
	EXPECT_EQ(Text(Filled), u"---");
	EXPECT_EQ(Filled.GetCharArray().Num(), 4);
	EXPECT_TRUE(FString::MakeFilled(0, u'-').GetCharArray().GetData() == nullptr);
}

TEST(FStringConstruction, CopiesAreExactAndCompactCopiesDropEmptyBuffers)
{
	FString WithSlack(u"ab");
	WithSlack.AppendChars(u"cdefg", 5);
	// Without spare room in the source, the exact capacity of the copies below would prove
	// nothing.
	ASSERT_GT(WithSlack.GetCharArray().Max(), WithSlack.GetCharArray().Num());

	const FString Copy(WithSlack);
	EXPECT_EQ(Text(Copy), u"abcdefg");
	EXPECT_EQ(Copy.GetCharArray().Max(), 8);
	EXPECT_NE(Copy.GetCharArray().GetData(), WithSlack.GetCharArray().GetData());

	const FString Clone = FString::CloneCompact(WithSlack);
	EXPECT_EQ(Text(Clone), u"abcdefg");
	EXPECT_EQ(Clone.GetCharArray().Max(), 8);

	// An only-terminator string copies as such, but clones compactly to no buffer at all.
	const FString Terminator = OnlyTerminator();
	EXPECT_EQ(FString(Terminator).GetCharArray().Num(), 1);
	const FString CompactTerminator = FString::CloneCompact(Terminator);
	EXPECT_EQ(CompactTerminator.GetCharArray().Num(), 0);
	EXPECT_EQ(CompactTerminator.GetCharArray().GetData(), nullptr);
}

TEST(FStringConstruction, ExtraRoomIsReservedOnCopyAndMove)
{
	const FString Source(u"abc");
	// Max is 3 units + 10 extra + 1 terminator = 14.
	const FString Copy(Source, 10);
	EXPECT_EQ(Text(Copy), u"abc");
	EXPECT_EQ(Copy.GetCharArray().Max(), 14);

	// Nothing to hold and no room asked: no buffer.
	EXPECT_EQ(FString(FString(), 0).GetCharArray().GetData(), nullptr);

	FString Moved(u"abc");
	const TCHAR* Buffer = Moved.GetCharArray().GetData();
	const FString Target(std::move(Moved), 10);
	EXPECT_EQ(Buffer == Target.GetCharArray().GetData(), Target.GetCharArray().Max() == 4);
	EXPECT_EQ(Text(Target), u"abc");
	EXPECT_GE(Target.GetCharArray().Max(), 14);
	// The moved-from string is read on purpose: it must be left empty and without a buffer.
	EXPECT_EQ(Moved.GetCharArray().GetData(), nullptr);
	EXPECT_EQ(Moved.GetCharArray().Num(), 0);

	// Without extra room the buffer is simply taken over.
	FString Plain(u"xyz");
	const TCHAR* PlainBuffer = Plain.GetCharArray().GetData();
	const FString Taken(std::move(Plain), 0);
	EXPECT_EQ(Taken.GetCharArray().GetData(), PlainBuffer);
	EXPECT_EQ(Text(Taken), u"xyz");
}

TEST(FStringAssignment, CopyAssignmentReusesABufferThatIsLargeEnough)
{
	// Nine units and a terminator give Max 10, more than the 4 the source needs, so copying keeps
	// both the block and its capacity.
	FString Target = FString::MakeFilled(9, u'x');
	const TCHAR* Buffer = Target.GetCharArray().GetData();
	const FString Source(u"abc");
	Target = Source;
	EXPECT_EQ(Text(Target), u"abc");
	EXPECT_EQ(Target.GetCharArray().Max(), 10);
	EXPECT_EQ(Target.GetCharArray().GetData(), Buffer);

	FString Small(u"a");
	const FString Longer(u"abcdef");
	// The old block has room for 2 and 7 are needed, so the string gets exactly 7 with no growth
	// slack.
	Small = Longer;
	EXPECT_EQ(Small.GetCharArray().Max(), 7);
}

TEST(FStringAssignment, AssignOverwritesInPlaceOrReplacesTheBuffer)
{
	struct FCase
	{
		const char* Name;
		FString Target;
		FString Source;
		const char16_t* Expected;
		int32 ExpectedMax;
		bool bSameBuffer;
	};
	FCase Cases[] = {
		// Spare of 7 units is kept by the shrink rule.
		{"longer target keeps its buffer", FString::MakeFilled(10, u'x'), FString(u"abc"), u"abc", 11, true},
		// 197 spare units are too many: the buffer shrinks to the count.
		{"much longer target shrinks", FString::MakeFilled(200, u'x'), FString(u"abc"), u"abc", 4, false},
		{"shorter target gets an exact buffer", FString(u"a"), FString(u"abcdef"), u"abcdef", 7, false},
		{"empty source releases the buffer", FString(u"abc"), FString(), u"", 0, false},
		{"only-terminator source releases it too", FString(u"abc"), OnlyTerminator(), u"", 0, false},
	};
	for (FCase& Case : Cases)
	{
		// Taken before the assignment, which may free the block; afterwards the pointer is only
		// compared, not read through.
		const TCHAR* Buffer = Case.Target.GetCharArray().GetData();
		Case.Target.Assign(Case.Source);
		EXPECT_EQ(Text(Case.Target), Case.Expected) << Case.Name;
		EXPECT_EQ(Case.Target.GetCharArray().Max(), Case.ExpectedMax) << Case.Name;
		// Nothing is claimed about the address in the other cases, since an allocator may hand out
		// the same one again.
		if (Case.bSameBuffer)
		{
			EXPECT_EQ(Case.Target.GetCharArray().GetData(), Buffer) << Case.Name;
		}
		ExpectTerminated(Case.Target, Case.Name);
	}

	// Source and target share one buffer here, so releasing or shortening it before reading would
	// lose the text.
	FString Self(u"abc");
	Self.Assign(Self);
	EXPECT_EQ(Text(Self), u"abc");
}

TEST(FStringAssignment, MoveTakesTheBufferAndLeavesTheSourceWithout)
{
	FString Source(u"abc");
	const TCHAR* Buffer = Source.GetCharArray().GetData();
	FString Target(u"old text");
	Target = std::move(Source);
	EXPECT_EQ(Target.GetCharArray().GetData(), Buffer);
	EXPECT_EQ(Text(Target), u"abc");
	EXPECT_EQ(Source.GetCharArray().GetData(), nullptr);
	EXPECT_EQ(Source.GetCharArray().Num(), 0);
	EXPECT_EQ(Source.GetCharArray().Max(), 0);
}

TEST(FStringAppend, AppendingGrowsByTheArrayRuleAndKeepsTheTerminator)
{
	FString String;
	String.AppendChar(u'a');
	EXPECT_EQ(String.GetCharArray().Num(), 2);
	// The first allocation makes room for 4 although only 2 are in use, so the next two units fit
	// without growing.
	EXPECT_EQ(String.GetCharArray().Max(), 4);
	String.AppendChars(u"bc", 2);
	EXPECT_EQ(String.GetCharArray().Max(), 4);
	String += u"d";
	// The fifth element no longer fits in 4, and the array grows to the 5 needed plus 17 spare.
	EXPECT_EQ(String.GetCharArray().Max(), 5 + 1 + 16);
	String += FString(u"ef");
	String += u'g';
	// A zero count and a null text both append nothing.
	String.AppendChars(u"ignored", 0);
	String += static_cast<const TCHAR*>(nullptr);
	EXPECT_EQ(Text(String), u"abcdefg");
	ExpectTerminated(String, "appended");

	// An only-terminator string appends over its terminator.
	FString Terminator = OnlyTerminator();
	Terminator.AppendChars(u"xy", 2);
	EXPECT_EQ(Text(Terminator), u"xy");
	// Two units and one terminator: the old terminator has been overwritten, not left in front of
	// the new text.
	EXPECT_EQ(Terminator.GetCharArray().Num(), 3);
}

TEST(FStringAppend, AStringCanAppendItsOwnTextWhileItsBufferMoves)
{
	FString String(u"abc");
	// A full buffer forces the next append to reallocate while its source still points into the
	// old block.
	ASSERT_EQ(String.GetCharArray().Max(), 4);
	String.AppendChars(*String, String.Len());
	EXPECT_EQ(Text(String), u"abcabc");
	String += String;
	EXPECT_EQ(Text(String), u"abcabcabcabc");
	// Index 9 is the start of the last "abc" in the 12 units, again a source inside the string
	// being changed.
	String.AppendPathPart(*String + 9, 3);
	EXPECT_EQ(Text(String), u"abcabcabcabc/abc");
}

TEST(FStringAppend, EightBitCharactersWidenOneToOneAndHighBytesBecomeQuestionMarks)
{
	FString String(u"x");
	String.AppendAnsiChars("a\xE9z\x80", 4);
	EXPECT_EQ(Text(String), u"xa?z?");
	ExpectTerminated(String, "ansi");
	FString Empty;
	Empty.AppendAnsiChars("ok", 2);
	EXPECT_EQ(Empty.GetCharArray().Num(), 3);
}

TEST(FStringAppend, AppendIntWritesEveryInt32Exactly)
{
	struct FCase
	{
		int32 Value;
		const char16_t* Expected;
	};
	// INT32_MIN is the critical case: its magnitude does not fit in an int32, so simply negating
	// the value would overflow.
	const FCase Cases[] = {
		{0, u"0"}, {7, u"7"}, {-1, u"-1"}, {10, u"10"}, {-90, u"-90"}, {123456, u"123456"},
		{INT32_MAX, u"2147483647"}, {INT32_MIN, u"-2147483648"},
	};
	for (const FCase& Case : Cases)
	{
		// The leading unit shows that the digits are appended and the present text is kept.
		FString String(u"=");
		String.AppendInt(Case.Value);
		EXPECT_EQ(Text(String), std::u16string(u"=") + Case.Expected) << Case.Value;
	}
}

TEST(FStringAppend, PathPartsAreJoinedWithOneSeparatorUnlessOneIsThere)
{
	struct FCase
	{
		const char16_t* Start;
		const char16_t* Part;
		const char16_t* Expected;
	};
	// Either kind of slash at the end, or a slash at the start of the part, counts as the
	// separator. None is ever removed, so "a/" with "/b" keeps both. An empty start gets no
	// separator, but an empty part still turns "dir" into "dir/".
	const FCase Cases[] = {
		{u"dir", u"file", u"dir/file"},
		{u"", u"file", u"file"},
		{u"dir\\", u"file", u"dir\\file"},
		{u"dir/", u"file", u"dir/file"},
		{u"a", u"/b", u"a/b"},
		{u"a/", u"/b", u"a//b"},
		{u"dir", u"", u"dir/"},
		{u"dir/", u"", u"dir/"},
		{u"", u"", u""},
	};
	for (const FCase& Case : Cases)
	{
		FString Path(Case.Start);
		const std::u16string Part(Case.Part);
		Path.AppendPathPart(Case.Part, static_cast<int32>(Part.size()));
		EXPECT_EQ(Text(Path), Case.Expected) << std::string(Case.Start, Case.Start + std::u16string(Case.Start).size());
		ExpectTerminated(Path, "path");
	}

	// The buffer is raised to exactly the new length + 1.
	FString Exact(u"dir");
	// 3 + 1 separator + 4 + 1 terminator = 9, without the slack of the ordinary append.
	Exact.AppendPathPart(u"file", 4);
	EXPECT_EQ(Exact.GetCharArray().Max(), 9);
	FString OnlyTerm = OnlyTerminator();
	OnlyTerm.AppendPathPart(u"file", 4);
	EXPECT_EQ(Text(OnlyTerm), u"file");
}

TEST(FStringEdit, CutAtFirstZeroShortensToTheTextBeforeIt)
{
	FString Inner(u"ab\0cd", 5);
	Inner.CutAtFirstZero();
	EXPECT_EQ(Inner.GetCharArray().Num(), 3);
	EXPECT_EQ(Text(Inner), u"ab");

	// With a zero in front no text remains, and the buffer is dropped rather than kept with a
	// terminator alone.
	FString Leading(u"\0ab", 3);
	Leading.CutAtFirstZero();
	EXPECT_EQ(Leading.GetCharArray().Num(), 0);
	EXPECT_EQ(Leading.GetCharArray().GetData(), nullptr);

	FString Plain(u"abc");
	Plain.CutAtFirstZero();
	EXPECT_EQ(Text(Plain), u"abc");
	FString None;
	None.CutAtFirstZero();
	EXPECT_EQ(None.GetCharArray().Num(), 0);
}

TEST(FStringReplace, EveryOccurrenceIsReplacedAndCounted)
{
	struct FCase
	{
		const char16_t* Source;
		const char16_t* From;
		const char16_t* To;
		ESearchCase SearchCase;
		const char16_t* Expected;
		int32 ExpectedCount;
	};
	// Matches are taken from left to right without overlap: "aaa" with "aa" to "b" replaces the
	// first two units and keeps the third, giving "ba" and a count of 1. Inserted text is not
	// searched again. An empty or null pattern, or a null replacement, changes nothing; an empty
	// replacement deletes the matches.
	const FCase Cases[] = {
		{u"aaaa", u"aa", u"b", Ignore, u"bb", 2},
		{u"aXa", u"a", u"bb", Ignore, u"bbXbb", 2},
		{u"aaa", u"aa", u"b", Ignore, u"ba", 1},
		{u"Hello", u"l", u"L", Sensitive, u"HeLLo", 2},
		{u"AbcABC", u"abc", u"x", Ignore, u"xx", 2},
		{u"AbcABC", u"abc", u"x", Sensitive, u"AbcABC", 0},
		{u"AbcABC", u"abc", u"abc", Ignore, u"abcabc", 2},
		{u"a-b-c", u"-", u"", Ignore, u"abc", 2},
		{u"--", u"-", u"", Ignore, u"", 2},
		{u"abc", u"x", u"yy", Ignore, u"abc", 0},
		{u"abc", u"", u"x", Ignore, u"abc", 0},
		{u"abc", nullptr, u"x", Ignore, u"abc", 0},
		{u"abc", u"b", nullptr, Ignore, u"abc", 0},
		{u"", u"a", u"b", Ignore, u"", 0},
	};
	for (const FCase& Case : Cases)
	{
		FString String(Case.Source);
		// Must come before the in-place call, which changes the string both forms start from.
		const FString Copy = String.Replace(Case.From, Case.To, Case.SearchCase);
		EXPECT_EQ(String.ReplaceInPlace(Case.From, Case.To, Case.SearchCase), Case.ExpectedCount)
			<< std::string(Case.Source, Case.Source + std::u16string(Case.Source).size());
		EXPECT_EQ(Text(String), Case.Expected);
		EXPECT_EQ(Text(Copy), Case.Expected);
		ExpectTerminated(String, "replaced");
	}

	const FString Original(u"one two");
	EXPECT_EQ(Text(Original.Replace(u"two", u"three")), u"one three");
	EXPECT_EQ(Text(Original), u"one two");
}

TEST(FStringReplace, PatternsTakenFromTheStringItselfAreReadBeforeItChanges)
{
	FString Whole(u"abc");
	// The pattern is the string's own buffer, so it has to be read in full before the replacement
	// overwrites it.
	EXPECT_EQ(Whole.ReplaceInPlace(*Whole, u"x"), 1);
	EXPECT_EQ(Text(Whole), u"x");

	FString SameLength(u"abab");
	// Here the replacement text lies in the part being rewritten, at the second "ab".
	EXPECT_EQ(SameLength.ReplaceInPlace(u"ab", *SameLength + 2, ESearchCase::IgnoreCase), 2);
	EXPECT_EQ(Text(SameLength), u"abab");

	FString Tail(u"xyzxyz");
	// The pattern is the tail "xyz" at index 3; both occurrences must be found although the second
	// one is the pattern itself.
	EXPECT_EQ(Tail.ReplaceInPlace(*Tail + 3, u"-"), 2);
	EXPECT_EQ(Text(Tail), u"--");
}

TEST(FStringReplace, ReplacingAUnitNeverTouchesTheTerminator)
{
	FString String(u"a.b.c");
	String.ReplaceCharInPlace(u'.', u'/');
	EXPECT_EQ(Text(String), u"a/b/c");
	// Searching for a zero unit would match the terminator if the loop ran over the whole array;
	// it has to stop at the length.
	String.ReplaceCharInPlace(0, u'x');
	EXPECT_EQ(String[String.Len()], 0);
	EXPECT_EQ(Text(String), u"a/b/c");
}

TEST(FStringReplace, EscapingWritesTwoUnitEscapesForTheChosenUnits)
{
	const FString Source(u"a\\b\n\r\t'\"");
	EXPECT_EQ(Text(EscapeStringCopy(Source)), u"a\\\\b\\n\\r\\t\\'\\\"");

	TArray<TCHAR> Quotes;
	Quotes.Add(u'"');
	Quotes.Add(u'\n');
	// Only the listed quote and newline are escaped; the backslash, carriage return, tab and
	// apostrophe stay raw.
	EXPECT_EQ(Text(EscapeStringCopy(Source, &Quotes)), u"a\\b\\n\r\t'\\\"");

	const TArray<TCHAR> Nothing;
	// An empty list escapes nothing, unlike an omitted one, which escapes all six special units in
	// the source.
	EXPECT_EQ(Text(EscapeStringCopy(Source, &Nothing)), Text(Source));

	FString Empty;
	Empty.EscapeCharsInPlace();
	EXPECT_EQ(Empty.GetCharArray().GetData(), nullptr);
}

TEST(FStringCase, OnlyAsciiLettersChangeCase)
{
	const FString Mixed(u"aBc-\u00E9\u00C9z");
	// The accented letters keep their case in both directions.
	EXPECT_EQ(Text(Mixed.ToUpper()), u"ABC-\u00E9\u00C9Z");
	EXPECT_EQ(Text(Mixed.ToLower()), u"abc-\u00E9\u00C9z");
	EXPECT_EQ(Text(Mixed), u"aBc-\u00E9\u00C9z");

	// The forms on a temporary convert in place and hand over the same buffer.
	FString Temporary(u"MiXeD");
	const TCHAR* Buffer = Temporary.GetCharArray().GetData();
	// Only a moved or temporary string may be converted in place; the const forms above leave
	// their source as it was.
	const FString Lower = std::move(Temporary).ToLower();
	EXPECT_EQ(Text(Lower), u"mixed");
	EXPECT_EQ(Lower.GetCharArray().GetData(), Buffer);
}

TEST(FStringTrim, WhiteSpaceIsRemovedFromTheChosenEnds)
{
	struct FCase
	{
		const char16_t* Source;
		const char16_t* Leading;
		const char16_t* Trailing;
		const char16_t* Both;
	};
	const FCase Cases[] = {
		{u"  a b \t", u"a b \t", u"  a b", u"a b"},
		{u"\r\n x", u"x", u"\r\n x", u"x"},
		{u"x", u"x", u"x", u"x"},
		{u" \t ", u"", u"", u""},
		{u"", u"", u"", u""},
	};
	for (const FCase& Case : Cases)
	{
		// Each in-place form gets its own copy, since it alters the string it is called on; the
		// source also serves the copying forms below.
		const FString Source(Case.Source);
		FString Leading(Source);
		Leading.TrimLeadingInPlace();
		FString Trailing(Source);
		Trailing.TrimTrailingInPlace();
		FString Both(Source);
		Both.TrimBothEndsInPlace();
		EXPECT_EQ(Text(Leading), Case.Leading);
		EXPECT_EQ(Text(Trailing), Case.Trailing);
		EXPECT_EQ(Text(Both), Case.Both);
		EXPECT_EQ(Text(Source.TrimLeading()), Case.Leading);
		EXPECT_EQ(Text(Source.TrimBothEnds()), Case.Both);
		EXPECT_EQ(Text(FString(Source).TrimBothEnds()), Case.Both);
		ExpectTerminated(Both, "trimmed");
	}
}

TEST(FStringTrim, QuotesAreStrippedOnceAtEachEndKeepingTheBuffer)
{
	struct FCase
	{
		const char16_t* Source;
		const char16_t* Expected;
	};
	// At most one quote goes from each end, so three quotes leave one. A lone quote is both first
	// and last and must be removed once only, or the length would drop below zero.
	const FCase Cases[] = {
		{u"\"abc\"", u"abc"}, {u"\"abc", u"abc"}, {u"abc\"", u"abc"}, {u"\"", u""},
		{u"\"\"", u""}, {u"\"\"\"", u"\""}, {u"abc", u"abc"}, {u"", u""},
	};
	for (const FCase& Case : Cases)
	{
		FString String(Case.Source);
		const int32 Max = String.GetCharArray().Max();
		String.StripQuotesInPlace();
		EXPECT_EQ(Text(String), Case.Expected);
		// Stripping only shortens the text; the capacity stays even when nothing is left.
		EXPECT_EQ(String.GetCharArray().Max(), Max);
	}
}

TEST(FStringTrim, ABracketedSuffixAndTheSpaceBeforeItAreRemoved)
{
	struct FCase
	{
		const char16_t* Source;
		const char16_t* Expected;
	};
	// Only a bracket group that closes at the very end is removed, and only the last one:
	// "a[b][c]" becomes "a[b]". A closing bracket without an opening one leaves the text alone.
	const FCase Cases[] = {
		{u"Name [Copy]", u"Name"}, {u"a[b]", u"a"}, {u"a[b][c]", u"a[b]"}, {u"Name]", u"Name]"},
		{u"x [a] y", u"x [a] y"}, {u"[all]", u""}, {u"", u""},
	};
	for (const FCase& Case : Cases)
	{
		FString String(Case.Source);
		String.RemoveBracketedSuffix();
		EXPECT_EQ(Text(String), Case.Expected);
	}
}

TEST(FStringTrim, RemoveFromStartDropsACaselessPrefix)
{
	FString String(u"HelloWorld");
	EXPECT_TRUE(String.RemoveFromStart(u"hELLO"));
	EXPECT_EQ(Text(String), u"World");
	EXPECT_FALSE(String.RemoveFromStart(u"Hello"));
	// An empty or null prefix counts as no match, so the result is true only when something was
	// removed.
	EXPECT_FALSE(String.RemoveFromStart(u""));
	EXPECT_FALSE(String.RemoveFromStart(nullptr));
	// A prefix longer than the string must fail without reading past its end.
	EXPECT_FALSE(String.RemoveFromStart(u"WorldWide"));
	EXPECT_EQ(Text(String), u"World");
	EXPECT_TRUE(String.RemoveFromStart(u"world"));
	EXPECT_TRUE(String.IsEmpty());
}

TEST(FStringPrintf, FormatsThroughTheWideEngine)
{
	struct FCase
	{
		const char* Name;
		FString Actual;
		const char16_t* Expected;
	};
	const FString Name(u"name");
	// Names are passed as *Name because variadic arguments need a plain pointer. The last number
	// is 2 to the power of 40, which would be cut off if read as 32 bits.
	const FCase Cases[] = {
		{"right-justified", FString::Printf(u"%5s", u"ab"), u"   ab"},
		{"left-justified", FString::Printf(u"%-5s|", u"ab"), u"ab   |"},
		{"precision", FString::Printf(u"%.2s", u"abc"), u"ab"},
		{"mixed", FString::Printf(u"%s=%d (%x) %lld", *Name, -42, 255, 1099511627776LL), u"name=-42 (ff) 1099511627776"},
		{"narrow text", FString::Printf(u"[%S]", "eight"), u"[eight]"},
		{"percent", FString::Printf(u"100%%"), u"100%"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Text(Case.Actual), Case.Expected) << Case.Name;
		// Formatted results are sized exactly, without spare room.
		EXPECT_EQ(Case.Actual.GetCharArray().Max(), Case.Actual.GetCharArray().Num()) << Case.Name;
	}

	const FString Empty = FString::Printf(u"%s", u"");
	EXPECT_EQ(Empty.GetCharArray().GetData(), nullptr);
	EXPECT_EQ(FString::Printf(nullptr).GetCharArray().Num(), 0);

	FString Appended(u"x=");
	Appended.AppendFormatted(u"%d,%s", 5, u"y");
	EXPECT_EQ(Text(Appended), u"x=5,y");
}

TEST(FStringPrintf, ShortResultsAllocateOnlyTheResultAndLongOnesDoubleAHeapBuffer)
{
	struct FCase
	{
		// Length is counted in units of text, while the expected sizes are bytes, in the order in
		// which the blocks are requested.
		int32 Length;
		std::vector<SIZE_T> ExpectedReallocBytes;
	};
	// Heap buffers of 1024 and 2048 units, then the result with its terminator.
	const FCase Cases[] = {
		{1, {2 * 2}},
		{511, {2 * 512}},
		{512, {2 * 1024, 2 * 513}},
		{1023, {2 * 1024, 2 * 1024}},
		{1500, {2 * 1024, 2 * 2048, 2 * 1501}},
	};
	for (const FCase& Case : Cases)
	{
		FScopedAllocatorOverride Allocator;
		{
			// The width argument pads with spaces on the left, so a text of the wanted length ends
			// in the single "x".
			const FString Result = FString::Printf(u"%*s", Case.Length, u"x");
			EXPECT_EQ(Result.Len(), Case.Length);
			EXPECT_EQ(Result[Case.Length - 1], u'x');
			EXPECT_EQ(Result[0], Case.Length > 1 ? u' ' : u'x');
		}
		EXPECT_EQ(Allocator.ReallocSizes, Case.ExpectedReallocBytes) << Case.Length;
		EXPECT_EQ(Allocator.NumMallocs, 0) << Case.Length;
	}
}

TEST(FStringNumbers, IntegerAndBooleanTexts)
{
	EXPECT_EQ(Text(Int32ToString(INT32_MIN)), u"-2147483648");
	EXPECT_EQ(Text(UInt32ToString(UINT32_MAX)), u"4294967295");
	EXPECT_EQ(Text(Int64ToString(INT64_MIN)), u"-9223372036854775808");
	EXPECT_EQ(Text(UInt64ToString(UINT64_MAX)), u"18446744073709551615");
	EXPECT_EQ(Text(BoolToString(true)), u"true");
	EXPECT_EQ(Text(BoolToString(false)), u"false");
}

TEST(FStringNumbers, FloatTextKeepsOneDecimalAndDropsTrailingZeros)
{
	struct FCase
	{
		double Value;
		const char16_t* Expected;
	};
	// At least one decimal remains, so 2.0 keeps its zero and 10.0 does not lose the one before
	// the point. Values are written with six decimals: 0.000001 survives, 1e-7 becomes "0.0".
	// Negative zero loses its sign.
	const FCase Cases[] = {
		{1.5, u"1.5"}, {2.0, u"2.0"}, {-0.0, u"0.0"}, {100.25, u"100.25"}, {3.0, u"3.0"}, {0.1, u"0.1"},
		{-2.5, u"-2.5"}, {1e-7, u"0.0"}, {0.000001, u"0.000001"}, {10.0, u"10.0"},
		{HUGE_VAL, u"inf"}, {-HUGE_VAL, u"-inf"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Text(FString::FloatToText(Case.Value)), Case.Expected) << Case.Value;
	}
	EXPECT_EQ(Text(FString::FloatToText(std::nan(""))), u"nan");

	const FString Huge = FString::FloatToText(1e300);
	// 301 digits before the point plus ".0" make 303.
	EXPECT_EQ(Huge.Len(), 303);
	EXPECT_TRUE(Huge.EndsWith(u".0"));
	char Digits[400];
	// The exact decimal digits of the double are not a 1 followed by zeros, so the C library
	// supplies them for comparison.
	std::snprintf(Digits, sizeof(Digits), "%.0f", 1e300);
	EXPECT_EQ(Text(Huge), std::u16string(Digits, Digits + std::strlen(Digits)) + u".0");
}

TEST(FStringBool, TextsReadAsBooleans)
{
	struct FCase
	{
		const char16_t* Source;
		bool bExpected;
	};
	// Known words match in any case, a nonzero number is true, and unknown or empty text is false.
	const FCase Cases[] = {
		{u"yes", true}, {u"ON", true}, {u"True", true}, {u"2", true}, {u"-1", true},
		{u"off", false}, {u"FALSE", false}, {u"No", false}, {u"0", false}, {u"maybe", false}, {u"", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(FString(Case.Source).ToBool(), Case.bExpected)
			<< std::string(Case.Source, Case.Source + std::u16string(Case.Source).size());
	}
}

TEST(FStringConversion, Utf8TextsConvertBothWays)
{
	const FString Empty = Utf8ToFString("");
	EXPECT_EQ(Empty.GetCharArray().GetData(), nullptr);
	EXPECT_EQ(Utf8ToFString(nullptr).GetCharArray().Num(), 0);

	const FString Smile = Utf8ToFString("a\xF0\x9F\x98\x80\xC3\xA9");
	EXPECT_EQ(Text(Smile), u"a\U0001F600\u00E9");
	// The emoji takes two units, the letters one each, and the terminator makes 5.
	EXPECT_EQ(Smile.GetCharArray().Max(), 5);

	// The caller owns the returned block and must free it through the same heap.
	UTF8CHAR* Bytes = ToUtf8CString(Smile);
	EXPECT_STREQ(Bytes, "a\xF0\x9F\x98\x80\xC3\xA9");
	FHeap::Free(Bytes);

	// An empty string still yields an allocated block holding just a terminator, which must be
	// freed as well.
	UTF8CHAR* Nothing = ToUtf8CString(FString());
	ASSERT_NE(Nothing, nullptr);
	EXPECT_EQ(Nothing[0], 0);
	FHeap::Free(Nothing);
}

// Equality with a zero-terminated text: ASCII letters fold, nothing else does, and the text's
// terminator must fall exactly at the string's end (a string's own zero units are not one).
TEST(FStringCompare, EqualityWithATextMatchesCaselessAndEndsAtTheTextsTerminator)
{
	struct FCase
	{
		FString String;
		const TCHAR* Text;
		bool bEqual;
	};
	// "@[" and "`{" differ by 20 hex, just as upper and lower case letters do, so folding without
	// a check for letters would call them equal. A null text equals only an empty string. In the
	// last two cases the string holds a zero unit of its own and is longer than the text, so they
	// differ.
	const FCase Cases[] = {
		{FString(u"QNV_Lobby"), u"qnv_LOBBY", true},
		{FString(u"abc"), u"abcd", false},
		{FString(u"abcd"), u"abc", false},
		{FString(u"abc"), u"abd", false},
		{FString(u"@["), u"`{", false},
		{FString(u"\u00C9"), u"\u00E9", false},
		{FString(), u"", true},
		{FString(), nullptr, true},
		{FString(u"a"), nullptr, false},
		{FString(), u"a", false},
		{FString(u"a\0b", 3), u"a", false},
		{FString(u"a\0", 2), u"a", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Case.String == Case.Text, Case.bEqual) << "case " << (&Case - Cases);
	}
}

TEST(FStringHash, TheCaselessHashCoversTheTextWithoutTerminator)
{
	EXPECT_EQ(HashStringCaseless(FString()), 0u);
	EXPECT_EQ(HashStringCaseless(OnlyTerminator()), 0u);
	// The fixed number pins the hash itself; comparing the two spellings with each other would let
	// a changed algorithm pass.
	EXPECT_EQ(HashStringCaseless(FString(u"abc")), 0xC05C9C7Bu);
	EXPECT_EQ(HashStringCaseless(FString(u"ABC")), 0xC05C9C7Bu);
	// Folding covers ASCII letters only, so the two accented forms must hash apart, in line with
	// the equality test above.
	EXPECT_NE(HashStringCaseless(FString(u"\u00E9")), HashStringCaseless(FString(u"\u00C9")));
}
