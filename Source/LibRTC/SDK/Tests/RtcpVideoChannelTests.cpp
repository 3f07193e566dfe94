// The RTCP video channels over a fake video track: what a pushed application frame looks like to the
// layer (type, size, rotation, an I420 view over the application's own planes only for I420), that
// the view keeps the frame alive after everything else let go, and what the incoming channel's
// callback receives for each kind of decoded picture, until the channel is released.
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "RtcpLogLevels.h"
#include "RtcpVideoFakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace LibRtc
{
namespace
{
// A picture of a kind the channel cannot read planes from.
class FNativePicture final : public VideoFrameBuffer
{
public:
	Type type() const override { return Type::kNative; }
	int width() const override { return 320; }
	int height() const override { return 180; }
	// Returns no view, so a reader that relies on this conversion gets no planes, while the size
	// above can still be reported.
	TStrongPtr<I420BufferInterface> ToI420() override { return {}; }
};

// Records what a channel sends to its output. The callback captures this object's address, so it
// must not be copied or moved, and it must outlive any channel that still pushes into the output.
struct FPushed
{
	std::vector<VideoFrame> Frames;
	std::shared_ptr<FVideoFrameOutput> Output =
		std::make_shared<FVideoFrameOutput>([this](const VideoFrame& Frame) { Frames.push_back(Frame); });
};

TEST(RtcpOutgoingVideoChannel, PushedFramesReachTheSourceWrappedNotCopied)
{
	TStrongPtr<FRtcpClient> Client = MakeStrong<FRtcpClient>();
	// Static because 616642 bytes are a lot for a stack. The three planes need 308321 + 2 * 77361
	// = 463043 of them.
	static uint8 Pixels[641 * 481 * 2];
	// The odd size makes the chroma rounding visible: 641 x 481 has chroma planes of 321 x 241,
	// where plain halving would give 320 x 240. U starts at 308321 and V at 385682.
	const FVideoFramePlanes Planes{Pixels, Pixels + 641 * 481, Pixels + 641 * 481 + 321 * 241, 641, 321, 321};
	struct FCase
	{
		int32 FrameType;
		uint16 Rotation;
		VideoFrameBuffer::Type Type;
		VideoRotation Expected;
	};
	// Only quarter turns survive: 45 becomes 0, and 630 is reduced by a full turn to 270. The
	// frame types 0, 1 and 2 stand for I420, I010 and native.
	const FCase Cases[] = {
		{0, 45, VideoFrameBuffer::Type::kI420, VideoRotation::kVideoRotation_0},
		{0, 90, VideoFrameBuffer::Type::kI420, VideoRotation::kVideoRotation_90},
		{0, 630, VideoFrameBuffer::Type::kI420, VideoRotation::kVideoRotation_270},
		{1, 180, VideoFrameBuffer::Type::kI010, VideoRotation::kVideoRotation_180},
		{2, 0, VideoFrameBuffer::Type::kNative, VideoRotation::kVideoRotation_0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << "type " << Case.FrameType << " rotation " << Case.Rotation);
		// New for each case, so that exactly one frame is expected below.
		FPushed Pushed;
		TStrongPtr<FFakeVideoTrack> Track = MakeStrong<FFakeVideoTrack>();
		FRtcpOutgoingVideoChannel Channel(Pushed.Output, Track);
		FVideoBuffer Record{Case.FrameType, 641, 481, &Planes, 42, Case.Rotation, nullptr, nullptr};
		EXPECT_TRUE(Channel.PushFrame(Client->CreateVideoFrame(Case.FrameType, Record)));
		ASSERT_EQ(Pushed.Frames.size(), 1u);
		const VideoFrame& Frame = Pushed.Frames[0];
		EXPECT_EQ(Frame.rotation(), Case.Expected);
		// The channel passes the application's time on unchanged when a plain callback receives
		// the frame.
		EXPECT_EQ(Frame.timestamp_us(), 42);
		EXPECT_EQ(Frame.width(), 641);
		EXPECT_EQ(Frame.height(), 481);
		EXPECT_EQ(Frame.video_frame_buffer()->type(), Case.Type);
		// Null even for an I420 frame: the wrapper does not offer its planes directly, and a
		// reader has to ask ToI420 for the view.
		EXPECT_EQ(Frame.video_frame_buffer()->GetI420(), nullptr);
		TStrongPtr<I420BufferInterface> View = Frame.video_frame_buffer()->ToI420();
		ASSERT_EQ(static_cast<bool>(View), Case.Type == VideoFrameBuffer::Type::kI420);
		if (View)
		{
			EXPECT_EQ(View->ChromaWidth(), 321);
			EXPECT_EQ(View->ChromaHeight(), 241);
			// Pointer equality, not equal content, is what proves that nothing was copied.
			EXPECT_EQ(View->DataY(), Pixels);
			EXPECT_EQ(View->DataV(), Planes.DataV);
			EXPECT_EQ(View->StrideU(), 321);
			// A view converts to itself, so asking again does not stack another wrapper on top.
			EXPECT_EQ(View->ToI420().Get(), View.Get());
			EXPECT_EQ(View->GetI420(), View.Get());
		}
	}
}

TEST(RtcpOutgoingVideoChannel, AnI420ViewKeepsTheFrameUntilTheEncoderDropsIt)
{
	TStrongPtr<FRtcpClient> Client = MakeStrong<FRtcpClient>();
	// A 4 x 2 picture: 8 luma bytes, then 2 for U at offset 8 and 2 for V at offset 10. Only the
	// first byte is 7, which the read below looks for.
	uint8 Pixels[4 * 2 + 2 * 2] = {7};
	const FVideoFramePlanes Planes{Pixels, Pixels + 8, Pixels + 10, 4, 2, 2};
	int Releases = 0;
	TStrongPtr<I420BufferInterface> View;
	{
		FPushed Pushed;
		FRtcpOutgoingVideoChannel Channel(Pushed.Output, nullptr);
		// The last two fields are the release callback and its argument, so Releases shows when
		// the application's planes are given back.
		FVideoBuffer Record{0, 4, 2, &Planes, 0, 0, &CountVideoRelease, &Releases};
		Channel.PushFrame(Client->CreateVideoFrame(0, Record));
		// The view is taken inside the scope and kept outside it, which leaves it as the last
		// holder of the frame.
		View = Pushed.Frames.at(0).video_frame_buffer()->ToI420();
	}
	// Channel, adapter and layer frame are gone; the encoder still reads through its view.
	EXPECT_EQ(Releases, 0);
	EXPECT_EQ(View->width(), 4);
	EXPECT_EQ(View->DataY()[0], 7);
	// Dropping the last view gives the planes back, and exactly once.
	View.Reset();
	EXPECT_EQ(Releases, 1);
}

TEST(RtcpOutgoingVideoChannel, MuteDisablesTheTrackAndAFrameWithoutOutputIsStillTaken)
{
	TStrongPtr<FFakeVideoTrack> Track = MakeStrong<FFakeVideoTrack>();
	// An output with no callback set, as opposed to a null output pointer.
	FRtcpOutgoingVideoChannel Channel(std::make_shared<FVideoFrameOutput>(), Track);
	Channel.SetMuted(true);
	EXPECT_FALSE(Track->bEnabled);
	Channel.SetMuted(false);
	EXPECT_TRUE(Track->bEnabled);
	int Releases = 0;
	FVideoBuffer Record{2, 2, 2, nullptr, 0, 0, &CountVideoRelease, &Releases};
	// True although nobody receives the frame. The temporary frame ends with this statement, so a
	// count of 1 on the next line means the channel kept no reference.
	EXPECT_TRUE(Channel.PushFrame(MakeStrong<FRtcpVideoFrame>(ESupportedVideoFrameType::Native, Record)));
	EXPECT_EQ(Releases, 1);
}

// Takes ownership of the delivered frames, so that they can be examined after the callback has
// returned.
struct FReceived
{
	std::vector<std::unique_ptr<FDecodedVideoFrame>> Kept;
	int Calls = 0;
};

TEST(RtcpIncomingVideoChannel, DecodedPicturesReachTheCallbackWithTheirFormatAndPlanes)
{
	TStrongPtr<I420Buffer> I420 = I420Buffer::Create(64, 36);
	TStrongPtr<I010Buffer> I010 = I010Buffer::Create(64, 36);
	struct FCase
	{
		const char* Name;
		TStrongPtr<VideoFrameBuffer> Picture;
		int32 Rotation;
		EVideoPixelFormat Format;
		// Null marks a case in which the frame must offer no planes at all.
		const uint8* DataY;
		int32 StrideU;
		uint16 ExpectedRotation;
	};
	// Expected pointers are those of the source buffers, so a copy would fail the case. The I010
	// stride is the buffer's own, counted in 16-bit samples and not doubled for bytes. A rotation
	// of 45 is again reported as 0.
	const FCase Cases[] = {
		{"I420", I420, 90, EVideoPixelFormat::I420, I420->DataY(), I420->StrideU(), 90},
		{"I010", I010, 270, EVideoPixelFormat::I010, reinterpret_cast<const uint8*>(I010->DataY()), I010->StrideU(), 270},
		{"native", MakeStrong<FNativePicture>(), 45, EVideoPixelFormat::Native, nullptr, 0, 0},
		// A picture the decoder adapter already wrapped is not wrapped again.
		{"wrapped I420", MakeStrong<FDecodedVideoBuffer>(I420), 180, EVideoPixelFormat::I420, I420->DataY(),
			I420->StrideU(), 180},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FFakeVideoTrack> Track = MakeStrong<FFakeVideoTrack>();
		FReceived Received;
		TStrongPtr<FRtcpIncomingVideoChannel> Channel = FRtcpIncomingVideoChannel::Create(
			Track, [&Received](std::unique_ptr<FDecodedVideoFrame>& Frame) {
				++Received.Calls;
				// The callback gets the pointer by reference; moving from it is how the
				// application takes the frame.
				Received.Kept.push_back(std::move(Frame));
			});
		EXPECT_TRUE(Track->Sinks.empty()) << "attached only by AttachSink";
		Channel->AttachSink();
		ASSERT_EQ(Track->Sinks.size(), 1u);
		// The sink does not ask for frames already turned upright, which is why a rotation can
		// still arrive and has to be passed on.
		EXPECT_FALSE(Track->LastWants.rotation_applied);
		EXPECT_EQ(Track->LastWants.max_pixel_count, VideoSinkWants().max_pixel_count);
		Track->Deliver(
			VideoFrame::Builder().set_video_frame_buffer(Case.Picture).set_timestamp_us(777).set_rotation(Case.Rotation).build());
		ASSERT_EQ(Received.Kept.size(), 1u);
		FDecodedVideoFrame& Frame = *Received.Kept[0];
		// Width and height are those of the stored picture: turned by 90, it is still reported as
		// 64 x 36.
		EXPECT_EQ(Frame.Width(), Case.Picture->width());
		EXPECT_EQ(Frame.Height(), Case.Picture->height());
		EXPECT_EQ(Frame.PixelFormat(), Case.Format);
		EXPECT_EQ(Frame.TimestampUs(), 777);
		EXPECT_EQ(Frame.Rotation(), Case.ExpectedRotation);
		const FVideoFramePlanes* Planes = Frame.Planes();
		ASSERT_EQ(Planes != nullptr, Case.DataY != nullptr);
		if (Planes)
		{
			EXPECT_EQ(Planes->DataY, Case.DataY);
			EXPECT_EQ(Planes->StrideU, Case.StrideU);
		}
	}
}

// Follows one channel from creation through attachment to release, sending the same frame at each
// stage. The call count may rise only while the sink is attached.
TEST(RtcpIncomingVideoChannel, AReleasedChannelRemovesItsSinkAndCallsNothingMore)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	TStrongPtr<FFakeVideoTrack> Track = MakeStrong<FFakeVideoTrack>();
	int Calls = 0;
	// A callback that leaves the frame untaken: the channel deletes it (the leak check sees it).
	TStrongPtr<FRtcpIncomingVideoChannel> Channel =
		FRtcpIncomingVideoChannel::Create(Track, [&Calls](std::unique_ptr<FDecodedVideoFrame>&) { ++Calls; });
	const VideoFrame Frame = VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(2, 2)).build();
	// Before its sink is attached the channel hears nothing, even from a sink the track calls.
	Track->Deliver(Frame);
	// Creating the channel must not attach it, so no such line may be logged yet.
	EXPECT_TRUE(LinesWith(Log, "AsyncAddSink").empty());
	Channel->AttachSink();
	EXPECT_EQ(LinesWith(Log, "AsyncAddSink"), std::vector<std::string>{"LogQNVRTC: Verbose: LibRTCVideo: AsyncAddSink"});
	Track->Deliver(Frame);
	EXPECT_EQ(Calls, 1);
	EXPECT_TRUE(LinesWith(Log, "AsyncRemoveSink").empty());
	// This is the last strong reference. The track's sink list is already empty on the next line,
	// so the removal is complete when this returns, despite the "Async" in the log text.
	Channel.Reset();
	EXPECT_TRUE(Track->Sinks.empty());
	EXPECT_EQ(LinesWith(Log, "AsyncRemoveSink").size(), 1u);
	Track->Deliver(Frame);
	EXPECT_EQ(Calls, 1);

	// A sink whose channel is gone drops what a late delivery still brings.
	FRtcpVideoSink Orphan(Track, TWeakRef<FRtcpIncomingVideoChannel>());
	// Called directly, since the track no longer has a sink to deliver to. The weak reference is
	// empty, so the frame has no channel to go to.
	Orphan.OnFrame(Frame);
	EXPECT_EQ(Calls, 1);
	// Without a track there is nothing to attach to, and Create returns null instead of a channel.
	EXPECT_FALSE(FRtcpIncomingVideoChannel::Create(nullptr, [](std::unique_ptr<FDecodedVideoFrame>&) {}));
}
} // namespace
} // namespace LibRtc
