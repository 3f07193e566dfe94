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

#include "GstIncludes.h"
#include "PeerConnectionInterface.h"
#include "RtcAudioBlocks.h"
#include "RtcCustomAudioRtp.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
struct FAudioSendState;
class FRemoteAudioTrack;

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
	FVoiceResampler Rates;
	bool bLoggedRefusal = false;
};

// Links Pad (a webrtcbin source pad whose caps name a format Decoders takes) to a receive branch
// decoding into Track; false (nothing linked) when the caps name none or no decoder is made.
bool LinkCustomReceiveBranch(GstElement* WebRtc, GstPad* Pad, AudioDecoderFactory& Decoders, const TStrongPtr<FRemoteAudioTrack>& Track);
// Whether Pad's caps name a format Decoders takes.
bool IsCustomPad(GstPad* Pad, AudioDecoderFactory& Decoders, uint32& Ssrc);
} // namespace LibRtc
