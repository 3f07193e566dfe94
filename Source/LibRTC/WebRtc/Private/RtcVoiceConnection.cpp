// The voice side of one peer connection: its audio track's send branch, the receive pads and
// the Opus parameters both sides agree on, and the descriptions as they concern audio. The
// engine it feeds and is fed by is in RtcVoiceEngine.cpp.
#include "RtcVoiceEngine.h"

#include "RtcCustomAudioRtp.h"
#include "RtcCustomVoice.h"
#include "RtcLogging.h"
#include "RtcThread.h"


#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace LibRtc
{
namespace
{
std::string OpusCaps(int PayloadType)
{
	return "application/x-rtp,media=audio,encoding-name=OPUS,payload=" + std::to_string(PayloadType) +
		",clock-rate=48000,encoding-params=(string)2";
}

// Makes the receive transceiver ask for Caps: a new one when none is there yet.
void PreferCaps(GstElement* WebRtc, GstWebRTCRTPTransceiver*& Transceiver, GstCaps* Caps)
{
	if (!Transceiver)
	{
		g_signal_emit_by_name(WebRtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, Caps, &Transceiver);
	}
	else
	{
		g_object_set(Transceiver, "codec-preferences", Caps, nullptr);
	}
	gst_caps_unref(Caps);
}
} // namespace

void LinkToFakeSink(GstElement* Element, GstPad* Pad, GstPadProbeCallback Probe, gpointer ProbeData, GDestroyNotify FreeProbeData)
{
	GstElement* Sink = gst_element_factory_make("fakesink", nullptr);
	GstObject* Parent = gst_element_get_parent(Element);
	if (Sink && Parent)
	{
		g_object_set(Sink, "async", FALSE, "sync", FALSE, nullptr);
		GstPad* SinkPad = gst_element_get_static_pad(Sink, "sink");
		if (Probe)
		{
			gst_pad_add_probe(SinkPad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), Probe,
				ProbeData, FreeProbeData);
			ProbeData = nullptr;
		}
		gst_bin_add(GST_BIN(Parent), Sink);
		gst_element_sync_state_with_parent(Sink);
		gst_pad_link(Pad, SinkPad);
		gst_object_unref(SinkPad);
	}
	else if (Sink)
	{
		gst_object_unref(Sink);
	}
	if (Parent)
	{
		gst_object_unref(Parent);
	}
	if (ProbeData && FreeProbeData)
	{
		FreeProbeData(ProbeData);
	}
}

namespace
{
// The Opus sender a send branch's packet pad carries, for its queries.
constexpr const char* kOpusSenderKey = "qnv-opus-sender";

// Upstream questions end at the packet pad: the caps are the sender's, the latency the pacing
// source's.
gboolean AnswerOpusPadQuery(GstPad* Pad, GstObject* Parent, GstQuery* Query)
{
	switch (GST_QUERY_TYPE(Query))
	{
	case GST_QUERY_CAPS:
	{
		GstCaps* Caps = (*static_cast<std::shared_ptr<FOpusSender>*>(g_object_get_data(G_OBJECT(Pad), kOpusSenderKey)))->Caps();
		GstCaps* Filter = nullptr;
		gst_query_parse_caps(Query, &Filter);
		if (Filter)
		{
			GstCaps* Both = gst_caps_intersect(Caps, Filter);
			gst_caps_unref(Caps);
			Caps = Both;
		}
		gst_query_set_caps_result(Query, Caps);
		gst_caps_unref(Caps);
		return TRUE;
	}
	case GST_QUERY_LATENCY:
	{
		GstElement* Source = Parent ? gst_bin_get_by_name(GST_BIN(Parent), "s") : nullptr;
		const gboolean bAnswered = Source && gst_element_query(Source, Query);
		gst_clear_object(&Source);
		return bAnswered;
	}
	default:
		return gst_pad_query_default(Pad, Parent, Query);
	}
}

// The send branch's probe, on its pacing source's streaming thread: each buffer's 10 ms blocks
// are taken from the ring, encoded, and each packet pushed from the branch's packet pad.
struct FOpusBranch
{
	FOpusBranch(std::shared_ptr<FAudioSendState> InState, std::shared_ptr<FOpusSender> InSender, GstPad* InPad)
		: State(std::move(InState))
		, Sender(std::move(InSender))
		, Pad(GST_PAD(gst_object_ref(InPad)))
	{
	}
	~FOpusBranch() { gst_object_unref(Pad); }
	FOpusBranch(const FOpusBranch&) = delete;
	FOpusBranch& operator=(const FOpusBranch&) = delete;

