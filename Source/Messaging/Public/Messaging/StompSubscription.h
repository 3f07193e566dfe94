// FStompSubscription: a product user's subscription to its own destination, its two handler tables
// (ordinary types, and the peer-to-peer pattern that also takes untrusted messages) and its
// delivery queue. FStompMessaging keeps one per user entry, from the first handler until the entry
// goes; destroying it drops what its queue holds and cuts off every callable it posted.
//
// Ticking thread only: the STOMP client raises messages and receipts there.
#pragma once

#include "CoreTypes.h"
#include "IStompClient.h"
#include "Messaging/MessagingTypes.h"
#include "Messaging/StompConnection.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
enum class EStompSubscriptionState : uint8
{
	NotSubscribed,
	Subscribed,
	Unsubscribing,
	SubscribeFailed,
};

// The pattern whose handlers also receive untrusted messages.
inline constexpr TCHAR P2PWildcardMessageType[] = u"com.zelkgames.p2p.*";

class FStompSubscription
{
public:
	static TStrongPtr<FStompSubscription> Create(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
		const FString& Destination, const TStrongPtr<FBlocklistFilterConfig>& Filter);

	FStompSubscription() = default;
	virtual ~FStompSubscription() = default;
	FStompSubscription(const FStompSubscription&) = delete;
	FStompSubscription& operator=(const FStompSubscription&) = delete;

	// Sends SUBSCRIBE on the connection's client, only from NotSubscribed with no SUBSCRIBE still
	// awaiting its receipt: a second subscription would deliver every message twice.
	virtual void Subscribe(FStompConnection& Connection);
	// Sends UNSUBSCRIBE. A handler added before its receipt comes (a log-in right after a log-out)
	// cannot subscribe meanwhile: the receipt then subscribes again on the same client while it
	// stays connected, so the handler is not left without messages.
	virtual void Unsubscribe(FStompConnection& Connection);
	virtual uint64 AddHandler(FMessagingHandler Handler, const FString& Pattern);
	virtual bool RemoveHandler(uint64 Id);
	// After a lost connection: the next connection subscribes again.
	virtual void ResetSubscription();
	virtual EStompSubscriptionState GetState() const { return State; }

	bool HasHandlers() const { return !Handlers.IsEmpty() || !P2PHandlers.IsEmpty(); }
	const FString& GetDestination() const { return Destination; }
	const FString& GetSubscriptionId() const { return SubscriptionId; }
	bool IsAwaitingReceipt() const { return bAwaitingReceipt; }

	// A message frame of the destination: read, checked and queued (public for the benchmark and
	// the tests, which feed frames without a broker).
	void OnMessage(const IStompMessage& Frame);

private:
	void OnSubscribeResult(bool bSuccess, const FString& Error);
	void OnUnsubscribeResult(bool bSuccess, const FString& Error, const TStrongPtr<IStompClient>& Client);
	void SubscribeOn(const TStrongPtr<IStompClient>& Client);

	TWeakRef<FStompSubscription> Self;
	TWeakRef<IPlatformInterface> Platform;
	QNV_ProductUserId LocalUserId = nullptr;
	FString LocalUserText;
	// The last sender's id as the frame named it and its handle: pushes come in runs from one
	// sender, and a handle, once issued for a text, stands for every text equal to it.
	FString LastSenderText;
	QNV_ProductUserId LastSender = nullptr;
	FString Destination;
	FMessageHandlerTable Handlers;
	FMessageHandlerTable P2PHandlers;
	EStompSubscriptionState State = EStompSubscriptionState::NotSubscribed;
	FString SubscriptionId;
	bool bAwaitingReceipt = false;
	TStrongPtr<FBlocklistFilterConfig> Filter;
	FMessageDeliveryQueue Queue;
};
} // namespace Zelk::Farlink
