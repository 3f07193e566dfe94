#include "StompClient.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "String/CharConversion.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr int64 UnitsPerMillisecond = 10000;

// A heart-beat side: an optional sign, digits and at most one decimal point, read as a base-10
// integer; anything else counts as 0.
int64 ReadHeartbeatSide(const FString& Text)
{
	const FString Trimmed = Text.TrimBothEnds();
	if (Trimmed.IsEmpty() || !Trimmed.IsNumeric())
	{
		return 0;
	}
	const FWideToNarrow Narrow(*Trimmed);
	return static_cast<int64>(std::strtoll(Narrow.Get(), nullptr, 10));
}
} // namespace

TStrongPtr<FStompClient> FStompClient::Create(const FString& Url, const FString& Authorization,
	const THashMap<FString, FString>& UpgradeHeaders, FStompClientEnvironment Environment)
{
	TStrongPtr<FStompHeartbeatState> Heartbeat = MakeStrong<FStompHeartbeatState>();
	FStompClientEnvironment::FSocketFactory Factory = std::move(Environment.SocketFactory);
	TCallable<double()> Clock = Environment.Clock;
	TStrongPtr<FStompClient> Client = MakeStrong<FStompClient>(std::move(Environment), Heartbeat);

	THashMap<FString, FString> Headers = UpgradeHeaders;
	if (!Authorization.IsEmpty())
	{
		Headers.Put(FString(u"Authorization"), Authorization);
	}
	const void* const ClientAddress = Client.Get();
	FWebSocketTickFunction TickFunction([Heartbeat, Clock, ClientAddress](IWebSocket& TickedSocket) {
		return SendHeartbeatIfIdle(*Heartbeat, TickedSocket, ClientAddress, Clock.Invoke());
	});
	const TArray<FString> Protocols = {FString(u"v10.stomp"), FString(u"v11.stomp"), FString(u"v12.stomp")};
	Client->Socket = Factory.Invoke(std::move(TickFunction), Url, Protocols, Headers);
	Client->Self = Client;
	return Client;
}

FStompClient::FStompClient(FStompClientEnvironment InEnvironment, TStrongPtr<FStompHeartbeatState> InHeartbeat)
	: FCoreTickerObject(*InEnvironment.Ticker)
	, Heartbeat(std::move(InHeartbeat))
	, Environment(std::move(InEnvironment))
{
	Parser = FStompParser([this](const TStrongPtr<FStompFrame>& Frame) { HandleFrame(Frame); });
	Parser.SetMaxFrameBytes(Environment.MaxFrameBytes);
	ClientHeartbeatInterval = Environment.ClientHeartbeatMs * UnitsPerMillisecond;
	RequestedServerHeartbeatInterval = Environment.ServerHeartbeatMs * UnitsPerMillisecond;
}

FStompClient::~FStompClient()
{
	// Pending receipt callbacks are not called: their owner let the client go.
	if (Socket)
	{
		UnbindSocket();
		Socket->Close(1000, FString());
		Socket = nullptr;
	}
}

void FStompClient::UnbindSocket()
{
	Socket->OnConnected().Remove(ConnectedHandle);
	Socket->OnConnectionError().Remove(ConnectionErrorHandle);
	Socket->OnClosed().Remove(ClosedHandle);
	Socket->OnRawData().Remove(RawDataHandle);
	ConnectedHandle = ConnectionErrorHandle = ClosedHandle = RawDataHandle = 0;
}

