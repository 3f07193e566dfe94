// A local user's connection to the lobby service: its settings, the WebSocket's connect and
// reconnect with their back-off, the application's and the network's status, the close, and the
// dispatch of what arrives to the notification handlers and the waiting requests. The requests'
// own bookkeeping is LobbyConnectionRequests.cpp's.
#include "Lobby/LobbyConnection.h"

#include "Http/UrlUtilities.h"
#include "LobbyConfig.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Misc/ResultCodeText.h"
#include "Misc/SdkClock.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "Misc/TraceScope.h"

#include <cstdlib>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
using LobbyConfig::ReadCount;
using LobbyConfig::ReadTime;
using LobbyConfig::Section;

const TCHAR* BoolText(bool bValue)
{
	return bValue ? u"true" : u"false";
}

const TCHAR* NetworkStatusName(QNV_ENetworkStatus Status)
{
	switch (Status)
	{
	case QNV_NS_Disabled:
		return u"Disabled";
	case QNV_NS_Offline:
		return u"Offline";
	case QNV_NS_Online:
		return u"Online";
	}
	// Reached only by a value outside the three enumerators, since each case returns.
	return u"Unknown";
}

// Both connect completions negate this to choose bRetry: a refused login ends the connection at
// once, while a result such as QNV_NoConnection may still lead to another attempt.
bool IsAuthorisationRefusal(QNV_EResult Result)
{
	return Result == QNV_InvalidAuth || Result == QNV_AccessDenied;
}
} // namespace

const TCHAR* LobbyCloseReasonName(ELobbyConnectionCloseReason Reason)
{
	// Indexed by the enumerator's numeric value, so the order must follow
	// ELobbyConnectionCloseReason: a name inserted in the middle shifts all those after it.
	static const TCHAR* const Names[] = {u"NoReason", u"Shutdown", u"ConnectionFailure", u"NoWebSocket", u"LobbyNotFound", u"InvalidLock",
		u"CreateLobbyFailure", u"JoinLobbyFailure", u"DestroyingLobby", u"LeavingLobby", u"MemberLeft", u"LoggedOut", u"HeartbeatFailure",
		u"RestoreFailure_Update", u"RestoreFailure_LobbyFull", u"RestoreFailure_NoPermission", u"RestoreFailure_LobbyNotFound",
		u"RestoreFailure_UnexpectedError", u"RecoverFailure_BadResponse", u"RecoverFailure_NotAMember",
		u"RecoverFailure_LobbyPermissions"};
	// Converted to a signed number so that the range test also catches negatives. The table holds
	// 21 names: index 20 is the last one, and 21 gives "Unknown".
	const int32 Index = static_cast<int32>(Reason);
	return Index >= 0 && Index < static_cast<int32>(sizeof(Names) / sizeof(Names[0])) ? Names[Index] : u"Unknown";
}

const TCHAR* LobbyConnectionStateName(ELobbyConnectionState State)
{
	switch (State)
	{
	case ELobbyConnectionState::NotConnected:
		return u"NotConnected";
	case ELobbyConnectionState::Connecting:
		return u"Connecting";
	case ELobbyConnectionState::Connected:
		return u"Connected";
	case ELobbyConnectionState::Retrying:
		return u"Retrying";
	}
	return u"Unknown";
}

// A null ticker selects the core ticker, and an unset factory the threaded WebSocket one. A ticker
// passed in must outlive the connection, because the destructor still removes callbacks through
// it.
FLobbyConnection::FLobbyConnection(const TWeakRef<IPlatformInterface>& InPlatform, QNV_ProductUserId InLocalUserId, FCoreTicker* InTicker,
	FLobbyWebSocketFactory InSocketFactory)
	: LocalUserId(InLocalUserId)
	, Platform(InPlatform)
	, Ticker(InTicker ? InTicker : FCoreTicker::GetCoreTicker())
	, SocketFactory(InSocketFactory.IsSet() ? std::move(InSocketFactory) : MakeThreadedTickLobbyWebSocketFactory())
{
}

