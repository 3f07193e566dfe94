// Memory figures of the machine and the process, and the reaction to exhausted memory.
#pragma once

#include "CoreTypes.h"

struct FPlatformMemory
{
	// Called by the system allocator when an allocation of Size bytes fails; reports what it can
	// and ends the process (there is nothing sensible to continue with).
	[[noreturn]] static void OnOutOfMemory(uint64 Size, uint32 Alignment);
};
