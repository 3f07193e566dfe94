// UI events that a component surfaced (a join or invite request from an overlay), registered with
// the UI component under their ids. The acknowledgement: when one has been dealt with, by the
// application through QNV_UI_AcknowledgeEventId or by the component on its behalf, its id and
// outcome are published on the platform's FSubscriptionBroker for whoever listens (an overlay).
// Listeners added or removed during a broadcast take effect when the outermost broadcast ends.
// The release: a component that keeps something under a UI event id (the session or lobby the
// event announced) is an IUiEventOwner, told by the UI component when the id goes. Ticking thread
// only.
#pragma once

#include "CoreTypes.h"
#include "Platform/PlatformInterface.h"
#include "Platform/SubscriptionBroker.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IUiEventOwner
{
public:
	virtual ~IUiEventOwner() = default;
	// Forgets what is kept under the id, for every local user; an unknown id is no error.
	virtual void RemoveUiEvent(uint64 UiEventId) = 0;
};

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

// The same for work that outlived its call: 0 once the platform has gone.
inline uint32 PublishUiEventAcknowledged(const TWeakRef<IPlatformInterface>& Platform, uint64 UiEventId, QNV_EResult Result)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	return Pinned ? PublishUiEventAcknowledged(*Pinned, UiEventId, Result) : 0;
}

inline uint32 PublishUiEventAcknowledged(const TStrongPtr<IPlatformInterface>& Platform, uint64 UiEventId, QNV_EResult Result)
{
	return Platform ? PublishUiEventAcknowledged(*Platform, UiEventId, Result) : 0;
}
} // namespace Zelk::Farlink
