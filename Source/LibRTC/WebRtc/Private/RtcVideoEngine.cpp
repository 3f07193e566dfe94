#include "RtcVideoEngine.h"

#include "RtcLogging.h"
#include "RtcThread.h"
#include "RtcVoiceEngine.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace LibRtc
{
namespace
{
std::string Vp8Caps(int PayloadType)
{
	return "application/x-rtp,media=video,encoding-name=VP8,payload=" + std::to_string(PayloadType) + ",clock-rate=90000";
}

// GStreamer's default I420 layout, which a raw-video buffer without a video meta has: rows of
// each plane padded to four bytes, the luma plane as high as the even height.
struct FI420Layout
{
	explicit FI420Layout(int Width, int Height)
		: StrideY((Width + 3) & ~3)
		, StrideC((((Width + 1) / 2) + 3) & ~3)
		, ChromaHeight((Height + 1) / 2)
		, OffsetU(static_cast<size_t>(StrideY) * static_cast<size_t>((Height + 1) & ~1))
		, OffsetV(OffsetU + static_cast<size_t>(StrideC) * static_cast<size_t>(ChromaHeight))
		, Size(OffsetV + static_cast<size_t>(StrideC) * static_cast<size_t>(ChromaHeight))
	{
	}
	const int StrideY;
	const int StrideC;
	const int ChromaHeight;
	const size_t OffsetU;
	const size_t OffsetV;
	const size_t Size;
};

void CopyPlane(const uint8* From, int FromStride, uint8* To, int ToStride, int Width, int Height)
{
	for (int Row = 0; Row < Height; ++Row)
	{
		std::memcpy(To + static_cast<size_t>(Row) * ToStride, From + static_cast<size_t>(Row) * FromStride, static_cast<size_t>(Width));
	}
}

bool HasElement(const char* Name)
{
	GstElementFactory* Factory = gst_element_factory_find(Name);
	if (!Factory)
	{
		return false;
	}
	gst_object_unref(Factory);
	return true;
}

// The appsink's decoded picture as an owning buffer of our own: the sample is released at once,
// and the sinks may keep the frame as long as they like.
TStrongPtr<I420Buffer> CopyDecoded(GstSample* Sample)
{
	GstCaps* Caps = gst_sample_get_caps(Sample);
	GstBuffer* Buffer = gst_sample_get_buffer(Sample);
	int Width = 0;
	int Height = 0;
	if (!Caps || !Buffer || !gst_structure_get_int(gst_caps_get_structure(Caps, 0), "width", &Width) ||
		!gst_structure_get_int(gst_caps_get_structure(Caps, 0), "height", &Height))
	{
		return nullptr;
	}
	TStrongPtr<I420Buffer> Picture = I420Buffer::Create(Width, Height);
	if (!Picture)
	{
		return nullptr;
	}
	const FI420Layout Layout(Width, Height);
	GstMapInfo Map;
	if (!gst_buffer_map(Buffer, &Map, GST_MAP_READ))
	{
		return nullptr;
	}
	if (Map.size < Layout.Size)
	{
		gst_buffer_unmap(Buffer, &Map);
		return nullptr;
	}
	CopyPlane(Map.data, Layout.StrideY, Picture->MutableDataY(), Picture->StrideY(), Width, Height);
	CopyPlane(Map.data + Layout.OffsetU, Layout.StrideC, Picture->MutableDataU(), Picture->StrideU(), Picture->ChromaWidth(),
		Layout.ChromaHeight);
	CopyPlane(Map.data + Layout.OffsetV, Layout.StrideC, Picture->MutableDataV(), Picture->StrideV(), Picture->ChromaWidth(),
		Layout.ChromaHeight);
	gst_buffer_unmap(Buffer, &Map);
	return Picture;
}
} // namespace

std::vector<std::string> SupportedVideoCodecs()
{
	std::vector<std::string> Codecs;
	if (HasElement("vp8enc") && HasElement("vp8dec") && HasElement("rtpvp8pay") && HasElement("rtpvp8depay"))
	{
		Codecs.push_back("VP8");
	}
	return Codecs;
}

void FRemoteVideoTrack::AddOrUpdateSink(VideoSinkInterface<VideoFrame>* Sink, const VideoSinkWants&)
{
	std::lock_guard Lock(SinkMutex);
	if (Sink && std::find(Sinks.begin(), Sinks.end(), Sink) == Sinks.end())
	{
		Sinks.push_back(Sink);
	}
}

void FRemoteVideoTrack::RemoveSink(VideoSinkInterface<VideoFrame>* Sink)
{
	std::lock_guard Lock(SinkMutex);
	std::erase(Sinks, Sink);
}

void FRemoteVideoTrack::Deliver(const VideoFrame& Frame)
{
	if (IsEnded() || !enabled())
	{
		return;
	}
	std::lock_guard Lock(SinkMutex);
	for (VideoSinkInterface<VideoFrame>* Sink : Sinks)
	{
		Sink->OnFrame(Frame);
	}
}

FVideoSendState::~FVideoSendState()
{
	gst_object_unref(AppSource);
}

void FVideoSendState::OnFrame(const VideoFrame& Frame)
{
	if (!bSending.load() || !Track->enabled() || !Frame.video_frame_buffer())
	{
		return;
	}
	const TStrongPtr<I420BufferInterface> Picture = Frame.video_frame_buffer()->ToI420();
	if (!Picture || Picture->width() <= 0 || Picture->height() <= 0)
	{
		return;
	}
	const int FrameWidth = Picture->width();
	const int FrameHeight = Picture->height();
	if (FrameWidth != Width || FrameHeight != Height)
	{
		// A new size is a new format for the encoder: it starts again with a key frame.
		Width = FrameWidth;
		Height = FrameHeight;
		GstCaps* Caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, Width, "height",
			G_TYPE_INT, Height, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
		g_object_set(AppSource, "caps", Caps, nullptr);
		gst_caps_unref(Caps);
	}
	const FI420Layout Layout(Width, Height);
	GstBuffer* Buffer = gst_buffer_new_allocate(nullptr, Layout.Size, nullptr);
	GstMapInfo Map;
	if (!Buffer || !gst_buffer_map(Buffer, &Map, GST_MAP_WRITE))
	{
		if (Buffer)
		{
			gst_buffer_unref(Buffer);
		}
		return;
	}
	std::memset(Map.data, 0, Map.size);
	CopyPlane(Picture->DataY(), Picture->StrideY(), Map.data, Layout.StrideY, Width, Height);
	CopyPlane(Picture->DataU(), Picture->StrideU(), Map.data + Layout.OffsetU, Layout.StrideC, Picture->ChromaWidth(), Layout.ChromaHeight);
	CopyPlane(Picture->DataV(), Picture->StrideV(), Map.data + Layout.OffsetV, Layout.StrideC, Picture->ChromaWidth(), Layout.ChromaHeight);
	gst_buffer_unmap(Buffer, &Map);
	GstFlowReturn Flow = GST_FLOW_OK;
	// The source queues without blocking (a full queue drops the frame): the application's thread
	// never waits for the encoder.
	g_signal_emit_by_name(AppSource, "push-buffer", Buffer, &Flow);
	gst_buffer_unref(Buffer);
}

FVideoConnection::FVideoConnection(Thread* InSignaling, PeerConnectionObserver* InObserver)
	: Signaling(InSignaling)
	, Observer(InObserver)
{
}

RTCError FVideoConnection::AddTrack(GstElement* Pipeline, GstElement* WebRtc, const TStrongPtr<VideoTrackInterface>& Track)
{
	auto* Local = dynamic_cast<FLocalVideoTrack*>(Track.Get());
	if (!Local)
	{
		return RTCError(RTCErrorType::INVALID_PARAMETER, "not a local video track of this factory");
	}
	if (!bOpen || Send || !Pipeline)
	{
		return RTCError(RTCErrorType::INVALID_STATE, "the connection sends a video track already or is closed");
	}
	// Real-time encoding with a key frame at least every second at 30 frames per second, so that a
	// receiver that lost one recovers without asking.
	const std::string Description =
		"appsrc name=s is-live=true format=time do-timestamp=true block=false max-buffers=4 leaky-type=upstream ! "
		"vp8enc deadline=1 keyframe-max-dist=30 ! rtpvp8pay name=p picture-id-mode=15-bit pt=" +
		std::to_string(PayloadType) + " ! capsfilter name=c caps=\"" + Vp8Caps(PayloadType) + "\"";
	GError* Error = nullptr;
	GstElement* Branch = gst_parse_bin_from_description(Description.c_str(), TRUE, &Error);
	if (Error)
	{
		LogMessage::Log(LS_WARNING, std::string("The VP8 sender could not be made: ") + Error->message);
	}
	g_clear_error(&Error);
	if (!Branch)
	{
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the VP8 encoder could not be made");
	}
	// A transceiver the remote offer made before the track came takes the track: webrtcbin gives a
	// negotiated sending transceiver its sink pad (named after its m-line) itself, where a new
	// transceiver would find no section in the next offer.
	std::string PadName = "sink_%u";
	if (Transceiver)
	{
		guint Mline = G_MAXUINT;
		g_object_get(Transceiver, "mlineindex", &Mline, nullptr);
		if (Mline != G_MAXUINT)
		{
			PadName = "sink_" + std::to_string(Mline);
		}
	}
	GstElement* Source = gst_bin_get_by_name(GST_BIN(Branch), "s");
	auto State = std::make_shared<FVideoSendState>(TStrongPtr<FLocalVideoTrack>(Track, Local), Source);
	SendFilter = gst_bin_get_by_name(GST_BIN(Branch), "c");
	Payloader = gst_bin_get_by_name(GST_BIN(Branch), "p");

	gst_bin_add(GST_BIN(Pipeline), Branch);
	GstPad* BinPad = gst_element_get_static_pad(Branch, "src");
	GstPad* WebRtcPad = gst_element_get_static_pad(WebRtc, PadName.c_str());
	if (!WebRtcPad)
	{
		WebRtcPad = gst_element_request_pad_simple(WebRtc, PadName.c_str());
	}
	if (!WebRtcPad || gst_pad_link(BinPad, WebRtcPad) != GST_PAD_LINK_OK)
	{
		gst_object_unref(BinPad);
		if (WebRtcPad)
		{
			gst_object_unref(WebRtcPad);
		}
		gst_clear_object(&SendFilter);
		gst_clear_object(&Payloader);
		gst_bin_remove(GST_BIN(Pipeline), Branch);
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the video sender could not be linked");
	}
	gst_object_unref(BinPad);
	if (Transceiver)
	{
		gst_object_unref(Transceiver);
		Transceiver = nullptr;
	}
	g_object_get(WebRtcPad, "transceiver", &Transceiver, nullptr);
	gst_object_unref(WebRtcPad);
	if (Transceiver)
	{
		GstCaps* Caps = gst_caps_from_string(Vp8Caps(PayloadType).c_str());
		g_object_set(Transceiver, "codec-preferences", Caps, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
		gst_caps_unref(Caps);
	}
	gst_element_sync_state_with_parent(Branch);
	Send = State;
	std::random_device Random;
	SendSsrc = Random() | 1u;
	UsePayloadType(PayloadType, SendSsrc);
	Local->AddOrUpdateSink(Send.get(), VideoSinkWants());
	return RTCError::OK();
}

void FVideoConnection::UsePayloadType(int InPayloadType, std::optional<uint32> Ssrc)
{
	PayloadType = InPayloadType;
	if (!Payloader || !SendFilter)
	{
		return;
	}
	// The payloader takes payload type and SSRC from the caps downstream of it, so that the SSRC of
	// the applied description is the one on the wire.
	g_object_set(Payloader, "pt", guint(PayloadType), nullptr);
	GstCaps* Caps = gst_caps_from_string(Vp8Caps(PayloadType).c_str());
	if (Ssrc)
	{
		gst_caps_set_simple(Caps, "ssrc", G_TYPE_UINT, *Ssrc, nullptr);
	}
	g_object_set(SendFilter, "caps", Caps, nullptr);
	gst_caps_unref(Caps);
}

void FVideoConnection::PrepareRemote(GstElement* WebRtc, const std::string& Sdp)
{
	const std::optional<int> Vp8 = FindVp8PayloadType(Sdp);
	if (!bOpen || !Vp8)
	{
		return;
	}
	UsePayloadType(*Vp8);
	GstCaps* Caps = gst_caps_from_string(Vp8Caps(PayloadType).c_str());
	if (!Transceiver)
	{
		// Send and receive from the start, whether a track is there yet or not: webrtcbin (1.22)
		// refuses to change a negotiated transceiver's direction, and a track added later sends on
		// this one. The answer handed out states what we really do (the connection's direction
		// rewrite, AnswerDirection).
		g_signal_emit_by_name(WebRtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, Caps, &Transceiver);
	}
	else
	{
		g_object_set(Transceiver, "codec-preferences", Caps, nullptr);
	}
	gst_caps_unref(Caps);
}

void FVideoConnection::LocalApplied(const std::string& Sdp)
{
	if (!bOpen || !Send)
	{
		return;
	}
	const std::optional<uint32> Ssrc = FindVideoSsrc(Sdp);
	if (Ssrc)
	{
		SendSsrc = *Ssrc;
	}
	UsePayloadType(FindVp8PayloadType(Sdp).value_or(PayloadType), SendSsrc);
	// A description that lets us send nothing (the peer only sending, or inactive) keeps the sender
	// quiet until one lets it send.
	const std::string Direction = FindMediaDirection(Sdp, "video");
	Send->bSending.store(Direction.empty() || AudioDirectionSends(Direction));
}

std::string FVideoConnection::WithSendSsrc(const std::string& Answer) const
{
	return Send ? WithMediaSsrc(Answer, "video", SendSsrc, Send->Track->id()) : Answer;
}

void FVideoConnection::Announce(const TStrongPtr<FVideoReceiver>& Receiver)
{
	Observer->OnAddTrack(Receiver, Receiver->stream_ids());
}

void FVideoConnection::RemoteApplied(const std::string& Sdp)
{
	if (!bOpen)
	{
		return;
	}
	const auto [Removed, Added] = Receivers.Apply(Sdp, ParseVideoSsrcStreams(Sdp));
	for (const TStrongPtr<FVideoReceiver>& Receiver : Removed)
	{
		Observer->OnRemoveTrack(Receiver);
	}
	for (const TStrongPtr<FVideoReceiver>& Receiver : Added)
	{
		if (Receivers.TakeAnnouncement(Receiver))
		{
			Announce(Receiver);
		}
	}
}

std::vector<TStrongPtr<RtpReceiverInterface>> FVideoConnection::GetReceivers()
{
	return Receivers.Live();
}

std::vector<FStatsTrack> FVideoConnection::StatsTracks(const std::vector<std::string>& LocalStreamIds)
{
	std::vector<FStatsTrack> Result;
	if (!bOpen)
	{
		return Result;
	}
	if (Send)
	{
		Result.push_back({Send->Track->id(), LocalStreamIds, SendSsrc, false, true});
	}
	Receivers.ForEachLive([&Result](uint32 Ssrc, const TStrongPtr<FVideoReceiver>& Receiver) {
		Result.push_back({Receiver->RemoteTrack()->id(), Receiver->stream_ids(), Ssrc, true, true});
	});
	return Result;
}

void FVideoConnection::Close()
{
	if (!bOpen)
	{
		return;
	}
	bOpen = false;
	if (Send)
	{
		Send->bSending.store(false);
		// Waits for a frame being pushed: the application's thread is out of the sender after it.
		Send->Track->RemoveSink(Send.get());
	}
	Receivers.EndAll();
	gst_clear_object(&SendFilter);
	gst_clear_object(&Payloader);
	if (Transceiver)
	{
		gst_object_unref(Transceiver);
		Transceiver = nullptr;
	}
}

bool FVideoConnection::LinkPad(GstElement* WebRtc, GstPad* Pad)
{
	if (GST_PAD_DIRECTION(Pad) != GST_PAD_SRC)
	{
		return false;
	}
	uint32 Ssrc = 0;
	bool bVp8 = false;
	if (GstCaps* Caps = gst_pad_get_current_caps(Pad))
	{
		const GstStructure* Structure = gst_caps_get_structure(Caps, 0);
		const gchar* Encoding = gst_structure_get_string(Structure, "encoding-name");
		bVp8 = Encoding && g_ascii_strcasecmp(Encoding, "VP8") == 0 && gst_structure_get_uint(Structure, "ssrc", &Ssrc);
		gst_caps_unref(Caps);
	}
	if (!bVp8)
	{
		return false;
	}
	bool bNew = false;
	const TStrongPtr<FVideoReceiver> Receiver = Receivers.FindOrAdd(Ssrc, &FindVideoSectionStreamId, bNew);
	if (bNew)
	{
		Signaling->PostTask([Self = shared_from_this(), Receiver] {
			if (Self->bOpen && !Receiver->RemoteTrack()->IsEnded() && Self->Receivers.TakeAnnouncement(Receiver))
			{
				Self->Announce(Receiver);
			}
		});
	}
	GError* Error = nullptr;
	GstElement* Branch = gst_parse_bin_from_description(
		"rtpvp8depay ! vp8dec ! video/x-raw,format=I420 ! appsink name=v emit-signals=true sync=false max-buffers=2 drop=true", TRUE,
		&Error);
	g_clear_error(&Error);
	if (!Branch)
	{
		LinkToFakeSink(WebRtc, Pad);
		return true;
	}
	using FTrackRef = TStrongPtr<FRemoteVideoTrack>;
	GstElement* Sink = gst_bin_get_by_name(GST_BIN(Branch), "v");
	g_signal_connect_data(Sink, "new-sample", ToGCallback(+[](GstElement* AppSink, gpointer Data) -> GstFlowReturn {
		FRemoteVideoTrack& Track = **static_cast<FTrackRef*>(Data);
		GstSample* Sample = nullptr;
		g_signal_emit_by_name(AppSink, "pull-sample", &Sample);
		if (!Sample)
		{
			return GST_FLOW_OK;
		}
		TStrongPtr<I420Buffer> Picture = CopyDecoded(Sample);
		gst_sample_unref(Sample);
		if (Picture)
		{
			Track.Deliver(VideoFrame::Builder().set_video_frame_buffer(Picture).set_timestamp_us(TimeMicros()).build());
		}
		return GST_FLOW_OK;
	}), new FTrackRef(Receiver->RemoteTrack()), &FreeHeld<FTrackRef>, static_cast<GConnectFlags>(0));
	gst_object_unref(Sink);
	// An ended track's packets stop at its pad: its branch decodes nothing more.
	gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad*, GstPadProbeInfo*, gpointer Data) -> GstPadProbeReturn {
		return (*static_cast<FTrackRef*>(Data))->IsEnded() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
	}, new FTrackRef(Receiver->RemoteTrack()), +[](gpointer Data) { delete static_cast<FTrackRef*>(Data); });
	GstObject* Parent = gst_element_get_parent(WebRtc);
	if (!Parent)
	{
		gst_object_unref(Branch);
		return true;
	}
	gst_bin_add(GST_BIN(Parent), Branch);
	gst_object_unref(Parent);
	gst_element_sync_state_with_parent(Branch);
	GstPad* SinkPad = gst_element_get_static_pad(Branch, "sink");
	gst_pad_link(Pad, SinkPad);
	gst_object_unref(SinkPad);
	return true;
}
} // namespace LibRtc
