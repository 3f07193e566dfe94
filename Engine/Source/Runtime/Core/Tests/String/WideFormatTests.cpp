/*
 * Checks the wide printf-style formatter for its text, its return value and its respect for the
 * buffer's capacity. Format and FormatWithCapacity run a pattern into a guarded buffer and return
 * an FFormatted, which ExpectCases compares with table rows or a test inspects directly.
 * CaptureDiagnostics does the same while collecting stderr, for patterns the formatter rejects.
 * The capacity includes the terminator throughout, and a result that doesn't fit is reported as -1
 * with the part that did fit left in the buffer.
 */
#include "String/GenericWidePlatformString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <vector>

namespace
{
struct FFormatted
{
	// The number of units written without the terminator, or -1 when the text was cut.
	int32 Result;
	std::u16string Text;
	bool bGuardIntact; // the unit just past the capacity was not touched
};

FFormatted FormatWithCapacity(int32 Capacity, const TCHAR* Pattern, ...)
{
	// One unit beyond the capacity is allocated and everything starts as '#', so an overrun shows
	// as a changed last unit. It also gives a capacity of 0 a real buffer to point at.
	std::vector<TCHAR> Buffer(static_cast<SIZE_T>(Capacity) + 1, u'#');
	va_list Args;
	va_start(Args, Pattern);
	const TCHAR* PatternPos = Pattern;
	const int32 Result = FGenericWidePlatformString::GetVarArgs(Buffer.data(), Capacity, PatternPos, Args);
	va_end(Args);
	// The text up to its terminator; an unterminated buffer shows as all of its units.
	const SIZE_T CapacityUnits = static_cast<SIZE_T>(Capacity);
	SIZE_T Length = 0;
	while (Length < CapacityUnits && Buffer[Length] != 0)
	{
		++Length;
	}
	return {Result, std::u16string(Buffer.data(), Length), Buffer[CapacityUnits] == u'#'};
}

template <typename... ArgTypes>
FFormatted Format(const TCHAR* Pattern, ArgTypes... Args)
{
	// Expected texts used with this helper must stay below 64 units, because the terminator takes
	// one of them.
	return FormatWithCapacity(64, Pattern, Args...);
}

struct FCase
{
	const char* Name;
	// Filled while the table is being built, so the formatting has already run by the time
	// ExpectCases looks at the row.
	FFormatted Actual;
	const TCHAR* Expected;
};

void ExpectCases(std::initializer_list<FCase> Cases)
{
	for (const FCase& Case : Cases)
	{
		const std::u16string Expected(Case.Expected);
		EXPECT_EQ(Case.Actual.Text, Expected) << Case.Name;
		// The expected length doubles as the expected return value, so a row can only describe
		// output that fits. Cut results return -1 and need checks of their own.
		EXPECT_EQ(Case.Actual.Result, static_cast<int32>(Expected.size())) << Case.Name;
		EXPECT_TRUE(Case.Actual.bGuardIntact) << Case.Name;
	}
}

// Target is the only variadic argument, so a conversion that stored through its pointer would
// change the caller's variable. Out receives the formatted result and the return value is whatever
// reached stderr during the call.
std::string CaptureDiagnostics(FFormatted& Out, const TCHAR* Pattern, int* Target)
{
	testing::internal::CaptureStderr();
	Out = Format(Pattern, Target);
	return testing::internal::GetCapturedStderr();
}
} // namespace

TEST(WideFormat, CopiesTextAndTruncatesAtTheCapacity)
{
	// "abcd" needs five units with its terminator, so a capacity of 4 keeps three letters and 5 is
	// the smallest that holds it all.
	const FFormatted Short = FormatWithCapacity(4, u"abcd");
	EXPECT_EQ(Short.Result, -1);
	EXPECT_EQ(Short.Text, u"abc");
	EXPECT_TRUE(Short.bGuardIntact);

	const FFormatted Exact = FormatWithCapacity(5, u"abcd");
	EXPECT_EQ(Exact.Result, 4);
	EXPECT_EQ(Exact.Text, u"abcd");

	const FFormatted OneUnit = FormatWithCapacity(1, u"a");
	EXPECT_EQ(OneUnit.Result, -1);
	EXPECT_EQ(OneUnit.Text, u"");

	// An empty text fits in one unit, so this is a success with 0, unlike the cut "a" above, which
	// leaves the same empty buffer but returns -1.
	const FFormatted Empty = FormatWithCapacity(1, u"");
	EXPECT_EQ(Empty.Result, 0);
	EXPECT_EQ(Empty.Text, u"");
}

