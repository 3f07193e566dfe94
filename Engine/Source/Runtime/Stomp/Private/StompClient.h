// FStompClient: the client behind IStompClient. Everything but the heart-beat sender runs on the
// ticking thread; the sender runs on the threaded-tick thread and touches only FStompHeartbeatState
// and the socket's Send.
#pragma once

#include "CoreTypes.h"
#include "IWebSocket.h"
#include "Misc/CoreTicker.h"
#include "IStompClient.h"
#include "StompFrame.h"
#include "ThreadedTickWebSocketModule.h"

#include <atomic>

// Shared by the client and its heart-beat sender.
struct FStompHeartbeatState
{
	std::atomic<bool> bEnabled{false};
	// Seconds of the client's clock.
	std::atomic<double> NextSendTime{0.0};
	std::atomic<double> IntervalSeconds{0.0};
};

// What a client is made with: how its socket is made, its clock, and the ticker it is registered
// on. The module gives the threaded-tick WebSocket, the platform clock and the core ticker; tests
// give a fake socket and a clock they set.
struct FStompClientEnvironment
{
	using FSocketFactory = TCallable<TStrongPtr<IWebSocket>(
		FWebSocketTickFunction, const FString&, const TArray<FString>&, const THashMap<FString, FString>&)>;

	FSocketFactory SocketFactory;
	// Seconds; called on the ticking thread and on the threaded-tick thread.
	TCallable<double()> Clock;
	FCoreTicker* Ticker = nullptr;
	// The largest frame a server may send (a WebSocket message, or a "content-length"); past it the
	// client closes the connection ("[Stomp] MaxFrameBytes").
	int64 MaxFrameBytes = 8 * 1024 * 1024;
	// The heart-beats asked for when the caller gives no "heart-beat" header, in milliseconds: how
	// often the client sends and how often it asks the server to ("[Stomp]
	// ClientHeartbeatIntervalSeconds" and "ServerHeartbeatIntervalSeconds").
	int64 ClientHeartbeatMs = 30000;
	int64 ServerHeartbeatMs = 30000;
};

class FStompClient final : public IStompClient, public FCoreTickerObject
{
public:
	// Receipts not answered within this many seconds of connected time fail.
	static constexpr double ReceiptTimeoutSeconds = 300.0;

	static TStrongPtr<FStompClient> Create(const FString& Url, const FString& Authorization,
		const THashMap<FString, FString>& UpgradeHeaders, FStompClientEnvironment Environment);

	FStompClient(FStompClientEnvironment InEnvironment, TStrongPtr<FStompHeartbeatState> InHeartbeat);
	~FStompClient() override;

	void Connect(const FStompHeaders& Headers) override;
	void Disconnect(const FStompHeaders& Headers) override;
	bool IsConnected() override { return bIsConnected; }
	FString Subscribe(const FString& Destination, const FStompSubscriptionEvent& Callback,
		const FStompRequestCompleted& Receipt) override;
	FString Subscribe(const FString& Destination, const FStompHeaders& Headers, const FStompSubscriptionEvent& Callback,
		const FStompRequestCompleted& Receipt) override;
	void Unsubscribe(const FString& SubscriptionId, const FStompRequestCompleted& Receipt) override;
	void SendText(const FString& Destination, const FString& Body, const FStompHeaders& Headers,
		const FStompRequestCompleted& Receipt) override;
	void SendBytes(const FString& Destination, const TArray<uint8>& Body, const FStompHeaders& Headers,
		const FStompRequestCompleted& Receipt) override;
	void SendText(const FString& Destination, const FString& Body, const FStompRequestCompleted& Receipt) override;
	void SendBytes(const FString& Destination, const TArray<uint8>& Body, const FStompRequestCompleted& Receipt) override;
	FStompConnectedEvent& OnConnected() override { return ConnectedEvent; }
	FStompConnectionErrorEvent& OnConnectionError() override { return ConnectionErrorEvent; }
	FStompErrorEvent& OnError() override { return ErrorEvent; }
	FStompClosedEvent& OnClosed() override { return ClosedEvent; }
	bool Tick(float DeltaTime) override;