	void OnPacing(GstBuffer* Buffer)
	{
		const size_t Room = gst_buffer_get_size(Buffer) / sizeof(int16);
		const GstClockTime Pts = GST_BUFFER_PTS(Buffer);
		// A disabled track still takes its blocks, so that enabling it again sends what is
		// captured then, not what waited. A block the ring does not have is silence.
		const bool bEnabled = State->Track->enabled();
		int16 Block[kVoiceBlockFrames];
		for (size_t At = 0; At + kVoiceBlockFrames <= Room; At += kVoiceBlockFrames)
		{
			if (State->Ring.Pop(Block, kVoiceBlockFrames) < kVoiceBlockFrames || !bEnabled)
			{
				std::memset(Block, 0, sizeof(Block));
			}
			const GstClockTime BlockPts =
				GST_CLOCK_TIME_IS_VALID(Pts) ? Pts + gst_util_uint64_scale_int(At, GST_SECOND, kVoiceSampleRate) : GST_CLOCK_TIME_NONE;
			if (GstBuffer* Packet = Sender->TakeBlock(Block, BlockPts))
			{
				Push(Packet);
			}
		}
	}

	void Push(GstBuffer* Packet)
	{
		// A stream's first packet follows its start, caps and segment; a packet after a change of
		// payload type, SSRC or channels follows its new caps.
		const bool bStart = !std::exchange(bStarted, true);
		if (bStart)
		{
			GstElement* Branch = gst_pad_get_parent_element(Pad);
			gchar* StreamId = gst_pad_create_stream_id(Pad, Branch, "opus");
			gst_clear_object(&Branch);
			GstEvent* Start = gst_event_new_stream_start(StreamId);
			g_free(StreamId);
			gst_event_set_group_id(Start, gst_util_group_id_next());
			gst_pad_push_event(Pad, Start);
		}
		if (Sender->TakeCapsChange())
		{
			GstCaps* Caps = Sender->Caps();
			gst_pad_push_event(Pad, gst_event_new_caps(Caps));
			gst_caps_unref(Caps);
		}
		if (bStart)
		{
			GstSegment Segment;
			gst_segment_init(&Segment, GST_FORMAT_TIME);
			gst_pad_push_event(Pad, gst_event_new_segment(&Segment));
		}
		// The stream's events go ahead (webrtcbin answers with the payload type its pad has), but
		// no packet before the local description naming our SSRC is applied.
		if (!State->bSending.load())
		{
			gst_buffer_unref(Packet);
			return;
		}
		gst_pad_push(Pad, Packet);
	}

	const std::shared_ptr<FAudioSendState> State;
	const std::shared_ptr<FOpusSender> Sender;
	GstPad* const Pad;
	bool bStarted = false;
};
} // namespace

FVoiceConnection::FVoiceConnection(std::shared_ptr<FVoiceEngine> InEngine, Thread* InSignaling, PeerConnectionObserver* InObserver)
	: Engine(std::move(InEngine))
	, Signaling(InSignaling)
	, Observer(InObserver)
{
}

