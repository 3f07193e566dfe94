// The reading of a WebSocket URL before a connect. Whatever the bytes, nothing crashes, and a URL
// that is accepted gives a host taken from its authority (never from user information, a query or
// a fragment: the allow-list and the pins judge that host), with no "@", and a path that starts
// with "/".
#include "FuzzRequire.h"
#include "LwsUrl.h"
#include "String/CharConversion.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const std::string Text(reinterpret_cast<const char*>(Data), Size);
	const FString Url = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Data), static_cast<int32>(Size));
	FLwsUrl Parts;
	if (!ParseLwsUrl(Url, Parts))
	{
		return 0;
	}
	Require(!Parts.Host.empty());
	Require(Parts.Host.find('@') == std::string::npos);
	Require(Parts.Host.find_first_of("?#") == std::string::npos);
	Require(!Parts.Path.empty() && Parts.Path[0] == '/');
	const FWideToUtf8 Utf8(*Url, Url.Len());
	const std::string Written(Utf8.Get(), static_cast<size_t>(Utf8.Length()));
	const size_t Start = Written.find("://");
	Require(Start != std::string::npos);
	const size_t End = Written.find_first_of("/?#", Start + 3);
	const std::string Authority = Written.substr(Start + 3, End == std::string::npos ? std::string::npos : End - Start - 3);
	Require(Authority.find(Parts.Host) != std::string::npos);
	return 0;
}
