// VP8 video between two layer peers: frames of a known picture pushed into one peer's local track
// arrive decoded at the other's remote track at their size and close to their picture, a new size
// included; closing with video flowing leaves no GStreamer thread. Once per process (the runtime's
// end), so it runs in a fresh copy of the program. Frames are pushed from a thread of the test's
// own, as a camera would, so the case runs under ThreadSanitizer too.
#include "GstPeerConnection.h"
#include "RtcTestPeers.h"
#include "RtcTestPicture.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

using namespace LibRtcTest;

namespace
{
// Pushes frames of the size asked for at 30 per second until stopped, as a camera would.
class FFramePump
{
public:
	explicit FFramePump(FPushSource& InSource)
		: Source(InSource)
		, Worker([this] { Run(); })
	{
	}
	~FFramePump() { Stop(); }
	void Stop()
	{
		bStop.store(true);
		if (Worker.joinable())
		{
			Worker.join();
		}
	}
	// Width and height change together: a frame pushed between two separate stores would have the
	// new width and the old height, a size nobody asked for.
	void SetSize(int InWidth, int InHeight) { Size.store(static_cast<uint64>(InWidth) << 32 | static_cast<uint32>(InHeight)); }

private:
	void Run()
	{
		auto Next = std::chrono::steady_clock::now();
		while (!bStop.load())
		{
			const uint64 Now = Size.load();
			Source.Push(static_cast<int>(Now >> 32), static_cast<int>(Now & 0xffffffffu));
			Next += std::chrono::milliseconds(33);
			std::this_thread::sleep_until(Next);
		}
	}

	FPushSource& Source;
	std::atomic<bool> bStop{false};
	std::atomic<uint64> Size{uint64{320} << 32 | 240};
	std::thread Worker;
};

// What a remote track's sink was given: the frames counted by size, and the mean planes of the last.
class FFrameRecorder final : public VideoSinkInterface<VideoFrame>
{
public:
	void OnFrame(const VideoFrame& Frame) override
	{
		const TStrongPtr<I420BufferInterface> Picture = Frame.video_frame_buffer() ? Frame.video_frame_buffer()->ToI420() : nullptr;
		std::lock_guard Lock(Mutex);
		if (!Picture)
		{
			bAllI420 = false;
			return;
		}
		const int Width = Picture->width();
		const int Height = Picture->height();
		(Width == 320 && Height == 240 ? Large : Width == 176 && Height == 144 ? Small : Other) += 1;
		if (!(Width == 320 && Height == 240) && !(Width == 176 && Height == 144))
		{
			OtherSizes += std::to_string(Width) + "x" + std::to_string(Height) + " after " + std::to_string(Large) + "+" +
				std::to_string(Small) + " ";
		}
		LeftY = Mean(Picture->DataY(), Picture->StrideY(), 0, Width / 2 - 8, Height);
		RightY = Mean(Picture->DataY(), Picture->StrideY(), Width / 2 + 8, Width, Height);
		U = Mean(Picture->DataU(), Picture->StrideU(), 0, Picture->ChromaWidth(), Picture->ChromaHeight());
		V = Mean(Picture->DataV(), Picture->StrideV(), 0, Picture->ChromaWidth(), Picture->ChromaHeight());
	}

	static double Mean(const uint8* Plane, int Stride, int FromColumn, int ToColumn, int Rows)
	{
		double Sum = 0;
		for (int Row = 0; Row < Rows; ++Row)
		{
			for (int Column = FromColumn; Column < ToColumn; ++Column)
			{
				Sum += Plane[Row * Stride + Column];
			}
		}
		return Sum / (static_cast<double>(ToColumn - FromColumn) * Rows);
	}

	std::string Describe()
	{
		return "320x240 " + std::to_string(Large) + ", 176x144 " + std::to_string(Small) + ", other " + std::to_string(Other) +
			(OtherSizes.empty() ? "" : " (" + OtherSizes + ")") + "; last means Y " + std::to_string(LeftY) + "/" + std::to_string(RightY) + " U " + std::to_string(U) + " V " +
			std::to_string(V);
	}