RTCError FVoiceConnection::AddTrack(GstElement* Pipeline, GstElement* WebRtc, const TStrongPtr<AudioTrackInterface>& Track)
{
	auto* Local = dynamic_cast<FLocalAudioTrack*>(Track.Get());
	if (!Local)
	{
		return RTCError(RTCErrorType::INVALID_PARAMETER, "not a local audio track of this factory");
	}
	if (!bOpen || Send || !Pipeline)
	{
		return RTCError(RTCErrorType::INVALID_STATE, "the connection sends a track already or is closed");
	}
	if (Engine->UsesCodecFactories())
	{
		auto State = std::make_shared<FAudioSendState>();
		State->Track = TStrongPtr<FLocalAudioTrack>(Track, Local);
		auto Sender = std::make_shared<FCustomVoiceSender>(Engine->AudioEncoders());
		const RTCError Built = Sender->Build(Pipeline, WebRtc, State, OfferedCustomPayloads(*Engine->AudioEncoders()), Transceiver);
		if (!Built.ok())
		{
			return Built;
		}
		Custom = std::move(Sender);
		Send = State;
		return RTCError::OK();
	}
	// A live source paces the branch in buffers of one Opus frame (FollowRemoteOpusParameters keeps
	// the two alike): each wakes the branch once per packet, not once per 10 ms block. Its buffers
	// go no further: the probe below takes the frame's blocks from the ring, encodes them and
	// pushes the packet from the branch's own pad into webrtcbin, on the same thread, with no
	// converter, encoder or payloader element per packet.
	const std::string Description = "audiotestsrc name=s wave=silence is-live=true samplesperbuffer=" +
		std::to_string(OpusEncoderSettings(FOpusParameters()).FrameMs * kVoiceSampleRate / 1000) +
		" ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! fakesink sync=false async=false";
	GError* Error = nullptr;
	GstElement* Branch = gst_parse_bin_from_description(Description.c_str(), FALSE, &Error);
	g_clear_error(&Error);
	static GstStaticPadTemplate PacketTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-rtp"));
	GstPad* PacketPad = Branch ? gst_pad_new_from_static_template(&PacketTemplate, "src") : nullptr;
	if (!PacketPad)
	{
		if (Branch)
		{
			gst_object_unref(Branch);
		}
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the Opus sender could not be made");
	}
	auto State = std::make_shared<FAudioSendState>();
	State->Track = TStrongPtr<FLocalAudioTrack>(Track, Local);
	auto Sender = std::make_shared<FOpusSender>();
	Sender->UsePayload(PayloadType, std::nullopt);
	FrameSource = gst_bin_get_by_name(GST_BIN(Branch), "s");

	g_object_set_data_full(G_OBJECT(PacketPad), kOpusSenderKey, new std::shared_ptr<FOpusSender>(Sender),
		+[](gpointer Data) { delete static_cast<std::shared_ptr<FOpusSender>*>(Data); });
	gst_pad_set_query_function(PacketPad, &AnswerOpusPadQuery);
	// Nothing upstream of the packets acts on an event: each is taken.
	gst_pad_set_event_function(PacketPad, +[](GstPad*, GstObject*, GstEvent* Event) -> gboolean {
		gst_event_unref(Event);
		return TRUE;
	});
	GstPad* SourcePad = gst_element_get_static_pad(FrameSource, "src");
	gst_pad_add_probe(SourcePad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad*, GstPadProbeInfo* Info, gpointer Data) -> GstPadProbeReturn {
		static_cast<FOpusBranch*>(Data)->OnPacing(GST_PAD_PROBE_INFO_BUFFER(Info));
		// The pacing buffer itself goes no further.
		return GST_PAD_PROBE_DROP;
	}, new FOpusBranch(State, Sender, PacketPad), +[](gpointer Data) { delete static_cast<FOpusBranch*>(Data); });
	gst_object_unref(SourcePad);

	gst_element_add_pad(Branch, PacketPad);
	gst_bin_add(GST_BIN(Pipeline), Branch);
	GstPad* WebRtcPad = gst_element_request_pad_simple(WebRtc, "sink_%u");
	if (!WebRtcPad || gst_pad_link(PacketPad, WebRtcPad) != GST_PAD_LINK_OK)
	{
		if (WebRtcPad)
		{
			gst_object_unref(WebRtcPad);
		}
		gst_clear_object(&FrameSource);
		gst_bin_remove(GST_BIN(Pipeline), Branch);
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the sender could not be linked");
	}
	g_object_get(WebRtcPad, "transceiver", &Transceiver, nullptr);
	gst_object_unref(WebRtcPad);
	if (Transceiver)
	{
		GstCaps* Caps = gst_caps_from_string(OpusCaps(PayloadType).c_str());
		g_object_set(Transceiver, "codec-preferences", Caps, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
		gst_caps_unref(Caps);
	}
	// The source stays stopped until the payload type is settled (StartSource): webrtcbin answers
	// an audio section only with the payload type its sink pad last received, so a sender that had
	// already run at our default type would make it reject an offer using another one.
	SendSource = GST_ELEMENT(gst_object_ref(FrameSource));
	gst_element_set_locked_state(SendSource, TRUE);
	gst_element_sync_state_with_parent(Branch);
	Opus = std::move(Sender);
	Send = State;
	return RTCError::OK();
}