void FStompClient::Connect(const FStompHeaders& Headers)
{
	if (bIsConnected)
	{
		QNV_LOG(LogStomp, Warning, u"Attempted to Connect while already connected");
		return;
	}
	const FStompNames& N = FStompNames::Get();
	bIsDisconnecting = false;
	ConnectHeaders = Headers;
	if (!ConnectHeaders.Find(N.HeartBeat))
	{
		ConnectHeaders.Put(N.HeartBeat, FString::Printf(u"%d,%d", static_cast<int32>(ClientHeartbeatInterval / UnitsPerMillisecond),
											 static_cast<int32>(RequestedServerHeartbeatInterval / UnitsPerMillisecond)));
	}
	ConnectHeaders.Put(N.AcceptVersion, FString(u"1.0,1.1,1.2"));
	if (!Socket)
	{
		return;
	}
	// CONNECT is never escaped: a line break or NUL in a value would end it early and let the rest
	// pose as headers (or end the frame) of its own.
	if (!FStompParser::CanEncode(FStompFrame(N.Connect, ConnectHeaders, TArray<uint8>()), EStompVersion::V10))
	{
		QNV_LOG(LogStomp, Warning, u"Stomp CONNECT header holds a line break, a NUL or a colon in its name: not connecting");
		ConnectionErrorEvent.Broadcast(FString(u"Invalid CONNECT header"));
		return;
	}
	// A client connected again binds once: the earlier bindings would send a second CONNECT and
	// parse every received frame twice.
	UnbindSocket();
	ReceiveBuffer.Reset();
	Parser.Reset();
	Version = EStompVersion::V12;
	Parser.SetVersion(Version);
	// Receipts asked for before this connection can never be answered on it (the socket drops
	// frames queued before its connect, and a server's receipts belong to its own session). Left
	// pending they would time out in the middle of this connection, and a stale DISCONNECT's
	// would close it. Their callbacks are not called, as when the client is released.
	PendingReceipts.Clear();
	// Subscriptions of earlier connections are dead for the same reason: their SUBSCRIBE went to
	// another session or was dropped, and no MESSAGE of this one can carry their ids. A client kept
	// across reconnects that subscribes again on each would otherwise hold one more callback per
	// connection for as long as it lives.
	Subscriptions.Clear();
	bIsConnecting = true;
	{
		FWebSocketConnectedEvent::FDelegate Delegate;
		Delegate.BindWeak(Self, &FStompClient::HandleSocketConnected);
		ConnectedHandle = Socket->OnConnected().Add(Delegate);
	}
	{
		FWebSocketConnectionErrorEvent::FDelegate Delegate;
		Delegate.BindWeak(Self, &FStompClient::HandleSocketConnectionError);
		ConnectionErrorHandle = Socket->OnConnectionError().Add(Delegate);
	}
	{
		FWebSocketClosedEvent::FDelegate Delegate;
		Delegate.BindWeak(Self, &FStompClient::HandleSocketClosed);
		ClosedHandle = Socket->OnClosed().Add(Delegate);
	}
	{
		// The call pins the client through this one reference, so that while received bytes are
		// parsed the pin is the only reference left once the caller has let the client go.
		const TWeakRef<FStompClient> Weak = Self;
		FWebSocketRawMessageEvent::FDelegate Delegate;
		Delegate.BindLambda([Weak](const void* Data, uint64 Size, uint64 BytesRemaining) {
			TWeakRef<FStompClient> Copy = Weak;
			if (const TStrongPtr<FStompClient> Pin = Copy.Acquire())
			{
				Pin->HandleRawData(Pin, Data, Size, BytesRemaining);
			}
		});
		RawDataHandle = Socket->OnRawData().Add(Delegate);
	}
	Socket->Connect();
}

void FStompClient::HandleSocketConnected()
{
	FStompFrame Frame(FStompNames::Get().Connect, ConnectHeaders, TArray<uint8>());
	WriteFrame(Frame, FStompRequestCompleted());
}

void FStompClient::HandleSocketConnectionError(const FString& Error)
{
	bIsConnecting = false;
	ConnectionErrorEvent.Broadcast(Error);
}

void FStompClient::HandleSocketClosed(int32 /*StatusCode*/, const FString& Reason, bool /*bWasClean*/)
{
	if (!bIsConnected)
	{
		// The socket was up but the server never sent CONNECTED: the attempt failed, and the caller
		// would otherwise wait for an answer that cannot come.
		if (bIsConnecting)
		{
			bIsConnecting = false;
			bIsDisconnecting = false;
			ConnectionErrorEvent.Broadcast(Reason);
		}
		return;
	}
	Heartbeat->bEnabled.store(false);
	bIsConnected = false;
	bIsDisconnecting = false;
	ClosedEvent.Broadcast(Reason);
}

