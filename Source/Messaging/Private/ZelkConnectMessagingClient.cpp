/*
 * Holds one Stomp connection per account and passes its messages to the handlers bound for that
 * account. A login status change or a due retry in Tick leads to StartConnect, whose task reports
 * to OnConnectTaskComplete, which stores the client and subscribes. Frames then go through
 * OnMessage into Queue and come out in DeliverMessage. An entry in RetryEntries means the account
 * still wants a connection: the connected message removes it, a close puts one back, and a logout
 * drops it. Init must run first, because it sets up the queue and the settings the other methods
 * read.
 */
#include "Messaging/ZelkConnectMessagingClient.h"

#include "Analytics/AnalyticsSinkBase.h"
#include "HAL/PlatformTime.h"
#include "Linux/DeviceVendorId.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Messaging/MessagingWire.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"

#include <algorithm>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The "presence" scope bit of an account's login.
constexpr uint32 PresenceScope = 4;

// The analytics provider of the closed-connection event: it only names the event.
class FZelkConnectClosedEventProvider final : public FAnalyticsSinkBase
{
public:
	const FString& GetName() const override { return Name; }
	static int32 TypeId()
	{
		// A function-local static is initialised once, so every call yields the same id and
		// RecordClosedEvent finds the provider it registered earlier.
		static const int32 Id = IAnalyticsComponent::NewProviderTypeId();
		return Id;
	}

private:
	FString Name{FZelkConnectMessagingClient::ClosedEventName};
};

// The cast is unchecked, so pass only a component obtained from this class's own
// AsSharedComponent. The callbacks here test the pinned pointer before they dereference the
// result.
FZelkConnectMessagingClient* AsClient(const TStrongPtr<IComponent>& Component)
{
	return static_cast<FZelkConnectMessagingClient*>(Component.Get());
}
} // namespace

FZelkConnectMessagingClient::FZelkConnectMessagingClient()
	: ClientFactory(MakeStompModuleClientFactory())
{
}

FZelkConnectMessagingClient::~FZelkConnectMessagingClient() = default;

// Retry deadlines and connect times both come from here, so they stay comparable with each other
// whether or not Clock is set.
double FZelkConnectMessagingClient::Now() const
{
	return Clock ? Clock() : FPlatformClock::Seconds();
}

bool FZelkConnectMessagingClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FZelkConnectMessagingClient::Init");
	// A component that already has a live platform refuses a second Init and keeps its present
	// state.
	if (GetPlatform())
	{
		return false;
	}
	IComponent::Init(InPlatform);
	// The "Stomp" module (and the socket thread under it) starts with the first client made: a
	// platform whose users never connect starts neither.
	Filter = MakeStrong<FBlocklistFilterConfig>();
	// The queue is a member of this component, so a strong reference in its callback would form a
	// cycle and keep the component alive for good.
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	Queue.Reset();
	Queue.Setup(Platform, Filter,
		[Weak](const FMessagingMessage& Record, bool) {
		if (const TStrongPtr<IComponent> Pinned = Weak.Acquire())
		{
			AsClient(Pinned)->DeliverMessage(Record);
		}
	},
		[](const FMessagingMessage& Record) {
		QNV_LOG(LogQNVMessaging, Log, u"Blocked incoming ZelkConnect message from user on blocklist. ToId=[%s] FromId=[%s] MessageType=[%s]",
			*AbbreviateZelkAccountId(Record.ToAccount()), *AbbreviateZelkAccountId(static_cast<QNV_ZelkAccountId>(Record.FromId)),
			*CapTextForLog(Record.MessageType, 128));
	});
	// Must follow the creation of Filter: LoadConfig writes the blocklist settings into that
	// object and skips them when there is none.
	LoadConfig();
	bInitialized = true;
	return true;
}

// Drops handlers, retries and connections together. With RetryEntries empty, a connect attempt
// that finishes later is discarded by OnConnectTaskComplete instead of opening a new record.
void FZelkConnectMessagingClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FZelkConnectMessagingClient::Shutdown");
	AccountHandlers = THashMap<QNV_ZelkAccountId, FMessageHandlerTable>();
	RetryEntries = THashMap<QNV_ZelkAccountId, FRetryEntry>();
	Connections = THashMap<QNV_ZelkAccountId, FConnection>();
	Queue.Reset();
	Platform = TWeakRef<IPlatformInterface>();
	bInitialized = false;
}

