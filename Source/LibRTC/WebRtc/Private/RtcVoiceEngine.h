// The voice engine of the layer: Opus audio over a connection's webrtcbin.
//
// FVoiceEngine (one per factory) is the AudioTransport registered with the factory's device module:
// RecordedDataIsAvailable hands each captured 10 ms block, as 48 kHz mono, to every sending
// connection's ring (never waiting: a ring that is full, or a list being changed, drops the block);
// NeedMorePlayData writes the saturating mix of every remote track's oldest block at the asked rate
// and channels. With an audio processing module, the capture is processed as the sending track
// asks before it is handed on, and each mix is its echo canceller's far end. It starts recording when the first local track starts sending and playout when the
// first remote track arrives, and stops them when the last one ends.
//
// FVoiceConnection (one per connection) builds the send branch (a live silence source whose
// buffers, one Opus frame each, only pace it: a probe on its pad takes the ring's 10 ms blocks,
// encodes them with libopus and pushes each RTP packet from a pad of the branch straight into
// webrtcbin, FOpusSender) and a receive branch per remote SSRC (a fakesink whose
// pad decodes each packet's payload with libopus to 48 kHz mono and hands it to the track, which
// cuts it into 10 ms blocks). Remote tracks come from our own parse of the remote description: one
// audio section may carry several SSRCs, each with its own msid, which webrtcbin does not name.
//
// Threads: every method but LinkPad runs on the signalling thread; LinkPad runs on the streaming
// thread that added the pad. The branches run on GStreamer's threads and reach only the shared
// states below (rings, tracks), never the connection.
#pragma once

#include "AudioCodecs.h"
#include "AudioProcessing.h"
#include "GstIncludes.h"
#include "GstPeerConnectionStats.h"
#include "PeerConnectionInterface.h"
#include "RtcAudioBlocks.h"
#include "RtcAudioSdp.h"
#include "RtcRemoteReceivers.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct OpusDecoder;
struct OpusEncoder;

namespace LibRtc
{
class Thread;
class FCustomVoiceSender;
struct FCustomPayload;

class FLocalAudioSource final : public AudioSourceInterface
{
public:
	explicit FLocalAudioSource(const AudioOptions& InOptions)
		: Options(InOptions)
	{
	}
	AudioOptions options() const override { return Options; }

private:
	AudioOptions Options;
};

// The software processing a local track's capture gets: each kind its source's options ask for and
// the device module does not report as built in (a device that processes itself is not processed
// twice).
using FVoiceProcessing = AudioProcessing::FSettings;

class FLocalAudioTrack final : public AudioTrackInterface
{
public:
	explicit FLocalAudioTrack(std::string InId, FVoiceProcessing InProcessing = {})
		: Id(std::move(InId))
		, Processing(InProcessing)
	{
	}
	const FVoiceProcessing& GetProcessing() const { return Processing; }
	std::string kind() const override { return kAudioKind; }
	std::string id() const override { return Id; }
	bool enabled() const override { return bEnabled.load(); }
	bool set_enabled(bool bEnable) override
	{
		bEnabled.store(bEnable);
		return bEnable;
	}
	// What a local track sends is the device module's capture, not handed to sinks.
	void AddSink(AudioTrackSinkInterface*) override {}
	void RemoveSink(AudioTrackSinkInterface*) override {}

private:
	const std::string Id;
	const FVoiceProcessing Processing;
	std::atomic<bool> bEnabled{true};
};

class FRemoteAudioTrack final : public AudioTrackInterface
{
public:
	explicit FRemoteAudioTrack(std::string InId)
		: Id(std::move(InId))
	{
	}
	std::string kind() const override { return kAudioKind; }
	std::string id() const override
	{
		std::lock_guard Lock(IdMutex);
		return Id;
	}
	// Signalling thread: the stream id a remote description gives the track after its media came.
	void Rename(std::string NewId)
	{
		std::lock_guard Lock(IdMutex);
		Id = std::move(NewId);
	}
	bool enabled() const override { return bEnabled.load(); }
	bool set_enabled(bool bEnable) override
	{
		bEnabled.store(bEnable);
		return bEnable;
	}
	void AddSink(AudioTrackSinkInterface* Sink) override;
	void RemoveSink(AudioTrackSinkInterface* Sink) override;

