/*
 * Classifies single UTF-16 units without any state: the C library's locale-dependent tests decide
 * letters, digits and spaces, while fixed ranges decide line breaks and hex digits.
 */
#include "String/CharClasses.h"

#include <cctype>
#include <cwctype>

bool IsWhitespaceChar(TCHAR Unit)
{
	return Unit < 128 ? std::isspace(static_cast<unsigned char>(Unit)) != 0 : std::iswspace(static_cast<wint_t>(Unit)) != 0;
}

// Units from 128 up can pass as well, because iswalnum decides them.
bool IsAsciiAlnum(TCHAR Unit)
{
	return Unit < 128 ? std::isalnum(static_cast<unsigned char>(Unit)) != 0 : std::iswalnum(static_cast<wint_t>(Unit)) != 0;
}

bool IsLineBreak(TCHAR Unit)
{
	// 10 to 13 covers line feed, vertical tab, form feed and carriage return.
	return (Unit >= 10 && Unit <= 13) || Unit == 0x85 || Unit == 0x2028 || Unit == 0x2029;
}

int32 HexDigitValue(TCHAR Unit)
{
	if (Unit >= u'0' && Unit <= u'9')
	{
		return Unit - u'0';
	}
	if (Unit >= u'a' && Unit <= u'f')
	{
		return Unit - u'a' + 10;
	}
	if (Unit >= u'A' && Unit <= u'F')
	{
		return Unit - u'A' + 10;
	}
	return -1;
}
