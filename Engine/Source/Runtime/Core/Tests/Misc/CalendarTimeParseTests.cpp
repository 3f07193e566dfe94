/*
 * Runs the ISO 8601 and HTTP date parsers over tables of accepted and refused texts. Each call
 * starts with a sentinel in its output, so one comparison shows either the parsed UTC ticks or
 * that a failure wrote nothing. Expected ticks come from the field constructor of the same class,
 * so these tests rely on that constructor being right. A further test writes values as ISO 8601
 * and reads them back.
 */
#include "Misc/CalendarTime.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Negative, while the expected ticks of the accepted texts are zero or more, so it cannot be
// mistaken for a parsed result.
constexpr int64 Untouched = -777;

// Time fields left out mean midnight. The fields must form a valid date, since the constructor
// turns invalid ones into tick 0.
int64 TicksOf(int32 Year, int32 Month, int32 Day, int32 Hour = 0, int32 Minute = 0, int32 Second = 0, int32 Millisecond = 0)
{
	return FCalendarTime(Year, Month, Day, Hour, Minute, Second, Millisecond).GetTicks();
}

struct FParseCase
{
	const char16_t* Text;
	// Ticks is what the output must hold after the call, whether or not the text parses.
	bool bParses;
	int64 Ticks;
};

FParseCase Parses(const char16_t* Text, int64 Ticks)
{
	return {Text, true, Ticks};
}

FParseCase Fails(const char16_t* Text)
{
	return {Text, false, Untouched};
}
} // namespace

TEST(CalendarTimeIso8601, AcceptedFormsGiveUtcTicks)
{
	// A time without Z or offset is read as UTC. An offset is subtracted, its sign covering the
	// minutes too: 03:04:05+01:30 is 01:34:05 UTC and 03:04:05-0130 is 04:34:05. Fractions round
	// to the nearest millisecond, a half going up: .1234 gives 123 and .1235 gives 124.
	const FParseCase Cases[] = {
		Parses(u"2020-01-02", TicksOf(2020, 1, 2)),
		Parses(u"2020-01-02T03:04:05Z", TicksOf(2020, 1, 2, 3, 4, 5)),
		Parses(u"2020-01-02T03:04:05", TicksOf(2020, 1, 2, 3, 4, 5)),
		Parses(u"2020-01-02T03:04:05.5Z", TicksOf(2020, 1, 2, 3, 4, 5, 500)),
		Parses(u"2020-01-02T03:04:05.12Z", TicksOf(2020, 1, 2, 3, 4, 5, 120)),
		Parses(u"2020-01-02T03:04:05.123Z", TicksOf(2020, 1, 2, 3, 4, 5, 123)),
		Parses(u"2020-01-02T03:04:05.1234Z", TicksOf(2020, 1, 2, 3, 4, 5, 123)),
		Parses(u"2020-01-02T03:04:05.1235Z", TicksOf(2020, 1, 2, 3, 4, 5, 124)),
		Parses(u"2020-01-02T03:04:05.9994999Z", TicksOf(2020, 1, 2, 3, 4, 5, 999)),
		Parses(u"2020-01-02T03:04:05.123456789012345678Z", TicksOf(2020, 1, 2, 3, 4, 5, 123)),
		Parses(u"2020-01-02T03:04:05+0130", TicksOf(2020, 1, 2, 1, 34, 5)),
		Parses(u"2020-01-02T03:04:05+01:30", TicksOf(2020, 1, 2, 1, 34, 5)),
		Parses(u"2020-01-02T03:04:05-00:30", TicksOf(2020, 1, 2, 3, 34, 5)),
		Parses(u"2020-01-02T03:04:05-0130", TicksOf(2020, 1, 2, 4, 34, 5)),
		Parses(u"2020-01-02T03:04:05+01", TicksOf(2020, 1, 2, 2, 4, 5)),
		Parses(u"2020-01-02T03:04:05.250+01", TicksOf(2020, 1, 2, 2, 4, 5, 250)),
		// The offset carries the value across a year boundary.
		Parses(u"2020-01-01T00:30:00+01:00", TicksOf(2019, 12, 31, 23, 30, 0)),
		// Separators are not compared, and numbers are read as the C library reads them.
		Parses(u"2020/01/02", TicksOf(2020, 1, 2)),
		Parses(u"2020-1-2T3:4:5Z", TicksOf(2020, 1, 2, 3, 4, 5)),
		Parses(u"+2020- 01-\t02", TicksOf(2020, 1, 2)),
		Parses(u"0001-01-01T00:00:00.000Z", 0),
		Parses(u"9999-12-31T23:59:59.999Z", TicksOf(9999, 12, 31, 23, 59, 59, 999)),
	};
	for (const FParseCase& Case : Cases)
	{
		// Set anew for each case, so a result left by the previous text cannot pass for this one.
		int64 Ticks = Untouched;
		EXPECT_TRUE(FCalendarTime::ParseIso8601(Case.Text, Ticks)) << Utf8Of(Case.Text);
		EXPECT_EQ(Ticks, Case.Ticks) << Utf8Of(Case.Text);
	}
}

