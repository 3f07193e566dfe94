// The local video source behind an outgoing video channel: the channel hands every pushed frame to
// the shared FrameOutput holder, whose callable is this capturer's frame intake. The intake puts the
// frame on the layer's clock, lets the adaptation drop, crop or scale it, turns it upright (the
// layer's sender carries no rotation on the wire, and its default wishes ask the source to apply
// it), and delivers it to the track's sinks, the encoder among them. An application frame stays
// wrapped (FI420FrameBufferAdapter, FI010FrameBufferAdapter) until a crop, scale or turn needs new
// pixels.
//
// Threads: frames enter on the pushing thread and are delivered on it; the capturer is made and
// destroyed on the signalling thread. Ownership: held by TStrongPtr (the video track and the
// outgoing channel's factory); the holder is shared with the outgoing channel, and the capturer
// empties it before it goes, so a frame pushed later goes nowhere.
#pragma once

#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "TimestampAligner.h"
#include "VideoFrame.h"

#include <memory>
#include <mutex>

namespace LibRtc
{
// What the adaptation makes of one frame: dropped, or delivered at Output size from the crop
// rectangle of the input.
struct FVideoAdaptation
{
	bool bDrop = false;
	int32 OutWidth = 0;
	int32 OutHeight = 0;
	int32 CropWidth = 0;
	int32 CropHeight = 0;
	int32 CropX = 0;
	int32 CropY = 0;
};

class FVideoCapturer : public AdaptedVideoTrackSource
{
public:
	// A capturer (of a kind that may adapt differently) with its frame intake installed as Output's
	// callable; Output is empty before and shared with the caller (the outgoing channel).
	template <typename TCapturer = FVideoCapturer>
	static TStrongPtr<TCapturer> Create(const std::shared_ptr<FVideoFrameOutput>& Output)
	{
		TStrongPtr<TCapturer> Capturer = MakeStrong<TCapturer>(Output);
		InstallIntake(Capturer, *Output);
		return Capturer;
	}

	explicit FVideoCapturer(std::shared_ptr<FVideoFrameOutput> InOutput);
	~FVideoCapturer() override;
	FVideoCapturer(const FVideoCapturer&) = delete;
	FVideoCapturer& operator=(const FVideoCapturer&) = delete;

	// The frame intake: what the holder's callable runs.
	void OnCapturedFrame(const VideoFrame& Frame);

protected:
	// The layer's source applies no sink wishes: every frame is kept whole at its size. A capturer
	// that adapts (and the tests) decide here.
	virtual FVideoAdaptation AdaptFrame(int32 Width, int32 Height, int64 TimeUs);

private:
	static void InstallIntake(const TStrongPtr<FVideoCapturer>& Capturer, FVideoFrameOutput& Output);

	std::shared_ptr<FVideoFrameOutput> FrameOutput;
	// Frames may be pushed from more than one application thread; the aligner keeps one timeline.
	std::mutex AlignerMutex;
	TimestampAligner Aligner;
};
} // namespace LibRtc
