// The media-service client's connection: the join over a fresh WebSocket, the connect time-out,
// the pings, the join message, failures, reconnections and aborts, the media connection's result
// and the leave. What a joined conference then asks of the service (mute, subscriptions, blocking,
// speech to text, quality) lives in MediaServiceControls.cpp, the inbound messages in
// MediaServiceInbound.cpp and MediaServiceEvents.cpp.
#include "Protocols/MediaService/MediaServiceClient.h"

#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Misc/GlobalId.h"
#include "Protocols/MediaService/MediaServiceLog.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Results/ResultCodes.h"
#include "Sessions/SessionRegistry.h"
#include "WebSocketsModule.h"

#include <cmath>
#include <utility>

namespace LibRtc
{
namespace
{
	// The true flag marks Code as a finished result code. Message is what the failure paths log,
	// while Description is what OnFail hands to the completion or the error callback, so leaving
	// it out gives those an empty text.
	FMediaServiceError ResultError(int32 Code, const FString& Message, const FString& Description = FString())
	{
		return FMediaServiceError{Code, true, Message, Description};
	}

	// The kind is stored as its number with the flag false, which makes GetResultCode translate it
	// through its table.
	FMediaServiceError KindError(EMediaServiceFailureKind Kind, const FString& Message)
	{
		return FMediaServiceError{static_cast<int32>(Kind), false, Message, FString()};
	}

