// The Opus codec ends of a voice connection: the encoder settings a receiver's parameters ask
// for, the sender that turns 10 ms capture blocks into RTP packets, and the receiver that decodes
// a remote stream's packets for its track.
#include "RtcVoiceEngine.h"

#include "RtcCustomAudioRtp.h"
#include "RtcLogging.h"

#include <opus/opus.h>

#include <algorithm>
#include <iterator>

namespace LibRtc
{
FOpusEncoderSettings OpusEncoderSettings(const FOpusParameters& Parameters)
{
	FOpusEncoderSettings Settings;
	// Opus's frame lengths: the largest not above the ptime.
	Settings.FrameMs = 10;
	for (const int Candidate : {20, 40, 60})
	{
		if (Parameters.PtimeMs >= Candidate)
		{
			Settings.FrameMs = Candidate;
		}
	}
	Settings.Bitrate = std::clamp(std::min(kDefaultOpusBitrate, Parameters.MaxAverageBitrate.value_or(kDefaultOpusBitrate)), 6000, 510000);
	// The engine carries mono: a receiver asking for stereo gets it on both channels.
	Settings.Channels = Parameters.bStereo ? 2 : 1;
	Settings.bInbandFec = Parameters.bInbandFec;
	Settings.bDtx = Parameters.bDtx;
	return Settings;
}

FOpusSender::FOpusSender()
	: SsrcValue(RandomNonZero())
	, TimestampOffset(RandomNonZero())
	, FirstSequence(static_cast<uint16>(RandomNonZero()))
	, Sequence(FirstSequence)
{
}

FOpusSender::~FOpusSender()
{
	// The streaming thread's last frame was encoded under the lock.
	std::lock_guard Lock(Mutex);
	if (Encoder)
	{
		opus_encoder_destroy(Encoder);
	}
}

void FOpusSender::Configure(const FOpusEncoderSettings& Settings)
{
	std::lock_guard Lock(Mutex);
	bCapsChanged = bCapsChanged || Settings.Channels != Wanted.Channels;
	Wanted = Settings;
}

void FOpusSender::UsePayload(int InPayloadType, std::optional<uint32> InSsrc)
{
	std::lock_guard Lock(Mutex);
	const uint32 NewSsrc = InSsrc.value_or(SsrcValue);
	bCapsChanged = bCapsChanged || InPayloadType != PayloadType || NewSsrc != SsrcValue;
	PayloadType = InPayloadType;
	SsrcValue = NewSsrc;
}

uint32 FOpusSender::Ssrc() const
{
	std::lock_guard Lock(Mutex);
	return SsrcValue;
}

GstCaps* FOpusSender::Caps() const
{
	std::lock_guard Lock(Mutex);
	return CapsLocked();
}

GstCaps* FOpusSender::CapsLocked() const
{
	return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate", G_TYPE_INT, kVoiceSampleRate,
		"encoding-name", G_TYPE_STRING, "OPUS", "sprop-stereo", G_TYPE_STRING, Wanted.Channels == 2 ? "1" : "0", "encoding-params",
		G_TYPE_STRING, "2", "sprop-maxcapturerate", G_TYPE_STRING, "48000", "payload", G_TYPE_INT, PayloadType, "ssrc", G_TYPE_UINT,
		SsrcValue, "timestamp-offset", G_TYPE_UINT, TimestampOffset, "seqnum-offset", G_TYPE_UINT, guint(FirstSequence), nullptr);
}

bool FOpusSender::TakeCapsChange()
{
	std::lock_guard Lock(Mutex);
	return std::exchange(bCapsChanged, false);
}

