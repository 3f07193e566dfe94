// Scanning helpers over UTF-16 text for the configuration readers and writers: white space and line
// breaks, and the test that tells whether a value reads as a decimal number. Pure functions; any
// thread.
#pragma once

#include "CoreTypes.h"

class FString;

// A white-space unit (IsWhitespaceChar) or a line break (IsLineBreak).
bool IsWhitespaceOrLineBreak(TCHAR Unit);

// Advances Position over white space and line breaks, stopping at End; true when Position is then
// still before End.
bool SkipWhitespaceAndLineBreaks(const TCHAR*& Position, const TCHAR* End);

// True for a decimal number with optional surrounding white space and line breaks, a sign (white
// space may follow it), a fraction, an exponent and a float suffix "f". Digits may be missing on
// either side of the point and after the exponent mark: ".", "e5" and "1e" count, "1.2.3" does not.
bool IsNumericText(const FString& Text);