void FVoiceConnection::UsePayloadType(int InPayloadType)
{
	PayloadType = InPayloadType;
	if (Opus)
	{
		Opus->UsePayload(PayloadType, std::nullopt);
	}
}

void FVoiceConnection::StartSource()
{
	if (Custom)
	{
		Custom->Start();
	}
	if (!SendSource)
	{
		return;
	}
	gst_element_set_locked_state(SendSource, FALSE);
	gst_element_sync_state_with_parent(SendSource);
	gst_clear_object(&SendSource);
}

void FVoiceConnection::PrepareOffer()
{
	if (bOpen)
	{
		StartSource();
	}
}

void FVoiceConnection::UseCustomFormatOf(const std::string& Sdp, std::optional<uint32> Ssrc)
{
	if (!Custom)
	{
		return;
	}
	if (const std::optional<FCustomPayload> Chosen = ChooseCustomPayload(Sdp, *Engine->AudioEncoders(), *Engine->AudioDecoders()))
	{
		Custom->Use(*Chosen, Ssrc);
		PayloadType = Chosen->PayloadType;
	}
}

void FVoiceConnection::PrepareRemote(GstElement* WebRtc, const std::string& Sdp)
{
	if (bOpen && Engine->UsesCodecFactories())
	{
		const std::optional<FCustomPayload> Chosen = ChooseCustomPayload(Sdp, *Engine->AudioEncoders(), *Engine->AudioDecoders());
		if (!Chosen)
		{
			return;
		}
		if (Custom)
		{
			Custom->Use(*Chosen, std::nullopt);
			PayloadType = Chosen->PayloadType;
		}
		// The answer states the one format taken, at the offer's payload type.
		PreferCaps(WebRtc, Transceiver, gst_caps_from_string(CustomCaps(*Chosen).c_str()));
		StartSource();
		return;
	}
	const std::optional<int> Opus = FindOpusPayloadType(Sdp);
	if (!bOpen || !Opus)
	{
		return;
	}
	// The sender moves first, so that the caps it sends are those the transceiver then asks for.
	UsePayloadType(*Opus);
	PreferCaps(WebRtc, Transceiver, gst_caps_from_string(OpusCaps(PayloadType).c_str()));
	StartSource();
}

