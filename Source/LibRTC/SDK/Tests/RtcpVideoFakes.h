// Test doubles for the RTCP video channels: a video track that records its sinks and delivers
// frames to them on the caller's thread, and a release callable that counts its calls.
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
	std::string id() const override { return "remote"; }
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

	bool bEnabled = true;
	std::vector<VideoSinkInterface<VideoFrame>*> Sinks;
	VideoSinkWants LastWants;
};
} // namespace LibRtc
