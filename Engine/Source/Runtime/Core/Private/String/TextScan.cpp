/*
 * Decides whether a whole string reads as a number by moving one cursor through sign, digits,
 * point, exponent and suffix, then checking that it reached the end. The skip helpers advance the
 * caller's pointer and stop at End.
 */
#include "String/TextScan.h"

#include "String/CharClasses.h"
#include "String/FString.h"

#include <cctype>

namespace
{
void SkipDigits(const TCHAR*& Position, const TCHAR* End)
{
	// isdigit is defined only for unsigned char values and EOF, so wider units must be ruled out
	// first.
	while (Position < End && *Position <= 255 && std::isdigit(static_cast<int>(*Position)))
	{
		++Position;
	}
}
} // namespace

bool IsWhitespaceOrLineBreak(TCHAR Unit)
{
	return IsWhitespaceChar(Unit) || IsLineBreak(Unit);
}

bool SkipWhitespaceAndLineBreaks(const TCHAR*& Position, const TCHAR* End)
{
	while (Position < End && IsWhitespaceOrLineBreak(*Position))
	{
		++Position;
	}
	return Position < End;
}

bool IsNumericText(const FString& Text)
{
	const TCHAR* Position = *Text;
	const TCHAR* const End = Position + Text.Len();
	if (Position == End || !SkipWhitespaceAndLineBreaks(Position, End))
	{
		return false;
	}
	if (*Position == u'+' || *Position == u'-')
	{
		++Position;
	}
	// Whitespace may follow the sign, so "- 5" passes, while a lone "-" stops here.
	if (!SkipWhitespaceAndLineBreaks(Position, End))
	{
		return false;
	}
	SkipDigits(Position, End);
	if (Position < End && *Position == u'.')
	{
		++Position;
	}
	SkipDigits(Position, End);
	if (Position < End && (*Position == u'e' || *Position == u'E'))
	{
		++Position;
		if (Position < End && (*Position == u'+' || *Position == u'-'))
		{
			++Position;
		}
		SkipDigits(Position, End);
	}
	if (Position < End && (*Position == u'f' || *Position == u'F'))
	{
		++Position;
	}
	SkipWhitespaceAndLineBreaks(Position, End);
	return Position == End;
}
