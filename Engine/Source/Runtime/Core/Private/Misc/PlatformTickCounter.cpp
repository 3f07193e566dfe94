#include "Misc/PlatformTickCounter.h"

// Constant-initialised, so it reads 0 even to static initialisers that run before this unit's.
constinit std::atomic<uint64> GPlatformTickCounter{0};

void IncrementPlatformTickCounter()
{
	GPlatformTickCounter.fetch_add(1, std::memory_order_relaxed);
}
