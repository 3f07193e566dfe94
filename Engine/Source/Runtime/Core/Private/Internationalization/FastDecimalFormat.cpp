#include "Internationalization/FastDecimalFormat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
// Digits of a uint64 (20) and of the largest fraction we scale to (18). The integral digits of a
// uint64 and their padding stop at 20.
constexpr int32 MaxIntegralPadding = 20;
constexpr int32 MaxFractionalDigits = 18;
constexpr double PowersOfTen[MaxFractionalDigits + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
														 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
// 2^64: a whole part at or above it has no exact uint64.
constexpr double TwoToThe64 = 18446744073709551616.0;

FNumberFormatOptions CleanOptions(FNumberFormatOptions Options)
{
	Options.MinimumIntegralDigits = std::max(Options.MinimumIntegralDigits, 0);
	Options.MinimumFractionalDigits = std::max(Options.MinimumFractionalDigits, 0);
	Options.MaximumIntegralDigits = std::max(Options.MaximumIntegralDigits, Options.MinimumIntegralDigits);
	Options.MaximumFractionalDigits = std::max(Options.MaximumFractionalDigits, Options.MinimumFractionalDigits);
	return Options;
}

// The two affixes of one formatting. With AlwaysSign a positive number takes the negative affixes
// with the minus text turned into the plus text, where the negative affix has a minus at all. The
// rules' own affixes are used in place; only a re-signed one is built.
class FDecimalNumberSigningStrings
{
public:
	FDecimalNumberSigningStrings(const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
								 bool bNegative)
	{
		if (bNegative)
		{
			Prefix = &Rules.NegativePrefix;
			Suffix = &Rules.NegativeSuffix;
			return;
		}
		Prefix = SignedPositive(Rules.PositivePrefix, Rules.NegativePrefix, Rules, Options, SignedPrefix);
		Suffix = SignedPositive(Rules.PositiveSuffix, Rules.NegativeSuffix, Rules, Options, SignedSuffix);
	}
	FDecimalNumberSigningStrings(const FDecimalNumberSigningStrings&) = delete;
	FDecimalNumberSigningStrings& operator=(const FDecimalNumberSigningStrings&) = delete;

	const FString& GetPrefix() const { return *Prefix; }
	const FString& GetSuffix() const { return *Suffix; }

private:
	static const FString* SignedPositive(const FString& Positive, const FString& Negative,
										 const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
										 FString& Signed)
	{
		if (!Options.AlwaysSign || Rules.MinusString.IsEmpty() || Negative.Find(*Rules.MinusString) == -1)
		{
			return &Positive;
		}
		Signed = Negative;
		Signed.ReplaceInPlace(*Rules.MinusString, *Rules.PlusString, ESearchCase::CaseSensitive);
		return &Signed;
	}

	const FString* Prefix = nullptr;
	const FString* Suffix = nullptr;
	FString SignedPrefix;
	FString SignedSuffix;
};

// Most affixes are empty (the invariant culture's positive ones): nothing to append.
void AppendAffix(const FString& Affix, FString& Out)
{
	if (!Affix.IsEmpty())
	{
		Out += Affix;
	}
}

// Places separators while digits are written from the least significant one: the first after
// PrimaryGroupingSize digits, then every SecondaryGroupingSize.
class FGrouping
{
public:
	FGrouping(const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options)
		: bEnabled(Options.UseGrouping && Rules.PrimaryGroupingSize > 0)
		, NextGroupSize(Rules.PrimaryGroupingSize)
		, SecondaryGroupSize(Rules.SecondaryGroupingSize)
		, Separator(Rules.GroupingSeparator)
	{
	}

	// Whether a separator goes before the next digit (written backwards: after it in the text).
	bool SeparatorBeforeDigit()
	{
		const bool bSeparator = bEnabled && NextGroupSize > 0 && InGroup == NextGroupSize;
		if (bSeparator)
		{
			InGroup = 0;
			NextGroupSize = SecondaryGroupSize;
		}
		++InGroup;
		return bSeparator;
	}

	void BeforeDigit(FString& Reversed)
	{
		if (SeparatorBeforeDigit())
		{
			Reversed += Separator;
		}
	}

private:
	bool bEnabled;
	int32 NextGroupSize;
	int32 SecondaryGroupSize;
	TCHAR Separator;
	int32 InGroup = 0;
};

// Reversed turned around in place, then appended in one run.
void AppendReversed(FString& Out, FString& Reversed)
{
	TCHAR* const Units = Reversed.GetCharArray().GetData();
	std::reverse(Units, Units + Reversed.Len());
	Out += Reversed;
}

// The number of decimal digits of Value; none for 0. Its bit width gives the count or one less
// (1233 / 4096 is just above log10(2)), and one comparison with a power of ten tells which.
int32 CountDigits(uint64 Value)
{
	static constexpr uint64 PowersOfTen[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
		10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
		10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
		100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};
	static_assert(MaxIntegralPadding == 20, "a uint64 has at most 20 digits");
	if (Value == 0)
	{
		return 0;
	}
	const int32 Lower = (static_cast<int32>(std::bit_width(Value)) * 1233) >> 12;
	return Lower + (Value >= PowersOfTen[Lower] ? 1 : 0);
}

// Count digits of Value from its lowest, two per division, written backwards before Begin, which
// ends at the first of them; Value keeps what is left. Past the digits Value has, its quotients are
// 0 and give the zero digit: the padding.
void WriteLowDigits(uint64& Value, int32 Count, const FDecimalNumberFormattingRules& Rules, TCHAR*& Begin)
{
	for (; Count >= 2; Count -= 2)
	{
		const uint32 Pair = static_cast<uint32>(Value % 100);
		Value /= 100;
		*--Begin = Rules.Digits[Pair % 10];
		*--Begin = Rules.Digits[Pair / 10];
	}
	if (Count != 0)
	{
		*--Begin = Rules.Digits[Value % 10];
		Value /= 10;
	}
}

// The lowest MaximumIntegralDigits digits, padded with zeros to MinimumIntegralDigits (both capped
// at MaxIntegralPadding), written backwards straight into the room made at the end of Out: the
// digit count, and with it the separator count, is known before the first digit is written, so
// neither a buffer of their own nor a second pass is needed. The first separator comes after the
// primary group, the others after every secondary one.
void WriteIntegralDigits(uint64 Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
						 FString& Out)
{
	const int32 MaxDigits = std::max(std::min(Options.MaximumIntegralDigits, MaxIntegralPadding), 0);
	const int32 Count = std::max(std::min(CountDigits(Value), MaxDigits), std::min(Options.MinimumIntegralDigits, MaxIntegralPadding));
	if (Count <= 0)
	{
		return;
	}
	const int32 Primary = Rules.PrimaryGroupingSize;
	const int32 Secondary = Rules.SecondaryGroupingSize;
	const bool bGrouped = Options.UseGrouping && Primary > 0 && Count > Primary;
	// One separator after the primary group, then one before every further secondary group,
	// counted without a division: a number has at most 20 digits.
	int32 Separators = bGrouped ? 1 : 0;
	if (bGrouped && Secondary > 0)
	{
		for (int32 Beyond = Count - Primary - Secondary; Beyond > 0; Beyond -= Secondary)
		{
			++Separators;
		}
	}
	TArray<TCHAR>& Units = Out.GetCharArray();
	const int32 Written = Count + Separators;
	Units.AddUninitialized(Units.Num() != 0 ? Written : Written + 1);
	TCHAR* const End = Units.GetData() + Units.Num() - 1;
	*End = 0;
	TCHAR* Begin = End;
	if (!bGrouped)
	{
		WriteLowDigits(Value, Count, Rules, Begin);
		return;
	}
	// Without a secondary size, the digits past the primary group are one group.
	for (int32 Left = Count, Group = Primary;;)
	{
		const int32 InGroup = std::min(Group, Left);
		WriteLowDigits(Value, InGroup, Rules, Begin);
		Left -= InGroup;
		if (Left == 0)
		{
			return;
		}
		*--Begin = Rules.GroupingSeparator;
		Group = Secondary > 0 ? Secondary : Left;
	}
}

void AppendFraction(const TCHAR* Digits, int32 Count, const FDecimalNumberFormattingRules& Rules, FString& Out)
{
	if (Count > 0 && Rules.DecimalSeparator != 0)
	{
		Out.AppendChar(Rules.DecimalSeparator);
		Out.AppendChars(Digits, Count);
	}
}

// MinimumFractionalDigits zeros (at most MaxFractionalDigits) after the last digit.
int32 PadFraction(TCHAR* Digits, int32 Count, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options)
{
	for (const int32 Wanted = std::min(Options.MinimumFractionalDigits, MaxFractionalDigits); Count < Wanted; ++Count)
	{
		Digits[Count] = Rules.Digits[0];
	}
	return Count;
}

uint64 Magnitude(int64 Value)
{
	// INT64_MIN has no positive int64: negate in unsigned arithmetic.
	return Value < 0 ? 0 - static_cast<uint64>(Value) : static_cast<uint64>(Value);
}

// The ASCII digits, which nearly every culture's rules use, and the units of every pair from 00 to
// 99 in them: a pair is one copy of two units instead of two look-ups of one.
constexpr TCHAR AsciiDigits[10] = {u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9'};
constexpr auto AsciiDigitPairs = []
{
	struct FPairs
	{
		TCHAR Units[200] = {};
	} Pairs;
	for (int32 Pair = 0; Pair < 100; ++Pair)
	{
		Pairs.Units[2 * Pair] = AsciiDigits[Pair / 10];
		Pairs.Units[2 * Pair + 1] = AsciiDigits[Pair % 10];
	}
	return Pairs;
}();

// The integers nearly every text shows, as IntegerToString writes them: the sign's own affixes,
// the rules' ASCII digits, every digit and at least one, grouped in threes or not at all. The digit
// count, and with it the separator count, is known first, so the digits go straight into their
// room, from the lowest: a group of three per division, two digits per copy from the pair table.
// False, with nothing written, for other rules and options.
[[gnu::always_inline]] inline bool TryAppendPlainInteger(bool bNegative, uint64 Value, const FDecimalNumberFormattingRules& Rules,
														 const FNumberFormatOptions& Options, FString& Out)
{
	const bool bGrouped = Options.UseGrouping && Rules.PrimaryGroupingSize > 0;
	if (Options.AlwaysSign || Options.MinimumFractionalDigits > 0 || Options.MinimumIntegralDigits != 1
		|| Options.MaximumIntegralDigits < MaxIntegralPadding
		|| (bGrouped && (Rules.PrimaryGroupingSize != 3 || Rules.SecondaryGroupingSize != 3))
		|| std::memcmp(Rules.Digits, AsciiDigits, sizeof(AsciiDigits)) != 0)
	{
		return false;
	}
	AppendAffix(bNegative ? Rules.NegativePrefix : Rules.PositivePrefix, Out);
	const int32 Count = Value != 0 ? CountDigits(Value) : 1;
	const int32 Written = bGrouped ? Count + (Count - 1) / 3 : Count;
	TArray<TCHAR>& Units = Out.GetCharArray();
	Units.AddUninitialized(Units.Num() != 0 ? Written : Written + 1);
	TCHAR* Begin = Units.GetData() + Units.Num() - 1;
	*Begin = 0;
	if (bGrouped)
	{
		for (; Value >= 1000; Value /= 1000)
		{
			const uint32 Group = static_cast<uint32>(Value % 1000);
			Begin -= 4;
			Begin[0] = Rules.GroupingSeparator;
			Begin[1] = AsciiDigits[Group / 100];
			std::memcpy(Begin + 2, &AsciiDigitPairs.Units[2 * (Group % 100)], 2 * sizeof(TCHAR));
		}
	}
	for (; Value >= 100; Value /= 100)
	{
		Begin -= 2;
		std::memcpy(Begin, &AsciiDigitPairs.Units[2 * (Value % 100)], 2 * sizeof(TCHAR));
	}
	if (Value >= 10)
	{
		std::memcpy(Begin - 2, &AsciiDigitPairs.Units[2 * Value], 2 * sizeof(TCHAR));
	}
	else
	{
		Begin[-1] = AsciiDigits[Value];
	}
	AppendAffix(bNegative ? Rules.NegativeSuffix : Rules.PositiveSuffix, Out);
	return true;
}

void IntegerToString(bool bNegative, uint64 Magnitude, const FDecimalNumberFormattingRules& Rules,
					 const FNumberFormatOptions& RawOptions, FString& Out)
{
	if (!RawOptions.AlwaysSign && RawOptions.MinimumFractionalDigits <= 0 && RawOptions.MaximumIntegralDigits >= MaxIntegralPadding)
	{
		// The options nearly every number is formatted with (the rules' defaults among them): the
		// sign's own affixes, every digit, no fraction. Cleaning such options changes nothing the
		// digits depend on, and no affix needs building.
		AppendAffix(bNegative ? Rules.NegativePrefix : Rules.PositivePrefix, Out);
		WriteIntegralDigits(Magnitude, Rules, RawOptions, Out);
		AppendAffix(bNegative ? Rules.NegativeSuffix : Rules.PositiveSuffix, Out);
		return;
	}
	const FNumberFormatOptions Options = CleanOptions(RawOptions);
	const FDecimalNumberSigningStrings Signs(Rules, Options, bNegative);
	AppendAffix(Signs.GetPrefix(), Out);
	WriteIntegralDigits(Magnitude, Rules, Options, Out);
	TCHAR Fraction[MaxFractionalDigits];
	AppendFraction(Fraction, PadFraction(Fraction, 0, Rules, Options), Rules, Out);
	AppendAffix(Signs.GetSuffix(), Out);
}

double RoundByMode(double Value, ERoundingMode Mode)
{
	const double Whole = std::trunc(Value);
	const bool bHalf = std::fabs(Value - Whole) == 0.5;
	switch (Mode)
	{
	case ERoundingMode::HalfToEven:
		if (bHalf)
		{
			return std::fmod(Whole, 2.0) == 0.0 ? Whole : Whole + (Value < 0 ? -1.0 : 1.0);
		}
		return std::round(Value);
	case ERoundingMode::HalfFromZero:
		return std::round(Value);
	case ERoundingMode::HalfToZero:
		return bHalf ? Whole : std::round(Value);
	case ERoundingMode::FromZero:
		return Value > 0 ? std::ceil(Value) : std::floor(Value);
	case ERoundingMode::ToZero:
		return Whole;
	case ERoundingMode::ToNegativeInfinity:
		return std::floor(Value);
	case ERoundingMode::ToPositiveInfinity:
		return std::ceil(Value);
	}
	return std::round(Value);
}

// A scaled value whose fraction lies within 1e-8 of a half is that half: 0.0005 scaled by 1000 is
// 0.49999999999999994, and the rounding modes that treat halves apart must see the half.
double SnapToHalf(double Scaled)
{
	const double Whole = std::trunc(Scaled);
	const double Fraction = Scaled - Whole;
	if (std::fabs(std::fabs(Fraction) - 0.5) < 1e-8)
	{
		return Whole + (Scaled < 0 ? -0.5 : 0.5);
	}
	return Scaled;
}

// Values whose whole part has no uint64: the plain printer's digits, grouped and mapped through the
// rules' digits.
void LongValueToString(double Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
					   int32 FractionalDigits, FString& Out)
{
	const FString Printed = FString::FloatToText(Value);
	int32 Start = Printed.Len() > 0 && Printed[0] == u'-' ? 1 : 0;
	int32 Point = Printed.FindChar(u'.');
	if (Point == -1)
	{
		Point = Printed.Len();
	}
	FString Reversed;
	FGrouping Grouping(Rules, Options);
	int32 Written = 0;
	for (int32 Index = Point - 1; Index >= Start; --Index)
	{
		Grouping.BeforeDigit(Reversed);
		Reversed += Rules.Digits[Printed[Index] - u'0'];
		++Written;
	}
	for (; Written < Options.MinimumIntegralDigits; ++Written)
	{
		Grouping.BeforeDigit(Reversed);
		Reversed += Rules.Digits[0];
	}
	AppendReversed(Out, Reversed);

	FString Fraction;
	int32 FractionEnd = Printed.Len();
	while (FractionEnd > Point + 1 && Printed[FractionEnd - 1] == u'0')
	{
		--FractionEnd;
	}
	for (int32 Index = Point + 1; Index < FractionEnd && FractionalDigits > 0; ++Index)
	{
		Fraction += Rules.Digits[Printed[Index] - u'0'];
	}
	while (Fraction.Len() < std::min(Options.MinimumFractionalDigits, MaxFractionalDigits))
	{
		Fraction += Rules.Digits[0];
	}
	AppendFraction(*Fraction, Fraction.Len(), Rules, Out);
}
} // namespace

namespace FastDecimalFormat
{
void NumberToString(int64 Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
					FString& Out)
{
	if (!TryAppendPlainInteger(Value < 0, Magnitude(Value), Rules, Options, Out))
	{
		IntegerToString(Value < 0, Magnitude(Value), Rules, Options, Out);
	}
}

void NumberToString(uint64 Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
					FString& Out)
{
	if (!TryAppendPlainInteger(false, Value, Rules, Options, Out))
	{
		IntegerToString(false, Value, Rules, Options, Out);
	}
}

void NumberToString(double Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& RawOptions,
					FString& Out)
{
	if (std::isnan(Value))
	{
		Out += Rules.NaNString;
		return;
	}
	const FNumberFormatOptions Options = CleanOptions(RawOptions);
	const bool bNegative = Value < 0;
	const FDecimalNumberSigningStrings Signs(Rules, Options, bNegative);
	AppendAffix(Signs.GetPrefix(), Out);
	if (std::isinf(Value))
	{
		// No digits to count or group: the printer's word between the affixes.
		Out += u"inf";
		AppendAffix(Signs.GetSuffix(), Out);
		return;
	}

	const int32 FractionalDigits = std::min(Options.MaximumFractionalDigits, MaxFractionalDigits);
	double Whole = 0.0;
	double Fraction = 0.0;
	if (FractionalDigits > 0)
	{
		Whole = std::trunc(Value);
		Fraction = RoundByMode(SnapToHalf((Value - Whole) * PowersOfTen[FractionalDigits]), Options.RoundingMode);
		const double Limit = PowersOfTen[FractionalDigits];
		if (std::fabs(Fraction) >= Limit)
		{
			const double Sign = Fraction < 0 ? -1.0 : 1.0;
			Whole += Sign;
			Fraction -= Sign * Limit;
		}
	}
	else
	{
		Whole = RoundByMode(SnapToHalf(Value), Options.RoundingMode);
	}

	if (std::fabs(Whole) >= TwoToThe64)
	{
		LongValueToString(Whole + Fraction / PowersOfTen[FractionalDigits], Rules, Options, FractionalDigits, Out);
		AppendAffix(Signs.GetSuffix(), Out);
		return;
	}
	WriteIntegralDigits(static_cast<uint64>(std::fabs(Whole)), Rules, Options, Out);

	TCHAR Digits[MaxFractionalDigits];
	int32 Kept = 0;
	if (FractionalDigits > 0)
	{
		uint64 FractionValue = static_cast<uint64>(std::fabs(Fraction));
		for (int32 Index = FractionalDigits - 1; Index >= 0; --Index)
		{
			Digits[Index] = Rules.Digits[FractionValue % 10];
			FractionValue /= 10;
		}
		Kept = FractionalDigits;
		while (Kept > Options.MinimumFractionalDigits && Digits[Kept - 1] == Rules.Digits[0])
		{
			--Kept;
		}
	}
	AppendFraction(Digits, PadFraction(Digits, Kept, Rules, Options), Rules, Out);
	AppendAffix(Signs.GetSuffix(), Out);
}
} // namespace FastDecimalFormat
