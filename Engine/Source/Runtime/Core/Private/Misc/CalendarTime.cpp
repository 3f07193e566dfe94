#include "Misc/CalendarTime.h"

#include "Logging/CoreLogChannels.h"

#include <climits>

namespace
{
constexpr TCHAR InvalidDateValuesLine[] = u"Invalid Date values. Y:%d, M:%d, D:%d, H:%d, M:%d, S:%d, Ms:%d";

constexpr int64 UnixEpochSeconds = FCalendarTime::UnixEpoch.GetTicks() / FCalendarTime::TicksPerSecond;
static_assert(UnixEpochSeconds * FCalendarTime::TicksPerSecond == FCalendarTime::UnixEpoch.GetTicks());

// Collects the units of a formatted date in a stack buffer and hands them to the string in chunks,
// so a format of any length costs a few appends rather than one per unit.
class FDateTextWriter
{
public:
	void Put(TCHAR Unit)
	{
		MakeRoom(1);
		Buffer[Count++] = Unit;
	}

	void PutText(const char* Text)
	{
		for (; *Text; ++Text)
		{
			Put(static_cast<TCHAR>(*Text));
		}
	}

	// As "%0<Width>i" writes Value: zeros after the sign up to Width units, the sign counted.
	void PutPadded(int64 Value, int32 Width)
	{
		TCHAR Digits[24];
		int32 DigitCount = 0;
		uint64 Magnitude = Value < 0 ? 0 - static_cast<uint64>(Value) : static_cast<uint64>(Value);
		do
		{
			Digits[DigitCount++] = static_cast<TCHAR>(u'0' + Magnitude % 10);
			Magnitude /= 10;
		} while (Magnitude != 0);
		const int32 DigitWidth = Value < 0 ? Width - 1 : Width;
		MakeRoom(2 + (DigitWidth > DigitCount ? DigitWidth : DigitCount));
		if (Value < 0)
		{
			Buffer[Count++] = u'-';
		}
		for (int32 Pad = DigitCount; Pad < DigitWidth; ++Pad)
		{
			Buffer[Count++] = u'0';
		}
		while (DigitCount > 0)
		{
			Buffer[Count++] = Digits[--DigitCount];
		}
	}

	FString Finish()
	{
		Flush();
		return static_cast<FString&&>(Result);
	}

private:
	static constexpr int32 Capacity = 128;

	void MakeRoom(int32 Units)
	{
		if (Count + Units > Capacity)
		{
			Flush();
		}
	}

	void Flush()
	{
		if (Count != 0)
		{
			Result.AppendChars(Buffer, Count);
			Count = 0;
		}
	}

	TCHAR Buffer[Capacity];
	int32 Count = 0;
	FString Result;
};
} // namespace

void FCalendarTime::ReportInvalidDate(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second,
	int32 Millisecond)
{
	QNV_LOG(LogCore, Fatal, InvalidDateValuesLine, Year, Month, Day, Hour, Minute, Second, Millisecond);
}

void FCalendarTime::GetDate(int32& OutYear, int32& OutMonth, int32& OutDay) const
{
	// Julian day number to Gregorian date (Fliegel and Van Flandern); day 0 of the tick count is
	// Julian day 1,721,426. Every intermediate stays far inside 64 bits for any tick count.
	int64 L = Ticks / TicksPerDay + 1721426 + 68569;
	const int64 N = 4 * L / 146097;
	L = L - (146097 * N + 3) / 4;
	int64 I = 4000 * (L + 1) / 1461001;
	L = L - 1461 * I / 4 + 31;
	int64 J = 80 * L / 2447;
	const int64 K = L - 2447 * J / 80;
	L = J / 11;
	J = J + 2 - 12 * L;
	I = 100 * (N - 49) + I + L;
	OutYear = static_cast<int32>(I);
	OutMonth = static_cast<int32>(J);
	OutDay = static_cast<int32>(K);
}

int32 FCalendarTime::GetYear() const
{
	int32 Year, Month, Day;
	GetDate(Year, Month, Day);
	return Year;
}

int32 FCalendarTime::GetMonth() const
{
	int32 Year, Month, Day;
	GetDate(Year, Month, Day);
	return Month;
}

int32 FCalendarTime::GetDay() const
{
	int32 Year, Month, Day;
	GetDate(Year, Month, Day);
	return Day;
}

int32 FCalendarTime::GetDayOfYear() const
{
	int32 Year, Month, Day;
	GetDate(Year, Month, Day);
	// The day of the month plus the days of the months before it. Month only lies outside 1 to 12
	// for tick counts far outside the calendar; the table is then left alone.
	if (Month < 1 || Month > 12)
	{
		return Day;
	}
	return Day + DaysBeforeMonth[Month - 1] + (Month > 2 && IsLeapYear(Year) ? 1 : 0);
}