void FVoiceConnection::LocalApplied(const std::string& Sdp)
{
	if (!bOpen || !Send || (!Opus && !Custom))
	{
		return;
	}
	if (Custom)
	{
		// An offer's first format until the answer names the one taken.
		const std::optional<uint32> Ssrc = FindAudioSsrc(Sdp);
		UseCustomFormatOf(Sdp, Ssrc);
		if (Ssrc)
		{
			SendSsrc = *Ssrc;
		}
		StartSource();
		UpdateSending(Sdp);
		return;
	}
	// The SSRC of the applied description (which may have been rewritten) is the one on the wire.
	const std::optional<uint32> Ssrc = FindAudioSsrc(Sdp);
	Opus->UsePayload(FindOpusPayloadType(Sdp).value_or(PayloadType), Ssrc);
	if (Ssrc)
	{
		SendSsrc = *Ssrc;
	}
	StartSource();
	FollowRemoteOpusParameters();
	UpdateSending(Sdp);
}

void FVoiceConnection::UpdateSending(const std::string& Sdp)
{
	// An answer to an offer that lets us send nothing (inactive, or the peer only sending) keeps
	// the sender quiet until a description lets it send.
	const std::string Direction = FindAudioDirection(Sdp);
	if (!Direction.empty() && !AudioDirectionSends(Direction))
	{
		if (Send->bSending.exchange(false))
		{
			Engine->RemoveSender(Send);
		}
	}
	else if (!Send->bSending.exchange(true))
	{
		Engine->AddSender(Send);
	}
}

void FVoiceConnection::FollowRemoteOpusParameters()
{
	const std::string Sdp = Receivers.LastRemoteSdp();
	if (!Sdp.empty())
	{
		const FOpusEncoderSettings Settings = OpusEncoderSettings(FindOpusParameters(Sdp));
		if (Opus)
		{
			Opus->Configure(Settings);
		}
		if (FrameSource)
		{
			g_object_set(FrameSource, "samplesperbuffer", Settings.FrameMs * kVoiceSampleRate / 1000, nullptr);
		}
	}
}

void FVoiceConnection::Announce(const TStrongPtr<FAudioReceiver>& Receiver)
{
	Engine->AddRemote(Receiver->RemoteTrack());
	Observer->OnAddStream(MakeStrong<FRemoteMediaStream>(Receiver->RemoteTrack()));
	Observer->OnAddTrack(Receiver, Receiver->stream_ids());
}

void FVoiceConnection::RemoteApplied(const std::string& Sdp)
{
	if (!bOpen)
	{
		return;
	}
	// webrtcbin keeps the pad of an SSRC a re-offer leaves out: its branch ends with its track.
	const auto [Removed, Added] = Receivers.Apply(Sdp, ParseAudioSsrcStreams(Sdp));
	// An answer names the format the offerer's sender takes.
	UseCustomFormatOf(Sdp, std::nullopt);
	if (Send && Send->bSending.load())
	{
		// A re-offer may ask for other encoder settings.
		FollowRemoteOpusParameters();
	}
	for (const TStrongPtr<FAudioReceiver>& Receiver : Removed)
	{
		Engine->RemoveRemote(Receiver->RemoteTrack());
		Observer->OnRemoveTrack(Receiver);
		Observer->OnRemoveStream(MakeStrong<FRemoteMediaStream>(Receiver->RemoteTrack()));
	}
	for (const TStrongPtr<FAudioReceiver>& Receiver : Added)
	{
		if (Receivers.TakeAnnouncement(Receiver))
		{
			Announce(Receiver);
		}
	}
}

std::vector<TStrongPtr<RtpReceiverInterface>> FVoiceConnection::GetReceivers()
{
	return Receivers.Live();
}

std::vector<FStatsTrack> FVoiceConnection::StatsTracks(const std::vector<std::string>& LocalStreamIds)
{
	std::vector<FStatsTrack> Result;
	if (!bOpen)
	{
		return Result;
	}
	if (Send)
	{
		// Without an SSRC in the local description the sender chose one.
		const uint32 Ssrc = SendSsrc == 0 && Opus ? Opus->Ssrc() : SendSsrc;
		Result.push_back({Send->Track->id(), LocalStreamIds, Ssrc, false});
	}
	Receivers.ForEachLive([&Result](uint32 Ssrc, const TStrongPtr<FAudioReceiver>& Receiver) {
		Result.push_back({Receiver->RemoteTrack()->id(), Receiver->stream_ids(), Ssrc, true});
	});
	return Result;
}

