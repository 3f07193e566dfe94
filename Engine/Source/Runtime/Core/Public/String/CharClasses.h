// Character classes of single UTF-16 units, shared by trimming, parsing and tokenising code.
// Pure functions; any thread.
#pragma once

#include "CoreTypes.h"

// The C library's white-space class: its table for units below 128, its wide class otherwise.
bool IsWhitespaceChar(TCHAR Unit);

// The C library's letter-or-digit classes, by the same two routes.
bool IsAsciiAlnum(TCHAR Unit);

// Line feed, vertical tab, form feed, carriage return, next line (0x85), and the line and paragraph
// separators (0x2028, 0x2029).
bool IsLineBreak(TCHAR Unit);

// The value of an ASCII hexadecimal digit (either case), or -1 for any other unit.
int32 HexDigitValue(TCHAR Unit);