	// Branch thread: decoded 48 kHz mono samples, handed out in 10 ms blocks.
	void Deliver(const int16* Samples, size_t Count);
	// Audio thread: the oldest whole block for the mix (kVoiceBlockFrames samples), false without.
	bool PopForMix(int16* Out);
	// Blocks the mix never played: dropped to keep its delay down, or refused. Any thread.
	uint64 DroppedBlocks() const { return Mix.DroppedBlocks(); }
	// Nothing is handed out any more.
	void End() { bEnded.store(true); }
	bool IsEnded() const { return bEnded.load(); }

private:
	// One block of Partial to every sink, none of them called with SinkMutex held.
	void CallSinks();

	mutable std::mutex IdMutex;
	std::string Id;
	std::atomic<bool> bEnabled{true};
	std::atomic<bool> bEnded{false};
	// Guards Sinks and the call in progress. Sinks are called with it released (their calls reach
	// the game): adding or removing another sink never waits on a call, and RemoveSink waits on
	// SinksIdle only while the removed sink itself is being called, unless from inside that
	// delivery (a sink removing itself, a channel destroyed in its own call), which would wait for
	// itself; the rest of the delivery then skips the sink.
	std::mutex SinkMutex;
	std::condition_variable SinksIdle;
	std::vector<AudioTrackSinkInterface*> Sinks;
	AudioTrackSinkInterface* CallingSink = nullptr;
	std::thread::id DeliveringThread;
	// Branch thread only: the sinks of the delivery in progress, reused from block to block.
	std::vector<AudioTrackSinkInterface*> Delivering;
	// Branch thread only: a block being filled from decoder buffers of another length.
	int16 Partial[kVoiceBlockFrames] = {};
	size_t PartialCount = 0;
	// Up to 200 ms for the mix while playout does not read; it keeps the newest and no standing
	// fill, so that the jitter buffer is the one place that holds audio back.
	FAudioBlockQueue Mix{20, kVoiceBlockFrames};
};

class FAudioReceiver final : public RtpReceiverInterface
{
public:
	FAudioReceiver(uint32 InSsrc, TStrongPtr<FRemoteAudioTrack> InTrack)
		: Ssrc(InSsrc)
		, Track(std::move(InTrack))
	{
	}
	TStrongPtr<AudioTrackInterface> track() const override { return Track; }
	std::vector<std::string> stream_ids() const override { return {Track->id()}; }
	uint32 ssrc() const override { return Ssrc; }
	const TStrongPtr<FRemoteAudioTrack>& RemoteTrack() const { return Track; }

private:
	const uint32 Ssrc;
	const TStrongPtr<FRemoteAudioTrack> Track;
};

class FRemoteMediaStream final : public MediaStreamInterface
{
public:
	explicit FRemoteMediaStream(TStrongPtr<FRemoteAudioTrack> InTrack)
		: Track(std::move(InTrack))
	{
	}
	std::string id() const override { return Track->id(); }
	std::vector<TStrongPtr<AudioTrackInterface>> GetAudioTracks() override { return {Track}; }

private:
	const TStrongPtr<FRemoteAudioTrack> Track;
};

// One remote Opus stream's decoder, on the streaming thread of its webrtcbin pad: each RTP
// packet's payload is decoded by libopus at 48 kHz mono (a stereo stream is mixed down by libopus
// itself) and handed to the track. A lost packet gives no audio (there is no concealment); a
// packet libopus refuses is skipped, logged once per run of them.
class FOpusReceiver
{
public:
	explicit FOpusReceiver(TStrongPtr<FRemoteAudioTrack> InTrack);
	~FOpusReceiver();
	FOpusReceiver(const FOpusReceiver&) = delete;
	FOpusReceiver& operator=(const FOpusReceiver&) = delete;

