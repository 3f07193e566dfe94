// The pieces of the custom codec path that take outside input or decide the negotiation: reading
// a received RTP packet (bounded by its own lengths, nothing for a short or inconsistent one),
// writing one, the payload types an offer gives the encoder factory's formats, the format an
// answerer takes from an offer, and the rate changes between a format and the engine's 48 kHz mono.
// The path end to end runs between two peers in the RTCP audio tests.
#include "RtcCustomCodecFakes.h"
#include "RtcCustomVoice.h"
#include "RtcVoiceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// One received packet and what reading it must give. Offset counts from the packet's first byte,
// so it also tells how much header was skipped.
struct FRtpCase
{
	const char* Name;
	std::vector<uint8> Packet;
	// Offset and size of the payload; a negative offset: no payload read.
	int Offset;
	size_t Size;
};

// Builds the 12-byte fixed RTP header followed by Rest. First carries the version in its top two
// bits, then padding (0x20), extension (0x10) and the CSRC count in the low four. The other bytes
// are the same for every case: type 110 without marker, sequence 1, timestamp 0x1E0 (480), SSRC
// 0x12345678.
std::vector<uint8> Header(uint8 First, std::vector<uint8> Rest)
{
	std::vector<uint8> Packet{First, 110, 0, 1, 0, 0, 1, 0xE0, 0x12, 0x34, 0x56, 0x78};
	Packet.insert(Packet.end(), Rest.begin(), Rest.end());
	return Packet;
}
} // namespace

TEST(RtcCustomVoice, ReadsAPayloadOnlyWithinThePacketsOwnLengths)
{
	// Offsets follow from the header: two CSRCs give 12 + 2 * 4 = 20; a one-word extension gives
	// 12 + 4 + 4 = 20, leaving the three 7s. With padding, the last byte counts itself: five bytes
	// ending in 2 leave three. A count of 0, or 9 where only three bytes follow the header,
	// refuses the whole packet. The 11-byte case has a valid version, so only its length can
	// refuse it.
	const std::vector<FRtpCase> Cases = {
		{"empty", {}, -1, 0},
		{"shorter than the fixed header", std::vector<uint8>(11, 0x80), -1, 0},
		{"version 1", Header(0x40, {1, 2, 3}), -1, 0},
		{"header alone", Header(0x80, {}), 12, 0},
		{"plain payload", Header(0x80, {1, 2, 3, 4}), 12, 4},
		{"two CSRCs", Header(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 9, 9}), 20, 2},
		{"CSRCs past the end", Header(0x8F, {0, 0, 0, 1}), -1, 0},
		{"extension of one word", Header(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7, 7, 7}), 20, 3},
		{"extension header cut short", Header(0x90, {0xBE, 0xDE}), -1, 0},
		{"extension longer than the packet", Header(0x90, {0xBE, 0xDE, 0xFF, 0xFF, 1, 2}), -1, 0},
		{"padding of two", Header(0xA0, {1, 2, 3, 0, 2}), 12, 3},
		{"padding count 0", Header(0xA0, {1, 2, 0}), -1, 0},
		{"padding past the payload", Header(0xA0, {1, 2, 9}), -1, 0},
	};
	for (const FRtpCase& Case : Cases)
	{
		const std::optional<FRtpPayloadView> View = ReadRtpPayload(Case.Packet.data(), Case.Packet.size());
		if (Case.Offset < 0)
		{
			EXPECT_FALSE(View) << Case.Name;
			continue;
		}
		ASSERT_TRUE(View) << Case.Name;
		// The view points into the packet's own bytes, so the packet must outlive it.
		EXPECT_EQ(View->Data - Case.Packet.data(), Case.Offset) << Case.Name;
		EXPECT_EQ(View->Size, Case.Size) << Case.Name;
		EXPECT_EQ(View->PayloadType, 110) << Case.Name;
		EXPECT_EQ(View->Timestamp, 0x1E0u) << Case.Name;
		EXPECT_EQ(View->Ssrc, 0x12345678u) << Case.Name;
	}
}

TEST(RtcCustomVoice, AWrittenPacketReadsBackWithItsFields)
{
	const std::vector<uint8> Payload{0, 1, 2, 0xFF, 0x80};
	// The caller provides the room: 12 header bytes plus the payload.
	std::vector<uint8> Packet(12 + Payload.size());
	// 0xEE has the bit set that RTP uses for the marker; the type read back must be its low seven
	// bits, 0x6E.
	WriteRtpPacket(Packet.data(), 0xEE, 0xFFFF, 0xA1B2C3D4, 0x01020304, Payload.data(), Payload.size());
	EXPECT_EQ(Packet[0], 0x80) << "version 2, no padding, extension, CSRC or marker";
	const std::optional<FRtpPayloadView> View = ReadRtpPayload(Packet.data(), Packet.size());
	ASSERT_TRUE(View);
	EXPECT_EQ(View->PayloadType, 0x6E);
	EXPECT_EQ(View->Timestamp, 0xA1B2C3D4u);
	EXPECT_EQ(View->Ssrc, 0x01020304u);
	EXPECT_EQ(std::vector<uint8>(View->Data, View->Data + View->Size), Payload);
	// The sequence number is checked in the raw bytes, high byte first, at its largest value.
	EXPECT_EQ((Packet[2] << 8) | Packet[3], 0xFFFF);
}

