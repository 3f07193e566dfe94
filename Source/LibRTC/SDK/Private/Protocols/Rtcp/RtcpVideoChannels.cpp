#include "Protocols/Rtcp/RtcpVideoChannels.h"

#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpClient.h"

namespace LibRtc
{
FRtcpOutgoingVideoChannel::FRtcpOutgoingVideoChannel(
	std::shared_ptr<FVideoFrameOutput> InOutput, TStrongPtr<VideoTrackInterface> InTrack)
	: FrameOutput(std::move(InOutput))
	, Track(std::move(InTrack))
{
}

FRtcpOutgoingVideoChannel::~FRtcpOutgoingVideoChannel() = default;

bool FRtcpOutgoingVideoChannel::PushFrame(TStrongPtr<FRtcpVideoFrame> Frame)
{
	if (Frame && FrameOutput && FrameOutput->IsSet())
	{
		FrameOutput->Invoke(MakeOutgoingVideoFrame(Frame));
	}
	return true;
}

void FRtcpOutgoingVideoChannel::SetMuted(bool bMuted)
{
	if (Track)
	{
		Track->set_enabled(!bMuted);
	}
}

TStrongPtr<FRtcpIncomingVideoChannel> FRtcpIncomingVideoChannel::Create(
	TStrongPtr<VideoTrackInterface> RemoteTrack, FRtcpVideoFrameCallback OnVideoFrame, TWeakRef<FRtcpClient> Client)
{
	if (!RemoteTrack)
	{
		return nullptr;
	}
	TStrongPtr<FRtcpIncomingVideoChannel> Channel =
		AdoptReleasedOnSignaling(new FRtcpIncomingVideoChannel(std::move(OnVideoFrame)), std::move(Client), EDeferredRelease::FromAnyOtherThread);
	Channel->WeakSelf = TWeakRef<FRtcpIncomingVideoChannel>(Channel);
	TStrongPtr<FRtcpVideoSink> Sink = MakeStrong<FRtcpVideoSink>(std::move(RemoteTrack), TWeakRef<FRtcpIncomingVideoChannel>());
	Sink->WeakSelf = TWeakRef<FRtcpVideoSink>(Sink);
	Channel->Sink = std::move(Sink);
	return Channel;
}

void FRtcpIncomingVideoChannel::AttachSink()
{
	if (!Sink || !Sink->Track)
	{
		return;
	}
	Sink->Target = WeakSelf;
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Video, u"AsyncAddSink");
	Sink->Track->AddOrUpdateSink(Sink.Get(), VideoSinkWants());
}

FRtcpIncomingVideoChannel::FRtcpIncomingVideoChannel(FRtcpVideoFrameCallback InOnVideoFrame)
	: OnVideoFrame(std::move(InOnVideoFrame))
{
}

FRtcpIncomingVideoChannel::~FRtcpIncomingVideoChannel()
{
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Video, u"AsyncRemoveSink");
	// The track stops calling the sink before its target is cleared: a frame being delivered finds
	// the weak target either still alive or empty, never half destroyed.
	if (Sink)
	{
		if (Sink->Track)
		{
			Sink->Track->RemoveSink(Sink.Get());
		}
		Sink->Target = TWeakRef<FRtcpIncomingVideoChannel>();
		Sink = nullptr;
	}
	OnVideoFrame = FRtcpVideoFrameCallback();
}

FRtcpVideoSink::FRtcpVideoSink(TStrongPtr<VideoTrackInterface> InTrack, TWeakRef<FRtcpIncomingVideoChannel> InTarget)
	: Track(std::move(InTrack))
	, Target(std::move(InTarget))
{
}

void FRtcpVideoSink::OnFrame(const VideoFrame& Frame)
{
	TStrongPtr<FRtcpIncomingVideoChannel> Channel = Target.Acquire();
	if (!Channel || !Channel->OnVideoFrame.IsSet() || !Frame.video_frame_buffer())
	{
		return;
	}
	// The decoder adapter has normally wrapped the picture already; a frame from anywhere else is
	// wrapped here, so the callback always sees one kind of buffer and never a wrapper of a wrapper.
	const TStrongPtr<VideoFrameBuffer>& Delivered = Frame.video_frame_buffer();
	TStrongPtr<FDecodedVideoBuffer> Buffer;
	if (auto* Wrapped = dynamic_cast<FDecodedVideoBuffer*>(Delivered.Get()))
	{
		Buffer = TWeakRef<FDecodedVideoBuffer>(TWeakRef<VideoFrameBuffer>(Delivered), Wrapped).Acquire();
	}
	else
	{
		Buffer = MakeStrong<FDecodedVideoBuffer>(Delivered);
	}
	auto Decoded = std::make_unique<FDecodedVideoFrame>(std::move(Buffer), Frame.timestamp_us(), Frame.rotation());
	Channel->OnVideoFrame.Invoke(Decoded);
}
} // namespace LibRtc
