/*
 * Gives each product user one Stomp connection and one subscription, and routes messages and
 * handlers through them. Users holds the live pair for each user, and HandlerRecords maps each
 * handler id to the pair it was added on, so the two tables must be cleaned up together. A login
 * or a first handler creates the connection; when it reports Connected, queued messages are sent
 * and waiting subscriptions are made. Logout or a failed subscription removes the entry. Init must
 * come first, since it sets up the filter, the address and the network listener.
 */
#include "Messaging/StompMessaging.h"

#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingWire.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "Modules/ModuleManager.h"
#include "Platform/ApiUsageMetric.h"

#include <utility>

namespace Zelk::Farlink
{
FStompMessaging::FStompMessaging()
	: ClientFactory(MakeStompModuleClientFactory())
{
}

FStompMessaging::~FStompMessaging() = default;

bool FStompMessaging::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FStompMessaging::Init");
	// The "Stomp" module (and the socket thread under it) starts with the first client made: a
	// platform whose users never connect starts neither.
	if (bInitialized)
	{
		QNV_LOG(LogQNVMessaging, Log, u"Attempted to initialize Stomp Messaging multiple times.");
		return false;
	}
	if (!IsStompModuleEnabled())
	{
		QNV_LOG(LogQNVMessaging, Log, u"Failed to initialize Stomp Messaging due to Disabled Stomp Module.");
		return false;
	}
	Filter = MakeStrong<FBlocklistFilterConfig>();
	bInitialized = true;
	// The base Init comes before LoadConfig, which needs GetPlatform to fill the sandbox and
	// deployment ids into the address.
	IComponent::Init(InPlatform);
	LoadConfig();
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	NetworkListenerId = InPlatform->AddNetworkStatusListener([Weak](QNV_ENetworkStatus Previous, QNV_ENetworkStatus Current) {
		if (const TStrongPtr<IComponent> Pinned = Weak.Acquire())
		{
			static_cast<FStompMessaging&>(*Pinned).OnNetworkStatusChanged(Previous, Current);
		}
	});
	return true;
}

void FStompMessaging::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FStompMessaging::Shutdown");
	if (!bInitialized)
	{
		return;
	}
	// The listener can only be removed through the platform, so this happens before the reference
	// to it is cleared. An id of 0 means none was added.
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform(); Pinned && NetworkListenerId != 0)
	{
		Pinned->RemoveNetworkStatusListener(NetworkListenerId);
	}
	NetworkListenerId = 0;
	Platform = TWeakRef<IPlatformInterface>();
	bInitialized = false;
}

void FStompMessaging::LoadConfig()
{
	// The current settings go in as defaults, so loading again keeps a number whose key is absent.
	Settings = ReadStompMessagingSettings(Settings);
	if (Settings.bHasUrlKey && Settings.Url.IsEmpty())
	{
		QNV_LOG(LogQNVMessaging, Verbose, u"Stomp: Empty URL Specified!");
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	Url = Pinned ? ExpandMessagingUrl(Settings.Url, Pinned->GetSandboxId(), Pinned->GetDeploymentId()) : FString();
	if (Filter)
	{
		// The filter object is changed in place, not replaced, because subscriptions are created
		// with this same object.
		Filter->BlocklistMessageTypeFilters = Settings.BlocklistMessageTypeFilters;
		Filter->bDropMessagesIfUnknownBlocklistStatus = Settings.bDropMessagesIfUnknownBlocklistStatus;
	}
}

// Drops users whose subscription failed, together with their connection entry and handler records.
// The next handler or login for such a user starts again with a new connection.
void FStompMessaging::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FStompMessaging::Tick");
	// The ids are gathered first, because removing entries inside the loop would change the map
	// being walked.
	TArray<QNV_ProductUserId> Failed;
	for (const auto& Entry : Users)
	{
		if (Entry.Value.Subscription && Entry.Value.Subscription->GetState() == EStompSubscriptionState::SubscribeFailed)
		{
			Failed.Add(Entry.Key);
		}
	}
	for (QNV_ProductUserId UserId : Failed)
	{
		// The strong copy keeps the subscription alive after its entry is removed, so that the
		// handler records can still be matched against it.
		const TStrongPtr<FStompSubscription> Subscription = Users.Find(UserId)->Subscription;
		Users.Remove(UserId);
		RemoveHandlersOfSubscription(Subscription);
	}
}

