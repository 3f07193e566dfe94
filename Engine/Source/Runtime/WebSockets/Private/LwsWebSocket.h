// FLwsWebSocket: IWebSocket over libwebsockets. The owner's calls and every event run on the
// ticking thread; connecting, writing, reading and closing run on the manager's libwebsockets
// thread (ConnectInternal, LwsThreadTick and LwsCallback). State crosses the threads under
// StateLock; data crosses through lock-free queues.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "IWebSocket.h"
#include "LwsQueue.h"
#include "LwsReceivedText.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <atomic>

struct lws;
class FLwsWebSocketsManager;

enum class ELwsWebSocketState : uint8
{
	None = 0,
	StartConnecting = 1,
	Connecting = 2,
	Connected = 3,
	ClosingByRequest = 4,
	Closed = 5,
	Error = 6,
};

// "None" .. "Error"; "Unknown" for any other value.
const TCHAR* LexToString(ELwsWebSocketState State);

// One queued outgoing frame: the library's pre-padding, then the data. The library takes a frame
// whole (it buffers what the socket does not take at once), so a frame is written in one call.
struct FLwsSendBuffer
{
	uint8 bIsBinary = 0;
	TArray<uint8> Payload;

	int32 GetDataSize() const;
};

struct FLwsReceivedText
{
	FString Text;
	bool bIsLastFragment = false;
	// What the frame's chunks cost against the received-data limit.
	int64 Cost = 0;
};

struct FLwsReceivedRaw
{
	TArray<uint8> Data;
	uint64 BytesRemaining = 0;
};

class FLwsWebSocket final : public IWebSocket
{
public:
	FLwsWebSocket(const FString& InUrl, const TArray<FString>& InProtocols, const FString& InUpgradeHeader);
	~FLwsWebSocket() override;
	FLwsWebSocket(const FLwsWebSocket&) = delete;
	FLwsWebSocket& operator=(const FLwsWebSocket&) = delete;

	void SetSelf(const TStrongPtr<FLwsWebSocket>& InSelf) { Self = InSelf; }
	// Marks the socket as made with an upgrade header that cannot be sent: every Connect then ends
	// in OnConnectionError naming the header, and nothing goes on the wire.
	void SetInvalidUpgradeHeader(const FString& Name);

	void Connect() override;
	void Close(int32 Code = 1000, const FString& Reason = FString()) override;
	bool IsConnected() override;
	void SendText(const FString& Text) override;
	void Send(const void* Data, int32 Size, bool bIsBinary) override;
	FString GetRemoteAddress() override;
	TMaybe<uint16> GetRemotePort() override;
	TMaybe<uint16> GetLocalPort() override;

	FWebSocketConnectedEvent& OnConnected() override { return ConnectedEvent; }
	FWebSocketConnectionErrorEvent& OnConnectionError() override { return ConnectionErrorEvent; }
	FWebSocketClosedEvent& OnClosed() override { return ClosedEvent; }
	FWebSocketMessageEvent& OnTextMessage() override { return TextMessageEvent; }
	FWebSocketTextFragmentEvent& OnTextFragment() override { return TextFragmentEvent; }
	FWebSocketRawMessageEvent& OnRawData() override { return RawDataEvent; }
	FWebSocketMessageSentEvent& OnTextSent() override { return TextSentEvent; }

	// The libwebsockets thread: starts the connection; false when it could not be started (the
	// state is then Error with the reason).
	bool ConnectInternal(FLwsWebSocketsManager& Manager);
	// The libwebsockets thread, once per loop while ticking: a requested close and writable requests.
	void LwsThreadTick();
	// The libwebsockets thread: whether a frame or a close waits for the next service pass.
	bool HasWorkForServiceThread();
	// The libwebsockets thread: one callback of the library for this socket.
	int32 LwsCallback(lws* Wsi, int32 Reason, void* User, void* In, uint64 Len);

	// The ticking thread: state change, OnConnected and received data.
	void GameThreadTick();
	// The ticking thread, once the libwebsockets thread has handed the socket back: the final event.
	void GameThreadFinalize();

