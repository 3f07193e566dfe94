// The internal events of invites, published on the platform's FSubscriptionBroker: an invite that
// reached a local product user or left it, every invite of a user dropped at its log-out, and a
// user's own custom invite changed or a received one finalized. Custom invites publish all of
// them; lobbies and sessions publish the received, removed and cleared events of their own invites.
// Published and heard on the ticking thread; the pointers in an event live only while it is heard.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
class FSubscriptionBroker;
class IPlatformInterface;
struct FMessagingMessage;

// An invite reached LocalUserId in Message.
struct FInviteReceivedEvent
{
	const FString* InviteId = nullptr;
	const FMessagingMessage* Message = nullptr;
	QNV_ProductUserId LocalUserId = nullptr;
};

// The invite of InviteUserId (for custom invites, its sender) left LocalUserId.
struct FInviteRemovedEvent
{
	QNV_ProductUserId InviteUserId = nullptr;
	QNV_ProductUserId LocalUserId = nullptr;
};

// LocalUserId logged out: every invite it had received is gone, without an event of its own.
struct FInvitesClearedEvent
{
	QNV_ProductUserId LocalUserId = nullptr;
};

// LocalUserId's own custom invite was set anew or cleared.
struct FCustomInviteChangedEvent
{
	QNV_ProductUserId LocalUserId = nullptr;
};

// The game finalized a received custom invite with ProcessingResult.
struct FCustomInviteFinalizedEvent
{
	const FString* InviteId = nullptr;
	const int32* ProcessingResult = nullptr;
};

// Each answers how many listeners heard the event; 0 when the platform (or its broker) is gone.
uint32 PublishInviteReceived(FSubscriptionBroker& Broker, const FString& InviteId, const FMessagingMessage& Message,
	QNV_ProductUserId LocalUserId);
uint32 PublishInviteRemoved(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId InviteUserId, QNV_ProductUserId LocalUserId);
uint32 PublishInvitesCleared(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId);
uint32 PublishCustomInviteChanged(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId);

// Queues the finalized event: it is heard on a later tick, the platform held until then, so that a
// listener never runs inside the game's finalize call.
void PublishCustomInviteFinalized(const TStrongPtr<IPlatformInterface>& Platform, const FString& InviteId, int32 ProcessingResult);
} // namespace Zelk::Farlink
