// FTaskManager: the platform's queue of backend tasks and its two completion queues. For now it
// holds what the platform's Init gives it (its budget per tick, the network status it follows) and
// the completion queues; tasks come with the platform's tick. Owned by the platform, made by Init
// and deleted by Shutdown. Ticking thread only, except the completion queues (any thread posts).
#pragma once

#include "Async/CompletionQueues.h"
#include "Async/PlatformFrame.h"
#include "CoreTypes.h"
#include "Platform/NotifyRegistry.h"
#include "Templates/StrongPtr.h"
#include "qnv_platform.h"

namespace Zelk::Farlink
{
class IPlatformInterface;

class FTaskManager final : public ITaskManager
{
public:
	FCompletionQueues& GetCompletionQueues() override { return Queues; }

	TWeakRef<IPlatformInterface> Platform;
	// Seconds of task work per tick; the largest double when unlimited.
	double TickBudgetSeconds = 0.0;
	// The platform's network status as last announced.
	QNV_ENetworkStatus NetworkStatus = QNV_NS_Online;
	// The subscription to the platform's network-status changes; 0 when none.
	FNotificationId NetworkStatusSubscription = 0;

private:
	FCompletionQueues Queues;
};
} // namespace Zelk::Farlink
