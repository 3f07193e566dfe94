/*
 * Percent-encodes text for URLs and finds the host inside a URL. The encoders share
 * PercentEncodeInto, which works on UTF-8 bytes and a compile-time table of characters that need
 * no escape; the append forms add to the caller's string. FindUrlAuthority gives index ranges
 * without copying, and GetUrlDomain cuts the host out of that range.
 */
#include "Http/UrlUtilities.h"

#include "String/CharConversion.h"

#include <array>

namespace
{
using FUnreservedTable = std::array<bool, 256>;

constexpr FUnreservedTable MakeUnreservedTable()
{
	constexpr char Unreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
	FUnreservedTable Table{};
	for (const char Character : Unreserved)
	{
		// The loop over the array also visits the literal's terminator, which must not be marked
		// as unreserved.
		if (Character != 0)
		{
			Table[static_cast<uint8>(Character)] = true;
		}
	}
	return Table;
}

// Built at compile time, so no first-use initialisation can race between threads.
constexpr FUnreservedTable UnreservedTable = MakeUnreservedTable();

bool IsAsciiLetter(TCHAR Unit)
{
	return (Unit >= u'A' && Unit <= u'Z') || (Unit >= u'a' && Unit <= u'z');
}

bool IsAsciiDigit(TCHAR Unit)
{
	return Unit >= u'0' && Unit <= u'9';
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool IsScheme(const TCHAR* Text, int32 Count)
{
	if (Count == 0 || !IsAsciiLetter(Text[0]))
	{
		return false;
	}
	for (int32 Index = 1; Index < Count; ++Index)
	{
		const TCHAR Unit = Text[Index];
		if (!IsAsciiLetter(Unit) && !IsAsciiDigit(Unit) && Unit != u'+' && Unit != u'-' && Unit != u'.')
		{
			return false;
		}
	}
	return true;
}

// The index of the first "://" in Text, or -1.
int32 FindSchemeSeparator(const TCHAR* Text, int32 Count)
{
	for (int32 Index = 0; Index + 2 < Count; ++Index)
	{
		if (Text[Index] == u':' && Text[Index + 1] == u'/' && Text[Index + 2] == u'/')
		{
			return Index;
		}
	}
	return -1;
}

void PercentEncodeInto(FString& Result, const FString& Text, bool bSpaceAsPlus)
{
	static constexpr char HexDigits[] = "0123456789ABCDEF";
	const FWideToUtf8 Utf8(*Text, Text.Len());
	for (int32 Index = 0; Index < Utf8.Length(); ++Index)
	{
		const uint8 Byte = static_cast<uint8>(Utf8.Get()[Index]);
		// Zero units in the text are dropped, not written as %00.
		if (Byte == 0)
		{
			continue;
		}
		if (UnreservedTable[Byte])
		{
			Result.AppendChar(static_cast<TCHAR>(Byte));
		}
		else if (Byte == ' ' && bSpaceAsPlus)
		{
			Result.AppendChar(u'+');
		}
		else
		{
			// Each byte of a multi-byte character gets its own escape: U+00E9 is C3 A9 in UTF-8
			// and becomes "%C3%A9".
			const TCHAR Escape[3] = {u'%', static_cast<TCHAR>(HexDigits[Byte >> 4]), static_cast<TCHAR>(HexDigits[Byte & 15])};
			Result.AppendChars(Escape, 3);
		}
	}
}

FString PercentEncode(const FString& Text, bool bSpaceAsPlus)
{
	FString Result;
	PercentEncodeInto(Result, Text, bSpaceAsPlus);
	return Result;
}
} // namespace

FString UrlEncode(const FString& Text)
{
	return PercentEncode(Text, false);
}

void AppendUrlEncoded(FString& Out, const FString& Text)
{
	PercentEncodeInto(Out, Text, false);
}

FString UrlEncodeQueryValue(const FString& Text)
{
	return PercentEncode(Text, true);
}

void AppendUrlEncodedQueryValue(FString& Out, const FString& Text)
{
	PercentEncodeInto(Out, Text, true);
}

FUrlAuthoritySpan FindUrlAuthority(const TCHAR* Text, int32 Count)
{
	FUrlAuthoritySpan Span;
	const int32 Separator = FindSchemeSeparator(Text, Count);
	if (Separator != -1 && IsScheme(Text, Separator))
	{
		Span.AuthorityStart = Separator + 3;
	}
	Span.AuthorityEnd = Span.AuthorityStart;
	while (Span.AuthorityEnd < Count && Text[Span.AuthorityEnd] != u'/' && Text[Span.AuthorityEnd] != u'?'
		&& Text[Span.AuthorityEnd] != u'#')
	{
		++Span.AuthorityEnd;
	}
	// The host follows the last "@": user information may hold a name of its own ("good@evil")
	// that must never be taken for the host.
	Span.HostStart = Span.AuthorityStart;
	for (int32 Index = Span.AuthorityEnd - 1; Index >= Span.AuthorityStart; --Index)
	{
		if (Text[Index] == u'@')
		{
			Span.HostStart = Index + 1;
			break;
		}
	}
	return Span;
}

FString GetUrlDomain(const FString& Url)
{
	const TCHAR* Text = *Url;
	const FUrlAuthoritySpan Span = FindUrlAuthority(Text, Url.Len());
	const int32 Start = Span.HostStart;
	const int32 End = Span.AuthorityEnd;

	// A bracketed host may hold colons of its own, so it ends at ']' and not at the first ':'.
	// "[::1]:443" gives "::1".
	if (Start < End && Text[Start] == u'[')
	{
		int32 Close = Start + 1;
		while (Close < End && Text[Close] != u']')
		{
			++Close;
		}
		// A missing ']' or anything but a port colon after it gives an empty domain.
		if (Close == End || (Close + 1 < End && Text[Close + 1] != u':'))
		{
			return FString();
		}
		return FString(Text + Start + 1, Close - Start - 1);
	}

	// The port is cut off without being checked; an empty authority gives an empty string.
	int32 HostEnd = Start;
	while (HostEnd < End && Text[HostEnd] != u':')
	{
		++HostEnd;
	}
	return FString(Text + Start, HostEnd - Start);
}
