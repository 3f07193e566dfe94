// The buffers that carry video between the RTCP channels and the WebRTC layer, without copying
// pixels. Outgoing: FVideoFrameBufferAdapter presents an application frame as a layer buffer; its
// ToI420 is a view (FI420PlanesView) made only when an encoder needs I420. The capturer turns the
// adapter into FI420FrameBufferAdapter or FI010FrameBufferAdapter before it crops, scales or
// rotates. Incoming: FDecodedVideoBuffer wraps a decoder's picture so the channel's callback can
// read its planes, and FDecodedVideoFrame is what that callback receives.
//
// Ownership: every buffer that reads an application frame holds a TStrongPtr to it, so the frame
// (and the application's memory) stays until the last view is gone, including a view an encoder
// keeps after the adapter went. Threads: immutable once made; any thread.
#pragma once

#include "Protocols/Rtcp/RtcpVideoFrame.h"
#include "VideoFrame.h"
#include "VideoFrameBuffer.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
// Pixel format to layer buffer type (I420, I010, else native) and back (I420 0, I010 1, else 2).
VideoFrameBuffer::Type BufferTypeOf(EVideoPixelFormat Format);
EVideoPixelFormat PixelFormatOf(VideoFrameBuffer::Type Type);

// An I420 buffer over one I420 frame's planes. Chroma is (width + 1) / 2 by (height + 1) / 2.
class FI420PlanesView : public I420BufferInterface
{
public:
	static TStrongPtr<FI420PlanesView> Create(TStrongPtr<FRtcpVideoFrame> Frame);
	explicit FI420PlanesView(TStrongPtr<FRtcpVideoFrame> InFrame);

	int width() const override { return Frame->Width; }
	int height() const override { return Frame->Height; }
	TStrongPtr<I420BufferInterface> ToI420() override { return WeakSelf.Acquire(); }
	const I420BufferInterface* GetI420() const override { return this; }
	const uint8* DataY() const override { return Frame->Planes ? Frame->Planes->DataY : nullptr; }
	const uint8* DataU() const override { return Frame->Planes ? Frame->Planes->DataU : nullptr; }
	const uint8* DataV() const override { return Frame->Planes ? Frame->Planes->DataV : nullptr; }
	int StrideY() const override { return Frame->Planes ? Frame->Planes->StrideY : 0; }
	int StrideU() const override { return Frame->Planes ? Frame->Planes->StrideU : 0; }
	int StrideV() const override { return Frame->Planes ? Frame->Planes->StrideV : 0; }

protected:
	TStrongPtr<FRtcpVideoFrame> Frame;
	TWeakRef<FI420PlanesView> WeakSelf;
};

// The capturer's I420 form of an application frame: the view's getters, itself as I420.
class FI420FrameBufferAdapter final : public FI420PlanesView
{
public:
	static TStrongPtr<FI420FrameBufferAdapter> Create(TStrongPtr<FRtcpVideoFrame> Frame);
	using FI420PlanesView::FI420PlanesView;
};

// The capturer's I010 form of an application frame: 16-bit samples, strides in samples; no I420.
class FI010FrameBufferAdapter final : public I010BufferInterface
{
public:
	explicit FI010FrameBufferAdapter(TStrongPtr<FRtcpVideoFrame> InFrame);

	int width() const override { return Frame->Width; }
	int height() const override { return Frame->Height; }
	const uint16* DataY() const override { return Plane(Frame->Planes ? Frame->Planes->DataY : nullptr); }
	const uint16* DataU() const override { return Plane(Frame->Planes ? Frame->Planes->DataU : nullptr); }
	const uint16* DataV() const override { return Plane(Frame->Planes ? Frame->Planes->DataV : nullptr); }
	int StrideY() const override { return Frame->Planes ? Frame->Planes->StrideY : 0; }
	int StrideU() const override { return Frame->Planes ? Frame->Planes->StrideU : 0; }
	int StrideV() const override { return Frame->Planes ? Frame->Planes->StrideV : 0; }

private:
	static const uint16* Plane(const uint8* Data) { return reinterpret_cast<const uint16*>(Data); }
	TStrongPtr<FRtcpVideoFrame> Frame;
};

// An application frame as the layer sees it on the send path.
class FVideoFrameBufferAdapter final : public VideoFrameBuffer
{
public:
	explicit FVideoFrameBufferAdapter(TStrongPtr<FRtcpVideoFrame> InFrame);

	Type type() const override { return BufferTypeOf(Frame->PixelFormat); }
	int width() const override { return Frame->Width; }
	int height() const override { return Frame->Height; }
	// A view, not a copy, and only for an I420 frame: I010 and native frames reach only encoders
	// that take them as they are.
	TStrongPtr<I420BufferInterface> ToI420() override;
	const I420BufferInterface* GetI420() const override { return nullptr; }
	TStrongPtr<FRtcpVideoFrame> GetFrame() const { return Frame; }

private:
	TStrongPtr<FRtcpVideoFrame> Frame;
};

// A decoder's picture, presented as native so that the layer never converts it on the way to the
// channel; Planes reads the picture only when asked.
class FDecodedVideoBuffer final : public VideoFrameBuffer
{
public:
	explicit FDecodedVideoBuffer(TStrongPtr<VideoFrameBuffer> InDecoded);

	Type type() const override { return Type::kNative; }
	int width() const override { return Width(); }
	int height() const override { return Height(); }
	TStrongPtr<I420BufferInterface> ToI420() override { return {}; }

	int32 Width() const { return Decoded->width(); }
	int32 Height() const { return Decoded->height(); }
	// The planes of an I420 or I010 picture (filled into the cache, which is returned); null for any
	// other kind, the cache left alone.
	const FVideoFramePlanes* Planes();
	EVideoPixelFormat PixelFormat() const { return PixelFormatOf(Decoded->type()); }
	const TStrongPtr<VideoFrameBuffer>& GetDecoded() const { return Decoded; }

private:
	TStrongPtr<VideoFrameBuffer> Decoded;
	FVideoFramePlanes Cache;
};

// The frame an incoming video channel's callback receives; whoever takes it owns it, and its buffer
// with it, for as long as it needs.
class FDecodedVideoFrame
{
public:
	FDecodedVideoFrame(TStrongPtr<FDecodedVideoBuffer> InBuffer, int64 InTimestampUs, VideoRotation InRotation);
	virtual ~FDecodedVideoFrame() = default;

	virtual int32 Width() const { return Buffer->Width(); }
	virtual int32 Height() const { return Buffer->Height(); }
	virtual EVideoPixelFormat PixelFormat() const { return Buffer->PixelFormat(); }
	virtual const FVideoFramePlanes* Planes() { return Buffer->Planes(); }
	virtual int64 TimestampUs() const { return TimestampUsValue; }
	// 90, 180, 270, else 0.
	virtual uint16 Rotation() const { return RotationValue; }

private:
	TStrongPtr<FDecodedVideoBuffer> Buffer;
	int64 TimestampUsValue;
	uint16 RotationValue;
};

// The layer frame PushFrame hands to the capturer: the application frame's adapter as buffer, its
// timestamp, and its rotation where it is a quarter turn (0 otherwise).
VideoFrame MakeOutgoingVideoFrame(const TStrongPtr<FRtcpVideoFrame>& Frame);
} // namespace LibRtc
