// What the layer's audio rests on, checked on webrtcbin itself (GStreamer 1.22) before the layer
// carries it: Opus both ways with aiortc; one audio section carrying several SSRCs, each with its
// own msid, demultiplexed into a pad per SSRC that hears its own sender, and re-offers that add one
// and drop one; the media server's ICE-lite offer (session-level credentials, ssltcp candidates
// beside UDP ones), facing which the answerer controls and nominates; and the SSRC an answer
// rewritten before it is applied puts on the wire. Each scenario runs in a network namespace of its
// own, in a fresh process (RtcAiortcPeer.h).
#include "GstRuntime.h"
#include "RtcAiortcPeer.h"
#include "RtcRawAudioPeer.h"
#include "RtcTestStunServer.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace LibRtcTest;

namespace
{
// Applies aiortc's offer as one section holding Kept, answers, and gives the answer back to aiortc.
std::string AnswerOneSection(FRawAudioPeer& Ours, FAiortcPeer& Aiortc, const std::string& Offer,
	const std::vector<FOfferedStream>& All, const std::vector<FOfferedStream>& Kept, std::string& OneSection)
{
	OneSection = OneAudioSection(Offer, Kept);
	std::string Failure = Ours.Apply(true, GST_WEBRTC_SDP_TYPE_OFFER, OneSection);
	if (!Failure.empty())
	{
		return "the one-section offer was refused: " + Failure;
	}
	std::string Answer = Ours.Create(false, Failure);
	if (!Failure.empty())
	{
		return Failure;
	}
	Failure = Ours.Apply(false, GST_WEBRTC_SDP_TYPE_ANSWER, Answer);
	if (!Failure.empty())
	{
		return "our answer was refused: " + Failure;
	}
	if (!Ours.WaitForGathering())
	{
		return "gathering did not complete";
	}
	Aiortc.Send("{\"type\": \"answer\", \"sdp\": " + JsonString(AnswerForEverySection(Ours.WithCandidates(Answer), All)) + "}");
	return Aiortc.ReadLineWith("\"applied\"").empty() ? "aiortc did not apply the answer" : "";
}

// Offers our tone to aiortc, which answers with its own; then each hears the other.
std::string OpusBothWaysScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure) || !LibRtc::GstRuntime::Start())
	{
		return Failure + "no GStreamer\n";
	}
	FMismatches Mismatches;
	FAiortcPeer Aiortc({"--tone", "440"});
	FRawAudioPeer Ours(1000, 111);
	if (!Ours.IsReady() || !Ours.WaitForSendCaps())
	{
		return "the sending pipeline did not start\n";
	}
	std::string Offer = Ours.Create(true, Failure);
	if (Failure.empty())
	{
		Failure = Ours.Apply(false, GST_WEBRTC_SDP_TYPE_OFFER, Offer);
	}
	if (!Failure.empty() || !Ours.WaitForGathering())
	{
		return "no offer: " + Failure + "\n";
	}
	Aiortc.Send("{\"type\": \"offer\", \"sdp\": " + JsonString(Ours.WithCandidates(Offer)) + "}");
	const std::string Answer = AnswerSdp(Aiortc.ReadLineWith("\"answer\""));
	Failure = Answer.empty() ? "aiortc gave no answer" : Ours.Apply(true, GST_WEBRTC_SDP_TYPE_ANSWER, Answer);
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	Mismatches.Expect(WaitUntil([&] { return !Ours.PadSsrcs().empty() && Ours.HeardTotal(Ours.PadSsrcs()[0]) > SampleRate * 3 / 2; }),
		"nothing came from aiortc");
	const std::vector<uint32> Pads = Ours.PadSsrcs();
	const FToneMeasure Ours440 = MeasureTone(Pads.empty() ? std::vector<int16>() : Ours.Heard(Pads[0]));
	Mismatches.Expect(Near(Ours440.Hz, 440) && Ours440.Rms > 1000, ("aiortc's 440 Hz arrived as " + Describe(Ours440)).c_str());
	Aiortc.Send(R"({"type": "measure"})");
	const std::string Heard = Aiortc.ReadLineWith("\"heard\"");
	const double Hz = JsonNumber(Heard, "heard").value_or(0);
	const double Rms = JsonNumber(Heard, "rms").value_or(0);
	Mismatches.Expect(std::abs(Hz - 1000) <= 30 && Rms > 1000, ("our 1000 Hz arrived at aiortc as " + Heard).c_str());
	return Mismatches.Lines;
}

