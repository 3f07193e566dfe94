// The processor-core mask for the HTTP module's I/O thread. The library's initialisation hands it
// over before any request goes out; the HTTP module applies it as it starts that thread (with the
// first request after each start of the module). Bit n stands for core n. Until it is set, the
// default mask (GetDefaultThreadAffinityMask). Any thread.
#pragma once

#include "CoreTypes.h"

void SetHttpIoThreadAffinity(uint64 Mask);
uint64 GetHttpIoThreadAffinity();