void FZelkConnectMessagingClient::LoadConfig()
{
	Settings = ReadZelkConnectSettings();
	if (Filter)
	{
		// The shared filter object is changed in place, not replaced, because Queue.Setup was
		// given this same object.
		Filter->BlocklistMessageTypeFilters = Settings.BlocklistMessageTypeFilters;
		Filter->bDropMessagesIfUnknownBlocklistStatus = Settings.bDropMessagesIfUnknownBlocklistStatus;
	}
}

bool FZelkConnectMessagingClient::HasPresenceScope(QNV_ZelkAccountId AccountId) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	return Pinned && Pinned->HasAuthScopes(AccountId, PresenceScope);
}

// Status 0 tears the connection down and forgets its retry entry. Only status 2 with the presence
// scope starts a connection; other changes leave what exists untouched.
void FZelkConnectMessagingClient::OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	if (Current == 0)
	{
		Disconnect(AccountId, false);
		return;
	}
	if (Current != 2 || !HasPresenceScope(AccountId))
	{
		return;
	}
	FRetryEntry* Entry = RetryEntries.GetOrInsert(AccountId);
	// Without a URL there is nothing to connect to: the entry goes back to its defaults, and Tick
	// also does nothing while the URL is empty.
	if (Settings.Url.IsEmpty())
	{
		*Entry = FRetryEntry();
		return;
	}
	*Entry = FRetryEntry{0, true, 0.0, 0.0f};
	StartConnect(AccountId);
}

void FZelkConnectMessagingClient::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FZelkConnectMessagingClient::Tick");
	if (Settings.Url.IsEmpty())
	{
		return;
	}
	const double Time = Now();
	// Due accounts are collected before any attempt starts, so that nothing StartConnect sets off
	// can change RetryEntries while it is being iterated.
	TArray<QNV_ZelkAccountId> Due;
	for (const auto& Entry : RetryEntries)
	{
		if (!Entry.Value.bConnecting && Entry.Value.NextAttemptTime <= Time && HasPresenceScope(Entry.Key))
		{
			Due.Add(Entry.Key);
		}
	}
	for (QNV_ZelkAccountId AccountId : Due)
	{
		// Looked up again because an attempt started earlier in this loop may have removed the
		// entry.
		FRetryEntry* Entry = RetryEntries.Find(AccountId);
		if (!Entry)
		{
			continue;
		}
		QNV_LOG(LogQNVMessaging, Verbose, u"Finished waiting %.2f seconds, reconnecting to ZelkConnect",
			static_cast<double>(Entry->LastDelaySeconds));
		// Set before the attempt starts, so later ticks skip this account until OnConnectFailed or
		// Disconnect clears the flag.
		Entry->bConnecting = true;
		StartConnect(AccountId);
	}
}

void FZelkConnectMessagingClient::StartConnect(QNV_ZelkAccountId AccountId)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	// The task gets copies of the settings as they are now; a later LoadConfig affects only later
	// attempts. Its callback holds the component weakly, so a running attempt does not prolong the
	// component's life.
	TStrongPtr<ZelkConnectStompConnectTask> Task = MakeBackendTask<ZelkConnectStompConnectTask>(Pinned, AccountId, Settings.Url,
		Settings.ClientHeartbeatInterval, Settings.ServerHeartbeatInterval, ReadOrCreateDeviceVendorId(Pinned->GetCacheDirectory()),
		ClientFactory, [Weak, AccountId](const FStompConnectResult& Result) {
		if (const TStrongPtr<IComponent> Component = Weak.Acquire())
		{
			AsClient(Component)->OnConnectTaskComplete(AccountId, Result);
		}
	});
	Tasks->AddUserAuthTask(AccountId, std::move(Task));
}

