// The media server's offer as the client writes it from the join response, read back line by
// line, and the two readings of the local answer (credentials, SSRC rewrite).
#include "Conferences/Conference.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/MediaService/SdpOffer.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"

#include "CapturedLogLines.h"
#include "RtcpLogLevels.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
// Splits the text at CR LF and drops the line ends; an empty line is kept as an empty string. A
// last line without CR LF is reported as a failure and left out.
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
			// Without this stop, End + 2 would wrap round from npos to 1 and the loop would read
			// the text again from near its start.
			break;
		}
		Lines.push_back(Text.substr(Start, End - Start));
		Start = End + 2;
	}
	return Lines;
}

// A join response with audio alone: video and data sections appear only once a test turns them on.
// The values come back in the expected text, the host with port 40000 in the UDP candidate and
// with port 443 in the ssltcp one, and the packet time as "a=ptime:20".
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

// An entry whose participant has nothing set but its id. The offer writes that id in Base64, so
// "b" turns up as "Yg==" in cname and msid, and "me" as "bWU=".
FVideoStreamEntry Entry(const char16_t* Id, uint32 AudioSsrc, uint32 VideoSsrc, bool bIsOwn = false, bool bVideoSubscribed = true)
{
	TStrongPtr<FParticipant> Participant = MakeStrong<FParticipant>();
	Participant->Id = FString(Id);
	return FVideoStreamEntry{Participant, AudioSsrc, VideoSsrc, bIsOwn, bVideoSubscribed, {}};
}

// Keeps the given order, which matters for codec lists because the offer follows it.
TArray<FString> Names(std::initializer_list<const char16_t*> Texts)
{
	TArray<FString> Out;
	for (const char16_t* Text : Texts)
	{
		Out.Add(FString(Text));
	}
	return Out;
}

// Formats of those names without parameters, which for H.264 means packetization mode 0 and for
// VP9 profile 0.
TArray<FRtcpVideoFormat> Formats(std::initializer_list<const char16_t*> Texts)
{
	TArray<FRtcpVideoFormat> Out;
	for (const char16_t* Text : Texts)
	{
		Out.Add(FRtcpVideoFormat{FString(Text), {}});
	}
	return Out;
}

// H.264 as the library sends it: fragmented NAL units only.
FRtcpVideoFormat H264Mode1()
{
	return FRtcpVideoFormat{FString(u"H264"), {{FString(u"packetization-mode"), FString(u"1")}, {FString(u"profile-level-id"), FString(u"42e01f")}}};
}

// The join response's options with the conference's participants and the connection's codecs, as
// the negotiation hands them to the builder.
struct FOffer
{
	// Tests change these members first and build afterwards; each call of Build, Description, Text
	// or Lines builds the offer anew from their current state.
	FRtcpMediaOptions Options = JoinResOptions();
	TArray<FVideoStreamEntry> Streams;
	FPlainStreamPoolWrapper AudioPool{EStreamMedia::Audio};
	FPlainStreamPoolWrapper VideoPool{EStreamMedia::Video};
	bool bReserved = false;
	bool bOwnVideoMuted = false;
	// AV1X is listed although the offer has no entry for it, so its refusal in a test comes from
	// the offer's own table and not from the connection.
	TArray<FRtcpVideoFormat> Supported = Formats({u"VP8", u"VP9", u"H264", u"VP9_PROFILE_2", u"AV1X"});

	TOneOf<FSdpDescription, FSdpOfferError> Build() const
	{
		// The options, streams and pools are handed over by address, so they must stay in place
		// while the description is built.
		FSdpOfferInput Input;
		Input.Options = &Options;
		Input.VideoStreams = &Streams;
		Input.AudioPool = &AudioPool;
		Input.VideoPool = &VideoPool;
		Input.bReservedAudioStreams = bReserved;
		Input.bOwnVideoMuted = bOwnVideoMuted;
		Input.SupportedVideoFormats = Supported;
		return BuildSdpOfferDescription(Input);
	}
	FSdpDescription Description() const
	{
		TOneOf<FSdpDescription, FSdpOfferError> Built = Build();
		// Records a refusal as a failure but lets the test go on with an empty description instead
		// of dereferencing null. Tests that expect a refusal call Build themselves.
		EXPECT_NE(Built.GetIf<0>(), nullptr) << "the offer was refused";
		return Built.GetIf<0>() ? *Built.GetIf<0>() : FSdpDescription();
	}
	std::string Text() const { return Utf8Of(WriteSdpOffer(Description())); }
	std::vector<std::string> Lines() const { return LinesOf(Text()); }
};