void FStompClient::WriteFrame(FStompFrame& Frame, const FStompRequestCompleted& Receipt)
{
	if (bIsDisconnecting)
	{
		QNV_LOG(LogStomp, Log, u"Unable to send command '%s' while disconnecting.", *StompCommandText(Frame.Command));
		return;
	}
	if (LogStomp.Allows(EVerbosity::Verbose))
	{
		QNV_LOG(LogStomp, Verbose, u"Sending Stomp Frame. StompClient=[%p] Frame=[%s] Destination=[%s] Length=[%d]", this,
			*StompCommandText(Frame.Command), *HeaderOrEmpty(Frame.Headers, FStompNames::Get().Destination),
			Frame.Command.IsNone() ? 1 : Frame.Body.Num());
	}
	if (Receipt.IsSet())
	{
		const FString Id = GenerateId(Frame);
		Frame.Headers.Put(FStompNames::Get().ReceiptHeader, Id);
		PendingReceipts.Put(Id, FPendingReceipt{Receipt, Now()});
	}
	if (!FStompParser::CanEncode(Frame, Version))
	{
		QNV_LOG(LogStomp, Warning, u"Unable to send command '%s': a header holds a line break that STOMP %s cannot carry",
			*StompCommandText(Frame.Command), Version == EStompVersion::V10 ? u"1.0" : u"CONNECT");
		if (Receipt.IsSet())
		{
			PendingReceipts.Remove(*Frame.Headers.Find(FStompNames::Get().ReceiptHeader));
		}
		return;
	}
	TArray<uint8> Bytes;
	FStompParser::EncodeFrame(Frame, Bytes, Version);
	if (Socket)
	{
		Socket->Send(Bytes.GetData(), Bytes.Num(), /*bIsBinary=*/false);
	}
	Heartbeat->NextSendTime.store(Now() + Heartbeat->IntervalSeconds.load());
}

FString FStompClient::GenerateId(const FStompFrame& Frame)
{
	FString Prefix = StompCommandText(Frame.Command);
	if (Prefix.Len() > 3)
	{
		Prefix = FString(*Prefix, 3);
	}
	Prefix.LowerCaseInPlace();
	const uint64 Counter = IdCounter++;
	return FString::Printf(u"%s-%llu%s%s", *Prefix, static_cast<unsigned long long>(Counter),
		SessionId.IsEmpty() ? u"" : u"-", *SessionId);
}

FString FStompClient::Subscribe(const FString& Destination, const FStompSubscriptionEvent& Callback,
	const FStompRequestCompleted& Receipt)
{
	return Subscribe(Destination, FStompHeaders(), Callback, Receipt);
}

FString FStompClient::Subscribe(const FString& Destination, const FStompHeaders& Headers,
	const FStompSubscriptionEvent& Callback, const FStompRequestCompleted& Receipt)
{
	const FStompNames& N = FStompNames::Get();
	FStompFrame Frame(N.Subscribe, Headers, TArray<uint8>());
	const FString Id = GenerateId(Frame);
	Subscriptions.Put(Id, Callback);
	Frame.Headers.Put(N.Id, Id);
	Frame.Headers.Put(N.Destination, Destination);
	WriteFrame(Frame, Receipt);
	return Id;
}

void FStompClient::Unsubscribe(const FString& SubscriptionId, const FStompRequestCompleted& Receipt)
{
	Subscriptions.Remove(SubscriptionId);
	FStompHeaders Headers;
	Headers.Put(FStompNames::Get().Id, SubscriptionId);
	FStompFrame Frame(FStompNames::Get().Unsubscribe, Headers, TArray<uint8>());
	WriteFrame(Frame, Receipt);
}

