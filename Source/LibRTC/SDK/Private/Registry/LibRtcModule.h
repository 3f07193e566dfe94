// The library's engine module "LibRTC" (it has nothing to start or stop) and the process-wide
// identifier counter of the RTCP client, both registered during static start-up.
#pragma once

#include "CoreTypes.h"
#include "Modules/EngineModule.h"

namespace LibRtc
{
class FLibRtcModule final : public IEngineModule
{
};

// Keeps the registration's unit in every program that builds the platform; true.
bool EnsureLibRtcModuleRegistered();

// The next identifier: the counter starts at 1001 and is raised before each use. Any thread.
int32 NextRtcpIdentifier();
} // namespace LibRtc
