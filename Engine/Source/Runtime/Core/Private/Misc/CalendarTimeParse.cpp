// The date parsers. Their texts come from outside (JSON bodies and HTTP headers of the backend), so
// every read is bounded: the ISO 8601 reader stops at the terminator before looking at the unit
// after it, the HTTP reader walks the string's own units only, and every number is read with a
// saturating reader, so an absurd run of digits gives an out-of-range field (and failure) rather
// than an overflow or a wrapped value that happens to validate.
#include "Misc/CalendarTime.h"

namespace
{
// Numbers above this are all equally out of range for every field.
constexpr int64 SaturatedNumber = 0x7fffffffLL + 1;

bool IsDigit(TCHAR Unit)
{
	return Unit >= u'0' && Unit <= u'9';
}

// White space as the C library's number readers skip it.
bool IsNumberLeadingSpace(TCHAR Unit)
{
	return Unit == u' ' || (Unit >= u'\t' && Unit <= u'\r');
}

int32 ClampToInt32(int64 Value)
{
	if (Value > 0x7fffffffLL)
	{
		return 0x7fffffff;
	}
	if (Value < -0x7fffffffLL - 1)
	{
		return -0x7fffffff - 1;
	}
	return static_cast<int32>(Value);
}

// Reads a decimal integer as strtol does (white space, an optional sign, digits) from a
// zero-terminated text. False when no digit follows, with Cursor left where it was; otherwise
// Cursor moves past the digits and Out is the value clamped to int32.
bool ReadCDecimal(const TCHAR*& Cursor, int32& Out)
{
	const TCHAR* Unit = Cursor;
	while (IsNumberLeadingSpace(*Unit))
	{
		++Unit;
	}
	const bool bNegative = *Unit == u'-';
	if (*Unit == u'+' || *Unit == u'-')
	{
		++Unit;
	}
	if (!IsDigit(*Unit))
	{
		return false;
	}
	int64 Value = 0;
	for (; IsDigit(*Unit); ++Unit)
	{
		if (Value < SaturatedNumber)
		{
			Value = Value * 10 + (*Unit - u'0');
		}
	}
	Out = ClampToInt32(bNegative ? -Value : Value);
	Cursor = Unit;
	return true;
}

// One field of the ISO 8601 text followed by one separator of any kind, which must not be the
// terminator (skipping it would leave the text).
bool ReadFieldAndSeparator(const TCHAR*& Cursor, int32& Out)
{
	if (!ReadCDecimal(Cursor, Out) || *Cursor == 0)
	{
		return false;
	}
	++Cursor;
	return true;
}

// Exactly two digits.
bool ReadTwoDigits(const TCHAR* Unit, int32& Out)
{
	if (!IsDigit(Unit[0]) || !IsDigit(Unit[1]))
	{
		return false;
	}
	Out = (Unit[0] - u'0') * 10 + (Unit[1] - u'0');
	return true;
}

// ".ddd" after the seconds: 1 to 18 digits scaled to milliseconds, rounded half up beyond three.
// The result may be 1000, which the validation then refuses.
bool ReadFraction(const TCHAR*& Cursor, int32& OutMilliseconds)
{
	int64 Value = 0;
	int32 DigitCount = 0;
	const TCHAR* Unit = Cursor;
	for (; IsDigit(*Unit); ++Unit)
	{
		if (++DigitCount > 18)
		{
			return false;
		}
		Value = Value * 10 + (*Unit - u'0');
	}
	if (DigitCount == 0)
	{
		return false;
	}
	if (DigitCount < 3)
	{
		Value *= DigitCount == 1 ? 100 : 10;
	}
	else if (DigitCount > 3)
	{
		int64 Divisor = 1;
		for (int32 Extra = 3; Extra < DigitCount; ++Extra)
		{
			Divisor *= 10;
		}
		Value = (Value + Divisor / 2) / Divisor;
	}
	OutMilliseconds = static_cast<int32>(Value);
	Cursor = Unit;
	return true;
}

// "Z", nothing, or "+hhmm", "+hh", "+hh:mm" (or "-"); the text must end after it. Out is the
// offset in ticks with its sign, to be subtracted from the local reading.
bool ReadZone(const TCHAR* Cursor, int64& OutOffsetTicks)
{
	OutOffsetTicks = 0;
	if (*Cursor == u'Z')
	{
		return Cursor[1] == 0;
	}
	if (*Cursor == 0)
	{
		return true;
	}
	if (*Cursor != u'+' && *Cursor != u'-')
	{
		return false;
	}
	const bool bNegative = *Cursor == u'-';
	++Cursor;
	int32 DigitCount = 0;
	while (DigitCount < 5 && IsDigit(Cursor[DigitCount]))
	{
		++DigitCount;
	}
	int32 Hours = 0;
	int32 Minutes = 0;
	if (DigitCount == 4)
	{
		ReadTwoDigits(Cursor, Hours);
		ReadTwoDigits(Cursor + 2, Minutes);
		Cursor += 4;
	}
	else if (DigitCount == 2)
	{
		ReadTwoDigits(Cursor, Hours);
		Cursor += 2;
		if (*Cursor == u':')
		{
			++Cursor;
			if (!ReadTwoDigits(Cursor, Minutes) || IsDigit(Cursor[2]))
			{
				return false;
			}
			Cursor += 2;
		}
	}
	else
	{
		return false;
	}
	if (*Cursor != 0)
	{
		return false;
	}
	const int64 Offset = (static_cast<int64>(Hours) * 60 + Minutes) * FCalendarTime::TicksPerMinute;
	OutOffsetTicks = bNegative ? -Offset : Offset;
	return true;
}

// A run of units of the HTTP date, without terminator.
struct FPiece
{
	const TCHAR* Data = nullptr;
	int32 Len = 0;

