// The layer's audio reads of a description and the hand-over and mix of audio blocks: the streams
// of a one-section description, what a re-offer adds and removes, the SSRC a rewritten answer
// names, the session-level setup copied into sections, saturating mixes, and a ring that drops when
// full. An audio codec's format matches another by name in any case, rate and channels; the
// encoder and decoder base refuse calls and results of the wrong size.
#include "AudioCodecs.h"
#include "RtcAudioBlocks.h"
#include "RtcAudioSdp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace LibRtc;

namespace
{
// The sample the description tests share. The audio section has two SSRCs and the video section a
// third, so a reader that strays out of the audio section turns up 3333. Setup stands at session
// level and in the application section only, which leaves two sections for the setup copy to fill.
// The setup test spells out the rewritten text in full, so a change here has to be made there too.
const std::string ServerOfferSdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-lite\r\na=setup:actpass\r\n"
								"m=audio 9 UDP/TLS/RTP/SAVPF 100\r\na=sendrecv\r\na=rtpmap:100 opus/48000/2\r\n"
								"a=ssrc:1111 cname:alpha\r\na=ssrc:1111 msid:alpha audio-alpha\r\n"
								"a=ssrc:2222 cname:beta\r\na=ssrc:2222 msid:beta audio-beta\r\n"
								"a=mid:audio\r\n"
								"m=video 9 UDP/TLS/RTP/SAVPF 101\r\na=ssrc:3333 msid:gamma video-gamma\r\na=mid:video\r\n"
								"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=setup:actpass\r\na=mid:application\r\n";

TEST(RtcAudioSdp, TheStreamsOfTheFirstAudioSectionAreItsSsrcsWithTheirMsids)
{
	struct FCase
	{
		const char* Name;
		std::string Sdp;
		std::vector<FAudioSsrcStream> Expected;
	};
	// Each expected pair is an SSRC and the first word after msid:, in the order of the
	// description. The numeric limit is tested from both sides: 4294967295 is the largest 32-bit
	// value and is kept, while 4294967296 is left out rather than wrapped to 0. A number with
	// trailing letters, such as 12a, is dropped whole and not read as 12.
	const FCase Cases[] = {
		{"the server's offer (video SSRCs left out)", ServerOfferSdp, {{1111, "alpha"}, {2222, "beta"}}},
		{"no audio section", "v=0\r\nm=video 9 X 1\r\na=ssrc:1 msid:v v\r\n", {}},
		{"an SSRC without msid", "m=audio 9 X 1\r\na=ssrc:5 cname:c\r\n", {}},
		{"an SSRC named twice keeps its first stream", "m=audio 9 X 1\r\na=ssrc:5 msid:one a\r\na=ssrc:5 msid:two b\r\n", {{5, "one"}}},
		{"LF line ends, largest SSRC", "m=audio 9 X 1\na=ssrc:4294967295 msid:top t\n", {{4294967295u, "top"}}},
		{"an SSRC beyond 32 bits or not a number", "m=audio 9 X 1\r\na=ssrc:4294967296 msid:x x\r\na=ssrc:12a msid:y y\r\na=ssrc: msid:z z\r\n", {}},
		{"an msid without a track", "m=audio 9 X 1\r\na=ssrc:7 msid:lonely\r\n", {{7, "lonely"}}},
		{"an empty stream id", "m=audio 9 X 1\r\na=ssrc:7 msid: t\r\n", {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(ParseAudioSsrcStreams(Case.Sdp), Case.Expected);
	}
}

TEST(RtcAudioSdp, AReOfferAddsAndRemovesStreamsBySsrc)
{
	const std::vector<FAudioSsrcStream> Before = {{1, "a"}, {2, "b"}, {3, "c"}};
	const std::vector<FAudioSsrcStream> After = {{1, "a"}, {3, "c2"}, {4, "d"}};
	// SSRC 3 keeps its number but moves from stream c to c2, so it counts as a change and is in
	// both lists: removed as {3, c} and added as {3, c2}. SSRC 1 is the same on both sides and is
	// in neither. Both lists keep the order of the description they come from.
	const FAudioStreamChanges Changes = DiffAudioSsrcStreams(Before, After);
	EXPECT_EQ(Changes.Removed, (std::vector<FAudioSsrcStream>{{2, "b"}, {3, "c"}}));
	EXPECT_EQ(Changes.Added, (std::vector<FAudioSsrcStream>{{3, "c2"}, {4, "d"}}));
	EXPECT_TRUE(DiffAudioSsrcStreams(Before, Before).Added.empty());
}

TEST(RtcAudioSdp, TheAudioSsrcOfADescriptionIsItsFirstAudioSsrc)
{
	EXPECT_EQ(FindAudioSsrc(ServerOfferSdp), std::optional<uint32>(1111));
	// A cname line is enough here, whereas ParseAudioSsrcStreams lists an SSRC only once it has an
	// msid.
	EXPECT_EQ(FindAudioSsrc("m=audio 9 X 1\r\na=ssrc:424242 cname:x\r\n"), std::optional<uint32>(424242));
	// An SSRC in a video section is no fallback, and the absence of an audio SSRC is an empty
	// optional rather than the number 0.
	EXPECT_EQ(FindAudioSsrc("m=video 9 X 1\r\na=ssrc:9 cname:x\r\n"), std::nullopt);
}

TEST(RtcAudioSdp, TheOpusPayloadTypeAndSectionStreamComeFromTheFirstAudioSection)
{
	struct FCase
	{
		const char* Name;
		std::string Sdp;
		std::optional<int> Opus;
		std::string StreamId;
	};
	// The server's offer has its msids on ssrc lines only, so its section stream id is empty; the
	// id is read from an a=msid line of the section itself. The codec name matches in any case,
	// but the clock rate must be 48000. Type 128 is past the RTP limit of 127, and 9x is refused
	// rather than read as 9.
	const FCase Cases[] = {
		{"the server's offer", ServerOfferSdp, 100, ""},
		{"a peer's section per stream", "m=audio 9 X 111 0\r\na=msid:tone-1 track\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:111 OPUS/48000/2\r\n",
			111, "tone-1"},
		{"opus only in a later audio section", "m=audio 9 X 0\r\na=rtpmap:0 PCMU/8000\r\nm=audio 9 X 96\r\na=rtpmap:96 opus/48000/2\r\n",
			std::nullopt, ""},
		{"opus in a video section", "m=video 9 X 96\r\na=rtpmap:96 opus/48000/2\r\na=msid:v v\r\n", std::nullopt, ""},
		{"a payload type beyond 127 or not a number", "m=audio 9 X 1\r\na=rtpmap:128 opus/48000/2\r\na=rtpmap:9x opus/48000\r\n",
			std::nullopt, ""},
		{"opus at another clock rate", "m=audio 9 X 1\r\na=rtpmap:1 opus/16000\r\n", std::nullopt, ""},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(FindOpusPayloadType(Case.Sdp), Case.Opus) << Case.Name;
		EXPECT_EQ(FindAudioSectionStreamId(Case.Sdp), Case.StreamId) << Case.Name;
	}
}

// What a receiver asks of the Opus stream it receives: the audio section's ptime and the fmtp line
// of the Opus payload type only; values that do not read keep their defaults.
TEST(RtcAudioSdp, TheOpusParametersAreTheAudioSectionsPtimeAndTheOpusFmtp)
{
	// Builds an expected result from positional values in the order ptime, bitrate, stereo, FEC,
	// DTX. Params(20, std::nullopt, false, false, false) is what the reader returns when a
	// description asks for nothing.
	const auto Params = [](int32 Ptime, std::optional<int32> Bitrate, bool bStereo, bool bFec, bool bDtx) {
		FOpusParameters Parameters;
		Parameters.PtimeMs = Ptime;
		Parameters.MaxAverageBitrate = Bitrate;
		Parameters.bStereo = bStereo;
		Parameters.bInbandFec = bFec;
		Parameters.bDtx = bDtx;
		return Parameters;
	};
	// The text ends inside the audio section, so a line appended by a case belongs to that section
	// until the case opens another with its own m= line. Type 0 is there to own an fmtp line that
	// must not be mistaken for that of Opus.
	const std::string Opus = "m=audio 9 X 100 0\r\na=rtpmap:100 opus/48000/2\r\na=rtpmap:0 PCMU/8000\r\n";
	struct FCase
	{
		const char* Name;
		std::string Sdp;
		FOpusParameters Expected;
	};
	// A switch turns on only for the value 1: yes, an empty value and 2 leave it off. A ptime of 0
	// is treated like one that is no number, and 20 stays. The bitrate 4294967296 is 2^32, which
	// does not fit the int32 field, so it is dropped instead of being cut down to 0. The ptime
	// does not depend on Opus being present, as the PCMU case with 60 shows.
	const FCase Cases[] = {
		{"nothing asked", Opus, Params(20, std::nullopt, false, false, false)},
		{"the media server's offer", Opus + "a=ptime:40\r\na=fmtp:100 minptime=10;useinbandfec=1;usedtx=1\r\n",
			Params(40, std::nullopt, false, true, true)},
		{"every parameter, blanks and upper case",
			Opus + "a=fmtp:100 maxaveragebitrate=24000; STEREO=1;useinbandfec=0;usedtx=0\r\na=ptime:10\r\n",
			Params(10, 24000, true, false, false)},
		{"another payload type's fmtp", Opus + "a=fmtp:0 stereo=1;maxaveragebitrate=8000\r\n", Params(20, std::nullopt, false, false, false)},
		{"only the first fmtp of the Opus payload type",
			Opus + "a=fmtp:100 stereo=1\r\na=fmtp:100 usedtx=1\r\n", Params(20, std::nullopt, true, false, false)},
		{"values that do not read",
			Opus + "a=ptime:0\r\na=ptime:x\r\na=fmtp:100 maxaveragebitrate=-5;stereo=yes;usedtx=;useinbandfec=2\r\n",
			Params(20, std::nullopt, false, false, false)},
		{"a bitrate of ten digits", Opus + "a=fmtp:100 maxaveragebitrate=4294967296\r\n", Params(20, std::nullopt, false, false, false)},
		{"no Opus: the ptime alone", "m=audio 9 X 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:60\r\na=fmtp:0 stereo=1\r\n",
			Params(60, std::nullopt, false, false, false)},
		{"a later section's lines", Opus + "m=video 9 X 96\r\na=ptime:60\r\na=fmtp:100 stereo=1\r\n",
			Params(20, std::nullopt, false, false, false)},
	};
	for (const FCase& Case : Cases)
	{
		// The result is kept in a variable so that a failure can print it field by field; a
		// bitrate of -1 in that message means none was found.
		const FOpusParameters Found = FindOpusParameters(Case.Sdp);
		EXPECT_EQ(Found, Case.Expected) << Case.Name << ": ptime " << Found.PtimeMs << ", bitrate "
										<< Found.MaxAverageBitrate.value_or(-1) << ", stereo " << Found.bStereo << ", fec "
										<< Found.bInbandFec << ", dtx " << Found.bDtx;
	}
}

TEST(RtcAudioSdp, AudioIsCarriedOnlyWithADeviceModuleAndOtherMediaNever)
{
	struct FCase
	{
		const char* Name;
		std::string Sdp;
		bool bCarriesAudio;
		bool bExpected;
	};
	const std::string AudioAndData = "v=0\r\nm=audio 9 X 1\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
	// True means the description has a section the layer cannot carry. The flag decides about
	// audio alone: video and data sections pass with either value, and a text section is reported
	// even when audio is carried.
	const FCase Cases[] = {
		{"audio, video and data with a device module", ServerOfferSdp, true, false},
		{"audio without a device module", AudioAndData, false, true},
		{"video and data alone", "v=0\r\nm=video 9 X 96\r\nm=application 9 X w\r\n", false, false},
		{"a text section", "v=0\r\nm=video 9 X 96\r\nm=text 9 X 1\r\n", true, true},
		{"no section", "v=0\r\n", false, false},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(HasUncarriedMediaSection(Case.Sdp, Case.bCarriesAudio), Case.bExpected) << Case.Name;
	}
}

TEST(RtcAudioSdp, VideoReadersLookOnlyAtTheFirstVideoSection)
{
	// The lines around the first video section are decoys: the audio section has a VP8 rtpmap, an
	// SSRC and an msid of its own, and a second video section has another set. A reader that
	// ignores section borders would return type 100 or 99, SSRC 1 or 4444, or the stream astream.
	const std::string Sdp = "v=0\r\nm=audio 9 X 100\r\na=rtpmap:100 VP8/90000\r\na=ssrc:1 msid:audio a\r\na=msid:astream a\r\n"
							"m=video 9 X 97 98\r\na=rtpmap:97 H264/90000\r\na=rtpmap:98 vp8/90000\r\na=msid:vstream v\r\n"
							"a=ssrc:2222 cname:c\r\na=ssrc:2222 msid:camera v\r\na=ssrc:3333 msid:screen s\r\n"
							"m=video 9 X 99\r\na=rtpmap:99 VP8/90000\r\na=ssrc:4444 msid:late l\r\n";
	const std::vector<FVideoPayload> Payloads = FindVideoPayloads(Sdp);
	// This has to stop the test on failure, because the next checks index the second payload.
	ASSERT_EQ(Payloads.size(), 2u);
	EXPECT_EQ(Payloads[1].PayloadType, 98);
	// The codec name is returned as the description spells it, in lower case here, so callers that
	// compare names must allow for case.
	EXPECT_EQ(Payloads[1].Format.name, "vp8");
	EXPECT_EQ(FindVideoSsrc(Sdp), 2222u);
	EXPECT_EQ(FindVideoSectionStreamId(Sdp), "vstream");
	// SSRC 2222 has a cname line before its msid line and still gives one entry, made from the
	// msid.
	EXPECT_EQ(ParseVideoSsrcStreams(Sdp), (std::vector<FAudioSsrcStream>{{2222, "camera"}, {3333, "screen"}}));
	EXPECT_EQ(FindOpusPayloadType(Sdp), std::nullopt);
	const std::string NoVideo = "v=0\r\nm=audio 9 X 100\r\na=rtpmap:100 VP8/90000\r\na=ssrc:1 msid:audio a\r\n";
	EXPECT_TRUE(FindVideoPayloads(NoVideo).empty());
	EXPECT_EQ(FindVideoSsrc(NoVideo), std::nullopt);
	EXPECT_TRUE(ParseVideoSsrcStreams(NoVideo).empty());
}

TEST(RtcAudioSdp, TheVideoPayloadsAreTheFirstVideoSectionsInItsOrderWithTheirFirstFmtp)
{
	// The expected payloads are written as text so that number, name and parameters are compared
	// in one step. The m= line decides which types count and in what order; rtpmap and fmtp lines
	// only describe them. So 97, listed without an rtpmap, gives nothing, 200 is refused despite
	// having one, and 96, listed twice, appears once.
	const struct
	{
		const char* Name;
		const char* Sdp;
		// "<type> <name> k=v k=v", one per payload.
		std::vector<std::string> Expected;
	} Cases[] = {
		{"the m= line's order, not the rtpmaps'", "m=video 9 X 98 96\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:98 H264/90000\r\n",
			{"98 H264", "96 VP8"}},
		{"fmtp parameters, blanks before a key dropped",
			"m=video 9 X 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1; profile-level-id=42e01f\r\n",
			{"96 H264 packetization-mode=1 profile-level-id=42e01f"}},
		{"an fmtp line before its rtpmap", "m=video 9 X 100\r\na=fmtp:100 profile-id=2\r\na=rtpmap:100 VP9/90000\r\n",
			{"100 VP9 profile-id=2"}},
		{"only the first fmtp line of a type",
			"m=video 9 X 100\r\na=rtpmap:100 VP9/90000\r\na=fmtp:100 profile-id=0\r\na=fmtp:100 profile-id=2\r\n", {"100 VP9 profile-id=0"}},
		{"a pair without = and an empty key left out", "m=video 9 X 96\r\na=rtpmap:96 VP8/90000\r\na=fmtp:96 flag;=1;max-fr=30\r\n",
			{"96 VP8 max-fr=30"}},
		{"a listed type without an rtpmap, one past 127 and a listed type twice",
			"m=video 9 X 96 97 200 96\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:200 VP9/90000\r\n", {"96 VP8"}},
		{"an rtpmap without a clock rate", "m=video 9 X 96\r\na=rtpmap:96 VP8\r\n", {}},
		{"the second video section and other media ignored",
			"m=audio 9 X 96\r\na=rtpmap:96 VP9/90000\r\nm=video 9 X 97\r\na=rtpmap:97 VP8/90000\r\nm=video 9 X 98\r\na=rtpmap:98 H264/90000\r\n",
			{"97 VP8"}},
	};
	for (const auto& Case : Cases)
	{
		std::vector<std::string> Found;
		for (const FVideoPayload& Payload : FindVideoPayloads(Case.Sdp))
		{
			// Flattens a payload into the notation of the table, for example 96 H264
			// packetization-mode=1 profile-level-id=42e01f. The parameters are joined in the order
			// the format's container yields them.
			std::string Text = std::to_string(Payload.PayloadType) + " " + Payload.Format.name;
			for (const auto& [Key, Value] : Payload.Format.parameters)
			{
				Text += " " + Key + "=" + Value;
			}
			Found.push_back(Text);
		}
		EXPECT_EQ(Found, Case.Expected) << Case.Name;
	}
}

TEST(RtcAudioSdp, TheSessionSetupIsCopiedIntoEverySectionWithoutOne)
{
	// The copied line goes directly below the m= line of the audio and video sections. The
	// application section states its own setup and does not get a second one.
	const std::string Expected = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-lite\r\na=setup:actpass\r\n"
								 "m=audio 9 UDP/TLS/RTP/SAVPF 100\r\na=setup:actpass\r\na=sendrecv\r\na=rtpmap:100 opus/48000/2\r\n"
								 "a=ssrc:1111 cname:alpha\r\na=ssrc:1111 msid:alpha audio-alpha\r\n"
								 "a=ssrc:2222 cname:beta\r\na=ssrc:2222 msid:beta audio-beta\r\n"
								 "a=mid:audio\r\n"
								 "m=video 9 UDP/TLS/RTP/SAVPF 101\r\na=setup:actpass\r\na=ssrc:3333 msid:gamma video-gamma\r\na=mid:video\r\n"
								 "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=setup:actpass\r\na=mid:application\r\n";
	EXPECT_EQ(WithSetupInEverySection(ServerOfferSdp), Expected);
	// Running the rewrite on its own result changes nothing, so a description may pass through it
	// more than once.
	EXPECT_EQ(WithSetupInEverySection(Expected), Expected);
	const std::string NoSessionSetup = "v=0\r\nm=audio 9 X 1\r\na=mid:0\r\n";
	// Without a setup at session level there is nothing to copy, and no default value is made up.
	EXPECT_EQ(WithSetupInEverySection(NoSessionSetup), NoSessionSetup);
}

TEST(RtcAudioSdp, TheAudioDirectionIsTheFirstAudioSectionsOwn)
{
	// Two kinds of absence are kept apart: an audio section that states no direction gives
	// sendrecv, while a description without an audio section gives an empty string. A
	// session-level recvonly is not inherited by the section.
	const struct
	{
		const char* Sdp;
		const char* Direction;
	} Cases[] = {
		{"v=0\r\nm=audio 9 X 100\r\na=inactive\r\nm=application 9 Y z\r\na=sendonly\r\n", "inactive"},
		// Stated nowhere: RFC 3264's default.
		{"v=0\r\nm=audio 9 X 100\r\na=mid:audio\r\n", "sendrecv"},
		// Only the first audio section counts, and only its own lines.
		{"v=0\r\na=recvonly\r\nm=audio 9 X 100\r\nm=audio 9 X 100\r\na=sendonly\r\n", "sendrecv"},
		{"v=0\r\nm=application 9 Y z\r\na=inactive\r\n", ""},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Sdp);
		EXPECT_EQ(FindAudioDirection(Case.Sdp), Case.Direction);
	}
}

TEST(RtcAudioSdp, TheAudioDirectionIsReplacedOrAddedInTheFirstAudioSectionOnly)
{
	// A following section with a direction of its own, to show that the rewrite stops at the end
	// of the audio section.
	const std::string Tail = "m=application 9 Y z\r\na=inactive\r\n";
	// The old direction line is removed wherever it stood and the new one is put right below the
	// m= line, so the line can change its position: here it moves from after ptime to before it.
	EXPECT_EQ(WithAudioDirection("v=0\r\nm=audio 9 X 100\r\na=ptime:20\r\na=inactive\r\na=mid:audio\r\n" + Tail, "sendrecv"),
		"v=0\r\nm=audio 9 X 100\r\na=sendrecv\r\na=ptime:20\r\na=mid:audio\r\n" + Tail);
	// A rewritten description comes out with CRLF after each line, even if it came in with bare LF
	// and no line end after the last line.
	EXPECT_EQ(WithAudioDirection("v=0\nm=audio 9 X 100\na=mid:audio", "recvonly"), "v=0\r\nm=audio 9 X 100\r\na=recvonly\r\na=mid:audio\r\n");
	const std::string NoAudio = "v=0\r\n" + Tail;
	EXPECT_EQ(WithAudioDirection(NoAudio, "sendrecv"), NoAudio);
}

TEST(RtcAudioSdp, TheVideoDirectionIsTheFirstVideoSectionsOwnAndChangesThereAlone)
{
	// The three sections state three different directions, so an answer taken from the wrong
	// section shows up at once.
	const std::string Sdp = "v=0\r\nm=audio 9 X 100\r\na=sendonly\r\nm=video 9 X 101\r\na=mid:video\r\na=inactive\r\n"
							"m=application 9 Y z\r\na=recvonly\r\n";
	EXPECT_EQ(FindMediaDirection(Sdp, "video"), "inactive");
	EXPECT_EQ(FindMediaDirection(Sdp, "audio"), "sendonly");
	EXPECT_EQ(FindMediaDirection("v=0\r\nm=audio 9 X 100\r\n", "video"), "");
	// Only the video section is rewritten; sendonly in the audio section and recvonly in the
	// application section stay as they were.
	EXPECT_EQ(WithMediaDirection(Sdp, "video", "sendrecv"),
		"v=0\r\nm=audio 9 X 100\r\na=sendonly\r\nm=video 9 X 101\r\na=sendrecv\r\na=mid:video\r\nm=application 9 Y z\r\na=recvonly\r\n");
}

TEST(RtcAudioSdp, AVideoSectionWithoutSsrcGetsTheSendersWithTheDescriptionsCname)
{
	// The cname stands in the audio section and after an msid line, so it has to be found by its
	// attribute, in a section other than the one being filled.
	const std::string Audio = "v=0\r\nm=audio 9 X 100\r\na=ssrc:7 msid:me t0\r\na=ssrc:7 cname:me@host\r\n";
	struct FCase
	{
		const char* Name;
		std::string Sdp;
		std::string Expected;
	};
	// The new lines go at the end of the video section, before the next m= line if there is one.
	// The cname found serves as the stream id of the msid as well, and a dash takes both places
	// when the description has none. A section that already names an SSRC is left alone, so 42 is
	// not added beside 9.
	const FCase Cases[] = {
		{"a section without an SSRC, another after it", Audio + "m=video 9 X 101\r\na=sendrecv\r\nm=application 9 Y z\r\n",
			Audio + "m=video 9 X 101\r\na=sendrecv\r\na=ssrc:42 cname:me@host\r\na=ssrc:42 msid:me@host TRACK\r\nm=application 9 Y z\r\n"},
		{"the last section, no cname anywhere", "v=0\nm=video 9 X 101\na=sendrecv",
			"v=0\r\nm=video 9 X 101\r\na=sendrecv\r\na=ssrc:42 cname:-\r\na=ssrc:42 msid:- TRACK\r\n"},
		{"a section naming its SSRC already", Audio + "m=video 9 X 101\r\na=ssrc:9 cname:me@host\r\n",
			Audio + "m=video 9 X 101\r\na=ssrc:9 cname:me@host\r\n"},
		{"no video section", Audio, Audio},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(WithMediaSsrc(Case.Sdp, "video", 42, "TRACK"), Case.Expected);
	}
}

TEST(RtcAudioSdp, AnAnswerSendsOnlyWhatTheOffererReceivesAndReceivesOnlyWhatItSends)
{
	// The answer sends only if the offerer receives and this side can send, and receives only if
	// the offerer sends and this side can receive. A recvonly offer to a recvonly side leaves
	// neither way open, hence inactive; a sendonly offer to a sendrecv side leaves only receiving,
	// hence recvonly.
	const struct
	{
		const char* Offered;
		const char* Capable;
		const char* Answered;
	} Cases[] = {
		{"sendrecv", "sendrecv", "sendrecv"},
		{"inactive", "sendrecv", "inactive"},
		{"sendonly", "sendrecv", "recvonly"},
		{"recvonly", "sendrecv", "sendonly"},
		{"sendrecv", "recvonly", "recvonly"},
		{"recvonly", "recvonly", "inactive"},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Offered) + " offered to " + Case.Capable);
		EXPECT_EQ(AnswerAudioDirection(Case.Offered, Case.Capable), Case.Answered);
	}
}