	// One RTP packet (SRTP already removed), as a buffer or as bytes.
	void OnBuffer(GstBuffer* Buffer);
	void OnPacket(const uint8* Packet, size_t Size);

private:
	const TStrongPtr<FRemoteAudioTrack> Track;
	OpusDecoder* Decoder = nullptr;
	bool bInError = false;
	// 120 ms, the longest an Opus packet decodes to.
	int16 Decoded[kVoiceSampleRate * 120 / 1000] = {};
};

// The bitrate the encoder runs at when the receiver sets no maximum.
constexpr int32 kDefaultOpusBitrate = 64000;

// What the Opus encoder runs with for a receiver's parameters: the frame length from the ptime
// (10, 20, 40 or 60 ms, the largest not above it; 10 below), the bitrate capped by
// maxaveragebitrate (within 6 to 510 kbit/s), two channels (the mono capture on both) when the
// receiver asks for stereo, in-band FEC and DTX as asked.
struct FOpusEncoderSettings
{
	int FrameMs = 20;
	int32 Bitrate = kDefaultOpusBitrate;
	int Channels = 1;
	bool bInbandFec = false;
	bool bDtx = false;

	bool operator==(const FOpusEncoderSettings& Other) const = default;
};
FOpusEncoderSettings OpusEncoderSettings(const FOpusParameters& Parameters);

// A connection's Opus stream as RTP packets, on the streaming thread of its pacing source: 10 ms
// blocks of 48 kHz mono are gathered into frames, each encoded by libopus (general audio, full
// band, constrained variable bitrate, the full complexity, no assumed loss, at most 4000 bytes)
// and packed into one RTP packet: version 2, no extension, the marker on the stream's first
// packet, the sequence number one up from a random start, the timestamp at 48 kHz from a random
// offset plus the frame's time (the first frame, which carries the encoder's lookahead, is that
// much shorter), the payload type and SSRC last given. A change of channels makes a new encoder;
// the other settings apply to the next frame.
//
// Threads: Configure, UsePayload, Caps and Ssrc take the lock from any thread; TakeBlock and
// TakeCapsChange run on the streaming thread (TakeBlock holds the lock while it encodes).
class FOpusSender
{
public:
	FOpusSender();
	~FOpusSender();
	FOpusSender(const FOpusSender&) = delete;
	FOpusSender& operator=(const FOpusSender&) = delete;

	void Configure(const FOpusEncoderSettings& Settings);
	// The payload type, and the SSRC when given (else the one chosen at random stays).
	void UsePayload(int PayloadType, std::optional<uint32> Ssrc);
	uint32 Ssrc() const;
	// The packets' caps: RTP Opus at the payload type with the SSRC and the random offsets.
	GstCaps* Caps() const;

	// One 10 ms block (kVoiceBlockFrames samples) captured at Pts: the packet of the frame it
	// completes (owned by the caller), or null. A frame libopus refuses is dropped, logged once
	// per run of them.
	GstBuffer* TakeBlock(const int16* Block, GstClockTime Pts);
	// Whether the payload type, SSRC or channels changed since the last call (true the first time).
	bool TakeCapsChange();

private:
	GstCaps* CapsLocked() const;
	// Makes the encoder (again) when there is none or its channels differ; sets the rest.
	bool ApplySettingsLocked();