	ELwsWebSocketState GetState();
	int32 GetIdentifier() const { return Identifier; }

private:
	void SetState(ELwsWebSocketState NewState);
	void FailConnect(const FString& Reason);
	// Any thread: queues one frame; false when it was refused (bad arguments, or the send-queue
	// limit, which also closes the connection).
	bool QueueFrame(const void* Data, int32 Size, bool bIsBinary);
	void SendFromQueue();
	// False when the chunk passed the received-data limit (the connection is then being failed).
	bool ReceiveChunk(lws* InWsi, const uint8* Data, uint64 Size);
	// Any thread: the owner's close, or the socket's own (a queue limit), under StateLock.
	void RequestClose(int32 Code, const FString& Reason, bool bLocalFailure);
	void WakeServiceThread();
	// Whether the owner itself asked to close (the socket's own close at a queue limit does not
	// count): nothing received is delivered after that. Read under StateLock, as the owner may ask
	// from a threaded-tick function.
	bool HasOwnerClosed();
	// The ticking thread: OnConnected once the connection opened, even when it has ended since.
	void ReportStateChange();
	// The ticking thread: received records, up to Budget bytes of cost, unless the owner closed.
	void DeliverReceived(int64 Budget);
	void ResetQueues();

	TWeakRef<FLwsWebSocket> Self;
	FRecursiveMutex StateLock;
	ELwsWebSocketState State = ELwsWebSocketState::None;
	FString CloseReason;
	uint16 CloseCode = 0;
	bool bWasClean = false;
	// Under StateLock: set when the handshake completed, for the connection's whole life.
	bool bEstablished = false;
	std::atomic<ELwsWebSocketState> LastGameThreadState{ELwsWebSocketState::None};
	// The ticking thread: whether OnConnected went out for the current connection.
	bool bConnectedBroadcast = false;
	uint32 RequestedCloseCode = 0;
	TArray<uint8> RequestedCloseReason;
	// Set when the socket closes the connection itself (a queue limit passed): the final event
	// reports this code and reason, not clean.
	uint16 LocalFailureCode = 0;
	FString LocalFailureReason;
	// Bytes waiting in ReceivedRawQueue and ReceivedTextQueue for the owner, and in SendQueue for the
	// peer; each is bounded by the manager's limits.
	std::atomic<int64> QueuedReceivedBytes{0};
	std::atomic<int64> QueuedSendBytes{0};
	int64 MaxQueuedReceivedBytes = 0;
	int64 MaxQueuedSendBytes = 0;
	bool bNeedsWritableRequest = true;
	// The libwebsockets thread: set once a close this side asked for went to the library, which
	// then sends the close frame and waits for the peer's answer. A later writable callback must
	// leave it to that: ending the connection then would reset it, and the peer would lose the
	// close frame if it had not read it yet.
	bool bCloseHandedToLibrary = false;

	FWebSocketConnectedEvent ConnectedEvent;
	FWebSocketConnectionErrorEvent ConnectionErrorEvent;
	FWebSocketClosedEvent ClosedEvent;
	FWebSocketMessageEvent TextMessageEvent;
	FWebSocketTextFragmentEvent TextFragmentEvent;
	FWebSocketRawMessageEvent RawDataEvent;
	FWebSocketMessageSentEvent TextSentEvent;

	lws* Wsi = nullptr;
	FString Url;
	TArray<FString> Protocols;
	FString UpgradeHeader;
	bool bWantsMessageEvents = false;
	bool bWantsRawMessageEvents = false;
	FString ReceiveBuffer;
	// The cost of the chunks in ReceiveBuffer.
	int64 ReceivedTextCost = 0;
	// Carries a character cut by a chunk's or frame's end to the next chunk of the same message.
	FLwsTextAssembler TextAssembler;
	TLwsQueue<FLwsReceivedRaw> ReceivedRawQueue;
	TLwsQueue<FLwsReceivedText> ReceivedTextQueue;
	TLwsQueue<FLwsSendBuffer> SendQueue;
	int32 Identifier = 0;
	FString InvalidUpgradeHeader;
	bool bHasInvalidUpgradeHeader = false;
	// Set when the handshake headers did not fit the library's buffer (the connect then fails).
	bool bHeaderDidNotFit = false;
	// The libwebsockets thread: when the peer last showed it is alive (the connection's start, or
	// its answer to a ping), and how long a silence the manager's idle policy lets pass before the
	// library drops the connection; a drop after such a silence is reported as the peer's death.
	double LastSignOfLifeSeconds = 0.0;
	double HangUpAfterSeconds = 0.0;
};
