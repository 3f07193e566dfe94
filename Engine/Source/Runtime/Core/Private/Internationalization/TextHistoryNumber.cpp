// The number histories: a value shown by a culture's decimal, percent or currency rules.
#include "Internationalization/FastDecimalFormat.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/Archive.h"
#include "Serialization/BinaryArchiveFormatter.h"
#include "Serialization/TextCustomVersion.h"
#include "String/GenericWidePlatformString.h"
#include "TextExportSyntax.h"

#include <algorithm>
#include <cmath>

using namespace TextExportSyntax;

namespace
{
// From this file version a currency text carries its currency code.
constexpr int32 FileVersionCurrencyCode = 389;
// Above this text custom version the options carry AlwaysSign.
constexpr int32 TextVersionAlwaysSign = 20;
// Highest exponent PowerOfTen will use; a culture that asks for more fractional digits is scaled
// by 10^18.
constexpr int32 MaxFractionalDigits = 18;

// Indexed by the numeric value of ERoundingMode, so the order must follow the enum and
// ToPositiveInfinity must stay last. AppendSetters writes these names and ReadRoundingMode matches
// them, so a changed spelling stops earlier exports from reading.
const char* const RoundingModeNames[] = {"HalfToEven", "HalfFromZero",		 "HalfToZero",		 "FromZero",
										 "ToZero",	   "ToNegativeInfinity", "ToPositiveInfinity"};

// Callers of AsDouble test this first, since AsDouble answers 0 for other kinds and a wrong
// argument would pass as a real zero.
bool IsNumberKind(const FFormatArgumentValue& Value)
{
	const EFormatArgumentType Type = Value.GetType();
	return Type == EFormatArgumentType::Int || Type == EFormatArgumentType::UInt || Type == EFormatArgumentType::Float
		   || Type == EFormatArgumentType::Double;
}

// Integers beyond 2^53 can lose their low digits here. That is acceptable for currency scaling,
// which works in doubles anyway; FormatScaled keeps integers exact instead of coming through here.
double AsDouble(const FFormatArgumentValue& Value)
{
	switch (Value.GetType())
	{
	case EFormatArgumentType::Int:
		return static_cast<double>(Value.GetIntValue());
	case EFormatArgumentType::UInt:
		return static_cast<double>(Value.GetUIntValue());
	case EFormatArgumentType::Float:
		return static_cast<double>(Value.GetFloatValue());
	case EFormatArgumentType::Double:
		return Value.GetDoubleValue();
	default:
		return 0.0;
	}
}

// The exponent is clamped, so a negative digit count scales by 1; a count of 2 gives 100.
double PowerOfTen(int32 Exponent)
{
	return std::pow(10.0, std::clamp(Exponent, 0, MaxFractionalDigits));
}

// Can be null, so each caller tests the result before asking for a culture.
FCultureRegistry* Registry()
{
	return FCultureRegistry::Get();
}

// Each setter of the custom options form, in the order it is written and read.
void AppendSetters(FString& Out, const FNumberFormatOptions& Options)
{
	// Only differences from this base are written. ReadNumberExport starts from the same
	// DefaultWithGrouping, so a setter left out reads back as the default; both places must change
	// together.
	const FNumberFormatOptions& Default = FNumberFormatOptions::DefaultWithGrouping();
	bool bFirst = true;
	auto Setter = [&Out, &bFirst](const TCHAR* Name, const FString& Value)
	{
		// The dot goes between setters, not before the first:
		// SetAlwaysSign(true).SetUseGrouping(false).
		if (!bFirst)
		{
			Out += u'.';
		}
		bFirst = false;
		Out += Name;
		Out += u'(';
		Out += Value;
		Out += u')';
	};
	auto Bool = [](bool Value) { return FString(Value ? u"true" : u"false"); };
	auto Int = [](int32 Value) { return FString::Printf(u"%d", Value); };
	if (Options.AlwaysSign != Default.AlwaysSign)
	{
		Setter(u"SetAlwaysSign", Bool(Options.AlwaysSign));
	}
	if (Options.UseGrouping != Default.UseGrouping)
	{
		Setter(u"SetUseGrouping", Bool(Options.UseGrouping));
	}
	if (Options.RoundingMode != Default.RoundingMode)
	{
		const int32 Mode = static_cast<int32>(Options.RoundingMode);
		FString Name(u"ERoundingMode::");
		// Serialize casts a raw byte to the enum, so the mode can lie outside the named values.
		// Without this test it would index past the end of RoundingModeNames.
		if (Mode >= 0 && Mode <= static_cast<int32>(ERoundingMode::ToPositiveInfinity))
		{
			for (const char* Ascii = RoundingModeNames[Mode]; *Ascii; ++Ascii)
			{
				Name += static_cast<TCHAR>(*Ascii);
			}
		}
		else
		{
			Name += u"<Unknown ERoundingMode>";
		}
		Setter(u"SetRoundingMode", Name);
	}
	if (Options.MinimumIntegralDigits != Default.MinimumIntegralDigits)
	{
		Setter(u"SetMinimumIntegralDigits", Int(Options.MinimumIntegralDigits));
	}
	if (Options.MaximumIntegralDigits != Default.MaximumIntegralDigits)
	{
		Setter(u"SetMaximumIntegralDigits", Int(Options.MaximumIntegralDigits));
	}
	if (Options.MinimumFractionalDigits != Default.MinimumFractionalDigits)
	{
		Setter(u"SetMinimumFractionalDigits", Int(Options.MinimumFractionalDigits));
	}
	if (Options.MaximumFractionalDigits != Default.MaximumFractionalDigits)
	{
		Setter(u"SetMaximumFractionalDigits", Int(Options.MaximumFractionalDigits));
	}
}

// Returns the position after the word, or null with Out untouched. What follows the word is not
// examined here; the caller goes on to ask for the closing parenthesis.
const TCHAR* ReadBool(const TCHAR* Buffer, bool& Out)
{
	if (StartsWithKeyword(Buffer, "true"))
	{
		Out = true;
		return Buffer + 4;
	}
	if (StartsWithKeyword(Buffer, "false"))
	{
		Out = false;
		return Buffer + 5;
	}
	return nullptr;
}

const TCHAR* ReadRoundingMode(const TCHAR* Buffer, ERoundingMode& Out)
{
	if (!StartsWithKeyword(Buffer, "ERoundingMode::"))
	{
		return nullptr;
	}
	// Steps over the 15 characters of "ERoundingMode::" to reach the bare name.
	Buffer += 15;
	// A name must end where the letters end: "HalfToEvenX" names no mode.
	for (int32 Mode = 0; Mode <= static_cast<int32>(ERoundingMode::ToPositiveInfinity); ++Mode)
	{
		const char* Name = RoundingModeNames[Mode];
		if (!StartsWithKeyword(Buffer, Name))
		{
			continue;
		}
		const int32 Length = static_cast<int32>(std::char_traits<char>::length(Name));
		const TCHAR After = Buffer[Length];
		if (!((After >= u'a' && After <= u'z') || (After >= u'A' && After <= u'Z')))
		{
			// The index of the matching name is the enum value itself, which is why the table must
			// keep the enum's order.
			Out = static_cast<ERoundingMode>(Mode);
			return Buffer + Length;
		}
	}
	return nullptr;
}

// A decimal int32; digits past its range do not read.
const TCHAR* ReadInt32(const TCHAR* Buffer, int32& Out)
{
	FFormatArgumentValue Value;
	const TCHAR* End = ReadArgumentValue(Buffer, Value);
	// The digits are held as 64 bits until the range is known: 2147483648 is refused here, where a
	// direct cast would wrap it to -2147483648. Values of another kind, such as a double, are
	// refused too, and Out is written only on success.
	if (!End || Value.GetType() != EFormatArgumentType::Int || Value.GetIntValue() < INT32_MIN
		|| Value.GetIntValue() > INT32_MAX)
	{
		return nullptr;
	}
	Out = static_cast<int32>(Value.GetIntValue());
	return End;
}

// One "Name(value)" setter of the custom form, or null when none of the names is at Buffer.
const TCHAR* ReadSetter(const TCHAR* Buffer, FNumberFormatOptions& Options)
{
	// The value goes into Options before the closing parenthesis is checked, so a null result can
	// still leave Options changed. ReadNumberExport therefore has to pass a local copy and keep it
	// only once the whole text has read.
	if (const TCHAR* Cursor = ReadOpening(Buffer, "SetAlwaysSign"))
	{
		return ReadChar(ReadBool(Cursor, Options.AlwaysSign), u')');
	}
	if (const TCHAR* Cursor = ReadOpening(Buffer, "SetUseGrouping"))
	{
		return ReadChar(ReadBool(Cursor, Options.UseGrouping), u')');
	}
	if (const TCHAR* Cursor = ReadOpening(Buffer, "SetRoundingMode"))
	{
		return ReadChar(ReadRoundingMode(Cursor, Options.RoundingMode), u')');
	}
	// The four digit counts differ only in name and target field, so a member pointer selects the
	// field. The names must match the ones AppendSetters writes.
	const struct
	{
		const char* Name;
		int32 FNumberFormatOptions::*Field;
	} Counts[] = {
		{"SetMinimumIntegralDigits", &FNumberFormatOptions::MinimumIntegralDigits},
		{"SetMaximumIntegralDigits", &FNumberFormatOptions::MaximumIntegralDigits},
		{"SetMinimumFractionalDigits", &FNumberFormatOptions::MinimumFractionalDigits},
		{"SetMaximumFractionalDigits", &FNumberFormatOptions::MaximumFractionalDigits},
	};
	for (const auto& Count : Counts)
	{
		if (const TCHAR* Cursor = ReadOpening(Buffer, Count.Name))
		{
			// Member access binds tighter than the member pointer operator, so this reads as
			// Options.*(Count.Field).
			return ReadChar(ReadInt32(Cursor, Options.*Count.Field), u')');
		}
	}
	return nullptr;
}

// value * Multiplier as an integer when it fits, else as a double: a percent of a large int64
// would otherwise overflow.
void FormatScaled(const FFormatArgumentValue& Value, int32 Multiplier, const FDecimalNumberFormattingRules& Rules,
				  const FNumberFormatOptions& Options, FString& Out)
{
	switch (Value.GetType())
	{
	case EFormatArgumentType::Int:
	{
		int64 Scaled = 0;
		// The builtin returns true on overflow. With a multiplier of 100, 92233720368547758 still
		// fits as 9223372036854775800, while 92233720368547759 would pass the int64 maximum and is
		// formatted as a double, losing exact low digits.
		if (!__builtin_mul_overflow(Value.GetIntValue(), static_cast<int64>(Multiplier), &Scaled))
		{
			FastDecimalFormat::NumberToString(Scaled, Rules, Options, Out);
		}
		else
		{
			FastDecimalFormat::NumberToString(static_cast<double>(Value.GetIntValue()) * Multiplier, Rules, Options, Out);
		}
		return;
	}
	case EFormatArgumentType::UInt:
	{
		uint64 Scaled = 0;
		// The multiplier is cast to unsigned, so it must not be negative: -1 would become the
		// largest uint64.
		if (!__builtin_mul_overflow(Value.GetUIntValue(), static_cast<uint64>(Multiplier), &Scaled))
		{
			FastDecimalFormat::NumberToString(Scaled, Rules, Options, Out);
		}
		else
		{
			FastDecimalFormat::NumberToString(static_cast<double>(Value.GetUIntValue()) * Multiplier, Rules, Options, Out);
		}
		return;
	}
	case EFormatArgumentType::Float:
		// The product is taken in single precision and widened afterwards. 0.1f times 100 rounds
		// to exactly 10, whereas widening first would give about 10.00000015 and show the float's
		// own error as digits.
		FastDecimalFormat::NumberToString(static_cast<double>(Value.GetFloatValue() * static_cast<float>(Multiplier)),
										  Rules, Options, Out);
		return;
	case EFormatArgumentType::Double:
		FastDecimalFormat::NumberToString(Value.GetDoubleValue() * Multiplier, Rules, Options, Out);
		return;
	default:
		// Other kinds append nothing, so the display string built from them is empty.
		return;
	}
}
} // namespace