	// The scheme of Url, up to "://"; the whole text when it has none.
	FString SchemeOf(const FString& Url)
	{
		const int32 At = Url.Find(u"://");
		return At < 0 ? FString() : FString(*Url, At);
	}
} // namespace

TStrongPtr<IWebSocket> FEngineWebSocketFactory::CreateWebSocket(const FString& Url, const FString& Protocol)
{
	return LoadWebSocketsModule().CreateWebSocket(Url, Protocol);
}

int32 FMediaServiceError::GetResultCode() const
{
	if (bIsResultCode)
	{
		return Value;
	}
	// Indexed by the failure kind's number, so the order must follow EMediaServiceFailureKind: 1
	// gives 4012 and 5 gives 7. A value outside 0 to 14 gives 0x7FFFFFFF instead of reading beyond
	// the table, so a new kind needs its entry here.
	static constexpr int32 Codes[] = {0, 4012, 4013, 6007, 6008, 7, 6005, 6003, 6006, 4014, 4015, 1000, 4010, 4011, 0x7FFFFFFF};
	return Value >= 0 && Value < static_cast<int32>(sizeof(Codes) / sizeof(Codes[0])) ? Codes[Value] : 0x7FFFFFFF;
}

FMediaServiceClient::FMediaServiceClient(TStrongPtr<FSessionRegistry> InSessions, TStrongPtr<FRtcpClient> InRtcpClient,
	TStrongPtr<IMediaWebSocketFactory> InWebSockets)
	: DeviceInfo(LibRtc::GetDeviceInfo())
	, Sessions(std::move(InSessions))
	, RtcpClient(std::move(InRtcpClient))
	, WebSockets(std::move(InWebSockets))
{
}

FMediaServiceClient::~FMediaServiceClient() = default;

TStrongPtr<ITickService> FMediaServiceClient::TickServiceOf(const FConference& Conference) const
{
	return Sessions->GetTickService(Conference.SessionId);
}

// Reads the same session clock that StartPinging stamps into LastMessageTime, so the two can be
// subtracted to get the length of a silence.
float FMediaServiceClient::CurrentTime(const FConference& Conference) const
{
	return static_cast<float>(TickServiceOf(Conference)->GetCurrentTime());
}

// Wants both halves of a connection: a socket with its handlers bound, and a wrapper that still
// holds an RTCP connection. Abort takes these away, so Reload does nothing while a connection is
// already down.
bool FMediaServiceClient::IsSignalingReady(const FConference& Conference) const
{
	return Conference.ControlChannel && Conference.ControlChannelEventHandles && Conference.RtcpConnectionWrapper
		&& Conference.RtcpConnectionWrapper->HasRtcpConnection();
}

void FMediaServiceClient::JoinConference(const FConferencePtr& Conference, FJoinCompletion Completion)
{
	// A set JoinCompletion marks a join in progress. The second caller is answered through its own
	// completion and the first join goes on. Failure handling reads the same mark: while it is set
	// a failure ends the join, and once it is cleared a failure leads to a reconnection.
	if (Conference->JoinCompletion.IsSet())
	{
		Completion.Invoke(Conference, static_cast<int32>(EResultCode::AlreadyInProgress), FString());
		return;
	}
	Conference->EndInfo.LocalPeerAddressStatus = ECandidateStatus::Used;
	Conference->EndInfo.MediaServerIpv4Status = ECandidateStatus::Used;
	Conference->EndInfo.MediaServerIpv6Status = ECandidateStatus::Used;
	Conference->bReconnecting = false;
	Conference->RemainingReconnectAttempts = ReconnectAttempts;
	Conference->BackgroundTime = 0.0;
	// Events left from an earlier join are dropped, or CompleteJoin would replay them into the new
	// one.
	Conference->DeferredEvents.Reset();
	Conference->bDeferredEventLimitReported = false;
	// Stored before ConnectInternal: when no socket can be made, the failure is handled inside
	// that call and OnFail looks for the completion to report to.
	Conference->JoinCompletion = std::move(Completion);
	ConnectInternal(Conference);
}

// Serves both the first join and each reconnection attempt, which is why it touches neither
// JoinCompletion nor the reconnection counters. Failures found here take the same
// HandleConnectionFailure path as those the socket reports later.
void FMediaServiceClient::ConnectInternal(const FConferencePtr& Conference)
{
	// The join carries the ticket: it goes only over TLS, whatever else the module accepts.
	const FString& Url = Conference->Settings.MediaServerUrl;
	if (!Url.StartsWith(u"wss://"))
	{
		LogMs(ELogLevel::Error, u"The media server URL scheme '{0}' is not allowed; only 'wss' is", SchemeOf(Url));
		// Reported on the next tick, like every other connection failure.
		TickServiceOf(*Conference)->AddTask([WeakClient = WeakSelf, WeakConference = Conference->WeakSelf]() {
			TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (Client && Pinned)
			{
				Client->HandleConnectionFailure(Pinned,
					ResultError(static_cast<int32>(EResultCode::WebSocketConnectionError),
						FString(u"WebSocket control channel error. Error=\"Unsupported URL scheme\"")));
			}
			return true;
		});
		return;
	}
	Conference->ControlChannel = WebSockets->CreateWebSocket(Url, FString(u"wss"));
	if (!Conference->ControlChannel)
	{
		Conference->ControlChannelEventHandles.Reset();
		HandleConnectionFailure(Conference, ResultError(static_cast<int32>(EResultCode::WebSocketConnectionError),
												FString(u"WebSocket control channel error. Error=\"No WebSocket\"")));
		return;
	}
	// Handlers and time-out are in place before Connect, so an event raised by Connect itself is
	// caught, and an attempt that never gets an answer still ends.
	InitializeWebSocketEvents(Conference);
	StartConnectTimeout(Conference);
	Conference->ControlChannel->Connect();
}

void FMediaServiceClient::InitializeWebSocketEvents(const FConferencePtr& Conference)
{
	TStrongPtr<FControlChannelEventHandles> Handles = MakeStrong<FControlChannelEventHandles>();
	// Weak references, because the handlers live in the socket and the conference owns the socket:
	// a strong reference back to the conference would form a cycle that keeps both alive.
	const TWeakRef<FMediaServiceClient> WeakClient = WeakSelf;
	const TWeakRef<FConference> WeakConference = Conference->WeakSelf;
	const TWeakRef<FControlChannelEventHandles> WeakHandles = Handles;
	// Each event waits for the session's tick (see FControlChannelEventHandles).
	auto Queue = [WeakClient, WeakConference, WeakHandles](TCallable<void(FMediaServiceClient&, const FConferencePtr&)> Event) {
		TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		TStrongPtr<FControlChannelEventHandles> Bound = WeakHandles.Acquire();
		if (Client && Pinned && Bound)
		{
			Client->QueueSocketEvent(Pinned, Bound, std::move(Event));
		}
	};
	FWebSocketConnectedEvent::FDelegate Connected;
	Connected.BindLambda([Queue]() {
		Queue([](FMediaServiceClient& Client, const FConferencePtr& Pinned) { Client.OnConnected(Pinned); });
	});
	FWebSocketConnectionErrorEvent::FDelegate Failed;
	Failed.BindLambda([Queue](const FString& Error) {
		Queue([Error](FMediaServiceClient& Client, const FConferencePtr& Pinned) { Client.OnConnectionError(Pinned, Error); });
	});
	FWebSocketClosedEvent::FDelegate Closed;
	Closed.BindLambda([Queue](int32 Status, const FString& Reason, bool) {
		Queue([Status, Reason](FMediaServiceClient& Client, const FConferencePtr& Pinned) { Client.OnClosed(Pinned, Status, Reason); });
	});
	// The accumulator lives with this handler: a half-received message goes with the connection.
	FWebSocketTextFragmentEvent::FDelegate Fragment;
	Fragment.BindLambda([Queue, Accumulator = MakeStrong<FString>()](const FString& Text, bool bLast) {
		Queue([Accumulator, Text, bLast](FMediaServiceClient& Client, const FConferencePtr& Pinned) {
			Client.OnTextFragment(Pinned, *Accumulator, Text, bLast);
		});
	});
	IWebSocket& Socket = *Conference->ControlChannel;
	Handles->Connected = Socket.OnConnected().Add(Connected);
	Handles->ConnectionError = Socket.OnConnectionError().Add(Failed);
	Handles->Closed = Socket.OnClosed().Add(Closed);
	Handles->TextFragment = Socket.OnTextFragment().Add(Fragment);
	// From here on the conference points at the new record. The delivery task in QueueSocketEvent
	// compares records by address, so events queued under an earlier socket no longer match and
	// are dropped.
	Conference->ControlChannelEventHandles = Handles;
}

// Collects events in arrival order and books one tick task for the whole batch: three fragments
// that arrive between two ticks make three entries in Arrived but a single task.
void FMediaServiceClient::QueueSocketEvent(const FConferencePtr& Conference, const TStrongPtr<FControlChannelEventHandles>& Handles,
	TCallable<void(FMediaServiceClient&, const FConferencePtr&)> Event)
{
	Handles->Arrived.Add([WeakClient = WeakSelf, Event = std::move(Event)](const FConferencePtr& Pinned) {
		if (TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire())
		{
			Event.Invoke(*Client, Pinned);
		}
	});
	if (Handles->bDeliveryQueued)
	{
		return;
	}
	Handles->bDeliveryQueued = true;
	TickServiceOf(*Conference)->AddTask(
		[WeakConference = Conference->WeakSelf, WeakHandles = TWeakRef<FControlChannelEventHandles>(Handles)]() {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			TStrongPtr<FControlChannelEventHandles> Bound = WeakHandles.Acquire();
			if (!Pinned || !Bound)
			{
				return true;
			}
			// The flag is lowered and the list moved out before any event runs. An event that
			// arrives meanwhile then starts a new list and books its own task; with the flag still
			// up it would be stored with nothing booked to deliver it, and it would change the
			// list being walked.
			Bound->bDeliveryQueued = false;
			TArray<TCallable<void(const FConferencePtr&)>> Events = std::move(Bound->Arrived);
			Bound->Arrived.Reset();
			for (const TCallable<void(const FConferencePtr&)>& Event : Events)
			{
				// An event of a socket the conference has let go (an abort, a reconnection) reaches
				// nobody, as it would have once the handlers were unbound.
				if (Pinned->ControlChannelEventHandles.Get() != Bound.Get())
				{
					break;
				}
				Event.Invoke(Pinned);
			}
			return true;
		});
}

void FMediaServiceClient::RemoveWebSocketEvents(FConference& Conference)
{
	Conference.UnbindControlChannelEvents();
}

// The limit covers more than the opening of the socket: OnConnected leaves the timer running, and
// it is stopped when HandleMediaConnectionResult sees success or when Abort takes the attempt
// down. Starting it again first removes the previous timer, so one conference has at most one.
void FMediaServiceClient::StartConnectTimeout(const FConferencePtr& Conference)
{
	StopConnectTimeout(*Conference);
	Conference->ConnectTimeoutTimer = TickServiceOf(*Conference)->AddTicker(
		TCallable<bool(float)>([WeakClient = WeakSelf, WeakConference = Conference->WeakSelf](float) {
			TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (Client && Pinned)
			{
				// Zeroed first, so the StopConnectTimeout inside Abort does not try to remove the
				// ticker that is running at this moment; the false returned below ends it.
				Pinned->ConnectTimeoutTimer = 0;
				Client->HandleConnectionFailure(Pinned, KindError(EMediaServiceFailureKind::ConnectionTimeout,
															FString(u"Failed to connect to the media server by timeout")));
			}
			return false;
		}),
		ConnectTimeoutSeconds);
}

void FMediaServiceClient::StopConnectTimeout(FConference& Conference)
{
	if (Conference.ConnectTimeoutTimer != 0)
	{
		TickServiceOf(Conference)->RemoveTicker(Conference.ConnectTimeoutTimer);
		Conference.ConnectTimeoutTimer = 0;
	}
}

void FMediaServiceClient::StartPinging(const FConferencePtr& Conference)
{
	StopPinging(*Conference);
	TStrongPtr<ITickService> Tick = TickServiceOf(*Conference);
	// Silence is counted from now. On a reconnection the field still holds the time of the old
	// connection's last message, and the pong check could fail the new connection straight away.
	Conference->LastMessageTime = static_cast<float>(Tick->GetCurrentTime());
	LogMs(ELogLevel::VeryVerbose, u"Start ping with interval {0}", static_cast<int32>(PingIntervalSeconds));
	const TWeakRef<FMediaServiceClient> WeakClient = WeakSelf;
	const TWeakRef<FConference> WeakConference = Conference->WeakSelf;
	Conference->PingTimer = Tick->AddTicker(TCallable<bool(float)>([WeakClient, WeakConference](float) {
		TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		return Client && Pinned && Client->PingTimerHandleCall(Pinned);
	}),
		PingIntervalSeconds);
	// Checks once a second, independently of the ping interval, so a silence is noticed about a
	// second after it passes PongTimeoutSeconds.
	Conference->PongTimer = Tick->AddTicker(TCallable<bool(float)>([WeakClient, WeakConference](float) {
		TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		return Client && Pinned && Client->PongTimerHandleCall(Pinned);
	}),
		1.0f);
}

// Also closes the way for outgoing messages: SendMessage takes a PingTimer of 0 to mean that the
// conference is not connected. Calling it with no timers running is harmless, since 0 stands for
// no ticker.
void FMediaServiceClient::StopPinging(FConference& Conference)
{
	TStrongPtr<ITickService> Tick = TickServiceOf(Conference);
	if (Conference.PingTimer != 0)
	{
		LogMs(ELogLevel::VeryVerbose, u"Stop ping");
		Tick->RemoveTicker(Conference.PingTimer);
	}
	if (Conference.PongTimer != 0)
	{
		Tick->RemoveTicker(Conference.PongTimer);
	}
	Conference.PingTimer = 0;
	Conference.PongTimer = 0;
}

bool FMediaServiceClient::PingTimerHandleCall(const FConferencePtr& Conference)
{
	if (Conference->ControlChannel && Conference->ControlChannel->IsConnected())
	{
		LogMs(ELogLevel::VeryVerbose, u"Ping Sent");
		Conference->ControlChannel->SendText(FString(u" "));
	}
	// Stays scheduled even when the socket is not connected and no ping went out; judging a silent
	// connection is left to PongTimerHandleCall.
	return true;
}

bool FMediaServiceClient::PongTimerHandleCall(const FConferencePtr& Conference)
{
	if (CurrentTime(*Conference) - Conference->LastMessageTime > PongTimeoutSeconds)
	{
		// This ticker ends itself by returning false, so its id is cleared before the failure is
		// handled. The StopPinging inside Abort then removes only the ping ticker.
		Conference->PongTimer = 0;
		HandleConnectionFailure(Conference, KindError(EMediaServiceFailureKind::BrokenPingPong,
												FString(u"The connection was interrupted due to broken Ping-Pong")));
		return false;
	}
	return true;
}

// Built anew from the settings each time a socket connects. A reconnection therefore sends its
// ticket and options again, but under a fresh ConnectionId, while DeviceInfo was read once in the
// constructor.
FJoinMessage FMediaServiceClient::CreateJoinMessage(const FConference& Conference) const
{
	const FConferenceSettings& Settings = Conference.Settings;
	FJoinMessage Message;
	Message.Ticket = Settings.Ticket;
	Message.UserToken = Conference.OwnParticipant->Id;
	auto Option = [&Message](const TCHAR* Name) { Message.Options.Add(FString(Name)); };
	Option(u"subscribe");
	if (Settings.bDtx)
	{
		Option(u"dtx");
	}
	Option(u"rtcp_rsize");
	Option(u"new_audio_only_reasons");
	Option(u"v2");
	Option(u"stt");
	if (Settings.bDataEnabled)
	{
		Option(u"sctp");
	}
	Option(u"speaking");
	if (Settings.EchoMode != 0)
	{
		Option(u"echo");
	}
	if (Settings.bReservedAudioStreams)
	{
		Option(u"reserved_audio_streams");
	}
	Message.Device = DeviceInfo;
	Message.StatusReasonEnum = Settings.bVideoEnabled ? 5 : 6;
	// Groups as (video enabled and content kind 1) ? 1 : 0, so with video off the value is 0
	// whatever the content kind says.
	Message.StatusIsScreencast = Settings.bVideoEnabled && Settings.VideoContentKind == 1 ? 1 : 0;
	Message.ConnectionId = FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex32);
	Message.bData = Settings.bDataEnabled;
	Message.bDataReliable = Settings.bDataChannelReliable;
	if (Settings.bVideoEnabled)
	{
		Message.VideoWidth = Settings.VideoWidth;
		Message.VideoHeight = Settings.VideoHeight;
		Message.VideoCodecs = Settings.VideoCodecs;
	}
	if (Settings.bReservedAudioStreams)
	{
		Message.ReservedAudioStreamsMaxPoolSize = Settings.ReservedAudioStreamsMaxPoolSize;
	}
	return Message;
}

