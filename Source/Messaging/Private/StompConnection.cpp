/*
 * Keeps one user's Stomp connection alive. Connect checks the login token and the address, makes a
 * client and waits for its answer; the answer moves State on and, for a connection made or lost,
 * is broadcast through StateChanged. Failed attempts and losses while online go to
 * ScheduleReconnect, which calls Connect again from the core ticker after a growing, randomised
 * delay. A loss while offline schedules nothing and waits for the owner to call ScheduleReconnect.
 * The callbacks hold the connection weakly, so they do nothing once it is gone.
 */
#include "Messaging/StompConnection.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CoreTicker.h"
#include "Platform/ComponentFactory.h"
#include "Platform/TaskManager.h"
#include "StompModule.h"
#include "String/CharConversion.h"

#include <cstdlib>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The scheme of an address as a refusal shows it: never more of the address than that.
FString SchemeOf(const FString& Url)
{
	FString Scheme;
	if (!Url.Split(u"://", &Scheme, nullptr))
	{
		return FString(u"<none>");
	}
	return CapTextForLog(Scheme, 16);
}
} // namespace

// The module is loaded inside the lambda, so making the factory loads nothing; the first client
// asked for does.
FStompClientFactory MakeStompModuleClientFactory()
{
	return [](const FString& Url, const FString& Authorization, const THashMap<FString, FString>& UpgradeHeaders) {
		return LoadStompModule().CreateClient(Url, Authorization, UpgradeHeaders);
	};
}

float NextRetryDelay(float CurrentSeconds, int32 InitialSeconds, int32 MaxSeconds, float Random01)
{
	const float Max = static_cast<float>(MaxSeconds);
	if (CurrentSeconds > Max)
	{
		return Max;
	}
	const float Grown = CurrentSeconds * 1.5f;
	const float Initial = static_cast<float>(InitialSeconds);
	const float Base = Grown < Initial ? Initial : (Grown < Max ? Grown : Max);
	return Base * (0.8f + 0.45f * Random01);
}

float NextRetryDelay(float CurrentSeconds, int32 InitialSeconds, int32 MaxSeconds)
{
	// The divisor equals the mask, which keeps the quotient within 0 to 1.
	const float Random01 = static_cast<float>(std::rand() & 0xFFFFFF) / 16777215.0f;
	return NextRetryDelay(CurrentSeconds, InitialSeconds, MaxSeconds, Random01);
}

// Self is stored as a weak reference for the callbacks to capture. Nothing is opened here: the
// caller decides when to call Connect.
TStrongPtr<FStompConnection> FStompConnection::Create(const TWeakRef<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
	const FString& Url, const FStompConnectionSettings& Settings, FStompClientFactory ClientFactory, TCallable<FString()> UrlSource)
{
	TStrongPtr<FStompConnection> Connection = MakeStrong<FStompConnection>();
	Connection->Self = Connection;
	Connection->Platform = Platform;
	Connection->LocalUserId = LocalUserId;
	Connection->Url = Url;
	Connection->ClientHeartbeatIntervalMs = Settings.ClientHeartbeatIntervalMs;
	Connection->ServerHeartbeatIntervalMs = Settings.ServerHeartbeatIntervalMs;
	Connection->InitialRetryDelaySeconds = Settings.InitialRetryDelaySeconds;
	Connection->MaxRetryIntervalSeconds = Settings.MaxRetryIntervalSeconds;
	Connection->ClientFactory = std::move(ClientFactory);
	Connection->UrlSource = std::move(UrlSource);
	return Connection;
}

FStompConnection::~FStompConnection() = default;