	bool Is(const TCHAR* Literal) const
	{
		int32 Index = 0;
		for (; Index < Len; ++Index)
		{
			if (Literal[Index] == 0 || Literal[Index] != Data[Index])
			{
				return false;
			}
		}
		return Literal[Index] == 0;
	}

	bool IsOneOf(const TCHAR* const* Literals, int32 Count) const
	{
		for (int32 Index = 0; Index < Count; ++Index)
		{
			if (Is(Literals[Index]))
			{
				return true;
			}
		}
		return false;
	}

	bool Contains(TCHAR Unit) const
	{
		for (int32 Index = 0; Index < Len; ++Index)
		{
			if (Data[Index] == Unit)
			{
				return true;
			}
		}
		return false;
	}
};

// Splits Text at Separator, dropping empty pieces; false when there are more than MaxPieces.
bool SplitPieces(FPiece Text, TCHAR Separator, FPiece* OutPieces, int32 MaxPieces, int32& OutCount)
{
	OutCount = 0;
	int32 Index = 0;
	while (Index < Text.Len)
	{
		while (Index < Text.Len && Text.Data[Index] == Separator)
		{
			++Index;
		}
		const int32 Start = Index;
		while (Index < Text.Len && Text.Data[Index] != Separator)
		{
			++Index;
		}
		if (Index > Start)
		{
			if (OutCount == MaxPieces)
			{
				return false;
			}
			OutPieces[OutCount++] = FPiece{Text.Data + Start, Index - Start};
		}
	}
	return true;
}

// A piece made of digits only, of any length; saturates like the ISO reader.
bool ReadDigits(FPiece Piece, int32& Out)
{
	if (Piece.Len == 0)
	{
		return false;
	}
	int64 Value = 0;
	for (int32 Index = 0; Index < Piece.Len; ++Index)
	{
		if (!IsDigit(Piece.Data[Index]))
		{
			return false;
		}
		if (Value < SaturatedNumber)
		{
			Value = Value * 10 + (Piece.Data[Index] - u'0');
		}
	}
	Out = ClampToInt32(Value);
	return true;
}

bool ReadDigitsOfLength(FPiece Piece, int32 Length, int32& Out)
{
	return Piece.Len == Length && ReadDigits(Piece, Out);
}

const TCHAR* const ShortDayNames[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
const TCHAR* const LongDayNames[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"};
const TCHAR* const MonthNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

bool ReadMonth(FPiece Piece, int32& Out)
{
	for (int32 Index = 0; Index < 12; ++Index)
	{
		if (Piece.Is(MonthNames[Index]))
		{
			Out = Index + 1;
			return true;
		}
	}
	return false;
}

bool ReadDay(FPiece Piece, int32& Out)
{
	return ReadDigits(Piece, Out) && Out >= 1 && Out <= 31;
}

// "hh:mm:ss": three numbers between single colons, hour at most 23, minute and second below 60.
bool ReadTime(FPiece Piece, int32& OutHour, int32& OutMinute, int32& OutSecond)
{
	FPiece Numbers[3];
	int32 Count = 0;
	int32 Start = 0;
	for (int32 Index = 0; Index <= Piece.Len; ++Index)
	{
		if (Index == Piece.Len || Piece.Data[Index] == u':')
		{
			if (Count == 3)
			{
				return false;
			}
			Numbers[Count++] = FPiece{Piece.Data + Start, Index - Start};
			Start = Index + 1;
		}
	}
	return Count == 3 && ReadDigits(Numbers[0], OutHour) && ReadDigits(Numbers[1], OutMinute)
		&& ReadDigits(Numbers[2], OutSecond) && OutHour <= 23 && OutMinute < 60 && OutSecond < 60;
}
} // namespace

bool FCalendarTime::ParseIso8601(const TCHAR* Text, int64& OutTicks)
{
	if (!Text)
	{
		return false;
	}
	int32 Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
	const TCHAR* Cursor = Text;
	if (!ReadFieldAndSeparator(Cursor, Year) || !ReadFieldAndSeparator(Cursor, Month) || !ReadCDecimal(Cursor, Day))
	{
		return false;
	}
	int64 OffsetTicks = 0;
	if (*Cursor != 0)
	{
		if (*Cursor != u'T')
		{
			return false;
		}
		++Cursor;
		if (!ReadFieldAndSeparator(Cursor, Hour) || !ReadFieldAndSeparator(Cursor, Minute) || !ReadCDecimal(Cursor, Second))
		{
			return false;
		}
		if (*Cursor == u'.')
		{
			++Cursor;
			if (!ReadFraction(Cursor, Millisecond))
			{
				return false;
			}
		}
		if (!ReadZone(Cursor, OffsetTicks))
		{
			return false;
		}
	}
	if (!Validate(Year, Month, Day, Hour, Minute, Second, Millisecond))
	{
		return false;
	}
	OutTicks = FCalendarTime(Year, Month, Day, Hour, Minute, Second, Millisecond).GetTicks() - OffsetTicks;
	return true;
}

bool FCalendarTime::ParseHttpDate(const FString& Text, int64& OutTicks)
{
	// RFC 1123 has the most parts: weekday, day, month, year, time, zone.
	constexpr int32 MostParts = 6;
	FPiece Parts[MostParts];
	int32 PartCount = 0;
	if (Text.IsEmpty() || !SplitPieces(FPiece{*Text, Text.Len()}, u' ', Parts, MostParts, PartCount) || PartCount == 0)
	{
		return false;
	}
	if (Parts[0].Contains(u','))
	{
		--Parts[0].Len;
	}

	int32 Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
	if (Parts[PartCount - 1].Is(u"GMT"))
	{
		if (PartCount == 4)
		{
			// "Sunday, 06-Nov-94 08:49:37 GMT"
			FPiece DatePieces[3];
			int32 DatePieceCount = 0;
			if (Parts[0].Len < 6 || Parts[0].Len > 9 || !Parts[0].IsOneOf(LongDayNames, 7)
				|| !SplitPieces(Parts[1], u'-', DatePieces, 3, DatePieceCount) || DatePieceCount != 3
				|| !ReadDay(DatePieces[0], Day) || !ReadMonth(DatePieces[1], Month)
				|| !ReadDigitsOfLength(DatePieces[2], 2, Year) || !ReadTime(Parts[2], Hour, Minute, Second))
			{
				return false;
			}
			Year += 1900;
		}
		else if (PartCount == 6)
		{
			// "Sun, 06 Nov 1994 08:49:37 GMT"
			if (!Parts[0].IsOneOf(ShortDayNames, 7) || !ReadDay(Parts[1], Day) || !ReadMonth(Parts[2], Month)
				|| !ReadDigitsOfLength(Parts[3], 4, Year) || !ReadTime(Parts[4], Hour, Minute, Second))
			{
				return false;
			}
		}
		else
		{
			return false;
		}
	}
	else if (PartCount == 5)
	{
		// "Sun Nov  6 08:49:37 1994"
		if (!Parts[0].IsOneOf(ShortDayNames, 7) || !ReadMonth(Parts[1], Month) || Parts[2].Len > 2
			|| !ReadDay(Parts[2], Day) || !ReadTime(Parts[3], Hour, Minute, Second)
			|| !ReadDigitsOfLength(Parts[4], 4, Year))
		{
			return false;
		}
	}
	else
	{
		return false;
	}

	if (!Validate(Year, Month, Day, Hour, Minute, Second, 0))
	{
		return false;
	}
	OutTicks = FCalendarTime(Year, Month, Day, Hour, Minute, Second, 0).GetTicks();
	return true;
}
