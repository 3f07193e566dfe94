/*
 * Covers the calendar value apart from parsing: fields to ticks and back, validation, formatting,
 * Unix seconds and the clock. Ticks are 100 nanoseconds counted from 0001-01-01, and the value
 * stores any int64, so several tests go past year 9999 and to the ends of the integer range. Dates
 * are checked against std::chrono, so that an error shared by both conversion directions cannot
 * hide. Later tests build their inputs with the field constructor checked here.
 */
#include "Misc/CalendarTime.h"
#include "TestText.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <string>

namespace
{
// The order is that of the constructor and of Validate, so table rows read as a date followed by a
// time.
struct FFields
{
	int32 Year, Month, Day, Hour, Minute, Second, Millisecond;
};

FCalendarTime Make(const FFields& F)
{
	return FCalendarTime(F.Year, F.Month, F.Day, F.Hour, F.Minute, F.Second, F.Millisecond);
}

// The tick count of a civil date by the standard library's calendar, independent of ours.
int64 ReferenceTicks(int32 Year, int32 Month, int32 Day)
{
	using namespace std::chrono;
	const sys_days Date = year{Year} / month{static_cast<unsigned>(Month)} / day{static_cast<unsigned>(Day)};
	// sys_days counts from 1970-01-01, negative before it, so the ticks of that day are added. For
	// 2000-03-01: 11017 days * 864000000000 + 621355968000000000 = 630874656000000000.
	return 621355968000000000LL + static_cast<int64>(Date.time_since_epoch().count()) * FCalendarTime::TicksPerDay;
}
} // namespace

TEST(CalendarTimeConstruction, KnownDatesGiveTheirTickCounts)
{
	struct FCase
	{
		FFields Fields;
		int64 Ticks;
	};
	// The small rows fix the units: one millisecond is 10000 ticks and one day 864000000000. The
	// last row is the final millisecond of year 9999.
	const FCase Cases[] = {
		{{1, 1, 1, 0, 0, 0, 0}, 0},
		{{1, 1, 1, 0, 0, 0, 1}, 10000},
		{{1, 1, 2, 0, 0, 0, 0}, 864000000000},
		{{1970, 1, 1, 0, 0, 0, 0}, 621355968000000000},
		{{2000, 3, 1, 0, 0, 0, 0}, 630874656000000000},
		{{2020, 1, 2, 3, 4, 5, 678}, 637135310456780000},
		{{9999, 12, 31, 23, 59, 59, 999}, 3155378975999990000},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Make(Case.Fields).GetTicks(), Case.Ticks) << Case.Fields.Year << "-" << Case.Fields.Month << "-" << Case.Fields.Day;
	}
	EXPECT_EQ(FCalendarTime::UnixEpoch.GetTicks(), 621355968000000000);
}

TEST(CalendarTimeConstruction, EveryDateAgreesWithTheStandardCalendarBothWays)
{
	// A day in every week of every year, and every day around the century leap rules.
	for (int64 Day = 0; Day < 3652059; Day += 7)
	{
		// Day 0 is 0001-01-01. Years 1 to 9999 hold 3652059 days, so the loop bound keeps each
		// value inside the calendar.
		const FCalendarTime Value(Day * FCalendarTime::TicksPerDay);
		int32 Year, Month, Day0;
		Value.GetDate(Year, Month, Day0);
		ASSERT_EQ(ReferenceTicks(Year, Month, Day0), Value.GetTicks()) << "day " << Day;
		// The other direction: the fields just read must build the same tick count again.
		ASSERT_EQ(FCalendarTime(Year, Month, Day0).GetTicks(), Value.GetTicks()) << "day " << Day;
	}
	for (const int32 Year : {1600, 1700, 1900, 2000, 2100, 2400})
	{
		for (int32 Month = 1; Month <= 3; ++Month)
		{
			for (int32 Day = 1; Day <= 31; ++Day)
			{
				// Skips days the month lacks, such as 30 February, or 29 February in 1700, 1900
				// and 2100; the constructor would log an error and give tick 0 for them.
				if (FCalendarTime::Validate(Year, Month, Day, 0, 0, 0, 0))
				{
					ASSERT_EQ(FCalendarTime(Year, Month, Day).GetTicks(), ReferenceTicks(Year, Month, Day)) << Year << "-" << Month << "-" << Day;
				}
			}
		}
	}
}

