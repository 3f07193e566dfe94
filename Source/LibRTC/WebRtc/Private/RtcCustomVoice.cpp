#include "RtcCustomVoice.h"

#include "RtcAudioSdp.h"
#include "RtcLogging.h"
#include "RtcSdp.h"
#include "RtcVoiceEngine.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

namespace LibRtc
{
namespace
{
// The payload types of the first audio section's m= line, in its order of preference.
std::vector<int> FirstAudioPayloadTypes(const std::string& Sdp)
{
	std::vector<int> Types;
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (Line.rfind("m=audio ", 0) != 0)
		{
			continue;
		}
		// "m=audio <port> <proto> <fmt> <fmt> ..."
		size_t Field = 0;
		size_t Position = 2;
		while (Position < Line.size())
		{
			size_t Blank = Line.find(' ', Position);
			if (Blank == std::string::npos)
			{
				Blank = Line.size();
			}
			const std::string Token = Line.substr(Position, Blank - Position);
			if (Field >= 3 && !Token.empty() && Token.size() <= 3 &&
				std::all_of(Token.begin(), Token.end(), [](char C) { return C >= '0' && C <= '9'; }))
			{
				const int Type = std::stoi(Token);
				if (Type <= 127)
				{
					Types.push_back(Type);
				}
			}
			++Field;
			Position = Blank + 1;
		}
		break;
	}
	return Types;
}

// Logs a line of the custom path (never any payload).
void LogCustom(LoggingSeverity Severity, const std::string& Text)
{
	LogMessage::Log(Severity, "custom audio codec: " + Text);
}
} // namespace

uint32 RandomNonZero()
{
	std::random_device Device;
	uint32 Value = 0;
	while (Value == 0)
	{
		Value = Device();
	}
	return Value;
}

bool IsCarriedCustomFormat(const SdpAudioFormat& Format)
{
	return (Format.num_channels == 1 || Format.num_channels == 2) && Format.clockrate_hz >= 8000 && Format.clockrate_hz <= 192000 &&
		Format.clockrate_hz % 100 == 0 && !Format.name.empty();
}

std::vector<FCustomPayload> OfferedCustomPayloads(AudioEncoderFactory& Encoders)
{
	std::vector<FCustomPayload> Offered;
	int Next = 110;
	for (const AudioCodecSpec& Spec : Encoders.GetSupportedEncoders())
	{
		if (!IsCarriedCustomFormat(Spec.format) || Next > 127)
		{
			continue;
		}
		Offered.push_back({Next, Spec.format});
		Next = Next == 110 ? 112 : Next + 1;
	}
	return Offered;
}

std::optional<FCustomPayload> ChooseCustomPayload(const std::string& Sdp, AudioEncoderFactory& Encoders, AudioDecoderFactory& Decoders)
{
	const std::vector<AudioCodecSpec> Specs = Encoders.GetSupportedEncoders();
	for (const int Type : FirstAudioPayloadTypes(Sdp))
	{
		const FRtpMap Map = FindRtpMap(Sdp, "audio", static_cast<uint32>(Type));
		if (Map.MimeType.size() <= 6 || Map.ClockRate == 0 || Map.ClockRate > 1000000 || Map.Channels > 8)
		{
			continue;
		}
		const SdpAudioFormat Offered(Map.MimeType.substr(6), static_cast<int>(Map.ClockRate), static_cast<size_t>(Map.Channels));
		for (const AudioCodecSpec& Spec : Specs)
		{
			// The factories are asked with their own spelling of the name.
			if (Spec.format.Matches(Offered) && IsCarriedCustomFormat(Spec.format) && Encoders.QueryAudioEncoder(Spec.format) &&
				Decoders.IsSupportedDecoder(Spec.format))
			{
				return FCustomPayload{Type, Spec.format};
			}
		}
	}
	return std::nullopt;
}

std::string CustomCaps(const FCustomPayload& Payload, uint32 Ssrc)
{
	std::string Caps = "application/x-rtp,media=audio,encoding-name=" + UpperAscii(Payload.Format.name) +
		",payload=" + std::to_string(Payload.PayloadType) + ",clock-rate=" + std::to_string(Payload.Format.clockrate_hz) +
		",encoding-params=(string)" + std::to_string(Payload.Format.num_channels);
	if (Ssrc != 0)
	{
		Caps += ",ssrc=(uint)" + std::to_string(Ssrc);
	}
	return Caps;
}

