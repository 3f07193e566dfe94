#include "Internationalization/FastDecimalFormat.h"

#include <algorithm>
#include <cmath>

namespace
{
// Digits of a uint64 (20) and of the largest fraction we scale to (18), with room for a separator
// before every digit.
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

// The four affixes of one formatting. With AlwaysSign a positive number takes the negative affixes
// with the minus text turned into the plus text, where the negative affix has a minus at all.
struct FDecimalNumberSigningStrings
{
	FString Prefix;
	FString Suffix;

	FDecimalNumberSigningStrings(const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
								 bool bNegative)
	{
		if (bNegative)
		{
			Prefix = Rules.NegativePrefix;
			Suffix = Rules.NegativeSuffix;
			return;
		}
		Prefix = SignedPositive(Rules.PositivePrefix, Rules.NegativePrefix, Rules, Options);
		Suffix = SignedPositive(Rules.PositiveSuffix, Rules.NegativeSuffix, Rules, Options);
	}

private:
	static FString SignedPositive(const FString& Positive, const FString& Negative,
								  const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options)
	{
		if (!Options.AlwaysSign || Rules.MinusString.IsEmpty() || Negative.Find(*Rules.MinusString) == -1)
		{
			return Positive;
		}
		FString Signed = Negative;
		Signed.ReplaceInPlace(*Rules.MinusString, *Rules.PlusString, ESearchCase::CaseSensitive);
		return Signed;
	}
};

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

	void BeforeDigit(FString& Reversed)
	{
		if (bEnabled && NextGroupSize > 0 && InGroup == NextGroupSize)
		{
			Reversed += Separator;
			InGroup = 0;
			NextGroupSize = SecondaryGroupSize;
		}
		++InGroup;
	}

private:
	bool bEnabled;
	int32 NextGroupSize;
	int32 SecondaryGroupSize;
	TCHAR Separator;
	int32 InGroup = 0;
};

void AppendReversed(FString& Out, const FString& Reversed)
{
	for (int32 Index = Reversed.Len() - 1; Index >= 0; --Index)
	{
		Out += Reversed[Index];
	}
}

void WriteIntegralDigits(uint64 Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
						 FString& Out)
{
	FString Reversed;
	FGrouping Grouping(Rules, Options);
	int32 Written = 0;
	while (Value != 0 && Written < Options.MaximumIntegralDigits)
	{
		Grouping.BeforeDigit(Reversed);
		Reversed += Rules.Digits[Value % 10];
		Value /= 10;
		++Written;
	}
	for (const int32 Wanted = std::min(Options.MinimumIntegralDigits, MaxIntegralPadding); Written < Wanted; ++Written)
	{
		Grouping.BeforeDigit(Reversed);
		Reversed += Rules.Digits[0];
	}
	AppendReversed(Out, Reversed);
}

void AppendFraction(const FString& Digits, const FDecimalNumberFormattingRules& Rules, FString& Out)
{
	if (!Digits.IsEmpty() && Rules.DecimalSeparator != 0)
	{
		Out += Rules.DecimalSeparator;
		Out += Digits;
	}
}

uint64 Magnitude(int64 Value)
{
	// INT64_MIN has no positive int64: negate in unsigned arithmetic.
	return Value < 0 ? 0 - static_cast<uint64>(Value) : static_cast<uint64>(Value);
}

void IntegerToString(bool bNegative, uint64 Magnitude, const FDecimalNumberFormattingRules& Rules,
					 const FNumberFormatOptions& RawOptions, FString& Out)
{
	const FNumberFormatOptions Options = CleanOptions(RawOptions);
	const FDecimalNumberSigningStrings Signs(Rules, Options, bNegative);
	Out += Signs.Prefix;
	WriteIntegralDigits(Magnitude, Rules, Options, Out);
	FString Fraction;
	for (int32 Index = std::min(Options.MinimumFractionalDigits, MaxFractionalDigits); Index > 0; --Index)
	{
		Fraction += Rules.Digits[0];
	}
	AppendFraction(Fraction, Rules, Out);
	Out += Signs.Suffix;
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
	AppendFraction(Fraction, Rules, Out);
}
} // namespace

namespace FastDecimalFormat
{
void NumberToString(int64 Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
					FString& Out)
{
	IntegerToString(Value < 0, Magnitude(Value), Rules, Options, Out);
}

void NumberToString(uint64 Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
					FString& Out)
{
	IntegerToString(false, Value, Rules, Options, Out);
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
	Out += Signs.Prefix;
	if (std::isinf(Value))
	{
		// No digits to count or group: the printer's word between the affixes.
		Out += u"inf";
		Out += Signs.Suffix;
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
		Out += Signs.Suffix;
		return;
	}
	WriteIntegralDigits(static_cast<uint64>(std::fabs(Whole)), Rules, Options, Out);

	FString Digits;
	if (FractionalDigits > 0)
	{
		uint64 FractionValue = static_cast<uint64>(std::fabs(Fraction));
		TCHAR Scratch[MaxFractionalDigits];
		for (int32 Index = FractionalDigits - 1; Index >= 0; --Index)
		{
			Scratch[Index] = Rules.Digits[FractionValue % 10];
			FractionValue /= 10;
		}
		int32 Kept = FractionalDigits;
		while (Kept > Options.MinimumFractionalDigits && Scratch[Kept - 1] == Rules.Digits[0])
		{
			--Kept;
		}
		Digits = FString(Scratch, Kept);
	}
	while (Digits.Len() < std::min(Options.MinimumFractionalDigits, MaxFractionalDigits))
	{
		Digits += Rules.Digits[0];
	}
	AppendFraction(Digits, Rules, Out);
	Out += Signs.Suffix;
}
} // namespace FastDecimalFormat
