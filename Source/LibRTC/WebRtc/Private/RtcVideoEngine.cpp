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
// What the send branch's capsfilter states: the payload type and clock of Row's stream. Its
// parameters are left to the payloader, which writes what the encoder really made.
std::string PlainRtpCaps(const FVideoCodecRow& Row, int PayloadType)
{
	return VideoRtpCaps(FVideoCodecRow{SdpVideoFormat(Row.Format.name), "", "", "", "", "", "", {}, {}}, PayloadType);
}

// A remote stream's decoder and where its pictures go: the remote track's sinks.
class FReceiveDecoding final : public DecodedImageCallback
{
public:
	FReceiveDecoding(TStrongPtr<FRemoteVideoTrack> InTrack, std::unique_ptr<VideoDecoder> InDecoder)
		: Track(std::move(InTrack))
		, Decoder(std::move(InDecoder))
	{
		Decoder->RegisterDecodeCompleteCallback(this);
	}
	~FReceiveDecoding() override { Decoder->Release(); }
	int32 Decoded(VideoFrame& Frame) override
	{
		Track->Deliver(Frame);
		return VideoDecoder::Ok;
	}

	const TStrongPtr<FRemoteVideoTrack> Track;
	const std::unique_ptr<VideoDecoder> Decoder;
};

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

} // namespace

std::vector<SdpVideoFormat> CarriedVideoFormats(VideoEncoderFactory& Encoders, VideoDecoderFactory& Decoders)
{
	const std::vector<SdpVideoFormat> Decodable = Decoders.GetSupportedFormats();
	std::vector<SdpVideoFormat> Carried;
	for (const SdpVideoFormat& Format : Encoders.GetSupportedFormats())
	{
		const FVideoCodecRow* Row = FindVideoCodecRow(Format);
		if (Row && Row->bSends && ListsVideoCodec(Decodable, Format) && !ListsVideoCodec(Carried, Format))
		{
			Carried.push_back(Row->Format);
		}
	}
	return Carried;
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

FVideoConnection::FVideoConnection(Thread* InSignaling, PeerConnectionObserver* InObserver, TStrongPtr<VideoDecoderFactory> InDecoders,
	std::vector<SdpVideoFormat> InFormats)
	: Signaling(InSignaling)
	, Observer(InObserver)
	, Decoders(std::move(InDecoders))
	, Formats(std::move(InFormats))
	, SendRow(Formats.empty() ? nullptr : FindVideoCodecRow(Formats.front()))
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
	if (!SendRow)
	{
		return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "no video codec is listed by both the encoder and the decoder factory");
	}
	const std::string Description = "appsrc name=s is-live=true format=time do-timestamp=true block=false max-buffers=4 leaky-type=upstream ! " +
		std::string(SendRow->Encoder) + " ! " + SendRow->Payloader + " name=p pt=" + std::to_string(PayloadType) +
		" ! capsfilter name=c caps=\"" + PlainRtpCaps(*SendRow, PayloadType) + "\"";
	GError* Error = nullptr;
	GstElement* Branch = gst_parse_bin_from_description(Description.c_str(), TRUE, &Error);
	if (Error)
	{
		LogMessage::Log(LS_WARNING, "The " + SendRow->Format.name + " sender could not be made: " + Error->message);
	}
	g_clear_error(&Error);
	if (!Branch)
	{
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the video encoder could not be made");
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
		GstCaps* Caps = gst_caps_from_string(VideoRtpCaps(*SendRow, PayloadType).c_str());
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
	if (!Payloader || !SendFilter || !SendRow)
	{
		return;
	}
	// The payloader takes payload type and SSRC from the caps downstream of it, so that the SSRC of
	// the applied description is the one on the wire.
	g_object_set(Payloader, "pt", guint(PayloadType), nullptr);
	GstCaps* Caps = gst_caps_from_string(PlainRtpCaps(*SendRow, PayloadType).c_str());
	if (Ssrc)
	{
		gst_caps_set_simple(Caps, "ssrc", G_TYPE_UINT, *Ssrc, nullptr);
	}
	g_object_set(SendFilter, "caps", Caps, nullptr);
	gst_caps_unref(Caps);
}

std::optional<FVideoPayload> FVideoConnection::ChoosePayload(const std::string& Sdp) const
{
	std::optional<FVideoPayload> Taken;
	for (const FVideoPayload& Payload : FindVideoPayloads(Sdp))
	{
		if (!ListsVideoCodec(Formats, Payload.Format))
		{
			continue;
		}
		// A sender keeps its codec while the peer still offers it: its encoder is already running.
		if (Send && FindVideoCodecRow(Payload.Format) == SendRow)
		{
			return Payload;
		}
		if (!Taken)
		{
			Taken = Payload;
		}
	}
	return Send ? std::nullopt : Taken;
}

