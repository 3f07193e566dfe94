/*
 * A web socket without a connection: outgoing frames are recorded, and the test raises the
 * incoming events itself. Mutex covers only SentFrames, so sending and inspecting may happen on
 * different threads, while the connection state and the close record are not guarded by it.
 */
#include "FakeWebSocket.h"

#include "String/CharConversion.h"

void FFakeWebSocket::Close(int32 Code, const FString& /*Reason*/)
{
	// Only records the call. The socket stays connected until the test calls SimulateClosed.
	++CloseCalls;
	LastCloseCode = Code;
}

void FFakeWebSocket::SendText(const FString& Text)
{
	const FWideToUtf8 Utf8(*Text);
	// Send has released Mutex by the time the event fires, so a handler may call Sent or
	// ClearSent.
	Send(Utf8.Get(), Utf8.Length(), false);
	SentEvent.Broadcast(Text);
}

void FFakeWebSocket::Send(const void* Data, int32 Size, bool /*bIsBinary*/)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	SentFrames.emplace_back(static_cast<const char*>(Data), static_cast<size_t>(Size));
}

void FFakeWebSocket::SimulateConnected()
{
	bConnected = true;
	ConnectedEvent.Broadcast();
}

void FFakeWebSocket::SimulateConnectionError(const FString& Error)
{
	ConnectionErrorEvent.Broadcast(Error);
}

void FFakeWebSocket::SimulateClosed(int32 Code, const FString& Reason, bool bWasClean)
{
	bConnected = false;
	ClosedEvent.Broadcast(Code, Reason, bWasClean);
}

void FFakeWebSocket::Receive(const std::string& Frame, const std::vector<size_t>& ChunkSizes)
{
	size_t Offset = 0;
	for (size_t Size : ChunkSizes)
	{
		// Clamps to what is left. A frame of 10 bytes with sizes 4 and 3 arrives as 4, 3 and 3
		// bytes, with 6, 3 and 0 remaining.
		Size = Size < Frame.size() - Offset ? Size : Frame.size() - Offset;
		RawEvent.Broadcast(Frame.data() + Offset, Size, Frame.size() - Offset - Size);
		Offset += Size;
	}
	// Sent even when nothing is left, so sizes that cover the whole frame are followed by an empty
	// chunk.
	RawEvent.Broadcast(Frame.data() + Offset, Frame.size() - Offset, 0);
}

void FFakeWebSocket::ReceiveChunk(const std::string& Bytes, uint64 BytesRemaining)
{
	RawEvent.Broadcast(Bytes.data(), Bytes.size(), BytesRemaining);
}

void FFakeWebSocket::ReceiveText(const std::string& Text, bool bLast)
{
	const FString Wide = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text.data()), static_cast<int32>(Text.size()));
	// The same text goes to both events, but only the fragment event learns whether it is the last
	// piece.
	TextEvent.Broadcast(Wide);
	FragmentEvent.Broadcast(Wide, bLast);
}

std::vector<std::string> FFakeWebSocket::Sent() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return SentFrames;
}

void FFakeWebSocket::ClearSent()
{
	std::lock_guard<std::mutex> Lock(Mutex);
	SentFrames.clear();
}
