/*
 * Checks small text helpers of the services layer against tables of inputs and expected results:
 * identifier validation, which comparison numbers fit which value type, joining and comparing
 * string arrays, and the names of result codes. Each test is independent and keeps its data local.
 * Results held in FString are copied into std::u16string so that gtest can compare them.
 */
#include "Misc/ResultCodeText.h"
#include "Services/SearchComparison.h"
#include "Services/ServiceText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
	TArray<FString> Strings(std::initializer_list<const TCHAR*> Texts)
	{
		TArray<FString> Result;
		for (const TCHAR* Text : Texts)
		{
			Result.Add(FString(Text));
		}
		return Result;
	}
} // namespace

TEST(ValidateIdentifier, AcceptsTwoToSixtyFourLettersDigitsAndHyphens)
{
	// 32 letters plus 32 digits make exactly 64 characters, the longest accepted length; one more
	// must fail.
	const std::string SixtyFour = std::string(32, 'a') + std::string(32, '7');
	const std::string SixtyFive(65, 'b');
	struct FCase
	{
		const ANSICHAR* Text;
		QNV_EResult Expected;
	};
	const FCase Cases[] = {
		{"ab", QNV_Success},
		{"--", QNV_Success},
		{"Product-01", QNV_Success},
		{SixtyFour.c_str(), QNV_Success},
		{"", QNV_InvalidParameters},
		{"a", QNV_InvalidParameters},
		{SixtyFive.c_str(), QNV_InvalidParameters},
		{"a_b", QNV_InvalidParameters},
		{"a b", QNV_InvalidParameters},
		{"ab.", QNV_InvalidParameters},
		// Bytes above 127 are never letters, whatever the host's locale says.
		{"ab\xe9", QNV_InvalidParameters},
		{nullptr, QNV_InvalidParameters},
	};
	for (const FCase& Case : Cases)
	{
		// A null pointer must not be streamed as text, so the message substitutes a word for it.
		EXPECT_EQ(ValidateIdentifier(Case.Text), Case.Expected) << (Case.Text ? Case.Text : "null");
	}
}

TEST(ValidateIdentifier, ReadsNoMoreThanSixtyFiveBytes)
{
	// 65 accepted bytes with no terminator, followed by a guard page would be the strict form;
	// an exactly sized heap block lets the address sanitizer see any read past it.
	char* Text = new char[65];
	for (int Index = 0; Index < 65; ++Index)
	{
		Text[Index] = 'x';
	}
	// All 65 characters are acceptable ones, so the rejection can come only from the length,
	// decided without finding a terminator.
	EXPECT_EQ(ValidateIdentifier(Text), QNV_InvalidParameters);
	delete[] Text;
}

TEST(SearchComparison, EachValueTypeAllowsItsOwnComparisons)
{
	const std::set<int> BooleanOps = {0, 1};
	const std::set<int> NumberOps = {0, 1, 2, 3, 4, 5, 6};
	const std::set<int> StringOps = {0, 1, 7, 8, 11};
	const std::pair<int, const std::set<int>*> Types[] = {
		{0, &BooleanOps}, {1, &NumberOps}, {2, &NumberOps}, {3, &StringOps}, {4, nullptr}, {-1, nullptr}};
	// A null set marks a type number outside the valid ones, for which no comparison is allowed.
	// The operator loop runs one step past both ends, so -1 and 12 are expected to fail for each
	// type.
	for (const auto& [Type, Allowed] : Types)
	{
		for (int Op = -1; Op <= 12; ++Op)
		{
			const bool bExpected = Allowed != nullptr && Allowed->count(Op) != 0;
			EXPECT_EQ(IsSearchComparisonValid(static_cast<EAttributeValueType>(Type), static_cast<ESearchComparison>(Op)),
				bExpected)
				<< "type " << Type << ", comparison " << Op;
		}
	}
}

TEST(ServiceText, JoinsWithAmpersandsOnlyBetweenElements)
{
	EXPECT_EQ(std::u16string(*JoinWithAmpersand(Strings({}))), u"");
	EXPECT_EQ(std::u16string(*JoinWithAmpersand(Strings({u"a=1"}))), u"a=1");
	// An empty element still counts as an element: it adds no text but keeps both its separators,
	// hence the double ampersand.
	EXPECT_EQ(std::u16string(*JoinWithAmpersand(Strings({u"a=1", u"", u"c=3"}))), u"a=1&&c=3");
}

TEST(ServiceText, ComparesStringArraysPositionByPositionIgnoringCase)
{
	EXPECT_TRUE(EqualStringArraysCaseless(Strings({}), Strings({})));
	EXPECT_TRUE(EqualStringArraysCaseless(Strings({u"Abc", u""}), Strings({u"aBC", u""})));
	EXPECT_FALSE(EqualStringArraysCaseless(Strings({u"a", u"b"}), Strings({u"b", u"a"})));
	EXPECT_FALSE(EqualStringArraysCaseless(Strings({u"a"}), Strings({u"a", u"a"})));
	// Only case is ignored; a trailing space makes the texts differ.
	EXPECT_FALSE(EqualStringArraysCaseless(Strings({u"a"}), Strings({u"a "})));
}

TEST(ResultCodeText, NamesKnownCodesAndMarksUnknownOnes)
{
	EXPECT_EQ(std::u16string(*ResultCodeToString(QNV_Success)), u"QNV_Success");
	EXPECT_EQ(std::u16string(*ResultCodeToString(QNV_InvalidParameters)), u"QNV_InvalidParameters");
	EXPECT_EQ(std::u16string(*ResultCodeToString(QNV_UnexpectedError)), u"QNV_UnexpectedError");
	EXPECT_EQ(std::u16string(*ResultCodeToString(static_cast<QNV_EResult>(-5))), u"UNKNOWN_RESULT");
	EXPECT_STREQ(ResultCodeName(QNV_Canceled), "QNV_Canceled");
}
