#include "HAL/WebSocketThreadAffinity.h"

#include "HAL/PlatformMisc.h"

#include <atomic>

namespace
{
// 0 while unset: no thread may run on no core, so 0 never is a real mask.
constinit std::atomic<uint64> GWebSocketThreadAffinity{0};
} // namespace

void SetWebSocketThreadAffinity(uint64 Mask)
{
	GWebSocketThreadAffinity.store(Mask, std::memory_order_release);
}

uint64 GetWebSocketThreadAffinity()
{
	const uint64 Mask = GWebSocketThreadAffinity.load(std::memory_order_acquire);
	return Mask != 0 ? Mask : GetDefaultThreadAffinityMask();
}
