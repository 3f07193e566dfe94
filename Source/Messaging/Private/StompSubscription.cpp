#include "Messaging/StompSubscription.h"

#include "AccountUtil.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Messaging/MessagingWire.h"
#include "Misc/AccountIdRegistry.h"

#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
TStrongPtr<FStompSubscription> FStompSubscription::Create(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
	const FString& Destination, const TStrongPtr<FBlocklistFilterConfig>& Filter)
{
	TStrongPtr<FStompSubscription> Subscription = MakeStrong<FStompSubscription>();
	FStompSubscription& Made = *Subscription;
	Made.Self = Subscription;
	Made.Platform = Platform;
	Made.LocalUserId = LocalUserId;
	Made.LocalUserText = ProductUserIdToString(LocalUserId);
	Made.Destination = Destination;
	Made.Filter = Filter;
	FStompSubscription* Raw = Subscription.Get();
	// The queue lives inside the subscription: its callables reach it only through the queue's
	// own liveness token, so the raw pointer is never used after the subscription is gone.
	Made.Queue.Setup(Platform, Filter,
		[Raw](const FMessagingMessage& Record, bool bTrusted) {
		// Ordinary handlers see only trusted messages; the peer-to-peer ones see every message.
		// Both tables are taken first: a handler may end the subscription (a logout) while it runs.
		const FMessageHandlerTable P2P = Raw->P2PHandlers;
		if (bTrusted)
		{
			FMessageHandlerTable::Deliver(Raw->Handlers, Record);
		}
		FMessageHandlerTable::Deliver(P2P, Record);
	},
		[](const FMessagingMessage& Record) {
		QNV_LOG(LogQNVMessaging, Log, u"Blocked incoming message from user on blocklist. ToId=[%s] FromId=[%s] MessageType=[%s]",
			*AbbreviateProductUserId(Record.ToProductUser()), *AbbreviateProductUserId(Record.FromProductUser()),
			*CapTextForLog(Record.MessageType, 128));
	});
	return Subscription;
}

void FStompSubscription::Subscribe(FStompConnection& Connection)
{
	if (State != EStompSubscriptionState::NotSubscribed || bAwaitingReceipt)
	{
		return;
	}
	SubscribeOn(Connection.GetStompClient());
}

void FStompSubscription::SubscribeOn(const TStrongPtr<IStompClient>& Client)
{
	if (!Client)
	{
		return;
	}
	FStompHeaders Headers;
	Headers.Put(FInternedName::FromAnsi("x-zelk-allow-p2p"), FString(u"true"));
	const TWeakRef<FStompSubscription> Weak = Self;
	bAwaitingReceipt = true;
	SubscriptionId = Client->Subscribe(Destination, Headers,
		[Weak](const IStompMessage& Frame) {
		if (const TStrongPtr<FStompSubscription> Pinned = Weak.Acquire())
		{
			Pinned->OnMessage(Frame);
		}
	},
		[Weak](bool bSuccess, const FString& Error) {
		if (const TStrongPtr<FStompSubscription> Pinned = Weak.Acquire())
		{
			Pinned->OnSubscribeResult(bSuccess, Error);
		}
	});
}

void FStompSubscription::OnSubscribeResult(bool bSuccess, const FString& Error)
{
	bAwaitingReceipt = false;
	if (bSuccess)
	{
		QNV_LOG(LogQNVMessaging, Verbose, u"Stomp subscribed to topic %s", *Destination);
		State = EStompSubscriptionState::Subscribed;
		return;
	}
	QNV_LOG(LogQNVMessaging, Log, u"Stomp subscription failed: %s", *CapTextForLog(Error, 256));
	State = EStompSubscriptionState::SubscribeFailed;
}

void FStompSubscription::Unsubscribe(FStompConnection& Connection)
{
	const TStrongPtr<IStompClient> Client = Connection.GetStompClient();
	if (SubscriptionId.IsEmpty() || State != EStompSubscriptionState::Subscribed || !Client)
	{
		QNV_LOG(LogQNVMessaging, Warning, u"Invalid call to unsubscribe");
		return;
	}
	const TWeakRef<FStompSubscription> Weak = Self;
	const TWeakRef<IStompClient> WeakClient = Client;
	State = EStompSubscriptionState::Unsubscribing;
	Client->Unsubscribe(SubscriptionId, [Weak, WeakClient](bool bSuccess, const FString& Error) {
		if (const TStrongPtr<FStompSubscription> Pinned = Weak.Acquire())
		{
			Pinned->OnUnsubscribeResult(bSuccess, Error, WeakClient.Acquire());
		}
	});
}

