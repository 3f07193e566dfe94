// A WebSocket without a network for tests of its users: it records what is sent (each Send and
// SendText as one frame), counts Connect and Close calls, and broadcasts its events when the test
// asks, on the test's thread. Raw data is fed as the chunks a test chooses.
#pragma once

#include "IWebSocket.h"

#include <mutex>
#include <string>
#include <vector>

class FFakeWebSocket final : public IWebSocket
{
public:
	void Connect() override { ++ConnectCalls; }
	void Close(int32 Code, const FString& Reason) override;
	bool IsConnected() override { return bConnected; }
	void SendText(const FString& Text) override;
	// Any thread (heart-beat senders call it from theirs).
	void Send(const void* Data, int32 Size, bool bIsBinary) override;
	FString GetRemoteAddress() override { return RemoteAddress; }
	TMaybe<uint16> GetRemotePort() override { return RemotePort; }
	TMaybe<uint16> GetLocalPort() override { return LocalPort; }
	FWebSocketConnectedEvent& OnConnected() override { return ConnectedEvent; }
	FWebSocketConnectionErrorEvent& OnConnectionError() override { return ConnectionErrorEvent; }
	FWebSocketClosedEvent& OnClosed() override { return ClosedEvent; }
	FWebSocketMessageEvent& OnTextMessage() override { return TextEvent; }
	FWebSocketTextFragmentEvent& OnTextFragment() override { return FragmentEvent; }
	FWebSocketRawMessageEvent& OnRawData() override { return RawEvent; }
	FWebSocketMessageSentEvent& OnTextSent() override { return SentEvent; }

	// Events on demand.
	void SimulateConnected();
	void SimulateConnectionError(const FString& Error);
	void SimulateClosed(int32 Code, const FString& Reason, bool bWasClean = true);
	// One WebSocket frame, in chunks of the given sizes (the rest in a last chunk); each chunk
	// tells how many bytes of the frame are still to come.
	void Receive(const std::string& Frame, const std::vector<size_t>& ChunkSizes = {});
	// One chunk that claims BytesRemaining more bytes of its frame.
	void ReceiveChunk(const std::string& Bytes, uint64 BytesRemaining);
	// One received text frame, through the text and text-fragment events; bLast ends its message.
	void ReceiveText(const std::string& Text, bool bLast = true);

	// The frames sent so far, each as its bytes.
	std::vector<std::string> Sent() const;
	void ClearSent();

	int ConnectCalls = 0;
	int CloseCalls = 0;
	int32 LastCloseCode = 0;
	bool bConnected = false;
	// What the address and port getters answer.
	FString RemoteAddress;
	TMaybe<uint16> RemotePort;
	TMaybe<uint16> LocalPort;

private:
	FWebSocketConnectedEvent ConnectedEvent;
	FWebSocketConnectionErrorEvent ConnectionErrorEvent;
	FWebSocketClosedEvent ClosedEvent;
	FWebSocketMessageEvent TextEvent;
	FWebSocketTextFragmentEvent FragmentEvent;
	FWebSocketRawMessageEvent RawEvent;
	FWebSocketMessageSentEvent SentEvent;
	mutable std::mutex Mutex;
	std::vector<std::string> SentFrames;
};