// The options are copied, so the pointer need not outlive the call. A null pointer is remembered
// in bHasOptions, and the formatting then takes the culture's defaults instead of the Options
// member.
FTextHistory_FormatNumber::FTextHistory_FormatNumber(FFormatArgumentValue InSourceValue,
													 const FNumberFormatOptions* InOptions, FCultureRef InTargetCulture)
	: SourceValue(std::move(InSourceValue))
	, bHasOptions(InOptions != nullptr)
	, Options(InOptions ? *InOptions : FNumberFormatOptions())
	, TargetCulture(std::move(InTargetCulture))
{
}

// Shared by the localized and invariant strings, which differ only in the culture they pass.
// GetRules and GetMultiplier supply what sets one kind of number apart from another.
FString FTextHistory_FormatNumber::BuildWith(const FCulture& Culture) const
{
	const FDecimalNumberFormattingRules& Rules = GetRules(Culture);
	FString Out;
	FormatScaled(SourceValue, GetMultiplier(), Rules, bHasOptions ? Options : Rules.DefaultOptions, Out);
	return Out;
}

FString FTextHistory_FormatNumber::BuildLocalizedDisplayString() const
{
	// A target culture wins over the locale. Without one the current locale is looked up on each
	// call, so a rebuild after a locale change follows the new locale; with no locale either, the
	// result is empty.
	if (TargetCulture)
	{
		return BuildWith(*TargetCulture);
	}
	FCultureRegistry* Cultures = Registry();
	return Cultures && Cultures->GetCurrentLocale() ? BuildWith(*Cultures->GetCurrentLocale()) : FString();
}