TEST(CalendarTimeIso8601, MalformedOrOutOfRangeTextsFailAndLeaveTheOutputAlone)
{
	// Many rows sit just past an accepted form. A fraction of .9995 would round to 1000
	// milliseconds and is refused, not carried into the next second; 19 fraction digits fail where
	// 18 pass. An offset needs two digits of hours and, if minutes follow, exactly two of those,
	// so +1, +013 and +01:300 fail.
	const FParseCase Cases[] = {
		Fails(u""),
		Fails(u"2020"),
		Fails(u"2020-"),
		Fails(u"2020-01"),
		Fails(u"2020-01-"),
		Fails(u"-01-02"),
		Fails(u"2020-01-02 03:04:05"),
		Fails(u"2020-01-02Z"),
		Fails(u"2020-01-02T"),
		Fails(u"2020-01-02T03"),
		Fails(u"2020-01-02T03:"),
		Fails(u"2020-01-02T03:04"),
		Fails(u"2020-01-02T03:04:"),
		Fails(u"2020-01-02T03:04:05."),
		Fails(u"2020-01-02T03:04:05.Z"),
		Fails(u"2020-01-02T03:04:05.9995Z"),
		Fails(u"2020-01-02T03:04:05.1234567890123456789Z"),
		Fails(u"2020-01-02T03:04:05X"),
		Fails(u"2020-01-02T03:04:05Zjunk"),
		Fails(u"2020-01-02T03:04:05+"),
		Fails(u"2020-01-02T03:04:05+1"),
		Fails(u"2020-01-02T03:04:05+013"),
		Fails(u"2020-01-02T03:04:05+01300"),
		Fails(u"2020-01-02T03:04:05+01:"),
		Fails(u"2020-01-02T03:04:05+01:3"),
		Fails(u"2020-01-02T03:04:05+01:300"),
		Fails(u"2020-01-02T03:04:05+0130x"),
		Fails(u"2020-01-02T03:04:05+-0130"),
		Fails(u"2020-13-02"),
		Fails(u"2019-02-29"),
		Fails(u"0000-01-01"),
		Fails(u"10000-01-01"),
		Fails(u"2020-01-02T24:00:00Z"),
		Fails(u"2020-01-02T23:60:00Z"),
		Fails(u"2020-01-02T23:59:60Z"),
		Fails(u"2020-01-02T-1:00:00Z"),
		// Numbers beyond 32 bits must not wrap into range: 4294969316 is 2020 + 2^32.
		Fails(u"4294969316-01-02"),
		Fails(u"2020-4294967297-02"),
		Fails(u"2020-01-02T4294967299:00:00Z"),
		Fails(u"99999999999999999999999999999999-01-02"),
	};
	for (const FParseCase& Case : Cases)
	{
		int64 Ticks = Untouched;
		EXPECT_FALSE(FCalendarTime::ParseIso8601(Case.Text, Ticks)) << Utf8Of(Case.Text);
		EXPECT_EQ(Ticks, Untouched) << Utf8Of(Case.Text);
	}
	// A null text is refused like a malformed one, with the output left alone.
	int64 Ticks = Untouched;
	EXPECT_FALSE(FCalendarTime::ParseIso8601(nullptr, Ticks));
	EXPECT_EQ(Ticks, Untouched);
}

TEST(CalendarTimeIso8601, TheWrittenFormReadsBackExactly)
{
	// The end is the first tick after year 9999. Each step is 7919 days plus 123.456 seconds, so
	// the time of day and the milliseconds change along with the date, over 462 samples.
	for (int64 Ticks = 0; Ticks < 3155378976000000000LL; Ticks += 7919LL * 86400 * 10000000 + 1234560000)
	{
		// The written form carries three fraction digits, so only a whole millisecond can read
		// back equal.
		const int64 Millisecond = Ticks - Ticks % FCalendarTime::TicksPerMillisecond;
		const FString Written = FCalendarTime(Millisecond).ToIso8601();
		int64 Read = Untouched;
		ASSERT_TRUE(FCalendarTime::ParseIso8601(*Written, Read)) << Millisecond;
		ASSERT_EQ(Read, Millisecond);
	}
}

TEST(CalendarTimeHttpDate, TheThreeFormsInGmtParse)
{
	const int64 Reference = TicksOf(1994, 11, 6, 8, 49, 37);
	// Three layouts are covered: short weekday with a four-digit year, full weekday with dashes
	// and a two-digit year, and the one with the year last and no GMT. Two-digit years count from
	// 1900, so 05 is 1905, not 2005. Runs of spaces count as one, also at the ends.
	const FParseCase Cases[] = {
		Parses(u"Sun, 06 Nov 1994 08:49:37 GMT", Reference),
		Parses(u"Sunday, 06-Nov-94 08:49:37 GMT", Reference),
		Parses(u"Sunday, 06-Nov-05 08:49:37 GMT", TicksOf(1905, 11, 6, 8, 49, 37)),
		Parses(u"Sun Nov  6 08:49:37 1994", Reference),
		Parses(u"Sun Nov 6 08:49:37 1994", Reference),
		Parses(u"  Sun,   06 Nov 1994 08:49:37 GMT  ", Reference),
		Parses(u"Sun, 6 Nov 1994 8:49:37 GMT", Reference),
		// The weekday is not compared with the date.
		Parses(u"Mon, 06 Nov 1994 08:49:37 GMT", Reference),
		Parses(u"Wednesday, 06-Nov-94 08:49:37 GMT", Reference),
		Parses(u"Thu, 29 Feb 2024 23:59:59 GMT", TicksOf(2024, 2, 29, 23, 59, 59)),
		Parses(u"Mon, 01 Jan 0001 00:00:00 GMT", 0),
	};
	for (const FParseCase& Case : Cases)
	{
		int64 Ticks = Untouched;
		EXPECT_TRUE(FCalendarTime::ParseHttpDate(FString(Case.Text), Ticks)) << Utf8Of(Case.Text);
		EXPECT_EQ(Ticks, Case.Ticks) << Utf8Of(Case.Text);
	}
}

