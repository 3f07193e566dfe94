// The Opus sender's settings and packets: the encoder follows the receiver's parameters, and the
// RTP packets it makes of captured blocks are, byte for byte, those GStreamer's own encoder and
// payloader make of the same blocks set the same way.
#include "GstRuntime.h"
#include "RtcCustomAudioRtp.h"
#include "RtcVoiceEngine.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

// The encoder is set as the receiver's parameters ask, within what Opus can do.
TEST(RtcVoiceEngineTransport, TheOpusEncoderFollowsTheReceiversParameters)
{
	struct FCase
	{
		const char* Name;
		int32 Ptime;
		std::optional<int32> MaxBitrate;
		bool bStereo, bFec, bDtx;
		int FrameSize, Bitrate, Channels;
	};
	const FCase Cases[] = {
		{"defaults", 20, std::nullopt, false, false, false, 20, kDefaultOpusBitrate, 1},
		{"the media server's offer", 40, std::nullopt, false, true, true, 40, kDefaultOpusBitrate, 1},
		{"a lower bitrate, stereo", 20, 24000, true, false, false, 20, 24000, 2},
		{"a higher bitrate keeps the default", 60, 128000, false, false, false, 60, kDefaultOpusBitrate, 1},
		{"a bitrate below Opus's least", 20, 1000, false, false, false, 20, 6000, 1},
		{"a ptime between frame sizes", 30, std::nullopt, false, false, false, 20, kDefaultOpusBitrate, 1},
		{"a ptime below 10 ms", 5, std::nullopt, false, false, false, 10, kDefaultOpusBitrate, 1},
		{"a ptime beyond 60 ms", 120, std::nullopt, false, false, false, 60, kDefaultOpusBitrate, 1},
	};
	for (const FCase& Case : Cases)
	{
		FOpusParameters Parameters;
		Parameters.PtimeMs = Case.Ptime;
		Parameters.MaxAverageBitrate = Case.MaxBitrate;
		Parameters.bStereo = Case.bStereo;
		Parameters.bInbandFec = Case.bFec;
		Parameters.bDtx = Case.bDtx;
		const FOpusEncoderSettings Settings = OpusEncoderSettings(Parameters);
		EXPECT_EQ(Settings.FrameMs, Case.FrameSize) << Case.Name;
		EXPECT_EQ(Settings.Bitrate, Case.Bitrate) << Case.Name;
		EXPECT_EQ(Settings.Channels, Case.Channels) << Case.Name;
		EXPECT_EQ(Settings.bInbandFec, Case.bFec) << Case.Name;
		EXPECT_EQ(Settings.bDtx, Case.bDtx) << Case.Name;
	}
}

