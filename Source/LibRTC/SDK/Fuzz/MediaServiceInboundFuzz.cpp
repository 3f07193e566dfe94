// The media-service client's handling of what a media service sends, over a socket of its own: the
// input is cut into messages at 0x1E and each message into text fragments at 0x1F, received during
// a join; then the media connection succeeds, time passes and the client leaves. Properties: nothing
// crashes or leaks, every frame the client writes is the keep-alive or a JSON object whose first
// member is its type, and leaving leaves the conference without a socket or a pending join.
#include "FakeWebSocket.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Json/JsonVariant.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Sessions/SessionRegistry.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
class FSockets final : public IMediaWebSocketFactory
{
public:
	TStrongPtr<IWebSocket> CreateWebSocket(const FString&, const FString&) override
	{
		Last = MakeStrong<FFakeWebSocket>();
		Last->RemoteAddress = u"127.0.0.2";
		return Last;
	}
	TStrongPtr<FFakeWebSocket> Last;
};

// The negotiation answers at once: a connection that presents nothing, then success.
class FInstantNegotiation final : public IRtcpNegotiation
{
	class FNoStreams final : public IRtcpMediaConnection
	{
	public:
		bool IsStreamPresented(EStreamMedia, const FString&) override { return false; }
		TStrongPtr<FRtcpIncomingAudioChannel> CreateIncomingAudioChannel(const FString&, TCallable<void(const FAudioFrame&)>) override
		{
			return TStrongPtr<FRtcpIncomingAudioChannel>();
		}
	};

public:
	void Negotiate(FRtcpConnectionWrapper& Wrapper) override
	{
		Wrapper.OnRtcpConnectionCreated(MakeStrong<FNoStreams>());
		Wrapper.OnNegotiationFinished();
	}
	void ClearRtcpConnection(TStrongPtr<IRtcpMediaConnection>, TCallable<void()> Completion) override { Completion.Invoke(); }
};

void CheckSent(const FFakeWebSocket& Socket)
{
	for (const std::string& Frame : Socket.Sent())
	{
		if (Frame == " ")
		{
			continue;
		}
		FJsonVariant Root;
		Require(ParseJsonUtf8(Frame.data(), static_cast<int32>(Frame.size()), Root));
		Require(Root.GetKind() == EJsonVariantKind::Object);
		Require(Frame.rfind("{\"type\":\"", 0) == 0);
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	// Never destroyed: the fuzzer exits without unwinding.
	static TStrongPtr<FSessionRegistry>* Sessions = [] {
		auto* Made = new TStrongPtr<FSessionRegistry>(MakeStrong<FSessionRegistry>());
		(*Made)->InitSession(1);
		return Made;
	}();
	TStrongPtr<FSockets> Sockets = MakeStrong<FSockets>();
	TStrongPtr<FMediaServiceClient> Client = MakeStrong<FMediaServiceClient>(*Sessions, TStrongPtr<FRtcpClient>(), Sockets);
	Client->WeakSelf = Client;
	Client->SetSignalingRunnerForTesting([](TCallable<void()> Task) { Task.Invoke(); });
	Client->SetNegotiationFactory([](const FConferencePtr&) { return TStrongPtr<IRtcpNegotiation>(MakeStrong<FInstantNegotiation>()); });

	FConferenceSettings Settings;
	Settings.MediaServerUrl = u"wss://127.0.0.1/r";
	Settings.bVideoEnabled = Size % 2 == 1;
	Settings.bReservedAudioStreams = Size % 3 == 1;
	TStrongPtr<FConference> Conference = MakeConference(1, 1, u"me", Settings);
	Client->JoinConference(Conference, [](const FConferencePtr&, int32, const FString&) {});
	TStrongPtr<FFakeWebSocket> Socket = Sockets->Last;
	// The socket's events reach the client on the session's tick.
	const TStrongPtr<ITickService> Tick = (*Sessions)->GetTickService(1);
	Socket->SimulateConnected();
	Tick->Tick(0.0f);

	const std::string Input(reinterpret_cast<const char*>(Data), Size);
	size_t Start = 0;
	while (Start <= Input.size())
	{
		const size_t End = std::min(Input.find('\x1e', Start), Input.size());
		const std::string Message = Input.substr(Start, End - Start);
		size_t Piece = 0;
		while (true)
		{
			const size_t Cut = Message.find('\x1f', Piece);
			const bool bLast = Cut == std::string::npos;
			if (Sockets->Last.Get() != Socket.Get())
			{
				break;
			}
			Socket->ReceiveText(Message.substr(Piece, bLast ? std::string::npos : Cut - Piece), bLast);
			Tick->Tick(0.0f);
			if (bLast)
			{
				break;
			}
			Piece = Cut + 1;
		}
		Start = End + 1;
	}
	if (TStrongPtr<FRtcpConnectionWrapper> Wrapper = Conference->RtcpConnectionWrapper)
	{
		Wrapper->ReportMediaConnectionResult(true, FString(), 1);
	}
	Tick->Tick(6.0f);
	CheckSent(*Socket);
	Client->LeaveConference(Conference, [](const FConferencePtr&, int32, const FString&) {});
	Require(!Conference->ControlChannel.IsValid());
	Require(!Conference->JoinCompletion.IsSet());
	Tick->Tick(60.0f);
	return 0;
}
