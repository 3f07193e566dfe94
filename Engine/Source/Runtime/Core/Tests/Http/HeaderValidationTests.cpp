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
