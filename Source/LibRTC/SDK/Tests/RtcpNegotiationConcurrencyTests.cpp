// The SDP negotiation of a conference over the RTCP client's real threads and a scripted peer
// connection: the offer the connection is given is the writer's text byte for byte, the answer
// comes back with the server's SSRCs, its fingerprint goes out once, a second negotiation waits for
// the first one's local answer, a refused offer applies nothing, and results reach the result
// callable once and then the failure listeners once. The test ticks the session itself and drains
// the signalling thread between ticks; nothing waits on time.
#include "Conferences/Conference.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/MediaService/RtcpNegotiation.h"
#include "Protocols/MediaService/SdpOffer.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "RtcpScriptedPeerConnection.h"
#include "RtcpTestPlatform.h"
#include "Sessions/TickService.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// A server answer as WebRTC would write it: local SSRCs of its own choosing in both sections.
const std::string ScriptedAnswer = "v=0\r\n"
								   "o=- 99 2 IN IP4 127.0.0.1\r\n"
								   "s=-\r\n"
								   "t=0 0\r\n"
								   "m=audio 9 UDP/TLS/RTP/SAVPF 100\r\n"
								   "a=fingerprint:sha-256 CL:IE:NT\r\n"
								   "a=ssrc:4242 cname:local\r\n"
								   "a=ssrc:4242 msid:local audio\r\n"
								   "m=video 9 UDP/TLS/RTP/SAVPF 101\r\n"
								   "a=ssrc:4343 cname:local\r\n";
const std::string RewrittenAnswer = "v=0\r\n"
									"o=- 99 2 IN IP4 127.0.0.1\r\n"
									"s=-\r\n"
									"t=0 0\r\n"
									"m=audio 9 UDP/TLS/RTP/SAVPF 100\r\n"
									"a=fingerprint:sha-256 CL:IE:NT\r\n"
									"a=ssrc:7001 cname:local\r\n"
									"a=ssrc:7001 msid:local audio\r\n"
									"m=video 9 UDP/TLS/RTP/SAVPF 101\r\n"
									"a=ssrc:7002 cname:local\r\n";

FRtcpMediaOptions VideoJoinRes()
{
	FRtcpMediaOptions Options;
	Options.IceUfrag = FString(u"srvufrag");
	Options.IcePwd = FString(u"srvpassword0123456789");
	Options.Fingerprint = FString(u"sha-256 AB:CD");
	Options.CandidateHosts.Add(FString(u"127.0.0.1"));
	Options.UdpPort = 40000;
	Options.TlsPort = 443;
	Options.PacketTime = 20;
	Options.AudioSsrc = 7001;
	Options.VideoSsrc = 7002;
	Options.bVideoEnabled = true;
	Options.VideoCodecs.Add(FString(u"VP8"));
	return Options;
}

