#include "Protocols/Rtcp/RtcpVideoCodecAdapters.h"

#include "Protocols/Rtcp/RtcpVideoBuffers.h"
#include "String/CharConversion.h"

#include <strings.h>

namespace LibRtc
{
namespace
{
// The picture as the channels take it: the same frame around a wrapper of the decoder's buffer.
VideoFrame Rewrapped(const VideoFrame& Frame)
{
	VideoFrame Result = Frame;
	if (Frame.video_frame_buffer())
	{
		Result.set_video_frame_buffer(MakeStrong<FDecodedVideoBuffer>(Frame.video_frame_buffer()));
	}
	return Result;
}

// The library's name of a format: its codec's, except VP9 profile 2, which shares VP9's rtpmap
// name and is told apart by its profile.
std::string LibraryName(const SdpVideoFormat& Format)
{
	if (strcasecmp(Format.name.c_str(), "VP9") == 0)
	{
		const auto Profile = Format.parameters.find("profile-id");
		if (Profile != Format.parameters.end() && Profile->second == "2")
		{
			return "VP9_PROFILE_2";
		}
	}
	return Format.name;
}

bool SameParameters(const std::map<std::string, std::string>& Left, const std::map<std::string, std::string>& Right)
{
	if (Left.size() != Right.size())
	{
		return false;
	}
	for (const auto& [Key, Value] : Left)
	{
		const auto Found = Right.find(Key);
		if (Found == Right.end() || strcasecmp(Found->second.c_str(), Value.c_str()) != 0)
		{
			return false;
		}
	}
	return true;
}
} // namespace

int32 FDecodedImageCallbackAdapter::Decoded(VideoFrame& DecodedImage)
{
	VideoFrame Frame = Rewrapped(DecodedImage);
	const int32 Result = Callback->Decoded(Frame);
	DecodedImage.set_timestamp_us(Frame.timestamp_us());
	return Result;
}

int32 FDecodedImageCallbackAdapter::Decoded(VideoFrame& DecodedImage, int64 DecodeTimeMs)
{
	VideoFrame Frame = Rewrapped(DecodedImage);
	const int32 Result = Callback->Decoded(Frame, DecodeTimeMs);
	DecodedImage.set_timestamp_us(Frame.timestamp_us());
	return Result;
}

void FDecodedImageCallbackAdapter::Decoded(VideoFrame& DecodedImage, std::optional<int32> DecodeTimeMs, std::optional<uint8> Qp)
{
	VideoFrame Frame = Rewrapped(DecodedImage);
	Callback->Decoded(Frame, DecodeTimeMs, Qp);
	DecodedImage.set_timestamp_us(Frame.timestamp_us());
}

int32 FVideoDecoderAdapter::RegisterDecodeCompleteCallback(DecodedImageCallback* Callback)
{
	// The real decoder is told of the new adapter before the old one goes, so it never holds a
	// freed callback.
	auto Replacement = std::make_shared<FDecodedImageCallbackAdapter>(Callback);
	const int32 Result = Decoder->RegisterDecodeCompleteCallback(Replacement.get());
	CallbackAdapter = std::move(Replacement);
	return Result;
}

std::unique_ptr<VideoDecoder> FWrappedVideoDecoderFactory::CreateVideoDecoder(const SdpVideoFormat& Format)
{
	std::unique_ptr<VideoDecoder> Decoder = Inner->CreateVideoDecoder(Format);
	return Decoder ? std::make_unique<FVideoDecoderAdapter>(std::move(Decoder)) : nullptr;
}

TArray<FRtcpVideoFormat> SupportedVideoFormats(const std::vector<SdpVideoFormat>& EncoderFormats, const std::vector<SdpVideoFormat>& DecoderFormats)
{
	const auto ToFString = [](const std::string& Text) { return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text.c_str())); };
	TArray<FRtcpVideoFormat> Result;
	for (const SdpVideoFormat& Encoder : EncoderFormats)
	{
		const std::string Name = LibraryName(Encoder);
		for (const SdpVideoFormat& Decoder : DecoderFormats)
		{
			if (strcasecmp(LibraryName(Decoder).c_str(), Name.c_str()) == 0 && SameParameters(Encoder.parameters, Decoder.parameters))
			{
				FRtcpVideoFormat Format{ToFString(Name), {}};
				for (const auto& [Key, Value] : Encoder.parameters)
				{
					Format.Parameters.Add(FRtcpVideoFormatParameter{ToFString(Key), ToFString(Value)});
				}
				Result.Add(std::move(Format));
				break;
			}
		}
	}
	return Result;
}
} // namespace LibRtc
