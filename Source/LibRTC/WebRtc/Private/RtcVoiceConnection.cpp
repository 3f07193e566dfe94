// The voice side of one peer connection: its audio track's send branch, the receive pads and
// the Opus parameters both sides agree on, and the descriptions as they concern audio. The
// engine it feeds and is fed by is in RtcVoiceEngine.cpp.
#include "RtcVoiceEngine.h"

#include "RtcCustomAudioRtp.h"
#include "RtcCustomVoice.h"
#include "RtcLogging.h"
#include "RtcThread.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <iterator>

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

int OpusFrameMs(const FOpusParameters& Parameters)
{
	// opusenc's frame-size values are the frame lengths in milliseconds.
	int FrameSize = 10;
	for (const int Candidate : {20, 40, 60})
	{
		if (Parameters.PtimeMs >= Candidate)
		{
			FrameSize = Candidate;
		}
	}
	return FrameSize;
}

void ApplyOpusParameters(GstElement* OpusEncoder, GstElement* RawFilter, const FOpusParameters& Parameters, GstElement* Source)
{
	const int FrameSize = OpusFrameMs(Parameters);
	const int32 Bitrate = std::clamp(std::min(kDefaultOpusBitrate, Parameters.MaxAverageBitrate.value_or(kDefaultOpusBitrate)), 6000, 510000);
	if (OpusEncoder)
	{
		g_object_set(OpusEncoder, "frame-size", FrameSize, "bitrate", Bitrate, "inband-fec", gboolean(Parameters.bInbandFec), "dtx",
			gboolean(Parameters.bDtx), nullptr);
	}
	if (Source)
	{
		g_object_set(Source, "samplesperbuffer", FrameSize * kVoiceSampleRate / 1000, nullptr);
	}
	if (RawFilter)
	{
		// The engine carries mono: a receiver asking for stereo gets it on both channels.
		GstCaps* Caps = gst_caps_new_simple("audio/x-raw", "channels", G_TYPE_INT, Parameters.bStereo ? 2 : 1, nullptr);
		g_object_set(RawFilter, "caps", Caps, nullptr);
		gst_caps_unref(Caps);
	}
}

FOpusReceiver::FOpusReceiver(TStrongPtr<FRemoteAudioTrack> InTrack)
	: Track(std::move(InTrack))
{
	int Error = OPUS_OK;
	Decoder = opus_decoder_create(kVoiceSampleRate, 1, &Error);
	if (!Decoder)
	{
		LogMessage::Log(LS_ERROR, std::string("The Opus decoder could not be made: ") + opus_strerror(Error) + "; the stream is not heard");
	}
}

FOpusReceiver::~FOpusReceiver()
{
	if (Decoder)
	{
		opus_decoder_destroy(Decoder);
	}
}

void FOpusReceiver::OnBuffer(GstBuffer* Buffer)
{
	GstMapInfo Map;
	if (Buffer && gst_buffer_map(Buffer, &Map, GST_MAP_READ))
	{
		OnPacket(Map.data, Map.size);
		gst_buffer_unmap(Buffer, &Map);
	}
}

