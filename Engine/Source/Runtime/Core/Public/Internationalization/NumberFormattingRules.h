// How a culture writes numbers: the options a formatting takes and a culture's decimal, percent and
// currency rules. Plain values; copied whole when a currency variant of the rules is made.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

enum class ERoundingMode : int32
{
	HalfToEven = 0,
	HalfFromZero = 1,
	HalfToZero = 2,
	FromZero = 3,
	ToZero = 4,
	ToNegativeInfinity = 5,
	ToPositiveInfinity = 6,
};

struct FNumberFormatOptions
{
	bool AlwaysSign = false;
	bool UseGrouping = true;
	ERoundingMode RoundingMode = ERoundingMode::HalfToEven;
	int32 MinimumIntegralDigits = 1;
	int32 MaximumIntegralDigits = 324;
	int32 MinimumFractionalDigits = 0;
	int32 MaximumFractionalDigits = 3;

	bool operator==(const FNumberFormatOptions& Other) const = default;

	static const FNumberFormatOptions& DefaultWithGrouping();
	static const FNumberFormatOptions& DefaultNoGrouping();
};

struct FDecimalNumberFormattingRules
{
	FString NaNString;
	FString NegativePrefix;
	FString NegativeSuffix;
	FString PositivePrefix;
	FString PositiveSuffix;
	FString PlusString;
	FString MinusString;
	TCHAR GroupingSeparator = u',';
	TCHAR DecimalSeparator = u'.';
	uint8 PrimaryGroupingSize = 3;
	uint8 SecondaryGroupingSize = 3;
	TCHAR Digits[10] = {u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9'};
	FNumberFormatOptions DefaultOptions;
};
