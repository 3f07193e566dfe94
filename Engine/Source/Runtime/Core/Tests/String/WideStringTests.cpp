/*
 * Tests the wide string primitives: comparison, bounded copying, searching, number parsing, unit
 * classification and the conversion of words to booleans. Most tests call a function on literal
 * input and need no setup. The core text table tests differ because ToBool and EnsureCreated share
 * process-wide state that the first call settles. Those that depend on a particular first call or
 * on teardown run in child processes and report through the exit code, while the concurrency test
 * runs in the parent process and must accept a table that was decided earlier.
 */
#include "Internationalization/CoreTextTable.h"
#include "Internationalization/Culture.h"
#include "Internationalization/TextKey.h"
#include "Internationalization/TextLocalizationManager.h"
#include "String/CharClasses.h"
#include "String/GenericWidePlatformString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
using FWide = FGenericWidePlatformString;

// Keeps only the direction of a comparison, so the tables don't depend on how large a difference
// the function returns.
int32 CompareSign(int32 Value)
{
	return Value < 0 ? -1 : Value > 0 ? 1 : 0;
}

struct FCompareCase
{
	const TCHAR* A;
	const TCHAR* B;
	int32 ExpectedSign;
};

struct FNarrowCompareCase
{
	const char* A;
	const char* B;
	int32 ExpectedSign;
};
} // namespace

TEST(WideStringCompare, CaseSensitiveDifferenceOfTheFirstDifferingUnits)
{
	EXPECT_EQ(WideStringCompare(u"abc", u"abc"), 0);
	EXPECT_EQ(WideStringCompare(u"abc", u"abd"), 'c' - 'd');
	// The shorter text ends first, so its terminator is what meets 'c': 0 - 'c'.
	EXPECT_EQ(WideStringCompare(u"ab", u"abc"), -'c');
	EXPECT_GT(WideStringCompare(u"a", u"A"), 0);
	// Units compare as unsigned 16-bit values, not as signed ones.
	EXPECT_GT(WideStringCompare(u"\xFFFF", u"a"), 0);
	EXPECT_EQ(WideStringLength(u""), 0);
	// Lengths count UTF-16 units, not characters: one for 'a', one for the accented letter and two
	// for the surrogate pair.
	EXPECT_EQ(WideStringLength(u"a\u00E9\xD83D\xDE00"), 4);
}

TEST(CompareIgnoreCase, FoldsAsciiLettersOnly)
{
	const FCompareCase Cases[] = {
		{u"ABC", u"abc", 0},
		{u"", u"", 0},
		{u"a", u"B", -1},
		{u"B", u"a", 1},
		{u"abc", u"ab", 1},
		{u"ab", u"abc", -1},
		// Lower-case folding: '_' (0x5F) sorts before 'a' and after 'A'.
		{u"_", u"a", -1},
		{u"_", u"A", -1},
		{u"x\u00E9", u"X\u00E9", 0},
		// No folding above 127: the two forms of E-acute differ.
		{u"\u00C9", u"\u00E9", -1},
		{u"\u0100", u"a", 1},
	};
	for (const FCompareCase& Case : Cases)
	{
		// The message narrows each unit to a char, so rows with non-ASCII text may print oddly;
		// the comparison itself uses the full units.
		EXPECT_EQ(CompareSign(FWide::CompareIgnoreCase(Case.A, Case.B)), Case.ExpectedSign)
			<< std::string(Case.A, Case.A + WideStringLength(Case.A)) << " vs "
			<< std::string(Case.B, Case.B + WideStringLength(Case.B));
	}
}

TEST(CompareIgnoreCase, EightBitFormsCompareBytesAsUnsigned)
{
	// Read as signed chars, 0xE9 would be negative and sort before 'a'. The expected 1 in the
	// fourth row rules that out.
	const FNarrowCompareCase Cases[] = {
		{"HeLLo", "hello", 0},
		{"a", "B", -1},
		{"\xC9", "\xE9", -1},
		{"\xE9", "a", 1},
		{"abc", "ABCD", -1},
	};
	for (const FNarrowCompareCase& Case : Cases)
	{
		EXPECT_EQ(CompareSign(FWide::CompareIgnoreCase(Case.A, Case.B)), Case.ExpectedSign) << Case.A << " vs " << Case.B;
	}
	EXPECT_EQ(FWide::CompareIgnoreCase(u"Hello", "hELLO"), 0);
	// In the mixed form a byte stands for the unit of the same value, so byte 0xE9 equals unit
	// 0x00E9 without any decoding.
	EXPECT_EQ(FWide::CompareIgnoreCase(u"\u00E9", "\xE9"), 0);
	EXPECT_LT(FWide::CompareIgnoreCase(u"a", "\xE9"), 0);
	EXPECT_EQ(FWide::CompareIgnoreCaseN("HELLO world", "hello WORLD!", 11), 0);
	// The first 11 characters match when case is ignored; the twelfth sets the terminator against
	// '!'.
	EXPECT_NE(FWide::CompareIgnoreCaseN("HELLO world", "hello WORLD!", 12), 0);
}