void FMediaServiceClient::OnConnected(const FConferencePtr& Conference)
{
	if (!Conference->ControlChannel || !Conference->ControlChannelEventHandles)
	{
		return;
	}
	LogMs(ELogLevel::Info, u"Control channel connected");
	// Pinging starts first because a running PingTimer is what lets SendMessage through. The join
	// itself goes straight to the socket: SendMessage holds messages back while bReconnecting is
	// set, and would drop the join of a reconnection.
	StartPinging(Conference);
	Conference->ControlChannel->SendText(WriteJoinMessage(CreateJoinMessage(*Conference)));
	// The join carries the ticket: its text never reaches the log.
	LogMs(ELogLevel::VeryVerbose, u"Message '{0}' has been sent. {1}", u"join", FString(RedactedText));
}

void FMediaServiceClient::OnConnectionError(const FConferencePtr& Conference, const FString& Error)
{
	HandleConnectionFailure(Conference, ResultError(static_cast<int32>(EResultCode::WebSocketConnectionError),
											FString(u"WebSocket control channel error. Error=\"") + Error + u"\"", Error));
}

// Abort unbinds the handlers before it closes a socket, so a close that gets here was not
// requested by this client. That is why even the normal status 1000 counts as a failure and
// differs only in skipping the error line.
void FMediaServiceClient::OnClosed(const FConferencePtr& Conference, int32 StatusCode, const FString& Reason)
{
	LogMs(ELogLevel::Info, u"Control channel closed");
	StopPinging(*Conference);
	if (StatusCode != 1000)
	{
		LogMs(ELogLevel::Error, u"Control channel closed with error. Status: {0}, Reason: {1}", StatusCode, Reason);
	}
	HandleConnectionFailure(Conference,
		ResultError(static_cast<int32>(EResultCode::WebSocketClosingError),
			FString::Printf(u"WebSocket control channel closed. Code=\"%d\", reason=\"%s\"", StatusCode, *Reason), Reason));
}

