// The texts of HTTP that come from outside the library and are taken apart here: the header lines
// of a response as the server sends them, and the query of a URL. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

enum class EHttpHeaderLineKind : uint8
{
	// "HTTP/<version> <three digits>[ <reason>]": the start of a (further) response.
	StatusLine,
	// "Name: value"; the value without leading and trailing spaces and tabs.
	Field,
	// A line folded onto the field before it (starts with a space or a tab); Value holds its text.
	Continuation,
	// The empty line that ends the header block.
	End,
	// Anything else: ignored by the reader.
	Malformed,
};

struct FHttpHeaderLine
{
	EHttpHeaderLineKind Kind = EHttpHeaderLineKind::Malformed;
	// StatusLine only: 100 to 999.
	int32 StatusCode = 0;
	FString Name;
	FString Value;
};

// One header line as the transport hands it over: Count bytes, usually ending with "\r\n" (a bare
// "\n" is taken too). Bytes outside ASCII are read as UTF-8 (a bad byte is replaced). A field name
// must be non-empty and free of spaces, tabs and control bytes; a line with a zero byte is Malformed.
FHttpHeaderLine ParseHttpHeaderLine(const ANSICHAR* Data, int32 Count);

// The same reading, leaving the texts where they are: Name (Field) and Value (Field, Continuation)
// are the bytes [Start, Start + Length) of the line, for a reader that keeps the bytes and makes
// texts of them only when asked (HttpHeaderText).
struct FHttpHeaderLineSpans
{
	EHttpHeaderLineKind Kind = EHttpHeaderLineKind::Malformed;
	int32 StatusCode = 0;
	int32 NameStart = 0;
	int32 NameLength = 0;
	int32 ValueStart = 0;
	int32 ValueLength = 0;
};
FHttpHeaderLineSpans ParseHttpHeaderLineSpans(const ANSICHAR* Data, int32 Count);

// The text of a span of a header line, read as ParseHttpHeaderLine reads its texts.
FString HttpHeaderText(const ANSICHAR* Data, int32 Count);

// The body length a "Content-Length" field's value (as ParseHttpHeaderLine gives it) announces:
// decimal digits after an optional sign; -1 for any other text and for a negative length ("-0" is
// 0); a length beyond 64 bits reads as the largest one.
int64 ParseHttpContentLength(const FString& Value);
// The same over Count bytes of a header line.
int64 ParseHttpContentLength(const ANSICHAR* Data, int32 Count);

// The query of a URL: the text after its first "?" up to the first "#" after it (or the end);
// empty when there is no "?".
FString GetUrlQuery(const FString& Url);

// The value of the first parameter named Name (compared exactly, case included) in a query split at
// "&", each piece at its first "=", as written; a piece without "=" has an empty value. Empty when
// no parameter has the name.
FString FindUrlQueryParameter(const FString& Query, const FString& Name);

// Text with every "%XX" (two hexadecimal digits) turned back into its byte, the bytes read as
// UTF-8; a "%" not followed by two hexadecimal digits stays as it is; "+" stays "+".
FString PercentDecode(const FString& Text);

// The scheme of a URL: the leading run of ASCII letters, digits, "+", "-" and ".", when it is not
// empty and a ":" follows it; otherwise empty. Case is kept.
FString GetUrlScheme(const FString& Url);
// The same scheme as a view into Url (no copy), for the checks every request start makes.
FStringView GetUrlSchemeView(const FString& Url);
