// Rewrites the host of arbitrary URLs. Properties:
//   - no input crashes or reads outside its text;
//   - a rewrite replaces only the host's span and keeps everything before and after it, and an
//     http(s) URL's host is then the new one.
// Input: bytes become UTF-16 units pairwise (so any unit can occur).
#include "FuzzRequire.h"
#include "Http/UrlUtilities.h"
#include "HttpRetryUrl.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	FString Url;
	for (size_t Index = 0; Index + 1 < Size; Index += 2)
	{
		const TCHAR Unit = static_cast<TCHAR>(Data[Index] | (Data[Index + 1] << 8));
		if (Unit != 0)
		{
			Url += Unit;
		}
	}

	const FString NewHost(u"alt.example.net");
	const FString OldHost = GetUrlDomain(Url);
	const FString Rewritten = ReplaceUrlHost(Url, NewHost);
	if (OldHost.IsEmpty())
	{
		Require(Rewritten == Url);
	}
	else if (!(Rewritten == Url))
	{
		// The URL minus one span (the host, with its brackets for an IPv6 literal) plus the new host:
		// the kept prefix and suffix must cover everything else.
		const int32 Removed = Url.Len() - (Rewritten.Len() - NewHost.Len());
		Require(Removed == OldHost.Len() || Removed == OldHost.Len() + 2);
		int32 Prefix = 0;
		while (Prefix < Url.Len() - Removed && Url[Prefix] == Rewritten[Prefix])
		{
			++Prefix;
		}
		int32 Suffix = 0;
		while (Suffix < Url.Len() - Removed - Prefix
			&& Url[Url.Len() - 1 - Suffix] == Rewritten[Rewritten.Len() - 1 - Suffix])
		{
			++Suffix;
		}
		Require(Prefix + Suffix == Url.Len() - Removed);
		if (Url.StartsWith(u"http://") || Url.StartsWith(u"https://"))
		{
			Require(GetUrlDomain(Rewritten) == NewHost);
		}
	}
	return 0;
}