FString FTextHistory_FormatNumber::BuildInvariantDisplayString() const
{
	// The target culture plays no part here, so the invariant string does not vary with it.
	FCultureRegistry* Cultures = Registry();
	return Cultures && Cultures->GetInvariantCulture() ? BuildWith(*Cultures->GetInvariantCulture()) : FString();
}

bool FTextHistory_FormatNumber::IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const
{
	// The cast is unchecked: the caller must already know that both histories are of the same
	// type.
	const FTextHistory_FormatNumber& OtherNumber = static_cast<const FTextHistory_FormatNumber&>(Other);
	// Cultures are compared as objects, not by name, and a history with no target differs from one
	// that names the current locale.
	if (TargetCulture.Get() != OtherNumber.TargetCulture.Get() || !SourceValue.IdenticalTo(OtherNumber.SourceValue, Flags))
	{
		return false;
	}
	// Unset options are the rules' defaults, which both share through the same culture.
	FCultureRegistry* Cultures = Registry();
	const FCulture* Culture = TargetCulture ? TargetCulture.Get()
						  : Cultures		? Cultures->GetCurrentLocale().Get()
										: nullptr;
	// With no culture there are no defaults to fill in, so set and unset options count as
	// different.
	if (!Culture)
	{
		return bHasOptions == OtherNumber.bHasOptions && (!bHasOptions || Options == OtherNumber.Options);
	}
	const FNumberFormatOptions& Defaults = GetRules(*Culture).DefaultOptions;
	// Options that spell out exactly the culture's defaults are identical to options never set,
	// since both give the same display.
	return (bHasOptions ? Options : Defaults) == (OtherNumber.bHasOptions ? OtherNumber.Options : Defaults);
}

