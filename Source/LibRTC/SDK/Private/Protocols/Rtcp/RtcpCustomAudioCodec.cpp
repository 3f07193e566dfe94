/*
 * Bridges encode and decode functions registered in the library settings to WebRTC's audio coding
 * interfaces. The factories look up the current registration on every query, compare its format
 * with the requested one, and build an encoder or decoder around the function found. The encoder
 * gathers samples over successive calls until a packet is full, while the decoder passes each
 * packet straight through. Both treat the counts those functions report as untrusted and check
 * them against the buffer size.
 */
#include "Protocols/Rtcp/RtcpCustomAudioCodec.h"

#include "Logging/LibRtcLog.h"

namespace LibRtc
{
namespace
{
// The codec registered now, when Format is its format.
TMaybe<FCustomAudioCodec> CodecFor(const FLibrarySettings& Settings, const SdpAudioFormat& Format)
{
	// Read once into a local, so the format check and the returned codec come from the same
	// registration even if another one replaces it meanwhile.
	TMaybe<FCustomAudioCodec> Codec = Settings.GetCustomAudioCodec();
	if (!Codec.HasValue() || !CustomAudioFormat(Codec.Get()).Matches(Format))
	{
		return {};
	}
	return Codec;
}

std::vector<AudioCodecSpec> SpecsOf(const FLibrarySettings& Settings)
{
	const TMaybe<FCustomAudioCodec> Codec = Settings.GetCustomAudioCodec();
	if (!Codec.HasValue())
	{
		return {};
	}
	return {AudioCodecSpec{CustomAudioFormat(Codec.Get()), CustomAudioCodecInfo(Codec.Get())}};
}
} // namespace

SdpAudioFormat CustomAudioFormat(const FCustomAudioCodec& Codec)
{
	// A negative channel count becomes 0, because casting -1 to size_t would give a huge count.
	return SdpAudioFormat("custom", Codec.SampleRate, static_cast<size_t>(Codec.Channels < 0 ? 0 : Codec.Channels));
}

AudioCodecInfo CustomAudioCodecInfo(const FCustomAudioCodec& Codec)
{
	// 16 bits per sample: 48000 Hz with 2 channels gives 1536000 bits per second, used as the
	// default, minimum and maximum rate alike.
	const int Bitrate = Codec.SampleRate * Codec.Channels * 16;
	return {Codec.SampleRate, static_cast<size_t>(Codec.Channels < 0 ? 0 : Codec.Channels), Bitrate, Bitrate, Bitrate};
}

FCustomAudioEncoder::FCustomAudioEncoder(int32 InPayloadType, int32 InSampleRate, int32 InChannels, FCustomEncodeFunction InEncode)
	: SampleRate(InSampleRate)
	, Channels(InChannels)
	, TargetBitrate(InSampleRate * InChannels * 16)
	, SamplesPerPacket(InSampleRate * InChannels * 10 / 1000)
	, PayloadType(InPayloadType)
	, EncodeFunction(std::move(InEncode))
{
	// One packet's samples, reserved once: the encoding thread does not allocate per packet.
	Pending.reserve(static_cast<size_t>(SamplesPerPacket));
}

// Returns an empty info until a packet's worth of samples is pending. At 48000 Hz mono a packet is
// 480 samples, so with calls of 240 the first only stores and the second encodes.
AudioEncoder::EncodedInfo FCustomAudioEncoder::EncodeImpl(uint32 RtpTimestamp, const int16* Audio, size_t SampleCount,
	std::vector<uint8>& Encoded)
{
	if (Pending.empty())
	{
		// Taken only when nothing is pending, so the packet carries the time of its first sample
		// rather than of the call that completes it.
		FirstTimestamp = RtpTimestamp;
	}
	Pending.insert(Pending.end(), Audio, Audio + SampleCount);
	if (Pending.size() < static_cast<size_t>(SamplesPerPacket))
	{
		return {};
	}
	if (!EncodeFunction.IsSet())
	{
		// Without a function the samples are dropped, which keeps Pending from growing and lets
		// the next packet take a fresh timestamp.
		Pending.clear();
		return {};
	}
	// Encoded may already hold bytes; the packet is appended after them.
	const size_t Before = Encoded.size();
	// Two bytes per sample, the size of the raw 16-bit audio: 960 samples give 1920 bytes.
	const int32 Capacity = 2 * SamplesPerPacket;
	Encoded.resize(Before + static_cast<size_t>(Capacity));
	FCustomAudioEncodeOutput Output{Encoded.data() + Before, Capacity};
	EncodeFunction.Invoke(FCustomAudioEncodeInput{Pending.data(), static_cast<int32>(Pending.size()), SampleRate, Channels}, Output);
	// Cleared only after the call, since the input points into Pending.
	Pending.clear();
	// A size outside the buffer it was given cannot be a packet: taking it would send bytes past
	// what the function could have written.
	if (Output.Size < 0 || Output.Size > Capacity)
	{
		Encoded.resize(Before);
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Audio,
			u"{0}: the encoder reported {1} bytes for a buffer of {2}; no packet is sent", u"FCustomAudioEncoder", Output.Size, Capacity);
		return {};
	}
	// Cuts off the unused tail, leaving the earlier bytes plus the packet.
	Encoded.resize(Before + static_cast<size_t>(Output.Size));
	EncodedInfo Info;
	Info.encoded_bytes = static_cast<size_t>(Output.Size);
	Info.encoded_timestamp = FirstTimestamp;
	Info.payload_type = PayloadType;
	return Info;
}

