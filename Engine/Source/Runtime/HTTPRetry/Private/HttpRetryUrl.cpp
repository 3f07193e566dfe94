#include "HttpRetryUrl.h"

#include "Http/UrlUtilities.h"

namespace
{
	bool IsAsciiLetter(TCHAR Unit)
	{
		return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z');
	}

	bool IsAsciiDigit(TCHAR Unit)
	{
		return Unit >= u'0' && Unit <= u'9';
	}

	// An RFC 3986 scheme: a letter, then letters, digits, "+", "-" or ".".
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

	// Where the authority of Text starts (after "scheme://", only when the first "://" follows a
	// scheme) and where its host starts (past the last "@" of the authority): the walk GetUrlDomain
	// makes.
	void FindAuthority(const TCHAR* Text, int32 Count, int32& OutAuthorityStart, int32& OutHostStart)
	{
		int32 Start = 0;
		for (int32 Index = 0; Index + 2 < Count; ++Index)
		{
			if (Text[Index] == u':' && Text[Index + 1] == u'/' && Text[Index + 2] == u'/')
			{
				if (IsScheme(Text, Index))
				{
					Start = Index + 3;
				}
				break;
			}
		}
		int32 End = Start;
		while (End < Count && Text[End] != u'/' && Text[End] != u'?' && Text[End] != u'#')
		{
			++End;
		}
		OutAuthorityStart = Start;
		OutHostStart = Start;
		for (int32 Index = End - 1; Index >= Start; --Index)
		{
			if (Text[Index] == u'@')
			{
				OutHostStart = Index + 1;
				break;
			}
		}
	}
} // namespace

FString ReplaceUrlHost(const FString& Url, const FString& NewHost)
{
	const FString Host = GetUrlDomain(Url);
	if (Host.IsEmpty() || NewHost.IsEmpty())
	{
		return Url;
	}
	const TCHAR* Text = *Url;
	const int32 Count = Url.Len();
	int32 AuthorityStart = 0;
	int32 HostStart = 0;
	FindAuthority(Text, Count, AuthorityStart, HostStart);
	// An IPv6 literal is replaced with its brackets.
	const bool bBracketed = HostStart < Count && Text[HostStart] == u'[';
	const int32 TextStart = bBracketed ? HostStart + 1 : HostStart;
	const int32 SpanLength = Host.Len() + (bBracketed ? 2 : 0);
	// The span must hold exactly the host GetUrlDomain named; anything else means the two walks
	// disagree, and a URL we cannot place the host in is left alone rather than mangled.
	if (TextStart + Host.Len() > Count || !(FString(Text + TextStart, Host.Len()) == Host))
	{
		return Url;
	}
	FString Result(Text, HostStart);
	Result += NewHost;
	const int32 Rest = HostStart + SpanLength;
	Result.AppendChars(Text + Rest, Count - Rest);
	return Result;
}

FString UrlForLog(const FString& Url)
{
	const TCHAR* Text = *Url;
	int32 End = 0;
	while (End < Url.Len() && Text[End] != u'?' && Text[End] != u'#')
	{
		++End;
	}
	int32 AuthorityStart = 0;
	int32 HostStart = 0;
	FindAuthority(Text, End, AuthorityStart, HostStart);
	FString Result(Text, AuthorityStart);
	Result.AppendChars(Text + HostStart, End - HostStart);
	return Result;
}