void FTextHistory_FormatNumber::Serialize(FBinaryArchiveFormatter& Formatter)
{
	FArchive& Archive = Formatter.GetUnderlyingArchive();
	if (Archive.IsSaving())
	{
		// Written on save but not read on load, so a loading archive must already stand past the
		// type byte when this is called.
		int8 TypeByte = static_cast<int8>(GetType());
		Formatter.Serialize(TypeByte);
	}
	// Hook for fields that come before the number; a currency puts its code here. Its place in the
	// order is part of the saved layout.
	SerializeLeadingFields(Formatter);
	SourceValue.Serialize(Formatter);
	Formatter.Serialize(bHasOptions);
	if (bHasOptions)
	{
		if (Archive.IsLoading())
		{
			// An archive too old to hold AlwaysSign skips that field below, so it needs a known
			// value instead of whatever this history held before.
			Options = FNumberFormatOptions::DefaultWithGrouping();
		}
		// The test is strict: version 20 has no AlwaysSign, 21 does. Saving takes the same branch,
		// so both directions agree on the layout.
		if (Archive.GetCustomVersion(FTextCustomVersion::Key) > TextVersionAlwaysSign)
		{
			Formatter.Serialize(Options.AlwaysSign);
		}
		Formatter.Serialize(Options.UseGrouping);
		// The mode travels as one byte through a local. On save the assignment back changes
		// nothing; on load it stores the byte without a range test, which AppendSetters allows
		// for.
		uint8 Mode = static_cast<uint8>(Options.RoundingMode);
		Formatter.Serialize(Mode);
		Options.RoundingMode = static_cast<ERoundingMode>(Mode);
		Formatter.Serialize(Options.MinimumIntegralDigits);
		Formatter.Serialize(Options.MaximumIntegralDigits);
		Formatter.Serialize(Options.MinimumFractionalDigits);
		Formatter.Serialize(Options.MaximumFractionalDigits);
	}
	// The culture is stored by name, with an empty name for no target. On load the empty name
	// leaves the target unset, and the history follows the current locale.
	FString Culture = CultureName();
	Formatter.Serialize(Culture);
	if (Archive.IsLoading())
	{
		FCultureRegistry* Cultures = Registry();
		TargetCulture = !Culture.IsEmpty() && Cultures ? Cultures->FindCulture(Culture) : FCultureRef();
	}
}