TEST(CalendarTimeConstruction, ValidationKeepsEveryFieldInItsRange)
{
	struct FCase
	{
		FFields Fields;
		bool bValid;
	};
	// Each refused row but the last breaks a single field, so a missing check shows up by itself.
	// Years divisible by 100 are leap years only if 400 divides them: 2000 passes and 1900 fails.
	// Second 60 is refused, so leap seconds cannot be expressed.
	const FCase Cases[] = {
		{{2000, 2, 29, 0, 0, 0, 0}, true},
		{{2020, 2, 29, 0, 0, 0, 0}, true},
		{{1900, 2, 29, 0, 0, 0, 0}, false},
		{{2019, 2, 29, 0, 0, 0, 0}, false},
		{{2019, 2, 28, 0, 0, 0, 0}, true},
		{{2019, 4, 31, 0, 0, 0, 0}, false},
		{{2019, 12, 31, 23, 59, 59, 999}, true},
		{{1, 1, 1, 0, 0, 0, 0}, true},
		{{0, 1, 1, 0, 0, 0, 0}, false},
		{{9999, 12, 31, 0, 0, 0, 0}, true},
		{{10000, 1, 1, 0, 0, 0, 0}, false},
		{{2019, 0, 1, 0, 0, 0, 0}, false},
		{{2019, 13, 1, 0, 0, 0, 0}, false},
		{{2019, 1, 0, 0, 0, 0, 0}, false},
		{{2019, 1, 32, 0, 0, 0, 0}, false},
		{{2019, 1, 1, 24, 0, 0, 0}, false},
		{{2019, 1, 1, 0, 60, 0, 0}, false},
		{{2019, 1, 1, 0, 0, 60, 0}, false},
		{{2019, 1, 1, 0, 0, 0, 1000}, false},
		{{2019, 1, 1, -1, 0, 0, 0}, false},
		{{2019, 1, 1, 0, -1, 0, 0}, false},
		{{2019, 1, 1, 0, 0, -1, 0}, false},
		{{2019, 1, 1, 0, 0, 0, -1}, false},
		{{INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN}, false},
	};
	for (const FCase& Case : Cases)
	{
		const FFields& F = Case.Fields;
		EXPECT_EQ(FCalendarTime::Validate(F.Year, F.Month, F.Day, F.Hour, F.Minute, F.Second, F.Millisecond), Case.bValid)
			<< F.Year << "-" << F.Month << "-" << F.Day << " " << F.Hour << ":" << F.Minute << ":" << F.Second << "." << F.Millisecond;
	}
}

TEST(CalendarTimeConstruction, InvalidFieldsLogTheFatalLineAndGiveTickZeroWithoutEndingTheProcess)
{
	// Capturing must begin before the constructor runs, since that is where the line is logged.
	testing::internal::CaptureStderr();
	const FCalendarTime Invalid(2019, 2, 29, 1, 2, 3, 4);
	const std::string Logged = testing::internal::GetCapturedStderr();
	EXPECT_EQ(Invalid.GetTicks(), 0);
	EXPECT_NE(Logged.find("Invalid Date values. Y:2019, M:2, D:29, H:1, M:2, S:3, Ms:4"), std::string::npos) << Logged;
}

TEST(CalendarTimeFields, TimeOfDayDayOfYearAndTwelveHourClock)
{
	struct FCase
	{
		FFields Fields;
		int32 DayOfYear;
		int32 Hour12;
	};
	// 1 March is day 31 + 29 + 1 = 61 in 2020 and day 60 in 2019. On the twelve-hour clock, hours
	// 0 and 12 both read 12, and 13 reads 1.
	const FCase Cases[] = {
		{{2020, 1, 1, 0, 30, 0, 0}, 1, 12},
		{{2020, 3, 1, 1, 0, 0, 0}, 61, 1},
		{{2019, 3, 1, 11, 59, 59, 999}, 60, 11},
		{{2020, 12, 31, 12, 0, 0, 0}, 366, 12},
		{{2019, 12, 31, 13, 1, 2, 3}, 365, 1},
		{{1900, 12, 31, 23, 0, 0, 0}, 365, 11},
	};
	for (const FCase& Case : Cases)
	{
		const FCalendarTime Value = Make(Case.Fields);
		// Adds the date to each failure message in this pass, since the checks below print bare
		// numbers.
		SCOPED_TRACE(Utf8Of(Value.ToIso8601()));
		EXPECT_EQ(Value.GetYear(), Case.Fields.Year);
		EXPECT_EQ(Value.GetMonth(), Case.Fields.Month);
		EXPECT_EQ(Value.GetDay(), Case.Fields.Day);
		EXPECT_EQ(Value.GetHour(), Case.Fields.Hour);
		EXPECT_EQ(Value.GetMinute(), Case.Fields.Minute);
		EXPECT_EQ(Value.GetSecond(), Case.Fields.Second);
		EXPECT_EQ(Value.GetMillisecond(), Case.Fields.Millisecond);
		EXPECT_EQ(Value.GetDayOfYear(), Case.DayOfYear);
		EXPECT_EQ(Value.GetHour12(), Case.Hour12);
	}
}