// aiortc sends three tones, described to webrtcbin as one audio section with three SSRCs; then a
// fourth tone is added and the second SSRC is left out of the re-offer.
std::string ThreeSsrcsScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure) || !LibRtc::GstRuntime::Start())
	{
		return Failure + "no GStreamer\n";
	}
	FMismatches Mismatches;
	const std::vector<int> Tones = {300, 600, 900, 1200};
	FAiortcPeer Aiortc({"--offer-tones", "300,600,900"});
	FRawAudioPeer Ours(0, 96);
	if (!Ours.IsReady())
	{
		return "the receiving pipeline did not start\n";
	}
	std::string Offer = AnswerSdp(Aiortc.ReadLineWith("\"offer\""));
	std::vector<FOfferedStream> Streams = OfferedStreams(Offer, Tones);
	if (Streams.size() != 3)
	{
		return "aiortc did not offer three senders\n";
	}
	std::string OneSection;
	Failure = AnswerOneSection(Ours, Aiortc, Offer, Streams, Streams, OneSection);
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	const auto HeardAll = [&](const std::vector<FOfferedStream>& Expected, uint64 Beyond) {
		return WaitUntil([&] {
			for (const FOfferedStream& Stream : Expected)
			{
				if (Ours.HeardTotal(Stream.Ssrc) < Beyond)
				{
					return false;
				}
			}
			return true;
		});
	};
	Mismatches.Expect(HeardAll(Streams, SampleRate * 3 / 2), "not every SSRC was heard");
	Mismatches.Expect(Ours.PadSsrcs().size() == 3, "webrtcbin did not add one pad per SSRC");
	for (size_t Index = 0; Index < Streams.size(); ++Index)
	{
		// The track is named by our parse of the description, its sound by the pad of its SSRC.
		const FToneMeasure Measure = MeasureTone(Ours.Heard(Streams[Index].Ssrc));
		Mismatches.Expect(StreamIdOf(OneSection, Streams[Index].Ssrc) == "stream-" + std::to_string(Tones[Index]),
			"an SSRC's msid names another stream");
		Mismatches.Expect(Near(Measure.Hz, Tones[Index]) && Measure.Rms > 1000,
			("stream-" + std::to_string(Tones[Index]) + " heard " + Describe(Measure)).c_str());
	}

	// The re-offer: a fourth sender, and the second left out.
	Aiortc.Send(R"({"type": "add-tone", "hz": 1200})");
	Offer = AnswerSdp(Aiortc.ReadLineWith("\"offer\""));
	Streams = OfferedStreams(Offer, Tones);
	if (Streams.size() != 4)
	{
		return Mismatches.Lines + "aiortc did not offer four senders\n";
	}
	const std::vector<FOfferedStream> Kept = {Streams[0], Streams[2], Streams[3]};
	const uint64 Before300 = Ours.HeardTotal(Streams[0].Ssrc);
	Failure = AnswerOneSection(Ours, Aiortc, Offer, Streams, Kept, OneSection);
	if (!Failure.empty())
	{
		return Mismatches.Lines + Failure + "\n";
	}
	Mismatches.Expect(HeardAll({Streams[3]}, SampleRate * 3 / 2), "the added SSRC was not heard");
	Mismatches.Expect(Ours.HeardTotal(Streams[0].Ssrc) > Before300 + SampleRate, "a kept SSRC stopped after the re-offer");
	const FToneMeasure Added = MeasureTone(Ours.Heard(Streams[3].Ssrc));
	Mismatches.Expect(Near(Added.Hz, 1200) && Added.Rms > 1000, ("the added stream heard " + Describe(Added)).c_str());
	Mismatches.Expect(StreamIdOf(OneSection, Streams[3].Ssrc) == "stream-1200", "the added SSRC's msid names another stream");
	Mismatches.Expect(StreamIdOf(OneSection, Streams[1].Ssrc).empty(), "the dropped SSRC is still described");
	const FToneMeasure Kept900 = MeasureTone(Ours.Heard(Streams[2].Ssrc));
	Mismatches.Expect(Near(Kept900.Hz, 900), ("a kept stream heard " + Describe(Kept900)).c_str());
	// webrtcbin keeps the pad of an SSRC a re-offer leaves out (the layer ends that branch itself)
	// and adds one for the new SSRC only.
	Mismatches.Expect(Ours.PadSsrcs().size() == 4, "the re-offer did not add exactly one pad");
	return Mismatches.Lines;
}

