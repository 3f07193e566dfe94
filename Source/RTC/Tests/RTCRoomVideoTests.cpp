// A room's video part on the fake real-time library: every outgoing frame is released exactly once
// (before SendVideo returns when the library does not keep it), the refusals, the frame-format
// operations the library has no formats for, and received frames, which only the room's
// participants' reach the subscribers and which are released in every case.
#include "RTCRoomTestSupport.h"

#include "ChannelManagers/VideoChannelManager.h"
#include "Events/ReceivedVideoFrame.h"
#include "Protocols/Rtcp/RtcpVideoFrame.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCRoom.h"
#include "RTCSubClients.h"

using namespace RTCTest;

namespace
{
// The library's video entry point as it treats a room without an own video channel: a frame type
// it does not know is refused (4) before it takes the frame; any other frame is taken and let go at
// once (its release runs) for want of a channel (6001).
class FFakeVideoChannelManager final : public LibRtc::FVideoChannelManager
{
public:
	FFakeVideoChannelManager()
		: LibRtc::FVideoChannelManager(nullptr, nullptr, nullptr, nullptr)
	{
	}
	LibRtc::EResultCode PushVideo(uint64, uint64, const LibRtc::FVideoBuffer& Buffer) override
	{
		if (Buffer.FrameType < 1 || Buffer.FrameType > 3)
		{
			return LibRtc::EResultCode::InvalidParameters;
		}
		Buffer.Release(Buffer.ReleaseClientData);
		return LibRtc::EResultCode::UnknownConference;
	}
};
const bool GVideoManagerInstalled = LibRtc::InstallServiceForTesting<LibRtc::FVideoChannelManager>(MakeStrong<FFakeVideoChannelManager>());

class RTCRoomVideoTest : public FRTCRoomFixture
{
protected:
	FRTCVideoClient& Video() { return **static_cast<TStrongPtr<FRTCVideoClient>*>(Client(Platform)->GetVideoInterface()); }

	static void QNV_CALL OnReleased(const QNV_RTCVideo_VideoReleaseInfo* Info)
	{
		RTCRoomVideoTest& Test = *static_cast<RTCRoomVideoTest*>(Info->ClientData);
		Test.Released.push_back(static_cast<const char*>(Info->ReleaseClientData));
	}
	static void QNV_CALL OnFrame(const QNV_RTCVideo_VideoReceivedCallbackInfo* Info)
	{
		RTCRoomVideoTest& Test = *static_cast<RTCRoomVideoTest*>(Info->ClientData);
		Test.Frames.push_back(Test.Who(Info->ParticipantId) + " v" + std::to_string(Info->Frame->ApiVersion) + " " +
							  std::to_string(Info->Frame->PictureDescription[1] & 0xFFFFFFFFu) + "x" +
							  std::to_string(Info->Frame->PictureDescription[1] >> 32));
	}

	QNV_RTCVideo_VideoBuffer Buffer(const char* Name, int32 Version = 1, int32 Type = 1) const
	{
		QNV_RTCVideo_VideoBuffer Frame{};
		Frame.ApiVersion = Version;
		Frame.FrameType = Type;
		Frame.PictureDescription[0] = static_cast<uint64>(reinterpret_cast<uintptr_t>(&Planes));
		Frame.PictureDescription[1] = (uint64(240) << 32) | 320u;
		Frame.ReleaseClientData = const_cast<char*>(Name);
		return Frame;
	}