TEST(CompareN, StopsAfterNUnitsOrAtTheEnd)
{
	EXPECT_EQ(FWide::CompareN(u"abcd", u"abcx", 3), 0);
	EXPECT_LT(FWide::CompareN(u"abcd", u"abcx", 4), 0);
	// A limit beyond both texts must not carry the comparison past their terminators.
	EXPECT_EQ(FWide::CompareN(u"ab", u"ab", 10), 0);
	EXPECT_EQ(FWide::CompareN(u"a", u"b", 0), 0);
	EXPECT_GT(FWide::CompareN(u"abc", u"ab", 10), 0);
	EXPECT_EQ(FWide::CompareIgnoreCaseN(u"ABcd", u"abCX", 3), 0);
	EXPECT_NE(FWide::CompareIgnoreCaseN(u"ABcd", u"abCX", 4), 0);
	EXPECT_EQ(FWide::CompareIgnoreCaseN(u"Ab", u"aB", 99), 0);
}

TEST(CopyBounded, TerminatesZeroFillsAndNeverWritesPastCapacity)
{
	TCHAR Dest[10];
	// The '#' filler tells a zero that was written from a unit that was left alone.
	const auto Reset = [&Dest] { std::fill(std::begin(Dest), std::end(Dest), u'#'); };

	Reset();
	EXPECT_EQ(FWide::CopyBounded(Dest, u"abc", 1), Dest);
	// A capacity of 1 has room for the terminator only. The explicit lengths are needed because a
	// std::u16string built from the bare literal would stop at its first zero.
	EXPECT_EQ(std::u16string(Dest, 2), std::u16string(u"\0#", 2));

	Reset();
	FWide::CopyBounded(Dest, u"abcdef", 4);
	EXPECT_EQ(std::u16string(Dest, 5), std::u16string(u"abc\0#", 5));

	Reset();
	FWide::CopyBounded(Dest, u"ab", 6);
	// The unused part of the capacity is zeroed: two letters and four zeros make 6, and the
	// seventh unit keeps its filler.
	EXPECT_EQ(std::u16string(Dest, 7), std::u16string(u"ab\0\0\0\0#", 7));

	Reset();
	// With no capacity not even a terminator may be written.
	FWide::CopyBounded(Dest, u"abc", 0);
	EXPECT_EQ(Dest[0], u'#');
}

TEST(CopyBounded, FixedBufferHolds1023UnitsAndATerminator)
{
	TCHAR Dest[1024];
	const std::u16string Long(2000, u'x');
	// With no capacity argument the copy is bounded by the 1024 units of the array, so 2000 units
	// are cut to 1023 and the terminator.
	FWide::CopyBounded(Dest, Long.c_str());
	EXPECT_EQ(WideStringLength(Dest), 1023);
}

TEST(CatBounded, AppendsInTheRoomLeft)
{
	TCHAR Dest[8] = u"ab";
	Dest[7] = u'#';
	// The capacity covers the whole destination, not the room left in it: two units present, four
	// appended and the terminator make 7. The '#' sits just outside it.
	FWide::CatBounded(Dest, u"cdefghij", 7);
	EXPECT_EQ(std::u16string(Dest), u"abcdef");
	EXPECT_EQ(Dest[7], u'#');

	// A destination whose text fills the whole capacity is left alone, and not read beyond it.
	TCHAR Full[4] = {u'w', u'x', u'y', u'z'};
	FWide::CatBounded(Full, u"more", 4);
	EXPECT_EQ(std::u16string(Full, 4), u"wxyz");
}