void FStompClient::SendBytes(const FString& Destination, const TArray<uint8>& Body, const FStompHeaders& Headers,
	const FStompRequestCompleted& Receipt)
{
	FStompFrame Frame(FStompNames::Get().Send, Headers, Body);
	Frame.Headers.Put(FStompNames::Get().Destination, Destination);
	WriteFrame(Frame, Receipt);
}

void FStompClient::SendText(const FString& Destination, const FString& Body, const FStompHeaders& Headers,
	const FStompRequestCompleted& Receipt)
{
	TArray<uint8> Bytes;
	if (!Body.IsEmpty())
	{
		const FWideToUtf8 Utf8(*Body, Body.Len());
		Bytes.Append(reinterpret_cast<const uint8*>(Utf8.Get()), Utf8.Length());
	}
	SendBytes(Destination, Bytes, Headers, Receipt);
}

void FStompClient::SendText(const FString& Destination, const FString& Body, const FStompRequestCompleted& Receipt)
{
	SendText(Destination, Body, FStompHeaders(), Receipt);
}

void FStompClient::SendBytes(const FString& Destination, const TArray<uint8>& Body, const FStompRequestCompleted& Receipt)
{
	SendBytes(Destination, Body, FStompHeaders(), Receipt);
}

void FStompClient::Disconnect(const FStompHeaders& Headers)
{
	FStompFrame Frame(FStompNames::Get().Disconnect, Headers, TArray<uint8>());
	const TWeakRef<FStompClient> Weak = Self;
	WriteFrame(Frame, FStompRequestCompleted([Weak](bool bSuccess, const FString& Error) {
		TWeakRef<FStompClient> Copy = Weak;
		if (TStrongPtr<FStompClient> Client = Copy.Acquire())
		{
			Client->HandleDisconnectReceipt(bSuccess, Error);
		}
	}));
	Heartbeat->bEnabled.store(false);
	bIsDisconnecting = true;
}

void FStompClient::HandleDisconnectReceipt(bool bSuccess, const FString& Error)
{
	if (bSuccess)
	{
		QNV_LOG(LogStomp, Verbose, u"Successfully disconnected from server");
	}
	else
	{
		QNV_LOG(LogStomp, Warning, u"Error when disconnecting from Stomp server: %s", *Error);
		ErrorEvent.Broadcast(Error);
	}
	if (Socket)
	{
		Socket->Close(1000, FString());
	}
}

void FStompClient::HandleRawData(const TStrongPtr<FStompClient>& Pin, const void* Data, uint64 Size, uint64 BytesRemaining)
{
	const TStrongPtr<FStompClient>* const Outer = DispatchPin;
	DispatchPin = &Pin;
	ReceiveRawData(Data, Size, BytesRemaining);
	DispatchPin = Outer;
}

bool FStompClient::IsReleasedByOwner() const
{
	return DispatchPin != nullptr && DispatchPin->GetStrongRefCount() == 1;
}

void FStompClient::ReceiveRawData(const void* Data, uint64 Size, uint64 BytesRemaining)
{
	QNV_LOG(LogStomp, VeryVerbose, u"Received Stomp Websocket Data. Length=[%zu] BytesRemaining=[%zu]",
		static_cast<size_t>(Size), static_cast<size_t>(BytesRemaining));
	// A server may not make the client hold more than one frame's worth: a message past the limit
	// ends the connection before its bytes are kept.
	const uint64 MessageBytes = static_cast<uint64>(ReceiveBuffer.Num()) + Size + BytesRemaining;
	if (MessageBytes > static_cast<uint64>(Environment.MaxFrameBytes))
	{
		QNV_LOG(LogStomp, Warning, u"Stomp websocket message of at least %llu bytes is larger than the limit of %lld: closing the connection",
			static_cast<unsigned long long>(MessageBytes), static_cast<long long>(Environment.MaxFrameBytes));
		ReceiveBuffer.Reset();
		Parser.Reset();
		FailConnection(1009, FString(u"Stomp frame too large"));
		return;
	}
	if (BytesRemaining != 0)
	{
		ReceiveBuffer.Append(static_cast<const uint8*>(Data), static_cast<int32>(Size));
		return;
	}
	bool bParsed = false;
	if (!ReceiveBuffer.IsEmpty())
	{
		ReceiveBuffer.Append(static_cast<const uint8*>(Data), static_cast<int32>(Size));
		TArray<uint8> Whole = std::move(ReceiveBuffer);
		ReceiveBuffer.Reset();
		bParsed = Parser.ProcessData(Whole.GetData(), Whole.Num());
	}
	else
	{
		bParsed = Parser.ProcessData(static_cast<const uint8*>(Data), static_cast<int64>(Size));
	}
	if (!bParsed && !IsReleasedByOwner())
	{
		// A frame past the limit ends the connection at once, rather than after a DISCONNECT round
		// trip through more of its bytes.
		if (Parser.PassedFrameLimit())
		{
			ReceiveBuffer.Reset();
			FailConnection(1009, FString(u"Stomp frame too large"));
			return;
		}
		Disconnect(FStompHeaders());
	}
}