// A message that cannot go out now is dropped, not kept for later: during a reconnection, before
// the socket has connected, and after StopPinging. The caller gets no sign of it beyond the log.
void FMediaServiceClient::SendMessage(const FConferencePtr& Conference, const TCHAR* Type, const FString& Text)
{
	if (Conference->bReconnecting)
	{
		LogMs(ELogLevel::VeryVerbose, u"Message '{0}' not sent due to reconnection", Type);
		return;
	}
	if (Conference->PingTimer == 0 || !Conference->ControlChannel)
	{
		LogMs(ELogLevel::VeryVerbose, u"Message '{0}' not sent because conference is not connected", Type);
		return;
	}
	Conference->ControlChannel->SendText(Text);
	// Bodies hold tokens and participant ids; only the type is logged.
	LogMs(ELogLevel::VeryVerbose, u"Message '{0}' has been sent. {1}", Type, FString(RedactedText));
}

// Takes the connection down first and chooses the next step afterwards, since Abort may finish
// later than this call. The choice rests on the state at that time: a join still pending fails for
// good through OnFail, and an established conference goes to TryReconnect.
void FMediaServiceClient::HandleConnectionFailure(const FConferencePtr& Conference, FMediaServiceError Error)
{
	Abort(Conference, [WeakClient = WeakSelf, Error = std::move(Error)](const FConferencePtr& Pinned, int32, const FString&) {
		if (TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire())
		{
			if (Pinned->JoinCompletion.IsSet())
			{
				Client->OnFail(Pinned, Error);
			}
			else
			{
				Client->TryReconnect(Pinned, Error);
			}
		}
	});
}