	mutable std::mutex Mutex;
	FOpusEncoderSettings Wanted;
	FOpusEncoderSettings Applied;
	OpusEncoder* Encoder = nullptr;
	int PayloadType = 111;
	uint32 SsrcValue = 0;
	const uint32 TimestampOffset;
	const uint16 FirstSequence;
	uint16 Sequence = 0;
	bool bCapsChanged = true;
	// Streaming thread: the frame being gathered (its capture time), the lookahead the next packet
	// leaves out (the encoder's, once per encoder), whether no packet was made yet.
	int16 Frame[kVoiceSampleRate * 60 / 1000 * 2] = {};
	size_t Filled = 0;
	GstClockTime FramePts = GST_CLOCK_TIME_NONE;
	int PendingLookahead = 0;
	GstClockTime Shift = 0;
	bool bFirst = true;
	bool bInError = false;
	uint8 Payload[4000] = {};
};

// What a sending connection shares with the audio thread and its source's streaming thread.
struct FAudioSendState
{
	TStrongPtr<FLocalAudioTrack> Track;
	FAudioBlockQueue Ring{16, kVoiceBlockFrames};
	// Set once the local description naming our SSRC is applied: nothing leaves the payloader before.
	std::atomic<bool> bSending{false};
};

class FVoiceEngine final : public AudioTransport
{
public:
	// Processing, when given, runs on the capture as the sending track's processing asks, with the
	// playout mix as its far end.
	// With both codec factories, connections carry the formats they make (RtcCustomVoice.h) in
	// place of Opus.
	explicit FVoiceEngine(TStrongPtr<AudioDeviceModule> InModule, TStrongPtr<AudioProcessing> InProcessing = nullptr,
		TStrongPtr<AudioEncoderFactory> InEncoders = nullptr, TStrongPtr<AudioDecoderFactory> InDecoders = nullptr);
	~FVoiceEngine() override;

	int32 RecordedDataIsAvailable(const void* AudioSamples, size_t SamplesPerChannel, size_t BytesPerSample, size_t Channels,
		uint32 SamplesPerSec, uint32 TotalDelayMs, int32 ClockDrift, uint32 CurrentMicLevel, bool bKeyPressed,
		uint32& NewMicLevel) override;
	int32 NeedMorePlayData(size_t SamplesPerChannel, size_t BytesPerSample, size_t Channels, uint32 SamplesPerSec,
		void* AudioSamples, size_t& SamplesOut, int64* ElapsedTimeMs, int64* NtpTimeMs) override;

	// What a track of a source with these options gets, by the module's BuiltIn*IsAvailable. Any thread.
	FVoiceProcessing ProcessingFor(const AudioOptions& Options) const;

	// Signalling thread.
	void AddSender(const std::shared_ptr<FAudioSendState>& Sender);
	void RemoveSender(const std::shared_ptr<FAudioSendState>& Sender);
	void AddRemote(const TStrongPtr<FRemoteAudioTrack>& Track);
	void RemoveRemote(const TStrongPtr<FRemoteAudioTrack>& Track);

	// Both set, or both null (Opus).
	const TStrongPtr<AudioEncoderFactory>& AudioEncoders() const { return Encoders; }
	const TStrongPtr<AudioDecoderFactory>& AudioDecoders() const { return Decoders; }
	bool UsesCodecFactories() const { return Encoders && Decoders; }

private:
	TStrongPtr<AudioDeviceModule> Module;
	const TStrongPtr<AudioProcessing> Processing;
	TStrongPtr<AudioEncoderFactory> Encoders;
	TStrongPtr<AudioDecoderFactory> Decoders;
	// A lock per direction, taken by the audio threads only with try_lock: the capture and the
	// render thread never cost each other a block (one lock for both made each miss a block
	// whenever the other held it), and only a change in progress on the signalling thread costs
	// them one. Each also guards its direction's resampler, whose filter state is the stream's.
	std::mutex SendersMutex;
	std::vector<std::shared_ptr<FAudioSendState>> Senders;
	FVoiceResampler CaptureRates;
	std::mutex RemotesMutex;
	std::vector<TStrongPtr<FRemoteAudioTrack>> Remotes;
	FVoiceResampler RenderRates;
};

class FVoiceConnection : public std::enable_shared_from_this<FVoiceConnection>
{
public:
	FVoiceConnection(std::shared_ptr<FVoiceEngine> InEngine, Thread* InSignaling, PeerConnectionObserver* InObserver);