// Compares whole lines, so an m-line ending in "101" is not found when the offer has "101 103".
// That makes an m-line check cover the full list of payload types.
bool Has(const std::vector<std::string>& Lines, const std::string& Line)
{
	return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// The section's lines: from its m-line up to the next m-line.
std::vector<std::string> SectionOf(const std::vector<std::string>& Lines, const std::string& Media)
{
	std::vector<std::string> Out;
	bool bIn = false;
	for (const std::string& Line : Lines)
	{
		// A search with rfind from position 0 can match only at the start of the line. Each m-line
		// decides afresh whether the following lines belong, so the session lines before the first
		// m-line are in no section.
		if (Line.rfind("m=", 0) == 0)
		{
			bIn = Line.rfind("m=" + Media + " ", 0) == 0;
		}
		if (bIn)
		{
			Out.push_back(Line);
		}
	}
	return Out;
}
} // namespace

TEST(SdpOffer, AudioVideoAndApplicationSectionsAsTheServerWouldOfferThem)
{
	FOffer Offer;
	Offer.Options.bDataEnabled = true;
	Offer.Options.bDtx = true;
	Offer.Options.bVideoEnabled = true;
	Offer.Options.VideoCodecs = Names({u"VP8", u"VP9"});
	// Entry 0 becomes x-google-start-bitrate and entry 2 x-google-max-bitrate, and both are
	// repeated for each video codec.
	Offer.Options.MediaSettings[0] = 300;
	Offer.Options.MediaSettings[2] = 1500;
	// The own entry's audio SSRC 10 is written in the audio section, but its video SSRC 11 must
	// not appear in the video section.
	Offer.Streams.Add(Entry(u"me", 10, 11, true));
	Offer.Streams.Add(Entry(u"b", 1111, 1112));
	Offer.Streams.Add(Entry(u"c", 2222, 2223));
	// The section order, the order of lines within each section and the candidates repeated at
	// each section's end are all part of what is checked. Payload types 101 and 103 stand in the
	// order of the server's codec list.
	const std::string Expected = "v=0\r\n"
								 "o=- 4497464085605897243 2 IN IP4 127.0.0.1\r\n"
								 "s=-\r\n"
								 "t=0 0\r\n"
								 "a=ice-lite\r\n"
								 "a=msid-semantic:WMS *\r\n"
								 "a=group:BUNDLE audio video application\r\n"
								 "a=ice-ufrag:srvufrag\r\n"
								 "a=ice-pwd:srvpassword0123456789\r\n"
								 "a=fingerprint:sha-256 AB:CD\r\n"
								 "a=setup:actpass\r\n"
								 "m=audio 9 UDP/TLS/RTP/SAVPF 100\r\n"
								 "c=IN IP4 0.0.0.0\r\n"
								 "a=rtcp:9 IN IP4 0.0.0.0\r\n"
								 "a=rtcp-mux\r\n"
								 "a=rtcp-rsize\r\n"
								 "a=ptime:20\r\n"
								 "a=sendrecv\r\n"
								 "a=extmap:5 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
								 "a=rtpmap:100 opus/48000/2\r\n"
								 "a=fmtp:100 minptime=10;useinbandfec=1;usedtx=1\r\n"
								 "a=rtcp-fb:100 transport-cc\r\n"
								 "a=ssrc:10 cname:bWU=\r\n"
								 "a=ssrc:10 msid:bWU= audio-bWU=\r\n"
								 "a=ssrc:1111 cname:Yg==\r\n"
								 "a=ssrc:1111 msid:Yg== audio-Yg==\r\n"
								 "a=ssrc:2222 cname:Yw==\r\n"
								 "a=ssrc:2222 msid:Yw== audio-Yw==\r\n"
								 "a=mid:audio\r\n"
								 "a=candidate:0 1 UDP 2122318079 127.0.0.1 40000 typ host\r\n"
								 "a=candidate:0 1 ssltcp 1350566143 127.0.0.1 443 typ host\r\n"
								 "m=video 9 UDP/TLS/RTP/SAVPF 101 103\r\n"
								 "c=IN IP4 0.0.0.0\r\n"
								 "a=rtcp:9 IN IP4 0.0.0.0\r\n"
								 "a=rtcp-mux\r\n"
								 "a=rtcp-rsize\r\n"
								 "a=sendrecv\r\n"
								 "a=extmap:2 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
								 "a=extmap:4 urn:3gpp:video-orientation\r\n"
								 "a=rtpmap:101 VP8/90000\r\n"
								 "a=fmtp:101 x-google-start-bitrate=300\r\n"
								 "a=fmtp:101 x-google-max-bitrate=1500\r\n"
								 "a=rtcp-fb:101 nack\r\n"
								 "a=rtcp-fb:101 nack pli\r\n"
								 "a=rtcp-fb:101 ccm fir\r\n"
								 "a=rtcp-fb:101 goog-remb\r\n"
								 "a=rtcp-fb:101 transport-cc\r\n"
								 "a=rtpmap:103 VP9/90000\r\n"
								 "a=fmtp:103 x-google-start-bitrate=300\r\n"
								 "a=fmtp:103 x-google-max-bitrate=1500\r\n"
								 "a=rtcp-fb:103 nack\r\n"
								 "a=rtcp-fb:103 nack pli\r\n"
								 "a=rtcp-fb:103 ccm fir\r\n"
								 "a=rtcp-fb:103 goog-remb\r\n"
								 "a=fmtp:103 profile-id=0\r\n"
								 "a=rtcp-fb:103 transport-cc\r\n"
								 "a=ssrc:1112 cname:Yg==\r\n"
								 "a=ssrc:1112 msid:Yg== video-Yg==\r\n"
								 "a=ssrc:2223 cname:Yw==\r\n"
								 "a=ssrc:2223 msid:Yw== video-Yw==\r\n"
								 "a=mid:video\r\n"
								 "a=candidate:0 1 UDP 2122318079 127.0.0.1 40000 typ host\r\n"
								 "a=candidate:0 1 ssltcp 1350566143 127.0.0.1 443 typ host\r\n"
								 "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
								 "c=IN IP4 0.0.0.0\r\n"
								 "a=setup:actpass\r\n"
								 "a=sctp-port:5000\r\n"
								 "a=max-message-size:262144\r\n"
								 "a=mid:application\r\n"
								 "a=candidate:0 1 UDP 2122318079 127.0.0.1 40000 typ host\r\n"
								 "a=candidate:0 1 ssltcp 1350566143 127.0.0.1 443 typ host\r\n";
	EXPECT_EQ(Offer.Text(), Expected);
}

