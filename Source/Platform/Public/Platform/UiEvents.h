// The acknowledgement of a UI event: a component that raised a notification for a UI event (a
// join-game request from the social overlay) tells the UI component that the event was handled,
// through the platform's FSubscriptionBroker. Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "Platform/PlatformInterface.h"
#include "Platform/SubscriptionBroker.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
struct FUiEventAcknowledgedEvent
{
	uint64 UiEventId = 0;
	QNV_EResult Result = QNV_Success;
};

// Broadcasts the acknowledgement; the number of listeners called (0 without a broker).
inline uint32 PublishUiEventAcknowledged(const IPlatformInterface& Platform, uint64 UiEventId, QNV_EResult Result)
{
	const TStrongPtr<FSubscriptionBroker> Broker = Platform.GetSubscriptionBroker();
	return Broker ? Broker->Broadcast(FUiEventAcknowledgedEvent{UiEventId, Result}) : 0;
}
} // namespace Zelk::Farlink