void FZelkConnectMessagingClient::OnConnectTaskComplete(QNV_ZelkAccountId AccountId, const FStompConnectResult& Result)
{
	// The result holds either a client (index 0) or an error code (index 1). A null client is
	// treated below as a failure too, so it also schedules a retry.
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		OnConnectFailed(AccountId, *Code);
		return;
	}
	const TStrongPtr<IStompClient> Client = *Result.GetIf<0>();
	if (!Client)
	{
		OnConnectFailed(AccountId, QNV_UnexpectedError);
		return;
	}
	if (!RetryEntries.Find(AccountId))
	{
		// The account logged out while the attempt ran: kept, the socket would stay open and deliver.
		return;
	}
	// The replaced client is unhooked first. Otherwise its late close would reach
	// OnConnectionClosed under the same account and tear down the new connection.
	if (FConnection* Earlier = Connections.Find(AccountId); Earlier && Earlier->StompClient)
	{
		Earlier->StompClient->OnError().Remove(Earlier->ErrorHandle);
		Earlier->StompClient->OnClosed().Remove(Earlier->ClosedHandle);
	}
	FConnection Record;
	Record.StompClient = Client;
	Record.ConnectTime = Now();
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	FStompErrorEvent::FDelegate Error;
	Error.BindLambda([Weak, AccountId](const FString& Text) {
		if (const TStrongPtr<IComponent> Pinned = Weak.Acquire())
		{
			AsClient(Pinned)->OnStompError(AccountId, Text);
		}
	});
	FStompClosedEvent::FDelegate Closed;
	Closed.BindLambda([Weak, AccountId](const FString& Reason) {
		if (const TStrongPtr<IComponent> Pinned = Weak.Acquire())
		{
			AsClient(Pinned)->OnConnectionClosed(AccountId, Reason);
		}
	});
	// Both handles are kept in the record, since Disconnect needs them to unhook this client.
	Record.ErrorHandle = Client->OnError().Add(Error);
	Record.ClosedHandle = Client->OnClosed().Add(Closed);
	// Stored before subscribing, because the connected message makes OnMessage look this record up
	// to mark it complete.
	Connections.Put(AccountId, std::move(Record));

	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// For deployment "dep" and account "abc" the topic is "dep/account/abc".
	const FString Destination =
		FString::Printf(u"%s/account/%s", Pinned ? *Pinned->GetDeploymentId() : u"", *ZelkAccountIdToString(AccountId));
	Client->Subscribe(Destination, [Weak, AccountId](const IStompMessage& Frame) {
		if (const TStrongPtr<IComponent> Component = Weak.Acquire())
		{
			AsClient(Component)->OnMessage(AccountId, Frame);
		}
	});
}

// Shared end of failed attempts and of closed connections. The API failure is counted only while
// the connection never completed, so losing an established one is not reported as a failure to
// create it.
void FZelkConnectMessagingClient::OnConnectFailed(QNV_ZelkAccountId AccountId, QNV_EResult Code)
{
	const FConnection* Connection = Connections.Find(AccountId);
	if (!Connection || !Connection->bConnectionComplete)
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::ZelkConnectMessaging, FString(UsageComponentName), FString(CreateConnectionApiName), EApiUsageKind::Failure);
	}
	FRetryEntry* Entry = RetryEntries.Find(AccountId);
	// No entry means the account logged out or its connection had already completed, so no delay
	// is worked out here.
	if (!Entry)
	{
		return;
	}
	Entry->bConnecting = false;
	const double Interval = static_cast<double>(Settings.FailedConnectionDelayInterval) / FZelkConnectSettings::TicksPerSecond;
	const double Max = static_cast<double>(Settings.FailedConnectionDelayMax) / FZelkConnectSettings::TicksPerSecond;
	// The delay grows linearly with earlier failures, never falls below one interval, and is
	// capped. With an interval of 5 s, a multiplier of 2 and a maximum of 30 s, successive
	// failures wait 5, 10, 20, 30 and again 30 s. FailedAttempts is raised only afterwards, so the
	// first failure counts as zero.
	const double Factor = std::max(static_cast<double>(Settings.FailedConnectionDelayMultiplier) * Entry->FailedAttempts, 1.0);
	const double Delay = std::min(Interval * Factor, Max);
	Entry->LastDelaySeconds = static_cast<float>(Delay);
	Entry->NextAttemptTime = Now() + Delay;
	Entry->FailedAttempts += 1;
	QNV_LOG(LogQNVMessaging, Warning, u"Failed to connect to ZelkConnect service due to %s. Trying again in %.2f seconds.",
		*ResultCodeToString(Code), Delay);
}