class RtcpNegotiationConcurrency : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(InitPlatformOnCores(ProcessCoreMask()), EResultCode::Success);
		GScriptedFactory = &Factory;
		SetPeerConnectionFactoryMakerForTesting(&MakeScriptedFactory);
		Tick->Start();
	}
	void TearDown() override
	{
		Wrapper.Reset();
		Drain();
		SetPeerConnectionFactoryMakerForTesting(nullptr);
		GScriptedFactory = nullptr;
		ShutdownPlatform();
	}

	void MakeWrapper(FRtcpMediaOptions Options)
	{
		FStreamSet Streams;
		Streams.AudioMapping = MakeStrong<FPlainStreamPoolWrapper>(EStreamMedia::Audio);
		Streams.VideoMapping = MakeStrong<FPlainStreamPoolWrapper>(EStreamMedia::Video);
		Wrapper = MakeRtcpConnectionWrapper(FRtcpNegotiation::Create(Tick, FRtcpClient::Get()), std::move(Options), std::move(Streams),
			FDataChannelCallbacks(), [this](const FString& Fingerprint) { Heard.push_back("join_update " + Utf8Of(Fingerprint)); });
		Wrapper->SetEventCallbacks([this](const TStrongPtr<IRtcpMediaConnection>&) { Heard.push_back("created"); },
			[this](bool bSuccess, const FString& Text, int32 Code) {
				Heard.push_back("result " + std::to_string(bSuccess) + " " + std::to_string(Code) + " " + Utf8Of(Text));
			});
		Wrapper->SubscribeFailure([this](int32 Code, const FString& Text) {
			Heard.push_back("failure " + std::to_string(Code) + " " + Utf8Of(Text));
		});
		TStrongPtr<FParticipant> Remote = MakeStrong<FParticipant>();
		Remote->Id = FString(u"b");
		Wrapper->VideoStreams.Add(FVideoStreamEntry{Remote, 1111, 1112, false, true, {}});
	}

	// Runs what the signalling thread holds, then one tick, a few times over: every step of the
	// negotiation hands over between the two, so the chain settles without waiting on time.
	void Drain()
	{
		for (int Round = 0; Round < 8; ++Round)
		{
			OnSignaling([] {});
			Tick->Tick(0.0f);
		}
	}
	template <typename TBody>
	void OnSignaling(TBody Body)
	{
		Thread* Signaling = FRtcpClient::Get()->FindThread(EThreadContext::Signaling);
		ASSERT_TRUE(Signaling && Signaling->BlockingCall(Body));
	}
	// What the scripted connection was asked, read on the thread that writes it.
	std::vector<std::string> Calls()
	{
		std::vector<std::string> Out;
		OnSignaling([&] { Out = Factory.Connection ? Factory.Connection->Calls : std::vector<std::string>(); });
		return Out;
	}
	void RaiseIce(PeerConnectionInterface::IceConnectionState State)
	{
		OnSignaling([&] { Factory.Observer->OnIceConnectionChange(State); });
		Drain();
	}
	std::string ExpectedOffer()
	{
		FSdpOfferInput Input;
		Input.Options = &Wrapper->GetOptions();
		Input.VideoStreams = &Wrapper->VideoStreams;
		Input.AudioPool = Wrapper->GetStreams().AudioMapping.Get();
		Input.VideoPool = Wrapper->GetStreams().VideoMapping.Get();
		Input.bOwnVideoMuted = Wrapper->bOwnVideoMuted;
		Input.SupportedVideoFormats = {FRtcpVideoFormat{FString(u"VP8"), {}}};
		return Utf8Of(WriteSdpOffer(*BuildSdpOfferDescription(Input).GetIf<0>()));
	}

	FScriptedFactory Factory;
	TStrongPtr<FTickService> Tick = MakeStrong<FTickService>();
	TStrongPtr<FRtcpConnectionWrapper> Wrapper;
	std::vector<std::string> Heard;
};

std::vector<std::string> Only(const std::vector<std::string>& Calls, const std::string& Prefix)
{
	std::vector<std::string> Out;
	for (const std::string& Call : Calls)
	{
		if (Call.rfind(Prefix, 0) == 0)
		{
			Out.push_back(Call);
		}
	}
	return Out;
}
} // namespace

