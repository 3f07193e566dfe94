// The SDP negotiation's two texts for a video conference of 50 participants, against std::string
// appends producing the same texts in the same run:
//   - the server's offer: the description built from the join response and the participants, then
//     written (audio, video and application sections, three candidate hosts);
//   - the local answer's "a=ssrc:" lines rewritten to the server's SSRCs.
// Each anchor's text is checked equal to the subject's once, before the timing.
#include "BenchRatioReporter.h"
#include "Conferences/Conference.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/MediaService/SdpOffer.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
// Measures the offer writer and the answer rewrite against hand-written appends that have to give
// the same bytes. Conference() holds the one set of inputs; the subject runs it through
// FConferenceOffer::Write, while Plain() turns it into narrow strings for AnchorOffer.
// AnswerText() feeds both rewrites in the same way. These three are function statics, built on
// first use and only read afterwards, so the benchmarks share them without timing their setup.
// Each anchor compares its text with the subject's before its loop and gives up with an error if
// they differ, and main pairs subject with anchor by name.
constexpr int ParticipantCount = 50;

// Keeps the low byte of each UTF-16 unit, which is exact for ASCII text alone; a unit such as
// 0x0141 would come out as 0x41.
std::string Narrow(const FString& Text)
{
	std::string Out;
	Out.reserve(static_cast<size_t>(Text.Len()));
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out.push_back(static_cast<char>((*Text)[Index]));
	}
	return Out;
}

struct FConferenceOffer
{
	FRtcpMediaOptions Options;
	TArray<FVideoStreamEntry> Streams;
	FPlainStreamPoolWrapper AudioPool{EStreamMedia::Audio};
	FPlainStreamPoolWrapper VideoPool{EStreamMedia::Video};
	TArray<FRtcpVideoFormat> Supported;