void FVideoConnection::PrepareRemote(GstElement* WebRtc, const std::string& Sdp)
{
	const std::optional<FVideoPayload> Taken = bOpen ? ChoosePayload(Sdp) : std::nullopt;
	if (!Taken)
	{
		return;
	}
	SendRow = FindVideoCodecRow(Taken->Format);
	UsePayloadType(Taken->PayloadType);
	// Name, type and clock only: webrtcbin answers with the offer's parameters of that type.
	GstCaps* Caps = gst_caps_from_string(PlainRtpCaps(*SendRow, PayloadType).c_str());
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
	std::optional<int> Type;
	for (const FVideoPayload& Payload : FindVideoPayloads(Sdp))
	{
		if (!Type && SendRow && FindVideoCodecRow(Payload.Format) == SendRow)
		{
			Type = Payload.PayloadType;
		}
	}
	UsePayloadType(Type.value_or(PayloadType), SendSsrc);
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
	const FVideoCodecRow* Row = nullptr;
	if (GstCaps* Caps = gst_pad_get_current_caps(Pad))
	{
		const GstStructure* Structure = gst_caps_get_structure(Caps, 0);
		const gchar* Encoding = gst_structure_get_string(Structure, "encoding-name");
		if (Encoding && gst_structure_get_uint(Structure, "ssrc", &Ssrc))
		{
			// webrtcbin gives the pad the fmtp parameters of its payload type as fields.
			SdpVideoFormat Format(Encoding);
			for (const char* Key : {"profile-id", "packetization-mode", "profile-level-id"})
			{
				if (const gchar* Value = gst_structure_get_string(Structure, Key))
				{
					Format.parameters[Key] = Value;
				}
			}
			Row = FindVideoCodecRow(Format);
		}
		gst_caps_unref(Caps);
	}
	if (!Row)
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
	std::unique_ptr<VideoDecoder> Decoder = Decoders->CreateVideoDecoder(Row->Format);
	GstElement* Branch = nullptr;
	if (Decoder && Decoder->InitDecode(Row->Format) == VideoDecoder::Ok)
	{
		// The appsink hands each depayloaded frame to the decoder on this branch's streaming thread.
		const std::string Description = std::string(Row->Depayloader) + " ! capsfilter caps=\"" + Row->EncodedCaps +
			"\" ! appsink name=v emit-signals=true sync=false";
		GError* Error = nullptr;
		Branch = gst_parse_bin_from_description(Description.c_str(), TRUE, &Error);
		g_clear_error(&Error);
	}
	if (!Branch)
	{
		LogMessage::Log(LS_WARNING, "No " + Row->Format.name + " decoder could be made for a remote video stream");
		LinkToFakeSink(WebRtc, Pad);
		return true;
	}
	GstElement* Sink = gst_bin_get_by_name(GST_BIN(Branch), "v");
	g_signal_connect_data(Sink, "new-sample", ToGCallback(+[](GstElement* AppSink, gpointer Data) -> GstFlowReturn {
		auto& Decoding = *static_cast<FReceiveDecoding*>(Data);
		GstSample* Sample = nullptr;
		g_signal_emit_by_name(AppSink, "pull-sample", &Sample);
		GstBuffer* Buffer = Sample ? gst_sample_get_buffer(Sample) : nullptr;
		GstMapInfo Map;
		if (Buffer && gst_buffer_map(Buffer, &Map, GST_MAP_READ))
		{
			EncodedImage Image;
			Image.Data.assign(Map.data, Map.data + Map.size);
			Image.bKeyFrame = !GST_BUFFER_FLAG_IS_SET(Buffer, GST_BUFFER_FLAG_DELTA_UNIT);
			gst_buffer_unmap(Buffer, &Map);
			Decoding.Decoder->Decode(Image, TimeMicros() / 1000);
		}
		if (Sample)
		{
			gst_sample_unref(Sample);
		}
		return GST_FLOW_OK;
	}), new FReceiveDecoding(Receiver->RemoteTrack(), std::move(Decoder)), &FreeHeld<FReceiveDecoding>, static_cast<GConnectFlags>(0));
	gst_object_unref(Sink);
	using FTrackRef = TStrongPtr<FRemoteVideoTrack>;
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
