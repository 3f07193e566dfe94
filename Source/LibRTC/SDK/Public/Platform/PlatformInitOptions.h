// The options of FPlatform::Init.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace LibRtc
{
// CPU masks of the RTCP client's three WebRTC threads (0: no mask).
struct FRtcThreadAffinities
{
	uint64 NetworkThreadAffinity = 0;
	uint64 WorkerThreadAffinity = 0;
	uint64 SignalingThreadAffinity = 0;
};

struct FPlatformInitOptions
{
	// Replaces the library's ICE server URL when set.
	TMaybe<FString> IceServerUrl;
	FRtcThreadAffinities ThreadAffinities;
};
} // namespace LibRtc
