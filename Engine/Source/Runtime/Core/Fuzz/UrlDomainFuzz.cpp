// The host extraction of arbitrary URL text. Whatever the input, the domain is a run of the text
// that holds none of the characters that end or precede a host ("/", "?", "#", "@"), and a
// domain with a ":" only comes from a bracketed IPv6 literal.
#include "FuzzRequire.h"
#include "Http/UrlUtilities.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	// One unit per byte reaches URL-shaped text quickly.
	std::u16string Text(Data, Data + Size);
	const FString Url(Text.data(), static_cast<int32>(Text.size()));
	const FString Domain = GetUrlDomain(Url);
	const std::u16string Result(*Domain, static_cast<SIZE_T>(Domain.Len()));

	Require(Text.find(Result) != std::u16string::npos);
	Require(Result.find_first_of(u"/?#@") == std::u16string::npos);
	if (Result.find(u':') != std::u16string::npos)
	{
		Require(Text.find(u"[" + Result + u"]") != std::u16string::npos);
	}

	const FString Encoded = UrlEncode(Url);
	for (int32 Index = 0; Index < Encoded.Len(); ++Index)
	{
		Require(Encoded[Index] < 0x80);
	}
	return 0;
}