TEST_F(RtcpNegotiationConcurrency, TheWrittenOfferIsAppliedAndTheAnswerComesBackWithTheServersSsrcs)
{
	MakeWrapper(VideoJoinRes());
	Wrapper->StartNegotiation();
	Wrapper->StartNegotiation();
	OnSignaling([&] {});
	Drain();
	ASSERT_TRUE(Factory.Connection);
	ASSERT_TRUE(Factory.Observer);
	std::vector<std::string> Remote;
	std::vector<std::string> Local;
	OnSignaling([&] {
		Remote = Factory.Connection->RemoteSdps;
		Local = Factory.Connection->LocalSdps;
	});
	ASSERT_EQ(Remote.size(), 2u) << "the pending negotiation ran after the first one's answer";
	EXPECT_EQ(Remote[0], ExpectedOffer());
	EXPECT_NE(Remote[0].find("a=sendonly"), std::string::npos) << "own video starts muted";
	EXPECT_EQ(Local, (std::vector<std::string>{Answer, Answer})) << "the default answer holds no ssrc line";
	EXPECT_EQ(Only(Calls(), "Set"), (std::vector<std::string>{"SetRemoteDescription offer", "SetLocalDescription answer",
										 "SetRemoteDescription offer", "SetLocalDescription answer"}));
	EXPECT_EQ(Heard, std::vector<std::string>{"created"}) << "the default answer has no fingerprint: no join_update";

	// Own video unmuted: a new offer; this answer has a fingerprint and SSRCs of its own.
	OnSignaling([&] { Factory.Connection->AnswerSdp = ScriptedAnswer; });
	Wrapper->bOwnVideoMuted = false;
	Wrapper->StartNegotiation();
	Drain();
	OnSignaling([&] {
		Remote = Factory.Connection->RemoteSdps;
		Local = Factory.Connection->LocalSdps;
	});
	ASSERT_EQ(Remote.size(), 3u);
	EXPECT_EQ(Remote[2], ExpectedOffer());
	EXPECT_NE(Remote[2].find("a=sendrecv\r\na=extmap:2"), std::string::npos);
	ASSERT_EQ(Local.size(), 3u);
	EXPECT_EQ(Local[2], RewrittenAnswer);

	RaiseIce(PeerConnectionInterface::kIceConnectionConnected);
	EXPECT_EQ(Heard, (std::vector<std::string>{"created", "join_update sha-256 CL:IE:NT", "result 1 0 "}));

	// Once its fingerprint went out, a later answer's is not sent again.
	Wrapper->StartNegotiation();
	Drain();
	EXPECT_EQ(Heard.size(), 3u);
}

TEST_F(RtcpNegotiationConcurrency, AnOfferWithoutAUsableVideoCodecAppliesNothingAndFailsWith4018)
{
	// A codec the library does not carry.
	FRtcpMediaOptions Options = VideoJoinRes();
	Options.VideoCodecs = {FString(u"AV1")};
	MakeWrapper(std::move(Options));
	Wrapper->StartNegotiation();
	Drain();
	EXPECT_EQ(Heard, (std::vector<std::string>{"created", "result 0 4018 Failed to create offer. No supported video codecs"}));
	EXPECT_TRUE(Only(Calls(), "Set").empty());

	// The failed negotiation stays in progress: a later one is only marked pending.
	Wrapper->StartNegotiation();
	Drain();
	EXPECT_TRUE(Only(Calls(), "Set").empty());
	EXPECT_EQ(Heard.size(), 2u);
}

TEST_F(RtcpNegotiationConcurrency, ResultsReachTheResultCallableOnceThenTheListenersOnce)
{
	MakeWrapper(VideoJoinRes());
	Wrapper->StartNegotiation();
	Drain();
	RaiseIce(PeerConnectionInterface::kIceConnectionFailed);
	RaiseIce(PeerConnectionInterface::kIceConnectionConnected);
	RaiseIce(PeerConnectionInterface::kIceConnectionFailed);
	RaiseIce(PeerConnectionInterface::kIceConnectionFailed);
	EXPECT_EQ(Heard, (std::vector<std::string>{"created", "result 0 4017 ICE connection failed", "failure 4017 ICE connection failed"}));
}

TEST_F(RtcpNegotiationConcurrency, ARefusedRemoteOfferFailsTheNegotiationWith4016)
{
	Factory.bRefuseRemoteDescriptions = true;
	MakeWrapper(VideoJoinRes());
	Wrapper->StartNegotiation();
	Drain();
	ASSERT_GE(Heard.size(), 2u);
	EXPECT_EQ(Heard[0], "created");
	EXPECT_EQ(Heard[1], "result 0 4016 Initial SDP negotiation failed");
	EXPECT_EQ(Only(Calls(), "SetRemote").size(), 1u);
}