TEST(RtcAudioBlocks, AMixHoldsEachSumWithinTheSampleRange)
{
	struct FCase
	{
		int16 Out, In, Expected;
	};
	// 30000 + 10000 is 40000, past the 16-bit limit, and is held at 32767 instead of wrapping to a
	// negative sample. The pair 32767 and -32768 must come out as -1: the sum itself is in range,
	// so nothing is clamped.
	for (const FCase& Case : {FCase{1000, 2000, 3000}, FCase{30000, 10000, 32767}, FCase{-30000, -10000, -32768},
			 FCase{32767, -32768, -1}, FCase{0, 0, 0}})
	{
		// The mix is written over its first argument, so it works on a copy and the failure
		// message can still show the original value.
		int16 Out = Case.Out;
		MixSaturating(&Out, &Case.In, 1);
		EXPECT_EQ(Out, Case.Expected) << Case.Out << " + " << Case.In;
	}
}

TEST(RtcAudioBlocks, AFullRingDropsAndCountsWhileTheReaderKeepsTheOrder)
{
	// Room for two blocks of at most four samples each. Capacity counts blocks, not samples, so
	// the two-sample block takes the second place as fully as a four-sample one would.
	FAudioBlockQueue Queue(2, 4);
	const int16 First[] = {1, 2, 3, 4};
	const int16 Second[] = {5, 6};
	const int16 Third[] = {7};
	const int16 TooLarge[5] = {};
	EXPECT_TRUE(Queue.Push(First, 4));
	EXPECT_TRUE(Queue.Push(Second, 2));
	EXPECT_FALSE(Queue.Push(Third, 1));
	EXPECT_FALSE(Queue.Push(TooLarge, 5));
	// Both refused pushes count as drops, and neither disturbs the blocks already waiting, as the
	// reads below show.
	EXPECT_EQ(Queue.DroppedBlocks(), 2u);
	int16 Out[4] = {};
	EXPECT_EQ(Queue.Pop(Out, 4), 4u);
	EXPECT_EQ(Out[3], 4);
	// The single Pop above freed one place, so the block refused earlier now fits and lines up
	// behind the second one.
	EXPECT_TRUE(Queue.Push(Third, 1));
	// A Pop hands over one block and returns its own length. It does not fill the rest of the
	// buffer from the next block, so the reads give 4, 2 and 1 samples, and then 0 once the ring
	// is empty.
	EXPECT_EQ(Queue.Pop(Out, 4), 2u);
	EXPECT_EQ(Out[1], 6);
	EXPECT_EQ(Queue.Pop(Out, 4), 1u);
	EXPECT_EQ(Out[0], 7);
	EXPECT_EQ(Queue.Pop(Out, 4), 0u);
}

