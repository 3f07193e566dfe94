// Video frames of the real-time layer and the track interfaces that carry them: a frame is a shared
// pixel buffer with its capture time and rotation; a sink receives frames; a video track is a
// source of frames that sinks attach to with their wishes.
//
// Threads: a frame is a value, copied freely on any thread (its buffer is shared, not copied). A
// source calls its sinks on the thread that made the frame (a capturer's caller, a decoder's
// streaming thread); a sink is quick and never blocks. Ownership: a sink is the caller's and is
// removed before it goes; tracks are held by TStrongPtr.
#pragma once

#include "CoreTypes.h"

#include "MediaStreamInterface.h"
#include "VideoFrameBuffer.h"
#include "Templates/StrongPtr.h"

#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
// The layer's monotonic clock in microseconds, the time base of frame timestamps.
int64 TimeMicros();

class VideoFrame
{
public:
	class Builder
	{
	public:
		Builder& set_video_frame_buffer(TStrongPtr<VideoFrameBuffer> Buffer);
		Builder& set_timestamp_us(int64 TimestampUs);
		Builder& set_timestamp_ms(int64 TimestampMs);
		// Only 90, 180 and 270 turn the picture; every other value is 0.
		Builder& set_rotation(VideoRotation Rotation);
		Builder& set_rotation(int32 Degrees);
		Builder& set_id(uint16 Id);
		VideoFrame build() const;

	private:
		TStrongPtr<VideoFrameBuffer> Buffer;
		int64 TimestampUs = 0;
		VideoRotation Rotation = VideoRotation::kVideoRotation_0;
		uint16 Id = 0;
	};

	VideoFrame() = default;

	// Empty for a default frame.
	const TStrongPtr<VideoFrameBuffer>& video_frame_buffer() const { return Buffer; }
	void set_video_frame_buffer(TStrongPtr<VideoFrameBuffer> InBuffer) { Buffer = std::move(InBuffer); }
	int width() const { return Buffer ? Buffer->width() : 0; }
	int height() const { return Buffer ? Buffer->height() : 0; }
	int64 timestamp_us() const { return TimestampUs; }
	void set_timestamp_us(int64 InTimestampUs) { TimestampUs = InTimestampUs; }
	VideoRotation rotation() const { return Rotation; }
	void set_rotation(VideoRotation InRotation) { Rotation = InRotation; }
	uint16 id() const { return Id; }

private:
	TStrongPtr<VideoFrameBuffer> Buffer;
	int64 TimestampUs = 0;
	VideoRotation Rotation = VideoRotation::kVideoRotation_0;
	uint16 Id = 0;
};

// What a sink asks of the frames it gets. The defaults ask for nothing: frames arrive unrotated and
// at the size the source made them.
struct VideoSinkWants
{
	// When false the source turns each frame by its rotation before delivery.
	bool rotation_applied = false;
	// Black frames only, to keep a stream alive without content.
	bool black_frames = false;
	int max_pixel_count = std::numeric_limits<int>::max();
	std::optional<int> target_pixel_count;
	int max_framerate_fps = std::numeric_limits<int>::max();
	// Width and height of delivered frames are multiples of this.
	int resolution_alignment = 1;
};

template <typename TFrame>
class VideoSinkInterface
{
public:
	virtual ~VideoSinkInterface() = default;
	virtual void OnFrame(const TFrame& Frame) = 0;
	// A frame the source dropped before delivery (adaptation, a full queue).
	virtual void OnDiscardedFrame() {}
};

template <typename TFrame>
class VideoSourceInterface
{
public:
	virtual ~VideoSourceInterface() = default;
	// Adds Sink, or replaces the wishes of a sink already added.
	virtual void AddOrUpdateSink(VideoSinkInterface<TFrame>* Sink, const VideoSinkWants& Wants) = 0;
	// Once it returns, the sink is neither being called nor called again.
	virtual void RemoveSink(VideoSinkInterface<TFrame>* Sink) = 0;
};

class VideoTrackInterface : public MediaStreamTrackInterface, public VideoSourceInterface<VideoFrame>
{
public:
	std::string kind() const override { return kVideoKind; }
};

// What a local video track sends: the frames its source hands to the sinks attached to it.
class VideoTrackSourceInterface : public VideoSourceInterface<VideoFrame>
{
};

// A source the application feeds: each frame given to OnFrame goes to every sink, on the caller's
// thread, in the order the sinks were added. The sinks' wishes are kept but not applied yet: frames
// go out at the size and rotation they were made.
class AdaptedVideoTrackSource : public VideoTrackSourceInterface
{
public:
	void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* Sink, const VideoSinkWants& Wants) override;
	void RemoveSink(VideoSinkInterface<VideoFrame>* Sink) override;

protected:
	void OnFrame(const VideoFrame& Frame);

private:
	// Held while sinks are called, so that RemoveSink waits for a call in progress.
	std::mutex Mutex;
	std::vector<std::pair<VideoSinkInterface<VideoFrame>*, VideoSinkWants>> Sinks;
};
} // namespace LibRtc