void FStompSubscription::OnUnsubscribeResult(bool bSuccess, const FString& Error, const TStrongPtr<IStompClient>& Client)
{
	if (bSuccess)
	{
		QNV_LOG(LogQNVMessaging, Verbose, u"Stomp subscription %s unsubscribed from topic %s", *SubscriptionId, *Destination);
	}
	else
	{
		QNV_LOG(LogQNVMessaging, Log, u"Failed to unsubscribe from topic %s: %s", *Destination, *CapTextForLog(Error, 256));
	}
	State = EStompSubscriptionState::NotSubscribed;
	SubscriptionId = FString();
	if (HasHandlers() && Client && Client->IsConnected())
	{
		SubscribeOn(Client);
	}
}

void FStompSubscription::ResetSubscription()
{
	// A receipt still awaited, or an unsubscribe under way, ends with the lost client as well: its
	// answer never comes.
	if (State == EStompSubscriptionState::SubscribeFailed)
	{
		return;
	}
	State = EStompSubscriptionState::NotSubscribed;
	SubscriptionId = FString();
	bAwaitingReceipt = false;
}

uint64 FStompSubscription::AddHandler(FMessagingHandler Handler, const FString& Pattern)
{
	FMessageHandlerTable& Table = Pattern == FString(P2PWildcardMessageType) ? P2PHandlers : Handlers;
	return Table.Add(Pattern, std::move(Handler));
}

bool FStompSubscription::RemoveHandler(uint64 Id)
{
	return Handlers.Remove(Id) || P2PHandlers.Remove(Id);
}

void FStompSubscription::OnMessage(const IStompMessage& Frame)
{
	FInboundFrame Read;
	switch (ReadProductUserFrame(Frame.GetRawBody(), Frame.GetRawBodySize(), Read))
	{
	case EInboundFrameRead::Ok:
		break;
	case EInboundFrameRead::ParseFailed:
		QNV_LOG(LogQNVMessaging, Warning, u"Stomp message error: parsing failed");
		return;
	case EInboundFrameRead::MissingType:
		QNV_LOG(LogQNVMessaging, Warning, u"Stomp message error: missing type");
		return;
	case EInboundFrameRead::MissingPayload:
		QNV_LOG(LogQNVMessaging, Warning, u"Stomp message error: missing payload");
		return;
	}
	// "to" and "from" are the sender's choice: a frame for another user never reaches this user's
	// handlers, and its ids never enter the registry.
	if (LocalUserText.IsEmpty() || Read.To.Len() != LocalUserText.Len()
		|| std::memcmp(*Read.To, *LocalUserText, sizeof(TCHAR) * static_cast<size_t>(LocalUserText.Len())) != 0)
	{
		QNV_LOG(LogQNVMessaging, Warning, u"Stomp message error: recipient is not the subscribed user. LocalUserId=[%s]",
			*AbbreviateProductUserId(LocalUserId));
		return;
	}
	FMessagingMessage Record;
	Record.ToId = LocalUserId;
	if (Read.bHasFrom)
	{
		if (LastSender == nullptr || !(Read.From == LastSenderText))
		{
			const QNV_ProductUserId Sender = ProductUserIdFromString(Read.From);
			// An empty or refused text gets no handle, and logs again the next time.
			LastSender = Sender;
			LastSenderText = LastSender ? std::move(Read.From) : FString();
			Record.FromId = Sender;
		}
		else
		{
			Record.FromId = LastSender;
		}
	}
	Record.MessageType = std::move(Read.Type);
	Record.Payload = FMessagingPayload::Sharing(Read.Payload, Frame.ShareRawBody());
	static const FString TrustedSourceHeader(u"x-zelk-source");
	Record.bTrusted = Frame.GetHeader(TrustedSourceHeader) == u"trusted";

	const bool bFiltered = Filter && Filter->Matches(Record.MessageType);
	if (bFiltered && !Record.bTrusted && !Read.bHasFrom)
	{
		// A sender that names no one cannot be checked: it does not pass the filter.
		Record.Blocked = true;
		Queue.Enqueue(std::move(Record));
		return;
	}
	// Only a filtered type asks for the recipient's account: the lookup logs when there is none.
	const TStrongPtr<IPlatformInterface> Pinned = bFiltered ? Platform.Acquire() : TStrongPtr<IPlatformInterface>();
	const QNV_ZelkAccountId Recipient = Pinned ? FAccountUtil::GetAsZelkAccount(Pinned, LocalUserId) : nullptr;
	const bool bCheck = bFiltered && IsValidZelkAccountId(Recipient) && IsValidProductUserId(Record.FromProductUser());
	if (!bCheck)
	{
		Record.Blocked = false;
	}
	Queue.Enqueue(std::move(Record), Recipient);
}
} // namespace Zelk::Farlink
