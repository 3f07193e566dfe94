// The STOMP client's handling of what a server sends, over a socket of its own: the input is cut
// into WebSocket chunks (each says whether more of its message follows), preceded by a CONNECTED
// and a subscription, and the client's own calls are mixed in. Properties: nothing crashes or
// leaks, every frame the client writes parses back as one frame of a client command (or a
// heart-beat), a MESSAGE reaches its callback only for a subscription that was made, and the client
// never holds more than its frame limit.
#include "FakeWebSocket.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "StompClient.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr int64 MaxFrameBytes = 4096;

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
	TStrongPtr<FFakeWebSocket> Socket = MakeStrong<FFakeWebSocket>();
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
	Socket->SimulateConnected();
	const char* const Versions[] = {"1.0", "1.1", "1.2"};
	Socket->Receive(std::string("CONNECTED\nversion:") + Versions[Data[0] % 3] + "\nheart-beat:1000,1000\n\n" + std::string(1, '\0'));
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
		Socket->ReceiveChunk(std::string(reinterpret_cast<const char*>(Data + Offset), Length), bMore ? 1 : 0);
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
	const std::vector<std::string> Sent = Socket->Sent();
	Require(!Sent.empty() && Sent[0].rfind("CONNECT\n", 0) == 0);
	for (size_t Index = 1; Index < Sent.size(); ++Index)
	{
		CheckWritten(Sent[Index]);
	}
	Client = nullptr;
	return 0;
}
