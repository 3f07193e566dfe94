// IWebSocket: one client WebSocket as its owner sees it. Sockets are made only by the "WebSockets"
// module (or wrapped by the "ThreadedTickWebSocket" module) and are always held by TStrongPtr.
//
// The owner calls the interface on the ticking thread, and every event is broadcast on the ticking
// thread by the WebSocket manager's tick on the core ticker; the network work of every socket runs
// on the manager's one I/O thread. Send alone may also be called from a threaded-tick function
// (its queue accepts several producers).
//
// A connection ends in exactly one final event: OnConnectionError when it could not be made (or
// failed before the handshake completed), otherwise OnClosed. A connection that opened hears
// OnConnected first, then the received data, every message received before it ended included
// (unless the owner called Close), then OnClosed, even when all of it happened between two ticks.
// After the final event the socket is idle again and Connect starts a new connection with empty
// queues.
#pragma once

#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

// ().
using FWebSocketConnectedEvent = TMultiDelegate<void()>;
// (error text).
using FWebSocketConnectionErrorEvent = TMultiDelegate<void(const FString&)>;
// (status code, reason, whether the closing handshake completed).
using FWebSocketClosedEvent = TMultiDelegate<void(int32, const FString&, bool)>;
// (text of one received frame).
using FWebSocketMessageEvent = TMultiDelegate<void(const FString&)>;
// (text of one received frame, whether the frame ends its message).
using FWebSocketTextFragmentEvent = TMultiDelegate<void(const FString&, bool)>;
// (bytes of one received chunk, their number, bytes of the same message still to come: the rest of
// the frame, or at least 1 while later fragments of the message are to come; 0 ends the message).
using FWebSocketRawMessageEvent = TMultiDelegate<void(const void*, uint64, uint64)>;
// (the text handed to SendText).
using FWebSocketMessageSentEvent = TMultiDelegate<void(const FString&)>;

class IWebSocket
{
public:
	virtual ~IWebSocket() = default;

	// Starts connecting; accepted only while the socket is idle (else a warning, nothing else).
	// A URL whose domain the HTTP module's allow-list refuses ends in OnConnectionError
	// ("Invalid Domain") during the call; every other outcome arrives later as an event.
	virtual void Connect() = 0;
	// Sends a close frame with Code and Reason once connected; a second Close is ignored. No
	// received data is delivered after Close.
	virtual void Close(int32 Code = 1000, const FString& Reason = FString()) = 0;
	// True from the tick that broadcasts OnConnected until the connection ends.
	virtual bool IsConnected() = 0;

	// Queues one text frame of Text in UTF-8, then broadcasts OnTextSent at once; a frame the send
	// queue's limit refuses (the connection then closes with 1008) is not reported.
	virtual void SendText(const FString& Text) = 0;
	// Queues one frame (copied once); never blocks. A frame past the send queue's limit is refused
	// and the connection closes with 1008. Data queued while not connected waits for the
	// connection and is dropped by the next Connect.
	virtual void Send(const void* Data, int32 Size, bool bIsBinary) = 0;

	// The peer's numeric address while connected; empty otherwise.
	virtual FString GetRemoteAddress() = 0;
	// The peer's and the local port while connected; unset otherwise.
	virtual TMaybe<uint16> GetRemotePort() = 0;
	virtual TMaybe<uint16> GetLocalPort() = 0;

	virtual FWebSocketConnectedEvent& OnConnected() = 0;
	virtual FWebSocketConnectionErrorEvent& OnConnectionError() = 0;
	virtual FWebSocketClosedEvent& OnClosed() = 0;
	// Received text, one broadcast per received frame (a message the peer fragments arrives in
	// several parts; OnTextFragment tells which part ends it). Bind before Connect: the events
	// bound at Connect decide what is collected for the connection.
	virtual FWebSocketMessageEvent& OnTextMessage() = 0;
	virtual FWebSocketTextFragmentEvent& OnTextFragment() = 0;
	// Received bytes of text and binary messages as they arrive; a message larger than one read, or
	// sent in fragments, comes in several chunks, the last with 0 bytes remaining. Bind before Connect.
	virtual FWebSocketRawMessageEvent& OnRawData() = 0;
	virtual FWebSocketMessageSentEvent& OnTextSent() = 0;
};