TEST(SdpOffer, AudioOnlyWithNobodyToHearIsInactiveAndBundlesAudioAlone)
{
	FOffer Offer;
	// JoinResOptions sets 20 itself, so only with 0 does the ptime line below show the default.
	Offer.Options.PacketTime = 0;
	const std::string Text = Offer.Text();
	const std::vector<std::string> Lines = LinesOf(Text);
	EXPECT_TRUE(Has(Lines, "a=group:BUNDLE audio"));
	EXPECT_TRUE(Has(Lines, "a=inactive"));
	EXPECT_TRUE(Has(Lines, "a=ptime:20")) << "no ptime in the join response means 20 ms";
	EXPECT_TRUE(Has(Lines, "a=fmtp:100 minptime=10;useinbandfec=1;usedtx=0"));
	// Searched for in the raw text, since a missing section or SSRC has to be ruled out by its
	// prefix and not by one complete line.
	EXPECT_EQ(Text.find("m=application"), std::string::npos);
	EXPECT_EQ(Text.find("m=video"), std::string::npos);
	EXPECT_EQ(Text.find("a=ssrc:"), std::string::npos);
}

// Directions are written from the server's side: "sendonly" means that the server sends video and
// expects none from this client.
TEST(SdpOffer, DirectionsFollowTheStreamsReservedModeAndOwnVideo)
{
	struct FRow
	{
		bool bStreams;
		bool bReserved;
		bool bOwnVideoMuted;
		const char* Audio;
		const char* Video;
	};
	// Without streams video is inactive in both rows, whether or not the own video is muted, while
	// reserved mode alone is enough to open audio. With a stream, muting the own video turns only
	// the video section from sendrecv to sendonly.
	const FRow Rows[] = {
		{false, false, false, "a=inactive", "a=inactive"},
		{false, true, true, "a=sendrecv", "a=inactive"},
		{true, false, true, "a=sendrecv", "a=sendonly"},
		{true, false, false, "a=sendrecv", "a=sendrecv"},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(std::to_string(Row.bStreams) + std::to_string(Row.bReserved) + std::to_string(Row.bOwnVideoMuted));
		FOffer Offer;
		Offer.Options.bVideoEnabled = true;
		Offer.Options.VideoCodecs = Names({u"VP8"});
		Offer.bReserved = Row.bReserved;
		Offer.bOwnVideoMuted = Row.bOwnVideoMuted;
		if (Row.bStreams)
		{
			Offer.Streams.Add(Entry(u"b", 1, 2));
		}
		const std::vector<std::string> Lines = Offer.Lines();
		// Both sections carry a direction line of the same form, so each is looked at alone;
		// otherwise the audio section's "a=sendrecv" could satisfy the check for video.
		EXPECT_TRUE(Has(SectionOf(Lines, "audio"), Row.Audio));
		EXPECT_TRUE(Has(SectionOf(Lines, "video"), Row.Video));
	}
}

