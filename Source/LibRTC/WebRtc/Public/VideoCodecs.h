// The video codec surface of the layer: a codec's SDP format, the decoder a remote video stream's
// encoded frames go through, and the factories that list the formats a connection negotiates and
// make its decoders. A connection offers its encoder factory's formats and answers with the first
// offered format that both factories list; each remote stream gets a decoder of the negotiated
// format from the decoder factory.
//
// Factories are held by TStrongPtr and may be asked from any thread. A decoder belongs to one
// remote stream: InitDecode, Decode and Release run on that stream's thread, one at a time, and
// the decode-complete callback is called on it, inside Decode.
#pragma once

#include "CoreTypes.h"
#include "Templates/StrongPtr.h"
#include "VideoFrame.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
// A codec as an SDP rtpmap names it ("VP9") with its fmtp parameters ("profile-id" "2").
struct SdpVideoFormat
{
	SdpVideoFormat(std::string InName, std::map<std::string, std::string> InParameters = {})
		: name(std::move(InName))
		, parameters(std::move(InParameters))
	{
	}
	std::string name;
	std::map<std::string, std::string> parameters;
};

// One depayloaded frame of a remote stream.
struct EncodedImage
{
	std::vector<uint8> Data;
	uint32 RtpTimestamp = 0;
	bool bKeyFrame = false;
};

// Where a decoder hands its pictures. The three forms carry what the decoder knows about the
// picture; each one's default passes the frame on to the simpler form.
class DecodedImageCallback
{
public:
	virtual ~DecodedImageCallback() = default;
	virtual int32 Decoded(VideoFrame& DecodedImage) = 0;
	virtual int32 Decoded(VideoFrame& DecodedImage, int64 DecodeTimeMs)
	{
		(void)DecodeTimeMs;
		return Decoded(DecodedImage);
	}
	virtual void Decoded(VideoFrame& DecodedImage, std::optional<int32> DecodeTimeMs, std::optional<uint8> Qp)
	{
		(void)Qp;
		Decoded(DecodedImage, DecodeTimeMs.value_or(-1));
	}
};

class VideoDecoder
{
public:
	// Results of the operations that return int32.
	static constexpr int32 Ok = 0;
	static constexpr int32 Error = -1;

	virtual ~VideoDecoder() = default;
	// Before the first Decode: the format the stream negotiated.
	virtual int32 InitDecode(const SdpVideoFormat& Format) = 0;
	// One frame; its pictures reach the registered callback before the call returns.
	virtual int32 Decode(const EncodedImage& Image, int64 RenderTimeMs) = 0;
	// The callback is the caller's and must outlive the decoder's use of it.
	virtual int32 RegisterDecodeCompleteCallback(DecodedImageCallback* Callback) = 0;
	// Frees what InitDecode took; the decoder decodes nothing more until the next InitDecode.
	virtual int32 Release() = 0;
	virtual bool PrefersLateDecoding() const { return true; }
	virtual const char* ImplementationName() const = 0;
};

class VideoEncoderFactory
{
public:
	// What QueryVideoEncoder says of a format.
	struct CodecSupport
	{
		bool is_supported = false;
		bool is_power_efficient = false;
	};

	virtual ~VideoEncoderFactory() = default;
	// The formats a connection offers, in the order of preference.
	virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
	// Every format an implementation exists for; by default the supported ones.
	virtual std::vector<SdpVideoFormat> GetImplementations() const { return GetSupportedFormats(); }
	virtual CodecSupport QueryVideoEncoder(const SdpVideoFormat& Format) const = 0;
};

class VideoDecoderFactory
{
public:
	virtual ~VideoDecoderFactory() = default;
	virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
	// Null when the format is not one of this factory's.
	virtual std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& Format) = 0;
	// The older form of the call, kept for callers that still use it.
	virtual std::unique_ptr<VideoDecoder> LegacyCreateVideoDecoder(const SdpVideoFormat& Format) { return CreateVideoDecoder(Format); }
};

// The layer's own factories: the formats whose GStreamer elements (encoder and payloader, or
// depayloader and decoder) load on this machine, in the order VP8, VP9 profile 0, VP9 profile 2,
// AV1, H.264 constrained baseline. A codec whose elements do not load is left out, with one log
// line naming the missing element.
TStrongPtr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory();
TStrongPtr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory();
} // namespace LibRtc