void FStompConnection::Connect()
{
	QNV_LOG(LogQNVMessaging, Log, u"Attempting connection to Stomp. LocalUserId=[%s] Url=[%s]", *AbbreviateProductUserId(LocalUserId),
		RedactedText);
	// A scheduled retry may fire after another call has already opened the connection; this check
	// keeps it from replacing the client in use.
	if (State == EStompConnectionState::Connecting || State == EStompConnectionState::Connected)
	{
		QNV_LOG(LogQNVMessaging, Warning, u"Stomp connect call on %s when already %s. LocalUserId=[%s]", *RedactUrlForLog(*Url),
			State == EStompConnectionState::Connecting ? u"connecting" : u"connected", *AbbreviateProductUserId(LocalUserId));
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IComponent> ConnectComponent = Pinned ? Pinned->GetConnect() : TStrongPtr<IComponent>();
	const IConnectComponent* Connect = dynamic_cast<const IConnectComponent*>(ConnectComponent.Get());
	const TStrongPtr<FConnectUserAuthToken> Token = Connect ? Connect->FindLoggedInUser(LocalUserId) : TStrongPtr<FConnectUserAuthToken>();
	// Without a valid token State is left as it was, so a connection that is still Idle stays Idle
	// and can be connected by the login that follows.
	if (!Token || !Token->HasTimeLeft())
	{
		QNV_LOG(LogQNVMessaging, Warning,
			u"Unable to connect to Stomp - connect access token is not currently valid. ConnectLocalUserId=[%s]",
			*AbbreviateProductUserId(LocalUserId));
		return;
	}
	// UrlSource is asked only while there is no address; once it returns one, later attempts reuse
	// it.
	if (Url.IsEmpty() && UrlSource.IsSet())
	{
		Url = UrlSource.Invoke();
	}
	if (Url.IsEmpty())
	{
		// No address yet: try again on the back-off, when the configuration may have delivered one.
		QNV_LOG(LogQNVMessaging, Verbose, u"Unable to connect to Stomp - no address is configured yet. LocalUserId=[%s]",
			*AbbreviateProductUserId(LocalUserId));
		ScheduleReconnect();
		State = EStompConnectionState::ConnectFailed;
		return;
	}
	if (!Url.StartsWith(u"wss://", ESearchCase::IgnoreCase))
	{
		QNV_LOG(LogQNVMessaging, Warning,
			u"Unable to connect to Stomp - the address must be a secure WebSocket (wss), not %s. LocalUserId=[%s]", *SchemeOf(Url),
			*AbbreviateProductUserId(LocalUserId));
		return;
	}

	StompClient = CreateClient(FTaskManager::MakeBearerAuthorization(Token->Fields.AccessToken));
	if (!StompClient)
	{
		return;
	}
	// The client is owned by this connection and holds these delegates, so a strong capture would
	// form a cycle that keeps both alive.
	const TWeakRef<FStompConnection> Weak = Self;
	FStompConnectedEvent::FDelegate Connected;
	Connected.BindLambda([Weak](const FString&, const FString&, const FString&) {
		if (const TStrongPtr<FStompConnection> Pinned = Weak.Acquire())
		{
			Pinned->OnConnected();
		}
	});
	FStompConnectionErrorEvent::FDelegate Failed;
	Failed.BindLambda([Weak](const FString& Error) {
		if (const TStrongPtr<FStompConnection> Pinned = Weak.Acquire())
		{
			Pinned->OnConnectionError(Error);
		}
	});
	StompClient->OnConnected().Add(Connected);
	// The handle is kept so that OnConnected can take this handler off again once the attempt has
	// succeeded.
	AttemptErrorHandle = StompClient->OnConnectionError().Add(Failed);

	FStompHeaders Headers;
	// Client interval first, then the one asked of the server: 30000 and 0 give "30000,0", where 0
	// asks for no server heartbeats.
	Headers.Put(FStompNames::Get().HeartBeat, FString::Printf(u"%d,%d", ClientHeartbeatIntervalMs, ServerHeartbeatIntervalMs));
	// Set before the call, because an answer inside it sets State too and would otherwise be
	// overwritten with Connecting.
	State = EStompConnectionState::Connecting;
	// The client may answer inside the call: hold it until the call returns.
	const TStrongPtr<IStompClient> Client = StompClient;
	Client->Connect(Headers);
}

TStrongPtr<IStompClient> FStompConnection::CreateClient(const FString& Authorization)
{
	return ClientFactory.IsSet() ? ClientFactory.Invoke(Url, Authorization, THashMap<FString, FString>()) : TStrongPtr<IStompClient>();
}

void FStompConnection::OnConnected()
{
	if (!StompClient)
	{
		ScheduleReconnect();
		return;
	}
	QNV_LOG(LogQNVMessaging, Log, u"Succesfully connected to Stomp. LocalUserId=[%s]", *AbbreviateProductUserId(LocalUserId));
	// From here on an error means a lost connection, so the attempt's handler goes and
	// OnConnectionLost takes its place below.
	StompClient->OnConnectionError().Remove(AttemptErrorHandle);
	AttemptErrorHandle = 0;
	const TStrongPtr<IStompClient> Client = StompClient;
	SetStateAndBroadcast(EStompConnectionState::Connected);
	// A handler of the broadcast may have dropped this client or opened another.
	if (StompClient.Get() != Client.Get())
	{
		return;
	}
	const TWeakRef<FStompConnection> Weak = Self;
	FStompConnectionErrorEvent::FDelegate Lost;
	Lost.BindLambda([Weak](const FString& Reason) {
		if (const TStrongPtr<FStompConnection> Pinned = Weak.Acquire())
		{
			Pinned->OnConnectionLost(Reason);
		}
	});
	FStompClosedEvent::FDelegate Closed;
	Closed.BindLambda([Weak](const FString& Reason) {
		if (const TStrongPtr<FStompConnection> Pinned = Weak.Acquire())
		{
			Pinned->OnConnectionLost(Reason);
		}
	});
	StompClient->OnConnectionError().Add(Lost);
	StompClient->OnClosed().Add(Closed);
	// Growing from zero brings the delay back to the initial value with its random factor, so a
	// later loss does not inherit the long delays of earlier failures.
	RetryDelaySeconds = 0.0f;
	RetryDelaySeconds = NextRetryDelay(RetryDelaySeconds, InitialRetryDelaySeconds, MaxRetryIntervalSeconds);
}

void FStompConnection::OnConnectionError(const FString& Error)
{
	QNV_LOG(LogQNVMessaging, Error, u"Failed to connect to Stomp! %s", *CapTextForLog(Error, 512));
	StompClient.Reset();
	AttemptErrorHandle = 0;
	ScheduleReconnect();
	// Assigned without a broadcast: StateChanged handlers do not hear of a failed attempt.
	State = EStompConnectionState::ConnectFailed;
}

void FStompConnection::OnConnectionLost(const FString& Reason)
{
	// The owner writes NetworkStatus whenever the platform reports a change.
	const bool bOnline = NetworkStatus == 2;
	if (bOnline)
	{
		QNV_LOG(LogQNVMessaging, Warning,
			u"Lost connection to Stomp on '%s' (%s) - will attempt to reconnect after %.1f seconds. LocalUserId=[%s]", *RedactUrlForLog(*Url),
			*CapTextForLog(Reason, 128), static_cast<double>(RetryDelaySeconds), *AbbreviateProductUserId(LocalUserId));
	}
	else
	{
		QNV_LOG(LogQNVMessaging, Warning,
			u"Lost connection to Stomp on '%s' (%s) - Network is disconnected! Will attempt to reconnect when the network connection is restored. LocalUserId=[%s]",
			*RedactUrlForLog(*Url), *CapTextForLog(Reason, 128), *AbbreviateProductUserId(LocalUserId));
	}
	StompClient.Reset();
	// A handler of the broadcast may release the last reference to this connection, so no member
	// is touched afterwards until the weak reference has been acquired.
	const TWeakRef<FStompConnection> Weak = Self;
	SetStateAndBroadcast(bOnline ? EStompConnectionState::Reconnecting : EStompConnectionState::WaitingForNetwork);
	const TStrongPtr<FStompConnection> Pinned = Weak.Acquire();
	// If a handler has already called Connect, State is no longer Reconnecting and a second
	// attempt is not scheduled.
	if (Pinned && bOnline && State == EStompConnectionState::Reconnecting)
	{
		ScheduleReconnect();
	}
}

// Waits the current delay and only then grows it, so the wait is the one OnConnectionLost has just
// logged. Returning false makes the ticker entry run once. The lambda holds the connection weakly,
// so a pending retry does not keep a removed connection alive.
void FStompConnection::ScheduleReconnect()
{
	FCoreTicker* Ticker = FCoreTicker::GetCoreTicker();
	if (Ticker)
	{
		const TWeakRef<FStompConnection> Weak = Self;
		Ticker->AddTicker(TCallable<bool(float)>([Weak](float) {
			if (const TStrongPtr<FStompConnection> Pinned = Weak.Acquire())
			{
				Pinned->Connect();
			}
			return false;
		}),
			RetryDelaySeconds);
	}
	RetryDelaySeconds = NextRetryDelay(RetryDelaySeconds, InitialRetryDelaySeconds, MaxRetryIntervalSeconds);
}

void FStompConnection::Send(const FString& Destination, const FString& Body)
{
	const FWideToUtf8 Utf8(*Body, Body.Len());
	TArray<uint8> Bytes;
	Bytes.Append(reinterpret_cast<const uint8*>(Utf8.Get()), Utf8.Length());
	FStompHeaders Headers;
	Headers.Put(FStompNames::Get().ContentType, FString(u"text/plain"));
	// The length counts UTF-8 bytes, not characters: "é" is one character but counts as 2.
	Headers.Put(FStompNames::Get().ContentLength, FString::Printf(u"%d", Utf8.Length()));
	if (!StompClient)
	{
		return;
	}
	// The completion may run after this call or after the connection is gone, so it captures
	// copies and not the connection.
	const QNV_ProductUserId User = LocalUserId;
	const FString Topic = Destination;
	StompClient->SendBytes(Destination, Bytes, Headers, [User, Topic](bool bSuccess, const FString& Error) {
		if (bSuccess)
		{
			QNV_LOG(LogQNVMessaging, Verbose, u"Stomp message sent successfully. LocalUserId=[%s] Topic=[%s]", *AbbreviateProductUserId(User),
				*Topic);
		}
		else
		{
			QNV_LOG(LogQNVMessaging, Error, u"Stomp message failed. LocalUserId=[%s] Topic=[%s] Error=[%s]", *AbbreviateProductUserId(User),
				*Topic, *CapTextForLog(Error, 256));
		}
	});
}

void FStompConnection::SetStateAndBroadcast(EStompConnectionState NewState)
{
	// State is written before the broadcast, so a handler that reads it sees the new value.
	State = NewState;
	StateChanged.Broadcast(NewState);
}
} // namespace Zelk::Farlink