// Removes what belongs to the current connection (timers, socket, RTCP connection) but leaves
// JoinCompletion and the reconnection counters to the caller. Without an RTCP connection
// Completion runs inside this call; otherwise it runs when ClearRtcpConnection reports back, and
// not at all if the conference is gone by then. The result passed on is 0 in each case.
void FMediaServiceClient::Abort(const FConferencePtr& Conference, FJoinCompletion Completion)
{
	StopPinging(*Conference);
	TStrongPtr<ITickService> Tick = TickServiceOf(*Conference);
	if (Conference->ReconnectTimer != 0)
	{
		Tick->RemoveTicker(Conference->ReconnectTimer);
		Conference->ReconnectTimer = 0;
	}
	StopConnectTimeout(*Conference);
	if (TStrongPtr<IWebSocket> Socket = Conference->ControlChannel)
	{
		// Unbound first: a close we ask for never comes back as a failure.
		RemoveWebSocketEvents(*Conference);
		Socket->Close(1000, FString());
		Conference->ControlChannel.Reset();
	}
	// Detached from the conference before it is released: HandleMediaConnectionResult compares
	// wrappers by address, so a late result of this connection is ignored.
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = std::move(Conference->RtcpConnectionWrapper);
	Conference->RtcpConnectionWrapper.Reset();
	if (!Wrapper)
	{
		Completion.Invoke(Conference, 0, FString());
		return;
	}
	Wrapper->ClearEventCallbacks();
	if (!Wrapper->HasRtcpConnection())
	{
		Completion.Invoke(Conference, 0, FString());
		return;
	}
	Wrapper->GetNegotiation().ClearRtcpConnection(Wrapper->TakeRtcpConnection(),
		[WeakConference = Conference->WeakSelf, Done = std::move(Completion)]() {
			if (TStrongPtr<FConference> Pinned = WeakConference.Acquire())
			{
				Done.Invoke(Pinned, 0, FString());
			}
		});
}

