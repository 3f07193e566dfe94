// The library's platform started for a test with all three RTCP threads on the given cores.
#pragma once

#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Events/ConferenceEventsHandler.h"
#include "Events/NotificationBridge.h"
#include "Platform/CoreAdapter.h"
#include "Platform/Platform.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Results/ResultCodes.h"
#include "Sessions/SessionRegistry.h"

#include <sched.h>

inline LibRtc::EResultCode InitPlatformOnCores(uint64 Cores)
{
	LibRtc::FPlatformInitOptions Options;
	Options.ThreadAffinities = {Cores, Cores, Cores};
	return LibRtc::GetPlatform()->Init(Options);
}

// Every core this process may use, as the platform's affinity mask.
inline uint64 ProcessCoreMask()
{
	cpu_set_t Set;
	CPU_ZERO(&Set);
	uint64 Cores = 0;
	if (sched_getaffinity(0, sizeof(Set), &Set) == 0)
	{
		for (int Core = 0; Core < 64; ++Core)
		{
			Cores |= CPU_ISSET(Core, &Set) ? uint64(1) << Core : 0;
		}
	}
	return Cores;
}

inline void ShutdownPlatform()
{
	LibRtc::GetPlatform()->Shutdown();
}