void FStompClient::FailConnection(int32 Code, const FString& Reason)
{
	Heartbeat->bEnabled.store(false);
	bIsDisconnecting = true;
	if (Socket)
	{
		Socket->Close(Code, Reason);
	}
}

void FStompClient::HandleFrame(const TStrongPtr<FStompFrame>& Frame)
{
	// A callback of an earlier frame of the same WebSocket message let the client go: the frames
	// after it reach nobody, since the caller may have freed what its callbacks use.
	if (IsReleasedByOwner())
	{
		return;
	}
	const FStompNames& N = FStompNames::Get();
	LastFrameTime = Now();
	bHeartbeatMissingReported = false;
	const FString CommandText = StompCommandText(Frame->Command);
	// Bodies never reach a log line: their length stands in for them.
	if (LogStomp.Allows(EVerbosity::VeryVerbose))
	{
		QNV_LOG(LogStomp, VeryVerbose, u"Received Stomp '%s' Frame. StompClient=[%p] Destination=[%s] SubscriptionId=[%s] Body=[%s]",
			*CommandText, this, *HeaderOrEmpty(Frame->Headers, N.Destination), *HeaderOrEmpty(Frame->Headers, N.Subscription),
			*FString::Printf(u"<%d bytes>", Frame->Body.Num()));
	}
	else if (LogStomp.Allows(EVerbosity::Verbose))
	{
		QNV_LOG(LogStomp, Verbose, u"Received Stomp '%s' Frame StompClient=[%p] Destination=[%s] SubscriptionId=[%s]",
			*CommandText, this, *HeaderOrEmpty(Frame->Headers, N.Destination), *HeaderOrEmpty(Frame->Headers, N.Subscription));
	}

	const FInternedName Command = Frame->Command;
	if (Command == N.Connected)
	{
		HandleConnected(*Frame);
	}
	else if (Command == N.Message)
	{
		const FString SubscriptionId = HeaderOrEmpty(Frame->Headers, N.Subscription);
		if (const FStompSubscriptionEvent* Callback = Subscriptions.Find(SubscriptionId))
		{
			if (Callback->IsSet())
			{
				// A copy: the callback may unsubscribe itself.
				const FStompSubscriptionEvent Call = *Callback;
				Call.Invoke(FStompMessage(Frame));
			}
		}
		else
		{
			QNV_LOG(LogStomp, Warning, u"Received a Stomp message from %s with an unknown or unhandled subscription id %s",
				*HeaderOrEmpty(Frame->Headers, N.Destination), *SubscriptionId);
		}
	}
	else if (Command == N.Receipt)
	{
		const FString* ReceiptId = Frame->Headers.Find(N.ReceiptId);
		if (!ReceiptId)
		{
			QNV_LOG(LogStomp, Warning, u"Received Stomp RECEIPT Frame without Receipt-Id");
			return;
		}
		QNV_LOG(LogStomp, Verbose, u"Received Stomp RECEIPT. ReceiptId=[%s]", **ReceiptId);
		if (FPendingReceipt* Pending = PendingReceipts.Find(*ReceiptId))
		{
			const FStompRequestCompleted Callback = std::move(Pending->Callback);
			PendingReceipts.Remove(*ReceiptId);
			Callback.Invoke(true, FString());
		}
		else
		{
			QNV_LOG(LogStomp, Warning, u"Received Stomp RECEIPT frame with an unknown or unhandled receipt id. ReceiptId=[%s]",
				**ReceiptId);
		}
	}
	else if (Command == N.Error)
	{
		FString Text;
		if (!Frame->Body.IsEmpty())
		{
			Text = FStompMessage(Frame).GetBodyAsString();
		}
		else
		{
			Text = HeaderOrEmpty(Frame->Headers, N.MessageHeader);
		}
		// The server's "message" header is meant for people; a body may carry anything, so only
		// its length is shown.
		QNV_LOG(LogStomp, Warning, u"Received Stomp ERROR. Message=[%s]",
			Frame->Body.IsEmpty() ? *Text : *FString::Printf(u"<%d bytes>", Frame->Body.Num()));
		if (!bIsConnected)
		{
			// The server refused the CONNECT: the attempt ends here, once, and the socket it
			// leaves open is of no further use.
			if (bIsConnecting)
			{
				bIsConnecting = false;
				ConnectionErrorEvent.Broadcast(Text);
				if (Socket)
				{
					Socket->Close(1000, FString());
				}
			}
			return;
		}
		const FString* ReceiptId = Frame->Headers.Find(N.ReceiptId);
		FPendingReceipt* Pending = ReceiptId ? PendingReceipts.Find(*ReceiptId) : nullptr;
		if (Pending)
		{
			const FStompRequestCompleted Callback = std::move(Pending->Callback);
			PendingReceipts.Remove(*ReceiptId);
			Callback.Invoke(false, Text);
		}
		else
		{
			ErrorEvent.Broadcast(Text);
		}
	}
	else if (!Command.IsNone())
	{
		QNV_LOG(LogStomp, Error, u"Got an unknown command %s", *CommandText);
		ErrorEvent.Broadcast(FString::Printf(u"Unknown server command %s", *CommandText));
	}
}