namespace
{
// The RTP packets GStreamer's Opus encoder and payloader make of Blocks (10 ms of 48 kHz mono
// each, the first captured at FirstPts) when set as Settings, numbered from the sender's offsets.
std::vector<std::vector<uint8>> ReferencePackets(const std::vector<std::vector<int16>>& Blocks, GstClockTime FirstPts,
	const FOpusEncoderSettings& Settings, GstCaps* SenderCaps)
{
	const GstStructure* Fields = gst_caps_get_structure(SenderCaps, 0);
	guint Ssrc = 0, TimestampOffset = 0, SequenceOffset = 0;
	gint Payload = 0;
	gst_structure_get_uint(Fields, "ssrc", &Ssrc);
	gst_structure_get_uint(Fields, "timestamp-offset", &TimestampOffset);
	gst_structure_get_uint(Fields, "seqnum-offset", &SequenceOffset);
	gst_structure_get_int(Fields, "payload", &Payload);
	const std::string Description = "appsrc name=a format=time caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=" +
		std::to_string(Settings.Channels) + " ! opusenc name=e ! rtpopuspay name=p ! appsink name=k sync=false";
	GstElement* Pipeline = gst_parse_launch(Description.c_str(), nullptr);
	EXPECT_NE(Pipeline, nullptr);
	std::vector<std::vector<uint8>> Packets;
	if (!Pipeline)
	{
		return Packets;
	}
	GstElement* Source = gst_bin_get_by_name(GST_BIN(Pipeline), "a");
	GstElement* Encoder = gst_bin_get_by_name(GST_BIN(Pipeline), "e");
	GstElement* Payloader = gst_bin_get_by_name(GST_BIN(Pipeline), "p");
	GstElement* Sink = gst_bin_get_by_name(GST_BIN(Pipeline), "k");
	g_object_set(Encoder, "frame-size", Settings.FrameMs, "bitrate", Settings.Bitrate, "inband-fec", gboolean(Settings.bInbandFec), "dtx",
		gboolean(Settings.bDtx), nullptr);
	g_object_set(Payloader, "pt", guint(Payload), "ssrc", Ssrc, "timestamp-offset", TimestampOffset, "seqnum-offset", gint(SequenceOffset),
		nullptr);
	gst_element_set_state(Pipeline, GST_STATE_PLAYING);
	GstClockTime Pts = FirstPts;
	for (const std::vector<int16>& Block : Blocks)
	{
		GstBuffer* Buffer = gst_buffer_new_allocate(nullptr, Block.size() * Settings.Channels * sizeof(int16), nullptr);
		GstMapInfo Map;
		gst_buffer_map(Buffer, &Map, GST_MAP_WRITE);
		auto* Samples = reinterpret_cast<int16*>(Map.data);
		for (size_t Index = 0; Index < Block.size(); ++Index)
		{
			for (int Channel = 0; Channel < Settings.Channels; ++Channel)
			{
				*Samples++ = Block[Index];
			}
		}
		gst_buffer_unmap(Buffer, &Map);
		GST_BUFFER_PTS(Buffer) = Pts;
		GST_BUFFER_DURATION(Buffer) = 10 * GST_MSECOND;
		Pts += 10 * GST_MSECOND;
		GstFlowReturn Flow = GST_FLOW_OK;
		g_signal_emit_by_name(Source, "push-buffer", Buffer, &Flow);
		gst_buffer_unref(Buffer);
	}
	GstFlowReturn Ended = GST_FLOW_OK;
	g_signal_emit_by_name(Source, "end-of-stream", &Ended);
	while (true)
	{
		GstSample* Sample = nullptr;
		g_signal_emit_by_name(Sink, "pull-sample", &Sample);
		if (!Sample)
		{
			break;
		}
		GstMapInfo Map;
		gst_buffer_map(gst_sample_get_buffer(Sample), &Map, GST_MAP_READ);
		Packets.emplace_back(Map.data, Map.data + Map.size);
		gst_buffer_unmap(gst_sample_get_buffer(Sample), &Map);
		gst_sample_unref(Sample);
	}
	gst_element_set_state(Pipeline, GST_STATE_NULL);
	for (GstElement* Element : {Source, Encoder, Payloader, Sink, Pipeline})
	{
		gst_object_unref(Element);
	}
	return Packets;
}
} // namespace