void FOpusReceiver::OnPacket(const uint8* Packet, size_t Size)
{
	// An ended track's packets stop here: nothing more is decoded.
	if (!Decoder || Track->IsEnded())
	{
		return;
	}
	const std::optional<FRtpPayloadView> View = ReadRtpPayload(Packet, Size);
	if (!View || View->Size == 0)
	{
		return;
	}
	const int Samples =
		opus_decode(Decoder, View->Data, static_cast<opus_int32>(View->Size), Decoded, static_cast<int>(std::size(Decoded)), 0);
	if (Samples < 0)
	{
		if (!bInError)
		{
			bInError = true;
			LogMessage::Log(LS_WARNING, "An Opus packet of " + std::to_string(View->Size) + " bytes could not be decoded: " + opus_strerror(Samples));
		}
		return;
	}
	bInError = false;
	Track->Deliver(Decoded, static_cast<size_t>(Samples));
}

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
	// A live source paces the branch in buffers of one Opus frame (ApplyOpusParameters keeps the
	// two alike): each wakes the branch once per packet, not once per 10 ms block. The probe below
	// fills each buffer from the ring's blocks.
	const std::string Description = "audiotestsrc name=s wave=silence is-live=true samplesperbuffer=" +
		std::to_string(OpusFrameMs(FOpusParameters()) * kVoiceSampleRate / 1000) +
		" ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! audioconvert ! capsfilter name=r caps=audio/x-raw,channels=1 ! "
		"opusenc name=e frame-size=" +
		std::to_string(OpusFrameMs(FOpusParameters())) + " ! rtpopuspay name=p pt=" +
		std::to_string(PayloadType) + " ! capsfilter name=c caps=\"" + OpusCaps(PayloadType) + "\"";
	GError* Error = nullptr;
	GstElement* Branch = gst_parse_bin_from_description(Description.c_str(), TRUE, &Error);
	g_clear_error(&Error);
	if (!Branch)
	{
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the Opus encoder could not be made");
	}
	auto State = std::make_shared<FAudioSendState>();
	State->Track = TStrongPtr<FLocalAudioTrack>(Track, Local);

	GstElement* Source = gst_bin_get_by_name(GST_BIN(Branch), "s");
	GstPad* SourcePad = gst_element_get_static_pad(Source, "src");
	gst_pad_add_probe(SourcePad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad*, GstPadProbeInfo* Info, gpointer Data) -> GstPadProbeReturn {
		auto& Sender = **static_cast<std::shared_ptr<FAudioSendState>*>(Data);
		GstBuffer* Buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(Info));
		GST_PAD_PROBE_INFO_DATA(Info) = Buffer;
		GstMapInfo Map;
		if (gst_buffer_map(Buffer, &Map, GST_MAP_WRITE))
		{
			auto* Samples = reinterpret_cast<int16*>(Map.data);
			const size_t Room = Map.size / sizeof(int16);
			// A disabled track still takes its blocks, so that enabling it again sends what is
			// captured then, not what waited. A block the ring does not have is silence.
			const bool bEnabled = Sender.Track->enabled();
			for (size_t At = 0; At < Room; At += kVoiceBlockFrames)
			{
				const size_t Block = std::min(kVoiceBlockFrames, Room - At);
				const size_t Count = Sender.Ring.Pop(Samples + At, Block);
				if (Count < Block || !bEnabled)
				{
					std::memset(Samples + At, 0, Block * sizeof(int16));
				}
			}
			gst_buffer_unmap(Buffer, &Map);
		}
		return GST_PAD_PROBE_OK;
	}, new std::shared_ptr<FAudioSendState>(State), +[](gpointer Data) { delete static_cast<std::shared_ptr<FAudioSendState>*>(Data); });
	gst_object_unref(SourcePad);
	gst_object_unref(Source);

	SendFilter = gst_bin_get_by_name(GST_BIN(Branch), "c");
	Payloader = gst_bin_get_by_name(GST_BIN(Branch), "p");
	Encoder = gst_bin_get_by_name(GST_BIN(Branch), "e");
	ChannelFilter = gst_bin_get_by_name(GST_BIN(Branch), "r");
	FrameSource = gst_bin_get_by_name(GST_BIN(Branch), "s");
	GstPad* FilterPad = gst_element_get_static_pad(SendFilter, "src");
	gst_pad_add_probe(FilterPad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad*, GstPadProbeInfo*, gpointer Data) -> GstPadProbeReturn {
		return (*static_cast<std::shared_ptr<FAudioSendState>*>(Data))->bSending.load() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
	}, new std::shared_ptr<FAudioSendState>(State), +[](gpointer Data) { delete static_cast<std::shared_ptr<FAudioSendState>*>(Data); });
	gst_object_unref(FilterPad);

	gst_bin_add(GST_BIN(Pipeline), Branch);
	GstPad* BinPad = gst_element_get_static_pad(Branch, "src");
	GstPad* WebRtcPad = gst_element_request_pad_simple(WebRtc, "sink_%u");
	if (!WebRtcPad || gst_pad_link(BinPad, WebRtcPad) != GST_PAD_LINK_OK)
	{
		gst_object_unref(BinPad);
		if (WebRtcPad)
		{
			gst_object_unref(WebRtcPad);
		}
		gst_object_unref(SendFilter);
		SendFilter = nullptr;
		gst_clear_object(&Payloader);
		gst_clear_object(&Encoder);
		gst_clear_object(&ChannelFilter);
		gst_clear_object(&FrameSource);
		gst_bin_remove(GST_BIN(Pipeline), Branch);
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the sender could not be linked");
	}
	gst_object_unref(BinPad);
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
	SendSource = gst_bin_get_by_name(GST_BIN(Branch), "s");
	gst_element_set_locked_state(SendSource, TRUE);
	gst_element_sync_state_with_parent(Branch);
	Send = State;
	return RTCError::OK();
}

void FVoiceConnection::UsePayloadType(int InPayloadType)
{
	PayloadType = InPayloadType;
	if (!Payloader || !SendFilter)
	{
		return;
	}
	g_object_set(Payloader, "pt", guint(PayloadType), nullptr);
	GstCaps* Caps = gst_caps_from_string(OpusCaps(PayloadType).c_str());
	g_object_set(SendFilter, "caps", Caps, nullptr);
	gst_caps_unref(Caps);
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
	if (!bOpen || !Send || (!SendFilter && !Custom))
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
	// The payloader takes payload type and SSRC from the caps downstream of it, so that the SSRC
	// of the applied description (which may have been rewritten) is the one on the wire.
	const int Payload = FindOpusPayloadType(Sdp).value_or(PayloadType);
	GstCaps* Caps = gst_caps_from_string(OpusCaps(Payload).c_str());
	if (const std::optional<uint32> Ssrc = FindAudioSsrc(Sdp))
	{
		gst_caps_set_simple(Caps, "ssrc", G_TYPE_UINT, *Ssrc, nullptr);
		SendSsrc = *Ssrc;
	}
	g_object_set(SendFilter, "caps", Caps, nullptr);
	gst_caps_unref(Caps);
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
		ApplyOpusParameters(Encoder, ChannelFilter, FindOpusParameters(Sdp), FrameSource);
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
		// Without an SSRC in the local description the payloader chose one; its statistics say which.
		uint32 Ssrc = SendSsrc;
		GstStructure* PayloaderStats = nullptr;
		if (Ssrc == 0 && Payloader)
		{
			g_object_get(Payloader, "stats", &PayloaderStats, nullptr);
		}
		if (PayloaderStats)
		{
			gst_structure_get_uint(PayloaderStats, "ssrc", &Ssrc);
			gst_structure_free(PayloaderStats);
		}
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
	if (SendFilter)
	{
		gst_object_unref(SendFilter);
		SendFilter = nullptr;
	}
	gst_clear_object(&SendSource);
	if (Custom)
	{
		Custom->Close();
	}
	gst_clear_object(&Payloader);
	gst_clear_object(&Encoder);
	gst_clear_object(&ChannelFilter);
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
