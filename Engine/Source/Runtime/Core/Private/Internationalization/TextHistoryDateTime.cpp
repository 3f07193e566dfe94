/*
 * Keeps a moment as a tick count with styles, time zone and culture, and turns it into a display
 * string, an archive record or an export text, reading the last two back. The date, time and
 * date-time forms share this code and differ through GetType(), which picks the keyword, the
 * pattern and the styles that are stored, compared and exported. Reading and writing must agree on
 * one field order: ticks, date style, time style, zone, culture. An import fills locals first and
 * changes the object only when the whole text has been read.
 */
#include "Internationalization/TextHistoryDateTime.h"

#include "Misc/CalendarTime.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"
#include "String/GenericWidePlatformString.h"
#include "TextExportSyntax.h"

#include <string>

using namespace TextExportSyntax;

namespace
{
// Indexed by the value of EDateTimeStyle, and ReadStyle casts the index back, so the order here
// must follow the enum from Default to Full.
const TCHAR* const StyleNames[] = {u"Default", u"Short", u"Medium", u"Long", u"Full"};

// Keywords are narrow strings while the output holds TCHAR, so each character is widened on its
// own, which is right for ASCII.
void AppendAscii(FString& Out, const char* Ascii)
{
	for (; *Ascii; ++Ascii)
	{
		Out += static_cast<TCHAR>(*Ascii);
	}
}

void AppendStyle(FString& Out, EDateTimeStyle Style)
{
	Out += u", EDateTimeStyle::";
	const uint8 Value = static_cast<uint8>(Style);
	// The range test guards the array index, since a style loaded from an archive may hold any
	// byte value.
	Out += Value <= static_cast<uint8>(EDateTimeStyle::Full) ? StyleNames[Value] : u"<Unknown EDateTimeStyle>";
}

// "," then "EDateTimeStyle::" and one of the five names, ignoring ASCII case.
const TCHAR* ReadStyle(const TCHAR* Buffer, EDateTimeStyle& Out)
{
	Buffer = ReadChar(Buffer, u',');
	if (!Buffer || !StartsWithKeyword(Buffer, "EDateTimeStyle::"))
	{
		return nullptr;
	}
	// 16 is the length of "EDateTimeStyle::", which has just been matched; the two must change
	// together.
	const TCHAR* Name = Buffer + 16;
	const TCHAR* End = Name;
	while ((*End >= u'a' && *End <= u'z') || (*End >= u'A' && *End <= u'Z'))
	{
		++End;
	}
	// The whole run of letters is cut out before comparing, so "Shorter" is refused rather than
	// read as "Short" with letters left over.
	const FString Word(Name, static_cast<int32>(End - Name));
	for (uint8 Style = 0; Style <= static_cast<uint8>(EDateTimeStyle::Full); ++Style)
	{
		if (FGenericWidePlatformString::CompareIgnoreCase(*Word, StyleNames[Style]) == 0)
		{
			Out = static_cast<EDateTimeStyle>(Style);
			return SkipWhitespace(End);
		}
	}
	return nullptr;
}

// The tick count of an imported number: an integer as it is, a float truncated. A value that has
// no int64 (a float out of range, infinite or not a number; an unsigned one above the range) is
// refused: its conversion would be undefined.
bool TicksOf(const FFormatArgumentValue& Value, int64& Out)
{
	double Floating = 0.0;
	switch (Value.GetType())
	{
	case EFormatArgumentType::Int:
		Out = Value.GetIntValue();
		return true;
	case EFormatArgumentType::UInt:
		// 9223372036854775807 is the last unsigned value accepted; one more has no int64.
		if (Value.GetUIntValue() > static_cast<uint64>(INT64_MAX))
		{
			return false;
		}
		Out = static_cast<int64>(Value.GetUIntValue());
		return true;
	case EFormatArgumentType::Float:
		Floating = static_cast<double>(Value.GetFloatValue());
		break;
	case EFormatArgumentType::Double:
		Floating = Value.GetDoubleValue();
		break;
	default:
		return false;
	}
	// [-2^63, 2^63): both ends are exact doubles; NaN fails both comparisons.
	if (!(Floating >= -9223372036854775808.0 && Floating < 9223372036854775808.0))
	{
		return false;
	}
	// The cast cuts towards zero: 1.9 becomes 1 and -1.9 becomes -1.
	Out = static_cast<int64>(Floating);
	return true;
}

// An empty name stands for no target culture, matching what CultureName writes for an unset one,
// so that state survives a save or export and the reading back.
FCultureRef FindNamedCulture(const FString& Name)
{
	FCultureRegistry* Cultures = FCultureRegistry::Get();
	return !Name.IsEmpty() && Cultures ? Cultures->FindCulture(Name) : FCultureRef();
}
} // namespace