TEST(CalendarTimeFormat, CodesWriteTheirFieldsAndOtherUnitsAreCopied)
{
	const FCalendarTime Morning(2005, 3, 7, 0, 30, 9, 45);
	const FCalendarTime Evening(2020, 12, 31, 23, 5, 6, 7);
	const FCalendarTime YearFive(5, 1, 2, 12, 0, 0, 0);
	struct FCase
	{
		FCalendarTime Value;
		const TCHAR* Format;
		const char16_t* Expected;
	};
	// Numbers are padded with zeros to a fixed width: 7 March 2005 is day 31 + 28 + 7 = 66,
	// written 066. An unknown code loses its percent sign but keeps its letter, so "%q" gives "q",
	// and a lone percent sign at the end vanishes.
	const FCase Cases[] = {
		{Morning, u"%Y.%m.%d-%H.%M.%S", u"2005.03.07-00.30.09"},
		{Morning, u"%Y-%m-%dT%H:%M:%S.%sZ", u"2005-03-07T00:30:09.045Z"},
		{Morning, u"%h %a %A", u"12 am AM"},
		{Evening, u"%h %a %A", u"11 pm PM"},
		{YearFive, u"%h %a %A", u"12 pm PM"},
		{Morning, u"%y %D", u"05 066"},
		{Evening, u"%y %D", u"20 366"},
		{YearFive, u"%Y %y", u"0005 05"},
		{Morning, u"100%% %q %", u"100% q "},
		{Morning, u"%", u""},
		{Morning, u"", u""},
		{Morning, u"plain text", u"plain text"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Text(Case.Value.ToString(Case.Format)), Case.Expected) << Utf8Of(FString(Case.Format));
	}
	EXPECT_EQ(Text(Morning.ToString()), u"2005.03.07-00.30.09");
	EXPECT_EQ(Text(Evening.ToIso8601()), u"2020-12-31T23:05:06.007Z");
	// A null format gives empty text.
	EXPECT_TRUE(Morning.ToString(nullptr).IsEmpty());
}

TEST(CalendarTimeFormat, LongFormatsKeepEveryUnit)
{
	// Far longer than any internal buffer, with codes straddling every chunk boundary.
	std::u16string Format;
	std::u16string Expected;
	for (int32 Index = 0; Index < 300; ++Index)
	{
		Format += u"%Y-x";
		Expected += u"2020-x";
	}
	// 1200 units of format grow to 1800 units of text, as each "%Y" becomes four digits.
	const FString Result = FCalendarTime(2020, 1, 2).ToString(Format.c_str());
	EXPECT_EQ(Text(Result), Expected);
	// The terminator must directly follow the last unit.
	EXPECT_EQ((*Result)[Result.Len()], 0);
}

TEST(CalendarTimeFormat, ValuesOutsideTheCalendarStillFormat)
{
	// Two values before tick 0 and two from the first tick after year 9999 onwards. Only non-empty
	// text is required of them.
	const int64 Outside[] = {LLONG_MIN, -1, 3155378976000000000, LLONG_MAX};
	for (const int64 Ticks : Outside)
	{
		const FCalendarTime Value(Ticks);
		EXPECT_FALSE(Value.ToString(u"%Y %y %m %d %D %H %h %a %M %S %s").IsEmpty()) << Ticks;
	}
	// The year is not cut to four digits: the tick after 9999 reads as 10000.
	EXPECT_EQ(Text(FCalendarTime(3155378976000000000LL).ToString()), u"10000.01.01-00.00.00");
}

