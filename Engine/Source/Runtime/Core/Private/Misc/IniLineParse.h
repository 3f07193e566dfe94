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