TEST(WideStringSearch, FindsUnitsAndSubstrings)
{
	const TCHAR* Text = u"hello world";
	EXPECT_EQ(FWide::FindChar(Text, u'o'), Text + 4);
	EXPECT_EQ(FWide::FindChar(Text, u'z'), nullptr);
	// Searching for zero finds the terminator, at index 11, instead of failing.
	EXPECT_EQ(FWide::FindChar(Text, 0), Text + 11);

	EXPECT_EQ(FWide::Strstr(Text, u"world"), Text + 6);
	EXPECT_EQ(FWide::Strstr(Text, u""), Text);
	EXPECT_EQ(FWide::Strstr(Text, u"World"), nullptr);
	EXPECT_EQ(FWide::Strstr(Text, u"worlds"), nullptr);
	const TCHAR* Overlap = u"aaab";
	// The match begins inside a failed attempt: "aaa" fails at its third unit, and the search must
	// then retry from index 1, not from behind the units already matched.
	EXPECT_EQ(FWide::Strstr(Overlap, u"aab"), Overlap + 1);
	EXPECT_EQ(FWide::FindIgnoreCase(Text, u"WORLD"), Text + 6);
	EXPECT_EQ(FWide::FindIgnoreCase(Overlap, u"AAB"), Overlap + 1);
	EXPECT_EQ(FWide::FindIgnoreCase(Text, u"x"), nullptr);
	// An empty search text finds nothing here, whereas Strstr above returns the start of the text.
	// Null on either side also gives null.
	EXPECT_EQ(FWide::FindIgnoreCase(Text, u""), nullptr);
	EXPECT_EQ(FWide::FindIgnoreCase(nullptr, u"a"), nullptr);
	EXPECT_EQ(FWide::FindIgnoreCase(Text, nullptr), nullptr);
}

TEST(WideStringNumbers, ParseLikeTheCLibrary)
{
	const TCHAR* End = nullptr;
	const TCHAR* Text = u"  -17x";
	EXPECT_EQ(FWide::ToInt32(Text, &End, 10), -17);
	// Two spaces, the sign and two digits are consumed, which leaves End on the 'x'.
	EXPECT_EQ(End, Text + 5);

	const TCHAR* NoDigits = u"abc";
	EXPECT_EQ(FWide::ToInt32(NoDigits, &End, 10), 0);
	// When nothing can be parsed, End is the start of the input, which is how a caller tells this
	// from a parsed 0.
	EXPECT_EQ(End, NoDigits);

	// The end position is a unit index even with non-ASCII text after the number.
	const TCHAR* Accented = u"12\u00E9\xD83D\xDE00";
	EXPECT_EQ(FWide::ToInt32(Accented, &End, 10), 12);
	EXPECT_EQ(End, Accented + 2);

	EXPECT_EQ(FWide::ToInt32(u"1F", nullptr, 16), 31);
	EXPECT_EQ(FWide::ToInt32(u"42"), 42);
	EXPECT_EQ(FWide::ToInt32(u""), 0);

	const TCHAR* Big = u"1099511627776 s";
	EXPECT_EQ(FWide::ToInt64(Big), 1099511627776LL);
	EXPECT_EQ(FWide::ToInt64(Big, &End), 1099511627776LL);
	// End stops behind the 13 digits, on the space.
	EXPECT_EQ(End, Big + 13);
	EXPECT_EQ(FWide::ToUInt64(u"18446744073709551615"), 18446744073709551615ULL);
	EXPECT_EQ(FWide::ToUInt64(u"ff", 16), 255u);
	EXPECT_DOUBLE_EQ(FWide::ToDouble(u"2.5e3"), 2500.0);
	EXPECT_EQ(FWide::ToFloat(u"0.1"), 0.1f);
	EXPECT_EQ(FWide::ToDouble(u"pi"), 0.0);
}

TEST(WideStringNumbers, DecimalInt32AgreesWithStrtolAtItsEdges)
{
	// The list surrounds the point where a decimal may outgrow 32 bits: nine digits always fit,
	// ten may not. The rest covers signs without digits, doubled signs, leading blanks and
	// trailing text.
	const char* const Texts[] = {"0", "7", "-7", "+7", "-0", "000000012", "999999999", "-999999999", "1000000000",
		"2147483647", "2147483648", "-2147483649", "12345678901234567890", "12abc", "12 34", "-", "+", "-+1", "+-1",
		"", " 42", "\t-5", "abc", "0x1A", "1e5", "3.75"};
	for (const char* Text : Texts)
	{
		const std::u16string Wide(Text, Text + std::strlen(Text));
		char* NarrowEnd = nullptr;
		// Values out of range must match strtol's long cut down to 32 bits. Where long has 64
		// bits, 2147483648 becomes -2147483648, and the twenty-digit text saturates first and then
		// becomes -1.
		const int32 Expected = static_cast<int32>(std::strtol(Text, &NarrowEnd, 10));
		EXPECT_EQ(FWide::ToInt32(Wide.c_str()), Expected) << Text;
		const TCHAR* End = nullptr;
		EXPECT_EQ(FWide::ToInt32(Wide.c_str(), &End, 10), Expected) << Text;
		// The texts are ASCII, one byte to one unit, so the two end offsets can be compared
		// directly.
		EXPECT_EQ(End - Wide.c_str(), NarrowEnd - Text) << Text;
	}
}

