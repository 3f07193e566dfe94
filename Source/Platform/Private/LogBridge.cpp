#include "LogBridge.h"

#include <atomic>

namespace
{
std::atomic<int32> GLogBridgeState{0};
} // namespace

int32 GetLogBridgeState()
{
	return GLogBridgeState.load(std::memory_order_acquire);
}

void CreateLogBridge()
{
	GLogBridgeState.store(1, std::memory_order_release);
}

void MakeLogBridgeReady()
{
	GLogBridgeState.store(2, std::memory_order_release);
}

void DestroyLogBridge()
{
	GLogBridgeState.store(3, std::memory_order_release);
}