// Status 2 makes or connects the user's entry and 0 removes it; other values change nothing.
void FStompMessaging::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	if (Current == 2)
	{
		// An entry a handler made before the login stayed Idle: the login is what connects it.
		FUserEntry& Entry = GetOrCreateConnection(UserId);
		if (Entry.Connection && Entry.Connection->State == EStompConnectionState::Idle && HasValidToken(UserId))
		{
			// The client may answer inside Connect and handlers may then change Users, so the
			// connection is held by a copy and not through Entry.
			const TStrongPtr<FStompConnection> Connection = Entry.Connection;
			Connection->Connect();
		}
	}
	else if (Current == 0)
	{
		FUserEntry* Entry = Users.Find(UserId);
		if (!Entry)
		{
			return;
		}
		// The entry is copied because Users.Remove destroys the original. The connection and
		// subscription live at least until this copy goes out of scope.
		const FUserEntry Removed = *Entry;
		if (Removed.Subscription)
		{
			RemoveHandlersOfSubscription(Removed.Subscription);
		}
		Users.Remove(UserId);
	}
}

// Makes the same token test as FStompConnection::Connect. A missing platform, a missing connect
// component or a user who is not logged in each give false, so callers can leave the connection
// Idle instead of starting an attempt that would be refused.
bool FStompMessaging::HasValidToken(QNV_ProductUserId UserId) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> Component = Pinned ? Pinned->GetConnect() : TStrongPtr<IComponent>();
	const IConnectComponent* Connect = dynamic_cast<const IConnectComponent*>(Component.Get());
	const TStrongPtr<FConnectUserAuthToken> Token = Connect ? Connect->FindLoggedInUser(UserId) : TStrongPtr<FConnectUserAuthToken>();
	return Token && Token->HasTimeLeft();
}

// Returns the user's entry, making it on first use. Without a valid token the connection is stored
// but not started. The reference points into Users, so use it before anything adds or removes
// entries.
FStompMessaging::FUserEntry& FStompMessaging::GetOrCreateConnection(QNV_ProductUserId UserId)
{
	if (FUserEntry* Existing = Users.Find(UserId))
	{
		return *Existing;
	}
	const TStrongPtr<FStompConnection> Connection = CreateStompClient(UserId);
	if (Connection && HasValidToken(UserId))
	{
		Connection->Connect();
	}
	if (Connection)
	{
		const TWeakRef<IComponent> WeakSelf(AsSharedComponent());
		// The delegate is stored in the connection itself, so a strong capture would keep the
		// connection alive for good.
		const TWeakRef<FStompConnection> WeakConnection(Connection);
		FStompConnection::FStateChanged::FDelegate Changed;
		Changed.BindLambda([WeakSelf, WeakConnection](EStompConnectionState NewState) {
			const TStrongPtr<IComponent> Pinned = WeakSelf.Acquire();
			const TStrongPtr<FStompConnection> PinnedConnection = WeakConnection.Acquire();
			if (Pinned && PinnedConnection)
			{
				static_cast<FStompMessaging&>(*Pinned).OnConnectionStateChanged(NewState, PinnedConnection);
			}
		});
		Connection->StateChanged.Add(Changed);
	}
	// Connect may have answered inside the call and the broadcast found no entry yet: a connected
	// client is served when the entry's first handler subscribes.
	return *Users.Put(UserId, FUserEntry{TStrongPtr<FStompSubscription>(), Connection});
}