	// The threaded-tick function: sends a heart-beat (a lone LF) when enabled and a whole interval
	// passed without an outgoing frame. Client is only printed. The seconds until the next one may be
	// due (WebSocketTickNotDue while heart-beats are off).
	static double SendHeartbeatIfIdle(FStompHeartbeatState& State, IWebSocket& Socket, const void* Client, double Now);

private:
	struct FPendingReceipt
	{
		FStompRequestCompleted Callback;
		double SentTime = 0.0;
	};

	void WriteFrame(FStompFrame& Frame, const FStompRequestCompleted& Receipt);
	// Ends the connection from this side (a limit passed, a silent server): the socket closes with
	// Code and Reason, and its close brings OnClosed.
	void FailConnection(int32 Code, const FString& Reason);
	FString GenerateId(const FStompFrame& Frame);
	void UnbindSocket();

	void HandleSocketConnected();
	void HandleSocketConnectionError(const FString& Error);
	void HandleSocketClosed(int32 StatusCode, const FString& Reason, bool bWasClean);
	// Pin is the reference that keeps the client alive for the call.
	void HandleRawData(const TStrongPtr<FStompClient>& Pin, const void* Data, uint64 Size, uint64 BytesRemaining);
	void ReceiveRawData(const void* Data, uint64 Size, uint64 BytesRemaining);
	// While received bytes are parsed: true once only the call's own pin holds the client.
	bool IsReleasedByOwner() const;
	void HandleFrame(const TStrongPtr<FStompFrame>& Frame);
	void HandleConnected(const FStompFrame& Frame);
	void HandleDisconnectReceipt(bool bSuccess, const FString& Error);

	double Now() const { return Environment.Clock.Invoke(); }

	TWeakRef<FStompClient> Self;
	FStompConnectedEvent ConnectedEvent;
	FStompConnectionErrorEvent ConnectionErrorEvent;
	FStompErrorEvent ErrorEvent;
	FStompClosedEvent ClosedEvent;
	TStrongPtr<IWebSocket> Socket;
	TArray<uint8> ReceiveBuffer;
	// Holds the frame being parsed between received WebSocket frames.
	FStompParser Parser;
	FStompHeaders ConnectHeaders;
	uint64 IdCounter = 0;
	THashMap<FString, FStompSubscriptionEvent> Subscriptions;
	THashMap<FString, FPendingReceipt> PendingReceipts;
	TStrongPtr<FStompHeartbeatState> Heartbeat;
	// 100-nanosecond units.
	int64 ClientHeartbeatInterval = 300000000;
	int64 RequestedServerHeartbeatInterval = 0;
	int64 NegotiatedClientHeartbeat = 0;
	int64 NegotiatedServerHeartbeat = 0;
	double LastFrameTime = 0.0;
	// What the connection speaks once CONNECTED named a version.
	EStompVersion Version = EStompVersion::V12;
	bool bHeartbeatMissingReported = false;
	bool bIsConnected = false;
	// From Connect until CONNECTED or the connection error that ends the attempt: an attempt ends
	// in exactly one of the two, whatever the server sends or however the socket ends.
	bool bIsConnecting = false;
	bool bIsDisconnecting = false;
	FString SessionId;
	FString ServerString;
	FString ProtocolVersion;

	FStompClientEnvironment Environment;
	// The socket event bindings of the last Connect, removed before binding again.
	FDelegateId ConnectedHandle = 0;
	FDelegateId ConnectionErrorHandle = 0;
	FDelegateId ClosedHandle = 0;
	FDelegateId RawDataHandle = 0;
	// The pin of the HandleRawData call under way, or null.
	const TStrongPtr<FStompClient>* DispatchPin = nullptr;
};