FCustomAudioDecoder::FCustomAudioDecoder(int32 InSampleRate, int32 InChannels, FCustomDecodeFunction InDecode)
	: SampleRate(InSampleRate)
	, ChannelCount(InChannels)
	, DecodeFunction(std::move(InDecode))
{
}

// The rate argument is ignored; the function gets the rate and channel count fixed at
// construction.
int FCustomAudioDecoder::DecodeInternal(const uint8* EncodedData, size_t EncodedLength, int, int16* Decoded, size_t MaxDecodedSamples,
	SpeechType* Type)
{
	if (Type)
	{
		*Type = kSpeech;
	}
	if (!DecodeFunction.IsSet())
	{
		return -1;
	}
	// The function is told the room it has, in samples; a count past it means it wrote, or claims
	// to have written, beyond the buffer, and the packet is a decoding error.
	const int32 Room = MaxDecodedSamples > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32>(MaxDecodedSamples);
	FCustomAudioDecodeOutput Output{Decoded, Room, SampleRate, ChannelCount};
	DecodeFunction.Invoke(FCustomAudioDecodeInput{EncodedData, static_cast<int32>(EncodedLength)}, Output);
	if (Output.SampleCount > Room)
	{
		return -1;
	}
	return Output.SampleCount;
}

FCustomAudioEncoderFactory::FCustomAudioEncoderFactory(TStrongPtr<FLibrarySettings> InSettings)
	: Settings(std::move(InSettings))
{
}

std::vector<AudioCodecSpec> FCustomAudioEncoderFactory::GetSupportedEncoders()
{
	return SpecsOf(*Settings);
}

std::optional<AudioCodecInfo> FCustomAudioEncoderFactory::QueryAudioEncoder(const SdpAudioFormat& Format)
{
	const TMaybe<FCustomAudioCodec> Codec = CodecFor(*Settings, Format);
	if (!Codec.HasValue())
	{
		return {};
	}
	return CustomAudioCodecInfo(Codec.Get());
}

// Format only selects the codec; rate and channels come from the registration. A null result means
// no codec is registered or its format differs.
std::unique_ptr<AudioEncoder> FCustomAudioEncoderFactory::MakeAudioEncoder(int PayloadType, const SdpAudioFormat& Format)
{
	TMaybe<FCustomAudioCodec> Codec = CodecFor(*Settings, Format);
	if (!Codec.HasValue())
	{
		return nullptr;
	}
	return std::make_unique<FCustomAudioEncoder>(PayloadType, Codec.Get().SampleRate, Codec.Get().Channels, std::move(Codec.Get().Encode));
}

FCustomAudioDecoderFactory::FCustomAudioDecoderFactory(TStrongPtr<FLibrarySettings> InSettings)
	: Settings(std::move(InSettings))
{
}

std::vector<AudioCodecSpec> FCustomAudioDecoderFactory::GetSupportedDecoders()
{
	return SpecsOf(*Settings);
}

bool FCustomAudioDecoderFactory::IsSupportedDecoder(const SdpAudioFormat& Format)
{
	return CodecFor(*Settings, Format).HasValue();
}

std::unique_ptr<AudioDecoder> FCustomAudioDecoderFactory::MakeAudioDecoder(const SdpAudioFormat& Format)
{
	TMaybe<FCustomAudioCodec> Codec = CodecFor(*Settings, Format);
	if (!Codec.HasValue())
	{
		return nullptr;
	}
	// Codec is a local, so its function can be moved out without touching the settings.
	return std::make_unique<FCustomAudioDecoder>(Codec.Get().SampleRate, Codec.Get().Channels, std::move(Codec.Get().Decode));
}
} // namespace LibRtc
