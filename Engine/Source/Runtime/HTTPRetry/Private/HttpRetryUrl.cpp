#include "HttpRetryUrl.h"

#include "Http/UrlUtilities.h"

FString ReplaceUrlHost(const FString& Url, const FString& NewHost)
{
	const FString Host = GetUrlDomain(Url);
	if (Host.IsEmpty() || NewHost.IsEmpty())
	{
		return Url;
	}
	const TCHAR* Text = *Url;
	const int32 Count = Url.Len();
	const int32 HostStart = FindUrlAuthority(Text, Count).HostStart;
	// An IPv6 literal is replaced with its brackets.
	const bool bBracketed = HostStart < Count && Text[HostStart] == u'[';
	const int32 TextStart = bBracketed ? HostStart + 1 : HostStart;
	const int32 SpanLength = Host.Len() + (bBracketed ? 2 : 0);
	// The span must hold exactly the host GetUrlDomain named; a URL we cannot place the host in is
	// left alone rather than mangled.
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
