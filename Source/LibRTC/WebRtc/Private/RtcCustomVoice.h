// The voice path through an application's own audio codec: when the factory was given audio
// encoder and decoder factories, a connection's audio section lists the encoder factory's formats
// (each on a dynamic payload type), the answerer takes the first offered format both of its
// factories know, and the sender and the receivers run the encoder and decoder those factories
// make for it. The layer packs and unpacks the RTP itself: one packet per encoded packet, with its
// timestamp, the negotiated payload type and the sender's SSRC.
//
// Send branch: the same live silence source as the Opus path paces it in 10 ms buffers; a probe on
// its pad takes each 10 ms block from the ring (48 kHz mono), brings it to the format's rate and
// channels, encodes it and pushes each packet into an appsrc linked to webrtcbin. Receive branch:
// webrtcbin's pad ends in an appsink whose packets are decoded and handed to the SSRC's track as
// 48 kHz mono, as the Opus branch's samples are.
//
// Threads: FCustomVoiceSender's methods run on the signalling thread; its probe runs on the
// source's streaming thread and takes the encoder only with try_lock (a block that meets a change
// in progress is sent as nothing). A receive branch runs on webrtcbin's streaming thread alone.
#pragma once

#include "AudioCodecs.h"
#include "GstIncludes.h"
#include "PeerConnectionInterface.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
struct FAudioSendState;
class FRemoteAudioTrack;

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

// Frames of Channels at Rate (interleaved) as 48 kHz mono: channels averaged, the rate changed by
// linear interpolation. Writes Frames × 48000 / Rate samples (rounded down) and returns how many.
size_t ToEngineRate(const int16* In, size_t Frames, size_t Channels, int Rate, int16* Out, size_t Room);
// One 10 ms block of 48 kHz mono (480 samples) as Rate / 100 frames of Channels.
void FromEngineRate(const int16* In, size_t Channels, int Rate, int16* Out);

class FCustomVoiceSender : public std::enable_shared_from_this<FCustomVoiceSender>
{
public:
	explicit FCustomVoiceSender(TStrongPtr<AudioEncoderFactory> InEncoders);
	~FCustomVoiceSender();

	// Builds the branch into Pipeline, links it to a new sink pad of WebRtc and gives that pad's
	// transceiver (codec preferences: Offered). The source stays stopped until Start.
	RTCError Build(GstElement* Pipeline, GstElement* WebRtc, const std::shared_ptr<FAudioSendState>& State,
		const std::vector<FCustomPayload>& Offered, GstWebRTCRTPTransceiver*& Transceiver);
	// The format, payload type and SSRC packets go out with; an encoder is made when the format
	// or payload type changes. False when the factory makes none.
	bool Use(const FCustomPayload& Payload, std::optional<uint32> Ssrc);
	void Start();
	void Close();

private:
	// Streaming thread of the source: one 10 ms buffer.
	void OnBlock(GstBuffer* Buffer);

	TStrongPtr<AudioEncoderFactory> Encoders;
	std::shared_ptr<FAudioSendState> State;
	GstElement* Source = nullptr;
	GstElement* AppSrc = nullptr;

	// Taken by the streaming thread with try_lock only.
	std::mutex Mutex;
	std::unique_ptr<AudioEncoder> Encoder;
	std::optional<FCustomPayload> Current;
	uint32 Ssrc = 0;
	uint16 Sequence = 0;
	uint32 Timestamp = 0;
	// Streaming thread: the block at the encoder's rate and the encoded bytes, reserved once.
	std::vector<int16> Pcm;
	std::vector<uint8> Encoded;
	bool bLoggedRefusal = false;
};

// Links Pad (a webrtcbin source pad whose caps name a format Decoders takes) to a receive branch
// decoding into Track; false (nothing linked) when the caps name none or no decoder is made.
bool LinkCustomReceiveBranch(GstElement* WebRtc, GstPad* Pad, AudioDecoderFactory& Decoders, const TStrongPtr<FRemoteAudioTrack>& Track);
// Whether Pad's caps name a format Decoders takes.
bool IsCustomPad(GstPad* Pad, AudioDecoderFactory& Decoders, uint32& Ssrc);
} // namespace LibRtc