TEST(RtcCustomVoice, AnOfferListsTheCarriedFormatsOnDynamicTypesBesideOpusAndVideo)
{
	// "surround" has six channels, and "odd" has no whole number of samples in 10 ms (441.01).
	// Neither is offered, nor uses up a number: "wide" gets 113, right after "narrow".
	FListedEncoders Encoders({{"custom", 48000, 2}, {"surround", 48000, 6}, {"narrow", 8000, 1}, {"odd", 44101, 1}, {"wide", 16000, 1}});
	const std::vector<FCustomPayload> Offered = OfferedCustomPayloads(Encoders);
	ASSERT_EQ(Offered.size(), 3u);
	EXPECT_EQ(Offered[0].PayloadType, 110);
	EXPECT_EQ(Offered[0].Format.name, "custom");
	EXPECT_EQ(Offered[1].PayloadType, 112) << "111 stays Opus'";
	EXPECT_EQ(Offered[1].Format.name, "narrow");
	EXPECT_EQ(Offered[2].PayloadType, 113);
	// Compared as one string, so field order, the upper-case name and the typed values all count.
	EXPECT_EQ(CustomCaps(Offered[0], 42),
		"application/x-rtp,media=audio,encoding-name=CUSTOM,payload=110,clock-rate=48000,encoding-params=(string)2,ssrc=(uint)42");
}

TEST(RtcCustomVoice, TheAnswererTakesTheFirstOfferedFormatBothFactoriesKnow)
{
	struct FCase
	{
		const char* Name;
		std::string Audio;
		std::vector<SdpAudioFormat> Decodable;
		// Negative when no format may be chosen.
		int PayloadType;
		const char* Format;
	};
	const std::vector<SdpAudioFormat> Both{{"custom", 48000, 2}, {"wide", 16000, 1}};
	// The m= line decides the order, not the rtpmap lines: 97 wins although 110 is mapped first.
	// "Wide/16000" names no channel count and must match the mono format.
	const std::vector<FCase> Cases = {
		{"custom beside Opus", "m=audio 9 UDP/TLS/RTP/SAVPF 111 110\r\na=rtpmap:111 OPUS/48000/2\r\na=rtpmap:110 CUSTOM/48000/2\r\n", Both,
			110, "custom"},
		{"the offer's order", "m=audio 9 RTP/AVP 97 110\r\na=rtpmap:110 custom/48000/2\r\na=rtpmap:97 Wide/16000\r\n", Both, 97, "wide"},
		{"another channel count", "m=audio 9 RTP/AVP 110\r\na=rtpmap:110 CUSTOM/48000/1\r\n", Both, -1, ""},
		{"another rate", "m=audio 9 RTP/AVP 110\r\na=rtpmap:110 CUSTOM/44100/2\r\n", Both, -1, ""},
		{"not decodable here", "m=audio 9 RTP/AVP 110\r\na=rtpmap:110 CUSTOM/48000/2\r\n", {{"wide", 16000, 1}}, -1, ""},
		{"Opus only", "m=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n", Both, -1, ""},
		{"a type the m= line does not list", "m=audio 9 RTP/AVP 111\r\na=rtpmap:110 CUSTOM/48000/2\r\n", Both, -1, ""},
		{"a video section's format", "m=video 9 RTP/AVP 110\r\na=rtpmap:110 CUSTOM/48000/2\r\n", Both, -1, ""},
	};
	for (const FCase& Case : Cases)
	{
		// The encoders know both formats in every case, so "not decodable here" can fail only
		// through the decoders.
		FListedEncoders Encoders(Both);
		FListedDecoders Decoders(Case.Decodable);
		const std::optional<FCustomPayload> Chosen = ChooseCustomPayload("v=0\r\n" + Case.Audio, Encoders, Decoders);
		if (Case.PayloadType < 0)
		{
			EXPECT_FALSE(Chosen) << Case.Name;
			continue;
		}
		ASSERT_TRUE(Chosen) << Case.Name;
		EXPECT_EQ(Chosen->PayloadType, Case.PayloadType) << Case.Name;
		EXPECT_EQ(Chosen->Format.name, Case.Format) << Case.Name << ": the factory's own spelling";
	}
}

TEST(RtcCustomVoice, RatesChangeBetweenAFormatAndTheEnginesMonoBlocks)
{
	// 10 ms of 48 kHz stereo: channels averaged, one sample per frame.
	std::vector<int16> Stereo(960);
	for (size_t Frame = 0; Frame < 480; ++Frame)
	{
		Stereo[2 * Frame] = 1000;
		Stereo[2 * Frame + 1] = 3000;
	}
	std::vector<int16> Mono(480 * 12);
	FVoiceResampler Wide;
	// The result counts samples written: 480 stereo frames become 480 mono samples of (1000 +
	// 3000) / 2 = 2000.
	ASSERT_EQ(Wide.ToEngineRate(Stereo.data(), 480, 2, 48000, Mono.data(), Mono.size()), 480u);
	EXPECT_EQ(Mono[0], 2000);
	EXPECT_EQ(Mono[479], 2000);
	// 16 kHz: three times the samples, bounded by the room given.
	FVoiceResampler Narrowband;
	std::vector<int16> Narrow(160, 500);
	EXPECT_EQ(Narrowband.ToEngineRate(Narrow.data(), 160, 1, 16000, Mono.data(), Mono.size()), 480u);
	// 160 samples at 16 kHz would give 480, but the output stops at the 100 there is room for.
	EXPECT_EQ(Narrowband.ToEngineRate(Narrow.data(), 160, 1, 16000, Mono.data(), 100), 100u);
	EXPECT_EQ(Narrowband.ToEngineRate(Narrow.data(), 0, 1, 16000, Mono.data(), Mono.size()), 0u);
}