bool FOpusSender::ApplySettingsLocked()
{
	const bool bNew = !Encoder || Applied.Channels != Wanted.Channels;
	if (bNew)
	{
		if (Encoder)
		{
			opus_encoder_destroy(Encoder);
		}
		int Error = OPUS_OK;
		Encoder = opus_encoder_create(kVoiceSampleRate, Wanted.Channels, OPUS_APPLICATION_AUDIO, &Error);
		if (!Encoder)
		{
			LogMessage::Log(LS_ERROR, std::string("The Opus encoder could not be made: ") + opus_strerror(Error) + "; nothing is sent");
			return false;
		}
		opus_encoder_ctl(Encoder, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
		opus_encoder_ctl(Encoder, OPUS_SET_VBR(1));
		opus_encoder_ctl(Encoder, OPUS_SET_VBR_CONSTRAINT(1));
		opus_encoder_ctl(Encoder, OPUS_SET_COMPLEXITY(10));
		opus_encoder_ctl(Encoder, OPUS_SET_PACKET_LOSS_PERC(0));
		opus_encoder_ctl(Encoder, OPUS_GET_LOOKAHEAD(&PendingLookahead));
		// A frame half gathered at the other channel count starts again.
		Filled = 0;
	}
	if (bNew || Applied.Bitrate != Wanted.Bitrate)
	{
		opus_encoder_ctl(Encoder, OPUS_SET_BITRATE(Wanted.Bitrate));
	}
	if (bNew || Applied.bInbandFec != Wanted.bInbandFec)
	{
		opus_encoder_ctl(Encoder, OPUS_SET_INBAND_FEC(Wanted.bInbandFec ? 1 : 0));
	}
	if (bNew || Applied.bDtx != Wanted.bDtx)
	{
		opus_encoder_ctl(Encoder, OPUS_SET_DTX(Wanted.bDtx ? 1 : 0));
	}
	Applied = Wanted;
	return true;
}

GstBuffer* FOpusSender::TakeBlock(const int16* Block, GstClockTime Pts)
{
	std::lock_guard Lock(Mutex);
	if (!(Applied == Wanted && Encoder) && !ApplySettingsLocked())
	{
		return nullptr;
	}
	const size_t Channels = static_cast<size_t>(Applied.Channels);
	const size_t FrameSamples = static_cast<size_t>(Applied.FrameMs * kVoiceSampleRate / 1000);
	if (Filled == 0)
	{
		FramePts = Pts;
	}
	int16* Out = Frame + Filled * Channels;
	for (size_t Index = 0; Index < kVoiceBlockFrames; ++Index)
	{
		for (size_t Channel = 0; Channel < Channels; ++Channel)
		{
			*Out++ = Block[Index];
		}
	}
	Filled += kVoiceBlockFrames;
	if (Filled < FrameSamples)
	{
		return nullptr;
	}
	// A frame length made shorter while a longer frame was being gathered is met here.
	const size_t Samples = std::min(Filled, FrameSamples);
	Filled = 0;
	const int Bytes = opus_encode(Encoder, Frame, static_cast<int>(Samples), Payload, static_cast<opus_int32>(std::size(Payload)));
	if (Bytes < 0)
	{
		if (!bInError)
		{
			bInError = true;
			LogMessage::Log(LS_WARNING, std::string("An Opus frame could not be encoded: ") + opus_strerror(Bytes));
		}
		return nullptr;
	}
	bInError = false;
	// The frame's audio comes out of the encoder its lookahead later: the first packet after an
	// encoder is made leaves it out, and every packet's time is that much earlier from then on.
	const GstClockTime Lookahead = gst_util_uint64_scale_int(uint64(PendingLookahead), GST_SECOND, kVoiceSampleRate);
	const GstClockTime PacketPts = GST_CLOCK_TIME_IS_VALID(FramePts) && FramePts >= Shift ? FramePts - Shift : FramePts;
	const uint32 Timestamp = TimestampOffset + static_cast<uint32>(GST_CLOCK_TIME_IS_VALID(PacketPts) ?
		gst_util_uint64_scale_int(PacketPts, kVoiceSampleRate, GST_SECOND) : 0);
	Shift += Lookahead;
	PendingLookahead = 0;
	GstBuffer* Packet = gst_buffer_new_allocate(nullptr, 12 + size_t(Bytes), nullptr);
	GstMapInfo Map;
	if (!Packet || !gst_buffer_map(Packet, &Map, GST_MAP_WRITE))
	{
		if (Packet)
		{
			gst_buffer_unref(Packet);
		}
		return nullptr;
	}
	WriteRtpPacket(Map.data, PayloadType, Sequence++, Timestamp, SsrcValue, Payload, size_t(Bytes));
	if (std::exchange(bFirst, false))
	{
		Map.data[1] |= 0x80;
	}
	gst_buffer_unmap(Packet, &Map);
	GST_BUFFER_PTS(Packet) = PacketPts;
	GST_BUFFER_DURATION(Packet) = gst_util_uint64_scale_int(Samples, GST_SECOND, kVoiceSampleRate) - Lookahead;
	return Packet;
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
} // namespace LibRtc
