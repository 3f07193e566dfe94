/*
 * Hands out ids for notifications and subscription listeners from two separate process-wide atomic
 * counters, so threads can ask at the same time.
 */
#include "Platform/NotifyRegistry.h"
#include "Platform/SubscriptionBroker.h"

#include <atomic>

namespace Zelk::Farlink
{

namespace
{
// Each counter skips 0, which names no subscription, when it wraps.
uint64 NextNonZero(std::atomic<uint64>& Counter)
{
	// fetch_add returns the old value, so adding 1 makes the first id 1.
	uint64 Id = Counter.fetch_add(1, std::memory_order_relaxed) + 1;
	if (Id == 0)
	{
		Id = Counter.fetch_add(1, std::memory_order_relaxed) + 1;
	}
	return Id;
}

std::atomic<uint64> GNotificationIdCounter{0};
std::atomic<uint64> GSubscriptionListenerIdCounter{0};
} // namespace

FNotificationId NewNotificationId()
{
	return NextNonZero(GNotificationIdCounter);
}

uint64 NewSubscriptionListenerId()
{
	return NextNonZero(GSubscriptionListenerIdCounter);
}
} // namespace Zelk::Farlink