// Takes back the callbacks still registered with the ticker, both the planned reconnect and each
// request's planned resend, before closing the socket.
FLobbyConnection::~FLobbyConnection()
{
	if (RetryTickerHandle != 0)
	{
		Ticker->RemoveTicker(RetryTickerHandle);
	}
	for (auto& Entry : PendingRequests)
	{
		if (Entry.Value.ResendTickerHandle != 0)
		{
			Ticker->RemoveTicker(Entry.Value.ResendTickerHandle);
		}
	}
	if (Socket)
	{
		Socket->Close();
	}
}

// Only the two times set at the top are reset on each call. The other settings keep their present
// value when their key is missing or refused, so loading again does not bring back their defaults.
void FLobbyConnection::LoadConfig()
{
	// Absent, the time-outs go back to their defaults.
	Settings.SentMessageTimeout = 10.0;
	Settings.WebSocketConnectTaskMaxNetworkWaitSeconds = 15.0;
	if (!GConfig)
	{
		return;
	}
	// Starts at 0 because the call's return value is not read: anything not above 0 keeps the 10
	// seconds set above.
	float Timeout = 0.0f;
	GConfig->GetFloat(Section, u"SentMessageTimeout", Timeout);
	if (Timeout > 0.0f)
	{
		Settings.SentMessageTimeout = Timeout;
	}
	ReadTime(u"InitialRetryDelaySeconds", Settings.InitialRetryDelaySeconds);
	ReadTime(u"MaxRetryIntervalSeconds", Settings.MaxRetryIntervalSeconds);
	ReadCount(u"MaxConnectionRetries", Settings.MaxConnectionRetries);
	ReadTime(u"InitialResendDelayMs", Settings.InitialResendDelayMs);
	ReadTime(u"MaxResendDelayMs", Settings.MaxResendDelayMs);
	ReadCount(u"MaxSendRetries", Settings.MaxSendRetries);
	ReadTime(u"WebSocketConnectTaskMaxNetworkWaitSeconds", Settings.WebSocketConnectTaskMaxNetworkWaitSeconds);
	int32 MaxBytes = 0;
	if (GConfig->GetInt(Section, u"MaxMessageSizeBytes", MaxBytes) && MaxBytes > 0)
	{
		Settings.MaxMessageSizeBytes = MaxBytes;
	}
}

// Ages the pending requests and completes the expired ones in two stages. The tick that passes the
// limit only sets bTimedOut, and the next one completes the request. With a limit of 10, a request
// at 9.9 that gains 0.2 is flagged now and fails with QNV_TimedOut on the following tick, unless
// an answer or a resend comes in between.
void FLobbyConnection::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FLobbyConnection::Tick");
	// Ids are gathered first because completing a request removes it from PendingRequests, which
	// must not happen while the loop walks that map.
	TArray<FString> Expired;
	for (auto& Entry : PendingRequests)
	{
		FPendingLobbyRequest& Record = Entry.Value;
		if (Record.bTimedOut)
		{
			Expired.Add(Entry.Key);
			continue;
		}
		Record.ElapsedSeconds += DeltaSeconds;
		if (Record.ElapsedSeconds > Settings.SentMessageTimeout)
		{
			Record.bTimedOut = true;
		}
	}
	if (Expired.Num() == 0)
	{
		return;
	}
	// A completion may drop the last outside reference to this connection, so it is held until the
	// loop ends.
	const TStrongPtr<FLobbyConnection> Keep = Self.Acquire();
	for (const FString& RequestId : Expired)
	{
		FPendingLobbyRequest Record;
		// An earlier completion in this loop may already have removed the request. Taking it out
		// before invoking its completion also ensures that it is answered once.
		if (!TakePending(RequestId, Record))
		{
			continue;
		}
		QNV_LOG(LogQNVLobby, Warning, u"Message timeout: %s type: %s", *RequestId, *Record.Request->Name);
		if (Record.OnComplete.IsSet())
		{
			Record.OnComplete.Invoke(FLobbyResponseOrResult(QNV_TimedOut));
		}
	}
}

bool FLobbyConnection::IsConnected() const
{
	return Socket && Socket->IsConnected();
}