void WriteRtpPacket(uint8* Out, int PayloadType, uint16 Sequence, uint32 Timestamp, uint32 Ssrc, const uint8* Payload,
	size_t PayloadSize)
{
	Out[0] = 0x80;
	Out[1] = static_cast<uint8>(PayloadType & 0x7F);
	Out[2] = static_cast<uint8>(Sequence >> 8);
	Out[3] = static_cast<uint8>(Sequence);
	for (int Index = 0; Index < 4; ++Index)
	{
		Out[4 + Index] = static_cast<uint8>(Timestamp >> (24 - 8 * Index));
		Out[8 + Index] = static_cast<uint8>(Ssrc >> (24 - 8 * Index));
	}
	if (PayloadSize > 0)
	{
		std::memcpy(Out + 12, Payload, PayloadSize);
	}
}

std::optional<FRtpPayloadView> ReadRtpPayload(const uint8* Packet, size_t Size)
{
	if (!Packet || Size < 12 || (Packet[0] >> 6) != 2)
	{
		return std::nullopt;
	}
	const auto Read32 = [Packet](size_t At) {
		return (uint32(Packet[At]) << 24) | (uint32(Packet[At + 1]) << 16) | (uint32(Packet[At + 2]) << 8) | uint32(Packet[At + 3]);
	};
	size_t Start = 12 + 4 * size_t(Packet[0] & 0x0F);
	if (Start > Size)
	{
		return std::nullopt;
	}
	if (Packet[0] & 0x10)
	{
		// Extension: a 4-byte header whose second half counts its 32-bit words.
		if (Start + 4 > Size)
		{
			return std::nullopt;
		}
		Start += 4 + 4 * ((size_t(Packet[Start + 2]) << 8) | Packet[Start + 3]);
		if (Start > Size)
		{
			return std::nullopt;
		}
	}
	size_t End = Size;
	if (Packet[0] & 0x20)
	{
		const size_t Padding = Packet[Size - 1];
		if (Padding == 0 || Padding > End - Start)
		{
			return std::nullopt;
		}
		End -= Padding;
	}
	FRtpPayloadView View;
	View.Data = Packet + Start;
	View.Size = End - Start;
	View.PayloadType = Packet[1] & 0x7F;
	View.Timestamp = Read32(4);
	View.Ssrc = Read32(8);
	return View;
}

FCustomVoiceSender::FCustomVoiceSender(TStrongPtr<AudioEncoderFactory> InEncoders)
	: Encoders(std::move(InEncoders))
	, Ssrc(RandomNonZero())
	, Sequence(static_cast<uint16>(RandomNonZero()))
	, Timestamp(RandomNonZero())
{
	// The largest carried block: 10 ms of 192 kHz stereo.
	Pcm.resize(192000 / 100 * 2);
	Encoded.reserve(kMaxCustomPayloadBytes);
}

FCustomVoiceSender::~FCustomVoiceSender()
{
	Close();
}

