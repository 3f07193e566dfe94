// The layer answering an offer of the media server's shape: an ICE-lite peer that writes its
// credentials, fingerprint and DTLS role once at session level, one audio section (Opus at the
// server's payload type, sending to us or not) and the data section, bundled. The local track is
// added before the offer, as a conference's connection does. The audio section must be accepted
// whatever its direction, the answer must apply as the local description, and the sender must stay
// negotiable once the offer moved Opus to another payload type. No media flows here: the
// descriptions alone show these faults.
#include "GstPeerConnection.h"
#include "GstRuntime.h"
#include "RtcAudioSdp.h"
#include "RtcSdp.h"
#include "RtcTestAudioModule.h"
#include "RtcTestPeers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtcTest;

namespace
{
std::string ServerOffer(const std::string& Direction, int OpusPayloadType, bool bWithSsrc)
{
	const std::string Pt = std::to_string(OpusPayloadType);
	std::string Audio = "m=audio 9 UDP/TLS/RTP/SAVPF " + Pt +
		"\r\n"
		"c=IN IP4 0.0.0.0\r\n"
		"a=rtcp:9 IN IP4 0.0.0.0\r\n"
		"a=rtcp-mux\r\n"
		"a=rtcp-rsize\r\n"
		"a=ptime:20\r\n"
		"a=" +
		Direction +
		"\r\n"
		"a=extmap:5 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
		"a=rtpmap:" +
		Pt + " opus/48000/2\r\na=fmtp:" + Pt + " minptime=10;useinbandfec=1;usedtx=0\r\na=rtcp-fb:" + Pt + " transport-cc\r\n";
	if (bWithSsrc)
	{
		Audio += "a=ssrc:4242 cname:bob\r\na=ssrc:4242 msid:bob audio-bob\r\n";
	}
	const std::string Candidates = "a=candidate:0 1 UDP 2122318079 127.0.0.1 9 typ host\r\n"
								   "a=candidate:0 1 ssltcp 1350566143 127.0.0.1 0 typ host\r\n";
	return "v=0\r\n"
		   "o=- 4497464085605897243 2 IN IP4 127.0.0.1\r\n"
		   "s=-\r\n"
		   "t=0 0\r\n"
		   "a=ice-lite\r\n"
		   "a=msid-semantic:WMS *\r\n"
		   "a=group:BUNDLE audio application\r\n"
		   "a=ice-ufrag:d48e77e1\r\n"
		   "a=ice-pwd:0123456789abcdef0123456789abcdef\r\n"
		   "a=fingerprint:sha-256 "
		   "ED:BB:CD:F6:AB:04:B3:F0:AB:44:3A:BD:BE:52:AB:95:8B:71:26:5A:C2:33:C1:E8:64:54:EC:43:48:26:86:57\r\n"
		   "a=setup:actpass\r\n" +
		Audio + "a=mid:audio\r\n" + Candidates +
		"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
		"c=IN IP4 0.0.0.0\r\n"
		"a=setup:actpass\r\n"
		"a=sctp-port:5000\r\n"
		"a=max-message-size:262144\r\n"
		"a=mid:application\r\n" +
		Candidates;
}

// The lines of the first section whose m= line starts with Prefix, the m= line first.
std::vector<std::string> SectionLines(const std::string& Sdp, const std::string& Prefix)
{
	std::vector<std::string> Lines;
	bool bInside = false;
	size_t Start = 0;
	while (Start < Sdp.size())
	{
		size_t End = Sdp.find('\n', Start);
		End = End == std::string::npos ? Sdp.size() : End;
		std::string Line = Sdp.substr(Start, End - Start);
		if (!Line.empty() && Line.back() == '\r')
		{
			Line.pop_back();
		}
		if (Line.rfind("m=", 0) == 0)
		{
			if (bInside)
			{
				break;
			}
			bInside = Line.rfind(Prefix, 0) == 0;
		}
		if (bInside)
		{
			Lines.push_back(Line);
		}
		Start = End + 1;
	}
	return Lines;
}

bool HasLineStarting(const std::vector<std::string>& Lines, const std::string& Prefix)
{
	for (const std::string& Line : Lines)
	{
		if (Line.rfind(Prefix, 0) == 0)
		{
			return true;
		}
	}
	return false;
}

struct FServerOfferCase
{
	const char* Name;
	const char* Direction;
	int OpusPayloadType;
	bool bWithSsrc;
	// The direction the answer's audio section must state.
	const char* AnsweredDirection;
};

class RtcServerOffer : public testing::TestWithParam<FServerOfferCase>
{
};

TEST_P(RtcServerOffer, TheAudioSectionIsAcceptedAndTheAnswerApplies)
{
	const FServerOfferCase& Case = GetParam();
	FCapturedRtcLog Log(LS_WARNING);
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	{
		FPeerOptions Options;
		Options.AudioModule = Module;
		FTestPeer Alice("Alice", Options);
		ASSERT_TRUE(Alice.Create()) << Alice.Failure;
		TStrongPtr<AudioSourceInterface> Source = Alice.Factory->CreateAudioSource(AudioOptions());
		TStrongPtr<AudioTrackInterface> Track = Alice.Factory->CreateAudioTrack("microphone", Source.Get());
		ASSERT_TRUE(Track && Alice.Connection->AddTrack(Track, {"local"}).ok());

		ASSERT_EQ(ApplyDescription(Alice, false, SdpType::kOffer, ServerOffer(Case.Direction, Case.OpusPayloadType, Case.bWithSsrc)), "");
		std::string Answer;
		ASSERT_EQ(CreateDescription(Alice, false, false, Answer), "");
		const std::vector<std::string> Audio = SectionLines(Answer, "m=audio");
		ASSERT_FALSE(Audio.empty());
		EXPECT_EQ(Audio[0], "m=audio 9 UDP/TLS/RTP/SAVPF " + std::to_string(Case.OpusPayloadType)) << "the audio section was rejected";
		EXPECT_TRUE(HasLineStarting(Audio, std::string("a=") + Case.AnsweredDirection)) << Answer.size();
		EXPECT_TRUE(HasLineStarting(Audio, "a=fingerprint:sha-256 ")) << "the audio section has no fingerprint";
		EXPECT_EQ(ApplyDescription(Alice, true, SdpType::kAnswer, Answer), "");

		// Some blocks through the sender after the answer: a caps refusal stops its source.
		int16 Silence[960] = {};
		for (int Block = 0; Block < 30; ++Block)
		{
			Module->Record(Silence, 480, 2, 48000);
		}
		Alice.Connection->Close();
	}
	for (const std::string& Line : Log.Snapshot())
	{
		EXPECT_EQ(Line.find("not-negotiated"), std::string::npos) << Line;
		EXPECT_EQ(Line.find("could not transform"), std::string::npos) << Line;
	}
}

// A lone user's inactive section, then the offer made when someone joined: webrtcbin cannot change
// a negotiated direction, yet each answer states what its offer allows and applies.
TEST(RtcServerOfferRenegotiation, AnInactiveSectionTurnsSendRecvWhenTheNextOfferSends)
{
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	FPeerOptions Options;
	Options.AudioModule = Module;
	FTestPeer Alice("Alice", Options);
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	TStrongPtr<AudioSourceInterface> Source = Alice.Factory->CreateAudioSource(AudioOptions());
	TStrongPtr<AudioTrackInterface> Track = Alice.Factory->CreateAudioTrack("microphone", Source.Get());
	ASSERT_TRUE(Track && Alice.Connection->AddTrack(Track, {"local"}).ok());
	const struct
	{
		const char* Offered;
		bool bWithSsrc;
		const char* Answered;
		bool bRecording;
	} Rounds[] = {{"inactive", false, "inactive", false}, {"sendrecv", true, "sendrecv", true}, {"sendonly", true, "recvonly", false},
		{"sendrecv", true, "sendrecv", true}};
	for (const auto& Round : Rounds)
	{
		SCOPED_TRACE(std::string(Round.Offered) + " offered");
		ASSERT_EQ(ApplyDescription(Alice, false, SdpType::kOffer, ServerOffer(Round.Offered, 100, Round.bWithSsrc)), "");
		std::string Answer;
		ASSERT_EQ(CreateDescription(Alice, false, false, Answer), "");
		const std::vector<std::string> Audio = SectionLines(Answer, "m=audio");
		ASSERT_FALSE(Audio.empty());
		EXPECT_EQ(Audio[0], "m=audio 9 UDP/TLS/RTP/SAVPF 100");
		EXPECT_EQ(FindAudioDirection(Answer), Round.Answered);
		ASSERT_EQ(ApplyDescription(Alice, true, SdpType::kAnswer, Answer), "");
		// The engine records exactly while a sender may send.
		EXPECT_EQ(Module->Recording(), Round.bRecording);
	}
	Alice.Connection->Close();
}

INSTANTIATE_TEST_SUITE_P(Directions, RtcServerOffer,
	testing::Values(FServerOfferCase{"LoneUserInactive", "inactive", 100, false, "inactive"},
		FServerOfferCase{"OthersSendRecv", "sendrecv", 100, true, "sendrecv"},
		FServerOfferCase{"OurOwnPayloadType", "sendrecv", 111, true, "sendrecv"}),
	[](const testing::TestParamInfo<FServerOfferCase>& Info) { return std::string(Info.param.Name); });
} // namespace