void FStompClient::HandleConnected(const FStompFrame& Frame)
{
	const FStompNames& N = FStompNames::Get();
	if (!bIsConnecting)
	{
		QNV_LOG(LogStomp, Warning, u"Received a Stomp CONNECTED frame that no CONNECT asked for");
		return;
	}
	bIsConnecting = false;
	if (const FString* Value = Frame.Headers.Find(N.HeartBeat))
	{
		FString First;
		FString Second;
		if (Value->Split(u",", &First, &Second, ESearchCase::CaseSensitive))
		{
			const int64 ServerSends = ReadHeartbeatSide(First);
			const int64 ServerWants = ReadHeartbeatSide(Second);
			// What this client asked for is what its CONNECT said, the caller's own header included.
			int64 ClientSends = ClientHeartbeatInterval / UnitsPerMillisecond;
			int64 ClientWants = RequestedServerHeartbeatInterval / UnitsPerMillisecond;
			FString SentFirst;
			FString SentSecond;
			const FString* Sent = ConnectHeaders.Find(N.HeartBeat);
			if (Sent && Sent->Split(u",", &SentFirst, &SentSecond, ESearchCase::CaseSensitive))
			{
				ClientSends = std::max<int64>(0, ReadHeartbeatSide(SentFirst));
				ClientWants = std::max<int64>(0, ReadHeartbeatSide(SentSecond));
			}
			const int64 Outgoing = (ServerWants != 0 && ClientSends != 0) ? std::max(ServerWants, ClientSends) : 0;
			const int64 Incoming = (ServerSends != 0 && ClientWants != 0) ? std::max(ServerSends, ClientWants) : 0;
			NegotiatedClientHeartbeat = static_cast<int64>(std::llround(static_cast<double>(Outgoing) * UnitsPerMillisecond));
			NegotiatedServerHeartbeat = static_cast<int64>(std::llround(static_cast<double>(Incoming) * UnitsPerMillisecond));
		}
	}
	if (const FString* Value = Frame.Headers.Find(N.Version))
	{
		ProtocolVersion = *Value;
	}
	// Headers are escaped as the negotiated version has it; a server that names none speaks 1.0.
	Version = ProtocolVersion == u"1.2" ? EStompVersion::V12
		: ProtocolVersion == u"1.1"     ? EStompVersion::V11
										: EStompVersion::V10;
	Parser.SetVersion(Version);
	if (const FString* Value = Frame.Headers.Find(N.Session))
	{
		SessionId = *Value;
	}
	if (const FString* Value = Frame.Headers.Find(N.Server))
	{
		ServerString = *Value;
	}
	bIsConnected = true;
	LastFrameTime = Now();
	bHeartbeatMissingReported = false;
	const double Interval = static_cast<double>(NegotiatedClientHeartbeat) / 1.0e7;
	Heartbeat->IntervalSeconds.store(Interval);
	Heartbeat->NextSendTime.store(Now() + Interval);
	Heartbeat->bEnabled.store(Interval > 0.0);
	if (Interval > 0.0)
	{
		// The sender waits for a wake while heart-beats are off; it learns the first due time now.
		if (FThreadedTickWebSocketModule* Threaded = GetThreadedTickWebSocketModule())
		{
			Threaded->WakeTickThread();
		}
	}
	ConnectedEvent.Broadcast(ProtocolVersion, SessionId, ServerString);
}