TEST(CharClasses, ClassifyUnits)
{
	for (const TCHAR Unit : {u' ', u'\t', u'\n', u'\v', u'\f', u'\r'})
	{
		EXPECT_TRUE(IsWhitespaceChar(Unit)) << int32(Unit);
	}
	// Zero is not whitespace, so a loop that skips whitespace stops at the terminator by itself.
	for (const TCHAR Unit : {u'a', u'0', u'\0', u'_'})
	{
		EXPECT_FALSE(IsWhitespaceChar(Unit)) << int32(Unit);
	}
	for (const TCHAR Unit : {u'\n', u'\v', u'\f', u'\r', TCHAR(0x85), TCHAR(0x2028), TCHAR(0x2029)})
	{
		EXPECT_TRUE(IsLineBreak(Unit)) << int32(Unit);
	}
	// 0x84, 0x2027 and 0x202A are the direct neighbours of the breaks accepted above and catch a
	// range that is one too wide.
	for (const TCHAR Unit : {u'\t', u' ', TCHAR(0x84), TCHAR(0x2027), TCHAR(0x202A), u'\0'})
	{
		EXPECT_FALSE(IsLineBreak(Unit)) << int32(Unit);
	}
	for (const TCHAR Unit : {u'a', u'Z', u'5'})
	{
		EXPECT_TRUE(IsAsciiAlnum(Unit)) << int32(Unit);
	}
	for (const TCHAR Unit : {u'_', u' ', u'-', u'\0'})
	{
		EXPECT_FALSE(IsAsciiAlnum(Unit)) << int32(Unit);
	}
}