// Makes the connection object only; the client inside it is created by the connection's own
// Connect. The settings are copied here, so a later LoadConfig does not change the heartbeats or
// delays of connections that already exist.
TStrongPtr<FStompConnection> FStompMessaging::CreateStompClient(QNV_ProductUserId UserId)
{
	FStompConnectionSettings ConnectionSettings;
	ConnectionSettings.ClientHeartbeatIntervalMs = Settings.ClientHeartbeatIntervalMs;
	ConnectionSettings.ServerHeartbeatIntervalMs = Settings.RequestedServerHeartbeatIntervalMs;
	ConnectionSettings.InitialRetryDelaySeconds = Settings.InitialRetryDelaySeconds;
	ConnectionSettings.MaxRetryIntervalSeconds = Settings.MaxRetryIntervalSeconds;
	// A connection made before the address was configured takes the one read later.
	const TWeakRef<IComponent> WeakSelf(AsSharedComponent());
	TCallable<FString()> UrlSource([WeakSelf]() {
		const TStrongPtr<IComponent> Pinned = WeakSelf.Acquire();
		return Pinned ? static_cast<FStompMessaging&>(*Pinned).Url : FString();
	});
	return FStompConnection::Create(Platform, UserId, Url, ConnectionSettings, ClientFactory, std::move(UrlSource));
}

// Builds the topic of one user, for example "/dep1/account/abc" for deployment dep1. A user
// subscribes to the topic of their own id, and a message is sent to the topic of its recipient,
// which is how the two meet.
FString FStompMessaging::MakeDestination(const FString& UserText) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	return FString::Printf(u"/%s/account/%s", Pinned ? *Pinned->GetDeploymentId() : u"", *UserText);
}

uint64 FStompMessaging::AddMessageHandler(void* UserId, const FString& MessageTypePattern, FMessagingHandler Handler)
{
	const QNV_ProductUserId User = static_cast<QNV_ProductUserId>(UserId);
	FUserEntry& Entry = GetOrCreateConnection(User);
	// One subscription serves all handlers of a user, so it is created only for the first.
	if (!Entry.Subscription)
	{
		Entry.Subscription = FStompSubscription::Create(Platform, User, MakeDestination(ProductUserIdToString(User)), Filter);
	}
	const TStrongPtr<FStompSubscription> Subscription = Entry.Subscription;
	const TStrongPtr<FStompConnection> Connection = Entry.Connection;
	const uint64 Id = Subscription->AddHandler(std::move(Handler), MessageTypePattern);
	// The record holds the pair itself, so RemoveMessageHandler can reach the right subscription
	// without looking in Users.
	HandlerRecords.Put(Id, FUserEntry{Subscription, Connection});
	const TStrongPtr<IStompClient> Client = Connection ? Connection->GetStompClient() : TStrongPtr<IStompClient>();
	// If the client is not connected yet, nothing is lost: OnConnectionStateChanged subscribes
	// when the connection comes up.
	if (Client && Client->IsConnected())
	{
		Subscription->Subscribe(*Connection);
	}
	return Id;
}

// Returns false only for a null pointer or an id of 0. Any other id is set to 0 and gives true,
// even when its record is already gone, for example after a logout.
bool FStompMessaging::RemoveMessageHandler(uint64* HandlerId)
{
	if (!HandlerId || *HandlerId == 0)
	{
		return false;
	}
	if (const FUserEntry* Found = HandlerRecords.Find(*HandlerId))
	{
		// A copy, because HandlerRecords.Remove below destroys the record it was found in.
		const FUserEntry Record = *Found;
		if (Record.Subscription && Record.Subscription->RemoveHandler(*HandlerId))
		{
			// The last handler to leave ends the subscription, but the connection stays open for
			// sending and for later handlers.
			if (!Record.Subscription->HasHandlers() && Record.Connection)
			{
				Record.Subscription->Unsubscribe(*Record.Connection);
			}
			HandlerRecords.Remove(*HandlerId);
		}
	}
	*HandlerId = 0;
	return true;
}

