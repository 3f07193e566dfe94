// The layer's own pixel work: copying, bilinear crop-and-scale and quarter-turn rotation of planar
// 4:2:0 pictures in 8-bit and 16-bit samples. One template per operation serves both depths.
#include "VideoFrameBuffer.h"

#include <algorithm>
#include <cstring>

namespace LibRtc
{
// Named, so that the unity batches cannot mix these helpers up with another source's.
namespace VideoPlaneOps
{
// The largest side a buffer may have: enough for 8K, small enough that stride * height stays far
// inside size_t and int arithmetic.
constexpr int MaxSide = 16384;

// Refusing zero and negative sides guarantees at least one luma and one chroma sample, which the
// clamps in ClampCrop and ScalePlane need for a valid upper bound.
bool IsValidSize(int Width, int Height)
{
	return Width > 0 && Height > 0 && Width <= MaxSide && Height <= MaxSide;
}

// Copies row by row because the two strides may differ, and leaves the target's padding untouched.
// Strides count samples, not bytes; only the memcpy length is converted to bytes. The planes must
// not overlap.
template <typename TSample>
void CopyPlane(const TSample* Source, int SourceStride, TSample* Target, int TargetStride, int Width, int Height)
{
	for (int Row = 0; Row < Height; ++Row)
	{
		std::memcpy(Target + static_cast<size_t>(Row) * TargetStride, Source + static_cast<size_t>(Row) * SourceStride,
			static_cast<size_t>(Width) * sizeof(TSample));
	}
}

// Bilinear scaling with pixel centres aligned (a sample at x maps to (x + 0.5) * in / out - 0.5),
// in 16.16 fixed point. Equal sizes reduce to an exact copy.
template <typename TSample>
void ScalePlane(const TSample* Source, int SourceStride, int SourceWidth, int SourceHeight, TSample* Target,
	int TargetStride, int TargetWidth, int TargetHeight)
{
	if (SourceWidth == TargetWidth && SourceHeight == TargetHeight)
	{
		CopyPlane(Source, SourceStride, Target, TargetStride, TargetWidth, TargetHeight);
		return;
	}
	// Halving 4 samples to 2 puts index 0 at 65536 - 32768 = 32768, which is 0.5, midway between
	// samples 0 and 1. Enlarging 2 to 4 gives -16384 for index 0, which the clamp lifts to 0 so
	// that nothing before the plane is read.
	const auto Position = [](int Index, int In, int Out) -> int64 {
		const int64 Fixed = ((2 * static_cast<int64>(Index) + 1) * In * 65536) / (2 * static_cast<int64>(Out)) - 32768;
		return std::clamp<int64>(Fixed, 0, static_cast<int64>(In - 1) * 65536);
	};
	for (int Row = 0; Row < TargetHeight; ++Row)
	{
		const int64 Y = Position(Row, SourceHeight, TargetHeight);
		const int Y0 = static_cast<int>(Y >> 16);
		// On the last source row the lower neighbour is the row itself, which keeps the read
		// inside the plane; X1 does the same for the last column.
		const int Y1 = std::min(Y0 + 1, SourceHeight - 1);
		const int64 FY = Y & 0xFFFF;
		const TSample* Line0 = Source + static_cast<size_t>(Y0) * SourceStride;
		const TSample* Line1 = Source + static_cast<size_t>(Y1) * SourceStride;
		TSample* Out = Target + static_cast<size_t>(Row) * TargetStride;
		for (int Column = 0; Column < TargetWidth; ++Column)
		{
			const int64 X = Position(Column, SourceWidth, TargetWidth);
			const int X0 = static_cast<int>(X >> 16);
			const int X1 = std::min(X0 + 1, SourceWidth - 1);
			const int64 FX = X & 0xFFFF;
			const int64 Top = Line0[X0] * (65536 - FX) + Line0[X1] * FX;
			const int64 Bottom = Line1[X0] * (65536 - FX) + Line1[X1] * FX;
			// Both weights are 16-bit fractions, so the sum carries 32 fraction bits, and adding
			// half of 2^32 rounds to nearest: 10 and 13 blended equally give 11.5, stored as 12.
			// Even 16-bit samples stay below 2^49, well within int64.
			const int64 Value = (Top * (65536 - FY) + Bottom * FY + (int64{1} << 31)) >> 32;
			Out[Column] = static_cast<TSample>(Value);
		}
	}
}

// Turns a plane clockwise: Width and Height are the source's.
template <typename TSample>
void RotatePlane(const TSample* Source, int SourceStride, TSample* Target, int TargetStride, int Width, int Height,
	VideoRotation Rotation)
{
	// Walks the source and computes where each sample lands, so the target must already have its
	// sides swapped for a quarter turn.
	for (int Row = 0; Row < Height; ++Row)
	{
		for (int Column = 0; Column < Width; ++Column)
		{
			const TSample Sample = Source[static_cast<size_t>(Row) * SourceStride + Column];
			int TargetRow = Row;
			int TargetColumn = Column;
			switch (Rotation)
			{
			// In a plane 3 wide and 2 high, the top left sample goes to row 0, column 1, the top
			// right of the turned plane, and the bottom left sample goes to row 0, column 0.
			case VideoRotation::kVideoRotation_90:
				TargetRow = Column;
				TargetColumn = Height - 1 - Row;
				break;
			case VideoRotation::kVideoRotation_180:
				TargetRow = Height - 1 - Row;
				TargetColumn = Width - 1 - Column;
				break;
			// The top left sample ends at the bottom left: with a width of 3 it goes to row 2,
			// column 0.
			case VideoRotation::kVideoRotation_270:
				TargetRow = Width - 1 - Column;
				TargetColumn = Row;
				break;
			case VideoRotation::kVideoRotation_0:
				break;
			}
			Target[static_cast<size_t>(TargetRow) * TargetStride + TargetColumn] = Sample;
		}
	}
}

// True for the quarter turns, where the target's width is the source's height; the Rotate methods
// size their buffers by it.
bool SwapsSides(VideoRotation Rotation)
{
	return Rotation == VideoRotation::kVideoRotation_90 || Rotation == VideoRotation::kVideoRotation_270;
}

// The crop rectangle clamped into the source, its origin made even so that the chroma planes start
// at the same picture point as the luma plane.
struct FCropRect
{
	int X = 0;
	int Y = 0;
	int Width = 0;
	int Height = 0;
};

// Out-of-range requests are moved inside the source, not refused. With a source 12 wide, offset 5
// and width 10 become X 4 and width 8. The result is at least 1 by 1, since the origin stays below
// the source's side.
FCropRect ClampCrop(int SourceWidth, int SourceHeight, int OffsetX, int OffsetY, int CropWidth, int CropHeight)
{
	FCropRect Rect;
	Rect.X = std::clamp(OffsetX, 0, SourceWidth - 1) & ~1;
	Rect.Y = std::clamp(OffsetY, 0, SourceHeight - 1) & ~1;
	Rect.Width = std::clamp(CropWidth, 1, SourceWidth - Rect.X);
	Rect.Height = std::clamp(CropHeight, 1, SourceHeight - Rect.Y);
	return Rect;
}

// The target's own size sets the scale, separately across and down, so a crop of another shape is
// stretched to fill it.
template <typename TSourceBuffer, typename TTargetBuffer>
void CropAndScalePlanes(const TSourceBuffer& Source, TTargetBuffer& Target, int OffsetX, int OffsetY, int CropWidth,
	int CropHeight)
{
	const FCropRect Rect = ClampCrop(Source.width(), Source.height(), OffsetX, OffsetY, CropWidth, CropHeight);
	const int ChromaX = Rect.X / 2;
	const int ChromaY = Rect.Y / 2;
	// Rounded up so that an odd last column or row keeps its chroma: a crop 5 wide uses 3 chroma
	// samples. As the origin is even, this cannot run past the source's chroma plane.
	const int ChromaWidth = (Rect.Width + 1) / 2;
	const int ChromaHeight = (Rect.Height + 1) / 2;
	ScalePlane(Source.DataY() + static_cast<size_t>(Rect.Y) * Source.StrideY() + Rect.X, Source.StrideY(), Rect.Width,
		Rect.Height, Target.MutableDataY(), Target.StrideY(), Target.width(), Target.height());
	ScalePlane(Source.DataU() + static_cast<size_t>(ChromaY) * Source.StrideU() + ChromaX, Source.StrideU(),
		ChromaWidth, ChromaHeight, Target.MutableDataU(), Target.StrideU(), Target.ChromaWidth(),
		Target.ChromaHeight());
	ScalePlane(Source.DataV() + static_cast<size_t>(ChromaY) * Source.StrideV() + ChromaX, Source.StrideV(),
		ChromaWidth, ChromaHeight, Target.MutableDataV(), Target.StrideV(), Target.ChromaWidth(),
		Target.ChromaHeight());
}

// Chroma turns by its own rounded-up sides, which match the target's: a 5 by 3 picture has 3 by 2
// chroma, and turned to 3 by 5 it needs 2 by 3.
template <typename TSourceBuffer, typename TTargetBuffer>
void RotatePlanes(const TSourceBuffer& Source, TTargetBuffer& Target, VideoRotation Rotation)
{
	RotatePlane(Source.DataY(), Source.StrideY(), Target.MutableDataY(), Target.StrideY(), Source.width(),
		Source.height(), Rotation);
	RotatePlane(Source.DataU(), Source.StrideU(), Target.MutableDataU(), Target.StrideU(), Source.ChromaWidth(),
		Source.ChromaHeight(), Rotation);
	RotatePlane(Source.DataV(), Source.StrideV(), Target.MutableDataV(), Target.StrideV(), Source.ChromaWidth(),
		Source.ChromaHeight(), Rotation);
}
} // namespace VideoPlaneOps

// Sizes one zero-filled block for all three planes, with chroma rows rounded up: 5 by 3 with
// strides 5, 3 and 3 takes 15 + 6 * 2 = 27 bytes. It checks nothing itself; Create validates the
// sizes and strides first.
I420Buffer::I420Buffer(int InWidth, int InHeight, int InStrideY, int InStrideU, int InStrideV)
	: Width(InWidth)
	, Height(InHeight)
	, StrideYValue(InStrideY)
	, StrideUValue(InStrideU)
	, StrideVValue(InStrideV)
	, Data(new uint8[static_cast<size_t>(InStrideY) * InHeight +
				  (static_cast<size_t>(InStrideU) + InStrideV) * ((InHeight + 1) / 2)]())
{
}

TStrongPtr<I420Buffer> I420Buffer::Create(int Width, int Height)
{
	return Create(Width, Height, Width, (Width + 1) / 2, (Width + 1) / 2);
}

// Returns null for a bad size, a stride shorter than its plane's row, or a stride above 65536. The
// upper limit bounds the allocation, as strides are otherwise independent of the width.
TStrongPtr<I420Buffer> I420Buffer::Create(int Width, int Height, int StrideY, int StrideU, int StrideV)
{
	const int ChromaWidth = (Width + 1) / 2;
	if (!VideoPlaneOps::IsValidSize(Width, Height) || StrideY < Width || StrideU < ChromaWidth || StrideV < ChromaWidth ||
		StrideY > 4 * VideoPlaneOps::MaxSide || StrideU > 4 * VideoPlaneOps::MaxSide || StrideV > 4 * VideoPlaneOps::MaxSide)
	{
		return {};
	}
	TStrongPtr<I420Buffer> Buffer = MakeStrong<I420Buffer>(Width, Height, StrideY, StrideU, StrideV);
	// Can only be set once a strong pointer exists, so not in the constructor; ToI420 depends on
	// it.
	Buffer->WeakSelf = Buffer;
	return Buffer;
}

// Equal sizes make the scaler copy the planes exactly. The copy has tight strides whatever the
// source's padding, and is null when Create refuses the size.
TStrongPtr<I420Buffer> I420Buffer::Copy(const I420BufferInterface& Source)
{
	TStrongPtr<I420Buffer> Buffer = Create(Source.width(), Source.height());
	if (Buffer)
	{
		VideoPlaneOps::CropAndScalePlanes(Source, *Buffer, 0, 0, Source.width(), Source.height());
	}
	return Buffer;
}

// A 1280 by 720 source turned by 90 or 270 degrees needs a 720 by 1280 target.
TStrongPtr<I420Buffer> I420Buffer::Rotate(const I420BufferInterface& Source, VideoRotation Rotation)
{
	const bool bSwap = VideoPlaneOps::SwapsSides(Rotation);
	TStrongPtr<I420Buffer> Buffer =
		Create(bSwap ? Source.height() : Source.width(), bSwap ? Source.width() : Source.height());
	if (Buffer)
	{
		VideoPlaneOps::RotatePlanes(Source, *Buffer, Rotation);
	}
	return Buffer;
}

// Paints the picture black and leaves any stride padding as it was.
void I420Buffer::InitializeData()
{
	for (int Row = 0; Row < Height; ++Row)
	{
		std::memset(MutableDataY() + static_cast<size_t>(Row) * StrideYValue, 0, static_cast<size_t>(Width));
	}
	for (int Row = 0; Row < ChromaHeight(); ++Row)
	{
		// Neutral chroma is 128, not 0, so the constructor's zero fill alone would not give a
		// colourless picture.
		std::memset(MutableDataU() + static_cast<size_t>(Row) * StrideUValue, 128, static_cast<size_t>(ChromaWidth()));
		std::memset(MutableDataV() + static_cast<size_t>(Row) * StrideVValue, 128, static_cast<size_t>(ChromaWidth()));
	}
}

void I420Buffer::CropAndScaleFrom(const I420BufferInterface& Source, int OffsetX, int OffsetY, int CropWidth,
	int CropHeight)
{
	VideoPlaneOps::CropAndScalePlanes(Source, *this, OffsetX, OffsetY, CropWidth, CropHeight);
}

void I420Buffer::ScaleFrom(const I420BufferInterface& Source)
{
	VideoPlaneOps::CropAndScalePlanes(Source, *this, 0, 0, Source.width(), Source.height());
}

// Hands out another reference to this same buffer, without converting or copying, so writes
// through either are seen by both.
TStrongPtr<I420BufferInterface> I420Buffer::ToI420()
{
	return WeakSelf.Acquire();
}

// Strides and sizes count 16-bit samples: 5 by 3 takes 15 + 2 * 3 * 2 = 27 samples, or 54 bytes.
// Rows are tightly packed.
I010Buffer::I010Buffer(int InWidth, int InHeight)
	: Width(InWidth)
	, Height(InHeight)
	, StrideYValue(InWidth)
	, StrideUValue((InWidth + 1) / 2)
	, StrideVValue((InWidth + 1) / 2)
	, Data(new uint16[static_cast<size_t>(InWidth) * InHeight +
				   2 * static_cast<size_t>((InWidth + 1) / 2) * ((InHeight + 1) / 2)]())
{
}

TStrongPtr<I010Buffer> I010Buffer::Create(int Width, int Height)
{
	if (!VideoPlaneOps::IsValidSize(Width, Height))
	{
		return {};
	}
	return MakeStrong<I010Buffer>(Width, Height);
}

// Samples are copied unchanged at 16 bits each, with no change of depth; null if the size is
// refused.
TStrongPtr<I010Buffer> I010Buffer::Copy(const I010BufferInterface& Source)
{
	TStrongPtr<I010Buffer> Buffer = Create(Source.width(), Source.height());
	if (Buffer)
	{
		VideoPlaneOps::CropAndScalePlanes(Source, *Buffer, 0, 0, Source.width(), Source.height());
	}
	return Buffer;
}

TStrongPtr<I010Buffer> I010Buffer::Rotate(const I010BufferInterface& Source, VideoRotation Rotation)
{
	const bool bSwap = VideoPlaneOps::SwapsSides(Rotation);
	TStrongPtr<I010Buffer> Buffer =
		Create(bSwap ? Source.height() : Source.width(), bSwap ? Source.width() : Source.height());
	if (Buffer)
	{
		VideoPlaneOps::RotatePlanes(Source, *Buffer, Rotation);
	}
	return Buffer;
}

// Overwrites this buffer's picture in place and keeps its size; the crop is clamped into the
// source first.
void I010Buffer::CropAndScaleFrom(const I010BufferInterface& Source, int OffsetX, int OffsetY, int CropWidth,
	int CropHeight)
{
	VideoPlaneOps::CropAndScalePlanes(Source, *this, OffsetX, OffsetY, CropWidth, CropHeight);
}

// Uses the whole source as the crop, so the proportions change when the two shapes differ.
void I010Buffer::ScaleFrom(const I010BufferInterface& Source)
{
	VideoPlaneOps::CropAndScalePlanes(Source, *this, 0, 0, Source.width(), Source.height());
}
} // namespace LibRtc
