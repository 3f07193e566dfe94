/*
 * Bridges the SDK's video frames and WebRTC's frame buffers in both directions. Outgoing frames
 * are wrapped in adapters that hold the frame, and decoded buffers are exposed as plane pointers
 * and strides. Pixels are not copied here, so the wrapped object must live as long as its wrapper,
 * which the strong pointers ensure.
 */
#include "Protocols/Rtcp/RtcpVideoBuffers.h"

namespace LibRtc
{
VideoFrameBuffer::Type BufferTypeOf(EVideoPixelFormat Format)
{
	switch (Format)
	{
	case EVideoPixelFormat::I420:
		return VideoFrameBuffer::Type::kI420;
	case EVideoPixelFormat::I010:
		return VideoFrameBuffer::Type::kI010;
	case EVideoPixelFormat::Native:
		break;
	}
	return VideoFrameBuffer::Type::kNative;
}

// Not a full inverse of BufferTypeOf: every type other than I420 and I010, such as kI444, becomes
// Native and would map back to kNative.
EVideoPixelFormat PixelFormatOf(VideoFrameBuffer::Type Type)
{
	switch (Type)
	{
	case VideoFrameBuffer::Type::kI420:
		return EVideoPixelFormat::I420;
	case VideoFrameBuffer::Type::kI010:
		return EVideoPixelFormat::I010;
	default:
		return EVideoPixelFormat::Native;
	}
}

FI420PlanesView::FI420PlanesView(TStrongPtr<FRtcpVideoFrame> InFrame)
	: Frame(std::move(InFrame))
{
}

TStrongPtr<FI420PlanesView> FI420PlanesView::Create(TStrongPtr<FRtcpVideoFrame> Frame)
{
	TStrongPtr<FI420PlanesView> View = MakeStrong<FI420PlanesView>(std::move(Frame));
	// The weak self-reference can be set only once a strong pointer exists, which is after
	// construction; a view made without Create would lack it.
	View->WeakSelf = View;
	return View;
}

TStrongPtr<FI420FrameBufferAdapter> FI420FrameBufferAdapter::Create(TStrongPtr<FRtcpVideoFrame> Frame)
{
	TStrongPtr<FI420FrameBufferAdapter> Adapter = MakeStrong<FI420FrameBufferAdapter>(std::move(Frame));
	Adapter->WeakSelf = Adapter;
	return Adapter;
}

FI010FrameBufferAdapter::FI010FrameBufferAdapter(TStrongPtr<FRtcpVideoFrame> InFrame)
	: Frame(std::move(InFrame))
{
}

FVideoFrameBufferAdapter::FVideoFrameBufferAdapter(TStrongPtr<FRtcpVideoFrame> InFrame)
	: Frame(std::move(InFrame))
{
}

// Converts nothing: an I420 frame is shown through a view that shares it, and any other format
// yields null, which callers must handle.
TStrongPtr<I420BufferInterface> FVideoFrameBufferAdapter::ToI420()
{
	if (Frame->PixelFormat != EVideoPixelFormat::I420)
	{
		return {};
	}
	return FI420PlanesView::Create(Frame);
}

FDecodedVideoBuffer::FDecodedVideoBuffer(TStrongPtr<VideoFrameBuffer> InDecoded)
	: Decoded(std::move(InDecoded))
{
}

// The result points to the Cache member, so the next call overwrites it, and the planes belong to
// the decoded buffer. Null means there are no planes to read.
const FVideoFramePlanes* FDecodedVideoBuffer::Planes()
{
	// By type, then through the interface the type promises, so a buffer that claims a type it
	// cannot show is treated as native.
	switch (Decoded->type())
	{
	case Type::kI420:
		if (const I420BufferInterface* Picture = Decoded->GetI420())
		{
			Cache = {Picture->DataY(), Picture->DataU(), Picture->DataV(), Picture->StrideY(), Picture->StrideU(),
				Picture->StrideV()};
			return &Cache;
		}
		return nullptr;
	case Type::kI010:
		if (const I010BufferInterface* Picture = Decoded->GetI010())
		{
			// I010 samples are 16 bits wide and only the pointer type changes here. Strides stay
			// in samples, as WebRTC gives them: a stride of 640 spans 1280 bytes.
			Cache = {reinterpret_cast<const uint8*>(Picture->DataY()), reinterpret_cast<const uint8*>(Picture->DataU()),
			reinterpret_cast<const uint8*>(Picture->DataV()), Picture->StrideY(), Picture->StrideU(),
				Picture->StrideV()};
			return &Cache;
		}
		return nullptr;
	default:
		return nullptr;
	}
}

FDecodedVideoFrame::FDecodedVideoFrame(
	TStrongPtr<FDecodedVideoBuffer> InBuffer, int64 InTimestampUs, VideoRotation InRotation)
	: Buffer(std::move(InBuffer))
	, TimestampUsValue(InTimestampUs)
	, RotationValue(static_cast<uint16>(InRotation))
{
}

// Frame must not be null. The adapter's strong pointer keeps its pixels alive for as long as
// WebRTC holds the buffer.
VideoFrame MakeOutgoingVideoFrame(const TStrongPtr<FRtcpVideoFrame>& Frame)
{
	return VideoFrame::Builder()
		.set_timestamp_us(Frame->TimestampUs)
		.set_rotation(Frame->Rotation)
		.set_video_frame_buffer(MakeStrong<FVideoFrameBufferAdapter>(Frame))
		.build();
}
} // namespace LibRtc