	std::mutex Mutex;
	int Large = 0;
	int Small = 0;
	int Other = 0;
	std::string OtherSizes;
	bool bAllI420 = true;
	double LeftY = 0;
	double RightY = 0;
	double U = 0;
	double V = 0;
};

bool NearLevel(double Measured, uint8 Expected)
{
	// VP8 at its default bitrate keeps flat areas within a few levels; the edge between the halves
	// is left out of the luma means.
	return std::abs(Measured - Expected) <= 12;
}

// A track another component made: not one the connection can send.
class FForeignVideoTrack final : public VideoTrackInterface
{
public:
	std::string id() const override { return "foreign"; }
	bool enabled() const override { return true; }
	bool set_enabled(bool bEnable) override { return bEnable; }
	void AddOrUpdateSink(VideoSinkInterface<VideoFrame>*, const VideoSinkWants&) override {}
	void RemoveSink(VideoSinkInterface<VideoFrame>*) override {}
};

std::string VideoScenario()
{
	FMismatches Mismatches;
	FFrameRecorder Recorder;
	{
		FTestPeer Alice("Alice");
		FTestPeer Bob("Bob");
		if (!Alice.Create() || !Bob.Create())
		{
			return Alice.Failure + Bob.Failure + "\n";
		}
		Mismatches.Expect(!Alice.Factory->GetSupportedVideoCodecs().empty() && Alice.Factory->GetSupportedVideoCodecs().front() == "VP8",
			"the factory does not name VP8 first");
		auto Source = MakeStrong<FPushSource>();
		Mismatches.Expect(!Alice.Factory->CreateVideoTrack("camera", nullptr), "a track was made without a source");
		TStrongPtr<VideoTrackInterface> Track = Alice.Factory->CreateVideoTrack("camera", Source);
		if (!Track)
		{
			return "no local video track\n";
		}
		Mismatches.Expect(Track->id() == "camera" && Track->kind() == "video" && Track->enabled(), "the local track is not the one asked for");
		Mismatches.Expect(Alice.Connection->AddTrack(TStrongPtr<VideoTrackInterface>(MakeStrong<FForeignVideoTrack>()), {"local"}).type() ==
				RTCErrorType::INVALID_PARAMETER,
			"a track of another component was taken");
		Mismatches.Expect(Alice.Connection->AddTrack(Track, {"local"}).ok(), "the track was not added");
		Mismatches.Expect(Alice.Connection->AddTrack(Track, {"local"}).type() == RTCErrorType::INVALID_STATE, "a second track was taken");

		FFramePump Pump(*Source);
		Alice.ConnectTo(Bob);
		Bob.ConnectTo(Alice);
		const std::string Failure = Negotiate(Alice, Bob);
		if (!Failure.empty())
		{
			return Mismatches.Lines + Failure + "\n";
		}
		TStrongPtr<VideoTrackInterface> Remote;
		Bob.WaitFor([&] {
			for (const TStrongPtr<RtpReceiverInterface>& Receiver : Bob.AddedTracks)
			{
				if (Receiver->video_track())
				{
					Mismatches.Expect(!Receiver->track(), "a video receiver gave an audio track");
					Remote = Receiver->video_track();
				}
			}
			return static_cast<bool>(Remote);
		});
		if (!Remote)
		{
			return Mismatches.Lines + "Bob got no remote video track\n";
		}
		Mismatches.Expect(Bob.Connection->GetReceivers().size() == 1, "GetReceivers does not give the remote video track");
		Remote->AddOrUpdateSink(&Recorder, VideoSinkWants());
		const auto WaitForFrames = [&](int FFrameRecorder::*Count, int Wanted) {
			for (int Attempt = 0; Attempt < 600; ++Attempt)
			{
				{
					std::lock_guard Lock(Recorder.Mutex);
					if (Recorder.*Count >= Wanted)
					{
						return true;
					}
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
			}
			return false;
		};
		Mismatches.Expect(WaitForFrames(&FFrameRecorder::Large, 10), "no 320x240 frames arrived");
		{
			std::lock_guard Lock(Recorder.Mutex);
			Mismatches.Expect(NearLevel(Recorder.LeftY, kLeftY) && NearLevel(Recorder.RightY, kRightY) && NearLevel(Recorder.U, kPictureU) &&
					NearLevel(Recorder.V, kPictureV),
				("the picture did not come through: " + Recorder.Describe()).c_str());
		}
		// A new size reaches the other side at that size.
		Pump.SetSize(176, 144);
		Mismatches.Expect(WaitForFrames(&FFrameRecorder::Small, 5), "no 176x144 frames arrived");
		{
			std::lock_guard Lock(Recorder.Mutex);
			Mismatches.Expect(Recorder.Other == 0 && Recorder.bAllI420, ("a frame of another size or form arrived: " + Recorder.Describe()).c_str());
			Mismatches.Expect(NearLevel(Recorder.LeftY, kLeftY) && NearLevel(Recorder.RightY, kRightY),
				("the resized picture did not come through: " + Recorder.Describe()).c_str());
		}
		// Closed from this thread with frames still being pushed and decoded.
		Alice.Connection->Close();
		Bob.Connection->Close();
		Remote->RemoveSink(&Recorder);
		Pump.Stop();
	}
	ShutdownRuntime();
	Mismatches.Expect(WaitForNoGStreamerThreadForTesting(), "a GStreamer thread was left");
	return Mismatches.Lines;
}
} // namespace

TEST(RtcVideoConcurrency, Vp8FramesReachTheOtherPeerDecodedAtTheirSizeAndClosingLeavesNoThread)
{
	ExpectInFreshProcess(&VideoScenario);
}
