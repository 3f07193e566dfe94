#include "Http/HeaderValidation.h"
#include "String/FString.h"

#include <gtest/gtest.h>

namespace
{
FString WithUnit(const TCHAR* Before, TCHAR Unit, const TCHAR* After)
{
	FString Text(Before);
	Text.AppendChar(Unit);
	Text += After;
	return Text;
}
} // namespace

TEST(HttpHeaderValidation, RefusesLineBreaksAndZeroUnitsAnywhereInNamesAndValues)
{
	struct FCase
	{
		FString Text;
		bool bValidName;
		bool bValidValue;
	};
	const FCase Cases[] = {
		{u"X-Request-Id", true, true},
		{u"", false, true},
		{WithUnit(u"X-Evil", u'\r', u""), false, false},
		{WithUnit(u"a", u'\n', u"Set-Cookie: x=1"), false, false},
		{WithUnit(u"", u'\r', u"\nHost: evil.test"), false, false},
		{WithUnit(u"Bearer abc", 0, u"def"), false, false},
		{u"Name: injected", false, true},
		{u"Two Words", false, true},
		{WithUnit(u"Tab", u'\t', u"bed"), false, true},
		{u"text/plain; charset=utf-8", false, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << "case length " << Case.Text.Len());
		EXPECT_EQ(IsValidHttpHeaderName(Case.Text), Case.bValidName);
		EXPECT_EQ(IsValidHttpHeaderValue(Case.Text), Case.bValidValue);
	}
}

// Values are checked several units at a time: each refused unit at every place of every length up
// to 40 is found; the same texts without it, or with a unit that only shares a byte with a refused
// one, pass.
TEST(HttpHeaderValidation, ValuesOfEveryLengthAreRefusedWhereverTheUnitIs)
{
	for (const TCHAR Refused : {TCHAR(u'\r'), TCHAR(u'\n'), TCHAR(0)})
	{
		for (int32 Length = 1; Length <= 40; ++Length)
		{
			const FString Clean = FString::MakeFilled(Length, u'v');
			EXPECT_TRUE(IsValidHttpHeaderValue(Clean)) << Length;
			for (int32 Place = 0; Place < Length; ++Place)
			{
				FString Text = Clean;
				Text[Place] = Refused;
				EXPECT_FALSE(IsValidHttpHeaderValue(Text)) << "unit " << int32(Refused) << " at " << Place << " of " << Length;
				// Only the view's units count: the unit just past a shorter view is not read.
				EXPECT_TRUE(IsValidHttpHeaderValue(FStringView(*Text, Place))) << Place << " of " << Length;
				// Units that share a byte with a refused one, or sit next to one, pass.
				for (const TCHAR Passing : {TCHAR(u'\t'), TCHAR(0x0B), TCHAR(0x0C), TCHAR(0x0E), TCHAR(0x0A00), TCHAR(0x0D0D), TCHAR(0x100)})
				{
					Text[Place] = Passing;
					EXPECT_TRUE(IsValidHttpHeaderValue(Text)) << "unit " << int32(Passing) << " at " << Place << " of " << Length;
				}
			}
		}
	}
}