// Forgets the ids that belong to one subscription, compared by object identity. The ids are
// collected first so that the map is not changed while it is walked. The subscription's own
// handler table is not touched.
void FStompMessaging::RemoveHandlersOfSubscription(const TStrongPtr<FStompSubscription>& Subscription)
{
	TArray<uint64> Ids;
	for (const auto& Record : HandlerRecords)
	{
		if (Record.Value.Subscription.Get() == Subscription.Get())
		{
			Ids.Add(Record.Key);
		}
	}
	for (uint64 Id : Ids)
	{
		HandlerRecords.Remove(Id);
	}
}

// Asks the client and not the connection's State, and gives false for a user without an entry or a
// client.
bool FStompMessaging::IsUserConnected(void* UserId) const
{
	const FUserEntry* Entry = Users.Find(static_cast<QNV_ProductUserId>(UserId));
	const TStrongPtr<IStompClient> Client = Entry && Entry->Connection ? Entry->Connection->GetStompClient() : TStrongPtr<IStompClient>();
	return Client && Client->IsConnected();
}

// Checks the message in order and reports the first failure, so an invalid sender hides an empty
// payload. A refusal is logged, counted as invalid usage and returns false. True means the message
// was accepted into the queue, not that it was delivered.
bool FStompMessaging::SendMessage(const FMessagingMessage& Message)
{
	const TCHAR* Refusal = nullptr;
	if (!IsValidProductUserId(Message.FromProductUser()))
	{
		Refusal = u"Attempted to send Stomp Message with invalid FromId.";
	}
	else if (!IsValidProductUserId(Message.ToProductUser()))
	{
		Refusal = u"Attempted to send Stomp Message with invalid ToId.";
	}
	else if (Message.MessageType.IsEmpty())
	{
		Refusal = u"Attempted to send Stomp Message with an empty Message Type.";
	}
	else if (Message.Payload.IsEmpty())
	{
		Refusal = u"Attempted to send Stomp Message with an empty Message Body.";
	}
	else if (!IsUserConnected(Message.FromId))
	{
		Refusal = u"Attempted to send Stomp Message with before connection was ready.";
	}
	if (Refusal)
	{
		QNV_LOG(LogQNVMessaging, Warning, u"%s", Refusal);
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::StompMessaging, FString(UsageComponentName), FString(SendMessageApiName), EApiUsageKind::InvalidUsage);
		return false;
	}
	FMessagingMessage Copy;
	Copy.FromId = Message.FromId;
	Copy.ToId = Message.ToId;
	Copy.MessageType = Message.MessageType;
	Copy.Payload = Message.Payload;
	OutgoingMessages.Add(std::move(Copy));
	FlushOutgoingMessages();
	return true;
}

// Sends what can be sent and leaves the messages of unconnected senders in place. Index moves only
// past those: with A waiting, B ready and C ready, A moves it to 1, B is removed from 1, and C
// slides into 1 and is handled next. Each sender's messages therefore keep their order.
void FStompMessaging::FlushOutgoingMessages()
{
	int32 Index = 0;
	while (Index < OutgoingMessages.Num())
	{
		const FMessagingMessage& Message = OutgoingMessages[Index];
		const FUserEntry* Entry = Users.Find(Message.FromProductUser());
		if (!Entry)
		{
			RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::StompMessaging, FString(UsageComponentName), FString(SendMessageApiName), EApiUsageKind::Failure);
			QNV_LOG(LogQNVMessaging, Warning, u"Stomp: connection for %s removed before message could be sent",
				*AbbreviateProductUserId(Message.FromProductUser()));
			OutgoingMessages.RemoveAt(Index);
			continue;
		}
		const TStrongPtr<FStompConnection> Connection = Entry->Connection;
		const TStrongPtr<IStompClient> Client = Connection ? Connection->GetStompClient() : TStrongPtr<IStompClient>();
		if (!Client || !Client->IsConnected())
		{
			++Index;
			continue;
		}
		// Counted as a success when handed to the connection; the result of the send itself
		// arrives later and is only logged there.
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::StompMessaging, FString(UsageComponentName), FString(SendMessageApiName), EApiUsageKind::Success);
		// Body and destination are built before RemoveAt, because Message refers into the array
		// and is invalid after it.
		const FString Body = WriteOutboundMessage(ProductUserIdToString(Message.FromProductUser()),
			ProductUserIdToString(Message.ToProductUser()), Message.MessageType, Message.Payload.ToText());
		const FString Destination = MakeDestination(ProductUserIdToString(Message.ToProductUser()));
		// Removed before the send, so that a flush started from inside Send cannot send the same
		// message again.
		OutgoingMessages.RemoveAt(Index);
		Connection->Send(Destination, Body);
	}
}

