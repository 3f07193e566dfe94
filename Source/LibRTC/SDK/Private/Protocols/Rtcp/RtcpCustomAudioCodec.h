// The application's own voice codec inside WebRTC's audio coding: FCustomAudioEncoder and
// FCustomAudioDecoder call the encode and decode functions registered with the library settings,
// one packet per 10 ms; their factories offer the one format "custom" at the registered rate and
// channel count.
//
// Threads: the factories are asked on the signalling thread; an encoder runs on its stream's
// encoding thread and a decoder on its decoding thread, without locks. Each holds its own copy of
// the function it calls, taken from the settings under their lock when the factory made it, so a
// codec registered again on the game thread never changes a function while it runs.
#pragma once

#include "AudioCodecs.h"
#include "Platform/CustomAudioCodec.h"
#include "Platform/LibrarySettings.h"

#include <vector>

namespace LibRtc
{
using FCustomEncodeFunction = TCallable<void(const FCustomAudioEncodeInput&, FCustomAudioEncodeOutput&)>;
using FCustomDecodeFunction = TCallable<void(const FCustomAudioDecodeInput&, FCustomAudioDecodeOutput&)>;

// "custom" at Codec's rate and channels.
SdpAudioFormat CustomAudioFormat(const FCustomAudioCodec& Codec);
// That rate and channels, sample rate × channels × 16 bits per second as every bit rate.
AudioCodecInfo CustomAudioCodecInfo(const FCustomAudioCodec& Codec);

class FCustomAudioEncoder final : public AudioEncoder
{
public:
	FCustomAudioEncoder(int32 InPayloadType, int32 InSampleRate, int32 InChannels, FCustomEncodeFunction InEncode);

	int SampleRateHz() const override { return SampleRate; }
	size_t NumChannels() const override { return static_cast<size_t>(Channels); }
	size_t Num10MsFramesInNextPacket() const override { return static_cast<size_t>(FramesPerPacket); }
	size_t Max10MsFramesInAPacket() const override { return static_cast<size_t>(FramesPerPacket); }
	int GetTargetBitrate() const override { return TargetBitrate; }
	void Reset() override { Pending.clear(); }
	std::optional<std::pair<int64, int64>> GetFrameLengthRange() const override { return {}; }

protected:
	EncodedInfo EncodeImpl(uint32 RtpTimestamp, const int16* Audio, size_t SampleCount, std::vector<uint8>& Encoded) override;

private:
	std::vector<int16> Pending;
	int32 SampleRate;
	int32 Channels;
	int32 TargetBitrate;
	int32 FramesPerPacket = 1;
	uint32 FirstTimestamp = 0;
	int32 SamplesPerPacket;
	int32 PayloadType;
	FCustomEncodeFunction EncodeFunction;
};

class FCustomAudioDecoder final : public AudioDecoder
{
public:
	FCustomAudioDecoder(int32 InSampleRate, int32 InChannels, FCustomDecodeFunction InDecode);

	int SampleRateHz() const override { return SampleRate; }
	size_t Channels() const override { return static_cast<size_t>(ChannelCount); }
	void Reset() override {}

protected:
	int DecodeInternal(const uint8* EncodedData, size_t EncodedLength, int Rate, int16* Decoded, size_t MaxDecodedSamples,
		SpeechType* Type) override;

private:
	int32 SampleRate;
	int32 ChannelCount;
	FCustomDecodeFunction DecodeFunction;
};

// Both factories read the codec from Settings each time they are asked: the format they offer and
// the function an encoder or decoder gets are those registered at that moment.
class FCustomAudioEncoderFactory final : public AudioEncoderFactory
{
public:
	explicit FCustomAudioEncoderFactory(TStrongPtr<FLibrarySettings> InSettings);

	std::vector<AudioCodecSpec> GetSupportedEncoders() override;
	std::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& Format) override;
	std::unique_ptr<AudioEncoder> MakeAudioEncoder(int PayloadType, const SdpAudioFormat& Format) override;

private:
	TStrongPtr<FLibrarySettings> Settings;
};

class FCustomAudioDecoderFactory final : public AudioDecoderFactory
{
public:
	explicit FCustomAudioDecoderFactory(TStrongPtr<FLibrarySettings> InSettings);

	std::vector<AudioCodecSpec> GetSupportedDecoders() override;
	bool IsSupportedDecoder(const SdpAudioFormat& Format) override;
	std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& Format) override;

private:
	TStrongPtr<FLibrarySettings> Settings;
};
} // namespace LibRtc
