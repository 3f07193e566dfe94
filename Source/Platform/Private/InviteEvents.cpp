/*
 * Turns invite changes into events on the platform's subscription broker. Most publishers
 * broadcast at once and return the broker's count, while the finalized event is posted to the
 * platform's callback queue and returns nothing. A platform or broker that is gone is not an
 * error: the event is dropped.
 */
#include "Platform/InviteEvents.h"

#include "Async/PostedCompletions.h"
#include "Platform/PlatformInterface.h"
#include "Platform/SubscriptionBroker.h"

namespace Zelk::Farlink
{
namespace
{
template <typename TEvent>
uint32 BroadcastOn(const TWeakRef<IPlatformInterface>& Platform, const TEvent& Event)
{
	// Pinned holds the platform until the broadcast has returned.
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
	return Broker ? Broker->Broadcast(Event) : 0;
}
} // namespace

uint32 PublishInviteReceived(FSubscriptionBroker& Broker, const FString& InviteId, const FMessagingMessage& Message,
	QNV_ProductUserId LocalUserId)
{
	// The event points at the caller's id and message, so a subscriber that needs them after the
	// broadcast must copy them.
	return Broker.Broadcast(FInviteReceivedEvent{&InviteId, &Message, LocalUserId});
}

uint32 PublishInviteRemoved(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId InviteUserId, QNV_ProductUserId LocalUserId)
{
	return BroadcastOn(Platform, FInviteRemovedEvent{InviteUserId, LocalUserId});
}

uint32 PublishInvitesCleared(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId)
{
	return BroadcastOn(Platform, FInvitesClearedEvent{LocalUserId});
}

uint32 PublishCustomInviteChanged(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId)
{
	return BroadcastOn(Platform, FCustomInviteChangedEvent{LocalUserId});
}

void PublishCustomInviteFinalized(const TStrongPtr<IPlatformInterface>& Platform, const FString& InviteId, int32 ProcessingResult)
{
	if (!Platform)
	{
		return;
	}
	// The lambda owns copies of the id and the result because the event points at them after this
	// function has returned. Held keeps the platform alive until then.
	PostToCallbackQueue(*Platform, [Held = Platform, InviteId, ProcessingResult]() {
		if (const TStrongPtr<FSubscriptionBroker> Broker = Held->GetSubscriptionBroker())
		{
			Broker->Broadcast(FCustomInviteFinalizedEvent{&InviteId, &ProcessingResult});
		}
	});
}
} // namespace Zelk::Farlink
