// The audio codec surface of the layer: a codec's SDP format and what it can do, the encoder and
// decoder a connection's audio runs through, and the factories that list formats for negotiation
// and make the encoder and decoder of the format agreed. Factories are held by TStrongPtr and may
// be asked from any thread; an encoder belongs to one sending stream and a decoder to one receiving
// stream, each called on that stream's thread only.
#pragma once

#include "CoreTypes.h"
#include "Templates/StrongPtr.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LibRtc
{
// A codec as an SDP rtpmap names it ("opus", 48000, 2) with its fmtp parameters. Names compare
// without regard to case, as SDP's do.
struct SdpAudioFormat
{
	SdpAudioFormat(std::string InName, int InClockrateHz, size_t InNumChannels, std::map<std::string, std::string> InParameters = {})
		: name(std::move(InName))
		, clockrate_hz(InClockrateHz)
		, num_channels(InNumChannels)
		, parameters(std::move(InParameters))
	{
	}
	// Same name (any case), clock rate and channel count; parameters are not compared.
	bool Matches(const SdpAudioFormat& Other) const;

	std::string name;
	int clockrate_hz;
	size_t num_channels;
	std::map<std::string, std::string> parameters;
};

struct AudioCodecInfo
{
	int sample_rate_hz = 0;
	size_t num_channels = 0;
	int default_bitrate_bps = 0;
	int min_bitrate_bps = 0;
	int max_bitrate_bps = 0;
};

struct AudioCodecSpec
{
	SdpAudioFormat format;
	AudioCodecInfo info;
};

class AudioEncoder
{
public:
	struct EncodedInfo
	{
		// Bytes appended to the output for this packet; 0 when no packet is complete.
		size_t encoded_bytes = 0;
		uint32 encoded_timestamp = 0;
		int payload_type = 0;
		bool speech = true;
	};

	virtual ~AudioEncoder() = default;

	virtual int SampleRateHz() const = 0;
	virtual size_t NumChannels() const = 0;
	virtual int RtpTimestampRateHz() const { return SampleRateHz(); }
	virtual size_t Num10MsFramesInNextPacket() const = 0;
	virtual size_t Max10MsFramesInAPacket() const = 0;
	virtual int GetTargetBitrate() const = 0;
	// Drops what is buffered for the next packet.
	virtual void Reset() = 0;
	// The packet lengths the encoder can make, in milliseconds; none when it cannot change them.
	virtual std::optional<std::pair<int64, int64>> GetFrameLengthRange() const = 0;

	// Takes 10 ms of interleaved samples (SampleRateHz / 100 frames of NumChannels) and appends any
	// completed packet to Encoded. A call with another sample count encodes nothing.
	EncodedInfo Encode(uint32 RtpTimestamp, const int16* Audio, size_t SampleCount, std::vector<uint8>& Encoded);

protected:
	virtual EncodedInfo EncodeImpl(uint32 RtpTimestamp, const int16* Audio, size_t SampleCount, std::vector<uint8>& Encoded) = 0;
};

class AudioDecoder
{
public:
	enum SpeechType
	{
		kSpeech = 1,
		kComfortNoise = 2,
	};

	virtual ~AudioDecoder() = default;

	virtual int SampleRateHz() const = 0;
	virtual size_t Channels() const = 0;
	virtual void Reset() = 0;

	// Decodes one packet into Decoded, which holds MaxDecodedBytes; the samples written (of all
	// channels), or -1 on a decoding error, also when the decoder claims more than the room.
	int Decode(const uint8* Encoded, size_t EncodedLength, int SampleRate, size_t MaxDecodedBytes, int16* Decoded, SpeechType* Type);

protected:
	// MaxDecodedSamples is the room of Decoded in samples.
	virtual int DecodeInternal(const uint8* Encoded, size_t EncodedLength, int SampleRate, int16* Decoded, size_t MaxDecodedSamples,
		SpeechType* Type) = 0;
};

class AudioEncoderFactory
{
public:
	virtual ~AudioEncoderFactory() = default;
	virtual std::vector<AudioCodecSpec> GetSupportedEncoders() = 0;
	virtual std::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& Format) = 0;
	// Null when the format is not one of this factory's.
	virtual std::unique_ptr<AudioEncoder> MakeAudioEncoder(int PayloadType, const SdpAudioFormat& Format) = 0;
};

class AudioDecoderFactory
{
public:
	virtual ~AudioDecoderFactory() = default;
	virtual std::vector<AudioCodecSpec> GetSupportedDecoders() = 0;
	virtual bool IsSupportedDecoder(const SdpAudioFormat& Format) = 0;
	// Null when the format is not one of this factory's.
	virtual std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& Format) = 0;
};
} // namespace LibRtc
