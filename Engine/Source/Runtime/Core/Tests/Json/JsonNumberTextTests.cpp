/*
 * Checks the JSON text of doubles and floats, which follow different rules. A double drops a zero
 * fraction and keeps names for non-finite values, which the JSON parser refuses; a float keeps
 * ".0" and writes null instead.
 */
#include "Json/JsonNumberText.h"

#include "Json/JsonVariant.h"
#include "JsonTestHelpers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace JsonTest;

TEST(DoubleToJsonText, FixedNotationBetweenOneBillionthAndOneBillion)
{
	struct FCase
	{
		double Value;
		const char* Expected;
	};
	// Fixed notation rounds to nine decimals and then trims zeros: 0.0000000015 goes up to
	// 0.000000002, and 0.9999999996 carries into "1".
	const FCase Cases[] = {
		{999999999.5, "999999999.5"},
		{1.0 / 3.0, "0.333333333"},
		{2.0 / 3.0, "0.666666667"},
		{100.0, "100"},
		{-0.25, "-0.25"},
		{0.1, "0.1"},
		{2.5, "2.5"},
		{3.0, "3"},
		{0.0, "0"},
		{-0.0, "0"},
		{0.9999999996, "1"},
		{-12.0000000004, "-12"},
		{0.000000002, "0.000000002"},
		{0.0000000015, "0.000000002"},
		{123456.000001, "123456.000001"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Utf8Of(DoubleToJsonText(Case.Value)), Case.Expected) << Case.Value;
	}
}

TEST(DoubleToJsonText, ScientificNotationOutsideThatRangeCarriesThePowerOfTensInexactness)
{
	// Both limits are already outside the fixed range, so 1e9 and 1e-9 themselves take an
	// exponent.
	EXPECT_EQ(Utf8Of(DoubleToJsonText(1e9)), "9.99999999999996096e8");
	EXPECT_EQ(Utf8Of(DoubleToJsonText(1e-9)), "1.00000000000000733e-9");
	EXPECT_EQ(Utf8Of(DoubleToJsonText(-1e9)), "-9.99999999999996096e8");

	// Every magnitude, down to the smallest subnormal, gives a finite number that reads back close
	// (the power of ten loses up to about 1e-11 relative at the ends of the range).
	const double Values[] = {1e9, 1.5e19, -2.5e-10, 1e300, -1e308, 1e-300, DBL_MIN, DBL_TRUE_MIN, 4 * DBL_TRUE_MIN,
		123456789012.0, 6.02214076e23};
	for (double Value : Values)
	{
		const std::string Text = Utf8Of(DoubleToJsonText(Value));
		// Rules out a plus sign, a capital exponent letter and the names Infinity and NaN.
		EXPECT_EQ(Text.find_first_of("+EIN"), std::string::npos) << Text;
		char* End = nullptr;
		const double Read = std::strtod(Text.c_str(), &End);
		EXPECT_EQ(*End, 0) << Text;
		// Subnormals are whole multiples of DBL_TRUE_MIN, so one step off at four times it moves
		// the ratio by 0.25, within 0.3; DBL_TRUE_MIN itself must read back exactly, as its
		// neighbours give 0 or 2.
		EXPECT_NEAR(Read / Value, 1.0, Value == DBL_TRUE_MIN || Value == 4 * DBL_TRUE_MIN ? 0.3 : 1e-10) << Text;
		FJsonVariant Parsed;
		EXPECT_TRUE(ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Parsed)) << Text;
	}
}

TEST(DoubleToJsonText, NonFiniteValuesKeepTheirNames)
{
	EXPECT_EQ(Utf8Of(DoubleToJsonText(std::nan(""))), "NaN");
	EXPECT_EQ(Utf8Of(DoubleToJsonText(HUGE_VAL)), "Infinity");
	EXPECT_EQ(Utf8Of(DoubleToJsonText(-HUGE_VAL)), "-Infinity");
}

TEST(FloatToJsonText, NullForNonFiniteExponentFormBeyondTenToTheFifteenthElseTrimmedFixed)
{
	struct FCase
	{
		float Value;
		const char* Expected;
	};
	// 1e16f is really 10000000272564224, hence the digits 1.000000027; 999999986991104 is the
	// largest float below 1e15 and stays fixed.
	const FCase Cases[] = {
		{2.0f, "2.0"},
		{0.1f, "0.1"},
		{-1.5f, "-1.5"},
		{-0.0f, "0.0"},
		{HUGE_VALF, "null"},
		{-HUGE_VALF, "null"},
		{std::nanf(""), "null"},
		{1e16f, "1.000000027e+16"},
		{-1e16f, "-1.000000027e+16"},
		{999999986991104.0f, "999999986991104.0"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Utf8Of(FloatToJsonText(Case.Value)), Case.Expected) << Case.Value;
	}
}