	std::vector<std::string> Released;
	std::vector<std::string> Frames;
	// A 320x240 I420 picture.
	std::vector<uint8> Luma = std::vector<uint8>(320 * 240, 16);
	std::vector<uint8> Chroma = std::vector<uint8>(160 * 120, 128);
	LibRtc::FVideoFramePlanes Planes{Luma.data(), Chroma.data(), Chroma.data(), 320, 160, 160};
};

// Each row sends one frame; its release has run before SendVideo returned, once.
TEST_F(RTCRoomVideoTest, EveryFrameIsReleasedOnceWhateverTheResult)
{
	ASSERT_TRUE(GVideoManagerInstalled);
	Connected();
	ASSERT_EQ(Video().SetVideoReleaseCallback(QNV_RTCVideo_SetVideoReleaseCallbackOptions{1, &OnReleased}, this), QNV_Success);
	EXPECT_EQ(Video().SetVideoReleaseCallback(QNV_RTCVideo_SetVideoReleaseCallbackOptions{2, nullptr}, this), QNV_IncompatibleVersion);
	struct FCase
	{
		const char* Label;
		int32 Version;
		QNV_RTCVideo_VideoBuffer Frame;
		const char* Room;
		QNV_EResult Expected;
	};
	QNV_RTCVideo_VideoBuffer NoPicture = Buffer("no picture");
	NoPicture.PictureDescription[0] = 0;
	const FCase Cases[] = {
		{"joined room", 1, Buffer("joined room"), "R", QNV_NotFound},
		{"frame type 7", 1, Buffer("frame type 7", 1, 7), "R", QNV_InvalidParameters},
		{"frame version 3", 1, Buffer("frame version 3", 3), "R", QNV_IncompatibleVersion},
		{"frame version 2", 1, Buffer("frame version 2", 2), "R", QNV_NotFound},
		{"options version 2", 2, Buffer("options version 2"), "R", QNV_IncompatibleVersion},
		{"no picture", 1, NoPicture, "R", QNV_InvalidParameters},
		{"no room name", 1, Buffer("no room name"), "", QNV_InvalidParameters},
		{"another room", 1, Buffer("another room"), "S", QNV_NotFound},
	};
	for (const FCase& Case : Cases)
	{
		Released.clear();
		const QNV_RTCVideo_SendVideoOptions Options{Case.Version, User, Case.Room, &Case.Frame};
		EXPECT_EQ(Video().SendVideo(Options), Case.Expected) << Case.Label;
		EXPECT_EQ(Released, std::vector<std::string>({Case.Label})) << Case.Label;
	}
	Released.clear();
	const QNV_RTCVideo_SendVideoOptions NoBuffer{1, User, "R", nullptr};
	EXPECT_EQ(Video().SendVideo(NoBuffer), QNV_InvalidParameters);
	EXPECT_TRUE(Released.empty());

	// Without a release callback a frame is let go without a call (and without a leak).
	ASSERT_EQ(Video().SetVideoReleaseCallback(QNV_RTCVideo_SetVideoReleaseCallbackOptions{1, nullptr}, nullptr), QNV_Success);
	const QNV_RTCVideo_VideoBuffer Quiet = Buffer("quiet");
	const QNV_RTCVideo_SendVideoOptions Options{1, User, "R", &Quiet};
	EXPECT_EQ(Video().SendVideo(Options), QNV_NotFound);
	EXPECT_TRUE(Released.empty());
}

TEST_F(RTCRoomVideoTest, TheFrameFormatOperationsHaveNoFormatsHere)
{
	Connected();
	for (const int32 Version : {1, 2})
	{
		const QNV_RTCVideo_FrameFormatOptions Options{Version, nullptr};
		const QNV_EResult Expected = Version == 1 ? QNV_InvalidParameters : QNV_IncompatibleVersion;
		EXPECT_EQ(Video().CreateOutgoingVideoFrameFormat(Options), Expected);
		EXPECT_EQ(Video().SetAdaptVideoFrameCallback(Options), Expected);
		EXPECT_EQ(Video().SetVideoAllocationCallback(Options, this), Expected);
	}
}

// A participant's frame reaches the subscribers as a version-2 record; a stranger's does not; both
// are released.
TEST_F(RTCRoomVideoTest, ReceivedFramesOfStrangersAreReleasedWithoutACallback)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	Arrive(*Guardian, {Remote});
	const QNV_RTCVideo_AddNotifyVideoReceivedOptions Options{1, User, "R"};
	ASSERT_NE(Video().AddNotifyVideoReceived(Options, this, &OnFrame), 0u);
	const QNV_RTCVideo_AddNotifyVideoReceivedOptions Old{2, User, "R"};
	EXPECT_EQ(Video().AddNotifyVideoReceived(Old, this, &OnFrame), 0u);
	int Releases = 0;
	for (const QNV_ProductUserId From : {Third, Remote})
	{
		LibRtc::FReceivedVideoFrame Frame(nullptr);
		Frame.Width = 640;
		Frame.Height = 480;
		Frame.Release = [&Releases] { ++Releases; };
		Conference(*Guardian).Description.NotifyVideoFrameReceived.Invoke(0, 0, ProductUserIdToString(From), Frame);
	}
	EXPECT_EQ(Frames, std::vector<std::string>({"remote v2 640x480"}));
	EXPECT_EQ(Releases, 2);
}
} // namespace
