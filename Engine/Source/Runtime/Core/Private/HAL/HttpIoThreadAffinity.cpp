#include "HAL/HttpIoThreadAffinity.h"

#include "HAL/PlatformMisc.h"

#include <atomic>

namespace
{
// 0 while unset: no thread may run on no core, so 0 never is a real mask.
constinit std::atomic<uint64> GHttpIoThreadAffinity{0};
} // namespace

void SetHttpIoThreadAffinity(uint64 Mask)
{
	GHttpIoThreadAffinity.store(Mask, std::memory_order_release);
}

uint64 GetHttpIoThreadAffinity()
{
	const uint64 Mask = GHttpIoThreadAffinity.load(std::memory_order_acquire);
	return Mask != 0 ? Mask : GetDefaultThreadAffinityMask();
}