TEST(SdpOffer, VideoCodecsInTheServersOrderLimitedToKnownAndSupportedNames)
{
	struct FRow
	{
		std::vector<const char16_t*> Codecs;
		const char* MLine;
		std::vector<std::string> Present;
		// The codecs that must be warned about, in order; an empty list means that no such warning
		// may be logged.
		std::vector<std::string> Warned;
		// The connection's formats when not the offer's default ones.
		std::vector<FRtcpVideoFormat> Supported = {};
	};
	// Payload types belong to the codec and not to its place in the list: VP8 is 101, H264 102,
	// VP9 103 and VP9_PROFILE_2 106. So H264 before VP8 gives "102 101". The first row also shows
	// that "vp8" is matched in any case and written as VP8.
	const std::vector<FRow> Rows = {
		{{u"vp8"}, "m=video 9 UDP/TLS/RTP/SAVPF 101", {"a=rtpmap:101 VP8/90000"}, {}},
		{{u"VP9", u"VP9_PROFILE_2"}, "m=video 9 UDP/TLS/RTP/SAVPF 103 106",
			{"a=rtpmap:103 VP9/90000", "a=rtpmap:106 VP9/90000", "a=fmtp:103 profile-id=0", "a=fmtp:106 profile-id=2"}, {}},
		// Supported by the connection but unknown to the offer; then unknown to the connection.
		{{u"H264", u"AV1X", u"VP8", u"H265"}, "m=video 9 UDP/TLS/RTP/SAVPF 102 101", {"a=rtpmap:102 H264/90000"}, {"AV1X", "H265"}},
		// The offer names H.264 in packetization mode 0: a connection that sends only mode 1 does not
		// support it; one that lists mode 0 too (the key in any case) does.
		{{u"H264", u"VP8"}, "m=video 9 UDP/TLS/RTP/SAVPF 101", {"a=rtpmap:101 VP8/90000"}, {"H264"},
			{H264Mode1(), FRtcpVideoFormat{FString(u"VP8"), {}}}},
		{{u"H264", u"VP8"}, "m=video 9 UDP/TLS/RTP/SAVPF 102 101", {"a=rtpmap:102 H264/90000"}, {},
			{H264Mode1(), FRtcpVideoFormat{FString(u"h264"), {{FString(u"Packetization-Mode"), FString(u"0")}}},
				FRtcpVideoFormat{FString(u"VP8"), {}}}},
		// Each VP9 name needs its own profile.
		{{u"VP9", u"VP9_PROFILE_2"}, "m=video 9 UDP/TLS/RTP/SAVPF 106", {"a=fmtp:106 profile-id=2"}, {"VP9"},
			{FRtcpVideoFormat{FString(u"VP9_PROFILE_2"), {{FString(u"profile-id"), FString(u"2")}}}}},
		{{u"VP9", u"VP9_PROFILE_2"}, "m=video 9 UDP/TLS/RTP/SAVPF 103", {"a=fmtp:103 profile-id=0"}, {"VP9_PROFILE_2"},
			{FRtcpVideoFormat{FString(u"VP9"), {{FString(u"profile-id"), FString(u"0")}}}}},
	};
	for (const FRow& Row : Rows)
	{
		// Some rows share the same m-line, so the row's index is added to tell them apart in a
		// failure message.
		SCOPED_TRACE(std::string(Row.MLine) + ", row " + std::to_string(&Row - Rows.data()));
		FRtcpLogLevels Levels;
		// Made anew for each row and before the offer is built, so that the row's own warnings are
		// what it collects.
		FCapturedLogLines Log;
		FOffer Offer;
		Offer.Options.bVideoEnabled = true;
		for (const char16_t* Codec : Row.Codecs)
		{
			Offer.Options.VideoCodecs.Add(FString(Codec));
		}
		if (!Row.Supported.empty())
		{
			// The row's formats replace the defaults instead of adding to them. The default H264
			// without parameters counts as mode 0 and would hide that a connection has only mode
			// 1.
			Offer.Supported.Reset();
			for (const FRtcpVideoFormat& Format : Row.Supported)
			{
				Offer.Supported.Add(Format);
			}
		}
		// Built once and kept, because each call of Lines builds the offer again and would log its
		// warnings again, while the check below compares their exact number.
		const std::vector<std::string> Lines = Offer.Lines();
		EXPECT_TRUE(Has(Lines, Row.MLine));
		for (const std::string& Line : Row.Present)
		{
			EXPECT_TRUE(Has(Lines, Line)) << Line;
		}
		std::vector<std::string> Expected;
		for (const std::string& Name : Row.Warned)
		{
			Expected.push_back("LogQNVRTC: Warning: LibRTCMediaService: Unsupported video codec: " + Name);
		}
		EXPECT_EQ(LinesWith(Log, "Unsupported video codec"), Expected);
	}
}

