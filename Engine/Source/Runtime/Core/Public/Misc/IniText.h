// The ini text dialect at the level of single lines: cutting a text into logical lines, unquoting
// a quoted value, and writing a key line that reads back as the same key and value. The file-level
// parses and the writer (FIniFile) are built on these. Pure functions; any thread.
//
// Logical lines (ReadIniLine): a line ends at a line break or at "|" outside double quotes; "//"
// outside quotes starts a comment that runs to the end of the line; "{" and "}" outside quotes are
// dropped and, while open, turn line breaks into single spaces; a backslash right before a line
// break joins the next line with one space. Inside double quotes every unit is kept, and "\"" and
// "\\" do not end the quotes.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

// Reads one logical line of the zero-terminated text at Cursor into OutLine and moves Cursor past
// it and past the line breaks and "|" that follow (so empty lines are skipped). OutLineCount
// receives the number of line breaks consumed, plus one when the line ran to the end of the text.
void ReadIniLine(const TCHAR*& Cursor, FString& OutLine, int32& OutLineCount);

// Unquotes the double-quoted string at the start of Text into OutString. Copies units up to the
// closing double quote, a CR, a LF or the end, decoding the escapes \" \' \\ \n \r \t, 1 to 3 octal
// digits, \x with any number of hex digits (low 16 bits), \u with 1 to 4 and \U with 1 to 8 hex
// digits (a code point; surrogates, values above 0x10FFFF, 0xFFFE and 0xFFFF give "?"). A numeric
// escape of value 0 adds nothing; any other backslash is kept with the unit after it.
// False when Text does not start with a double quote (nothing read) or the closing quote is
// missing (OutString keeps what was read). OutCharsRead, when given, receives the units read,
// both quotes included.
bool ParseQuotedString(const TCHAR* Text, FString& OutString, int32* OutCharsRead = nullptr);

// Key, "=", Value and a line feed. The value is put in double quotes, with backslash, LF, CR, TAB,
// apostrophe and double quote escaped, when it ends with a backslash, starts with a double quote,
// starts or ends with a space, holds "//", "{" or "}" outside quotes, or holds a CR or LF not after
// a backslash. The line is then read back as the parses read it; a line that would not give back
// exactly Key and Value (other white space at an end, "|", a header look-alike, a key that starts
// with ";" or holds "//") is written in a form that does: quoted, and if need be with "|", "{", "}"
// and "/" as \u escapes; a key that starts with ";" gets a leading space and "//" in a key is
// written as "/{}/".
FString FormatIniLine(const FString& Key, const FString& Value);

// "[" Name "]" and a line feed, with "//" in the name written so that it reads back.
FString FormatIniHeader(const FString& Name);
