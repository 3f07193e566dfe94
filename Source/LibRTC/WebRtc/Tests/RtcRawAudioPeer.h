// webrtcbin driven directly, as one side of a call in the audio verification tests, with what
// they measure and the SDP text handling they share: a tone's frequency and level, descriptions
// made and applied through webrtcbin's promises, descriptions cut into sections, and aiortc's offer
// of a section per sender rewritten as the media server's one audio section (and the answer back).
#pragma once

#include "CoreTypes.h"
#include "GstIncludes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace LibRtcTest
{
constexpr int SampleRate = 48000;
// What a branch keeps of what it heard: the last second.
constexpr size_t KeptSamples = SampleRate;

inline bool WaitUntil(const std::function<bool()>& Condition, double Seconds = 20)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	while (!Condition())
	{
		if (std::chrono::steady_clock::now() > Deadline)
		{
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}

// The dominant frequency of a tone, from its upward zero crossings (with a hysteresis that noise
// does not cross), and its RMS level. The sound is read in windows of 50 ms, each giving the cycles
// between its first and last crossing over their distance; the frequency is the median of those.
// A window holding a stretch of silence (no crossing for 10 ms, longer than any tested tone's
// period: a real-time playout is silent while the network is late) gives none, and the median
// leaves out the few windows where a loaded machine's playout skipped or repeated part of a frame.
struct FToneMeasure
{
	double Hz = 0;
	double Rms = 0;
};

inline FToneMeasure MeasureTone(const std::vector<int16>& Samples)
{
	constexpr size_t RunGap = SampleRate / 100;
	constexpr size_t Window = SampleRate / 20;
	FToneMeasure Result;
	if (Samples.size() < SampleRate / 2)
	{
		return Result;
	}
	double Energy = 0;
	std::vector<double> Estimates;
	bool bBelow = false;
	bool bBroken = false;
	int Crossings = 0;
	size_t First = 0;
	size_t Last = 0;
	size_t WindowEnd = Window;
	const auto EndWindow = [&] {
		if (Crossings > 2 && !bBroken)
		{
			Estimates.push_back((Crossings - 1) * double(SampleRate) / double(Last - First));
		}
		Crossings = 0;
		bBroken = false;
	};
	for (size_t Index = 0; Index < Samples.size(); ++Index)
	{
		if (Index >= WindowEnd)
		{
			EndWindow();
			WindowEnd += Window;
		}
		const int Value = Samples[Index];
		Energy += double(Value) * Value;
		if (Value < -300)
		{
			bBelow = true;
		}
		else if (Value > 300 && bBelow)
		{
			bBelow = false;
			if (Crossings > 0 && Index - Last > RunGap)
			{
				bBroken = true;
			}
			if (Crossings++ == 0)
			{
				First = Index;
			}
			Last = Index;
		}
	}
	EndWindow();
	Result.Rms = std::sqrt(Energy / double(Samples.size()));
	if (!Estimates.empty())
	{
		std::nth_element(Estimates.begin(), Estimates.begin() + Estimates.size() / 2, Estimates.end());
		Result.Hz = Estimates[Estimates.size() / 2];
	}
	return Result;
}

inline bool Near(double Heard, double Expected)
{
	return std::abs(Heard - Expected) <= Expected * 0.03;
}

inline std::string Describe(const FToneMeasure& Measure)
{
	std::ostringstream Text;
	Text << Measure.Hz << " Hz at RMS " << Measure.Rms;
	return Text.str();
}

inline GstWebRTCSessionDescription* NewDescription(GstWebRTCSDPType Type, const std::string& Sdp)
{
	GstSDPMessage* Message = nullptr;
	if (gst_sdp_message_new_from_text(Sdp.c_str(), &Message) != GST_SDP_OK)
	{
		return nullptr;
	}
	return gst_webrtc_session_description_new(Type, Message);
}

// The error text of a promise's reply, empty when it has none.
inline std::string ReplyError(GstPromise* Promise)
{
	if (gst_promise_wait(Promise) != GST_PROMISE_RESULT_REPLIED)
	{
		return "no reply";
	}
	const GstStructure* Reply = gst_promise_get_reply(Promise);
	if (Reply && gst_structure_has_field(Reply, "error"))
	{
		GError* Error = nullptr;
		gst_structure_get(Reply, "error", G_TYPE_ERROR, &Error, nullptr);
		const std::string Text = Error ? Error->message : "error";
		g_clear_error(&Error);
		return Text;
	}
	return {};
}

inline std::vector<std::string> SplitLines(const std::string& Sdp)
{
	std::vector<std::string> Lines;
	std::istringstream Stream(Sdp);
	std::string Line;
	while (std::getline(Stream, Line))
	{
		if (!Line.empty() && Line.back() == '\r')
		{
			Line.pop_back();
		}
		if (!Line.empty())
		{
			Lines.push_back(Line);
		}
	}
	return Lines;
}

inline std::string JoinLines(const std::vector<std::string>& Lines)
{
	std::string Sdp;
	for (const std::string& Line : Lines)
	{
		Sdp += Line + "\r\n";
	}
	return Sdp;
}

inline bool StartsWith(const std::string& Text, const std::string& Prefix)
{
	return Text.rfind(Prefix, 0) == 0;
}

// A description cut into its session part and its media sections.
struct FSdpParts
{
	std::vector<std::string> Session;
	std::vector<std::vector<std::string>> Sections;
};

inline FSdpParts SplitSections(const std::string& Sdp)
{
	FSdpParts Parts;
	for (const std::string& Line : SplitLines(Sdp))
	{
		if (StartsWith(Line, "m="))
		{
			Parts.Sections.push_back({Line});
		}
		else if (!Parts.Sections.empty())
		{
			Parts.Sections.back().push_back(Line);
		}
		else
		{
			Parts.Session.push_back(Line);
		}
	}
	return Parts;
}

inline std::string ValueOf(const std::vector<std::string>& Lines, const std::string& Prefix)
{
	for (const std::string& Line : Lines)
	{
		if (StartsWith(Line, Prefix))
		{
			return Line.substr(Prefix.size());
		}
	}
	return {};
}

// A sender's section of aiortc's offer: its SSRC and mid.
struct FOfferedStream
{
	uint32 Ssrc = 0;
	std::string Mid;
	std::string StreamId;
};

// The application (data channel) section of a description; empty when it has none.
inline std::vector<std::string> ApplicationSection(const FSdpParts& Parts)
{
	for (const std::vector<std::string>& Section : Parts.Sections)
	{
		if (StartsWith(Section[0], "m=application"))
		{
			return Section;
		}
	}
	return {};
}

// aiortc's offer (one section per track) rewritten as the media server writes its own: one audio
// section that carries the SSRCs of Kept (in order), each with its own cname and msid, the first
// section's mid and transport; header extensions left out, so that packets are routed by SSRC.
// An application section of the offer follows, bundled with the audio one on its transport (its
// port and ICE credentials; the candidates stay in the audio section), as aiortc uses it once the
// answer accepts the bundle.
inline std::string OneAudioSection(const std::string& Offer, const std::vector<FOfferedStream>& Kept)
{
	const FSdpParts Parts = SplitSections(Offer);
	std::vector<std::string> Application;
	for (const std::string& Line : ApplicationSection(Parts))
	{
		if (StartsWith(Line, "m=application "))
		{
			const std::string AudioPort = Parts.Sections[0][0].substr(8, Parts.Sections[0][0].find(' ', 8) - 8);
			Application.push_back("m=application " + AudioPort + Line.substr(Line.find(' ', 14)));
		}
		else if (StartsWith(Line, "a=ice-ufrag:") || StartsWith(Line, "a=ice-pwd:"))
		{
			const std::string Prefix = Line.substr(0, Line.find(':') + 1);
			Application.push_back(Prefix + ValueOf(Parts.Sections[0], Prefix));
		}
		else if (!StartsWith(Line, "a=candidate") && !StartsWith(Line, "a=end-of-candidates"))
		{
			Application.push_back(Line);
		}
	}
	std::vector<std::string> Lines;
	for (const std::string& Line : Parts.Session)
	{
		if (!StartsWith(Line, "a=group:") && !StartsWith(Line, "a=msid-semantic"))
		{
			Lines.push_back(Line);
		}
	}
	Lines.push_back("a=group:BUNDLE " + ValueOf(Parts.Sections[0], "a=mid:") +
		(Application.empty() ? "" : " " + ValueOf(Application, "a=mid:")));
	for (const std::string& Line : Parts.Sections[0])
	{
		if (!StartsWith(Line, "a=ssrc") && !StartsWith(Line, "a=msid") && !StartsWith(Line, "a=extmap"))
		{
			Lines.push_back(Line);
		}
	}
	for (const FOfferedStream& Stream : Kept)
	{
		Lines.push_back("a=ssrc:" + std::to_string(Stream.Ssrc) + " cname:" + Stream.StreamId);
		Lines.push_back("a=ssrc:" + std::to_string(Stream.Ssrc) + " msid:" + Stream.StreamId + " audio-" + Stream.StreamId);
	}
	Lines.insert(Lines.end(), Application.begin(), Application.end());
	return JoinLines(Lines);
}

// Each section of aiortc's offer as a sender of the tone of the same index.
inline std::vector<FOfferedStream> OfferedStreams(const std::string& Offer, const std::vector<int>& Tones)
{
	std::vector<FOfferedStream> Streams;
	const FSdpParts Parts = SplitSections(Offer);
	for (size_t Index = 0; Index < Parts.Sections.size() && Index < Tones.size(); ++Index)
	{
		FOfferedStream Stream;
		const std::string Ssrc = ValueOf(Parts.Sections[Index], "a=ssrc:");
		Stream.Ssrc = static_cast<uint32>(std::strtoul(Ssrc.c_str(), nullptr, 10));
		Stream.Mid = ValueOf(Parts.Sections[Index], "a=mid:");
		Stream.StreamId = "stream-" + std::to_string(Tones[Index]);
		Streams.push_back(Stream);
	}
	return Streams;
}

// The stream id our own parse gives an SSRC of a one-section description ("a=ssrc:N msid:S T").
inline std::string StreamIdOf(const std::string& Sdp, uint32 Ssrc)
{
	const std::string Prefix = "a=ssrc:" + std::to_string(Ssrc) + " msid:";
	const std::string Value = ValueOf(SplitLines(Sdp), Prefix);
	return Value.substr(0, Value.find(' '));
}

// webrtcbin's one-section answer given back to aiortc as the answer of each of its sections; an
// application section of the answer follows unchanged.
inline std::string AnswerForEverySection(const std::string& Answer, const std::vector<FOfferedStream>& Streams)
{
	const FSdpParts Parts = SplitSections(Answer);
	const std::vector<std::string> Application = ApplicationSection(Parts);
	std::vector<std::string> Lines;
	for (const std::string& Line : Parts.Session)
	{
		if (!StartsWith(Line, "a=group:"))
		{
			Lines.push_back(Line);
		}
	}
	std::string Group = "a=group:BUNDLE";
	for (const FOfferedStream& Stream : Streams)
	{
		Group += " " + Stream.Mid;
	}
	Lines.push_back(Application.empty() ? Group : Group + " " + ValueOf(Application, "a=mid:"));
	for (size_t Index = 0; Index < Streams.size(); ++Index)
	{
		for (const std::string& Line : Parts.Sections[0])
		{
			if (Index > 0 && (StartsWith(Line, "a=candidate") || StartsWith(Line, "a=end-of-candidates")))
			{
				continue;
			}
			Lines.push_back(StartsWith(Line, "a=mid:") ? "a=mid:" + Streams[Index].Mid : Line);
		}
	}
	Lines.insert(Lines.end(), Application.begin(), Application.end());
	return JoinLines(Lines);
}

// webrtcbin as one side of a call: with a tone, it sends that tone as Opus from the start; without
// one, it only receives (a receive-only transceiver for Opus). Every pad it adds gets a branch that
// decodes to 48 kHz mono and keeps what it heard by the SSRC the pad's caps name.
class FRawAudioPeer
{
public:
	FRawAudioPeer(double ToneHz, int PayloadType)
	{
		const std::string Caps = "application/x-rtp,media=audio,encoding-name=OPUS,payload=" + std::to_string(PayloadType) +
			",clock-rate=48000,encoding-params=(string)2";
		std::string Launch = "webrtcbin name=w bundle-policy=max-bundle";
		if (ToneHz > 0)
		{
			// The capsfilter before webrtcbin names the SSRC once the local description is known
			// (SendWithSsrc): the payloader takes the SSRC of the caps downstream of it.
			Launch += " audiotestsrc is-live=true volume=0.25 freq=" + std::to_string(ToneHz) +
				" ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc ! rtpopuspay pt=" +
				std::to_string(PayloadType) + " ! capsfilter name=c caps=\"" + Caps + "\" ! w.";
		}
		GError* Error = nullptr;
		GstElement* Parsed = gst_parse_launch(Launch.c_str(), &Error);
		g_clear_error(&Error);
		if (!Parsed)
		{
			return;
		}
		// A launch line of one element gives that element.
		if (GST_IS_PIPELINE(Parsed))
		{
			Pipeline = Parsed;
		}
		else
		{
			Pipeline = gst_pipeline_new(nullptr);
			gst_bin_add(GST_BIN(Pipeline), Parsed);
		}
		WebRtc = gst_bin_get_by_name(GST_BIN(Pipeline), "w");
		Filter = gst_bin_get_by_name(GST_BIN(Pipeline), "c");
		if (ToneHz <= 0)
		{
			GstCaps* Receive = gst_caps_from_string(Caps.c_str());
			GstWebRTCRTPTransceiver* Transceiver = nullptr;
			g_signal_emit_by_name(WebRtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, Receive, &Transceiver);
			gst_caps_unref(Receive);
			if (Transceiver)
			{
				gst_object_unref(Transceiver);
			}
		}
		GstElement* Ice = nullptr;
		g_object_get(WebRtc, "ice-agent", &Ice, nullptr);
		if (Ice)
		{
			g_object_get(Ice, "agent", &Agent, nullptr);
			gst_object_unref(Ice);
		}
		if (Agent)
		{
			g_signal_connect(Agent, "component-state-changed",
				ToGCallback(+[](NiceAgent*, guint, guint, guint State, gpointer Self) {
					static_cast<FRawAudioPeer*>(Self)->ComponentState.store(static_cast<int>(State));
				}),
				this);
		}
		g_signal_connect(WebRtc, "on-ice-candidate", ToGCallback(+[](GstElement*, guint, gchar* Line, gpointer Self) {
			auto* Peer = static_cast<FRawAudioPeer*>(Self);
			std::lock_guard Lock(Peer->Mutex);
			Peer->Candidates.push_back(Line ? Line : "");
		}), this);
		g_signal_connect(WebRtc, "pad-added", ToGCallback(+[](GstElement*, GstPad* Pad, gpointer Self) {
			static_cast<FRawAudioPeer*>(Self)->AddBranch(Pad);
		}), this);
		bPlaying = gst_element_set_state(Pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
	}
	~FRawAudioPeer()
	{
		if (Pipeline)
		{
			if (Agent)
			{
				g_signal_handlers_disconnect_matched(Agent, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
			}
			g_signal_handlers_disconnect_matched(WebRtc, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
			gst_element_set_state(Pipeline, GST_STATE_NULL);
			if (Agent)
			{
				g_object_unref(Agent);
			}
			if (Filter)
			{
				gst_object_unref(Filter);
			}
			gst_object_unref(WebRtc);
			gst_object_unref(Pipeline);
		}
	}

	bool IsReady() const { return Pipeline && WebRtc && Agent && bPlaying; }

	// webrtcbin makes a description for a sending transceiver only once caps reached it.
	bool WaitForSendCaps()
	{
		return WaitUntil([&] {
			GstPad* Pad = gst_element_get_static_pad(WebRtc, "sink_0");
			GstCaps* Caps = Pad ? gst_pad_get_current_caps(Pad) : nullptr;
			if (Pad)
			{
				gst_object_unref(Pad);
			}
			if (Caps)
			{
				gst_caps_unref(Caps);
			}
			return Caps != nullptr;
		});
	}

	// Makes an offer or an answer; its text, or "" with Failure set.
	std::string Create(bool bOffer, std::string& Failure)
	{
		GstPromise* Promise = gst_promise_new();
		g_signal_emit_by_name(WebRtc, bOffer ? "create-offer" : "create-answer", nullptr, Promise);
		Failure = ReplyError(Promise);
		std::string Sdp;
		GstWebRTCSessionDescription* Description = nullptr;
		if (Failure.empty())
		{
			gst_structure_get(gst_promise_get_reply(Promise), bOffer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
				&Description, nullptr);
		}
		if (Description)
		{
			gchar* Text = gst_sdp_message_as_text(Description->sdp);
			Sdp = Text;
			g_free(Text);
			gst_webrtc_session_description_free(Description);
		}
		else if (Failure.empty())
		{
			Failure = std::string("webrtcbin made no ") + (bOffer ? "offer" : "answer");
		}
		gst_promise_unref(Promise);
		return Sdp;
	}

	// Applies a description; its error, empty on success.
	std::string Apply(bool bRemote, GstWebRTCSDPType Type, const std::string& Sdp)
	{
		GstWebRTCSessionDescription* Description = NewDescription(Type, Sdp);
		if (!Description)
		{
			return "the description does not parse";
		}
		GstPromise* Promise = gst_promise_new();
		g_signal_emit_by_name(WebRtc, bRemote ? "set-remote-description" : "set-local-description", Description, Promise);
		gst_webrtc_session_description_free(Description);
		const std::string Failure = ReplyError(Promise);
		gst_promise_unref(Promise);
		return Failure;
	}

	bool WaitForGathering()
	{
		return WaitUntil([&] {
			GstWebRTCICEGatheringState State = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
			g_object_get(WebRtc, "ice-gathering-state", &State, nullptr);
			return State == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
		});
	}

	// Sdp with our candidates inside its first section, as aiortc takes them.
	std::string WithCandidates(const std::string& Sdp)
	{
		std::string Lines;
		{
			std::lock_guard Lock(Mutex);
			for (const std::string& Candidate : Candidates)
			{
				Lines += (StartsWith(Candidate, "a=") ? "" : "a=") + Candidate + "\r\n";
			}
		}
		Lines += "a=end-of-candidates\r\n";
		const size_t Mid = Sdp.find("a=mid:");
		return Mid == std::string::npos ? Sdp + Lines : Sdp.substr(0, Mid) + Lines + Sdp.substr(Mid);
	}

	// Sends with Ssrc from now on: the payloader renegotiates against the new caps.
	void SendWithSsrc(uint32 Ssrc)
	{
		GstCaps* Caps = nullptr;
		g_object_get(Filter, "caps", &Caps, nullptr);
		GstCaps* Named = gst_caps_copy(Caps);
		gst_caps_set_simple(Named, "ssrc", G_TYPE_UINT, Ssrc, nullptr);
		g_object_set(Filter, "caps", Named, nullptr);
		gst_caps_unref(Named);
		gst_caps_unref(Caps);
	}

	bool GetControlling()
	{
		gboolean bControlling = FALSE;
		g_object_get(Agent, "controlling-mode", &bControlling, nullptr);
		return bControlling;
	}

	// What the branch of Ssrc heard (the last second), and the SSRCs of the pads added so far.
	std::vector<int16> Heard(uint32 Ssrc)
	{
		std::lock_guard Lock(Mutex);
		auto Found = Branches.find(Ssrc);
		return Found == Branches.end() ? std::vector<int16>() : Found->second.Kept;
	}
	uint64 HeardTotal(uint32 Ssrc)
	{
		std::lock_guard Lock(Mutex);
		auto Found = Branches.find(Ssrc);
		return Found == Branches.end() ? 0 : Found->second.Total;
	}
	std::vector<uint32> PadSsrcs()
	{
		std::lock_guard Lock(Mutex);
		return PadOrder;
	}

	std::atomic<int> ComponentState{0};

private:
	struct FBranch
	{
		std::vector<int16> Kept;
		uint64 Total = 0;
	};
	struct FSinkRef
	{
		FRawAudioPeer* Peer;
		uint32 Ssrc;
	};

	void AddBranch(GstPad* Pad)
	{
		if (GST_PAD_DIRECTION(Pad) != GST_PAD_SRC)
		{
			return;
		}
		uint32 Ssrc = 0;
		if (GstCaps* Caps = gst_pad_get_current_caps(Pad))
		{
			gst_structure_get_uint(gst_caps_get_structure(Caps, 0), "ssrc", &Ssrc);
			gst_caps_unref(Caps);
		}
		{
			std::lock_guard Lock(Mutex);
			PadOrder.push_back(Ssrc);
		}
		GError* Error = nullptr;
		GstElement* Branch = gst_parse_bin_from_description(
			"rtpopusdepay ! opusdec ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=48000 ! "
			"appsink name=a emit-signals=true sync=false",
			TRUE, &Error);
		g_clear_error(&Error);
		if (!Branch)
		{
			return;
		}
		GstElement* Sink = gst_bin_get_by_name(GST_BIN(Branch), "a");
		g_signal_connect_data(Sink, "new-sample", ToGCallback(+[](GstElement* AppSink, gpointer Data) -> GstFlowReturn {
			auto* Ref = static_cast<FSinkRef*>(Data);
			GstSample* Sample = nullptr;
			g_signal_emit_by_name(AppSink, "pull-sample", &Sample);
			if (!Sample)
			{
				return GST_FLOW_OK;
			}
			GstMapInfo Map;
			GstBuffer* Buffer = gst_sample_get_buffer(Sample);
			if (Buffer && gst_buffer_map(Buffer, &Map, GST_MAP_READ))
			{
				const auto* Samples = reinterpret_cast<const int16*>(Map.data);
				const size_t Count = Map.size / 2;
				std::lock_guard Lock(Ref->Peer->Mutex);
				FBranch& Kept = Ref->Peer->Branches[Ref->Ssrc];
				Kept.Kept.insert(Kept.Kept.end(), Samples, Samples + Count);
				Kept.Total += Count;
				if (Kept.Kept.size() > KeptSamples)
				{
					Kept.Kept.erase(Kept.Kept.begin(), Kept.Kept.end() - KeptSamples);
				}
				gst_buffer_unmap(Buffer, &Map);
			}
			gst_sample_unref(Sample);
			return GST_FLOW_OK;
		}), new FSinkRef{this, Ssrc}, +[](gpointer Data, GClosure*) { delete static_cast<FSinkRef*>(Data); },
			static_cast<GConnectFlags>(0));
		gst_object_unref(Sink);
		gst_bin_add(GST_BIN(Pipeline), Branch);
		gst_element_sync_state_with_parent(Branch);
		GstPad* SinkPad = gst_element_get_static_pad(Branch, "sink");
		gst_pad_link(Pad, SinkPad);
		gst_object_unref(SinkPad);
	}

	GstElement* Pipeline = nullptr;
	GstElement* WebRtc = nullptr;
	GstElement* Filter = nullptr;
	NiceAgent* Agent = nullptr;
	bool bPlaying = false;
	std::mutex Mutex;
	std::vector<std::string> Candidates;
	std::map<uint32, FBranch> Branches;
	std::vector<uint32> PadOrder;
};
} // namespace LibRtcTest
