// IStompClient: a STOMP client over one secure WebSocket, made by the "Stomp" module (StompModule.h)
// and held by TStrongPtr. It connects, negotiates heart-beats, keeps subscriptions and receipts and
// reports through four events.
//
// Every call, event, receipt callback and subscription callback runs on the ticking thread; only the
// outgoing heart-beat is sent from the WebSocket module's threaded-tick thread. No call reports a
// failure synchronously: results arrive as events and callbacks on later ticks.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "StompFrame.h"
#include "String/FString.h"
#include "Templates/Callable.h"

// (success, error text). An unset callable asks for no receipt.
using FStompRequestCompleted = TCallable<void(bool, const FString&)>;
// Called with each MESSAGE of its subscription.
using FStompSubscriptionEvent = TCallable<void(const IStompMessage&)>;

// (protocol version, session id, server).
using FStompConnectedEvent = TMultiDelegate<void(const FString&, const FString&, const FString&)>;
// (error text).
using FStompConnectionErrorEvent = TMultiDelegate<void(const FString&)>;
using FStompErrorEvent = TMultiDelegate<void(const FString&)>;
// (reason).
using FStompClosedEvent = TMultiDelegate<void(const FString&)>;

class IStompClient
{
public:
	// Releasing the client, also inside one of its own callbacks, ends every callback to the caller.
	virtual ~IStompClient() = default;

	// Connects the socket; once it is up, CONNECT goes out with Headers plus "accept-version" and,
	// unless given, "heart-beat" (by default 30 s each way: "[Stomp] ClientHeartbeatIntervalSeconds"
	// and "ServerHeartbeatIntervalSeconds"). Heart-beats are negotiated from the header sent, and a
	// server silent for five of its beats has its connection closed. Ignored (with a warning) while
	// connected. A header holding a line break or NUL (CONNECT is never escaped) ends the call in
	// OnConnectionError ("Invalid CONNECT header"), nothing sent. The attempt ends in OnConnected or
	// in one OnConnectionError. A frame past "[Stomp] MaxFrameBytes" (8 MiB) closes the connection
	// with 1009. Receipts still pending from before are dropped
	// uncalled, and subscriptions made before are forgotten: no later connection can answer or
	// serve them (subscribe again once connected).
	virtual void Connect(const FStompHeaders& Headers = FStompHeaders()) = 0;
	// Sends DISCONNECT with a receipt; the receipt (or its time-out) closes the socket. Every frame
	// written after it is dropped until the next Connect.
	virtual void Disconnect(const FStompHeaders& Headers = FStompHeaders()) = 0;
	// True from CONNECTED until the socket closes.
	virtual bool IsConnected() = 0;

	// Returns the subscription id; MESSAGE frames carrying it go to Callback.
	virtual FString Subscribe(const FString& Destination, const FStompSubscriptionEvent& Callback,
		const FStompRequestCompleted& Receipt = FStompRequestCompleted()) = 0;
	virtual FString Subscribe(const FString& Destination, const FStompHeaders& Headers,
		const FStompSubscriptionEvent& Callback, const FStompRequestCompleted& Receipt = FStompRequestCompleted()) = 0;
	// Writes UNSUBSCRIBE for the id, also when no such subscription exists.
	virtual void Unsubscribe(const FString& SubscriptionId, const FStompRequestCompleted& Receipt = FStompRequestCompleted()) = 0;

	virtual void SendText(const FString& Destination, const FString& Body, const FStompHeaders& Headers,
		const FStompRequestCompleted& Receipt = FStompRequestCompleted()) = 0;
	virtual void SendBytes(const FString& Destination, const TArray<uint8>& Body, const FStompHeaders& Headers,
		const FStompRequestCompleted& Receipt = FStompRequestCompleted()) = 0;
	virtual void SendText(const FString& Destination, const FString& Body,
		const FStompRequestCompleted& Receipt = FStompRequestCompleted()) = 0;
	virtual void SendBytes(const FString& Destination, const TArray<uint8>& Body,
		const FStompRequestCompleted& Receipt = FStompRequestCompleted()) = 0;

	virtual FStompConnectedEvent& OnConnected() = 0;
	// The socket could not connect, the server answered CONNECT with ERROR (the socket is then
	// closed), or the socket ended before CONNECTED.
	virtual FStompConnectionErrorEvent& OnConnectionError() = 0;
	// An ERROR after CONNECTED that no pending receipt takes, or a client command from the server.
	virtual FStompErrorEvent& OnError() = 0;
	// The socket closed after CONNECTED.
	virtual FStompClosedEvent& OnClosed() = 0;

	// The core-ticker tick: completes receipts that waited 300 s while connected. Always true.
	virtual bool Tick(float DeltaTime) = 0;
};
