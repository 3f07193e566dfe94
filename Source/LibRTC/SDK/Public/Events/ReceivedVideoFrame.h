// A decoded video frame of a participant as the client receives it, by reference, in its video
// frame callback. The record owns the decoded frame: the client keeps it (moving Frame out) or
// lets it go early through Release; whatever is left is destroyed with the record once the
// callback has returned. Built on the stack of the decoder's thread that delivers the frame.
#pragma once

#include "CoreTypes.h"
#include "Protocols/Rtcp/RtcpVideoBuffers.h"
#include "Templates/Callable.h"

#include <memory>

namespace LibRtc
{
struct FReceivedVideoFrame
{
	// The caller-side frame type of a decoded frame's pixel format (I420 1, I010 3, native 2, any
	// other 0): the reverse of what PushVideo accepts.
	static int32 FrameTypeOf(EVideoPixelFormat Format);
	// 0, 90, 180 or 270; any other rotation is reported as 0.
	static uint16 RotationOf(uint16 Degrees);

	// Takes Decoded over and reads its description.
	explicit FReceivedVideoFrame(std::unique_ptr<FDecodedVideoFrame> Decoded);
	FReceivedVideoFrame(const FReceivedVideoFrame&) = delete;
	FReceivedVideoFrame& operator=(const FReceivedVideoFrame&) = delete;

	int32 Version = 2;
	int32 FrameType = 0;
	// The address of the picture's planes (0 when the picture has none to show), its width and height.
	uint64 Planes = 0;
	int32 Width = 0;
	int32 Height = 0;
	uint64 TimestampUs = 0;
	uint16 Rotation = 0;
	// Destroys the decoded frame now.
	TCallable<void()> Release;
	std::unique_ptr<FDecodedVideoFrame> Frame;
};
} // namespace LibRtc
