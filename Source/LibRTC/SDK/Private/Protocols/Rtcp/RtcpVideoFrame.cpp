#include "Protocols/Rtcp/RtcpVideoFrame.h"

namespace LibRtc
{
FRtcpVideoFrame::FRtcpVideoFrame(ESupportedVideoFrameType InForm, FVideoBuffer& Record)
	: Form(InForm)
	, Width(Record.Width)
	, Height(Record.Height)
	, TimestampUs(Record.TimestampUs)
	, PixelFormat(static_cast<EVideoPixelFormat>(InForm))
	, Planes(nullptr)
	, Rotation(Record.Rotation % 360)
	, Release(Record.Release)
	, ReleaseClientData(Record.ReleaseClientData)
{
	if (Record.Planes)
	{
		PlanesCopy = *Record.Planes;
		Planes = &PlanesCopy;
	}
	Record.Release = nullptr;
	Record.ReleaseClientData = nullptr;
}

FRtcpVideoFrame::~FRtcpVideoFrame()
{
	if (Release)
	{
		Release(ReleaseClientData);
	}
}
} // namespace LibRtc
