// The picture the video tests push and look for at the other peer: the left half of the luma dark,
// the right half bright, flat chroma, so that a decoded frame shows whether the picture (not only
// its size) came through. FPushSource hands it, at the size asked for, to a local track's sinks.
#pragma once

#include "VideoFrame.h"
#include "VideoFrameBuffer.h"

#include <cstring>

namespace LibRtcTest
{
using namespace LibRtc;

constexpr uint8 kLeftY = 60;
constexpr uint8 kRightY = 200;
constexpr uint8 kPictureU = 90;
constexpr uint8 kPictureV = 170;

class FPushSource final : public AdaptedVideoTrackSource
{
public:
	void Push(int Width, int Height)
	{
		TStrongPtr<I420Buffer> Buffer = I420Buffer::Create(Width, Height);
		for (int Row = 0; Row < Height; ++Row)
		{
			for (int Column = 0; Column < Width; ++Column)
			{
				Buffer->MutableDataY()[Row * Buffer->StrideY() + Column] = Column < Width / 2 ? kLeftY : kRightY;
			}
		}
		for (int Row = 0; Row < Buffer->ChromaHeight(); ++Row)
		{
			std::memset(Buffer->MutableDataU() + Row * Buffer->StrideU(), kPictureU, static_cast<size_t>(Buffer->ChromaWidth()));
			std::memset(Buffer->MutableDataV() + Row * Buffer->StrideV(), kPictureV, static_cast<size_t>(Buffer->ChromaWidth()));
		}
		OnFrame(VideoFrame::Builder().set_video_frame_buffer(Buffer).set_timestamp_us(TimeMicros()).build());
	}
};
} // namespace LibRtcTest
