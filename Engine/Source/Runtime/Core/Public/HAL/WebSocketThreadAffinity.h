// The processor-core mask for the WebSocket service thread. The library's initialisation hands it
// over before the WebSocket module starts that thread, which applies it as it starts; bit n stands
// for core n. Until it is set, the default mask (GetDefaultThreadAffinityMask). Any thread.
#pragma once

#include "CoreTypes.h"

void SetWebSocketThreadAffinity(uint64 Mask);
uint64 GetWebSocketThreadAffinity();