// Called once for each failure after the join. The first one opens a series, setting its start
// time and attempts, and the following ones only count down. A series ends in OnFail when time or
// attempts run out, or in HandleMediaConnectionResult when a connection succeeds.
void FMediaServiceClient::TryReconnect(const FConferencePtr& Conference, const FMediaServiceError& Error)
{
	TStrongPtr<ITickService> Tick = TickServiceOf(*Conference);
	if (!Conference->bReconnectionActive)
	{
		Conference->bReconnecting = true;
		Conference->bReconnectionActive = true;
		Conference->RemainingReconnectAttempts = ReconnectAttempts;
		// The series is timed on the session's clock: a calendar change neither ends nor stretches it.
		Conference->ReconnectStartTime = Tick->GetCurrentTime();
		Conference->BackgroundTime = 0.0;
		if (OnReconnectionStarted.IsSet())
		{
			OnReconnectionStarted.Invoke(Conference, Error.GetResultCode());
		}
	}
	// Counted down before the checks, so the failure that opens the series uses up one attempt
	// too. If ReconnectAttempts were 5, failures would leave 4, 3, 2 and 1, each scheduling a
	// connection, and the fifth would leave 0 and give up.
	--Conference->RemainingReconnectAttempts;
	// The limit is tested only when a failure arrives, so a wait or an attempt already under way
	// is not cut short by it.
	if (Tick->GetCurrentTime() - Conference->ReconnectStartTime > Conference->ReconnectTimeLimit)
	{
		LogMs(ELogLevel::Error, u"Failed to reconnect to the conference: reconnection timeout has been reached");
		OnFail(Conference, Error);
		return;
	}
	if (Conference->RemainingReconnectAttempts > 0)
	{
		LogMs(ELogLevel::Error, u"Connection error: {0}", Error.Message);
		const int32 Iteration = ReconnectAttempts - Conference->RemainingReconnectAttempts;
		// The wait doubles with each iteration. With a base of 2 s and 5 attempts, 4 remaining is
		// iteration 1 and waits 2 s, then come 4, 8 and 16 s. The count was lowered above, so
		// Iteration is at least 1 and the shift is never negative.
		const int32 Delay = ReconnectBaseDelaySeconds * (1 << (Iteration - 1));
		LogMs(ELogLevel::Info, u"Reconnect schedule after {0}s iteration {1}", Delay, Iteration);
		Conference->ReconnectTimer = Tick->AddTicker(TCallable<bool(float)>([WeakClient = WeakSelf, WeakConference = Conference->WeakSelf](float) {
			TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (Client && Pinned)
			{
				Pinned->ReconnectTimer = 0;
				Client->ReconnectTimerHandleCall(Pinned);
			}
			return false;
		}),
			static_cast<float>(Delay));
		return;
	}
	LogMs(ELogLevel::Error, u"Failed to reconnect to the conference: reconnection attempts limit has been reached");
	OnFail(Conference, Error);
}

