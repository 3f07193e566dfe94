// Video pixel buffers of the real-time layer: the buffer interface every frame carries, the planar
// I420 (8-bit) and I010 (10-bit in 16-bit samples) views of it, and the layer's own owning buffers
// of both kinds with cropping, scaling and rotation.
//
// Ownership: buffers are shared through TStrongPtr; a buffer another component made (an application
// frame, a decoder's picture) stays valid for as long as one reference to it is held. Threads: a
// buffer is immutable once handed on, so any thread may read it; an owning buffer is written only by
// its creator before it is shared.
#pragma once

#include "CoreTypes.h"

#include "Templates/StrongPtr.h"

#include <memory>

namespace LibRtc
{
class I420BufferInterface;
class I010BufferInterface;

enum class VideoRotation : int32
{
	kVideoRotation_0 = 0,
	kVideoRotation_90 = 90,
	kVideoRotation_180 = 180,
	kVideoRotation_270 = 270,
};

class VideoFrameBuffer
{
public:
	enum class Type : int32
	{
		kNative,
		kI420,
		kI420A,
		kI444,
		kI010,
		kNV12,
	};

	virtual ~VideoFrameBuffer() = default;
	virtual Type type() const = 0;
	virtual int width() const = 0;
	virtual int height() const = 0;
	// An I420 form of the picture for consumers that need one (an encoder reading I420); empty when
	// the buffer cannot give one. A buffer that is already I420 may return a view instead of a copy.
	virtual TStrongPtr<I420BufferInterface> ToI420() = 0;
	// The buffer itself as I420 when it is one, without conversion; null otherwise.
	virtual const I420BufferInterface* GetI420() const { return nullptr; }
	// The buffer itself as I010 when it is one; null otherwise.
	virtual const I010BufferInterface* GetI010() const { return nullptr; }
};

// Planar 4:2:0 with 8-bit samples; the chroma planes are (width + 1) / 2 by (height + 1) / 2.
class I420BufferInterface : public VideoFrameBuffer
{
public:
	Type type() const override { return Type::kI420; }
	const I420BufferInterface* GetI420() const override { return this; }
	virtual const uint8* DataY() const = 0;
	virtual const uint8* DataU() const = 0;
	virtual const uint8* DataV() const = 0;
	// In bytes.
	virtual int StrideY() const = 0;
	virtual int StrideU() const = 0;
	virtual int StrideV() const = 0;
	int ChromaWidth() const { return (width() + 1) / 2; }
	int ChromaHeight() const { return (height() + 1) / 2; }
};

// Planar 4:2:0 with 10-bit samples in the low bits of 16-bit words.
class I010BufferInterface : public VideoFrameBuffer
{
public:
	Type type() const override { return Type::kI010; }
	// No conversion to 8 bits: a consumer that needs I420 does not take this buffer.
	TStrongPtr<I420BufferInterface> ToI420() override { return {}; }
	const I010BufferInterface* GetI010() const override { return this; }
	virtual const uint16* DataY() const = 0;
	virtual const uint16* DataU() const = 0;
	virtual const uint16* DataV() const = 0;
	// In 16-bit samples, not bytes.
	virtual int StrideY() const = 0;
	virtual int StrideU() const = 0;
	virtual int StrideV() const = 0;
	int ChromaWidth() const { return (width() + 1) / 2; }
	int ChromaHeight() const { return (height() + 1) / 2; }
};

// An owning I420 buffer, zero-filled at creation (black is Y 0, U and V 128 only after
// InitializeData). Create refuses (empty) a size or stride that is not positive or too small.
class I420Buffer final : public I420BufferInterface
{
public:
	static TStrongPtr<I420Buffer> Create(int Width, int Height);
	static TStrongPtr<I420Buffer> Create(int Width, int Height, int StrideY, int StrideU, int StrideV);
	// A copy of Source in a new buffer of the same size.
	static TStrongPtr<I420Buffer> Copy(const I420BufferInterface& Source);
	// Source turned clockwise by Rotation in a new buffer (90 and 270 swap width and height).
	static TStrongPtr<I420Buffer> Rotate(const I420BufferInterface& Source, VideoRotation Rotation);

	// Fills the picture with black.
	void InitializeData();
	// Scales the rectangle of Source at (OffsetX, OffsetY) of CropWidth by CropHeight to this
	// buffer's size. The offsets are rounded down to even so the chroma planes stay aligned; a
	// rectangle outside Source is clamped into it.
	void CropAndScaleFrom(const I420BufferInterface& Source, int OffsetX, int OffsetY, int CropWidth,
		int CropHeight);
	// Scales all of Source to this buffer's size.
	void ScaleFrom(const I420BufferInterface& Source);

	int width() const override { return Width; }
	int height() const override { return Height; }
	TStrongPtr<I420BufferInterface> ToI420() override;
	const uint8* DataY() const override { return Data.get(); }
	const uint8* DataU() const override { return Data.get() + OffsetU(); }
	const uint8* DataV() const override { return Data.get() + OffsetV(); }
	int StrideY() const override { return StrideYValue; }
	int StrideU() const override { return StrideUValue; }
	int StrideV() const override { return StrideVValue; }
	uint8* MutableDataY() { return Data.get(); }
	uint8* MutableDataU() { return Data.get() + OffsetU(); }
	uint8* MutableDataV() { return Data.get() + OffsetV(); }

	I420Buffer(int InWidth, int InHeight, int InStrideY, int InStrideU, int InStrideV);

private:
	size_t OffsetU() const { return static_cast<size_t>(StrideYValue) * Height; }
	size_t OffsetV() const { return OffsetU() + static_cast<size_t>(StrideUValue) * ChromaHeight(); }

	int Width;
	int Height;
	int StrideYValue;
	int StrideUValue;
	int StrideVValue;
	std::unique_ptr<uint8[]> Data;
	// Set by the factories, so that ToI420 can hand out the buffer itself.
	TWeakRef<I420Buffer> WeakSelf;
};

// The 10-bit counterpart of I420Buffer; strides in 16-bit samples.
class I010Buffer final : public I010BufferInterface
{
public:
	static TStrongPtr<I010Buffer> Create(int Width, int Height);
	static TStrongPtr<I010Buffer> Copy(const I010BufferInterface& Source);
	static TStrongPtr<I010Buffer> Rotate(const I010BufferInterface& Source, VideoRotation Rotation);

	void CropAndScaleFrom(const I010BufferInterface& Source, int OffsetX, int OffsetY, int CropWidth,
		int CropHeight);
	void ScaleFrom(const I010BufferInterface& Source);

	int width() const override { return Width; }
	int height() const override { return Height; }
	const uint16* DataY() const override { return Data.get(); }
	const uint16* DataU() const override { return Data.get() + OffsetU(); }
	const uint16* DataV() const override { return Data.get() + OffsetV(); }
	int StrideY() const override { return StrideYValue; }
	int StrideU() const override { return StrideUValue; }
	int StrideV() const override { return StrideVValue; }
	uint16* MutableDataY() { return Data.get(); }
	uint16* MutableDataU() { return Data.get() + OffsetU(); }
	uint16* MutableDataV() { return Data.get() + OffsetV(); }

	I010Buffer(int InWidth, int InHeight);

private:
	size_t OffsetU() const { return static_cast<size_t>(StrideYValue) * Height; }
	size_t OffsetV() const { return OffsetU() + static_cast<size_t>(StrideUValue) * ChromaHeight(); }

	int Width;
	int Height;
	int StrideYValue;
	int StrideUValue;
	int StrideVValue;
	std::unique_ptr<uint16[]> Data;
};
} // namespace LibRtc