TEST(SdpOffer, NoUsableVideoCodecRefusesTheOfferWith4018)
{
	struct FRow
	{
		const char* Case;
		std::vector<const char16_t*> Codecs;
		std::vector<FRtcpVideoFormat> Supported;
	};
	// Each row leaves no codec by another way: nothing asked for, nothing supported, a name both
	// sides give but the offer has no entry for, and a packetization mode that does not match.
	const std::vector<FRow> Rows = {
		{"a join_res without codecs", {}, {FRtcpVideoFormat{FString(u"VP8"), {}}}},
		{"a connection without video formats", {u"VP8"}, {}},
		{"names the offer does not know", {u"AV1X"}, {FRtcpVideoFormat{FString(u"AV1X"), {}}}},
		{"H.264 only in the mode the connection cannot send", {u"H264"}, {H264Mode1()}},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Case);
		FOffer Offer;
		Offer.Options.bVideoEnabled = true;
		// Here an empty Supported in a row really means no formats, unlike in the codec table
		// above, where it keeps the defaults.
		Offer.Supported.Reset();
		for (const char16_t* Codec : Row.Codecs)
		{
			Offer.Options.VideoCodecs.Add(FString(Codec));
		}
		for (const FRtcpVideoFormat& Format : Row.Supported)
		{
			Offer.Supported.Add(Format);
		}
		const TOneOf<FSdpDescription, FSdpOfferError> Built = Offer.Build();
		// Ends the test if the offer was built after all, as the next lines dereference the error.
		ASSERT_NE(Built.GetIf<1>(), nullptr);
		EXPECT_EQ(Built.GetIf<1>()->Code, 4018);
		EXPECT_EQ(Utf8Of(Built.GetIf<1>()->Message), "Failed to create offer. No supported video codecs");
	}
	FOffer AudioOnly;
	AudioOnly.Supported.Reset();
	EXPECT_NE(AudioOnly.Build().GetIf<0>(), nullptr) << "without video the codecs do not matter";
}

TEST(SdpOffer, VideoSsrcLinesLeaveOutTheOwnEntryAndInSyncModeTheUnsubscribed)
{
	// Entry "b" is the one that depends on the mode: unsubscribed, it is listed without sync mode
	// and left out with it. The own entry is missing in both, even though it is marked as
	// subscribed.
	for (const bool bSync : {false, true})
	{
		SCOPED_TRACE(bSync);
		FOffer Offer;
		Offer.Options.bVideoEnabled = true;
		Offer.Options.bSyncSubscribe = bSync;
		Offer.Options.VideoCodecs = Names({u"VP8"});
		Offer.Streams.Add(Entry(u"me", 10, 11, true, true));
		Offer.Streams.Add(Entry(u"b", 20, 21, false, false));
		Offer.Streams.Add(Entry(u"c", 30, 31, false, true));
		std::vector<std::string> Ssrcs;
		// Limited to the video section because the audio section has "a=ssrc:" lines too, with the
		// audio SSRCs 10, 20 and 30.
		for (const std::string& Line : SectionOf(Offer.Lines(), "video"))
		{
			if (Line.rfind("a=ssrc:", 0) == 0)
			{
				Ssrcs.push_back(Line);
			}
		}
		std::vector<std::string> Expected;
		if (!bSync)
		{
			Expected = {"a=ssrc:21 cname:Yg==", "a=ssrc:21 msid:Yg== video-Yg=="};
		}
		Expected.push_back("a=ssrc:31 cname:Yw==");
		Expected.push_back("a=ssrc:31 msid:Yw== video-Yw==");
		EXPECT_EQ(Ssrcs, Expected);
	}
}