void FVoiceConnection::Close()
{
	if (!bOpen)
	{
		return;
	}
	bOpen = false;
	if (Send)
	{
		Send->bSending.store(false);
		Engine->RemoveSender(Send);
	}
	for (const TStrongPtr<FAudioReceiver>& Receiver : Receivers.EndAll())
	{
		Engine->RemoveRemote(Receiver->RemoteTrack());
	}
	gst_clear_object(&SendSource);
	if (Custom)
	{
		Custom->Close();
	}
	gst_clear_object(&FrameSource);
	if (Transceiver)
	{
		gst_object_unref(Transceiver);
		Transceiver = nullptr;
	}
}

void FVoiceConnection::LinkPad(GstElement* WebRtc, GstPad* Pad)
{
	if (GST_PAD_DIRECTION(Pad) != GST_PAD_SRC)
	{
		return;
	}
	uint32 Ssrc = 0;
	bool bOpus = false;
	const bool bCustom = Engine->UsesCodecFactories() && IsCustomPad(Pad, *Engine->AudioDecoders(), Ssrc);
	if (GstCaps* Caps = bCustom ? nullptr : gst_pad_get_current_caps(Pad))
	{
		const GstStructure* Structure = gst_caps_get_structure(Caps, 0);
		const gchar* Encoding = gst_structure_get_string(Structure, "encoding-name");
		bOpus = Encoding && g_ascii_strcasecmp(Encoding, "OPUS") == 0 && gst_structure_get_uint(Structure, "ssrc", &Ssrc);
		gst_caps_unref(Caps);
	}
	if (!bOpus && !bCustom)
	{
		LinkToFakeSink(WebRtc, Pad);
		return;
	}
	bool bNew = false;
	const TStrongPtr<FAudioReceiver> Receiver = Receivers.FindOrAdd(Ssrc, &FindAudioSectionStreamId, bNew);
	if (bNew)
	{
		Signaling->PostTask([Self = shared_from_this(), Receiver] {
			if (Self->bOpen && !Receiver->RemoteTrack()->IsEnded() && Self->Receivers.TakeAnnouncement(Receiver))
			{
				Self->Announce(Receiver);
			}
		});
	}
	if (bCustom)
	{
		if (!LinkCustomReceiveBranch(WebRtc, Pad, *Engine->AudioDecoders(), Receiver->RemoteTrack()))
		{
			LinkToFakeSink(WebRtc, Pad);
		}
		return;
	}
	// The branch is a fakesink whose pad decodes each packet's payload straight into the track:
	// no depayloader, decoder element, caps negotiation or output buffer per packet.
	LinkToFakeSink(WebRtc, Pad, +[](GstPad*, GstPadProbeInfo* Info, gpointer Data) -> GstPadProbeReturn {
		auto& Held = *static_cast<FOpusReceiver*>(Data);
		if (GST_PAD_PROBE_INFO_TYPE(Info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
		{
			gst_buffer_list_foreach(GST_PAD_PROBE_INFO_BUFFER_LIST(Info), +[](GstBuffer** Buffer, guint, gpointer Inner) -> gboolean {
				static_cast<FOpusReceiver*>(Inner)->OnBuffer(*Buffer);
				return TRUE;
			}, &Held);
		}
		else
		{
			Held.OnBuffer(GST_PAD_PROBE_INFO_BUFFER(Info));
		}
		// Taken: the sink has nothing left to do with it.
		return GST_PAD_PROBE_DROP;
	}, new FOpusReceiver(Receiver->RemoteTrack()), +[](gpointer Data) { delete static_cast<FOpusReceiver*>(Data); });
}
} // namespace LibRtc