// A deliberate close never retries: waiting sends are answered with QNV_NoConnection and pending
// requests with QNV_Canceled.
void FLobbyConnection::Close(ELobbyConnectionCloseReason Reason)
{
	if (State != ELobbyConnectionState::NotConnected)
	{
		CloseConnection(Reason, QNV_NoConnection, false);
	}
}

void FLobbyConnection::AddNotificationHandler(const FString& Name, FLobbyNotificationHandler Handler)
{
	NotificationHandlers.Put(Name, std::move(Handler));
}

void FLobbyConnection::SetOnStateChanged(TCallable<void(ELobbyConnectionState, ELobbyConnectionState)> Callable)
{
	OnStateChanged = std::move(Callable);
}

void FLobbyConnection::DumpState() const
{
	QNV_LOG(LogQNVLobby, Verbose, u"Connection: %s", *AbbreviateProductUserId(LocalUserId));
	QNV_LOG(LogQNVLobby, Verbose, u"\tSocket: %s", Socket ? u"valid" : u"invalid");
	QNV_LOG(LogQNVLobby, Verbose, u"\tStatus: %s", LobbyConnectionStateName(State));
	QNV_LOG(LogQNVLobby, Verbose, u"\tOpenCbs: %d", WaitingSends.Num());
	QNV_LOG(LogQNVLobby, Verbose, u"\tPendingMsgs: %d", PendingRequests.Num());
	QNV_LOG(LogQNVLobby, Verbose, u"\tNextRetryDelaySeconds: %0.2f", static_cast<double>(NextRetryDelaySeconds));
}

// On the return to the foreground, Seconds is added to the age of every request not yet flagged. A
// request aged 4 that gains 8 passes a limit of 10 and is flagged, but its completion is left to
// the next Tick.
void FLobbyConnection::OnApplicationStatusChanged(QNV_EApplicationStatus Old, QNV_EApplicationStatus New, double Seconds)
{
	(void)Old;
	if (New != QNV_AS_Foreground)
	{
		return;
	}
	for (auto& Entry : PendingRequests)
	{
		FPendingLobbyRequest& Record = Entry.Value;
		if (Record.bTimedOut)
		{
			continue;
		}
		Record.ElapsedSeconds += Seconds;
		if (Record.ElapsedSeconds > Settings.SentMessageTimeout)
		{
			Record.bTimedOut = true;
		}
	}
}

void FLobbyConnection::OnNetworkStatusChanged(QNV_ENetworkStatus Old, QNV_ENetworkStatus New)
{
	(void)Old;
	NetworkStatus = New;
	// Picks up the reconnect that CloseConnection leaves unscheduled while the network is not
	// online. The handle test prevents a second timer, and an attempt already under way has the
	// state Connecting, so it is not doubled either.
	if (New == QNV_NS_Online && State == ELobbyConnectionState::Retrying && RetryTickerHandle == 0)
	{
		ScheduleReconnect();
	}
}