RTCError FCustomVoiceSender::Build(GstElement* Pipeline, GstElement* WebRtc, const std::shared_ptr<FAudioSendState>& InState,
	const std::vector<FCustomPayload>& Offered, GstWebRTCRTPTransceiver*& Transceiver)
{
	if (Offered.empty())
	{
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the audio encoder factory offers no format the layer carries");
	}
	State = InState;
	// The pacing source ends in a fakesink: its buffers only time the probe that encodes.
	GError* Error = nullptr;
	GstElement* Pacer = gst_parse_bin_from_description("audiotestsrc name=s wave=silence is-live=true samplesperbuffer=480 ! "
													   "audio/x-raw,format=S16LE,rate=48000,channels=1 ! fakesink sync=false async=false",
		FALSE, &Error);
	g_clear_error(&Error);
	GstElement* Sender = gst_element_factory_make("appsrc", nullptr);
	if (!Pacer || !Sender)
	{
		if (Pacer)
		{
			gst_object_unref(Pacer);
		}
		if (Sender)
		{
			gst_object_unref(Sender);
		}
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the custom codec's sender could not be made");
	}
	GstCaps* Caps = gst_caps_from_string(CustomCaps(Offered.front(), Ssrc).c_str());
	g_object_set(Sender, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", Caps, "max-buffers", guint64(20),
		nullptr);
	gst_caps_unref(Caps);
	// A transport that does not take packets yet loses the oldest, never blocks the source.
	gst_util_set_object_arg(G_OBJECT(Sender), "leaky-type", "downstream");

	gst_bin_add_many(GST_BIN(Pipeline), Pacer, Sender, nullptr);
	GstPad* SenderPad = gst_element_get_static_pad(Sender, "src");
	GstPad* WebRtcPad = gst_element_request_pad_simple(WebRtc, "sink_%u");
	if (!WebRtcPad || gst_pad_link(SenderPad, WebRtcPad) != GST_PAD_LINK_OK)
	{
		gst_object_unref(SenderPad);
		if (WebRtcPad)
		{
			gst_object_unref(WebRtcPad);
		}
		gst_bin_remove_many(GST_BIN(Pipeline), Pacer, Sender, nullptr);
		return RTCError(RTCErrorType::INTERNAL_ERROR, "the sender could not be linked");
	}
	gst_object_unref(SenderPad);
	g_object_get(WebRtcPad, "transceiver", &Transceiver, nullptr);
	gst_object_unref(WebRtcPad);
	if (Transceiver)
	{
		GstCaps* Preferences = gst_caps_new_empty();
		for (const FCustomPayload& Payload : Offered)
		{
			gst_caps_append(Preferences, gst_caps_from_string(CustomCaps(Payload).c_str()));
		}
		g_object_set(Transceiver, "codec-preferences", Preferences, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
		gst_caps_unref(Preferences);
	}
	{
		std::lock_guard Lock(Mutex);
		AppSrc = GST_ELEMENT(gst_object_ref(Sender));
	}
	Source = gst_bin_get_by_name(GST_BIN(Pacer), "s");
	GstPad* SourcePad = gst_element_get_static_pad(Source, "src");
	gst_pad_add_probe(SourcePad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad*, GstPadProbeInfo* Info, gpointer Data) -> GstPadProbeReturn {
		(*static_cast<std::shared_ptr<FCustomVoiceSender>*>(Data))->OnBlock(GST_PAD_PROBE_INFO_BUFFER(Info));
		return GST_PAD_PROBE_OK;
	}, new std::shared_ptr<FCustomVoiceSender>(shared_from_this()), +[](gpointer Data) {
		delete static_cast<std::shared_ptr<FCustomVoiceSender>*>(Data);
	});
	gst_object_unref(SourcePad);
	// Held stopped until the format is settled, as the Opus sender is.
	gst_element_set_locked_state(Source, TRUE);
	gst_element_sync_state_with_parent(Pacer);
	gst_element_sync_state_with_parent(Sender);
	return RTCError::OK();
}

bool FCustomVoiceSender::Use(const FCustomPayload& Payload, std::optional<uint32> InSsrc)
{
	std::lock_guard Lock(Mutex);
	const bool bSame = Current && Current->PayloadType == Payload.PayloadType && Current->Format.Matches(Payload.Format);
	if (!bSame)
	{
		std::unique_ptr<AudioEncoder> Made = Encoders->MakeAudioEncoder(Payload.PayloadType, Payload.Format);
		if (!Made || Made->SampleRateHz() != Payload.Format.clockrate_hz || Made->NumChannels() != Payload.Format.num_channels)
		{
			LogCustom(LS_ERROR, "the encoder factory made no encoder for the negotiated format; nothing is sent");
			Encoder.reset();
			Current.reset();
			return false;
		}
		Encoder = std::move(Made);
		Current = Payload;
	}
	if (InSsrc && *InSsrc != 0)
	{
		Ssrc = *InSsrc;
	}
	if (AppSrc)
	{
		GstCaps* Caps = gst_caps_from_string(CustomCaps(*Current, Ssrc).c_str());
		g_object_set(AppSrc, "caps", Caps, nullptr);
		gst_caps_unref(Caps);
	}
	return true;
}

void FCustomVoiceSender::Start()
{
	if (!Source)
	{
		return;
	}
	gst_element_set_locked_state(Source, FALSE);
	gst_element_sync_state_with_parent(Source);
	gst_clear_object(&Source);
}

void FCustomVoiceSender::Close()
{
	GstElement* Sender = nullptr;
	{
		// The source's thread reads the appsrc under the lock: it is taken away under it too.
		std::lock_guard Lock(Mutex);
		Encoder.reset();
		Current.reset();
		Sender = std::exchange(AppSrc, nullptr);
	}
	gst_clear_object(&Source);
	if (Sender)
	{
		gst_object_unref(Sender);
	}
}