void FMediaServiceClient::ReconnectTimerHandleCall(const FConferencePtr& Conference)
{
	// The time was left by FPlatform::ApplicationStatusChanged on the return to the foreground. It
	// is cleared once used, so one long stay in the background is not counted again.
	if (Conference->BackgroundTime > InactivityAbortSeconds)
	{
		const double Duration = Conference->BackgroundTime;
		Conference->BackgroundTime = 0.0;
		OnFail(Conference,
			KindError(EMediaServiceFailureKind::ReconnectionTimegateExpired,
				FString::Printf(u"Reconnecting is aborted due to long timeout based on a background application status %f", Duration)));
		return;
	}
	// Abort leaves LastMessageTime alone, so the silence spans failed attempts as well. An attempt
	// that got as far as OnConnected has restarted the count through StartPinging.
	const float Silence = CurrentTime(*Conference) - Conference->LastMessageTime;
	if (Silence > InactivityAbortSeconds)
	{
		OnFail(Conference, KindError(EMediaServiceFailureKind::ReconnectionTimegateExpired,
							   FString::Printf(u"Reconnecting is aborted due to long timeout based on received messages %f", Silence)));
		return;
	}
	ConnectInternal(Conference);
}

// The final report of a failure, with no further attempt from here. A pending join hears of it
// through its completion alone; otherwise an active reconnection series is reported as finished
// with the code, and OnConferenceError follows.
void FMediaServiceClient::OnFail(const FConferencePtr& Conference, const FMediaServiceError& Error)
{
	const int32 Code = Error.GetResultCode();
	LogMs(ELogLevel::Error, u"Connection error. Error: {0}, Description: {1}", GetResultName(Code), Error.Message);
	if (Conference->JoinCompletion.IsSet())
	{
		CompleteJoin(Conference, Code, Error.Description);
		return;
	}
	if (Conference->bReconnectionActive && OnReconnectionFinished.IsSet())
	{
		OnReconnectionFinished.Invoke(Conference, Code);
	}
	if (OnConferenceError.IsSet())
	{
		OnConferenceError.Invoke(Conference, Code, Error.Description);
	}
}

void FMediaServiceClient::CompleteJoin(const FConferencePtr& Conference, int32 Result, const FString& Description)
{
	// Moved out and cleared before the call, so the completion can itself start a new join without
	// being told AlreadyInProgress, and a failure during it is not taken for a failure of this
	// join.
	FJoinCompletion Completion = std::move(Conference->JoinCompletion);
	Conference->JoinCompletion = FJoinCompletion();
	TArray<FDeferredEvent> Deferred = std::move(Conference->DeferredEvents);
	Conference->DeferredEvents.Reset();
	Completion.Invoke(Conference, Result, Description);
	// After a failed join the deferred events are discarded without being run.
	if (Result != 0)
	{
		return;
	}
	// In arrival order, one after another: a flood that came before the join does not nest.
	for (FDeferredEvent& Event : Deferred)
	{
		LogMs(ELogLevel::VeryVerbose, u"A deferred event '{0}' has been executed", Event.Label);
		Event.Run.Invoke(Conference);
	}
}

