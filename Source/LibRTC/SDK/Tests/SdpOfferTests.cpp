// The media server's offer as the client writes it from the join response, read back line by
// line, and the two readings of the local answer (credentials, SSRC rewrite).
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/MediaService/SdpOffer.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
std::vector<std::string> LinesOf(const std::string& Text)
{
	std::vector<std::string> Lines;
	size_t Start = 0;
	while (Start < Text.size())
	{
		const size_t End = Text.find("\r\n", Start);
		EXPECT_NE(End, std::string::npos) << "every line ends with CR LF";
		if (End == std::string::npos)
		{
			break;
		}
		Lines.push_back(Text.substr(Start, End - Start));
		Start = End + 2;
	}
	return Lines;
}

FRtcpMediaOptions JoinResOptions()
{
	FRtcpMediaOptions Options;
	Options.IceUfrag = FString(u"srvufrag");
	Options.IcePwd = FString(u"srvpassword0123456789");
	Options.Fingerprint = FString(u"sha-256 AB:CD");
	Options.CandidateHosts.Add(FString(u"127.0.0.1"));
	Options.UdpPort = 40000;
	Options.TlsPort = 443;
	Options.PacketTime = 20;
	return Options;
}

TArray<FRemoteStream> TwoStreams()
{
	TArray<FRemoteStream> Streams;
	Streams.Add(FRemoteStream{FString(u"dXNlcjE="), 1111});
	Streams.Add(FRemoteStream{FString(u"dXNlcjI="), 2222});
	return Streams;
}
} // namespace

TEST(SdpOffer, AudioAndApplicationSectionsAsTheServerWouldOfferThem)
{
	FRtcpMediaOptions Options = JoinResOptions();
	Options.bDataEnabled = true;
	Options.bDtx = true;
	const std::vector<std::string> Lines = LinesOf(Utf8Of(WriteSdpOffer(BuildAudioOfferDescription(Options, TwoStreams(), true))));
	const std::vector<std::string> Expected = {
		"v=0",
		"o=- 4497464085605897243 2 IN IP4 127.0.0.1",
		"s=-",
		"t=0 0",
		"a=ice-lite",
		"a=msid-semantic:WMS *",
		"a=group:BUNDLE audio application",
		"a=ice-ufrag:srvufrag",
		"a=ice-pwd:srvpassword0123456789",
		"a=fingerprint:sha-256 AB:CD",
		"a=setup:actpass",
		"m=audio 9 UDP/TLS/RTP/SAVPF 100",
		"c=IN IP4 0.0.0.0",
		"a=rtcp:9 IN IP4 0.0.0.0",
		"a=rtcp-mux",
		"a=rtcp-rsize",
		"a=ptime:20",
		"a=sendrecv",
		"a=extmap:5 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
		"a=rtpmap:100 opus/48000/2",
		"a=fmtp:100 minptime=10;useinbandfec=1;usedtx=1",
		"a=rtcp-fb:100 transport-cc",
		"a=ssrc:1111 cname:dXNlcjE=",
		"a=ssrc:1111 msid:dXNlcjE= audio-dXNlcjE=",
		"a=ssrc:2222 cname:dXNlcjI=",
		"a=ssrc:2222 msid:dXNlcjI= audio-dXNlcjI=",
		"a=mid:audio",
		"a=candidate:0 1 UDP 2122318079 127.0.0.1 40000 typ host",
		"a=candidate:0 1 ssltcp 1350566143 127.0.0.1 443 typ host",
		"m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
		"c=IN IP4 0.0.0.0",
		"a=setup:actpass",
		"a=sctp-port:5000",
		"a=max-message-size:262144",
		"a=mid:application",
		"a=candidate:0 1 UDP 2122318079 127.0.0.1 40000 typ host",
		"a=candidate:0 1 ssltcp 1350566143 127.0.0.1 443 typ host",
	};
	EXPECT_EQ(Lines, Expected);
}