FString FTextHistory_FormatNumber::CultureName() const
{
	return TargetCulture ? TargetCulture->GetName() : FString();
}

void FTextHistory_FormatNumber::WriteNumberExport(FString& Out, const char* Keyword) const
{
	for (; *Keyword; ++Keyword)
	{
		Out += static_cast<TCHAR>(*Keyword);
	}
	// Custom means options that equal neither preset. The presets get a short suffix and no
	// setters, while unset options get no suffix at all, so reading can tell "grouped" from "not
	// given".
	const bool bCustom = bHasOptions && !(Options == FNumberFormatOptions::DefaultWithGrouping())
						 && !(Options == FNumberFormatOptions::DefaultNoGrouping());
	if (bHasOptions)
	{
		Out += bCustom										   ? u"_CUSTOM"
			   : Options == FNumberFormatOptions::DefaultWithGrouping() ? u"_GROUPED"
																		: u"_UNGROUPED";
	}
	Out += u'(';
	WriteArgumentValue(SourceValue, Out);
	if (bCustom)
	{
		Out += u", ";
		AppendSetters(Out, Options);
	}
	Out += u", ";
	AppendLiteral(Out, CultureName());
	Out += u')';
}

const TCHAR* FTextHistory_FormatNumber::ReadNumberExport(const TCHAR* Buffer, const char* Keyword,
														 TStrongPtr<FString>& OutDisplayString)
{
	if (!StartsWithKeyword(Buffer, Keyword))
	{
		return nullptr;
	}
	const TCHAR* Cursor = Buffer + std::char_traits<char>::length(Keyword);
	bool bCustom = false;
	// Also the value behind _GROUPED, which is why that branch below only moves the cursor.
	FNumberFormatOptions ReadOptions = FNumberFormatOptions::DefaultWithGrouping();
	bool bReadOptions = true;
	if (const TCHAR* After = ReadOpening(Cursor, "_CUSTOM"))
	{
		bCustom = true;
		Cursor = After;
	}
	else if (const TCHAR* Grouped = ReadOpening(Cursor, "_GROUPED"))
	{
		Cursor = Grouped;
	}
	else if (const TCHAR* Ungrouped = ReadOpening(Cursor, "_UNGROUPED"))
	{
		ReadOptions = FNumberFormatOptions::DefaultNoGrouping();
		Cursor = Ungrouped;
	}
	else
	{
		bReadOptions = false;
		// No suffix: only the opening parenthesis is left to match. The options count as unset,
		// and the number takes its culture's defaults.
		Cursor = ReadOpening(Cursor, "");
	}
	FFormatArgumentValue Value;
	Cursor = Cursor ? ReadArgumentValue(Cursor, Value) : nullptr;
	if (!Cursor || !IsNumberKind(Value))
	{
		return nullptr;
	}
	if (bCustom)
	{
		Cursor = ReadChar(Cursor, u',');
		while (Cursor)
		{
			// The dot is optional to the reader, which lets the first setter and the chained ones
			// share one path. Cursor moves only after a setter has read, so when none is found the
			// culture is read from the end of the last good one.
			const TCHAR* Setter = SkipWhitespace(*Cursor == u'.' ? Cursor + 1 : Cursor);
			const TCHAR* Next = ReadSetter(Setter, ReadOptions);
			if (!Next)
			{
				break;
			}
			Cursor = Next;
		}
	}
	FString Culture;
	Cursor = ReadChar(ReadLiteral(ReadChar(Cursor, u','), Culture), u')');
	if (!Cursor)
	{
		return nullptr;
	}
	// Members change only from here on, after the closing parenthesis has read, so a failed import
	// leaves the history as it was.
	SourceValue = std::move(Value);
	bHasOptions = bReadOptions;
	Options = ReadOptions;
	FCultureRegistry* Cultures = Registry();
	TargetCulture = !Culture.IsEmpty() && Cultures ? Cultures->FindCulture(Culture) : FCultureRef();
	// The export holds the value but no display text, so the caller gets an empty string and the
	// history is marked out of date.
	OutDisplayString = MakeStrong<FString>();
	MarkOutOfDate();
	return Cursor;
}