// Handles the outcome of the first join and of reconnections alike. A failure takes the common
// failure path; on success a JoinCompletion still pending means the first join, and its absence
// means that a lost connection has been restored.
void FMediaServiceClient::HandleMediaConnectionResult(const FConferencePtr& Conference, const TStrongPtr<FRtcpConnectionWrapper>& Wrapper,
	bool bSuccess, const FString& ErrorText, int32 ResultCode)
{
	if (Conference->RtcpConnectionWrapper.Get() != Wrapper.Get())
	{
		return;
	}
	if (!bSuccess)
	{
		HandleConnectionFailure(Conference, ResultError(ResultCode, ErrorText));
		return;
	}
	StopConnectTimeout(*Conference);
	if (Conference->JoinCompletion.IsSet())
	{
		CompleteJoin(Conference, 0, FString());
		return;
	}
	// Closes the series, so the next failure opens a new one with the full number of attempts and
	// a new start time.
	Conference->bReconnectionActive = false;
	if (Wrapper->HasRtcpConnection())
	{
		if (Wrapper->IsSyncSubscribeEnabled())
		{
			// Requests of the old connection will never be answered: the restored subscriptions
			// ask again.
			for (auto& Entry : Conference->Participants)
			{
				Entry.Value->bAudioSync = false;
				Entry.Value->bSubscriptionPending = false;
			}
		}
		if (OnReconnected.IsSet())
		{
			OnReconnected.Invoke(Conference, Wrapper->GetRtcpConnection());
		}
	}
	if (OnReconnectionFinished.IsSet())
	{
		OnReconnectionFinished.Invoke(Conference, 0);
	}
	LogMs(ELogLevel::Info, u"Reconnect successful");
}

void FMediaServiceClient::LeaveConference(const FConferencePtr& Conference, FJoinCompletion Completion)
{
	if (Conference->ControlChannel && Conference->ControlChannelEventHandles)
	{
		// Must come before Abort, which stops the pings and closes the socket; after that
		// SendMessage would drop the message.
		SendMessage(Conference, u"user_left", WriteUserLeftMessage(Conference->OwnParticipant->Id));
	}
	Abort(Conference, [Done = std::move(Completion)](const FConferencePtr& Pinned, int32 Result, const FString& Description) {
		// Leaving during a join discards the join's completion without calling it; only the
		// completion of the leave is invoked.
		Pinned->JoinCompletion = FJoinCompletion();
		Pinned->DeferredEvents.Reset();
		Done.Invoke(Pinned, Result, Description);
	});
}

// Gives up a working connection and has the reconnection logic restore it. The reload counts as
// the first failure of a series, so the new connection is opened only after the first reconnection
// delay.
void FMediaServiceClient::Reload(const FConferencePtr& Conference)
{
	if (!IsSignalingReady(*Conference))
	{
		return;
	}
	Abort(Conference, [WeakClient = WeakSelf](const FConferencePtr& Pinned, int32, const FString&) {
		if (TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire())
		{
			Client->TryReconnect(Pinned, KindError(EMediaServiceFailureKind::RtcpReloading,
											 FString(u"The connection was interrupted due to rtcp reloading")));
		}
	});
}

template <>
void BuildService<FMediaServiceClient>(TStrongPtr<FMediaServiceClient>& Slot)
{
	TStrongPtr<FSessionRegistry> Sessions = GetService<FSessionRegistry>();
	Slot = MakeStrong<FMediaServiceClient>(std::move(Sessions), FRtcpClient::Get(), MakeStrong<FEngineWebSocketFactory>());
	// Can only be set once the strong pointer exists, so not in the constructor. The timers, tasks
	// and socket handlers reach the client through it, and with it empty they would do nothing.
	Slot->WeakSelf = Slot;
}
} // namespace LibRtc