// The sender's packets are those GStreamer's Opus encoder and payloader make of the same audio
// with the same settings, byte for byte: the encoder's settings (the negotiated ones and those
// fixed for a call), one packet per frame, the marker on the first, the sequence numbers one up,
// the timestamps a frame apart after the first (shorter by the encoder's lookahead), the payload
// type and the SSRC. A stretch of silence lets DTX show; a change of payload type and SSRC takes
// effect at the next packet.
TEST(RtcVoiceEngineTransport, TheOpusSendersPacketsAreThoseOfGStreamersEncoderAndPayloader)
{
	ASSERT_TRUE(GstRuntime::Start());
	FOpusEncoderSettings Stereo;
	Stereo.Channels = 2;
	Stereo.Bitrate = 24000;
	FOpusEncoderSettings Server;
	Server.FrameMs = 40;
	Server.bInbandFec = true;
	Server.bDtx = true;
	FOpusEncoderSettings Short;
	Short.FrameMs = 10;
	Short.Bitrate = 6000;
	const FOpusEncoderSettings Cases[] = {FOpusEncoderSettings{}, Stereo, Server, Short};
	// 0.6 s of a 1 kHz tone over noise, 0.6 s of silence, 0.4 s of the tone and noise.
	std::vector<std::vector<int16>> Blocks(160, std::vector<int16>(kVoiceBlockFrames));
	uint32 Noise = 1;
	for (size_t Index = 0; Index < Blocks.size(); ++Index)
	{
		for (size_t Frame = 0; Frame < kVoiceBlockFrames && (Index < 60 || Index >= 120); ++Frame)
		{
			Noise = Noise * 1664525u + 1013904223u;
			Blocks[Index][Frame] = static_cast<int16>(8000 * std::sin(2 * M_PI * 1000.0 * double(Index * kVoiceBlockFrames + Frame) / 48000) +
				double(int32(Noise >> 20) - 2048));
		}
	}
	const GstClockTime FirstPts = 3 * GST_SECOND + 1234567;
	for (const FOpusEncoderSettings& Settings : Cases)
	{
		const std::string Name = std::to_string(Settings.FrameMs) + " ms, " + std::to_string(Settings.Bitrate) + " bit/s, " +
			std::to_string(Settings.Channels) + " channels" + (Settings.bDtx ? ", FEC and DTX" : "");
		FOpusSender Sender;
		Sender.Configure(Settings);
		Sender.UsePayload(109, 0x12345678);
		GstCaps* Caps = Sender.Caps();
		std::vector<std::vector<uint8>> Packets;
		for (size_t Index = 0; Index < Blocks.size(); ++Index)
		{
			if (GstBuffer* Packet = Sender.TakeBlock(Blocks[Index].data(), FirstPts + Index * 10 * GST_MSECOND))
			{
				GstMapInfo Map;
				gst_buffer_map(Packet, &Map, GST_MAP_READ);
				Packets.emplace_back(Map.data, Map.data + Map.size);
				gst_buffer_unmap(Packet, &Map);
				gst_buffer_unref(Packet);
			}
		}
		ASSERT_EQ(Packets.size(), Blocks.size() * 10 / size_t(Settings.FrameMs)) << Name;
		const std::vector<std::vector<uint8>> Expected = ReferencePackets(Blocks, FirstPts, Settings, Caps);
		gst_caps_unref(Caps);
		ASSERT_GE(Expected.size(), Packets.size()) << Name;
		size_t Dtx = 0;
		for (size_t Index = 0; Index < Packets.size(); ++Index)
		{
			EXPECT_EQ(Packets[Index], Expected[Index]) << Name << ", packet " << Index;
			Dtx += Packets[Index].size() <= 12 + 2 ? 1 : 0;
		}
		EXPECT_EQ(Dtx > 0, Settings.bDtx) << Name;
		// What the comparison rests on, stated: the header of the first packets.
		const auto Timestamp = [&Packets](size_t Index) {
			const std::optional<FRtpPayloadView> View = ReadRtpPayload(Packets[Index].data(), Packets[Index].size());
			return View ? View->Timestamp : 0;
		};
		int Lookahead = 0;
		{
			int Error = 0;
			OpusEncoder* Probe = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &Error);
			opus_encoder_ctl(Probe, OPUS_GET_LOOKAHEAD(&Lookahead));
			opus_encoder_destroy(Probe);
		}
		const uint32 FrameSamples = uint32(Settings.FrameMs) * 48;
		EXPECT_EQ(Packets[0][1], 0x80 | 109) << Name;
		EXPECT_EQ(Packets[1][1], 109) << Name;
		EXPECT_EQ(Timestamp(1) - Timestamp(0), FrameSamples - uint32(Lookahead)) << Name;
		EXPECT_EQ(Timestamp(2) - Timestamp(1), FrameSamples) << Name;
		EXPECT_EQ((Packets[2][2] << 8 | Packets[2][3]) - (Packets[1][2] << 8 | Packets[1][3]), 1) << Name;
		EXPECT_EQ(ReadRtpPayload(Packets[1].data(), Packets[1].size())->Ssrc, 0x12345678u) << Name;
	}

	// A new payload type and SSRC: the next packet carries them, the numbering goes on.
	FOpusSender Sender;
	Sender.UsePayload(111, 0x0A0B0C0D);
	GstBuffer* First = nullptr;
	for (size_t Index = 0; Index < 2 && !First; ++Index)
	{
		First = Sender.TakeBlock(Blocks[Index].data(), Index * 10 * GST_MSECOND);
	}
	ASSERT_NE(First, nullptr);
	EXPECT_TRUE(Sender.TakeCapsChange());
	EXPECT_FALSE(Sender.TakeCapsChange());
	Sender.UsePayload(100, 0x01020304);
	EXPECT_TRUE(Sender.TakeCapsChange());
	GstBuffer* Second = nullptr;
	for (size_t Index = 2; Index < 4 && !Second; ++Index)
	{
		Second = Sender.TakeBlock(Blocks[Index].data(), Index * 10 * GST_MSECOND);
	}
	ASSERT_NE(Second, nullptr);
	GstMapInfo One, Two;
	gst_buffer_map(First, &One, GST_MAP_READ);
	gst_buffer_map(Second, &Two, GST_MAP_READ);
	const std::optional<FRtpPayloadView> Before = ReadRtpPayload(One.data, One.size);
	const std::optional<FRtpPayloadView> After = ReadRtpPayload(Two.data, Two.size);
	ASSERT_TRUE(Before && After);
	EXPECT_EQ(Before->PayloadType, 111);
	EXPECT_EQ(After->PayloadType, 100);
	EXPECT_EQ(After->Ssrc, 0x01020304u);
	EXPECT_EQ(uint16((Two.data[2] << 8 | Two.data[3]) - (One.data[2] << 8 | One.data[3])), 1);
	EXPECT_EQ(Sender.Ssrc(), 0x01020304u);
	GstCaps* Caps = Sender.Caps();
	gint Payload = 0;
	gst_structure_get_int(gst_caps_get_structure(Caps, 0), "payload", &Payload);
	EXPECT_EQ(Payload, 100);
	gst_caps_unref(Caps);
	gst_buffer_unmap(First, &One);
	gst_buffer_unmap(Second, &Two);
	gst_buffer_unref(First);
	gst_buffer_unref(Second);
}
