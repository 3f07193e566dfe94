// The media server's signalling URL taken apart: which of the media service's two host forms it
// names (a media-server instance, or the signalling service of a region) and the parts after the
// host. Only hosts under the media service's domain suffix (a library setting) parse; an address
// such as "127.0.0.1" never does, so nothing is derived from it.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace LibRtc
{
struct FMediaServerUrl
{
	FString Scheme;
	// The host's labels in front of the domain suffix (without the dot before it).
	FString Labels;
	// True for "<36-character instance id>-<rest>", false for "signaling-service-<a>.<b>[.<rest>]".
	bool bInstanceForm = false;
	TMaybe<int32> Port;
	FString Path;
	FString Query;
};

// The parts of Url, or absent when it is not a media-service URL under DomainSuffix (letter case
// ignored). An empty suffix matches no URL.
TMaybe<FMediaServerUrl> ParseMediaServerUrl(const FString& Url, const FString& DomainSuffix);

// The region a parsed host names. The instance form's host after the instance id and its "-" is
// "<region label>[.<qualifier>]": the label written out ("use1" is "us-east-1", the middle letter a
// direction), followed by "." and the qualifier; a label shorter than four characters gives only
// the qualifier part. Any other host gives its labels as they are.
FString ExtractRegionName(const FMediaServerUrl& Parsed);
} // namespace LibRtc
