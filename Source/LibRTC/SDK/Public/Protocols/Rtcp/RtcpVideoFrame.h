// The application's video frames as the RTCP client holds them. An outgoing frame is the
// application's pixel memory described by its video buffer record; the client copies the record
// (never the pixels) into one shared FRtcpVideoFrame, and the application learns through the
// record's release callable, called once with the last reference, that its memory is free again.
//
// Threads: a frame is immutable once made and may be read and released on any thread; the release
// callable runs on the thread that drops the last reference (an encoder's, possibly). Ownership:
// the frame is held by TStrongPtr; its Planes point into the frame itself, the pixels into the
// application's memory.
#pragma once

#include "CoreTypes.h"

#include "Templates/StrongPtr.h"

namespace LibRtc
{
// What the pixel memory holds. Any other value is treated as Native.
enum class EVideoPixelFormat : int32
{
	I420 = 0,
	I010 = 1,
	Native = 2,
};

// The frame type the video channel manager passes to CreateVideoFrame, already translated from the
// application's value; it is also the frame's form, and its pixel format.
enum class ESupportedVideoFrameType : int32
{
	I420 = 0,
	I010 = 1,
	Native = 2,
};

// The planes of a 4:2:0 picture: each Data points at the plane's first sample (16-bit samples for
// I010); strides are in bytes for I420 and in 16-bit samples for I010.
struct FVideoFramePlanes
{
	const uint8* DataY = nullptr;
	const uint8* DataU = nullptr;
	const uint8* DataV = nullptr;
	int32 StrideY = 0;
	int32 StrideU = 0;
	int32 StrideV = 0;
};

// Told once that the frame's memory is no longer used; ClientData is the record's own.
using FVideoBufferRelease = void (*)(void* ClientData);

// The application's video buffer record: its frame type, rotation (degrees) and release callable
// are read by meaning, the other fields are copied unchanged.
struct FVideoBuffer
{
	int32 FrameType = 0;
	int32 Width = 0;
	int32 Height = 0;
	const FVideoFramePlanes* Planes = nullptr;
	int64 TimestampUs = 0;
	uint16 Rotation = 0;
	FVideoBufferRelease Release = nullptr;
	void* ReleaseClientData = nullptr;
};

class FRtcpVideoFrame
{
public:
	// Copies Record's fields; the rotation is kept modulo 360. Takes over Record's release callable
	// (cleared in Record), called once from the destructor.
	FRtcpVideoFrame(ESupportedVideoFrameType InForm, FVideoBuffer& Record);
	~FRtcpVideoFrame();
	FRtcpVideoFrame(const FRtcpVideoFrame&) = delete;
	FRtcpVideoFrame& operator=(const FRtcpVideoFrame&) = delete;

	ESupportedVideoFrameType Form;
	int32 Width;
	int32 Height;
	int64 TimestampUs;
	EVideoPixelFormat PixelFormat;
	// Null when the record had no planes (a native frame's may have none).
	const FVideoFramePlanes* Planes;
	// 0 to 359; only 90, 180 and 270 turn the picture.
	int32 Rotation;

private:
	// The record's planes, copied: the application may describe them in a record on its stack,
	// while the frame lives on in an encoder's queue.
	FVideoFramePlanes PlanesCopy;
	FVideoBufferRelease Release;
	void* ReleaseClientData;
};
} // namespace LibRtc