TEST(RtcAudioBlocksConcurrency, OneWriterAndOneReaderPassEveryBlockThatWasNotDroppedInOrder)
{
	FAudioBlockQueue Queue(8, 2);
	// The block number travels as a sample, so the count must fit int16, whose largest value is
	// 32767.
	constexpr int16 Blocks = 20000;
	std::atomic<bool> bDone{false};
	std::thread Writer([&] {
		// The second condition ends the loop if the count is ever raised to 32767: the next
		// increment would wrap to a negative number, and the first condition alone would then hold
		// forever.
		for (int16 Index = 1; Index <= Blocks && Index > 0; ++Index)
		{
			// The second sample is the negative of the first, so a block put together from two
			// different writes is noticed by the reader.
			const int16 Block[2] = {Index, static_cast<int16>(-Index)};
			// The result is not needed here: a refused block is counted by the queue and enters
			// the sum at the end.
			Queue.Push(Block, 2);
		}
		bDone = true;
	});
	int16 Last = 0;
	uint64 Received = 0;
	bool bOrdered = true;
	for (;;)
	{
		int16 Block[2] = {};
		// Must be read before the Pop. If it were read after an empty Pop, the writer could push
		// its last block and set the flag in between, and the loop would end with that block still
		// in the ring.
		const bool bWasDone = bDone.load();
		if (Queue.Pop(Block, 2) == 2)
		{
			// Numbers have to rise but may skip, since a dropped block leaves a gap. The outcome
			// is gathered in one flag and checked once, instead of reporting each of thousands of
			// blocks.
			bOrdered = bOrdered && Block[0] > Last && Block[1] == -Block[0];
			Last = Block[0];
			++Received;
		}
		else if (bWasDone)
		{
			break;
		}
	}
	// The writer has to be finished before the thread object goes out of scope, since destroying a
	// joinable thread ends the program.
	Writer.join();
	EXPECT_TRUE(bOrdered);
	// Each of the 20000 pushes was either received or counted as dropped, so the two must add up
	// exactly however the threads were scheduled.
	EXPECT_EQ(Received + Queue.DroppedBlocks(), static_cast<uint64>(Blocks));
}