TEST(CalendarTimeUnixSeconds, SecondsAreTruncatedTowardZero)
{
	const int64 Epoch = FCalendarTime::UnixEpoch.GetTicks();
	struct FCase
	{
		int64 Ticks;
		int64 Seconds;
	};
	// 1.5 seconds before the epoch gives -1, where rounding down would give -2, and half a second
	// before gives 0. LLONG_MIN minus the epoch's ticks does not fit in int64, so the expected
	// value divides before it subtracts.
	const FCase Cases[] = {
		{Epoch, 0},
		{Epoch + 15000000, 1},
		{Epoch - 15000000, -1},
		{Epoch - 5000000, 0},
		{Epoch - 10000000, -1},
		{0, -62135596800},
		{FCalendarTime(2020, 1, 2, 3, 4, 5).GetTicks(), 1577934245},
		{LLONG_MIN, LLONG_MIN / 10000000 - 62135596800},
		{LLONG_MAX, LLONG_MAX / 10000000 - 62135596800},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(DateTimeToUnixSeconds(FCalendarTime(Case.Ticks)), Case.Seconds) << Case.Ticks;
	}
}

TEST(CalendarTimeUnixSeconds, SecondsBecomeTicksAndSaturateBeyondTheRange)
{
	const int64 Epoch = FCalendarTime::UnixEpoch.GetTicks();
	// The last Unix second whose ticks still fit: LLONG_MAX / 10000000 is the count of whole
	// seconds since year 1, less the 62135596800 up to 1970.
	const int64 MostSeconds = LLONG_MAX / 10000000 - 62135596800;
	struct FCase
	{
		int64 Seconds;
		int64 Ticks;
	};
	// One second past either limit gives LLONG_MAX or LLONG_MIN instead of wrapping. The limits
	// themselves convert exactly, to multiples of 10000000 that fall slightly short of the
	// integer's ends.
	const FCase Cases[] = {
		{0, Epoch},
		{1577934245, FCalendarTime(2020, 1, 2, 3, 4, 5).GetTicks()},
		{-62135596800, 0},
		{-1, Epoch - 10000000},
		{MostSeconds, (MostSeconds + 62135596800) * 10000000},
		{MostSeconds + 1, LLONG_MAX},
		{LLONG_MAX, LLONG_MAX},
		{LLONG_MIN / 10000000 - 62135596800, (LLONG_MIN / 10000000) * 10000000},
		{LLONG_MIN / 10000000 - 62135596801, LLONG_MIN},
		{LLONG_MIN, LLONG_MIN},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(DateTimeFromUnixSeconds(Case.Seconds).GetTicks(), Case.Ticks) << Case.Seconds;
	}
}

TEST(CalendarTimeClock, UtcNowAndNowFollowTheSystemClockToTheMillisecond)
{
	const auto Before = std::chrono::system_clock::now();
	const FCalendarTime Utc = FCalendarTime::UtcNow();
	const FCalendarTime Local = FCalendarTime::Now();
	const auto After = std::chrono::system_clock::now();

	// A microsecond is 10 ticks.
	const auto TicksOf = [](std::chrono::system_clock::time_point Point) {
		return FCalendarTime::UnixEpoch.GetTicks()
			+ std::chrono::duration_cast<std::chrono::microseconds>(Point.time_since_epoch()).count() * 10;
	};
	// UtcNow drops the part below a millisecond, so it may lie up to one millisecond before the
	// earlier reading. The upper bound needs no such allowance.
	EXPECT_GE(Utc.GetTicks(), TicksOf(Before) - FCalendarTime::TicksPerMillisecond);
	EXPECT_LE(Utc.GetTicks(), TicksOf(After));
	EXPECT_EQ(Utc.GetTicks() % FCalendarTime::TicksPerMillisecond, 0);
	EXPECT_EQ(Local.GetTicks() % FCalendarTime::TicksPerMillisecond, 0);

	const time_t Seconds = std::time(nullptr);
	tm LocalFields{};
	localtime_r(&Seconds, &LocalFields);
	// tm_gmtoff is in seconds, positive east of Greenwich.
	const int64 OffsetTicks = static_cast<int64>(LocalFields.tm_gmtoff) * FCalendarTime::TicksPerSecond;
	// The two clock readings are taken one after the other, so they may differ by more than the
	// zone offset; two seconds of slack absorb that.
	EXPECT_NEAR(static_cast<double>(Local.GetTicks() - Utc.GetTicks() - OffsetTicks), 0.0, 2.0 * FCalendarTime::TicksPerSecond);
}
