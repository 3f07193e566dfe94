// The tokens of the export form of texts, shared by the readers and writers of every text kind.
// Readers take a position and give the position after what they read, or null; a null position
// passes through, so a chain of reads fails once at its end. White space is spaces and tabs.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

class FText;
struct FFormatArgumentValue;

namespace TextExportSyntax
{
bool StartsWithKeyword(const TCHAR* Buffer, const char* Keyword);
const TCHAR* SkipWhitespace(const TCHAR* Buffer);
// The keyword, white space and '('; null when Buffer does not start so.
const TCHAR* ReadOpening(const TCHAR* Buffer, const char* Keyword);
// Unit, with the white space around it.
const TCHAR* ReadChar(const TCHAR* Buffer, TCHAR Unit);
const TCHAR* ReadQuoted(const TCHAR* Buffer, FString& Out);
// A quoted literal, bare or as TEXT("...").
const TCHAR* ReadLiteral(const TCHAR* Buffer, FString& Out);
// Value escaped, between double quotes.
void AppendLiteral(FString& Out, const FString& Value);
// Whether a value has an export form that reads back as itself. A float or double that is not
// finite has none ("%f" writes "inf" or "nan", which no number literal matches), so a text whose
// history holds one exports as its display string instead, rather than as a form whose import
// fails and loses the whole saved text.
bool HasExportForm(const FFormatArgumentValue& Value);
// A namespace ending in ']' loses its bracketed tail and the white space before it.
FString StripPackageNamespace(FString Namespace);
} // namespace TextExportSyntax