TEST(ToBool, WordsThenNumbers)
{
	struct FCase
	{
		const TCHAR* Text;
		bool bExpected;
	};
	// A text that is none of the words is read as a number, and any value but 0 is true, negative
	// ones included. "yess" is no word and has no digits, so it counts as 0.
	const FCase Cases[] = {
		{u"yes", true}, {u"ON", true}, {u"tRuE", true}, {u"2", true}, {u"-1", true}, {u" 7", true},
		{u"off", false}, {u"No", false}, {u"FALSE", false}, {u"0", false}, {u"maybe", false}, {u"", false},
		{u"yess", false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(FWide::ToBool(Case.Text), Case.bExpected)
			<< std::string(Case.Text, Case.Text + WideStringLength(Case.Text));
	}
	EXPECT_TRUE(FWide::ToBool("Yes"));
	EXPECT_FALSE(FWide::ToBool("off"));
	EXPECT_TRUE(FWide::ToBool("12"));
}

// The core text table is process-wide and made once, so each case runs in a child process. The
// child starts the program afresh (the "threadsafe" style): a forked child would inherit the table
// an earlier test in this process already decided.
TEST(CoreTextTable, FirstCallDecidesWhetherTheTableIsBuilt)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The child folds its checks into one exit code, because an expectation failing inside it
	// would not be recorded in the parent.
	EXPECT_EXIT(
		{
			const FCoreTextTable* Table = FCoreTextTable::EnsureCreated(
				[](FCoreTextTable& Created) { Created.TrueText = FText::MakeLocalized(u"Wahr", u"Core", u"True"); });
			const bool bBuilt = Table && WideStringCompare(*Table->TrueText.ToString(), u"Wahr") == 0;
			const bool bSameLater = FCoreTextTable::EnsureCreated(nullptr) == Table;
			// ToBool compares with the localised words too.
			const bool bLocalisedWord = FWide::ToBool(u"WAHR");
			std::exit(bBuilt && bSameLater && bLocalisedWord ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");

	// After the teardown's call without a creation function the table is never built, and ToBool
	// still knows its English words.
	EXPECT_EXIT(
		{
			const bool bNoTable = FCoreTextTable::EnsureCreated(nullptr) == nullptr;
			const bool bWords = FWide::ToBool(u"yes") && !FWide::ToBool(u"no");
			const bool bStillNoTable = FCoreTextTable::EnsureCreated(nullptr) == nullptr;
			std::exit(bNoTable && bWords && bStillNoTable ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");

	// Here ToBool is the first user and so causes the table to be built with the library's own
	// words. The later call passes no creation function and still gets that table.
	EXPECT_EXIT(
		{
			FWide::ToBool(u"1");
			const FCoreTextTable* Table = FCoreTextTable::EnsureCreated(nullptr);
			const bool bCoreTexts = Table && WideStringCompare(*Table->TrueText.ToString(), u"True") == 0
				&& WideStringCompare(*Table->NoneText.ToString(), u"None") == 0;
			std::exit(bCoreTexts ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

// The library's teardown destroys the core texts and the tables behind them. A core error text
// made and read afterwards (ToBool, a lexer error) reaches none of them: it is an unregistered
// text of its source, and revisions read 0.
TEST(CoreTextTable, TextsMadeAfterTheTeardownReachNoDestroyedTable)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Early is made before the teardown and read after it, so it must still yield its string. Late
	// and Again share namespace and key yet must hold different data objects, which shows that no
	// table joined them.
	EXPECT_EXIT(
		{
			const bool bBefore = FWide::ToBool(u"True") && FCoreTextTable::EnsureCreated(nullptr) != nullptr;
			const FText Early = FText::MakeLocalized(u"Early", u"Core", u"Early");
			FCoreTextTable::TearDown();
			FCultureRegistry::TearDown();
			FLocalizedTextCache::TearDown();
			FTextLocalizationManager::TearDown();
			FTextKeyState::TearDown();
			const bool bGone = FCoreTextTable::EnsureCreated(nullptr) == nullptr && !FTextLocalizationManager::Get()
				&& !FLocalizedTextCache::Get() && !FTextKeyState::Get() && !FCultureRegistry::Get();
			const bool bWords = FWide::ToBool(u"yes") && !FWide::ToBool(u"No");
			const FText Late = FText::MakeLocalized(u"Late", u"Core", u"Late");
			const FText Again = FText::MakeLocalized(u"Late", u"Core", u"Late");
			const bool bLate = Late.ToString() == FString(u"Late") && Late.GetData().Get() != Again.GetData().Get()
				&& Late.GetLocalHistoryRevision() == 0 && Late.GetGlobalHistoryRevision() == 0;
			const bool bEarly = WideStringCompare(*Early.ToString(), u"Early") == 0;
			std::exit(bBefore && bGone && bWords && bLate && bEarly ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

// Threads racing to the first use all get the one table, built by one creation call at most (none
// when an earlier test of the same process already decided).
TEST(CoreTextTableConcurrency, RacingFirstUsesBuildTheTableOnce)
{
	// Static storage lets the creation lambda, which captures nothing, still reach the counter.
	static std::atomic<int32> Creations{0};
	constexpr int32 ThreadCount = 8;
	// Sized before the threads start, and each thread writes only its own slot, so the vectors
	// need no lock.
	std::vector<const FCoreTextTable*> Seen(ThreadCount);
	std::vector<uint8> Answers(ThreadCount); // not vector<bool>: its elements share bytes
	{
		std::vector<std::thread> Threads;
		for (int32 Index = 0; Index < ThreadCount; ++Index)
		{
			Threads.emplace_back([Index, &Seen, &Answers]
			{
				// The whole table the library itself builds: the table outlives this test, and the
				// tests after it in the process read every word of it (an empty word would match an
				// empty text).
				Seen[static_cast<SIZE_T>(Index)] = FCoreTextTable::EnsureCreated([](FCoreTextTable& Table)
				{
					++Creations;
					Table.TrueText = FText::MakeLocalized(u"True", u"Core", u"True");
					Table.FalseText = FText::MakeLocalized(u"False", u"Core", u"False");
					Table.YesText = FText::MakeLocalized(u"Yes", u"Core", u"Yes");
					Table.NoText = FText::MakeLocalized(u"No", u"Core", u"No");
					Table.NoneText = FText::MakeLocalized(u"None", u"Core", u"None");
				});
				// Odd threads ask about a true word and even ones about a false word, so an answer
				// read from a half-built table could show up in either direction.
				Answers[static_cast<SIZE_T>(Index)] = FWide::ToBool(Index % 2 ? u"true" : u"off");
			});
		}
		for (std::thread& Thread : Threads)
		{
			// All threads must be joined before the slots are read below, and before the vectors
			// they refer to go away.
			Thread.join();
		}
	}
	EXPECT_LE(Creations.load(), 1);
	for (int32 Index = 0; Index < ThreadCount; ++Index)
	{
		EXPECT_EQ(Seen[static_cast<SIZE_T>(Index)], Seen[0]);
		EXPECT_EQ(Answers[static_cast<SIZE_T>(Index)] != 0, Index % 2 == 1);
	}
	// With no creation counted, an earlier call settled the matter, possibly with no table at all,
	// so a table is demanded only when this test built it.
	if (Creations.load() == 1)
	{
		EXPECT_NE(Seen[0], nullptr);
	}
}
