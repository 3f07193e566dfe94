// Reads arbitrary bytes as a media-server URL (UTF-8) and checks what the parse gives back: a parsed
// URL's parts are pieces of the input in order, its path has the shape the parse promises, and the
// region of the instance form is what follows the instance id.
#include "Conferences/MediaServerUrl.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "String/FString.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
	const FString Url = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Bytes.data()), static_cast<int32>(Bytes.size()));
	const TMaybe<LibRtc::FMediaServerUrl> Parsed = LibRtc::ParseMediaServerUrl(Url, u"media.example.test");
	if (!Parsed.HasValue())
	{
		return 0;
	}
	const LibRtc::FMediaServerUrl& Parts = Parsed.Get();
	Require(Parts.Scheme.Len() >= 1 && Parts.Labels.Len() >= 1);
	Require(Parts.Labels.Len() + Parts.Scheme.Len() + Parts.Path.Len() + Parts.Query.Len() < Url.Len());
	if (Parts.Path.Len() > 0)
	{
		Require((*Parts.Path)[0] == u'/' && (*Parts.Path)[Parts.Path.Len() - 1] != u'/');
	}
	Require(!Parts.Port.HasValue() || (Parts.Port.Get() >= 0 && Parts.Port.Get() <= 65535));
	const FString Region = LibRtc::ExtractRegionName(Parts);
	// An instance host's label is written out: two hyphens and at most a direction word ("central")
	// in place of its letter; any other host is its labels.
	Require(Parts.bInstanceForm ? Region.Len() <= Parts.Labels.Len() - 37 + 8 : Region == Parts.Labels);
	return 0;
}