// Only notes the error; the connection is torn down when the close event arrives. The first code
// is kept as the close reason, and later ones are just logged.
void FZelkConnectMessagingClient::OnStompError(QNV_ZelkAccountId AccountId, const FString& Error)
{
	FString LogText;
	const QNV_EResult Code = ReadMessagingError(Error, LogText);
	QNV_LOG(LogQNVMessaging, Warning, u"Received Stomp Protocol Error Message. LocalUserId=[%s] Error=[%s]",
		*AbbreviateZelkAccountId(AccountId), *CapTextForLog(Error, 512));
	FConnection* Connection = Connections.Find(AccountId);
	if (!Connection)
	{
		return;
	}
	if (!Connection->CloseReason.HasValue())
	{
		Connection->CloseReason = Code;
	}
	else
	{
		QNV_LOG(LogQNVMessaging, Warning, u"Received multiple ZelkConnect error messages. LocalUserId=[%s] Error=[%s]",
			*AbbreviateZelkAccountId(AccountId), *CapTextForLog(Error, 512));
	}
}

void FZelkConnectMessagingClient::RecordClosedEvent(const FConnection& Connection)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> Component = Pinned ? Pinned->GetAnalytics() : TStrongPtr<IComponent>();
	// dynamic_cast of a null pointer gives null, so the test below covers a missing platform, a
	// missing component and one of another type.
	IAnalyticsComponent* Analytics = dynamic_cast<IAnalyticsComponent*>(Component.Get());
	if (!Analytics || !Analytics->IsPhaseEnabled(2))
	{
		return;
	}
	TStrongPtr<FAnalyticsSinkBase> Provider = Analytics->FindProvider(FZelkConnectClosedEventProvider::TypeId());
	if (!Provider)
	{
		Provider = MakeStrong<FZelkConnectClosedEventProvider>();
		Analytics->RegisterProvider(FZelkConnectClosedEventProvider::TypeId(), Provider);
	}
	if (!Analytics->IsEventEnabled(Provider->GetName()))
	{
		return;
	}
	// A close with no Stomp error before it is reported as QNV_NoConnection.
	const QNV_EResult Reason = Connection.CloseReason.HasValue() ? Connection.CloseReason.Get() : QNV_NoConnection;
	// Clamped at zero because converting a negative double to uint32 is undefined. The conversion
	// drops fractions, so 59.9 seconds is sent as 59.
	const double Seconds = std::max(0.0, Now() - Connection.ConnectTime);
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"ConnectionClosedReason"), ResultCodeToString(Reason)));
	Attributes.Add(FEventAttribute(FString(u"IsConnectionComplete"), Connection.bConnectionComplete));
	Attributes.Add(FEventAttribute(FString(u"SecondsConnected"), static_cast<uint32>(Seconds)));
	Provider->AppendAttributes(Attributes);
	Analytics->RecordEvent(Provider->GetName(), Attributes, Provider->CanExpire(), static_cast<int32>(Provider->GetRoutes()));
}

void FZelkConnectMessagingClient::OnConnectionClosed(QNV_ZelkAccountId AccountId, const FString& Reason)
{
	QNV_LOG(LogQNVMessaging, Warning, u"Received Stomp Connection Closed Message. LocalUserId=[%s] Reason=[%s]",
		*AbbreviateZelkAccountId(AccountId), *CapTextForLog(Reason, 128));
	if (const FConnection* Connection = Connections.Find(AccountId))
	{
		// Must come before Disconnect, which removes the record this event is built from.
		RecordClosedEvent(*Connection);
	}
	// Also needs the record still in place, to see whether the connection had completed.
	// Disconnect then keeps the retry entry, with the delay set here, so that Tick can reconnect.
	OnConnectFailed(AccountId, QNV_NoConnection);
	Disconnect(AccountId, true);
}