FTextHistory_DateTime::FTextHistory_DateTime(int64 InDateTime, EDateTimeStyle InDateStyle, EDateTimeStyle InTimeStyle,
											 FString InTimeZone, FCultureRef InTargetCulture)
	: DateTime(InDateTime)
	, DateStyle(InDateStyle)
	, TimeStyle(InTimeStyle)
	, TimeZone(std::move(InTimeZone))
	, TargetCulture(std::move(InTargetCulture))
{
}

const char* FTextHistory_DateTime::Keyword() const
{
	switch (GetType())
	{
	case ETextHistoryType::AsDate:
		return "LOCGEN_DATE";
	case ETextHistoryType::AsTime:
		return "LOCGEN_TIME";
	default:
		return "LOCGEN_DATETIME";
	}
}

const TCHAR* FTextHistory_DateTime::Pattern() const
{
	switch (GetType())
	{
	case ETextHistoryType::AsDate:
		return u"%Y.%m.%d";
	case ETextHistoryType::AsTime:
		return u"%H.%M.%S";
	default:
		return u"%Y.%m.%d-%H.%M.%S";
	}
}

// Together with HasTimeStyle this decides which style fields exist in the archive and in the
// export text, so a change here changes both formats. A date-time has both styles.
bool FTextHistory_DateTime::HasDateStyle() const
{
	return GetType() != ETextHistoryType::AsTime;
}

bool FTextHistory_DateTime::HasTimeStyle() const
{
	return GetType() != ETextHistoryType::AsDate;
}

FString FTextHistory_DateTime::CultureName() const
{
	return TargetCulture ? TargetCulture->GetName() : FString();
}

FString FTextHistory_DateTime::BuildLocalizedDisplayString() const
{
	// The pattern follows from the type alone, so the localized and the invariant string of a
	// history are the same.
	return FCalendarTime(DateTime).ToString(Pattern());
}

FString FTextHistory_DateTime::BuildInvariantDisplayString() const
{
	return FCalendarTime(DateTime).ToString(Pattern());
}

bool FTextHistory_DateTime::IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags /*Flags*/) const
{
	const FTextHistory_DateTime& OtherTime = static_cast<const FTextHistory_DateTime&>(Other);
	// A style the type does not use is left out of the comparison. Zone names match whatever their
	// case, while cultures must be the same object.
	return DateTime == OtherTime.DateTime && (!HasDateStyle() || DateStyle == OtherTime.DateStyle)
		   && (!HasTimeStyle() || TimeStyle == OtherTime.TimeStyle)
		   && FGenericWidePlatformString::CompareIgnoreCase(*TimeZone, *OtherTime.TimeZone) == 0
		   && TargetCulture.Get() == OtherTime.TargetCulture.Get();
}

void FTextHistory_DateTime::Serialize(FBinaryArchiveFormatter& Formatter)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	if (Archive.IsSaving())
	{
		int8 TypeByte = static_cast<int8>(GetType());
		Formatter.Serialize(TypeByte);
	}
	// The same calls read and write, so this order is the stored layout. A date has one style
	// byte, a time has one, and a date-time has the date style followed by the time style.
	Formatter.Serialize(DateTime);
	if (HasDateStyle())
	{
		// The formatter works on a byte by reference, so the enum passes through a local. When
		// saving, the value assigned back is the one already held.
		uint8 Style = static_cast<uint8>(DateStyle);
		Formatter.Serialize(Style);
		DateStyle = static_cast<EDateTimeStyle>(Style);
	}
	if (HasTimeStyle())
	{
		uint8 Style = static_cast<uint8>(TimeStyle);
		Formatter.Serialize(Style);
		TimeStyle = static_cast<EDateTimeStyle>(Style);
	}
	Formatter.Serialize(TimeZone);
	// The culture travels by name and is looked up again after loading, as a reference means
	// nothing outside the running process.
	FString Culture = CultureName();
	Formatter.Serialize(Culture);
	if (Archive.IsLoading())
	{
		TargetCulture = FindNamedCulture(Culture);
	}
}