bool FTextHistory_AsNumber::GetNumericData(const FText& /*Text*/, FHistoricTextNumericData& Out) const
{
	Out = FHistoricTextNumericData{FHistoricTextNumericData::EType::AsNumber, SourceValue, bHasOptions, Options};
	return true;
}

bool FTextHistory_AsNumber::StartsWithExportMarker(const TCHAR* Buffer) const
{
	// The bare keyword is also a prefix of the _GROUPED, _UNGROUPED and _CUSTOM forms, so one test
	// covers them all.
	return StartsWithKeyword(Buffer, "LOCGEN_NUMBER");
}

const TCHAR* FTextHistory_AsNumber::ReadFromExport(const TCHAR* Buffer, const TCHAR* /*TextNamespace*/,
												   const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& OutDisplayString)
{
	return ReadNumberExport(Buffer, "LOCGEN_NUMBER", OutDisplayString);
}

bool FTextHistory_AsNumber::WriteToExport(FString& Out, const TStrongPtr<FString>& /*DisplayString*/,
										  bool /*bStripPackageNamespace*/) const
{
	// Decided before anything is appended, so Out is untouched when this returns false.
	if (!HasExportForm(SourceValue))
	{
		return false;
	}
	WriteNumberExport(Out, "LOCGEN_NUMBER");
	return true;
}

bool FTextHistory_AsPercent::GetNumericData(const FText& /*Text*/, FHistoricTextNumericData& Out) const
{
	// The source value is handed out unscaled, without the multiplier that BuildWith applies for
	// display.
	Out = FHistoricTextNumericData{FHistoricTextNumericData::EType::AsPercent, SourceValue, bHasOptions, Options};
	return true;
}

bool FTextHistory_AsPercent::StartsWithExportMarker(const TCHAR* Buffer) const
{
	return StartsWithKeyword(Buffer, "LOCGEN_PERCENT");
}

const TCHAR* FTextHistory_AsPercent::ReadFromExport(const TCHAR* Buffer, const TCHAR* /*TextNamespace*/,
													const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& OutDisplayString)
{
	return ReadNumberExport(Buffer, "LOCGEN_PERCENT", OutDisplayString);
}

bool FTextHistory_AsPercent::WriteToExport(FString& Out, const TStrongPtr<FString>& /*DisplayString*/,
										   bool /*bStripPackageNamespace*/) const
{
	if (!HasExportForm(SourceValue))
	{
		return false;
	}
	WriteNumberExport(Out, "LOCGEN_PERCENT");
	return true;
}

bool FTextHistory_AsCurrency::IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const
{
	const FTextHistory_AsCurrency& OtherCurrency = static_cast<const FTextHistory_AsCurrency&>(Other);
	// Codes that differ only in letter case count as different.
	return FStringView(CurrencyCode).Equals(OtherCurrency.CurrencyCode, ESearchCase::CaseSensitive)
		   && FTextHistory_FormatNumber::IsIdenticalTo(Other, Flags);
}

