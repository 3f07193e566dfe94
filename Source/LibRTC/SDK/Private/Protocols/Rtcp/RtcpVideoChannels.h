// The video end points of one RTCP connection. The outgoing channel wraps each pushed application
// frame (no pixel copied) as a layer frame and hands it to FrameOutput, which the local video source
// installs; an incoming channel exists per remote video track: its FRtcpVideoSink, attached to the
// track, wraps each decoded frame as an FDecodedVideoFrame for the channel's callback.
//
// Threads: PushFrame on the pushing thread, which FrameOutput runs on; OnFrame on the thread that
// decodes the remote stream; an incoming channel is destroyed on the signalling thread. Ownership:
// channels are held by TStrongPtr; the incoming channel holds its sink, which holds the track and
// reaches the channel only weakly, so a frame in flight while the channel goes is dropped.
#pragma once

#include "Protocols/Rtcp/RtcpVideoBuffers.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "VideoFrame.h"

#include <memory>

namespace LibRtc
{
class FRtcpClient;

using FVideoFrameOutput = TCallable<void(const VideoFrame&)>;

class FRtcpOutgoingVideoChannel
{
public:
	// Output is shared with the source that installs the callable behind it; Track is the local
	// video track that source feeds.
	FRtcpOutgoingVideoChannel(std::shared_ptr<FVideoFrameOutput> InOutput, TStrongPtr<VideoTrackInterface> InTrack);
	virtual ~FRtcpOutgoingVideoChannel();

	// Always true: the frame is shared with the encoder, not copied.
	virtual bool PushFrame(TStrongPtr<FRtcpVideoFrame> Frame);
	// A muted channel's track is disabled.
	virtual void SetMuted(bool bMuted);

	TWeakRef<FRtcpOutgoingVideoChannel> WeakSelf;

private:
	std::shared_ptr<FVideoFrameOutput> FrameOutput;
	TStrongPtr<VideoTrackInterface> Track;
};

class FRtcpVideoSink;

// Takes ownership of each decoded frame; a callable that leaves it untaken lets it be deleted.
using FRtcpVideoFrameCallback = TCallable<void(std::unique_ptr<FDecodedVideoFrame>&)>;

class FRtcpIncomingVideoChannel
{
public:
	// The channel and its sink on RemoteTrack, the sink not yet attached: nothing reaches OnVideoFrame
	// before AttachSink. Its last release on any other thread (a decoding thread that pinned it for
	// a frame among them) destroys it on Client's signalling thread (at once without a running
	// client). Empty without a track.
	static TStrongPtr<FRtcpIncomingVideoChannel> Create(TStrongPtr<VideoTrackInterface> RemoteTrack,
		FRtcpVideoFrameCallback OnVideoFrame, TWeakRef<FRtcpClient> Client = {});
	// "AsyncAddSink": points the sink at this channel and adds it to the track with default wishes
	// (no rotation, no size or rate limit). Signalling thread, once.
	void AttachSink();

	explicit FRtcpIncomingVideoChannel(FRtcpVideoFrameCallback InOnVideoFrame);
	// Logs "AsyncRemoveSink", removes the sink from its track, then drops the callback.
	virtual ~FRtcpIncomingVideoChannel();

	TWeakRef<FRtcpIncomingVideoChannel> WeakSelf;

private:
	friend class FRtcpVideoSink;
	TStrongPtr<FRtcpVideoSink> Sink;
	FRtcpVideoFrameCallback OnVideoFrame;
};

class FRtcpVideoSink final : public VideoSinkInterface<VideoFrame>
{
public:
	FRtcpVideoSink(TStrongPtr<VideoTrackInterface> InTrack, TWeakRef<FRtcpIncomingVideoChannel> InTarget);

	void OnFrame(const VideoFrame& Frame) override;

	TWeakRef<FRtcpVideoSink> WeakSelf;

private:
	friend class FRtcpIncomingVideoChannel;
	TStrongPtr<VideoTrackInterface> Track;
	TWeakRef<FRtcpIncomingVideoChannel> Target;
};
} // namespace LibRtc