bool FTextHistory_DateTime::StartsWithExportMarker(const TCHAR* Buffer) const
{
	// The keyword with its zone suffix, so that "LOCGEN_DATE" does not take "LOCGEN_DATETIME".
	const std::string Local = std::string(Keyword()) + "_LOCAL";
	const std::string Utc = std::string(Keyword()) + "_UTC";
	return StartsWithKeyword(Buffer, Local.c_str()) || StartsWithKeyword(Buffer, Utc.c_str());
}

const TCHAR* FTextHistory_DateTime::ReadFromExport(const TCHAR* Buffer, const TCHAR* /*TextNamespace*/,
												   const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& OutDisplayString)
{
	if (!StartsWithKeyword(Buffer, Keyword()))
	{
		return nullptr;
	}
	// The keyword test alone also lets a date accept "LOCGEN_DATETIME_UTC(": the cursor then
	// stands at "TIME_UTC(", neither suffix matches, and the import fails here.
	const TCHAR* Cursor = Buffer + std::char_traits<char>::length(Keyword());
	bool bLocal = true;
	if (const TCHAR* AfterLocal = ReadOpening(Cursor, "_LOCAL"))
	{
		Cursor = AfterLocal;
	}
	else
	{
		bLocal = false;
		Cursor = ReadOpening(Cursor, "_UTC");
	}
	FFormatArgumentValue Value;
	int64 Ticks = 0;
	Cursor = Cursor ? ReadArgumentValue(SkipWhitespace(Cursor), Value) : nullptr;
	if (!Cursor || !TicksOf(Value, Ticks))
	{
		return nullptr;
	}
	// A style that the type does not carry keeps Default, so importing a time also resets an old
	// date style.
	EDateTimeStyle ReadDateStyle = EDateTimeStyle::Default;
	EDateTimeStyle ReadTimeStyle = EDateTimeStyle::Default;
	if (HasDateStyle())
	{
		Cursor = ReadStyle(SkipWhitespace(Cursor), ReadDateStyle);
	}
	if (HasTimeStyle() && Cursor)
	{
		Cursor = ReadStyle(Cursor, ReadTimeStyle);
	}
	// The local form carries no zone name and takes the zone of the machine that reads it; the UTC
	// form replaces this with the zone literal it holds.
	FString Zone(LocalTimeZoneName());
	if (!bLocal)
	{
		Zone = FString();
		Cursor = ReadLiteral(ReadChar(Cursor, u','), Zone);
	}
	FString Culture;
	Cursor = ReadChar(ReadLiteral(ReadChar(Cursor, u','), Culture), u')');
	if (!Cursor)
	{
		return nullptr;
	}
	// Members change only from here on, after the closing bracket was found, so a failed import
	// leaves the history as it was.
	DateTime = Ticks;
	DateStyle = ReadDateStyle;
	TimeStyle = ReadTimeStyle;
	TimeZone = std::move(Zone);
	TargetCulture = FindNamedCulture(Culture);
	OutDisplayString = MakeStrong<FString>();
	// The new display string is still empty; marking the history stale has it built from the
	// imported values.
	MarkOutOfDate();
	return Cursor;
}

bool FTextHistory_DateTime::WriteToExport(FString& Out, const TStrongPtr<FString>& /*DisplayString*/,
										  bool /*bStripPackageNamespace*/) const
{
	// A zone equal to this machine's is written as local, without its name: "_LOCAL(ticks, style,
	// culture)" against "_UTC(ticks, style, zone, culture)" for a date.
	const bool bLocal = TimeZone == FString(LocalTimeZoneName());
	AppendAscii(Out, Keyword());
	Out += bLocal ? u"_LOCAL(" : u"_UTC(";
	WriteArgumentValue(FFormatArgumentValue(DateTime), Out);
	if (HasDateStyle())
	{
		AppendStyle(Out, DateStyle);
	}
	if (HasTimeStyle())
	{
		AppendStyle(Out, TimeStyle);
	}
	if (!bLocal)
	{
		Out += u", ";
		AppendLiteral(Out, TimeZone);
	}
	Out += u", ";
	AppendLiteral(Out, CultureName());
	Out += u')';
	return true;
}
