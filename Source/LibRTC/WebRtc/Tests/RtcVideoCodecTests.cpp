// Each video codec whose elements load here, between two layer peers whose encoder factory lists
// that codec alone: a picture pushed at one peer arrives decoded at the other with its content
// (dark and bright halves, flat chroma), not only as a frame. Small pictures and few frames keep
// the cases short.
#include "RtcTestPeers.h"
#include "RtcTestPicture.h"
#include "RtcVideoCodecs.h"
#include "RtcVideoEngine.h"
#include "VideoCodecs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace LibRtcTest;

namespace
{
constexpr int kWidth = 96;
constexpr int kHeight = 64;
// The layer's encoder factory narrowed to one of its formats.
class FOneFormatEncoders final : public VideoEncoderFactory
{
public:
	explicit FOneFormatEncoders(SdpVideoFormat InFormat)
		: Format(std::move(InFormat))
	{
	}
	std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {Format}; }
	CodecSupport QueryVideoEncoder(const SdpVideoFormat& Asked) const override { return {ListsVideoCodec({Format}, Asked), false}; }

private:
	SdpVideoFormat Format;
};

// The frames a remote track gave whose picture is the pushed one, at 8 bits (a 10-bit picture's
// samples are four times the 8-bit level), and a description of the last that was not.
class FPatternRecorder final : public VideoSinkInterface<VideoFrame>
{
public:
	void OnFrame(const VideoFrame& Frame) override
	{
		const TStrongPtr<VideoFrameBuffer>& Buffer = Frame.video_frame_buffer();
		std::string Seen;
		bool bMatches = false;
		if (const I010BufferInterface* Deep = Buffer ? Buffer->GetI010() : nullptr)
		{
			bMatches = Matches(Deep->DataY(), Deep->StrideY(), Deep->DataU(), Deep->StrideU(), Deep->DataV(), Deep->StrideV(),
				Deep->width(), Deep->height(), 4, Seen);
		}
		else if (const TStrongPtr<I420BufferInterface> Picture = Buffer ? Buffer->ToI420() : nullptr)
		{
			bMatches = Matches(Picture->DataY(), Picture->StrideY(), Picture->DataU(), Picture->StrideU(), Picture->DataV(),
				Picture->StrideV(), Picture->width(), Picture->height(), 1, Seen);
		}
		std::lock_guard Lock(Mutex);
		(bMatches ? Matching : Other) += 1;
		if (!bMatches)
		{
			LastOther = Seen;
		}
	}

	template <typename TSample>
	static bool Matches(const TSample* Y, int StrideY, const TSample* U, int StrideU, const TSample* V, int StrideV, int Width, int Height,
		int Scale, std::string& Seen)
	{
		const auto Mean = [](const TSample* Plane, int Stride, int From, int To, int Rows) {
			double Sum = 0;
			for (int Row = 0; Row < Rows; ++Row)
			{
				for (int Column = From; Column < To; ++Column)
				{
					Sum += Plane[Row * Stride + Column];
				}
			}
			return Sum / (static_cast<double>(To - From) * Rows);
		};
		if (Width != kWidth || Height != kHeight)
		{
			Seen = std::to_string(Width) + "x" + std::to_string(Height);
			return false;
		}
		// The edge between the halves is left out of the luma means.
		const double Left = Mean(Y, StrideY, 0, Width / 2 - 8, Height) / Scale;
		const double Right = Mean(Y, StrideY, Width / 2 + 8, Width, Height) / Scale;
		const double MeanU = Mean(U, StrideU, 0, (Width + 1) / 2, (Height + 1) / 2) / Scale;
		const double MeanV = Mean(V, StrideV, 0, (Width + 1) / 2, (Height + 1) / 2) / Scale;
		Seen = "Y " + std::to_string(Left) + "/" + std::to_string(Right) + " U " + std::to_string(MeanU) + " V " + std::to_string(MeanV);
		const auto Near = [](double Measured, uint8 Expected) { return std::abs(Measured - Expected) <= 12; };
		return Near(Left, kLeftY) && Near(Right, kRightY) && Near(MeanU, kPictureU) && Near(MeanV, kPictureV);
	}

	std::mutex Mutex;
	int Matching = 0;
	int Other = 0;
	std::string LastOther;
};

std::string FormatName(const SdpVideoFormat& Format)
{
	std::string Name = Format.name;
	for (const auto& [Key, Value] : Format.parameters)
	{
		Name += " " + Key + "=" + Value;
	}
	return Name;
}
} // namespace

TEST(RtcVideoCodecs, EachLoadedCodecCarriesThePictureBetweenTwoLayerPeers)
{
	const std::vector<SdpVideoFormat> Carried = CarriedVideoFormats(*CreateBuiltinVideoEncoderFactory(), *CreateBuiltinVideoDecoderFactory());
	ASSERT_FALSE(Carried.empty());
	for (const SdpVideoFormat& Format : Carried)
	{
		SCOPED_TRACE(FormatName(Format));
		FPeerOptions Options;
		Options.VideoEncoders = MakeStrong<FOneFormatEncoders>(Format);
		FTestPeer Alice("Alice", Options);
		FTestPeer Bob("Bob", Options);
		ASSERT_TRUE(Alice.Create() && Bob.Create()) << Alice.Failure << Bob.Failure;
		EXPECT_EQ(Alice.Factory->GetSupportedVideoCodecs(), std::vector<std::string>{Format.name});
		auto Source = MakeStrong<FPushSource>();
		ASSERT_TRUE(Alice.Connection->AddTrack(Alice.Factory->CreateVideoTrack("camera", Source), {"local"}).ok());
		Alice.ConnectTo(Bob);
		Bob.ConnectTo(Alice);
		ASSERT_EQ(Negotiate(Alice, Bob), "");
		TStrongPtr<VideoTrackInterface> Remote;
		ASSERT_TRUE(Bob.WaitFor([&] {
			for (const TStrongPtr<RtpReceiverInterface>& Receiver : Bob.AddedTracks)
			{
				Remote = Remote ? Remote : Receiver->video_track();
			}
			return static_cast<bool>(Remote);
		}));
		FPatternRecorder Recorder;
		Remote->AddOrUpdateSink(&Recorder, VideoSinkWants());
		// At 30 frames a second until three frames with the picture arrived.
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		bool bArrived = false;
		while (!bArrived && std::chrono::steady_clock::now() < Deadline)
		{
			Source->Push(kWidth, kHeight);
			std::this_thread::sleep_for(std::chrono::milliseconds(33));
			std::lock_guard Lock(Recorder.Mutex);
			bArrived = Recorder.Matching >= 3;
		}
		{
			std::lock_guard Lock(Recorder.Mutex);
			EXPECT_TRUE(bArrived) << Recorder.Matching << " frames with the picture, " << Recorder.Other << " without; last: " << Recorder.LastOther;
		}
		Alice.Connection->Close();
		Bob.Connection->Close();
		Remote->RemoveSink(&Recorder);
	}
}