int32 FCalendarTime::GetHour() const
{
	return static_cast<int32>((Ticks / TicksPerHour) % 24);
}

int32 FCalendarTime::GetHour12() const
{
	const int32 Hour = GetHour();
	if (Hour > 12)
	{
		return Hour - 12;
	}
	return Hour == 0 ? 12 : Hour;
}

int32 FCalendarTime::GetMinute() const
{
	return static_cast<int32>((Ticks / TicksPerMinute) % 60);
}

int32 FCalendarTime::GetSecond() const
{
	return static_cast<int32>((Ticks / TicksPerSecond) % 60);
}

int32 FCalendarTime::GetMillisecond() const
{
	return static_cast<int32>((Ticks / TicksPerMillisecond) % 1000);
}

FString FCalendarTime::ToString(const TCHAR* Format) const
{
	if (!Format)
	{
		return FString();
	}
	// Every field once, whatever the format asks for: the date costs one conversion, not one per code.
	int32 Year, Month, Day;
	GetDate(Year, Month, Day);
	const int32 Hour = GetHour();
	FDateTextWriter Writer;
	for (const TCHAR* Unit = Format; *Unit; ++Unit)
	{
		if (*Unit != u'%')
		{
			Writer.Put(*Unit);
			continue;
		}
		++Unit;
		switch (*Unit)
		{
		case 0:
			return Writer.Finish();
		case u'a':
			Writer.PutText(Hour < 12 ? "am" : "pm");
			break;
		case u'A':
			Writer.PutText(Hour < 12 ? "AM" : "PM");
			break;
		case u'd':
			Writer.PutPadded(Day, 2);
			break;
		case u'D':
			Writer.PutPadded(GetDayOfYear(), 3);
			break;
		case u'm':
			Writer.PutPadded(Month, 2);
			break;
		case u'y':
			Writer.PutPadded(Year % 100, 2);
			break;
		case u'Y':
			Writer.PutPadded(Year, 4);
			break;
		case u'h':
			Writer.PutPadded(GetHour12(), 2);
			break;
		case u'H':
			Writer.PutPadded(Hour, 2);
			break;
		case u'M':
			Writer.PutPadded(GetMinute(), 2);
			break;
		case u'S':
			Writer.PutPadded(GetSecond(), 2);
			break;
		case u's':
			Writer.PutPadded(GetMillisecond(), 3);
			break;
		default:
			Writer.Put(*Unit);
			break;
		}
	}
	return Writer.Finish();
}

FString FCalendarTime::ToString() const
{
	return ToString(u"%Y.%m.%d-%H.%M.%S");
}

FString FCalendarTime::ToIso8601() const
{
	return ToString(u"%Y-%m-%dT%H:%M:%S.%sZ");
}

int64 DateTimeToUnixSeconds(FCalendarTime DateTime)
{
	// (ticks - epoch ticks) / ticks per second, truncated toward zero, without forming the
	// difference: it overflows for tick counts near the most negative value.
	const int64 Ticks = DateTime.GetTicks();
	const int64 WholeSeconds = Ticks / FCalendarTime::TicksPerSecond;
	const int64 Remainder = Ticks % FCalendarTime::TicksPerSecond;
	int64 Seconds = WholeSeconds - UnixEpochSeconds;
	if (Seconds > 0 && Remainder < 0)
	{
		--Seconds;
	}
	else if (Seconds < 0 && Remainder > 0)
	{
		++Seconds;
	}
	return Seconds;
}

FCalendarTime DateTimeFromUnixSeconds(int64 Seconds)
{
	// The epoch is a whole number of seconds, so the sum is formed in seconds, where it cannot
	// overflow, and only then scaled.
	constexpr int64 MostSeconds = LLONG_MAX / FCalendarTime::TicksPerSecond;
	constexpr int64 LeastSeconds = LLONG_MIN / FCalendarTime::TicksPerSecond;
	if (Seconds > MostSeconds - UnixEpochSeconds)
	{
		return FCalendarTime(static_cast<int64>(LLONG_MAX));
	}
	const int64 SecondsSinceYearOne = Seconds + UnixEpochSeconds;
	if (SecondsSinceYearOne < LeastSeconds)
	{
		return FCalendarTime(static_cast<int64>(LLONG_MIN));
	}
	return FCalendarTime(SecondsSinceYearOne * FCalendarTime::TicksPerSecond);
}
