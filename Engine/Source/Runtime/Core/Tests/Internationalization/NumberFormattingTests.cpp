/*
 * Checks the text that FastDecimalFormat::NumberToString appends for a number, down to the last
 * character. A table of rows pairs a value with a choice of rules, some options and the expected
 * text, and one parameterized test runs them all. The rows name their rules by ERules, and RulesOf
 * fetches or builds the rules when a case runs, so the table needs no culture while static data is
 * being set up. A second test walks the integers around each power of ten and compares against
 * text built independently from std::to_string.
 */
#include "Internationalization/Culture.h"
#include "Internationalization/FastDecimalFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace
{
// The decimal variants differ from the invariant decimal rules in one respect each, so a row that
// fails under a single variant points at grouping or at digit substitution.
enum class ERules
{
	Decimal,
	Percent,
	CurrencyUsd,
	// The invariant decimal rules with groups of one digit: the most separators a number can take.
	DecimalGroupsOfOne,
	// The invariant decimal rules with a first group of three and then groups of two.
	DecimalThreeThenTwo,
	// The invariant decimal rules with a first group of three and no other: one separator at most.
	DecimalPrimaryOnly,
	// The invariant decimal rules with the Arabic-Indic digits in place of the ASCII ones.
	DecimalArabicIndicDigits,
};

// One row of the table. Name becomes part of the test's name, so it has to be unique and made of
// letters, digits and underscores. Expected leaves out the marker that the test puts in front of
// the output.
struct FNumberCase
{
	const char* Name;
	ERules Rules;
	// The alternative held decides which NumberToString overload runs, which is why the rows spell
	// out int64{...} or uint64{...} for integers and use plain literals for doubles.
	std::variant<int64, uint64, double> Value;
	FNumberFormatOptions Options;
	const char16_t* Expected;
};

// Lets a table row change a few options inside an initializer: it starts from default options,
// applies Change and returns the result. Change is a plain function pointer, so the lambdas passed
// in cannot capture anything.
FNumberFormatOptions With(void (*Change)(FNumberFormatOptions&))
{
	FNumberFormatOptions Options;
	Change(Options);
	return Options;
}

// Returns a reference, so the variants live in function-local statics: each is built on first use
// from a copy of the invariant rules and stays valid for the rest of the run. Editing a copy keeps
// the shared invariant rules as they are for the other cases.
const FDecimalNumberFormattingRules& RulesOf(ERules Rules)
{
	const FCulture& Invariant = *FCultureRegistry::Get()->GetInvariantCulture();
	switch (Rules)
	{
	case ERules::Percent:
		return Invariant.GetPercentFormattingRules();
	case ERules::CurrencyUsd:
		return Invariant.GetCurrencyFormattingRules(FString(u"USD"));
	case ERules::DecimalGroupsOfOne:
	{
		static const FDecimalNumberFormattingRules GroupsOfOne = [&Invariant]
		{
			FDecimalNumberFormattingRules Changed = Invariant.GetDecimalNumberFormattingRules();
			// Both sizes have to change: the primary size places the first separator from the
			// right and the secondary size all later ones. The 20 digits of UINT64_MAX then carry
			// 19 separators.
			Changed.PrimaryGroupingSize = 1;
			Changed.SecondaryGroupingSize = 1;
			return Changed;
		}();
		return GroupsOfOne;
	}
	case ERules::DecimalThreeThenTwo:
	{
		static const FDecimalNumberFormattingRules ThreeThenTwo = [&Invariant]
		{
			FDecimalNumberFormattingRules Changed = Invariant.GetDecimalNumberFormattingRules();
			// The primary size stays at three, so 1234567890 becomes 1,23,45,67,890.
			Changed.SecondaryGroupingSize = 2;
			return Changed;
		}();
		return ThreeThenTwo;
	}
	case ERules::DecimalPrimaryOnly:
	{
		static const FDecimalNumberFormattingRules PrimaryOnly = [&Invariant]
		{
			FDecimalNumberFormattingRules Changed = Invariant.GetDecimalNumberFormattingRules();
			// A secondary size of zero means no separator after the first, not a repeat of the
			// primary size: UINT64_MAX is written 18446744073709551,615.
			Changed.SecondaryGroupingSize = 0;
			return Changed;
		}();
		return PrimaryOnly;
	}
	case ERules::DecimalArabicIndicDigits:
	{
		static const FDecimalNumberFormattingRules ArabicIndic = [&Invariant]
		{
			FDecimalNumberFormattingRules Changed = Invariant.GetDecimalNumberFormattingRules();
			for (int32 Digit = 0; Digit < 10; ++Digit)
			{
				// The ten Arabic-Indic digits are consecutive from U+0660, so adding the index
				// gives the matching digit: 7 becomes U+0667. The sum is an int, hence the cast
				// back to a character.
				Changed.Digits[Digit] = static_cast<TCHAR>(u'\u0660' + Digit);
			}
			return Changed;
		}();
		return ArabicIndic;
	}
	// Leaves the switch for the shared return below, which hands out the invariant decimal rules
	// unchanged.
	case ERules::Decimal:
		break;
	}
	return Invariant.GetDecimalNumberFormattingRules();
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// With default options the rows expect grouping, at most three fractional digits and half-to-even
// rounding: -1234.5678 gives -1,234.568. The double 0.0005 lies slightly above the true half, yet
// it counts as an exact half, so it gives 0 by default and 0.001 under HalfFromZero.
// MaximumIntegralDigits drops high digits, so 12345 limited to two gives 45. Padding ends at 20
// integral and 18 fractional digits however many are asked for. 1e20 is beyond the uint64 range,
// so its whole part cannot pass through a 64-bit integer.
const FNumberCase NumberCases[] = {
	{"GroupsThousands", ERules::Decimal, int64{1234567}, {}, u"1,234,567"},
	{"RoundsToThreeDigits", ERules::Decimal, -1234.5678, {}, u"-1,234.568"},
	{"KeepsAHalf", ERules::Decimal, 0.5, {}, u"0.5"},
	{"HalfToEvenDown", ERules::Decimal, 2.5, With([](FNumberFormatOptions& O) { O.MaximumFractionalDigits = 0; }), u"2"},
	{"HalfToEvenUp", ERules::Decimal, 3.5, With([](FNumberFormatOptions& O) { O.MaximumFractionalDigits = 0; }), u"4"},
	{"SnappedHalfToEven", ERules::Decimal, 0.0005, {}, u"0"},
	{"SnappedHalfFromZero", ERules::Decimal, 0.0005,
	 With([](FNumberFormatOptions& O) { O.RoundingMode = ERoundingMode::HalfFromZero; }), u"0.001"},
	{"HalfToZero", ERules::Decimal, 2.5,
	 With([](FNumberFormatOptions& O) { O.RoundingMode = ERoundingMode::HalfToZero; O.MaximumFractionalDigits = 0; }),
	 u"2"},
	{"FromZeroNegative", ERules::Decimal, -2.1,
	 With([](FNumberFormatOptions& O) { O.RoundingMode = ERoundingMode::FromZero; O.MaximumFractionalDigits = 0; }),
	 u"-3"},
	{"ToZero", ERules::Decimal, -2.9,
	 With([](FNumberFormatOptions& O) { O.RoundingMode = ERoundingMode::ToZero; O.MaximumFractionalDigits = 0; }), u"-2"},
	{"ToNegativeInfinity", ERules::Decimal, 2.9,
	 With([](FNumberFormatOptions& O) { O.RoundingMode = ERoundingMode::ToNegativeInfinity; O.MaximumFractionalDigits = 0; }),
	 u"2"},
	{"ToPositiveInfinity", ERules::Decimal, 2.1,
	 With([](FNumberFormatOptions& O) { O.RoundingMode = ERoundingMode::ToPositiveInfinity; O.MaximumFractionalDigits = 0; }),
	 u"3"},
	{"CarriesIntoTheWholePart", ERules::Decimal, 0.9996, {}, u"1"},
	{"NegativeCarry", ERules::Decimal, -1.9996, {}, u"-2"},
	{"PercentRules", ERules::Percent, int64{25}, {}, u"25%"},
	{"CurrencyCodeInTheAffix", ERules::CurrencyUsd, int64{-3}, {}, u"-USD3"},
	{"AlwaysSignTakesTheMinusAffix", ERules::Decimal, int64{5}, With([](FNumberFormatOptions& O) { O.AlwaysSign = true; }),
	 u"+5"},
	{"AlwaysSignOnCurrency", ERules::CurrencyUsd, 2.5, With([](FNumberFormatOptions& O) { O.AlwaysSign = true; }),
	 u"+USD2.5"},
	{"PadsGroupedZeros", ERules::Decimal, int64{5}, With([](FNumberFormatOptions& O) { O.MinimumIntegralDigits = 8; }),
	 u"00,000,005"},
	{"PaddingStopsAtTwenty", ERules::Decimal, int64{1},
	 With([](FNumberFormatOptions& O) { O.MinimumIntegralDigits = 40; O.UseGrouping = false; }),
	 u"00000000000000000001"},
	{"MaximumIntegralDigitsKeepsTheLowDigits", ERules::Decimal, int64{12345},
	 With([](FNumberFormatOptions& O) { O.MaximumIntegralDigits = 2; }), u"45"},
	{"OddMaximumIntegralDigitsKeepsTheLowDigits", ERules::Decimal, uint64{UINT64_MAX},
	 With([](FNumberFormatOptions& O) { O.MaximumIntegralDigits = 7; }), u"9,551,615"},
	{"TwentyIntegralDigitsKeepEveryDigit", ERules::Decimal, uint64{UINT64_MAX},
	 With([](FNumberFormatOptions& O) { O.MaximumIntegralDigits = 20; O.UseGrouping = false; }), u"18446744073709551615"},
	{"GroupingStartsPastThePrimaryGroup", ERules::Decimal, int64{-1000}, {}, u"-1,000"},
	{"NoSeparatorWithinThePrimaryGroup", ERules::Decimal, int64{999}, {}, u"999"},
	{"Ungrouped", ERules::Decimal, uint64{1234567}, FNumberFormatOptions::DefaultNoGrouping(), u"1234567"},
	{"NaN", ERules::Decimal, NaN, {}, u"NaN"},
	{"Infinity", ERules::Decimal, Infinity, {}, u"inf"},
	{"NegativeInfinity", ERules::Decimal, -Infinity, {}, u"-inf"},
	{"NegativeThatRoundsToZero", ERules::Decimal, -0.0001, {}, u"-0"},
	{"Int64Min", ERules::Decimal, int64{INT64_MIN}, {}, u"-9,223,372,036,854,775,808"},
	{"UInt64Max", ERules::Decimal, uint64{UINT64_MAX}, {}, u"18,446,744,073,709,551,615"},
	{"IntegerMinimumFraction", ERules::Decimal, int64{7}, With([](FNumberFormatOptions& O) { O.MinimumFractionalDigits = 2; }),
	 u"7.00"},
	{"TrailingZerosDownToTheMinimum", ERules::Decimal, 1.5,
	 With([](FNumberFormatOptions& O) { O.MinimumFractionalDigits = 2; O.MaximumFractionalDigits = 5; }), u"1.50"},
	{"MaximumBelowMinimumIsRaised", ERules::Decimal, 1.25,
	 With([](FNumberFormatOptions& O) { O.MinimumFractionalDigits = 2; O.MaximumFractionalDigits = 0; }), u"1.25"},
	{"NegativeMinimumsCountAsZero", ERules::Decimal, int64{0},
	 With([](FNumberFormatOptions& O) { O.MinimumIntegralDigits = -3; O.MinimumFractionalDigits = -1; }), u""},
	{"SeparatorBetweenEveryDigit", ERules::DecimalGroupsOfOne, uint64{UINT64_MAX}, {},
	 u"1,8,4,4,6,7,4,4,0,7,3,7,0,9,5,5,1,6,1,5"},
	{"PaddingBetweenSeparators", ERules::DecimalGroupsOfOne, int64{-7},
	 With([](FNumberFormatOptions& O) { O.MinimumIntegralDigits = 40; }), u"-0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,7"},
	{"OtherDigitsGrouped", ERules::DecimalArabicIndicDigits, int64{-1234507}, {},
	 u"-\u0661,\u0662\u0663\u0664,\u0665\u0660\u0667"},
	{"OtherDigitsUngrouped", ERules::DecimalArabicIndicDigits, uint64{90}, {}, u"\u0669\u0660"},
	{"SecondaryGroups", ERules::DecimalThreeThenTwo, int64{1234567890}, {}, u"1,23,45,67,890"},
	{"SecondaryGroupsOnADouble", ERules::DecimalThreeThenTwo, 1234567.25, {}, u"12,34,567.25"},
	{"PaddingTakesSecondaryGroups", ERules::DecimalThreeThenTwo, int64{5},
	 With([](FNumberFormatOptions& O) { O.MinimumIntegralDigits = 8; }), u"0,00,00,005"},
	{"OneSeparatorWithoutASecondaryGroup", ERules::DecimalPrimaryOnly, uint64{UINT64_MAX}, {}, u"18446744073709551,615"},
	{"OneSeparatorOnADoubleWithoutASecondaryGroup", ERules::DecimalPrimaryOnly, -1234567.5, {}, u"-1234,567.5"},
	{"TruncatedDigitsStillGrouped", ERules::DecimalThreeThenTwo, int64{1234567890},
	 With([](FNumberFormatOptions& O) { O.MaximumIntegralDigits = 6; }), u"5,67,890"},
	{"FractionPaddingStopsAtEighteen", ERules::Decimal, int64{3},
	 With([](FNumberFormatOptions& O) { O.MinimumFractionalDigits = 30; }), u"3.000000000000000000"},
	{"EighteenFractionalDigits", ERules::Decimal, 0.5,
	 With([](FNumberFormatOptions& O) { O.MinimumFractionalDigits = 18; O.MaximumFractionalDigits = 40; }),
	 u"0.500000000000000000"},
	{"LongPathGroups", ERules::Decimal, 1e20, {}, u"100,000,000,000,000,000,000"},
	{"LongPathNegativeWithMinimumFraction", ERules::Decimal, -1e20,
	 With([](FNumberFormatOptions& O) { O.MinimumFractionalDigits = 1; O.UseGrouping = false; }),
	 u"-100000000000000000000.0"},
};

// Carries only the parameter type. It needs no set-up, because RulesOf supplies the rules and
// every case writes to its own string.
class NumberFormatting : public ::testing::TestWithParam<FNumberCase>
{
};

TEST_P(NumberFormatting, WritesTheExpectedText)
{
	const FNumberCase& Case = GetParam();
	// The marker shows that the formatter appends: a formatter that replaced or cleared the string
	// would lose it.
	FString Out(u"<");
	// The generic lambda is compiled once for each alternative of the variant, so Value has its
	// exact type and overload resolution picks the integer or floating-point path without a
	// conversion.
	std::visit([&](auto Value) { FastDecimalFormat::NumberToString(Value, RulesOf(Case.Rules), Case.Options, Out); },
			   Case.Value);
	// Copying by Len instead of up to a terminator makes a wrong length or a stray null character
	// fail the comparison.
	EXPECT_EQ(std::u16string(*Out, static_cast<size_t>(Out.Len())), std::u16string(u"<") + Case.Expected);
}

// The last argument names each case after its row, so a failure reads as the row's Name and not as
// an index.
INSTANTIATE_TEST_SUITE_P(Invariant, NumberFormatting, ::testing::ValuesIn(NumberCases),
						 [](const ::testing::TestParamInfo<FNumberCase>& Info) { return std::string(Info.param.Name); });

// The digits of Value with a separator after the first three from the right, then after every
// Secondary.
std::u16string GroupedThreeThen(uint64 Value, size_t Secondary)
{
	// std::to_string gives digits that owe nothing to the formatter under test, so both cannot
	// share one mistake in counting digits.
	const std::string Digits = std::to_string(Value);
	std::u16string Out;
	for (size_t Index = 0; Index < Digits.size(); ++Index)
	{
		// Counts this digit and all those to its right. A separator after the digit therefore
		// leaves FromRight - 1 digits behind it: three at 4, then Secondary more each time. For
		// 1234567 with Secondary 2 the separators follow the digits at 6 and 4, giving 12,34,567.
		const size_t FromRight = Digits.size() - Index;
		Out += static_cast<char16_t>(Digits[Index]);
		// The FromRight > 4 guard is needed because the subtraction is unsigned: 3 - 4 would wrap
		// to the largest size_t, which is divisible by 3 and would put a separator inside the last
		// group. Secondary must not be zero once a value has five digits or more.
		if (FromRight > 1 && (FromRight == 4 || (FromRight > 4 && (FromRight - 4) % Secondary == 0)))
		{
			Out += u',';
		}
	}
	return Out;
}

// Every digit count from 1 to 20 at both of its ends, where a count taken from the magnitude's bit
// width is one off when it goes wrong: ungrouped, in threes (the digits' own buffer, appended to a
// text that is not empty) and with the separators a count fixes.
TEST(NumberFormattingDigitCount, EveryPowerOfTenAndTheNumberBelowIt)
{
	// These are the ends the loop does not produce: the two smallest values and the largest
	// 20-digit one.
	std::vector<uint64> Values{0, 1, UINT64_MAX};
	// Has no condition of its own, because no uint64 bound lies above the last power; the check in
	// the body ends it.
	for (uint64 Power = 10;; Power *= 10)
	{
		Values.insert(Values.end(), {Power - 1, Power, Power + 1});
		// Stops before the multiplication can overflow. UINT64_MAX / 10 is 1844674407370955161, so
		// 10^18 still goes on to 10^19, and 10^19 ends the loop after its three values have been
		// added.
		if (Power > UINT64_MAX / 10)
		{
			break;
		}
	}
	for (const uint64 Value : Values)
	{
		FString Plain;
		FastDecimalFormat::NumberToString(Value, RulesOf(ERules::Decimal), FNumberFormatOptions::DefaultNoGrouping(), Plain);
		// Widening each char through the iterator constructor is enough here, since the digits are
		// ASCII.
		const std::string Expected = std::to_string(Value);
		EXPECT_EQ(std::u16string(*Plain, static_cast<size_t>(Plain.Len())), std::u16string(Expected.begin(), Expected.end()))
			<< Value;
		// The secondary size of two makes the number of separators differ from plain thousands:
		// 1234567890 takes four here but three in groups of three.
		FString Grouped;
		FastDecimalFormat::NumberToString(Value, RulesOf(ERules::DecimalThreeThenTwo), FNumberFormatOptions(), Grouped);
		EXPECT_EQ(std::u16string(*Grouped, static_cast<size_t>(Grouped.Len())), GroupedThreeThen(Value, 2)) << Value;
		// Starts with text already in place, so the digits and separators have to land after it
		// and leave it intact.
		FString InThrees(u"x");
		FastDecimalFormat::NumberToString(Value, RulesOf(ERules::Decimal), FNumberFormatOptions(), InThrees);
		EXPECT_EQ(std::u16string(*InThrees, static_cast<size_t>(InThrees.Len())), u"x" + GroupedThreeThen(Value, 3)) << Value;
	}
}
} // namespace