TEST(SdpOffer, AudioOnlyWithNobodyToHearIsInactiveAndBundlesAudioAlone)
{
	FRtcpMediaOptions Options = JoinResOptions();
	Options.PacketTime = 0;
	const std::string Text = Utf8Of(WriteSdpOffer(BuildAudioOfferDescription(Options, {}, false)));
	const std::vector<std::string> Lines = LinesOf(Text);
	EXPECT_NE(std::find(Lines.begin(), Lines.end(), "a=group:BUNDLE audio"), Lines.end());
	EXPECT_NE(std::find(Lines.begin(), Lines.end(), "a=inactive"), Lines.end());
	EXPECT_NE(std::find(Lines.begin(), Lines.end(), "a=ptime:20"), Lines.end()) << "no ptime in the join response means 20 ms";
	EXPECT_NE(std::find(Lines.begin(), Lines.end(), "a=fmtp:100 minptime=10;useinbandfec=1;usedtx=0"), Lines.end());
	EXPECT_EQ(Text.find("m=application"), std::string::npos);
	EXPECT_EQ(Text.find("a=ssrc:"), std::string::npos);
}

TEST(SdpOffer, CandidatesPerHostUdpFirstWithFallingPriorities)
{
	FRtcpMediaOptions Options = JoinResOptions();
	Options.CandidateHosts.Add(FString(u"10.0.0.2"));
	Options.CandidateHosts.Add(FString(u"::1"));
	const FSdpDescription Description = BuildAudioOfferDescription(Options, {}, false);
	struct FRow
	{
		const char* Transport;
		uint32 Priority;
		const char* Address;
		uint16 Port;
	};
	const FRow Rows[] = {{"UDP", 2122318079u, "127.0.0.1", 40000}, {"ssltcp", 1350566143u, "127.0.0.1", 443},
		{"UDP", 2122317823u, "10.0.0.2", 40000}, {"ssltcp", 1350565887u, "10.0.0.2", 443}, {"UDP", 2122317567u, "::1", 40000},
		{"ssltcp", 1350565631u, "::1", 443}};
	ASSERT_EQ(Description.Candidates.Num(), 6);
	for (int32 Index = 0; Index < 6; ++Index)
	{
		SCOPED_TRACE(Index);
		EXPECT_EQ(Utf8Of(Description.Candidates[Index].Transport), Rows[Index].Transport);
		EXPECT_EQ(Description.Candidates[Index].Priority, Rows[Index].Priority);
		EXPECT_EQ(Utf8Of(Description.Candidates[Index].Address), Rows[Index].Address);
		EXPECT_EQ(Description.Candidates[Index].Port, Rows[Index].Port);
	}
}

TEST(SdpAnswer, CredentialsAreTheLastOfEachLineAnyCase)
{
	const FSdpAnswerCredentials Credentials = ReadSdpAnswerCredentials(FStringOf(
		"v=0\r\na=ice-ufrag:first\r\na=ice-pwd:pw1\r\nA=FINGERPRINT:sha-256 11:22\r\nm=audio 9 x\r\na=ice-ufrag:cli\r\n"
		"a=ice-pwd:clientpassword\r\na=fingerprint:sha-256 AA:BB\r\n"));
	EXPECT_EQ(Utf8Of(Credentials.IceUfrag), "cli");
	EXPECT_EQ(Utf8Of(Credentials.IcePwd), "clientpassword");
	EXPECT_EQ(Utf8Of(Credentials.Fingerprint), "sha-256 AA:BB");

	EXPECT_TRUE(ReadSdpAnswerCredentials(FStringOf("v=0\r\nm=audio 9 x\r\n")).Fingerprint.IsEmpty());
}

TEST(SdpAnswer, SsrcLinesTakeTheAssignedSsrcOfTheirSection)
{
	const std::string Answer = "v=0\r\n\r\nm=audio 9 UDP/TLS/RTP/SAVPF 100\r\na=ssrc:99 cname:x\r\na=ssrc:99 msid:local a\r\n"
							   "a=ssrc:nospace\r\nm=video 9 UDP/TLS/RTP/SAVPF 101\r\na=ssrc:77 cname:x\r\na=ssrc:77 msid:local v\r\n";
	const std::string Expected = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 100\r\na=ssrc:5000 cname:x\r\na=ssrc:5000 msid:local a\r\n"
								 "a=ssrc:nospace\r\nm=video 9 UDP/TLS/RTP/SAVPF 101\r\na=ssrc:6000 cname:x\r\na=ssrc:6000 msid:local v\r\n";
	EXPECT_EQ(Utf8Of(RewriteSdpAnswerSsrcs(FStringOf(Answer), 5000, 6000)), Expected);
}
