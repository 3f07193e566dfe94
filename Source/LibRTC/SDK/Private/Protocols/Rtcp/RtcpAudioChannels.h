// The audio end points of one RTCP connection. The outgoing channel takes the local user's captured
// audio in 10 ms frames and hands it to the voice engine's transport, which sends it on the local
// track; an incoming channel exists per remote audio stream: it pops 10 ms of the mix of everything
// received, and forwards its own stream's decoded frames to its creator's OnFrame through an
// FRtcpAudioSink attached to the remote track once AttachSink ran. Neither channel has states: audio flows when the
// device module has a transport and has started recording (pushes) or playout (pops).
//
// Threads: PushFrame on the capture thread, PopFrame on the render thread, OnFrame on the thread
// that decodes the remote stream, SetMuted and SetEchoCancellation on their caller's; an incoming channel is attached and
// destroyed on the signalling thread. A valid push or pop allocates nothing
// and calls the transport in place on the caller's buffer. Ownership: channels are held by
// TStrongPtr; each holds the module; the incoming channel holds its sink, which holds the track and
// reaches the channel only weakly.
#pragma once

#include "Audio/AudioFrame.h"
#include "AudioProcessing.h"
#include "MediaStreamInterface.h"
#include "Protocols/Rtcp/RtcpAudioDeviceModule.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
struct FRtcpStreamFormat
{
	uint32 SampleRate = 0;
	uint32 Channels = 0;
};

// 0 when the rate is a multiple of 100 and at least 8000 and the channels are 1 or 2; else 4
// (InvalidParameters), each failed test logged.
int32 CheckStreamFormat(const FRtcpStreamFormat& Format);
// 0 when the frame holds exactly 10 ms of Format within the 7680-sample bound; else 4.
int32 CheckAudioBuffer(const FAudioFrame& Frame, const FRtcpStreamFormat& Format);

class FRtcpOutgoingAudioChannel
{
public:
	// Processing: the voice engine's, or null.
	FRtcpOutgoingAudioChannel(TStrongPtr<FAudioDeviceModule> InModule, TStrongPtr<AudioTrackInterface> InTrack,
		TStrongPtr<AudioProcessing> InProcessing = nullptr);
	virtual ~FRtcpOutgoingAudioChannel();

	// True when accepted, also when dropped because no transport is registered or recording has
	// not started; false (and one log line) when refused.
	virtual bool PushFrame(const FAudioFrame& Frame);
	// A muted channel's track is disabled: it sends silence.
	virtual void SetMuted(bool bMuted);
	// The library's own echo cancellation on the captured audio, switched in the running voice
	// engine from its next block or two: nothing reconnects.
	virtual void SetEchoCancellation(bool bEnabled);

	TWeakRef<FRtcpOutgoingAudioChannel> WeakSelf;

private:
	TStrongPtr<FAudioDeviceModule> Module;
	TStrongPtr<AudioTrackInterface> Track;
	TStrongPtr<AudioProcessing> Processing;
};

struct FRtcpPopResult
{
	int32 Samples = 0;
	bool Ok = false;
};

class FRtcpAudioSink;
class FRtcpClient;

class FRtcpIncomingAudioChannel
{
public:
	// The channel and its sink on RemoteTrack, the sink not yet attached: nothing reaches OnFrame
	// before AttachSink. Its last release on any other thread (a decoding thread that pinned it for
	// a frame among them) destroys it on Client's signalling thread (at once without a running
	// client). Empty without a module or a track.
	static TStrongPtr<FRtcpIncomingAudioChannel> Create(TStrongPtr<FAudioDeviceModule> Module,
		TStrongPtr<AudioTrackInterface> RemoteTrack, TCallable<void(const FAudioFrame&)> OnFrame, TWeakRef<FRtcpClient> Client = {});
	// "AsyncAddSink": points the sink at this channel and adds it to the track. Signalling thread,
	// once.
	void AttachSink();

	FRtcpIncomingAudioChannel(TStrongPtr<FAudioDeviceModule> InModule, TCallable<void(const FAudioFrame&)> InOnFrame);
	virtual ~FRtcpIncomingAudioChannel();

	// Capacity counts the samples of all channels and must be exactly 10 ms of Format. Samples is
	// what the transport wrote (0 while nothing can be asked for); Ok false when refused.
	virtual FRtcpPopResult PopFrame(int16* Buffer, uint32 Capacity, FRtcpStreamFormat Format);
	virtual void OnAudioFrame(const FAudioFrame& Frame);

	TWeakRef<FRtcpIncomingAudioChannel> WeakSelf;

private:
	TStrongPtr<FAudioDeviceModule> Module;
	TCallable<void(const FAudioFrame&)> OnFrame;
	TStrongPtr<FRtcpAudioSink> Sink;
};

class FRtcpAudioSink final : public AudioTrackSinkInterface
{
public:
	FRtcpAudioSink(TStrongPtr<AudioTrackInterface> InTrack, TWeakRef<FRtcpIncomingAudioChannel> InTarget);
	~FRtcpAudioSink() override = default;

	void OnData(const void* AudioData, int BitsPerSample, int SampleRate, size_t NumberOfChannels, size_t NumberOfFrames) override;
	void OnData(const void* AudioData, int BitsPerSample, int SampleRate, size_t NumberOfChannels, size_t NumberOfFrames,
		std::optional<int64> AbsoluteCaptureTimestampMs) override;

	TWeakRef<FRtcpAudioSink> WeakSelf;

private:
	friend class FRtcpIncomingAudioChannel;
	TStrongPtr<AudioTrackInterface> Track;
	TWeakRef<FRtcpIncomingAudioChannel> Target;
};
} // namespace LibRtc
