#include "Protocols/Rtcp/RtcpVideoCapturer.h"

#include "Logging/LibRtcLog.h"

namespace LibRtc
{
void FVideoCapturer::InstallIntake(const TStrongPtr<FVideoCapturer>& Capturer, FVideoFrameOutput& Output)
{
	// The holder reaches the capturer only weakly: the capturer's own holder would otherwise keep it
	// alive for ever.
	Output = FVideoFrameOutput([Weak = TWeakRef<FVideoCapturer>(Capturer)](const VideoFrame& Frame) {
		if (TStrongPtr<FVideoCapturer> Pinned = Weak.Acquire())
		{
			Pinned->OnCapturedFrame(Frame);
		}
	});
}

FVideoCapturer::FVideoCapturer(std::shared_ptr<FVideoFrameOutput> InOutput)
	: FrameOutput(std::move(InOutput))
{
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"FVideoCapturer ctor");
}

FVideoCapturer::~FVideoCapturer()
{
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"FVideoCapturer dtor");
	if (FrameOutput)
	{
		*FrameOutput = FVideoFrameOutput();
	}
	FrameOutput.reset();
}

FVideoAdaptation FVideoCapturer::AdaptFrame(int32 Width, int32 Height, int64)
{
	FVideoAdaptation Whole;
	Whole.OutWidth = Whole.CropWidth = Width;
	Whole.OutHeight = Whole.CropHeight = Height;
	return Whole;
}

void FVideoCapturer::OnCapturedFrame(const VideoFrame& Frame)
{
	TStrongPtr<VideoFrameBuffer> Buffer = Frame.video_frame_buffer();
	if (!Buffer)
	{
		return;
	}
	int64 TimeUs = 0;
	{
		std::lock_guard Lock(AlignerMutex);
		TimeUs = Aligner.TranslateTimestamp(Frame.timestamp_us(), TimeMicros());
	}
	const FVideoAdaptation Adapted = AdaptFrame(Buffer->width(), Buffer->height(), TimeUs);
	if (Adapted.bDrop)
	{
		return;
	}
	// The application's frame in the form the crop, scale and turn below read, still unwrapped.
	if (const auto* Adapter = dynamic_cast<const FVideoFrameBufferAdapter*>(Buffer.Get()))
	{
		if (Adapter->type() == VideoFrameBuffer::Type::kI420)
		{
			Buffer = FI420FrameBufferAdapter::Create(Adapter->GetFrame());
		}
		else if (Adapter->type() == VideoFrameBuffer::Type::kI010)
		{
			Buffer = MakeStrong<FI010FrameBufferAdapter>(Adapter->GetFrame());
		}
	}
	if (Adapted.OutWidth != Buffer->width() || Adapted.OutHeight != Buffer->height())
	{
		if (const I420BufferInterface* Source = Buffer->GetI420())
		{
			TStrongPtr<I420Buffer> Scaled = I420Buffer::Create(Adapted.OutWidth, Adapted.OutHeight);
			if (Scaled)
			{
				Scaled->CropAndScaleFrom(*Source, Adapted.CropX, Adapted.CropY, Adapted.CropWidth, Adapted.CropHeight);
				Buffer = Scaled;
			}
		}
		else if (const I010BufferInterface* Source10 = Buffer->GetI010())
		{
			TStrongPtr<I010Buffer> Scaled = I010Buffer::Create(Adapted.OutWidth, Adapted.OutHeight);
			if (Scaled)
			{
				Scaled->CropAndScaleFrom(*Source10, Adapted.CropX, Adapted.CropY, Adapted.CropWidth, Adapted.CropHeight);
				Buffer = Scaled;
			}
		}
	}
	VideoRotation Rotation = Frame.rotation();
	if (Rotation != VideoRotation::kVideoRotation_0)
	{
		if (const I420BufferInterface* Source = Buffer->GetI420())
		{
			Buffer = I420Buffer::Rotate(*Source, Rotation);
			Rotation = VideoRotation::kVideoRotation_0;
		}
		else if (const I010BufferInterface* Source10 = Buffer->GetI010())
		{
			Buffer = I010Buffer::Rotate(*Source10, Rotation);
			Rotation = VideoRotation::kVideoRotation_0;
		}
	}
	if (!Buffer)
	{
		return;
	}
	OnFrame(VideoFrame::Builder().set_video_frame_buffer(Buffer).set_rotation(Rotation).set_timestamp_us(TimeUs).build());
}
} // namespace LibRtc