TEST(WideFormat, NullPatternWritesAnEmptyText)
{
	TCHAR Buffer[4] = {u'#', u'#', u'#', u'#'};
	const TCHAR* Pattern = nullptr;
	EXPECT_EQ(WideSnprintf(Buffer, 4, Pattern), 0);
	EXPECT_EQ(Buffer[0], 0);
	// Only the terminator is written; the rest of the buffer isn't cleared.
	EXPECT_EQ(Buffer[1], u'#');
	EXPECT_EQ(FormatWithCapacity(0, Pattern).Result, 0);
}

TEST(WideFormat, FormatsTextArguments)
{
	const TCHAR* NullWide = nullptr;
	const char* NullNarrow = nullptr;
	// There is no terminator here, so "%.3s" must stop after three units without looking for one.
	const TCHAR Unterminated[] = {u'a', u'b', u'c'};
	// Precision is applied before width: "%4.2s" cuts "abc" to "ab" and then pads it to four
	// units. A negative width taken from an argument means left-justify by its magnitude, while a
	// negative precision counts as none.
	ExpectCases({
		{"right-justified", Format(u"%5s", u"ab"), u"   ab"},
		{"left-justified", Format(u"%-5s|", u"ab"), u"ab   |"},
		{"precision", Format(u"%.2s", u"abc"), u"ab"},
		{"precision longer than the text", Format(u"[%.9s]", u"abc"), u"[abc]"},
		{"precision reads no further", Format(u"%.3s", Unterminated), u"abc"},
		{"width from an argument", Format(u"%*s", 3, u"a"), u"  a"},
		{"negative width from an argument", Format(u"%*s|", -3, u"a"), u"a  |"},
		{"left flag with width from an argument", Format(u"%-*s|", 3, u"a"), u"a  |"},
		{"precision from an argument", Format(u"%.*s", 1, u"abc"), u"a"},
		{"negative precision from an argument means none", Format(u"%.*s", -1, u"abc"), u"abc"},
		{"text shorter than width and precision", Format(u"%4.2s", u"abc"), u"  ab"},
		{"null text", Format(u"%s", NullWide), u"(null)"},
		{"ls", Format(u"%ls!", u"\u00E9\xD83D\xDE00"), u"\u00E9\xD83D\xDE00!"},
		{"8-bit text", Format(u"%S/%hs", "narrow", "hs"), u"narrow/hs"},
		{"8-bit text with width", Format(u"%-4S|", "ab"), u"ab  |"},
		{"null 8-bit text", Format(u"%S", NullNarrow), u"(null)"},
		{"8-bit bytes above 127", Format(u"%S", "caf\xE9"), u"caf?"},
		{"percent", Format(u"100%%"), u"100%"},
		{"character", Format(u"%c%c", 'A', 0x20AC), u"A\u20AC"},
		{"character ignores the width", Format(u"%5c", 'A'), u"A"},
		{"space before a text", Format(u"% s", u"x"), u" x"},
	});
}

