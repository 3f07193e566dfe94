// The local video source behind the outgoing video channel: frames pushed through the channel reach
// the capturer's sinks still wrapping the application's planes when nothing has to change, as new
// pictures when the adaptation crops or scales them or when they carry a rotation (turned upright),
// and not at all when the adaptation drops them; native frames pass as they are. The capturer's
// clock follows the layer's and never runs backwards; a capturer that went leaves the channel's
// frames going nowhere.
#include "Protocols/Rtcp/RtcpVideoCapturer.h"
#include "RtcpLogLevels.h"
#include "RtcpVideoFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace LibRtc
{
namespace
{
constexpr uint8 DarkY = 60;
constexpr uint8 BrightY = 200;

// An adaptation the case chooses, and the times the capturer asked it at.
class FScriptedCapturer final : public FVideoCapturer
{
public:
	using FVideoCapturer::FVideoCapturer;

	bool bScripted = false;
	FVideoAdaptation Next;
	std::vector<int64> Times;

protected:
	FVideoAdaptation AdaptFrame(int32 Width, int32 Height, int64 TimeUs) override
	{
		Times.push_back(TimeUs);
		return bScripted ? Next : FVideoCapturer::AdaptFrame(Width, Height, TimeUs);
	}
};

// The application's 1280 x 720 picture: the left half of the luma dark, the right half bright.
struct FPicture
{
	static constexpr int32 Width = 1280;
	static constexpr int32 Height = 720;
	std::vector<uint8> I420 = std::vector<uint8>(Width * Height * 3 / 2, 128);
	std::vector<uint16> I010 = std::vector<uint16>(Width * Height * 3 / 2, 512);
	FVideoFramePlanes Planes8{};
	FVideoFramePlanes Planes16{};

	FPicture()
	{
		for (int32 Row = 0; Row < Height; ++Row)
		{
			for (int32 Column = 0; Column < Width; ++Column)
			{
				I420[Row * Width + Column] = Column < Width / 2 ? DarkY : BrightY;
				I010[Row * Width + Column] = Column < Width / 2 ? DarkY * 4 : BrightY * 4;
			}
		}
		const int32 Luma = Width * Height;
		const int32 Chroma = (Width / 2) * (Height / 2);
		Planes8 = {I420.data(), I420.data() + Luma, I420.data() + Luma + Chroma, Width, Width / 2, Width / 2};
		const auto* Bytes = reinterpret_cast<const uint8*>(I010.data());
		Planes16 = {Bytes, Bytes + 2 * Luma, Bytes + 2 * (Luma + Chroma), Width, Width / 2, Width / 2};
	}
	TStrongPtr<FRtcpVideoFrame> Frame(ESupportedVideoFrameType Type, uint16 Rotation)
	{
		FVideoBuffer Record{static_cast<int32>(Type), Width, Height, Type == ESupportedVideoFrameType::I010 ? &Planes16 : &Planes8, 5000,
			Rotation, nullptr, nullptr};
		return MakeStrong<FRtcpVideoFrame>(Type, Record);
	}
};

// The luma sample at (X, Y) of an 8-bit or 10-bit picture, in 8-bit terms.
int32 LumaAt(const VideoFrameBuffer& Buffer, int32 X, int32 Y)
{
	if (const I420BufferInterface* I420 = Buffer.GetI420())
	{
		return I420->DataY()[Y * I420->StrideY() + X];
	}
	const I010BufferInterface* I010 = Buffer.GetI010();
	return I010 ? I010->DataY()[Y * I010->StrideY() + X] / 4 : -1;
}

bool Near(int32 Value, int32 Expected)
{
	return Value >= Expected - 8 && Value <= Expected + 8;
}

enum class EDelivered
{
	Dropped,
	// The application's planes, wrapped.
	I420Wrapped,
	I010Wrapped,
	// New pixels.
	I420New,
	I010New,
	// The channel's own buffer, untouched.
	NativeAsPushed,
};

TEST(RtcpVideoCapturer, FramesAreWrappedUntilACropScaleOrTurnNeedsNewPixels)
{
	FPicture Picture;
	struct FCase
	{
		const char* Name;
		ESupportedVideoFrameType Type;
		uint16 Rotation;
		// Empty: the frame kept whole.
		std::optional<FVideoAdaptation> Adaptation;
		EDelivered Delivered;
		int32 Width;
		int32 Height;
		VideoRotation OutRotation;
		// The luma expected at the delivered picture's top left and bottom right corners.
		int32 TopLeft;
		int32 BottomRight;
	};
	const FCase Cases[] = {
		{"I420 kept whole", ESupportedVideoFrameType::I420, 0, {}, EDelivered::I420Wrapped, 1280, 720, VideoRotation::kVideoRotation_0,
			DarkY, BrightY},
		{"I420 scaled to half", ESupportedVideoFrameType::I420, 0, FVideoAdaptation{false, 640, 360, 1280, 720, 0, 0},
			EDelivered::I420New, 640, 360, VideoRotation::kVideoRotation_0, DarkY, BrightY},
		{"I420 right half cropped and scaled", ESupportedVideoFrameType::I420, 0, FVideoAdaptation{false, 320, 360, 640, 720, 640, 0},
			EDelivered::I420New, 320, 360, VideoRotation::kVideoRotation_0, BrightY, BrightY},
		// Turned clockwise: the dark left half becomes the top.
		{"I420 turned by 90", ESupportedVideoFrameType::I420, 90, {}, EDelivered::I420New, 720, 1280, VideoRotation::kVideoRotation_0,
			DarkY, BrightY},
		{"I420 turned by 180", ESupportedVideoFrameType::I420, 180, {}, EDelivered::I420New, 1280, 720,
			VideoRotation::kVideoRotation_0, BrightY, DarkY},
		{"I420 with a rotation that is no quarter turn", ESupportedVideoFrameType::I420, 45, {}, EDelivered::I420Wrapped, 1280, 720,
			VideoRotation::kVideoRotation_0, DarkY, BrightY},
		{"I010 kept whole", ESupportedVideoFrameType::I010, 0, {}, EDelivered::I010Wrapped, 1280, 720, VideoRotation::kVideoRotation_0,
			DarkY, BrightY},
		{"I010 scaled to half", ESupportedVideoFrameType::I010, 0, FVideoAdaptation{false, 640, 360, 1280, 720, 0, 0},
			EDelivered::I010New, 640, 360, VideoRotation::kVideoRotation_0, DarkY, BrightY},
		{"I010 turned by 270", ESupportedVideoFrameType::I010, 270, {}, EDelivered::I010New, 720, 1280, VideoRotation::kVideoRotation_0,
			BrightY, DarkY},
		{"native asked to scale and turned", ESupportedVideoFrameType::Native, 90, FVideoAdaptation{false, 640, 360, 1280, 720, 0, 0},
			EDelivered::NativeAsPushed, 1280, 720, VideoRotation::kVideoRotation_90, -1, -1},
		{"dropped", ESupportedVideoFrameType::I420, 0, FVideoAdaptation{true, 0, 0, 0, 0, 0, 0}, EDelivered::Dropped, 0, 0,
			VideoRotation::kVideoRotation_0, 0, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		auto Output = std::make_shared<FVideoFrameOutput>();
		TStrongPtr<FScriptedCapturer> Capturer = FVideoCapturer::Create<FScriptedCapturer>(Output);
		Capturer->bScripted = Case.Adaptation.has_value();
		Capturer->Next = Case.Adaptation.value_or(FVideoAdaptation());
		FKeptVideoFrames Sink;
		Capturer->AddOrUpdateSink(&Sink, VideoSinkWants());
		FRtcpOutgoingVideoChannel Channel(Output, nullptr);
		EXPECT_TRUE(Channel.PushFrame(Picture.Frame(Case.Type, Case.Rotation)));
		Capturer->RemoveSink(&Sink);
		if (Case.Delivered == EDelivered::Dropped)
		{
			EXPECT_TRUE(Sink.Frames.empty());
			continue;
		}
		ASSERT_EQ(Sink.Frames.size(), 1u);
		const VideoFrame& Out = Sink.Frames[0];
		const TStrongPtr<VideoFrameBuffer>& Buffer = Out.video_frame_buffer();
		ASSERT_TRUE(Buffer);
		EXPECT_EQ(Out.width(), Case.Width);
		EXPECT_EQ(Out.height(), Case.Height);
		EXPECT_EQ(Out.rotation(), Case.OutRotation);
		switch (Case.Delivered)
		{
		case EDelivered::I420Wrapped:
			ASSERT_NE(dynamic_cast<FI420FrameBufferAdapter*>(Buffer.Get()), nullptr);
			EXPECT_EQ(Buffer->GetI420()->DataY(), Picture.I420.data()) << "the planes were copied";
			break;
		case EDelivered::I010Wrapped:
			ASSERT_NE(dynamic_cast<FI010FrameBufferAdapter*>(Buffer.Get()), nullptr);
			EXPECT_EQ(Buffer->GetI010()->DataY(), Picture.I010.data()) << "the planes were copied";
			break;
		case EDelivered::I420New:
			EXPECT_NE(dynamic_cast<I420Buffer*>(Buffer.Get()), nullptr);
			break;
		case EDelivered::I010New:
			EXPECT_NE(dynamic_cast<I010Buffer*>(Buffer.Get()), nullptr);
			break;
		case EDelivered::NativeAsPushed:
			EXPECT_NE(dynamic_cast<FVideoFrameBufferAdapter*>(Buffer.Get()), nullptr);
			break;
		case EDelivered::Dropped:
			break;
		}
		if (Case.TopLeft >= 0)
		{
			EXPECT_TRUE(Near(LumaAt(*Buffer, 0, 0), Case.TopLeft)) << LumaAt(*Buffer, 0, 0);
			EXPECT_TRUE(Near(LumaAt(*Buffer, Case.Width - 1, Case.Height - 1), Case.BottomRight))
				<< LumaAt(*Buffer, Case.Width - 1, Case.Height - 1);
		}
	}
}

TEST(RtcpVideoCapturer, FramesTakeTheLayersClockAndAGoneCapturerLeavesThePushesNowhere)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	FPicture Picture;
	auto Output = std::make_shared<FVideoFrameOutput>();
	TStrongPtr<FScriptedCapturer> Capturer = FVideoCapturer::Create<FScriptedCapturer>(Output);
	EXPECT_EQ(LinesWith(Log, "FVideoCapturer"), std::vector<std::string>{"LogQNVRTC: VeryVerbose: LibRTCCore: FVideoCapturer ctor"});
	FKeptVideoFrames Sink;
	Capturer->AddOrUpdateSink(&Sink, VideoSinkWants());
	FRtcpOutgoingVideoChannel Channel(Output, nullptr);
	// Every frame carries the same capture time: the layer's clock still moves on.
	const int64 Before = TimeMicros();
	for (int Index = 0; Index < 3; ++Index)
	{
		Channel.PushFrame(Picture.Frame(ESupportedVideoFrameType::I420, 0));
	}
	const int64 After = TimeMicros();
	ASSERT_EQ(Sink.Frames.size(), 3u);
	EXPECT_GE(Sink.Frames[0].timestamp_us(), Before);
	EXPECT_LE(Sink.Frames[0].timestamp_us(), After);
	EXPECT_GT(Sink.Frames[1].timestamp_us(), Sink.Frames[0].timestamp_us());
	EXPECT_GT(Sink.Frames[2].timestamp_us(), Sink.Frames[1].timestamp_us());
	EXPECT_EQ(Capturer->Times, (std::vector<int64>{Sink.Frames[0].timestamp_us(), Sink.Frames[1].timestamp_us(), Sink.Frames[2].timestamp_us()}))
		<< "the adaptation is asked at the translated time";

	Capturer->RemoveSink(&Sink);
	Capturer = nullptr;
	EXPECT_EQ(LinesWith(Log, "FVideoCapturer dtor").size(), 1u);
	EXPECT_FALSE(Output->IsSet());
	EXPECT_TRUE(Channel.PushFrame(Picture.Frame(ESupportedVideoFrameType::I420, 0)));
	EXPECT_EQ(Sink.Frames.size(), 3u);
}

TEST(TimestampAligner, FollowsTheSystemClockNeverAheadOfItAndNeverTwiceTheSameTime)
{
	struct FStep
	{
		int64 CaptureUs;
		int64 SystemUs;
		int64 Expected;
	};
	// The first frame sets the offset; a steady clock keeps it; a capture stamp that runs ahead is
	// held at now; two frames at the same moment stay a millisecond apart.
	const FStep Steps[] = {
		{0, 1'000'000, 1'000'000},
		{33'000, 1'033'000, 1'033'000},
		{66'000, 1'050'000, 1'050'000},
		{66'500, 1'050'400, 1'051'000},
	};
	TimestampAligner Aligner;
	for (const FStep& Step : Steps)
	{
		EXPECT_EQ(Aligner.TranslateTimestamp(Step.CaptureUs, Step.SystemUs), Step.Expected) << Step.CaptureUs;
	}
}
} // namespace
} // namespace LibRtc