TEST(CalendarTimeHttpDate, MalformedDatesFailAndLeaveTheOutputAlone)
{
	// Names and GMT are matched with their case, and each layout insists on its own weekday form:
	// "Sunday" fails with spaces and "Sun" with dashes. The day is checked against its month, so
	// 31 Nov and 29 Feb 1900 fail. 4294967302 is 6 + 2^32 and would pass as day 6 if it wrapped to
	// 32 bits.
	const FParseCase Cases[] = {
		Fails(u""),
		Fails(u"   "),
		Fails(u"GMT"),
		Fails(u"Sun, 06 Nov 1994 08:49:37 gmt"),
		Fails(u"Sun, 06 Nov 1994 08:49:37 UTC"),
		Fails(u"Sun, 06 Nov 1994 08:49:37"),
		Fails(u"Sun, 06 Nov 1994 08:49:37 GMT GMT"),
		Fails(u"sun, 06 Nov 1994 08:49:37 GMT"),
		Fails(u"Sunday, 06 Nov 1994 08:49:37 GMT"),
		Fails(u"Sun, 06 nov 1994 08:49:37 GMT"),
		Fails(u"Sun, 06 November 1994 08:49:37 GMT"),
		Fails(u"Sun, 06 Nov 94 08:49:37 GMT"),
		Fails(u"Sun, 06 Nov 01994 08:49:37 GMT"),
		Fails(u"Sun, 00 Nov 1994 08:49:37 GMT"),
		Fails(u"Sun, 32 Nov 1994 08:49:37 GMT"),
		Fails(u"Sun, 31 Nov 1994 08:49:37 GMT"),
		Fails(u"Tue, 29 Feb 1900 08:49:37 GMT"),
		Fails(u"Sun, +6 Nov 1994 08:49:37 GMT"),
		Fails(u"Sun, 06 Nov 1994 24:00:00 GMT"),
		Fails(u"Sun, 06 Nov 1994 08:60:00 GMT"),
		Fails(u"Sun, 06 Nov 1994 08:49:60 GMT"),
		Fails(u"Sun, 06 Nov 1994 08:49 GMT"),
		Fails(u"Sun, 06 Nov 1994 08:49:37:00 GMT"),
		Fails(u"Sun, 06 Nov 1994 08::49:37 GMT"),
		Fails(u"Sun, 06 Nov 1994 08:49:3x GMT"),
		Fails(u"Sun, 06 Nov 1994 99999999999999999999:49:37 GMT"),
		Fails(u"Sun, 4294967302 Nov 1994 08:49:37 GMT"),
		Fails(u"Sunda, 06-Nov-94 08:49:37 GMT"),
		Fails(u"Sun, 06-Nov-94 08:49:37 GMT"),
		Fails(u"Sunday, 06-Nov 08:49:37 GMT"),
		Fails(u"Sunday, 06-Nov-94-1 08:49:37 GMT"),
		// Only two digits of year: a four-digit year here is not 1900 + 1994.
		Fails(u"Sunday, 06-Nov-1994 08:49:37 GMT"),
		Fails(u"Sun Nov 006 08:49:37 1994"),
		Fails(u"Sun Nov  6 08:49:37 94"),
		Fails(u"Sun 6 Nov 08:49:37 1994"),
		Fails(u"Sunday Nov  6 08:49:37 1994"),
	};
	for (const FParseCase& Case : Cases)
	{
		int64 Ticks = Untouched;
		EXPECT_FALSE(FCalendarTime::ParseHttpDate(FString(Case.Text), Ticks)) << Utf8Of(Case.Text);
		EXPECT_EQ(Ticks, Untouched) << Utf8Of(Case.Text);
	}
	// Units after a zero unit inside the string are part of the text, not past its end.
	const FString WithZero(u"Sun, 06 Nov 1994 08:49:37 GMT\0x", 31);
	// The 31 units are the 29 of a valid date, the zero and an "x"; a parser stopping at the zero
	// would accept them.
	int64 Ticks = Untouched;
	EXPECT_FALSE(FCalendarTime::ParseHttpDate(WithZero, Ticks));
	EXPECT_EQ(Ticks, Untouched);
}