// Ends the account's connection but leaves its message handlers bound, so they serve the next
// connection as well. It also clears the platform's connection id, even when no connection was
// stored.
void FZelkConnectMessagingClient::Disconnect(QNV_ZelkAccountId AccountId, bool bKeepRetryEntry)
{
	if (FConnection* Connection = Connections.Find(AccountId))
	{
		// Released after the record is gone: a client released inside its own callback ends its
		// callbacks to us.
		const TStrongPtr<IStompClient> Client = Connection->StompClient;
		if (Client)
		{
			Client->OnError().Remove(Connection->ErrorHandle);
			Client->OnClosed().Remove(Connection->ClosedHandle);
		}
		Connections.Remove(AccountId);
	}
	if (bKeepRetryEntry)
	{
		// After a completed connection the entry is already gone, so this inserts a fresh one for
		// Tick to consider.
		RetryEntries.GetOrInsert(AccountId)->bConnecting = false;
	}
	else
	{
		RetryEntries.Remove(AccountId);
	}
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
	{
		Pinned->SetConnectionId(AccountId, TMaybe<FString>());
	}
}

void FZelkConnectMessagingClient::OnMessage(QNV_ZelkAccountId AccountId, const IStompMessage& Frame)
{
	const FMessageHandlerTable* Handlers = AccountHandlers.Find(AccountId);
	// Checked before parsing, so the connected message is dropped here as well: an account needs a
	// handler bound by then for its connection to be marked complete.
	if (!Handlers || Handlers->IsEmpty())
	{
		QNV_LOG(LogQNVMessaging, Warning, u"Received ZelkConnect message before any message handlers bound");
		return;
	}
	FAccountMessage Message;
	if (!ReadAccountMessage(Frame.GetRawBody(), Frame.GetRawBodySize(), Message))
	{
		QNV_LOG(LogQNVMessaging, Warning, u"Received invalid ZelkConnect Stomp Message. Message=[%s]", RedactedText);
		return;
	}
	// The connected message completes the connection, ends the retry cycle and publishes the
	// connection id. It is then queued like other messages, so handlers can see it too.
	if (Message.Type == FString(ConnectedMessageType))
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::ZelkConnectMessaging, FString(UsageComponentName), FString(CreateConnectionApiName), EApiUsageKind::Success);
		if (FConnection* Connection = Connections.Find(AccountId))
		{
			Connection->bConnectionComplete = true;
		}
		RetryEntries.Remove(AccountId);
		if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
		{
			Pinned->SetConnectionId(AccountId, TMaybe<FString>(Message.ConnectionId));
		}
	}
	FMessagingMessage Record;
	Record.ToId = AccountId;
	Record.MessageType = std::move(Message.Type);
	Record.Payload = FMessagingPayload::Sharing(Message.Payload, Frame.ShareRawBody());
	// No sender is set on these records, so the blocked verdict is given up front, as
	// FStompSubscription does for messages it does not check.
	Record.Blocked = false;
	Queue.Enqueue(std::move(Record));
}

void FZelkConnectMessagingClient::DeliverMessage(const FMessagingMessage& Record)
{
	// Looked up again because handlers may have been removed while the message waited in the
	// queue.
	const FMessageHandlerTable* Handlers = AccountHandlers.Find(Record.ToAccount());
	if (!Handlers || Handlers->IsEmpty())
	{
		QNV_LOG(LogQNVMessaging, Verbose, u"Received ZelkConnect message with no message handlers bound anymore");
		return;
	}
	FMessageHandlerTable::Deliver(*Handlers, Record);
}

// Returns 0 when the account, pattern or handler is refused; RemoveMessageHandler treats 0 as no
// handler.
uint64 FZelkConnectMessagingClient::AddMessageHandler(void* UserId, const FString& MessageTypePattern, FMessagingHandler Handler)
{
	const QNV_ZelkAccountId AccountId = static_cast<QNV_ZelkAccountId>(UserId);
	if (!IsValidZelkAccountId(AccountId) || MessageTypePattern.IsEmpty() || !Handler.IsSet())
	{
		return 0;
	}
	return AccountHandlers.GetOrInsert(AccountId)->Add(MessageTypePattern, std::move(Handler));
}

bool FZelkConnectMessagingClient::RemoveMessageHandler(uint64* HandlerId)
{
	if (!HandlerId || *HandlerId == 0)
	{
		return false;
	}
	// The id does not tell its account, so the tables are tried in turn until one holds it. A
	// table emptied this way stays in the map, which is why readers test IsEmpty as well as null.
	// The caller's id is zeroed on success, so removing it twice returns false.
	for (auto& Entry : AccountHandlers)
	{
		if (Entry.Value.Remove(*HandlerId))
		{
			*HandlerId = 0;
			return true;
		}
	}
	return false;
}
} // namespace Zelk::Farlink