// Hands back what a test sets, whatever it was asked.
class FScriptedCodec final : public AudioEncoder, public AudioDecoder
{
public:
	// The rate and the channel counts are fixed because the sample counts of the encode cases are
	// worked out from them; changing one means reworking that table.
	int SampleRateHz() const override { return 16000; }
	size_t NumChannels() const override { return 2; }
	size_t Channels() const override { return 2; }
	size_t Num10MsFramesInNextPacket() const override { return 1; }
	size_t Max10MsFramesInAPacket() const override { return 1; }
	int GetTargetBitrate() const override { return 0; }
	void Reset() override {}
	std::optional<std::pair<int64, int64>> GetFrameLengthRange() const override { return {}; }

	// The bytes the encoder really writes and, below, the number it reports. They are separate so
	// that a test can make them disagree.
	size_t Appended = 0;
	size_t Claimed = 0;
	int Decoded = 0;
	// Counts encode calls only, which tells a call refused by the base from one that reached the
	// codec.
	int32 Calls = 0;
	// The output room the base passed to the last decode call, in samples.
	size_t Room = 0;

protected:
	EncodedInfo EncodeImpl(uint32 RtpTimestamp, const int16*, size_t, std::vector<uint8>& Encoded) override
	{
		++Calls;
		// Adds to the end of the buffer and leaves what the caller already had in it.
		Encoded.insert(Encoded.end(), Appended, 7);
		EncodedInfo Info;
		Info.encoded_bytes = Claimed;
		Info.encoded_timestamp = RtpTimestamp;
		return Info;
	}
	int DecodeInternal(const uint8*, size_t, int, int16*, size_t MaxDecodedSamples, SpeechType*) override
	{
		// No samples are written to the output; only the scripted count is returned, so the test
		// may claim more than the buffer holds.
		Room = MaxDecodedSamples;
		return Decoded;
	}
};

