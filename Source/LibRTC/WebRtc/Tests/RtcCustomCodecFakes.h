// Audio codec factories that know a fixed list of formats, for the tests of the layer's custom
// codec path: what they list, query and make is decided by the test.
#pragma once

#include "AudioCodecs.h"

#include <vector>

namespace LibRtcTest
{
class FListedEncoders final : public LibRtc::AudioEncoderFactory
{
public:
	explicit FListedEncoders(std::vector<LibRtc::SdpAudioFormat> InFormats)
		: Formats(std::move(InFormats))
	{
	}
	std::vector<LibRtc::AudioCodecSpec> GetSupportedEncoders() override
	{
		std::vector<LibRtc::AudioCodecSpec> Specs;
		for (const LibRtc::SdpAudioFormat& Format : Formats)
		{
			Specs.push_back({Format, {Format.clockrate_hz, Format.num_channels, 64000, 64000, 64000}});
		}
		return Specs;
	}
	std::optional<LibRtc::AudioCodecInfo> QueryAudioEncoder(const LibRtc::SdpAudioFormat& Format) override
	{
		for (const LibRtc::SdpAudioFormat& Known : Formats)
		{
			if (Known.name == Format.name && Known.Matches(Format))
			{
				return LibRtc::AudioCodecInfo{Format.clockrate_hz, Format.num_channels, 64000, 64000, 64000};
			}
		}
		return std::nullopt;
	}
	std::unique_ptr<LibRtc::AudioEncoder> MakeAudioEncoder(int, const LibRtc::SdpAudioFormat&) override { return nullptr; }

private:
	std::vector<LibRtc::SdpAudioFormat> Formats;
};

class FListedDecoders final : public LibRtc::AudioDecoderFactory
{
public:
	explicit FListedDecoders(std::vector<LibRtc::SdpAudioFormat> InFormats)
		: Formats(std::move(InFormats))
	{
	}
	std::vector<LibRtc::AudioCodecSpec> GetSupportedDecoders() override
	{
		std::vector<LibRtc::AudioCodecSpec> Specs;
		for (const LibRtc::SdpAudioFormat& Format : Formats)
		{
			Specs.push_back({Format, {Format.clockrate_hz, Format.num_channels, 64000, 64000, 64000}});
		}
		return Specs;
	}
	// Exact names only: the layer must ask with the factory's own spelling.
	bool IsSupportedDecoder(const LibRtc::SdpAudioFormat& Format) override
	{
		for (const LibRtc::SdpAudioFormat& Known : Formats)
		{
			if (Known.name == Format.name && Known.Matches(Format))
			{
				return true;
			}
		}
		return false;
	}
	std::unique_ptr<LibRtc::AudioDecoder> MakeAudioDecoder(const LibRtc::SdpAudioFormat&) override { return nullptr; }

private:
	std::vector<LibRtc::SdpAudioFormat> Formats;
};
} // namespace LibRtcTest
