// The video codec factories a peer connection is built with, around the layer's own: the encoder
// factory adapter forwards to the layer's encoder factory; the decoder factory adapter answers
// format queries from one of the layer's decoder factories and makes decoders through a second
// one, wrapped so that each decoder it makes is an FVideoDecoderAdapter. That adapter hands every
// decoded picture on as an FDecodedVideoBuffer around the decoder's own buffer (no pixel copied), so
// the incoming video channels always see one kind of buffer.
//
// Also the step of the environment that turns both factories' lists into the connection's
// supported video formats. Factories: any thread. A decoder adapter: the thread of its stream, as
// the layer's VideoDecoder says.
#pragma once

#include "Containers/Array.h"
#include "Protocols/Rtcp/RtcpVideoFormat.h"
#include "Templates/StrongPtr.h"
#include "VideoCodecs.h"

#include <memory>
#include <vector>

namespace LibRtc
{
// Holds the callback the decoder's user registered, and calls it with each picture re-wrapped.
class FDecodedImageCallbackAdapter final : public DecodedImageCallback
{
public:
	explicit FDecodedImageCallbackAdapter(DecodedImageCallback* InCallback)
		: Callback(InCallback)
	{
	}
	int32 Decoded(VideoFrame& DecodedImage) override;
	int32 Decoded(VideoFrame& DecodedImage, int64 DecodeTimeMs) override;
	void Decoded(VideoFrame& DecodedImage, std::optional<int32> DecodeTimeMs, std::optional<uint8> Qp) override;

private:
	DecodedImageCallback* Callback;
};

class FVideoDecoderAdapter final : public VideoDecoder
{
public:
	explicit FVideoDecoderAdapter(std::unique_ptr<VideoDecoder> InDecoder)
		: Decoder(std::move(InDecoder))
	{
	}
	int32 InitDecode(const SdpVideoFormat& Format) override { return Decoder->InitDecode(Format); }
	int32 Decode(const EncodedImage& Image, int64 RenderTimeMs) override { return Decoder->Decode(Image, RenderTimeMs); }
	// The real decoder gets a new callback adapter around Callback; the previous adapter goes.
	int32 RegisterDecodeCompleteCallback(DecodedImageCallback* Callback) override;
	int32 Release() override { return Decoder->Release(); }
	bool PrefersLateDecoding() const override { return Decoder->PrefersLateDecoding(); }
	const char* ImplementationName() const override { return Decoder->ImplementationName(); }

private:
	std::unique_ptr<VideoDecoder> Decoder;
	std::shared_ptr<FDecodedImageCallbackAdapter> CallbackAdapter;
};

// Lists the inner factory's formats unchanged and wraps each decoder it makes.
class FWrappedVideoDecoderFactory final : public VideoDecoderFactory
{
public:
	explicit FWrappedVideoDecoderFactory(TStrongPtr<VideoDecoderFactory> InInner)
		: Inner(std::move(InInner))
	{
	}
	std::vector<SdpVideoFormat> GetSupportedFormats() const override { return Inner->GetSupportedFormats(); }
	std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& Format) override;

private:
	TStrongPtr<VideoDecoderFactory> Inner;
};

class FVideoEncoderFactoryAdapter final : public VideoEncoderFactory
{
public:
	explicit FVideoEncoderFactoryAdapter(TStrongPtr<VideoEncoderFactory> InBuiltin)
		: Builtin(std::move(InBuiltin))
	{
	}
	std::vector<SdpVideoFormat> GetSupportedFormats() const override { return Builtin->GetSupportedFormats(); }
	std::vector<SdpVideoFormat> GetImplementations() const override { return GetSupportedFormats(); }
	CodecSupport QueryVideoEncoder(const SdpVideoFormat& Format) const override { return Builtin->QueryVideoEncoder(Format); }

private:
	TStrongPtr<VideoEncoderFactory> Builtin;
};

class FVideoDecoderFactoryAdapter final : public VideoDecoderFactory
{
public:
	FVideoDecoderFactoryAdapter(TStrongPtr<VideoDecoderFactory> InBuiltin, TStrongPtr<VideoDecoderFactory> InCreating)
		: Builtin(std::move(InBuiltin))
		, Creating(std::move(InCreating))
	{
	}
	std::vector<SdpVideoFormat> GetSupportedFormats() const override { return Builtin->GetSupportedFormats(); }
	std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& Format) override { return Creating->CreateVideoDecoder(Format); }

private:
	TStrongPtr<VideoDecoderFactory> Builtin;
	TStrongPtr<VideoDecoderFactory> Creating;
};

// The connection's supported video formats from the encoder and decoder factories' lists: each
// format named by its codec, except "VP9" (any case) with "profile-id" "2", named "VP9_PROFILE_2";
// then every encoder format, in the encoder list's order, for which the decoder list has one of
// the same name and the same parameters (the same keys, each value equal), names and values
// compared without regard to ASCII case. Each keeps the encoder format's parameters.
TArray<FRtcpVideoFormat> SupportedVideoFormats(const std::vector<SdpVideoFormat>& EncoderFormats, const std::vector<SdpVideoFormat>& DecoderFormats);
} // namespace LibRtc
