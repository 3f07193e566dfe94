// What the custom codec path reads and writes without GStreamer: the payload types an offer gives
// the encoder factory's formats, the format an answerer takes, the RTP packets the layer packs and
// unpacks itself (the rate changes between a format and the voice engine's 48 kHz mono are the
// engine's, RtcAudioBlocks.h). Pure
// functions; any thread. A received packet is outside input: every length is checked against the
// packet's own.
#pragma once

#include "AudioCodecs.h"
#include "RtcAudioBlocks.h"
#include "CoreTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
// The most bytes one encoded packet may carry; a larger packet is not sent.
constexpr size_t kMaxCustomPayloadBytes = 8192;

// A format as an audio section offers it: the payload type and the factory's own format.
struct FCustomPayload
{
	int PayloadType = 0;
	SdpAudioFormat Format{"", 0, 0};
};

// Whether the layer can carry Format: 1 or 2 channels at 8 kHz to 192 kHz in whole hundreds of Hz.
bool IsCarriedCustomFormat(const SdpAudioFormat& Format);

// The encoder factory's carried formats on the payload types an offer gives them (110, then 112
// upward: 111 is Opus' usual one and 96 the video's).
std::vector<FCustomPayload> OfferedCustomPayloads(AudioEncoderFactory& Encoders);

// The first rtpmap of the first audio section whose format both factories take, as the
// factories name it (SDP names compare without regard to case); none without one.
std::optional<FCustomPayload> ChooseCustomPayload(const std::string& Sdp, AudioEncoderFactory& Encoders, AudioDecoderFactory& Decoders);

// The RTP caps of a payload ("application/x-rtp" with the name upper-cased, as webrtcbin writes
// encoding names), with the SSRC when not 0.
std::string CustomCaps(const FCustomPayload& Payload, uint32 Ssrc = 0);

// A random value other than 0: an SSRC, or where a stream's sequence numbers and timestamps start.
uint32 RandomNonZero();

// Writes a 12-byte RTP header (version 2, no padding, extension or CSRC, no marker) before Payload
// into Out (which holds at least 12 + PayloadSize bytes).
void WriteRtpPacket(uint8* Out, int PayloadType, uint16 Sequence, uint32 Timestamp, uint32 Ssrc, const uint8* Payload,
	size_t PayloadSize);

// The payload of an RTP packet: after the CSRCs and any header extension, before any padding.
// Version 2 only; none when the lengths do not add up.
struct FRtpPayloadView
{
	const uint8* Data = nullptr;
	size_t Size = 0;
	int PayloadType = 0;
	uint32 Timestamp = 0;
	uint32 Ssrc = 0;
};
std::optional<FRtpPayloadView> ReadRtpPayload(const uint8* Packet, size_t Size);


} // namespace LibRtc
