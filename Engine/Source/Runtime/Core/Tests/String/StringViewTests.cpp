/*
 * Exercises FStringView: construction from literals, null pointers and FString, clamped slicing,
 * comparison under both case rules, and prefix, suffix and unit search. The local Text overload
 * copies a view's counted units into a std::u16string that gtest can compare and print. Sign
 * reduces a comparison result to -1, 0 or 1, so the case table fixes only the order and not the
 * size of the difference.
 */
#include "String/FString.h"
#include "String/StringView.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::u16string Text(FStringView View)
{
	return std::u16string(View.GetData(), static_cast<SIZE_T>(View.Len()));
}

int32 Sign(int32 Value)
{
	return (Value > 0) - (Value < 0);
}

} // namespace

TEST(StringView, ViewsOfTextsAndStringsCountTheirUnits)
{
	EXPECT_EQ(FStringView(u"abc").Len(), 3);
	EXPECT_EQ(FStringView(static_cast<const TCHAR*>(nullptr)).Len(), 0);
	EXPECT_TRUE(FStringView().IsEmpty());
	const FString String(u"hello");
	const FStringView View = String;
	// The view borrows the string's own buffer, so the pointers must match and the string must
	// outlive the view.
	EXPECT_EQ(View.GetData(), *String);
	EXPECT_EQ(View.Len(), 5);
	EXPECT_EQ(FStringView(FString()).Len(), 0);
}

TEST(StringView, RightAndDropLeftClampTheirCounts)
{
	const FStringView View(u"abcdef");
	struct FCase
	{
		int32 N;
		const char16_t* Right;
		const char16_t* DropLeft;
	};
	// Counts outside 0 to 6 clamp: -3 acts like 0 and 99 like the full length.
	const FCase Cases[] = {
		{2, u"ef", u"cdef"}, {0, u"", u"abcdef"}, {-3, u"", u"abcdef"}, {6, u"abcdef", u""}, {99, u"abcdef", u""},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Text(View.Right(Case.N)), Case.Right) << Case.N;
		EXPECT_EQ(Text(View.DropLeft(Case.N)), Case.DropLeft) << Case.N;
	}
}

TEST(StringView, ComparisonsFollowTheCaseRule)
{
	struct FCase
	{
		FStringView A;
		FStringView B;
		ESearchCase SearchCase;
		int32 ExpectedSign;
	};
	const FCase Cases[] = {
		{u"abc", u"ABC", Ignore, 0},
		{u"abc", u"ABC", Sensitive, 1},
		{u"a", u"B", Ignore, -1},
		{u"ab", u"abc", Ignore, -1},
		{u"abcd", u"abc", Ignore, 1},
		{u"", u"", Sensitive, 0},
		{u"\u00E9", u"\u00C9", Ignore, 1},
		{u"_", u"a", Ignore, -1},
		// Counted runs: zero units inside them are compared like any other.
		{FStringView(u"a\0b", 3), FStringView(u"a\0c", 3), Sensitive, -1},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Sign(Case.A.Compare(Case.B, Case.SearchCase)), Case.ExpectedSign) << std::string(Case.A.begin(), Case.A.end());
		EXPECT_EQ(Case.A.Equals(Case.B, Case.SearchCase), Case.ExpectedSign == 0) << std::string(Case.A.begin(), Case.A.end());
	}
}

TEST(StringView, PrefixSuffixAndUnitSearch)
{
	const FStringView View(u"Config.ini");
	EXPECT_TRUE(View.StartsWith(u"config", Ignore));
	EXPECT_FALSE(View.StartsWith(u"config", Sensitive));
	EXPECT_TRUE(View.EndsWith(u".INI", Ignore));
	EXPECT_FALSE(View.EndsWith(u"xConfig.ini", Ignore));
	EXPECT_TRUE(View.StartsWith(u"", Sensitive));

	int32 Index = 99;
	EXPECT_TRUE(View.FindChar(u'.', Index));
	EXPECT_EQ(Index, 6);
	// The view counts only the 'a', so the dot just past its end must stay unfound, and the failed
	// search replaces the 6 left in Index with -1.
	EXPECT_FALSE(FStringView(u"a.b", 1).FindChar(u'.', Index));
	EXPECT_EQ(Index, -1);
}