void FTextHistory_AsCurrency::SerializeLeadingFields(FBinaryArchiveFormatter& Formatter)
{
	// Version 389 itself already has the code. For older files nothing is read and CurrencyCode
	// keeps its present value.
	if (Formatter.GetUnderlyingArchive().GetFileVersion() >= FileVersionCurrencyCode)
	{
		Formatter.Serialize(CurrencyCode);
	}
}

bool FTextHistory_AsCurrency::StartsWithExportMarker(const TCHAR* Buffer) const
{
	return StartsWithKeyword(Buffer, "LOCGEN_CURRENCY");
}

const TCHAR* FTextHistory_AsCurrency::ReadFromExport(const TCHAR* Buffer, const TCHAR* /*TextNamespace*/,
													 const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& OutDisplayString)
{
	FFormatArgumentValue Value;
	FString Code;
	FString Culture;
	const TCHAR* Cursor = ReadOpening(Buffer, "LOCGEN_CURRENCY");
	Cursor = Cursor ? ReadArgumentValue(Cursor, Value) : nullptr;
	if (!Cursor || !IsNumberKind(Value))
	{
		return nullptr;
	}
	Cursor = ReadChar(ReadLiteral(ReadChar(Cursor, u','), Code), u',');
	Cursor = ReadChar(ReadLiteral(Cursor, Culture), u')');
	FCultureRegistry* Cultures = Registry();
	FCultureRef Target = !Culture.IsEmpty() && Cultures ? Cultures->FindCulture(Culture) : FCultureRef();
	// The minor units can only be scaled with a culture's digit count, so the current locale
	// stands in when no target is found. It is used for scaling only and does not become the
	// target.
	const FCultureRef& Scale = Target ? Target : (Cultures ? Cultures->GetCurrentLocale() : Target);
	if (!Cursor || !Scale)
	{
		return nullptr;
	}
	// Uses the code just read, because the member still holds the old one. This must also come
	// before Target is moved from, as Scale can refer to Target.
	const int32 MinorDigits = Scale->GetCurrencyFormattingRules(Code).DefaultOptions.MaximumFractionalDigits;
	// The text holds minor units: 1050 with two digits becomes 10.5, and with none stays 1050. The
	// stored value is a double whatever kind was read.
	SourceValue = FFormatArgumentValue(AsDouble(Value) / PowerOfTen(MinorDigits));
	CurrencyCode = std::move(Code);
	// This form carries no options, so any set earlier must stop applying to the imported amount.
	bHasOptions = false;
	TargetCulture = std::move(Target);
	OutDisplayString = MakeStrong<FString>();
	MarkOutOfDate();
	return Cursor;
}

bool FTextHistory_AsCurrency::WriteToExport(FString& Out, const TStrongPtr<FString>& /*DisplayString*/,
											bool /*bStripPackageNamespace*/) const
{
	FCultureRegistry* Cultures = Registry();
	const FCulture* Culture = TargetCulture ? TargetCulture.Get() : Cultures ? Cultures->GetCurrentLocale().Get() : nullptr;
	if (!Culture || !IsNumberKind(SourceValue))
	{
		return false;
	}
	// Taken from the rules' defaults even when options are set, since ReadFromExport has only
	// those defaults to divide by. The count is not written out, so the amount reads back the same
	// only where the rules give the same count.
	const int32 MinorDigits = GetRules(*Culture).DefaultOptions.MaximumFractionalDigits;
	// Nearest, not truncated: an imported 15 minor units is 0.015, which scales back to
	// 14.999999999999998 and would export as 14.
	const double Minor = std::round(AsDouble(SourceValue) * PowerOfTen(MinorDigits));
	// Outside int64 (or NaN) the minor units have no integer form: the text exports as its string.
	if (!(Minor >= -9223372036854775808.0 && Minor < 9223372036854775808.0))
	{
		return false;
	}
	Out += u"LOCGEN_CURRENCY(";
	// The range test above makes this cast defined. Its upper bound is exclusive because
	// 9223372036854775808 is one more than int64 can hold. An amount of 10.5 with two digits is
	// written as 1050.
	WriteArgumentValue(FFormatArgumentValue(static_cast<int64>(Minor)), Out);
	Out += u", ";
	AppendLiteral(Out, CurrencyCode);
	Out += u", ";
	AppendLiteral(Out, CultureName());
	Out += u')';
	return true;
}
