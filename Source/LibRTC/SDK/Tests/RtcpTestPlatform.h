// The library's platform started for a test with all three RTCP threads on the given cores.
#pragma once

#include "Platform/Platform.h"
#include "Results/ResultCodes.h"

inline LibRtc::EResultCode InitPlatformOnCores(uint64 Cores)
{
	LibRtc::FPlatformInitOptions Options;
	Options.ThreadAffinities = {Cores, Cores, Cores};
	return LibRtc::GetPlatform()->Init(Options);
}

inline void ShutdownPlatform()
{
	LibRtc::GetPlatform()->Shutdown();
}
