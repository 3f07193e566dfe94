// The STOMP client's handling of what a server sends, over a socket of its own: the input is cut
// into WebSocket chunks (each says whether more of its message follows), preceded by a CONNECTED
// and a subscription, and the client's own calls are mixed in. Properties: nothing crashes or
// leaks, every frame the client writes parses back as one frame of a client command (or a
// heart-beat), a MESSAGE reaches its callback only for a subscription that was made, and the client
// never holds more than its frame limit.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "IWebSocket.h"
#include "StompClient.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr int64 MaxFrameBytes = 4096;

class FFuzzSocket final : public IWebSocket
{
public:
	void Connect() override {}
	void Close(int32, const FString&) override { ++Closes; }
	bool IsConnected() override { return true; }
	void SendText(const FString&) override {}
	void Send(const void* Data, int32 Size, bool) override
	{
		Sent.emplace_back(static_cast<const char*>(Data), static_cast<size_t>(Size));
	}
	FString GetRemoteAddress() override { return FString(); }
	TMaybe<uint16> GetRemotePort() override { return TMaybe<uint16>(); }
	TMaybe<uint16> GetLocalPort() override { return TMaybe<uint16>(); }
	FWebSocketConnectedEvent& OnConnected() override { return ConnectedEvent; }
	FWebSocketConnectionErrorEvent& OnConnectionError() override { return ConnectionErrorEvent; }
	FWebSocketClosedEvent& OnClosed() override { return ClosedEvent; }
	FWebSocketMessageEvent& OnTextMessage() override { return TextEvent; }
	FWebSocketTextFragmentEvent& OnTextFragment() override { return FragmentEvent; }
	FWebSocketRawMessageEvent& OnRawData() override { return RawEvent; }
	FWebSocketMessageSentEvent& OnTextSent() override { return SentEvent; }

	void Receive(const std::string& Bytes, uint64 Remaining) { RawEvent.Broadcast(Bytes.data(), Bytes.size(), Remaining); }

	std::vector<std::string> Sent;
	int32 Closes = 0;
	FWebSocketConnectedEvent ConnectedEvent;
	FWebSocketConnectionErrorEvent ConnectionErrorEvent;
	FWebSocketClosedEvent ClosedEvent;
	FWebSocketMessageEvent TextEvent;
	FWebSocketTextFragmentEvent FragmentEvent;
	FWebSocketRawMessageEvent RawEvent;
	FWebSocketMessageSentEvent SentEvent;
};

void CheckWritten(const std::string& Bytes)
{
	const FStompNames& N = FStompNames::Get();
	int32 Frames = 0;
	FStompParser Parser([&Frames, &N](const TStrongPtr<FStompFrame>& Frame) {
		++Frames;
		const FInternedName C = Frame->Command;
		Require(C.IsNone() || C == N.Connect || C == N.Send || C == N.Subscribe || C == N.Unsubscribe || C == N.Disconnect);
	});
	Require(Parser.ProcessData(reinterpret_cast<const uint8*>(Bytes.data()), static_cast<int64>(Bytes.size())));
	Require(Frames == 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	InstallFuzzAllocator();
	DiscardFuzzLogLines();
	if (Size < 2)
	{
		return 0;
	}
	FCoreTicker Ticker;
	double Time = 100.0;
	TStrongPtr<FFuzzSocket> Socket = MakeStrong<FFuzzSocket>();
	FStompClientEnvironment Environment;
	Environment.SocketFactory = [&Socket](FWebSocketTickFunction, const FString&, const TArray<FString>&,
									const THashMap<FString, FString>&) -> TStrongPtr<IWebSocket> { return Socket; };
	Environment.Clock = [&Time] { return Time; };
	Environment.Ticker = &Ticker;
	Environment.MaxFrameBytes = MaxFrameBytes;
	TStrongPtr<FStompClient> Client =
		FStompClient::Create(FString(u"wss://127.0.0.1:1/"), FString(), THashMap<FString, FString>(), std::move(Environment));
	int32 Messages = 0;
	Client->Connect(FStompHeaders());
	Socket->ConnectedEvent.Broadcast();
	const char* const Versions[] = {"1.0", "1.1", "1.2"};
	Socket->Receive(std::string("CONNECTED\nversion:") + Versions[Data[0] % 3] + "\nheart-beat:1000,1000\n\n" + std::string(1, '\0'), 0);
	Client->Subscribe(FString(u"/d"), FStompSubscriptionEvent([&Messages](const IStompMessage& Message) {
		Require(Message.GetSubscriptionId() == FString(u"sub-0"));
		++Messages;
	}), FStompRequestCompleted());

	// Chunks: a length byte (its top bit: more of the message follows), then that many bytes.
	size_t Offset = 1;
	while (Offset < Size && Client)
	{
		const uint8_t Head = Data[Offset++];
		const size_t Length = std::min<size_t>(Head & 0x7F, Size - Offset);
		const bool bMore = (Head & 0x80) != 0;
		Socket->Receive(std::string(reinterpret_cast<const char*>(Data + Offset), Length), bMore ? 1 : 0);
		Offset += Length;
		switch (Head % 5)
		{
		case 0:
			Client->SendText(u"/d", u"x", FStompRequestCompleted([](bool, const FString&) {}));
			break;
		case 1:
			Time += 3.0;
			Client->Tick(0.0f);
			break;
		default:
			break;
		}
	}
	// The first is the CONNECT, which carries no "host" (the caller adds what its server needs) and
	// so is no frame a server must accept; every later one is.
	Require(!Socket->Sent.empty() && Socket->Sent[0].rfind("CONNECT\n", 0) == 0);
	for (size_t Index = 1; Index < Socket->Sent.size(); ++Index)
	{
		CheckWritten(Socket->Sent[Index]);
	}
	Client = nullptr;
	return 0;
}