void FStompMessaging::OnConnectionStateChanged(EStompConnectionState NewState, const TStrongPtr<FStompConnection>& Connection)
{
	switch (NewState)
	{
	case EStompConnectionState::Connected:
	{
		FlushOutgoingMessages();
		// Collected first, so that Subscribe does not run while Users is being walked. Only
		// NotSubscribed entries are taken, which avoids subscribing twice.
		TArray<TStrongPtr<FStompSubscription>> ToSubscribe;
		for (const auto& Entry : Users)
		{
			if (Entry.Value.Connection.Get() == Connection.Get() && Entry.Value.Subscription
				&& Entry.Value.Subscription->GetState() == EStompSubscriptionState::NotSubscribed)
			{
				ToSubscribe.Add(Entry.Value.Subscription);
			}
		}
		for (const TStrongPtr<FStompSubscription>& Subscription : ToSubscribe)
		{
			Subscription->Subscribe(*Connection);
		}
		break;
	}
	case EStompConnectionState::Reconnecting:
	case EStompConnectionState::WaitingForNetwork:
	case EStompConnectionState::ConnectFailed:
		// The handlers stay in the subscription's tables and keep receiving after the next
		// subscription, so their ids stay removable too.
		for (const auto& Entry : Users)
		{
			if (Entry.Value.Connection.Get() == Connection.Get() && Entry.Value.Subscription)
			{
				// The old subscription ended with its client; it has to be reset so that the next
				// Connected broadcast can subscribe again.
				Entry.Value.Subscription->ResetSubscription();
			}
		}
		break;
	default:
		QNV_LOG(LogQNVMessaging, Error, u"Stomp: unknown connection status!");
		break;
	}
}

// Records the new status on each connection, where OnConnectionLost reads it to choose between
// retrying and waiting. Going online also schedules the connections that were waiting; those in
// other states are left alone, since they are connected, retrying or not started.
void FStompMessaging::OnNetworkStatusChanged(QNV_ENetworkStatus, QNV_ENetworkStatus Current)
{
	TArray<TStrongPtr<FStompConnection>> Waiting;
	for (const auto& Entry : Users)
	{
		if (!Entry.Value.Connection)
		{
			continue;
		}
		Entry.Value.Connection->NetworkStatus = static_cast<int32>(Current);
		if (Current == QNV_NS_Online && Entry.Value.Connection->State == EStompConnectionState::WaitingForNetwork)
		{
			Waiting.Add(Entry.Value.Connection);
		}
	}
	for (const TStrongPtr<FStompConnection>& Connection : Waiting)
	{
		Connection->ScheduleReconnect();
	}
}

TStrongPtr<FStompConnection> FStompMessaging::FindConnection(QNV_ProductUserId UserId) const
{
	const FUserEntry* Entry = Users.Find(UserId);
	return Entry ? Entry->Connection : TStrongPtr<FStompConnection>();
}

TStrongPtr<FStompSubscription> FStompMessaging::FindSubscription(QNV_ProductUserId UserId) const
{
	const FUserEntry* Entry = Users.Find(UserId);
	return Entry ? Entry->Subscription : TStrongPtr<FStompSubscription>();
}
} // namespace Zelk::Farlink