bool FStompClient::Tick(float /*DeltaTime*/)
{
	if (!IsConnected())
	{
		return true;
	}
	const double Time = Now();
	TArray<FStompRequestCompleted> Expired;
	TArray<FString> ExpiredIds;
	for (const auto& Entry : PendingReceipts)
	{
		if (Time - Entry.Value.SentTime >= ReceiptTimeoutSeconds)
		{
			ExpiredIds.Add(Entry.Key);
			Expired.Add(Entry.Value.Callback);
		}
	}
	for (const FString& Id : ExpiredIds)
	{
		PendingReceipts.Remove(Id);
	}
	for (const FStompRequestCompleted& Callback : Expired)
	{
		Callback.Invoke(false, FString(u"Request timed out"));
	}
	if (NegotiatedServerHeartbeat > 0 && !bHeartbeatMissingReported)
	{
		const double Silent = Time - LastFrameTime;
		if (Silent > 5.0 * static_cast<double>(NegotiatedServerHeartbeat) / 1.0e7)
		{
			// A server silent for five of its beats is gone (or the path to it is): waiting longer
			// only delays the reconnect.
			QNV_LOG(LogStomp, Error, u"No Stomp heartbeat for %.1f seconds", Silent);
			bHeartbeatMissingReported = true;
			FailConnection(1000, FString(u"No Stomp heartbeat"));
		}
	}
	return true;
}

double FStompClient::SendHeartbeatIfIdle(FStompHeartbeatState& State, IWebSocket& Socket, const void* Client, double Now)
{
	if (!State.bEnabled.load())
	{
		return WebSocketTickNotDue;
	}
	// A frame sent meanwhile only moves the time later: the sender then wakes early, once, and
	// waits again.
	const double Next = State.NextSendTime.load();
	if (Now < Next)
	{
		return Next - Now;
	}
	const double Interval = State.IntervalSeconds.load();
	QNV_LOG(LogStomp, Verbose, u"Sending Stomp Heartbeat as %.2f has passed with no activity. StompClient=[%p]", Interval, Client);
	TArray<uint8> Bytes;
	FStompParser::EncodeFrame(FStompFrame(), Bytes);
	Socket.Send(Bytes.GetData(), Bytes.Num(), /*bIsBinary=*/false);
	State.NextSendTime.store(Now + Interval);
	return Interval;
}