// An empty string stands for a missing setting, which Connect turns into QNV_NotConfigured. If the
// platform is gone, the placeholder is filled with an empty deployment id.
FString FLobbyConnection::GetSocketURL() const
{
	FString Url;
	if (!GConfig || !GConfig->GetString(Section, u"LobbySocketURL", Url, GSdkIniName))
	{
		QNV_LOG(LogQNVLobby, Error, u"Lobby Socket Configuration failure");
		return FString();
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	return FillLobbySocketUrl(Url, Pinned ? Pinned->GetDeploymentId() : FString());
}

FString FillLobbySocketUrl(const FString& Configured, const FString& DeploymentId)
{
	// One path segment, encoded once: a deployment id cannot add segments, a query or a host, and
	// its own text is never searched for the placeholder again.
	const FString Deployment = UrlEncode(DeploymentId);
	FString Url = Configured;
	// The placeholder is matched in any letter case and has no closing mark, so the text after it
	// stays: "/x/`deploymentId/y" with the id "abc" becomes "/x/abc/y".
	Url.ReplaceInPlace(u"`deploymentId", *Deployment, ESearchCase::IgnoreCase);
	return Url;
}

// Runs Send at once on a live connection and otherwise parks it in WaitingSends. The first send on
// an idle connection also starts the connect. Parked sends are later run by
// OnConnectionEstablished with the socket or by CompleteWaitingSends with an error.
void FLobbyConnection::SendWhenConnected(TCallable<void(const FSocketOrResult&)> Send)
{
	// Tested before the state, so a send is parked even on a connected socket while the network is
	// not online.
	if (NetworkStatus != QNV_NS_Online)
	{
		WaitingSends.Add(std::move(Send));
		return;
	}
	switch (State)
	{
	case ELobbyConnectionState::Connecting:
	case ELobbyConnectionState::Retrying:
		WaitingSends.Add(std::move(Send));
		return;
	case ELobbyConnectionState::Connected:
		Send.Invoke(FSocketOrResult(Socket.Get()));
		return;
	case ELobbyConnectionState::NotConnected:
		break;
	}
	// Parked before Connect is called, because Connect can complete before it returns, and its
	// completion must already find this send in the list.
	WaitingSends.Add(std::move(Send));
	const TWeakRef<FLobbyConnection> Weak = Self;
	Connect(TCallable<void(QNV_EResult)>([Weak](QNV_EResult Result) {
		const TStrongPtr<FLobbyConnection> Pinned = Weak.Acquire();
		if (!Pinned)
		{
			return;
		}
		if (Result == QNV_Success)
		{
			Pinned->OnConnectionEstablished();
		}
		else if (Pinned->State == ELobbyConnectionState::NotConnected)
		{
			// The connect never began (no usable socket URL): nothing else would ever answer the
			// sends that wait for it.
			Pinned->CompleteWaitingSends(Result);
		}
		else
		{
			// The state has left NotConnected, so the failure goes through the full close, which
			// retries unless the login was refused. While retries go on, the parked sends keep
			// waiting.
			Pinned->CloseConnection(ELobbyConnectionCloseReason::ConnectionFailure, Result, !IsAuthorisationRefusal(Result));
		}
	}));
}

// Queues the socket's opening as a task that runs with the local user's authorisation. Without a
// platform, or with a task manager of another type, Completion is invoked before this returns.
void FLobbyConnection::StartConnectTask(const FString& Url, TCallable<void(const FLobbySocketResult&)> Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = Pinned ? dynamic_cast<FTaskManager*>(&Pinned->GetTaskManager()) : nullptr;
	if (!Tasks)
	{
		Completion.Invoke(FLobbySocketResult(QNV_UnexpectedError));
		return;
	}
	// The clock holds the platform weakly, so a queued task does not keep it alive through the
	// clock. Once the platform is gone, the monotonic clock answers instead.
	const TWeakRef<IPlatformInterface> WeakPlatform = Platform;
	TCallable<double()> Clock([WeakPlatform]() {
		const TStrongPtr<IPlatformInterface> Live = WeakPlatform.Acquire();
		return Live ? Live->GetTimeSinceInit() : MonotonicSeconds();
	});
	Tasks->AddProductUserAuthTask(LocalUserId,
		MakeBackendTask<FWebSocketConnectTask>(TWeakRef<IPlatformFrame>(Pinned), Platform, LocalUserId, Url,
			Settings.WebSocketConnectTaskMaxNetworkWaitSeconds, std::move(Clock), SocketFactory, Settings.MaxMessageSizeBytes,
			std::move(Completion)));
}

// Both URL checks come before the state changes. A refusal therefore invokes Completion with the
// state still as it was, which is how SendWhenConnected recognises a connect that never began.
void FLobbyConnection::Connect(TCallable<void(QNV_EResult)> Completion)
{
	const FString Url = GetSocketURL();
	if (Url.IsEmpty())
	{
		Completion.Invoke(QNV_NotConfigured);
		return;
	}
	if (!Url.StartsWith(u"wss://", ESearchCase::IgnoreCase))
	{
		// The upgrade carries the user's bearer token: it goes over TLS or not at all.
		FString Scheme;
		// Only the part before the first colon is logged, not the whole URL.
		if (!Url.Split(u":", &Scheme, nullptr))
		{
			Scheme = FString(u"(none)");
		}
		QNV_LOG(LogQNVLobby, Error, u"Lobby socket URL scheme \"%s\" refused: only wss is allowed", *CapTextForLog(Scheme));
		Completion.Invoke(QNV_NotConfigured);
		return;
	}
	// Set before the task starts, since StartConnectTask may complete at once and the completion
	// decides by the state it finds.
	SetState(ELobbyConnectionState::Connecting);
	const TWeakRef<FLobbyConnection> Weak = Self;
	StartConnectTask(Url, TCallable<void(const FLobbySocketResult&)>([Weak, Completion](const FLobbySocketResult& Result) {
		const TStrongPtr<FLobbyConnection> Pinned = Weak.Acquire();
		if (!Pinned)
		{
			// Nobody will read it: close rather than leave it open on the service.
			if (const TStrongPtr<FLobbySocket>* Orphan = Result.GetIf<0>())
			{
				(*Orphan)->Close();
			}
			return;
		}
		Pinned->OnConnectResult(Result, Completion);
	}));
}

// Receives the connect task's outcome for first connects and reconnects alike. It installs the
// socket and its handlers but leaves the state alone: Completion moves it on, to Connected or into
// the close path.
void FLobbyConnection::OnConnectResult(const FLobbySocketResult& Result, const TCallable<void(QNV_EResult)>& Completion)
{
	if (const QNV_EResult* Failure = Result.GetIf<1>())
	{
		Completion.Invoke(*Failure);
		return;
	}
	const TStrongPtr<FLobbySocket> Opened = *Result.GetIf<0>();
	if (Opened && State == ELobbyConnectionState::NotConnected)
	{
		// Closed while the socket was opening: nothing waits for it any more, and keeping it would
		// bring a closed connection back to Connected.
		Opened->Close();
		return;
	}
	// Covers a missing socket as well as one that dropped between opening and this call.
	if (!Opened || !Opened->IsConnected())
	{
		if (Opened)
		{
			Opened->Close();
		}
		Completion.Invoke(QNV_NoConnection);
		return;
	}
	if (Socket && Socket.Get() != Opened.Get())
	{
		Socket->Close();
	}
	const TWeakRef<FLobbyConnection> Weak = Self;
	// Does nothing on purpose: the socket already reports itself connected, and success is passed
	// on through Completion below.
	Opened->SetOnConnected(TCallable<void()>([]() {}));
	// The handlers hold the connection weakly, because the connection owns the socket and strong
	// references would keep both alive in a cycle. They are installed before Completion runs,
	// since that sends the parked requests and their answers arrive through these handlers.
	Opened->SetOnConnectionError(TCallable<void(const FString&)>([Weak](const FString& Error) {
		if (const TStrongPtr<FLobbyConnection> Pinned = Weak.Acquire())
		{
			QNV_LOG(LogQNVLobby, Log, u"Connection Error: %s", *CapTextForLog(Error, 256));
			Pinned->CloseConnection(ELobbyConnectionCloseReason::ConnectionFailure, QNV_NoConnection, true);
		}
	}));
	Opened->SetOnClosed(TCallable<void(int32, const FString&, bool)>([Weak](int32 Status, const FString& Reason, bool bClean) {
		if (const TStrongPtr<FLobbyConnection> Pinned = Weak.Acquire())
		{
			QNV_LOG(LogQNVLobby, Log, u"Connection Closed Status: %d Message: %s Clean: %s", Status, *CapTextForLog(Reason, 256),
				BoolText(bClean));
			Pinned->CloseConnection(ELobbyConnectionCloseReason::ConnectionFailure, QNV_NoConnection, true);
		}
	}));
	Opened->SetOnMessage(TCallable<void(const FString&)>([Weak](const FString& Text) {
		if (const TStrongPtr<FLobbyConnection> Pinned = Weak.Acquire())
		{
			Pinned->OnMessage(Text);
		}
	}));
	Socket = Opened;
	Completion.Invoke(QNV_Success);
}

void FLobbyConnection::OnConnectionEstablished()
{
	QNV_LOG(LogQNVLobby, Log, u"Connection Established");
	RetryCount = 0;
	NextRetryDelaySeconds = ComputeNextRetryDelaySeconds();
	// The state changes before the parked sends run, so that with the network online a request
	// made from inside one of them goes straight to the socket instead of back into WaitingSends.
	SetState(ELobbyConnectionState::Connected);
	// The list is moved out and replaced by a fresh one, so a send parked during the loop cannot
	// disturb the array being walked.
	TArray<TCallable<void(const FSocketOrResult&)>> Sends = std::move(WaitingSends);
	WaitingSends = TArray<TCallable<void(const FSocketOrResult&)>>();
	for (const TCallable<void(const FSocketOrResult&)>& Send : Sends)
	{
		Send.Invoke(FSocketOrResult(Socket.Get()));
	}
}

// Answers every parked send with an error. A send parked by one of these callbacks lands in the
// fresh list and is not answered in this pass.
void FLobbyConnection::CompleteWaitingSends(QNV_EResult Result)
{
	TArray<TCallable<void(const FSocketOrResult&)>> Sends = std::move(WaitingSends);
	WaitingSends = TArray<TCallable<void(const FSocketOrResult&)>>();
	for (const TCallable<void(const FSocketOrResult&)>& Send : Sends)
	{
		Send.Invoke(FSocketOrResult(Result));
	}
}

// The single way down from any live state. It drops the socket and the planned reconnect, then
// either enters Retrying, keeping parked sends and resendable requests, or ends in NotConnected
// with all of them answered. A call when already NotConnected does nothing, so repeated close
// events are harmless.
void FLobbyConnection::CloseConnection(ELobbyConnectionCloseReason Reason, QNV_EResult Result, bool bRetry)
{
	if (State == ELobbyConnectionState::NotConnected)
	{
		return;
	}
	// State listeners and completions run below and may release the last outside reference.
	const TStrongPtr<FLobbyConnection> Keep = Self.Acquire();
	QNV_LOG(LogQNVLobby, Log, u"CloseConnection %s Retry: %s", LobbyCloseReasonName(Reason), BoolText(bRetry));
	if (Socket)
	{
		// Moved out before closing, so whatever runs during Close already finds Socket empty.
		const TStrongPtr<FLobbySocket> Closing = std::move(Socket);
		Socket.Reset();
		Closing->Close();
	}
	if (RetryTickerHandle != 0)
	{
		Ticker->RemoveTicker(RetryTickerHandle);
		RetryTickerHandle = 0;
	}
	if (bRetry && CanRetryConnection())
	{
		SetState(ELobbyConnectionState::Retrying);
		CancelPendingRequests(Reason, true);
		// The state and the handle are tested again because a listener or a cancelled request's
		// completion may have closed the connection or scheduled the reconnect meanwhile. When the
		// network is not online, OnNetworkStatusChanged schedules it later.
		if (NetworkStatus == QNV_NS_Online && State == ELobbyConnectionState::Retrying && RetryTickerHandle == 0)
		{
			ScheduleReconnect();
		}
		return;
	}
	if (bRetry)
	{
		QNV_LOG(LogQNVLobby, Log, u"Retries consumed, closing connection");
	}
	CompleteWaitingSends(Result);
	SetState(ELobbyConnectionState::NotConnected);
	CancelPendingRequests(Reason, false);
}

// Plans one attempt after the current delay. The callback returns false, so it fires once, and
// each further attempt needs another failure to come through CloseConnection.
void FLobbyConnection::ScheduleReconnect()
{
	const TWeakRef<FLobbyConnection> Weak = Self;
	RetryTickerHandle = Ticker->AddTicker(TCallable<bool(float)>([Weak](float) {
		const TStrongPtr<FLobbyConnection> Pinned = Weak.Acquire();
		if (!Pinned)
		{
			return false;
		}
		// The timer is spent. Left non-zero, the handle would make later checks believe that a
		// reconnect is still planned.
		Pinned->RetryTickerHandle = 0;
		++Pinned->RetryCount;
		const TWeakRef<FLobbyConnection> Again = Pinned->Self;
		Pinned->Connect(TCallable<void(QNV_EResult)>([Again](QNV_EResult Result) {
			if (const TStrongPtr<FLobbyConnection> Live = Again.Acquire())
			{
				Live->OnReconnectResult(Result);
			}
		}));
		return false;
	}),
		NextRetryDelaySeconds);
	// Prepared for the attempt after this one: the timer above has already taken the present
	// delay.
	NextRetryDelaySeconds = ComputeNextRetryDelaySeconds();
}

// Resends the kept requests before OnConnectionEstablished runs the parked sends, so older
// requests go out ahead of newer ones.
void FLobbyConnection::OnReconnectResult(QNV_EResult Result)
{
	if (Result != QNV_Success)
	{
		CloseConnection(ELobbyConnectionCloseReason::ConnectionFailure, Result, !IsAuthorisationRefusal(Result));
		return;
	}
	QNV_LOG(LogQNVLobby, Log, u"Lobby Connection restored, resending");
	if (IsConnected() && NetworkStatus == QNV_NS_Online)
	{
		// Walks a copy in sending order and looks each id up again, so a request that has gone
		// meanwhile is skipped.
		TArray<FString> Order = PendingOrder;
		for (const FString& RequestId : Order)
		{
			FPendingLobbyRequest* Record = PendingRequests.Find(RequestId);
			if (!Record || !Record->Request->ShouldResendAfterReconnect())
			{
				continue;
			}
			QNV_LOG(LogQNVLobby, Verbose, u"Resending message: %s type: %s \"%s\"", *RequestId, *Record->Request->Name, RedactedText);
			// The time spent disconnected does not count: the resent request gets the full
			// time-out again.
			Record->ElapsedSeconds = 0.0;
			Record->bTimedOut = false;
			Socket->SendWebSocketMessage(Record->MessageText);
		}
	}
	else
	{
		QNV_LOG(LogQNVLobby, Verbose, u"FLobbyConnection::RetryPendingMessages - Can't Retry - Is Active %s, Network Status: %s",
			BoolText(IsConnected()), NetworkStatusName(NetworkStatus));
	}
	// Clears what should not cross over to the new socket: requests not marked for resending are
	// cancelled, and resend timers are removed from those kept.
	CancelPendingRequests(ELobbyConnectionCloseReason::ConnectionFailure, true);
	OnConnectionEstablished();
}

// Sorts an incoming text into one of two paths. Notifications go to the handler registered under
// their name, and everything else is matched by request id to a pending request. Names and ids
// that nobody registered are ignored.
void FLobbyConnection::OnMessage(const FString& Text)
{
	if (State == ELobbyConnectionState::NotConnected)
	{
		QNV_LOG(LogQNVLobby, Log, u"Message received but ignored after connection closure");
		return;
	}
	const TStrongPtr<FLobbyConnection> Keep = Self.Acquire();
	const FLobbyIncomingMessage Message = ClassifyLobbyMessage(Text);
	if (Message.Kind == ELobbyMessageKind::Dropped)
	{
		return;
	}
	if (Message.Kind == ELobbyMessageKind::Notification)
	{
		const FLobbyNotificationHandler* Found = NotificationHandlers.Find(Message.Name);
		if (!Found)
		{
			return;
		}
		// Copied because the handler may itself register handlers and so change the map that Found
		// points into.
		const FLobbyNotificationHandler Handler = *Found;
		if (!Handler.Handle.IsSet())
		{
			return;
		}
		// An error notification carries no usable body, so the handler gets the code and Parse is
		// not called.
		if (Message.Error.HasValue())
		{
			Handler.Handle.Invoke(FLobbyNotificationOrResult(Message.Error.Get().Result));
			return;
		}
		// A missing parser and a parser that returns null end alike, with
		// QNV_UnrecognizedResponse, so the handler still hears of the message.
		TStrongPtr<FLobbyNotification> Parsed = Handler.Parse.IsSet() ? Handler.Parse.Invoke(*Message.Message) : TStrongPtr<FLobbyNotification>();
		if (Parsed)
		{
			Handler.Handle.Invoke(FLobbyNotificationOrResult(std::move(Parsed)));
		}
		else
		{
			Handler.Handle.Invoke(FLobbyNotificationOrResult(QNV_UnrecognizedResponse));
		}
		return;
	}
	// A time-out reported by the service is not passed on at once: while connected and with
	// attempts left, the request stays pending and is resent after a delay. Otherwise control
	// falls through and the caller gets this answer.
	if (Message.Error.HasValue() && Message.Error.Get().Result == QNV_TimedOut)
	{
		if (IsConnected() && NetworkStatus == QNV_NS_Online)
		{
			FPendingLobbyRequest* Record = PendingRequests.Find(Message.RequestId);
			if (Record && CanResend(Record->SendAttempts))
			{
				// Removes any resend already planned, so two time-out answers for one request lead
				// to one resend.
				ClearResend(*Record);
				const TWeakRef<FLobbyConnection> Weak = Self;
				const FString RequestId = Message.RequestId;
				Record->ResendTickerHandle = Ticker->AddTicker(TCallable<bool(float)>([Weak, RequestId](float) {
					if (const TStrongPtr<FLobbyConnection> Pinned = Weak.Acquire())
					{
						Pinned->RetrySingleMessage(RequestId);
					}
					return false;
				}),
					GetResendDelayMs(Record->SendAttempts) / 1000.0f);
				// The request's age keeps growing during the wait, so Tick may still expire it
				// before the resend, and TakePending then removes the timer.
				return;
			}
		}
		else
		{
			QNV_LOG(LogQNVLobby, Verbose, u"FLobbyConnection::RetrySingleMessage - Can't Retry - Is Active %s, Network Status: %s",
				BoolText(IsConnected()), NetworkStatusName(NetworkStatus));
		}
	}
	FPendingLobbyRequest Record;
	if (!TakePending(Message.RequestId, Record))
	{
		return;
	}
	const FLobbyResponseOrResult Outcome = MatchLobbyResponse(*Record.Request, Message);
	if (Record.OnComplete.IsSet())
	{
		Record.OnComplete.Invoke(Outcome);
	}
}

// Listeners hear only of real changes and get the new state first, then the old. State is assigned
// before the call, so a listener that asks sees the new value.
void FLobbyConnection::SetState(ELobbyConnectionState NewState)
{
	if (NewState == State)
	{
		return;
	}
	const ELobbyConnectionState Old = State;
	State = NewState;
	if (OnStateChanged.IsSet())
	{
		// Copied because the listener may replace itself through SetOnStateChanged while it runs.
		const TCallable<void(ELobbyConnectionState, ELobbyConnectionState)> Callable = OnStateChanged;
		Callable.Invoke(NewState, Old);
	}
}

// Keeps the low 24 bits and divides by the largest 24-bit number, so the result lies between 0 and
// 1, both included.
float FLobbyConnection::NextJitterUnit()
{
	return static_cast<float>(std::rand() & 0xFFFFFF) / 16777215.0f;
}

// Grows the delay by half, holds it between the initial and maximum settings, then multiplies it
// by 0.8 to 1.25 so that clients do not reconnect in step. With 2 and 30 as settings, a current
// delay of 0 gives 2 and so 1.6 to 2.5, while 25 grows to 37.5, is held to 30 and gives 24 to
// 37.5.
float FLobbyConnection::ComputeNextRetryDelaySeconds()
{
	const float Current = NextRetryDelaySeconds;
	const float Max = static_cast<float>(Settings.MaxRetryIntervalSeconds);
	const float Initial = static_cast<float>(Settings.InitialRetryDelaySeconds);
	// The factor is applied after the cap, so a delay can exceed the maximum. The following one is
	// then exactly the maximum, without a factor.
	if (Current > Max)
	{
		return Max;
	}
	const float Grown = Current * 1.5f;
	float Delay = Grown < Max ? Grown : Max;
	if (Grown < Initial)
	{
		Delay = Initial;
	}
	return Delay * (0.8f + 0.45f * NextJitterUnit());
}
} // namespace Zelk::Farlink