TEST(RtcAudioCodecs, FormatsMatchByNameInAnyCaseRateAndChannels)
{
	// This format has a stereo parameter and the ones it is compared with have none, so the first
	// match also shows that parameters do not count. Each mismatch below differs in a single
	// property.
	const SdpAudioFormat Opus("opus", 48000, 2, {{"stereo", "1"}});
	EXPECT_TRUE(Opus.Matches(SdpAudioFormat("OPUS", 48000, 2)));
	EXPECT_FALSE(Opus.Matches(SdpAudioFormat("opus", 16000, 2)));
	EXPECT_FALSE(Opus.Matches(SdpAudioFormat("opus", 48000, 1)));
	EXPECT_FALSE(Opus.Matches(SdpAudioFormat("custom", 48000, 2)));
}

TEST(RtcAudioCodecs, TheBaseTakesTenMillisecondsAndOnlyResultsThatAgreeWithTheirBytes)
{
	// Calls is 0 where the base must refuse before reaching the codec: at 319 samples, and also at
	// 640, although that is two whole blocks. Bytes is the size expected both in the result and in
	// the buffer. With 5 bytes written and 6 claimed, the codec runs once but the packet is
	// discarded and 0 is reported.
	struct FCase
	{
		const char* Name;
		size_t Samples;
		size_t Appended;
		size_t Claimed;
		int32 Calls;
		size_t Bytes;
	};
	// 10 ms of 16 kHz stereo is 320 samples.
	const FCase Cases[] = {
		{"a packet", 320, 5, 5, 1, 5},
		{"no packet yet", 320, 0, 0, 1, 0},
		{"too few samples", 319, 5, 5, 0, 0},
		{"too many samples", 640, 5, 5, 0, 0},
		{"claims more than it wrote", 320, 5, 6, 1, 0},
		{"claims less than it wrote", 320, 5, 4, 1, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FScriptedCodec Codec;
		Codec.Appended = Case.Appended;
		Codec.Claimed = Case.Claimed;
		const std::vector<int16> Samples(Case.Samples, 1);
		// One byte is already in the buffer, so the size check can tell appending from
		// overwriting: a good packet of 5 bytes leaves 6, and a refused one leaves the caller's
		// single byte.
		std::vector<uint8> Encoded = {1};
		const AudioEncoder::EncodedInfo Info = Codec.Encode(90, Samples.data(), Samples.size(), Encoded);
		EXPECT_EQ(Codec.Calls, Case.Calls);
		EXPECT_EQ(Info.encoded_bytes, Case.Bytes);
		EXPECT_EQ(Encoded.size(), 1 + Case.Bytes) << "nothing of a refused packet stays";
	}
	struct FDecodeCase
	{
		int Decoded;
		int Expected;
	};
	// The buffer holds 100 samples. Filling it exactly is accepted and 0 is a valid empty result,
	// while 101 exceeds the room and becomes -1. A negative result such as -5 is also turned into
	// -1, so callers see a single error value.
	for (FDecodeCase Case : {FDecodeCase{100, 100}, FDecodeCase{0, 0}, FDecodeCase{101, -1}, FDecodeCase{-5, -1}})
	{
		SCOPED_TRACE(Case.Decoded);
		FScriptedCodec Codec;
		Codec.Decoded = Case.Decoded;
		int16 Out[100];
		// The room is given in bytes: 201 here, one more than the 200 the array takes. Halving and
		// rounding down gives 100 samples, so the odd byte must not count as another one. The null
		// input is fine because the scripted decoder does not look at it.
		EXPECT_EQ(Codec.Decode(nullptr, 0, 16000, sizeof(Out) + 1, Out, nullptr), Case.Expected);
		EXPECT_EQ(Codec.Room, 100u) << "the room in whole samples";
	}
}
} // namespace
