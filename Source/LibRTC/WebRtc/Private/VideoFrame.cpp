/*
 * Supplies a steady microsecond clock, builds frames through a chained builder and hands them to
 * registered sinks. Builder setters store values that build copies into a new frame, leaving the
 * builder usable for the next one. The track source keeps sinks paired with their wants, and one
 * mutex guards that list during registration, removal and delivery.
 */
#include "VideoFrame.h"

#include <chrono>

namespace LibRtc
{
int64 TimeMicros()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

VideoFrame::Builder& VideoFrame::Builder::set_video_frame_buffer(TStrongPtr<VideoFrameBuffer> InBuffer)
{
	Buffer = std::move(InBuffer);
	return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_timestamp_us(int64 InTimestampUs)
{
	TimestampUs = InTimestampUs;
	return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_timestamp_ms(int64 TimestampMs)
{
	TimestampUs = TimestampMs * 1000;
	return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_rotation(VideoRotation InRotation)
{
	return set_rotation(static_cast<int32>(InRotation));
}

// Any value but 90, 180 or 270 means no rotation, so 360 and -90 both give 0.
VideoFrame::Builder& VideoFrame::Builder::set_rotation(int32 Degrees)
{
	switch (Degrees)
	{
	case 90:
		Rotation = VideoRotation::kVideoRotation_90;
		break;
	case 180:
		Rotation = VideoRotation::kVideoRotation_180;
		break;
	case 270:
		Rotation = VideoRotation::kVideoRotation_270;
		break;
	default:
		Rotation = VideoRotation::kVideoRotation_0;
		break;
	}
	return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_id(uint16 InId)
{
	Id = InId;
	return *this;
}

VideoFrame VideoFrame::Builder::build() const
{
	VideoFrame Frame;
	Frame.Buffer = Buffer;
	Frame.TimestampUs = TimestampUs;
	Frame.Rotation = Rotation;
	Frame.Id = Id;
	return Frame;
}

void AdaptedVideoTrackSource::AddOrUpdateSink(VideoSinkInterface<VideoFrame>* Sink, const VideoSinkWants& Wants)
{
	if (!Sink)
	{
		return;
	}
	std::lock_guard Lock(Mutex);
	for (auto& [Known, KnownWants] : Sinks)
	{
		// A sink added again only has its wants replaced; a second entry would deliver each frame
		// to it twice.
		if (Known == Sink)
		{
			KnownWants = Wants;
			return;
		}
	}
	Sinks.emplace_back(Sink, Wants);
}

void AdaptedVideoTrackSource::RemoveSink(VideoSinkInterface<VideoFrame>* Sink)
{
	std::lock_guard Lock(Mutex);
	std::erase_if(Sinks, [Sink](const auto& Entry) { return Entry.first == Sink; });
}

void AdaptedVideoTrackSource::OnFrame(const VideoFrame& Frame)
{
	// Held throughout delivery, so RemoveSink on another thread returns only after a running
	// delivery has ended.
	std::lock_guard Lock(Mutex);
	for (const auto& Entry : Sinks)
	{
		Entry.first->OnFrame(Frame);
	}
}
} // namespace LibRtc