void FCustomVoiceSender::OnBlock(GstBuffer*)
{
	FAudioSendState& Send = *State;
	int16 Block[kVoiceBlockFrames];
	// The ring is emptied whatever happens below, so that a sender starting later sends what is
	// captured then, not what waited.
	const size_t Count = Send.Ring.Pop(Block, kVoiceBlockFrames);
	if (!Send.bSending.load())
	{
		return;
	}
	if (Count < kVoiceBlockFrames || !Send.Track->enabled())
	{
		std::memset(Block, 0, sizeof(Block));
	}
	std::unique_lock Lock(Mutex, std::try_to_lock);
	if (!Lock.owns_lock() || !Encoder || !Current || !AppSrc)
	{
		return;
	}
	const size_t Channels = Current->Format.num_channels;
	const int Rate = Current->Format.clockrate_hz;
	const size_t Samples = static_cast<size_t>(Rate / 100) * Channels;
	Rates.FromEngineRate(Block, Channels, Rate, Pcm.data());
	Encoded.clear();
	const AudioEncoder::EncodedInfo Info = Encoder->Encode(Timestamp, Pcm.data(), Samples, Encoded);
	Timestamp += static_cast<uint32>(Encoder->RtpTimestampRateHz() / 100);
	if (Info.encoded_bytes == 0)
	{
		return;
	}
	if (Info.encoded_bytes > kMaxCustomPayloadBytes || Info.encoded_bytes > Encoded.size())
	{
		if (!bLoggedRefusal)
		{
			bLoggedRefusal = true;
			LogCustom(LS_ERROR, "an encoded packet of " + std::to_string(Info.encoded_bytes) + " bytes is larger than " +
				std::to_string(kMaxCustomPayloadBytes) + "; it is not sent");
		}
		return;
	}
	GstBuffer* Packet = gst_buffer_new_allocate(nullptr, 12 + Info.encoded_bytes, nullptr);
	GstMapInfo Map;
	if (!Packet || !gst_buffer_map(Packet, &Map, GST_MAP_WRITE))
	{
		if (Packet)
		{
			gst_buffer_unref(Packet);
		}
		return;
	}
	WriteRtpPacket(Map.data, Current->PayloadType, Sequence++, Info.encoded_timestamp, Ssrc, Encoded.data() + Encoded.size() - Info.encoded_bytes,
		Info.encoded_bytes);
	gst_buffer_unmap(Packet, &Map);
	GstFlowReturn Flow = GST_FLOW_OK;
	g_signal_emit_by_name(AppSrc, "push-buffer", Packet, &Flow);
	gst_buffer_unref(Packet);
}

namespace
{
// What a receive branch holds: the SSRC's track and the decoder of the pad's format.
struct FCustomReceiver
{
	TStrongPtr<FRemoteAudioTrack> Track;
	std::unique_ptr<AudioDecoder> Decoder;
	int Rate = 0;
	size_t Channels = 0;
	// 120 ms at the format's rate and channels, the most one packet may decode to; and the same
	// as 48 kHz mono.
	std::vector<int16> Decoded;
	std::vector<int16> Engine;
	FVoiceResampler Rates;
	// Set after an error was logged, cleared by the next good packet: a run of bad packets logs once.
	bool bInError = false;
};

std::optional<SdpAudioFormat> PadFormat(GstPad* Pad, AudioDecoderFactory& Decoders, uint32& Ssrc)
{
	GstCaps* Caps = gst_pad_get_current_caps(Pad);
	if (!Caps)
	{
		return std::nullopt;
	}
	std::optional<SdpAudioFormat> Found;
	const GstStructure* Structure = gst_caps_get_structure(Caps, 0);
	const gchar* Encoding = gst_structure_get_string(Structure, "encoding-name");
	const gchar* Media = gst_structure_get_string(Structure, "media");
	gint Rate = 0;
	const gchar* Params = gst_structure_get_string(Structure, "encoding-params");
	int64 Channels = Params ? std::strtoll(Params, nullptr, 10) : 1;
	if (Encoding && Media && g_str_equal(Media, "audio") && gst_structure_get_int(Structure, "clock-rate", &Rate) &&
		gst_structure_get_uint(Structure, "ssrc", &Ssrc) && Channels > 0 && Channels <= 8)
	{
		const SdpAudioFormat OnPad(Encoding, Rate, static_cast<size_t>(Channels));
		for (const AudioCodecSpec& Spec : Decoders.GetSupportedDecoders())
		{
			if (Spec.format.Matches(OnPad) && IsCarriedCustomFormat(Spec.format) && Decoders.IsSupportedDecoder(Spec.format))
			{
				Found = Spec.format;
				break;
			}
		}
	}
	gst_caps_unref(Caps);
	return Found;
}

void OnPacket(FCustomReceiver& Receiver, const uint8* Packet, size_t Size)
{
	const std::optional<FRtpPayloadView> View = ReadRtpPayload(Packet, Size);
	if (!View || View->Size == 0)
	{
		return;
	}
	AudioDecoder::SpeechType Type = AudioDecoder::kSpeech;
	const int Count = Receiver.Decoder->Decode(View->Data, View->Size, Receiver.Rate, Receiver.Decoded.size() * sizeof(int16),
		Receiver.Decoded.data(), &Type);
	if (Count < 0)
	{
		if (!Receiver.bInError)
		{
			Receiver.bInError = true;
			LogCustom(LS_ERROR, "the decoder failed on a packet of " + std::to_string(View->Size) + " bytes; it gives no audio");
		}
		return;
	}
	Receiver.bInError = false;
	const size_t Frames = static_cast<size_t>(Count) / Receiver.Channels;
	const size_t Made = Receiver.Rates.ToEngineRate(Receiver.Decoded.data(), Frames, Receiver.Channels, Receiver.Rate, Receiver.Engine.data(),
		Receiver.Engine.size());
	Receiver.Track->Deliver(Receiver.Engine.data(), Made);
}
} // namespace