TEST(WideFormat, FormatsNumbersThroughTheCLibrary)
{
	// The 64-bit rows use values such as 2 to the power 40, which would lose their upper bits if
	// read as 32-bit. The h forms keep the low 16 bits: 65537 is 0x10001 and prints as 1. 2.25 is
	// an exact tie at one decimal and rounds to the even digit, 2.2. The last row mixes argument
	// types, so fetching one with the wrong type could upset those after it.
	ExpectCases({
		{"d", Format(u"%d", -5), u"-5"},
		{"i", Format(u"%i", 42), u"42"},
		{"u", Format(u"%u", 4294967295u), u"4294967295"},
		{"x and X", Format(u"%x %X", 255, 255), u"ff FF"},
		{"zero padding", Format(u"%05d", 42), u"00042"},
		{"left-justified number", Format(u"%-4d|", 7), u"7   |"},
		{"plus", Format(u"%+d", 5), u"+5"},
		// A space is written by the engine and also kept as the C library's space flag.
		{"space", Format(u"% d", 5), u"  5"},
		{"width from an argument", Format(u"%*d", 4, 7), u"   7"},
		{"precision", Format(u"%.3d", 7), u"007"},
		{"ld", Format(u"%ld", int64(-1099511627776)), u"-1099511627776"},
		{"lld", Format(u"%lld", int64(1) << 40), u"1099511627776"},
		{"llx", Format(u"%llx", uint64(0xFFFFFFFFFFFFFFFFull)), u"ffffffffffffffff"},
		{"I64u", Format(u"%I64u", uint64(18446744073709551615ull)), u"18446744073709551615"},
		{"zu", Format(u"%zu", SIZE_T(1) << 40), u"1099511627776"},
		{"Zd", Format(u"%Zd", SSIZE_T(-3)), u"-3"},
		{"hd narrows again", Format(u"%hd", 65537), u"1"},
		{"hx", Format(u"%hx", 0x12345), u"2345"},
		{"f", Format(u"%f", 1.5), u"1.500000"},
		{"precision of f", Format(u"%.2f", 3.14159), u"3.14"},
		{"lf", Format(u"%lf", 2.0), u"2.000000"},
		{"e", Format(u"%e", 12345.0), u"1.234500e+04"},
		{"g", Format(u"%g", 0.5), u"0.5"},
		{"width from an argument for a double", Format(u"%*.1f", 6, 2.25), u"   2.2"},
		{"p", Format(u"%p", reinterpret_cast<void*>(0x1234)), u"0x1234"},
		{"arguments stay in order", Format(u"%d %s %lld %f %c", 1, u"two", int64(3), 4.0, 'x'), u"1 two 3 4.000000 x"},
	});
}

TEST(WideFormat, ConversionsStopAtTheCapacity)
{
	// Seven units and the terminator fill the capacity of 8.
	const FFormatted Text = FormatWithCapacity(8, u"%s", u"0123456789");
	EXPECT_EQ(Text.Result, -1);
	EXPECT_EQ(Text.Text, u"0123456");
	EXPECT_TRUE(Text.bGuardIntact);

	const FFormatted Number = FormatWithCapacity(4, u"%d", 123456);
	EXPECT_EQ(Number.Result, -1);
	EXPECT_EQ(Number.Text, u"123");
	EXPECT_TRUE(Number.bGuardIntact);

	// Three spaces of padding are due but only two fit before the terminator, so the text itself
	// never gets its turn.
	const FFormatted Padding = FormatWithCapacity(3, u"%5s", u"ab");
	EXPECT_EQ(Padding.Result, -1);
	EXPECT_EQ(Padding.Text, u"  ");
	EXPECT_TRUE(Padding.bGuardIntact);

	// A width that could never fit is not written unit by unit beyond the room.
	const FFormatted HugeWidth = FormatWithCapacity(16, u"%2147483647s", u"x");
	EXPECT_EQ(HugeWidth.Result, -1);
	EXPECT_EQ(HugeWidth.Text, std::u16string(15, u' '));

	// INT_MIN has no positive counterpart in 32 bits, so its magnitude can't be had by plain
	// negation. The result must still be left-justified: 'x' and 14 spaces, then the terminator.
	const FFormatted MinimumWidth = FormatWithCapacity(16, u"%*s", INT_MIN, u"x");
	EXPECT_EQ(MinimumWidth.Result, -1);
	EXPECT_EQ(MinimumWidth.Text, u"x" + std::u16string(14, u' '));

	// Numbers wider than their scratch are cut to it, never written past it.
	const FFormatted WideNumber = FormatWithCapacity(512, u"%400d|", 1);
	EXPECT_TRUE(WideNumber.bGuardIntact);
	// The closing bar shows that formatting goes on after the cut number, and the bound of 80
	// shows that the requested 400 units were not produced.
	EXPECT_EQ(WideNumber.Text.back(), u'|');
	EXPECT_LT(WideNumber.Text.size(), 80u);

	TCHAR Buffer[4];
	EXPECT_EQ(WideSnprintf(Buffer, 4, u"%s", u"abcd"), -1);
	EXPECT_EQ(WideSnprintf(Buffer, 4, u"%s", u"abc"), 3);
	EXPECT_EQ(std::u16string(Buffer), u"abc");
}