	// Signalling thread.
	RTCError AddTrack(GstElement* Pipeline, GstElement* WebRtc, const TStrongPtr<AudioTrackInterface>& Track);
	// Before a remote description is applied: a remote audio section needs a transceiver stating
	// Opus at the offer's payload type for webrtcbin to answer it, and a sender at the same type.
	// The sender's source starts then, its payload type settled.
	void PrepareRemote(GstElement* WebRtc, const std::string& Sdp);
	// Before a local offer is made: the sender's source starts at our own payload type.
	void PrepareOffer();
	// After a remote description is applied: tracks for the SSRCs it adds, ends for those it drops.
	void RemoteApplied(const std::string& Sdp);
	// After a local description is applied: the sender takes the SSRC and payload type it names and
	// starts sending.
	void LocalApplied(const std::string& Sdp);
	std::vector<TStrongPtr<RtpReceiverInterface>> GetReceivers();
	// The local track (in LocalStreamIds, with the SSRC of the applied local description) and each
	// remote track still present (in its msid's stream, with its SSRC), for a statistics report.
	std::vector<FStatsTrack> StatsTracks(const std::vector<std::string>& LocalStreamIds);
	// Ends every track and leaves the engine; no observer call follows.
	void Close();

	// Streaming thread of webrtcbin: a branch for an Opus pad, a fakesink for anything else.
	void LinkPad(GstElement* WebRtc, GstPad* Pad);

private:
	// The encoder follows what the remote description asks of the Opus stream it receives.
	void FollowRemoteOpusParameters();
	// The sender runs while Sdp (a local description) lets it send.
	void UpdateSending(const std::string& Sdp);
	// The sender's packets carry PayloadType.
	void UsePayloadType(int InPayloadType);
	// Lets the sender's source run (once).
	void StartSource();
	void Announce(const TStrongPtr<FAudioReceiver>& Receiver);
	// The custom path's sender takes the first format of Sdp's audio section both factories know.
	void UseCustomFormatOf(const std::string& Sdp, std::optional<uint32> Ssrc);

	std::shared_ptr<FVoiceEngine> Engine;
	Thread* Signaling;
	PeerConnectionObserver* Observer;
	// Signalling thread only.
	bool bOpen = true;
	std::shared_ptr<FAudioSendState> Send;
	// The Opus path's packets (shared with the send branch's probe).
	std::shared_ptr<FOpusSender> Opus;
	// Held stopped from AddTrack until the payload type is settled; null once started.
	GstElement* SendSource = nullptr;
	// The live source pacing the send branch, in buffers of one encoder frame.
	GstElement* FrameSource = nullptr;
	GstWebRTCRTPTransceiver* Transceiver = nullptr;
	int PayloadType = 111;
	// The sender of the custom path (the engine's codec factories), in place of the Opus elements.
	std::shared_ptr<FCustomVoiceSender> Custom;
	// The SSRC of the applied local description; 0 before one.
	uint32 SendSsrc = 0;
	TRemoteReceivers<FAudioReceiver> Receivers;
};


// Links Pad to a fakesink of its own in the pad's element's parent, so that nothing backs up. A
// probe of buffers and buffer lists, when given, is put on the sink's pad before the link (its data
// freed with FreeProbeData when no sink could be made).
void LinkToFakeSink(GstElement* Element, GstPad* Pad, GstPadProbeCallback Probe = nullptr, gpointer ProbeData = nullptr,
	GDestroyNotify FreeProbeData = nullptr);
// The destroy notification of a signal handler's data allocated with new T.
template <typename T>
void FreeHeld(gpointer Data, GClosure*)
{
	delete static_cast<T*>(Data);
}
} // namespace LibRtc