	FConferenceOffer()
	{
		Options.IceUfrag = FString(u"srvufrag");
		Options.IcePwd = FString(u"srvpassword0123456789");
		Options.Fingerprint = FString(u"sha-256 AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
		Options.CandidateHosts.Add(FString(u"127.0.0.1"));
		Options.CandidateHosts.Add(FString(u"10.0.0.2"));
		Options.CandidateHosts.Add(FString(u"::1"));
		Options.UdpPort = 40000;
		Options.TlsPort = 443;
		Options.PacketTime = 20;
		Options.bDtx = true;
		Options.bVideoEnabled = true;
		Options.bDataEnabled = true;
		Options.VideoCodecs.Add(FString(u"VP8"));
		Options.VideoCodecs.Add(FString(u"H264"));
		// The same 300 and 1500 stand as literals in AppendVideoCodec's two x-google lines, so
		// change them together.
		Options.MediaSettings[0] = 300;
		Options.MediaSettings[2] = 1500;
		// What the WebRTC layer lists: VP8, and H264 in packetization mode 1 alone.
		Supported.Add(FRtcpVideoFormat{FString(u"VP8"), {}});
		Supported.Add(FRtcpVideoFormat{FString(u"H264"), {{FString(u"packetization-mode"), FString(u"1")}, {FString(u"profile-level-id"), FString(u"42e01f")}}});
		// The two SSRC ranges, 1000 to 1049 and 2000 to 2049, do not meet, so no number is given
		// twice; they would begin to overlap with more than 1,000 participants.
		for (int Index = 0; Index < ParticipantCount; ++Index)
		{
			TStrongPtr<FParticipant> Participant = MakeStrong<FParticipant>();
			Participant->Id = FString::Printf(u"participant-%d", Index);
			Streams.Add(FVideoStreamEntry{Participant, static_cast<uint32>(2000 + Index), static_cast<uint32>(1000 + Index), Index == 0,
				true, {}});
		}
	}

	// Fills the input, builds the description and writes it on each call, so all three steps fall
	// within the subject's timing. The input points at this object's members and lives only for
	// the call.
	FString Write() const
	{
		FSdpOfferInput Input;
		Input.Options = &Options;
		Input.VideoStreams = &Streams;
		Input.AudioPool = &AudioPool;
		Input.VideoPool = &VideoPool;
		Input.bOwnVideoMuted = false;
		Input.SupportedVideoFormats = Supported;
		TOneOf<FSdpDescription, FSdpOfferError> Built = BuildSdpOfferDescription(Input);
		return WriteSdpOffer(*Built.GetIf<0>());
	}
};

// Building the participants happens on the first call, which the benchmarks make before their
// loops.
const FConferenceOffer& Conference()
{
	static const FConferenceOffer Offer;
	return Offer;
}

// The anchor's input: the same values as plain standard strings, read from the conference once.
struct FPlainOffer
{
	std::string Ufrag, Pwd, Fingerprint;
	std::vector<std::string> Hosts;
	std::vector<std::pair<std::string, uint32>> AudioSsrcs;
	std::vector<std::pair<std::string, uint32>> VideoSsrcs;
};

// Does the narrowing and derives the stream ids ahead of the timing, so the anchor's figure is for
// appending alone.
const FPlainOffer& Plain()
{
	static const FPlainOffer Offer = [] {
		const FConferenceOffer& Source = Conference();
		FPlainOffer Out;
		Out.Ufrag = Narrow(Source.Options.IceUfrag);
		Out.Pwd = Narrow(Source.Options.IcePwd);
		Out.Fingerprint = Narrow(Source.Options.Fingerprint);
		for (const FString& Host : Source.Options.CandidateHosts)
		{
			Out.Hosts.push_back(Narrow(Host));
		}
		for (const FVideoStreamEntry& Entry : Source.Streams)
		{
			Out.AudioSsrcs.emplace_back(Narrow(Source.AudioPool.StreamIdFromParticipant(Entry.Participant->Id)), Entry.AudioSsrc);
			// The own entry still gets an audio line but no video line, so the two lists can
			// differ in length.
			if (!Entry.bIsOwn)
			{
				Out.VideoSsrcs.emplace_back(Narrow(Source.VideoPool.StreamIdFromParticipant(Entry.Participant->Id)), Entry.VideoSsrc);
			}
		}
		return Out;
	}();
	return Offer;
}

void AppendCandidates(std::string& Out, const FPlainOffer& Offer)
{
	for (size_t Index = 0; Index < Offer.Hosts.size(); ++Index)
	{
		// The priority packs a type preference in the top byte, the local preference in the middle
		// two and 256 minus component 1 in the last. The first host's UDP line gets (126 << 24) +
		// (32768 << 8) + 255 = 2122318079; the second host's local preference is 32767, giving
		// 2122317823. Earlier hosts thus rank higher, and the smaller type preference of 80 puts
		// every ssltcp line below the UDP ones.
		const uint32 Local = 32768u - static_cast<uint32>(Index);
		Out += "a=candidate:0 1 UDP " + std::to_string((126u << 24) | (Local << 8) | 255u) + " " + Offer.Hosts[Index] + " 40000 typ host\r\n";
		Out += "a=candidate:0 1 ssltcp " + std::to_string((80u << 24) | (Local << 8) | 255u) + " " + Offer.Hosts[Index] + " 443 typ host\r\n";
	}
}

// Writes two lines for each stream: SSRC 2003 with name p and media audio gives "a=ssrc:2003
// cname:p" and "a=ssrc:2003 msid:p audio-p".
void AppendSsrcs(std::string& Out, const std::vector<std::pair<std::string, uint32>>& Ssrcs, const char* Media)
{
	for (const auto& [Name, Ssrc] : Ssrcs)
	{
		const std::string Number = std::to_string(Ssrc);
		Out += "a=ssrc:" + Number + " cname:" + Name + "\r\n";
		Out += "a=ssrc:" + Number + " msid:" + Name + " " + Media + "-" + Name + "\r\n";
	}
}

void AppendVideoCodec(std::string& Out, const char* Type, const char* RtpMap)
{
	const std::string Pt = Type;
	Out += "a=rtpmap:" + Pt + " " + RtpMap + "\r\n";
	Out += "a=fmtp:" + Pt + " x-google-start-bitrate=300\r\n";
	Out += "a=fmtp:" + Pt + " x-google-max-bitrate=1500\r\n";
	Out += "a=rtcp-fb:" + Pt + " nack\r\na=rtcp-fb:" + Pt + " nack pli\r\na=rtcp-fb:" + Pt + " ccm fir\r\na=rtcp-fb:" + Pt + " goog-remb\r\n";
	Out += "a=rtcp-fb:" + Pt + " transport-cc\r\n";
}

// The literals are the conference's values already formatted, such as PacketTime 20 as
// "a=ptime:20". A change to the writer's text, down to the order of lines, has to be followed
// here, or the comparison stops the anchor benchmark. The candidate lines are repeated in all
// three media sections, which makes 18 lines for three hosts.
std::string AnchorOffer(const FPlainOffer& Offer)
{
	std::string Out;
	Out += "v=0\r\no=- 4497464085605897243 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-lite\r\na=msid-semantic:WMS *\r\n";
	Out += "a=group:BUNDLE audio video application\r\n";
	Out += "a=ice-ufrag:" + Offer.Ufrag + "\r\na=ice-pwd:" + Offer.Pwd + "\r\na=fingerprint:" + Offer.Fingerprint + "\r\n";
	Out += "a=setup:actpass\r\n";
	Out += "m=audio 9 UDP/TLS/RTP/SAVPF 100\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
	Out += "a=ptime:20\r\na=sendrecv\r\na=extmap:5 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n";
	Out += "a=rtpmap:100 opus/48000/2\r\na=fmtp:100 minptime=10;useinbandfec=1;usedtx=1\r\na=rtcp-fb:100 transport-cc\r\n";
	AppendSsrcs(Out, Offer.AudioSsrcs, "audio");
	Out += "a=mid:audio\r\n";
	AppendCandidates(Out, Offer);
	Out += "m=video 9 UDP/TLS/RTP/SAVPF 101 102\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
	Out += "a=sendrecv\r\na=extmap:2 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n";
	Out += "a=extmap:4 urn:3gpp:video-orientation\r\n";
	AppendVideoCodec(Out, "101", "VP8/90000");
	AppendVideoCodec(Out, "102", "H264/90000");
	AppendSsrcs(Out, Offer.VideoSsrcs, "video");
	Out += "a=mid:video\r\n";
	AppendCandidates(Out, Offer);
	Out += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=setup:actpass\r\na=sctp-port:5000\r\n";
	Out += "a=max-message-size:262144\r\na=mid:application\r\n";
	AppendCandidates(Out, Offer);
	return Out;
}

// The answer WebRTC would give the offer: its own SSRC lines in both sections.
const std::string& AnswerText()
{
	static const std::string Text = [] {
		std::string Out = "v=0\r\no=- 99 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio video application\r\n";
		for (const char* Media : {"audio", "video"})
		{
			Out += std::string("m=") + Media + " 9 UDP/TLS/RTP/SAVPF 100\r\nc=IN IP4 0.0.0.0\r\na=rtcp-mux\r\n";
			Out += "a=ice-ufrag:loc\r\na=ice-pwd:localpassword0123456789\r\na=fingerprint:sha-256 11:22:33:44\r\na=setup:active\r\n";
			// Eight SSRC lines for each section, all with 4242, so only the section a line stands
			// in decides its new number.
			for (int Line = 0; Line < 4; ++Line)
			{
				Out += "a=ssrc:4242 cname:localcname\r\na=ssrc:4242 msid:localstream localtrack\r\n";
			}
		}
		return Out;
	}();
	return Text;
}

// Walks the answer line by line, replacing the number in each "a=ssrc:" line and copying the rest.
// Empty lines are dropped, and a last line without CRLF gains one.
std::string AnchorRewrite(const std::string& Answer, uint32 AudioSsrc, uint32 VideoSsrc)
{
	std::string Out;
	Out.reserve(Answer.size());
	bool bVideo = false;
	size_t Start = 0;
	while (Start < Answer.size())
	{
		size_t End = Answer.find("\r\n", Start);
		if (End == std::string::npos)
		{
			End = Answer.size();
		}
		if (End > Start)
		{
			const std::string_view Line(Answer.data() + Start, End - Start);
			// Stays set once the video section has begun, so any section after it would get the
			// video SSRC too.
			bVideo = bVideo || Line.starts_with("m=video");
			const size_t Blank = Line.find(' ');
			// Everything from the first blank on is kept: in "a=ssrc:4242 cname:localcname" the
			// blank is at 11, and the audio section gives "a=ssrc:7001" followed by "
			// cname:localcname". A line with no blank is copied unchanged.
			if (Line.starts_with("a=ssrc:") && Blank != std::string_view::npos)
			{
				Out += "a=ssrc:" + std::to_string(bVideo ? VideoSsrc : AudioSsrc);
				Out += Line.substr(Blank);
			}
			else
			{
				Out += Line;
			}
			Out += "\r\n";
		}
		// Steps over the CRLF. After an unterminated last line this lands past the end, which also
		// ends the loop.
		Start = End + 2;
	}
	return Out;
}

void BM_Anchor_StdStringAppends_Offer(benchmark::State& State)
{
	const FPlainOffer& Offer = Plain();
	if (AnchorOffer(Offer) != Narrow(Conference().Write()))
	{
		State.SkipWithError("the anchor's offer differs from the writer's");
		return;
	}
	for (auto _ : State)
	{
		std::string Text = AnchorOffer(Offer);
		benchmark::DoNotOptimize(Text.data());
	}
}

void BM_SdpOffer_BuildAndWrite(benchmark::State& State)
{
	const FConferenceOffer& Offer = Conference();
	for (auto _ : State)
	{
		FString Text = Offer.Write();
		benchmark::DoNotOptimize(*Text);
	}
}

void BM_Anchor_StdStringAppends_AnswerRewrite(benchmark::State& State)
{
	const std::string& Answer = AnswerText();
	const FString Wide = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Answer.data()), static_cast<int32>(Answer.size()));
	// 7001 and 7002 have as many digits as 4242, so the rewritten text is as long as the answer
	// and fits the anchor's reservation.
	if (AnchorRewrite(Answer, 7001, 7002) != Narrow(RewriteSdpAnswerSsrcs(Wide, 7001, 7002)))
	{
		State.SkipWithError("the anchor's answer differs from the rewrite's");
		return;
	}
	for (auto _ : State)
	{
		std::string Text = AnchorRewrite(Answer, 7001, 7002);
		benchmark::DoNotOptimize(Text.data());
	}
}

void BM_SdpAnswer_Rewrite(benchmark::State& State)
{
	const std::string& Answer = AnswerText();
	// Converted before the loop, so the subject's time covers the rewrite of the wide text and not
	// the conversion.
	const FString Wide = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Answer.data()), static_cast<int32>(Answer.size()));
	for (auto _ : State)
	{
		FString Text = RewriteSdpAnswerSsrcs(Wide, 7001, 7002);
		benchmark::DoNotOptimize(*Text);
	}
}
} // namespace

BENCHMARK(BM_Anchor_StdStringAppends_Offer);
BENCHMARK(BM_SdpOffer_BuildAndWrite);
BENCHMARK(BM_Anchor_StdStringAppends_AnswerRewrite);
BENCHMARK(BM_SdpAnswer_Rewrite);

int main(int argc, char** argv)
{
	// The subject comes first and its anchor second; the names have to match the registered
	// functions.
	const std::vector<FBenchRatioPair> Pairs = {
		{"BM_SdpOffer_BuildAndWrite", "BM_Anchor_StdStringAppends_Offer", ""},
		{"BM_SdpAnswer_Rewrite", "BM_Anchor_StdStringAppends_AnswerRewrite", ""},
	};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
