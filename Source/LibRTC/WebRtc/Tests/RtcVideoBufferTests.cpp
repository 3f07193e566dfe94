// The layer's pixel buffers: sizes and strides refused at creation, exact copies where no scaling
// happens, crop offsets kept on the chroma grid, scaling that keeps flat and ramp pictures, and the
// four rotations on a picture whose every sample says where it came from.
#include "VideoFrame.h"
#include "VideoFrameBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace LibRtc
{
namespace
{
// Every sample names its place: luma Row * 16 + Column, chroma planes offset by 100 and 200.
template <typename TBuffer>
void FillPositional(TBuffer& Buffer)
{
	// Values stay distinct within a plane while a row has at most 16 samples and a plane at most
	// 16 rows: the 12x10 picture ends at 9 * 16 + 11 = 155. Rows are stepped by stride, so padding
	// beyond the width stays unwritten.
	for (int Row = 0; Row < Buffer.height(); ++Row)
	{
		for (int Column = 0; Column < Buffer.width(); ++Column)
		{
			Buffer.MutableDataY()[Row * Buffer.StrideY() + Column] = static_cast<uint8>(Row * 16 + Column);
		}
	}
	for (int Row = 0; Row < Buffer.ChromaHeight(); ++Row)
	{
		for (int Column = 0; Column < Buffer.ChromaWidth(); ++Column)
		{
			// Chroma has half the resolution, so these rows and columns count chroma samples, not
			// pixels. V may pass 255 and wrap (200 + 4 * 16 + 5 = 269 is stored as 13), which
			// still leaves the samples of such a small plane distinct.
			Buffer.MutableDataU()[Row * Buffer.StrideU() + Column] = static_cast<uint8>(100 + Row * 16 + Column);
			Buffer.MutableDataV()[Row * Buffer.StrideV() + Column] = static_cast<uint8>(200 + Row * 16 + Column);
		}
	}
}

// Returned as int, so a failed comparison prints a number instead of a character.
template <typename TBuffer>
int LumaAt(const TBuffer& Buffer, int Row, int Column)
{
	return Buffer.DataY()[Row * Buffer.StrideY() + Column];
}

template <typename TBuffer>
int ChromaUAt(const TBuffer& Buffer, int Row, int Column)
{
	return Buffer.DataU()[Row * Buffer.StrideU() + Column];
}

TEST(RtcVideoBuffer, CreateRefusesSizesAndStridesThatCannotHoldThePicture)
{
	struct FCase
	{
		int Width, Height, StrideY, StrideU, StrideV;
		bool bMade;
	};
	// An odd width needs chroma rounded up: 641 luma samples take (641 + 1) / 2 = 321 chroma
	// samples. The refused strides are each one short in a single plane. In the last row the
	// strides do fit 16385, so it is the size itself that is refused.
	const FCase Cases[] = {
		{641, 481, 641, 321, 321, true},
		{641, 481, 704, 352, 352, true},
		{0, 480, 640, 320, 320, false},
		{640, -1, 640, 320, 320, false},
		{641, 481, 640, 321, 321, false},
		{641, 481, 641, 320, 321, false},
		{641, 481, 641, 321, 320, false},
		{16385, 16, 16385, 8193, 8193, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << Case.Width << "x" << Case.Height << " strides " << Case.StrideY << "/"
										<< Case.StrideU << "/" << Case.StrideV);
		TStrongPtr<I420Buffer> Buffer =
			I420Buffer::Create(Case.Width, Case.Height, Case.StrideY, Case.StrideU, Case.StrideV);
		// Stops at a wrong outcome before the pointer is used; the refused cases then skip the
		// block below.
		ASSERT_EQ(static_cast<bool>(Buffer), Case.bMade);
		if (Buffer)
		{
			EXPECT_EQ(Buffer->ChromaWidth(), (Case.Width + 1) / 2);
			EXPECT_EQ(Buffer->ChromaHeight(), (Case.Height + 1) / 2);
			// The last sample of each plane is inside the allocation (ASan checks the writes).
			Buffer->MutableDataV()[(Buffer->ChromaHeight() - 1) * Buffer->StrideV() + Buffer->ChromaWidth() - 1] = 1;
			Buffer->InitializeData();
			// 128 is the neutral chroma value. Reading the last U sample shows that the fill
			// reaches the end of a plane with odd dimensions.
			EXPECT_EQ(ChromaUAt(*Buffer, Buffer->ChromaHeight() - 1, Buffer->ChromaWidth() - 1), 128);
		}
	}
	EXPECT_FALSE(I010Buffer::Create(0, 2));
}

TEST(RtcVideoBuffer, AnI420BufferIsItsOwnI420FormAndAnI010OneHasNone)
{
	TStrongPtr<I420Buffer> Buffer = I420Buffer::Create(4, 4);
	// Pointers are compared, not pixels: asking for the I420 form must hand back the same object
	// without a conversion.
	EXPECT_EQ(Buffer->ToI420().Get(), Buffer.Get());
	EXPECT_EQ(Buffer->GetI420(), Buffer.Get());
	TStrongPtr<I010Buffer> Deep = I010Buffer::Create(4, 4);
	EXPECT_EQ(Deep->type(), VideoFrameBuffer::Type::kI010);
	// Both ways of asking yield null for ten-bit content, so a caller has to check before using
	// the result.
	EXPECT_FALSE(Deep->ToI420());
	EXPECT_EQ(Deep->GetI420(), nullptr);
}

TEST(RtcVideoBuffer, CropWithoutScalingCopiesTheRectangleExactlyFromAnEvenOrigin)
{
	// Strides of 16 and 8 exceed the 12 and 6 samples in a row, so a copy that steps the source by
	// its width would read the wrong samples.
	TStrongPtr<I420Buffer> Source = I420Buffer::Create(12, 10, 16, 8, 8);
	FillPositional(*Source);
	struct FCase
	{
		int OffsetX, OffsetY, Width, Height;
		int ExpectedX, ExpectedY;
	};
	// An odd offset is taken down to even, so luma and chroma start at the same picture point.
	const FCase Cases[] = {{0, 0, 12, 10, 0, 0}, {4, 2, 6, 4, 4, 2}, {5, 3, 6, 4, 4, 2}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << "offset " << Case.OffsetX << "," << Case.OffsetY);
		TStrongPtr<I420Buffer> Target = I420Buffer::Create(Case.Width, Case.Height);
		// The crop and the target have the same size, so nothing is interpolated and equality can
		// be exact. For offset 5,3 the copy starts at 4,2: the first luma sample is 2 * 16 + 4 =
		// 36 and the first U sample, from chroma row 1, column 2, is 118.
		Target->CropAndScaleFrom(*Source, Case.OffsetX, Case.OffsetY, Case.Width, Case.Height);
		for (int Row = 0; Row < Case.Height; ++Row)
		{
			for (int Column = 0; Column < Case.Width; ++Column)
			{
				ASSERT_EQ(LumaAt(*Target, Row, Column), LumaAt(*Source, Case.ExpectedY + Row, Case.ExpectedX + Column));
			}
		}
		EXPECT_EQ(ChromaUAt(*Target, 0, 0), ChromaUAt(*Source, Case.ExpectedY / 2, Case.ExpectedX / 2));
	}
}

TEST(RtcVideoBuffer, ScalingKeepsAFlatPictureFlatAndARampMonotonic)
{
	TStrongPtr<I420Buffer> Source = I420Buffer::Create(64, 36);
	for (int Row = 0; Row < 36; ++Row)
	{
		for (int Column = 0; Column < 64; ++Column)
		{
			// The ramp runs from 0 to 63 * 4 = 252, so it fits a byte without wrapping.
			Source->MutableDataY()[Row * Source->StrideY() + Column] = static_cast<uint8>(Column * 4);
		}
	}
	for (int Index = 0; Index < Source->StrideU() * Source->ChromaHeight(); ++Index)
	{
		Source->MutableDataU()[Index] = 77;
		Source->MutableDataV()[Index] = 99;
	}
	// Halving, an uneven reduction to odd sizes, doubling, and the extreme of a single pixel, for
	// which the ramp loop below has no neighbours to compare.
	for (const auto& [Width, Height] : {std::pair{32, 18}, std::pair{17, 9}, std::pair{128, 72}, std::pair{1, 1}})
	{
		SCOPED_TRACE(testing::Message() << Width << "x" << Height);
		TStrongPtr<I420Buffer> Target = I420Buffer::Create(Width, Height);
		Target->ScaleFrom(*Source);
		for (int Row = 0; Row < Target->ChromaHeight(); ++Row)
		{
			for (int Column = 0; Column < Target->ChromaWidth(); ++Column)
			{
				ASSERT_EQ(ChromaUAt(*Target, Row, Column), 77);
				ASSERT_EQ(Target->DataV()[Row * Target->StrideV() + Column], 99);
			}
		}
		for (int Column = 1; Column < Width; ++Column)
		{
			ASSERT_LE(LumaAt(*Target, Height - 1, Column - 1), LumaAt(*Target, Height - 1, Column));
		}
		// One target sample spans about 64 / Width source columns of 4 levels each, and 2 more are
		// allowed for rounding. At width 32 the left end may reach 8 + 2 = 10 and the right end
		// must be at least 252 - 8 - 2 = 242. At width 1 both bounds hold for any byte.
		EXPECT_LE(LumaAt(*Target, 0, 0), 4 * 64 / Width + 2);
		EXPECT_GE(LumaAt(*Target, 0, Width - 1), 252 - 4 * 64 / Width - 2);
	}
}

TEST(RtcVideoBuffer, RotationTurnsClockwiseAndSwapsSidesOnQuarterTurns)
{
	TStrongPtr<I420Buffer> Source = I420Buffer::Create(6, 4);
	FillPositional(*Source);
	struct FCase
	{
		VideoRotation Rotation;
		int Width, Height;
		// Where source luma (Row 0, Column 1) lands.
		int Row, Column;
	};
	// For a source of height 4 and width 6, a clockwise quarter turn moves (Row, Column) to
	// (Column, 3 - Row), so (0, 1) lands on (1, 3). A half turn gives (3 - Row, 5 - Column) = (3,
	// 4), and three quarters give (5 - Column, Row) = (4, 0).
	const FCase Cases[] = {
		{VideoRotation::kVideoRotation_0, 6, 4, 0, 1},
		{VideoRotation::kVideoRotation_90, 4, 6, 1, 3},
		{VideoRotation::kVideoRotation_180, 6, 4, 3, 4},
		{VideoRotation::kVideoRotation_270, 4, 6, 4, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(static_cast<int>(Case.Rotation));
		TStrongPtr<I420Buffer> Turned = I420Buffer::Rotate(*Source, Case.Rotation);
		ASSERT_EQ(Turned->width(), Case.Width);
		ASSERT_EQ(Turned->height(), Case.Height);
		// The followed sample holds 0 * 16 + 1 = 1, a value no other luma sample of this picture
		// has.
		EXPECT_EQ(LumaAt(*Turned, Case.Row, Case.Column), 1);
		// Four turns of the same kind give the source back.
		TStrongPtr<I420Buffer> Back = Turned;
		// Starts at 1 because Turned already counts as the first turn.
		for (int Turn = 1; Turn < 4; ++Turn)
		{
			Back = I420Buffer::Rotate(*Back, Case.Rotation);
		}
		for (int Row = 0; Row < 4; ++Row)
		{
			for (int Column = 0; Column < 6; ++Column)
			{
				ASSERT_EQ(LumaAt(*Back, Row, Column), LumaAt(*Source, Row, Column));
			}
		}
		EXPECT_EQ(ChromaUAt(*Back, 1, 2), ChromaUAt(*Source, 1, 2));
	}
}

TEST(RtcVideoBuffer, TenBitSamplesSurviveCopyScaleAndRotation)
{
	TStrongPtr<I010Buffer> Source = I010Buffer::Create(4, 2);
	for (int Column = 0; Column < 4; ++Column)
	{
		// Values above 255 would be damaged by any step that went through eight bits. The top row
		// holds 1000 to 1003 and the bottom row 1023, the ten-bit maximum.
		Source->MutableDataY()[Column] = static_cast<uint16>(1000 + Column);
		Source->MutableDataY()[Source->StrideY() + Column] = 1023;
	}
	Source->MutableDataU()[1] = 1023;
	TStrongPtr<I010Buffer> Copy = I010Buffer::Copy(*Source);
	EXPECT_EQ(Copy->DataY()[3], 1003);
	EXPECT_EQ(Copy->DataU()[1], 1023);
	TStrongPtr<I010Buffer> Turned = I010Buffer::Rotate(*Source, VideoRotation::kVideoRotation_90);
	ASSERT_EQ(Turned->width(), 2);
	// The source's top left sample moves to the top right corner, which is index 1 in a picture
	// two samples wide.
	EXPECT_EQ(Turned->DataY()[1], 1000);
	TStrongPtr<I010Buffer> Half = I010Buffer::Create(2, 1);
	Half->ScaleFrom(*Source);
	// Each target sample stands for a 2x2 block. Merely taking the top left sample would give
	// exactly 1000, while averaging the block gives about 1012; the upper bound keeps the result
	// within ten bits.
	EXPECT_GT(Half->DataY()[0], 1000);
	EXPECT_LE(Half->DataY()[1], 1023);
}

TEST(RtcVideoFrame, BuilderKeepsOnlyQuarterTurnsAndSharesTheBuffer)
{
	TStrongPtr<I420Buffer> Buffer = I420Buffer::Create(641, 481);
	// Angles are not normalised: 360 and -90 become 0 just as 45 does, so a caller must pass 270
	// to get a quarter turn to the left.
	for (const auto& [Degrees, Expected] : {std::pair{90, 90}, std::pair{180, 180}, std::pair{270, 270},
			 std::pair{45, 0}, std::pair{360, 0}, std::pair{-90, 0}})
	{
		SCOPED_TRACE(Degrees);
		const VideoFrame Frame =
			VideoFrame::Builder().set_video_frame_buffer(Buffer).set_timestamp_us(1234).set_rotation(Degrees).build();
		EXPECT_EQ(static_cast<int>(Frame.rotation()), Expected);
		EXPECT_EQ(Frame.timestamp_us(), 1234);
		EXPECT_EQ(Frame.width(), 641);
		// The same pointer comes back, so building a frame does not copy the pixels.
		EXPECT_EQ(Frame.video_frame_buffer().Get(), Buffer.Get());
	}
	// A default-constructed frame can be asked for its width and answers 0.
	EXPECT_EQ(VideoFrame().width(), 0);
}
} // namespace
} // namespace LibRtc