bool IsCustomPad(GstPad* Pad, AudioDecoderFactory& Decoders, uint32& Ssrc)
{
	return PadFormat(Pad, Decoders, Ssrc).has_value();
}

bool LinkCustomReceiveBranch(GstElement* WebRtc, GstPad* Pad, AudioDecoderFactory& Decoders, const TStrongPtr<FRemoteAudioTrack>& Track)
{
	uint32 Ssrc = 0;
	const std::optional<SdpAudioFormat> Format = PadFormat(Pad, Decoders, Ssrc);
	if (!Format)
	{
		return false;
	}
	auto Receiver = std::make_unique<FCustomReceiver>();
	Receiver->Decoder = Decoders.MakeAudioDecoder(*Format);
	if (!Receiver->Decoder)
	{
		LogCustom(LS_ERROR, "the decoder factory made no decoder for the negotiated format; nothing is received");
		return false;
	}
	Receiver->Track = Track;
	Receiver->Rate = Format->clockrate_hz;
	Receiver->Channels = Format->num_channels;
	Receiver->Decoded.resize(static_cast<size_t>(Receiver->Rate) * 12 / 100 * Receiver->Channels);
	Receiver->Engine.resize(kVoiceBlockFrames * 12);
	GstElement* Sink = gst_element_factory_make("appsink", nullptr);
	GstObject* Parent = gst_element_get_parent(WebRtc);
	if (!Sink || !Parent)
	{
		if (Sink)
		{
			gst_object_unref(Sink);
		}
		if (Parent)
		{
			gst_object_unref(Parent);
		}
		return false;
	}
	g_object_set(Sink, "emit-signals", TRUE, "sync", FALSE, "max-buffers", guint(50), "drop", TRUE, nullptr);
	g_signal_connect_data(Sink, "new-sample", ToGCallback(+[](GstElement* AppSink, gpointer Data) -> GstFlowReturn {
		FCustomReceiver& Held = *static_cast<FCustomReceiver*>(Data);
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
			OnPacket(Held, Map.data, Map.size);
			gst_buffer_unmap(Buffer, &Map);
		}
		gst_sample_unref(Sample);
		return GST_FLOW_OK;
	}), Receiver.release(), &FreeHeld<FCustomReceiver>, static_cast<GConnectFlags>(0));
	using FTrackRef = TStrongPtr<FRemoteAudioTrack>;
	// An ended track's packets stop at its pad: its branch decodes nothing more.
	gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad*, GstPadProbeInfo*, gpointer Data) -> GstPadProbeReturn {
		return (*static_cast<FTrackRef*>(Data))->IsEnded() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
	}, new FTrackRef(Track), +[](gpointer Data) { delete static_cast<FTrackRef*>(Data); });
	gst_bin_add(GST_BIN(Parent), Sink);
	gst_object_unref(Parent);
	gst_element_sync_state_with_parent(Sink);
	GstPad* SinkPad = gst_element_get_static_pad(Sink, "sink");
	gst_pad_link(Pad, SinkPad);
	gst_object_unref(SinkPad);
	return true;
}
} // namespace LibRtc
