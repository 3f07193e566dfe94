// Test doubles for the RTCP video channels: a video track that records its sinks and delivers
// frames to them on the caller's thread, a sink that keeps what it is given, and a release
// callable that counts its calls.
#pragma once

#include "Protocols/Rtcp/RtcpVideoFrame.h"
#include "VideoFrame.h"

#include <algorithm>
#include <string>
#include <vector>

namespace LibRtc
{
// An FVideoBufferRelease whose client data is an int counting the releases.
inline void CountVideoRelease(void* ClientData)
{
	++*static_cast<int*>(ClientData);
}

class FFakeVideoTrack final : public VideoTrackInterface
{
public:
	explicit FFakeVideoTrack(std::string InId = "remote")
		: Id(std::move(InId))
	{
	}
	std::string id() const override { return Id; }
	bool enabled() const override { return bEnabled; }
	bool set_enabled(bool bEnable) override { return bEnabled = bEnable; }
	void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* Sink, const VideoSinkWants& Wants) override
	{
		Sinks.push_back(Sink);
		LastWants = Wants;
	}
	void RemoveSink(VideoSinkInterface<VideoFrame>* Sink) override { std::erase(Sinks, Sink); }
	void Deliver(const VideoFrame& Frame)
	{
		for (VideoSinkInterface<VideoFrame>* Sink : Sinks)
		{
			Sink->OnFrame(Frame);
		}
	}

	std::string Id;
	bool bEnabled = true;
	std::vector<VideoSinkInterface<VideoFrame>*> Sinks;
	VideoSinkWants LastWants;
};

// Keeps every frame it is given; safe to read once the delivering thread is done.
class FKeptVideoFrames final : public VideoSinkInterface<VideoFrame>
{
public:
	void OnFrame(const VideoFrame& Frame) override { Frames.push_back(Frame); }
	std::vector<VideoFrame> Frames;
};
} // namespace LibRtc