// The media server's offer: session-level ICE credentials, fingerprint and setup, ice-lite, one
// Opus section in its shape with a UDP and an ssltcp candidate. webrtcbin 1.22 takes the DTLS role
// only from a section, so the section carries the session's setup as well.
std::string IceLiteOffer(const std::string& Ufrag, const std::string& Password, int Port)
{
	std::string Fingerprint = "sha-256 ";
	for (int Index = 0; Index < 32; ++Index)
	{
		Fingerprint += Index == 0 ? "AB" : ":AB";
	}
	return JoinLines({"v=0", "o=- 4497464085605897243 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=ice-lite", "a=msid-semantic:WMS *",
		"a=group:BUNDLE audio", "a=ice-ufrag:" + Ufrag, "a=ice-pwd:" + Password, "a=fingerprint:" + Fingerprint, "a=setup:actpass",
		"m=audio 9 UDP/TLS/RTP/SAVPF 100", "c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0", "a=rtcp-mux", "a=rtcp-rsize", "a=ptime:20",
		"a=sendrecv", "a=extmap:5 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
		"a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01", "a=rtpmap:100 opus/48000/2",
		"a=fmtp:100 minptime=10;useinbandfec=1;usedtx=0", "a=rtcp-fb:100 transport-cc", "a=ssrc:1111 cname:alpha",
		"a=ssrc:1111 msid:alpha audio-alpha", "a=setup:actpass", "a=mid:audio",
		"a=candidate:0 1 UDP 2122318079 10.78.0.2 " + std::to_string(Port) + " typ host",
		"a=candidate:0 1 ssltcp 1350566143 10.78.0.2 443 typ host"});
}

std::string IceLiteScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure) || !LibRtc::GstRuntime::Start())
	{
		return Failure + "no GStreamer\n";
	}
	FMismatches Mismatches;
	const std::string Ufrag = "srvufrag";
	const std::string Password = "theserverspasswordforice";
	FIceLiteAnswerer Server(Ufrag, Password, "10.78.0.2");
	FRawAudioPeer Ours(1000, 100);
	if (!Server.bBound || !Ours.IsReady() || !Ours.WaitForSendCaps())
	{
		return "the server or the pipeline did not start\n";
	}
	Failure = Ours.Apply(true, GST_WEBRTC_SDP_TYPE_OFFER, IceLiteOffer(Ufrag, Password, Server.Port));
	if (!Failure.empty())
	{
		return "the ice-lite offer was refused: " + Failure + "\n";
	}
	const std::string Answer = Ours.Create(false, Failure);
	if (Failure.empty())
	{
		Failure = Ours.Apply(false, GST_WEBRTC_SDP_TYPE_ANSWER, Answer);
	}
	if (!Failure.empty())
	{
		return "no answer: " + Failure + "\n";
	}
	Mismatches.Expect(Answer.find("a=rtpmap:100 OPUS/48000/2") != std::string::npos, "the answer does not take Opus as 100");
	Mismatches.Expect(Ours.GetControlling(), "facing ice-lite, the answerer does not control");
	// libnice's component reaches ready (4) once a nominated pair succeeded.
	Mismatches.Expect(WaitUntil([&] { return Ours.ComponentState.load() == 4; }), "ICE did not connect to the ice-lite server");
	Mismatches.Expect(Server.Nominations.load() > 0, "no check nominated its pair");
	Mismatches.Expect(Server.Controlling.load() > 0, "no check claimed the controlling role");
	Mismatches.Expect(Server.Refused.load() == 0, "a check was not signed with the offer's password");
	return Mismatches.Lines;
}

