// A video format as the library names it: the codec ("VP8", "H264", "VP9_PROFILE_2") and the SDP
// fmtp parameters of that codec's variant ("packetization-mode" "1"). The media-service offer is
// written only for formats the connection both sends and receives, so the parameters travel with
// the name: a name alone cannot say which variant of a codec the connection sends.
//
// A plain value; any thread.
#pragma once

#include "Containers/Array.h"
#include "String/FString.h"

namespace LibRtc
{
struct FRtcpVideoFormatParameter
{
	FString Key;
	FString Value;
};

struct FRtcpVideoFormat
{
	FString Name;
	TArray<FRtcpVideoFormatParameter> Parameters;
};
} // namespace LibRtc
