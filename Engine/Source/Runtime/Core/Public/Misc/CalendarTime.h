// FCalendarTime: the library's date-time value, a signed count of 100-nanosecond ticks since
// 0001-01-01 00:00:00.000 of the proleptic Gregorian calendar. The value carries no time zone; the
// library keeps UTC values except where a function says local time. A plain value: copy it freely,
// any thread may use its own copies.
// The parsers read texts from outside (JSON bodies, HTTP headers): they never read past the end of
// the text, never overflow, and leave their output untouched when they fail.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

#include <compare>

class FCalendarTime
{
public:
	static constexpr int64 TicksPerMillisecond = 10000;
	static constexpr int64 TicksPerSecond = 10000000;
	static constexpr int64 TicksPerMinute = 600000000;
	static constexpr int64 TicksPerHour = 36000000000;
	static constexpr int64 TicksPerDay = 864000000000;

	// 1970-01-01 00:00:00, built through the field constructor.
	static const FCalendarTime UnixEpoch;

	constexpr FCalendarTime() = default;
	constexpr explicit FCalendarTime(int64 InTicks)
		: Ticks(InTicks)
	{
	}
	// Fields that Validate refuses write a Fatal line to the core log and give tick 0; the process
	// goes on. Parsers validate first, so only a programming error gets there.
	constexpr FCalendarTime(int32 Year, int32 Month, int32 Day, int32 Hour = 0, int32 Minute = 0, int32 Second = 0,
		int32 Millisecond = 0)
	{
		if (!Validate(Year, Month, Day, Hour, Minute, Second, Millisecond))
		{
			ReportInvalidDate(Year, Month, Day, Hour, Minute, Second, Millisecond);
			return;
		}
		Ticks = DaysBeforeDate(Year, Month, Day) * TicksPerDay + Hour * TicksPerHour + Minute * TicksPerMinute
			+ Second * TicksPerSecond + Millisecond * TicksPerMillisecond;
	}

	// Divisible by 4 and not by 100, or divisible by 400.
	static constexpr bool IsLeapYear(int32 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }
	// Year 1 to 9999, Month 1 to 12, Day within the month, Hour 0 to 23, Minute and Second 0 to 59,
	// Millisecond 0 to 999.
	static constexpr bool Validate(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second,
		int32 Millisecond)
	{
		if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1)
		{
			return false;
		}
		const int32 DaysInMonth = DaysPerMonth[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0);
		return Day <= DaysInMonth && Hour >= 0 && Hour <= 23 && Minute >= 0 && Minute <= 59 && Second >= 0
			&& Second <= 59 && Millisecond >= 0 && Millisecond <= 999;
	}

	// The system clock read as UTC or as local time, to the millisecond.
	static FCalendarTime UtcNow();
	static FCalendarTime Now();

	constexpr int64 GetTicks() const { return Ticks; }

	// Calendar fields. Values outside 0001-01-01 to 9999-12-31 give fields no date has, but never
	// fail.
	void GetDate(int32& OutYear, int32& OutMonth, int32& OutDay) const;
	int32 GetYear() const;
	int32 GetMonth() const;
	int32 GetDay() const;
	// 1 for the first of January.
	int32 GetDayOfYear() const;
	int32 GetHour() const;
	// 1 to 12: midnight and noon show 12.
	int32 GetHour12() const;
	int32 GetMinute() const;
	int32 GetSecond() const;
	int32 GetMillisecond() const;

	// The text of the value by these codes; every other character is copied, "%" followed by a
	// character that is no code gives that character ("%%" gives "%"), and a "%" at the very end
	// ends the text. A null Format gives the empty string.
	//   %a "am"/"pm"   %A "AM"/"PM"   %d day of month (2 digits)   %D day of year (3 digits)
	//   %m month (2)   %y year mod 100 (2)   %Y year (4)   %h hour on the 12-hour clock (2)
	//   %H hour (2)    %M minute (2)   %S second (2)   %s millisecond (3)
	FString ToString(const TCHAR* Format) const;
	// "%Y.%m.%d-%H.%M.%S", the form of log lines and dumps.
	FString ToString() const;
	// "%Y-%m-%dT%H:%M:%S.%sZ", the form of JSON bodies; ParseIso8601 reads it back.
	FString ToIso8601() const;

	// ISO 8601 as backends write it, in a zero-terminated text:
	//   year, any one character, month, any one character, day (each a decimal integer as the C
	//   library reads one: leading white space and a sign are allowed), then either the end, or "T",
	//   hour, any one character, minute, any one character, second; then optionally "." with 1 to 18
	//   digits (milliseconds, rounded half up past the third digit), then the end, "Z", or an offset
	//   "+hhmm", "+hh" or "+hh:mm" (or with "-"), after which the text must end.
	// The fields must form a valid date and time; the offset is subtracted, so the result is UTC.
	static bool ParseIso8601(const TCHAR* Text, int64& OutTicks);
	// The three forms of HTTP dates, all in GMT, names compared case-sensitively:
	//   "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" (the year is 1900 plus the
	//   two digits) and "Sun Nov  6 08:49:37 1994". The weekday is not checked against the date.
	static bool ParseHttpDate(const FString& Text, int64& OutTicks);

	friend constexpr bool operator==(FCalendarTime A, FCalendarTime B) { return A.Ticks == B.Ticks; }
	friend constexpr auto operator<=>(FCalendarTime A, FCalendarTime B) { return A.Ticks <=> B.Ticks; }

private:
	static constexpr int32 DaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	static constexpr int32 DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

	// Only for fields that Validate accepted.
	static constexpr int64 DaysBeforeDate(int32 Year, int32 Month, int32 Day)
	{
		const int64 PastYears = Year - 1;
		return PastYears * 365 + PastYears / 4 - PastYears / 100 + PastYears / 400 + DaysBeforeMonth[Month - 1]
			+ (Month > 2 && IsLeapYear(Year) ? 1 : 0) + Day - 1;
	}

	static void ReportInvalidDate(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second,
		int32 Millisecond);

	int64 Ticks = 0;
};

inline constexpr FCalendarTime FCalendarTime::UnixEpoch(1970, 1, 1, 0, 0, 0, 0);

// Whole seconds since the Unix epoch, truncated toward zero (1.5 s before the epoch gives -1).
int64 DateTimeToUnixSeconds(FCalendarTime DateTime);
// The epoch plus Seconds. Seconds beyond what 64-bit ticks can hold give the most negative or the
// most positive tick count instead of wrapping.
FCalendarTime DateTimeFromUnixSeconds(int64 Seconds);