// aiortc offers (sending a 300 Hz tone and receiving); our answer's a=ssrc lines are rewritten to
// another SSRC before it is applied, and the sender is told that SSRC.
std::string RewrittenSsrcScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure) || !LibRtc::GstRuntime::Start())
	{
		return Failure + "no GStreamer\n";
	}
	FMismatches Mismatches;
	constexpr uint32 Rewritten = 424242;
	FAiortcPeer Aiortc({"--offer-tones", "300"});
	FRawAudioPeer Ours(1000, 96);
	if (!Ours.IsReady() || !Ours.WaitForSendCaps())
	{
		return "the sending pipeline did not start\n";
	}
	const std::string Offer = AnswerSdp(Aiortc.ReadLineWith("\"offer\""));
	Failure = Ours.Apply(true, GST_WEBRTC_SDP_TYPE_OFFER, Offer);
	std::string Answer = Failure.empty() ? Ours.Create(false, Failure) : std::string();
	if (!Failure.empty())
	{
		return "no answer: " + Failure + "\n";
	}
	std::vector<std::string> Lines = SplitLines(Answer);
	bool bHadSsrc = false;
	for (std::string& Line : Lines)
	{
		if (StartsWith(Line, "a=ssrc:") && Line.find(' ') != std::string::npos)
		{
			Line = "a=ssrc:" + std::to_string(Rewritten) + Line.substr(Line.find(' '));
			bHadSsrc = true;
		}
	}
	Mismatches.Expect(bHadSsrc, "webrtcbin's answer names no SSRC");
	Answer = JoinLines(Lines);
	Failure = Ours.Apply(false, GST_WEBRTC_SDP_TYPE_ANSWER, Answer);
	if (!Failure.empty())
	{
		return "the rewritten answer was refused: " + Failure + "\n";
	}
	Ours.SendWithSsrc(Rewritten);
	if (!Ours.WaitForGathering())
	{
		return "gathering did not complete\n";
	}
	Aiortc.Send("{\"type\": \"answer\", \"sdp\": " + JsonString(Ours.WithCandidates(Answer)) + "}");
	Mismatches.Expect(!Aiortc.ReadLineWith("\"applied\"").empty(), "aiortc did not apply the answer");
	// What the payloader sent before the answer was applied may still arrive first, queued until
	// the transport was up; once audio flows, only the rewritten SSRC arrives.
	const auto MeasureBeyond = [&](double Frames, bool bMark) {
		std::string Line;
		WaitUntil([&] {
			Aiortc.Send(bMark ? R"({"type": "measure", "mark": true})" : R"({"type": "measure"})");
			Line = Aiortc.ReadLineWith("\"heard\"");
			return JsonNumber(Line, "frames").value_or(0) > Frames;
		});
		return Line;
	};
	const double Flowing = JsonNumber(MeasureBeyond(50, true), "frames").value_or(0);
	const std::string Heard = MeasureBeyond(Flowing + 25, false);
	const std::vector<double> Ssrcs = JsonNumbers(Heard, "ssrcs_since_last");
	Mismatches.Expect(Ssrcs.size() == 1 && Ssrcs[0] == Rewritten, ("aiortc hears other SSRCs on the wire: " + Heard).c_str());
	Mismatches.Expect(std::abs(JsonNumber(Heard, "heard").value_or(0) - 1000) <= 30, ("aiortc heard " + Heard).c_str());
	return Mismatches.Lines;
}

bool CanMakeNamespaces()
{
	return geteuid() == 0;
}
} // namespace

TEST(RtcAudioVerification, OpusTonesCrossBothWaysWithAiortc)
{
	if (!CanMakeNamespaces())
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&OpusBothWaysScenario);
}

TEST(RtcAudioVerification, OneAudioSectionWithThreeSsrcsGivesAPadPerSsrcHearingItsOwnSender)
{
	if (!CanMakeNamespaces())
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&ThreeSsrcsScenario);
}

TEST(RtcAudioVerification, FacingAnIceLiteOfferTheAnswererControlsAndNominates)
{
	if (!CanMakeNamespaces())
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&IceLiteScenario);
}

TEST(RtcAudioVerification, TheSsrcOfARewrittenAnswerIsTheOneOnTheWire)
{
	if (!CanMakeNamespaces())
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&RewrittenSsrcScenario);
}