TEST(SdpOffer, CandidatesPerHostUdpFirstWithFallingPriorities)
{
	FOffer Offer;
	Offer.Options.CandidateHosts.Add(FString(u"10.0.0.2"));
	Offer.Options.CandidateHosts.Add(FString(u"::1"));
	Offer.Options.CandidateHosts.Add(FString(u"10.0.0.4")); // a fourth host is not offered
	const FSdpDescription Description = Offer.Description();
	struct FRow
	{
		const char* Transport;
		uint32 Priority;
		const char* Address;
		uint16 Port;
	};
	// Each host gives a UDP candidate on the UDP port and then an ssltcp one on the TLS port. Both
	// priorities fall by 256 per host, one step of ICE's local preference: 2122318079, 2122317823,
	// 2122317567.
	const FRow Rows[] = {{"UDP", 2122318079u, "127.0.0.1", 40000}, {"ssltcp", 1350566143u, "127.0.0.1", 443},
		{"UDP", 2122317823u, "10.0.0.2", 40000}, {"ssltcp", 1350565887u, "10.0.0.2", 443}, {"UDP", 2122317567u, "::1", 40000},
		{"ssltcp", 1350565631u, "::1", 443}};
	// Three hosts with two candidates each; a wrong count ends the test before the loop indexes
	// past the end.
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
	// Each of the three values comes twice, first at session level and again in the audio section,
	// and the later one must win: "cli" over "first", "clientpassword" over "pw1", AA:BB over
	// 11:22.
	const FSdpAnswerCredentials Credentials = ReadSdpAnswerCredentials(FStringOf(
		"v=0\r\na=ice-ufrag:first\r\na=ice-pwd:pw1\r\nA=FINGERPRINT:sha-256 11:22\r\nm=audio 9 x\r\na=ice-ufrag:cli\r\n"
		"a=ice-pwd:clientpassword\r\na=fingerprint:sha-256 AA:BB\r\n"));
	EXPECT_EQ(Utf8Of(Credentials.IceUfrag), "cli");
	EXPECT_EQ(Utf8Of(Credentials.IcePwd), "clientpassword");
	EXPECT_EQ(Utf8Of(Credentials.Fingerprint), "sha-256 AA:BB");

	// An answer without a fingerprint line gives an empty string, which a caller can test for.
	EXPECT_TRUE(ReadSdpAnswerCredentials(FStringOf("v=0\r\nm=audio 9 x\r\n")).Fingerprint.IsEmpty());
}

// Only the number between "a=ssrc:" and the space changes: in the audio section 99 becomes 5000,
// in the video section 77 becomes 6000, and the cname or msid text behind it stays. A line without
// a space has no such number to replace and is kept as it is.
TEST(SdpAnswer, SsrcLinesTakeTheAssignedSsrcOfTheirSection)
{
	const std::string Answer = "v=0\r\n\r\nm=audio 9 UDP/TLS/RTP/SAVPF 100\r\na=ssrc:99 cname:x\r\na=ssrc:99 msid:local a\r\n"
							   "a=ssrc:nospace\r\nm=video 9 UDP/TLS/RTP/SAVPF 101\r\na=ssrc:77 cname:x\r\na=ssrc:77 msid:local v\r\n";
	// The empty line after "v=0" in the input is gone here: the rewrite drops empty lines and ends
	// each remaining one with CR LF.
	const std::string Expected = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 100\r\na=ssrc:5000 cname:x\r\na=ssrc:5000 msid:local a\r\n"
								 "a=ssrc:nospace\r\nm=video 9 UDP/TLS/RTP/SAVPF 101\r\na=ssrc:6000 cname:x\r\na=ssrc:6000 msid:local v\r\n";
	EXPECT_EQ(Utf8Of(RewriteSdpAnswerSsrcs(FStringOf(Answer), 5000, 6000)), Expected);
}
