// How both ini parses read one logical line, shared with the writer's read-back check.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

enum class EIniLineKind : uint8
{
	Ignored,
	Header,
	KeyValue,
};

// Removes trailing white space from Line, then: a line that begins with "[" and ends with "]" is a
// header (OutName the text between, untrimmed); a line that does not begin with ";" and holds "="
// is a key line (OutName the trimmed text before the first "=", OutValue the trimmed text after
// it, unquoted when it begins with a double quote); anything else is ignored.
EIniLineKind ParseIniLine(FString& Line, FString& OutName, FString& OutValue);

// The same without building strings: the views point into Line, and OutValue is the trimmed value
// as written, still quoted. Line's text ends where OutValue ends, so an unquote that reads up to
// the terminator (AppendQuotedString) reads exactly the value.
EIniLineKind SplitIniLine(FString& Line, FStringView& OutName, FStringView& OutValue);

// ParseQuotedString appending to OutString, whose buffer is kept (for reading many values through
// one scratch string).
bool AppendQuotedString(const TCHAR* Text, FString& OutString, int32* OutCharsRead = nullptr);