TEST(WideFormat, PatternEndingInsideAConversionEndsTheText)
{
	// Text before the unfinished conversion is kept and its length returned as a success. In "abc%
	// " the space flag has already written its space when the pattern ends, so four units remain.
	ExpectCases({
		{"percent", Format(u"abc%"), u"abc"},
		{"flags", Format(u"abc% "), u"abc "},
		{"width", Format(u"abc%-5"), u"abc"},
		{"precision from an argument", Format(u"abc%.*", 3), u"abc"},
	});
}

TEST(WideFormat, UnknownConversionWritesADiagnosticAndNothingElse)
{
	FFormatted Out{};
	int Target = 7;

	EXPECT_EQ(CaptureDiagnostics(Out, u"%k", &Target), "Unknown percent [%k] in FGenericWidePlatformString::GetVarArgs().\n");
	EXPECT_EQ(Out.Text, u"");
	EXPECT_EQ(Out.Result, 0);

	EXPECT_EQ(CaptureDiagnostics(Out, u"a%5kb", &Target), "Unknown percent [%k] in FGenericWidePlatformString::GetVarArgs().\n");
	EXPECT_EQ(Out.Text, u"ab");

	// After a length prefix the rejected unit is not swallowed: scanning resumes behind the 'l',
	// so 'q' comes out as ordinary text. A plain "%k" above is consumed whole, along with any
	// width.
	EXPECT_EQ(CaptureDiagnostics(Out, u"%lq", &Target),
		"Unknown percent [lq] in FGenericWidePlatformString::GetVarArgs() [%lq]\n.");
	EXPECT_EQ(Out.Text, u"q");

	EXPECT_EQ(CaptureDiagnostics(Out, u"x%I6", &Target),
		"Unknown percent [I6] in FGenericWidePlatformString::GetVarArgs() [x%I6]\n.");
	EXPECT_EQ(Out.Text, u"x6");
}

// %n would make the engine write through an argument; no length form of it is ever honoured.
TEST(WideFormat, PercentNIsNeverHonoured)
{
	struct FNCase
	{
		const TCHAR* Pattern;
		const char* Diagnostic;
		const TCHAR* Output;
	};
	// Output shows where scanning resumes after the rejection. A bare "%n" vanishes, while "%lln"
	// skips one 'l' and prints "ln", and "%I64n" skips the 'I' and prints "64n".
	const FNCase Cases[] = {
		{u"%n", "Unknown percent [%n] in FGenericWidePlatformString::GetVarArgs().\n", u""},
		{u"%5n", "Unknown percent [%n] in FGenericWidePlatformString::GetVarArgs().\n", u""},
		{u"%hn", "Unknown percent [hn] in FGenericWidePlatformString::GetVarArgs() [%hn]\n.", u"n"},
		{u"%hhn", "Unknown percent [hh] in FGenericWidePlatformString::GetVarArgs() [%hhn]\n.", u"hn"},
		{u"%ln", "Unknown percent [ln] in FGenericWidePlatformString::GetVarArgs() [%ln]\n.", u"n"},
		{u"%lln", "Unknown percent [lln] in FGenericWidePlatformString::GetVarArgs() [%lln]\n.", u"ln"},
		{u"%I64n", "Unknown percent [I64n] in FGenericWidePlatformString::GetVarArgs() [%I64n]\n.", u"64n"},
		{u"%zn", "Unknown percent [%z] in FGenericWidePlatformString::GetVarArgs().\n", u"n"},
		{u"%Zn", "Unknown percent [%Z] in FGenericWidePlatformString::GetVarArgs().\n", u"n"},
	};
	for (const FNCase& Case : Cases)
	{
		// Made anew for each row; still holding 7 afterwards proves that nothing was stored
		// through the pointer.
		int Target = 7;
		FFormatted Out{};
		EXPECT_EQ(CaptureDiagnostics(Out, Case.Pattern, &Target), Case.Diagnostic);
		EXPECT_EQ(Out.Text, Case.Output);
		EXPECT_EQ(Target, 7);
	}
}
