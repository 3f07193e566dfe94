// The client's outgoing video frames: which frame types it takes, what the frame keeps of the
// application's record, and that the application's release callable runs exactly once, when the
// last holder lets go (and not at all for a refused type, whose record stays the caller's).
#include "Protocols/Rtcp/RtcpClient.h"
#include "RtcpVideoFakes.h"

#include <gtest/gtest.h>

namespace LibRtc
{
namespace
{
TEST(RtcpVideoFrame, CreateTakesTheThreeFormsAndNormalisesTheRotation)
{
	TStrongPtr<FRtcpClient> Client = MakeStrong<FRtcpClient>();
	const uint8 Pixels[8] = {};
	struct FCase
	{
		int32 FrameType;
		uint16 Rotation;
		bool bMade;
		int32 ExpectedRotation;
	};
	const FCase Cases[] = {
		{0, 90, true, 90},
		{1, 450, true, 90},
		{2, 359, true, 359},
		{0, 720, true, 0},
		{0, 65535, true, 65535 % 360},
		{3, 0, false, 0},
		{-1, 0, false, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << "type " << Case.FrameType << " rotation " << Case.Rotation);
		int Releases = 0;
		{
			FVideoFramePlanes Planes{Pixels, Pixels + 4, Pixels + 6, 4, 2, 2};
			FVideoBuffer Record{Case.FrameType, 641, 481, &Planes, 1234567, Case.Rotation, &CountVideoRelease, &Releases};
			TStrongPtr<FRtcpVideoFrame> Frame = Client->CreateVideoFrame(Case.FrameType, Record);
			ASSERT_EQ(static_cast<bool>(Frame), Case.bMade);
			if (!Frame)
			{
				// Refused: the caller still owns the release.
				EXPECT_EQ(Record.Release, &CountVideoRelease);
				continue;
			}
			EXPECT_EQ(Record.Release, nullptr);
			// The record's planes may live on the application's stack: the frame keeps its own copy.
			Planes = {};
			EXPECT_EQ(static_cast<int32>(Frame->Form), Case.FrameType);
			EXPECT_EQ(static_cast<int32>(Frame->PixelFormat), Case.FrameType);
			EXPECT_EQ(Frame->Width, 641);
			EXPECT_EQ(Frame->Height, 481);
			EXPECT_EQ(Frame->TimestampUs, 1234567);
			EXPECT_EQ(Frame->Rotation, Case.ExpectedRotation);
			ASSERT_NE(Frame->Planes, nullptr);
			EXPECT_EQ(Frame->Planes->DataU, Pixels + 4);
			EXPECT_EQ(Frame->Planes->StrideY, 4);
			TStrongPtr<FRtcpVideoFrame> Encoder = Frame;
			Frame.Reset();
			EXPECT_EQ(Releases, 0);
		}
		EXPECT_EQ(Releases, Case.bMade ? 1 : 0);
	}
}

TEST(RtcpVideoFrame, AFrameWithoutPlanesOrReleaseIsStillMade)
{
	TStrongPtr<FRtcpClient> Client = MakeStrong<FRtcpClient>();
	FVideoBuffer Record;
	Record.Width = 2;
	Record.Height = 2;
	TStrongPtr<FRtcpVideoFrame> Frame = Client->CreateVideoFrame(2, Record);
	ASSERT_TRUE(Frame);
	EXPECT_EQ(Frame->Planes, nullptr);
	EXPECT_EQ(Frame->PixelFormat, EVideoPixelFormat::Native);
}
} // namespace
} // namespace LibRtc
