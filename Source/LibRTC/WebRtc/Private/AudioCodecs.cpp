/*
 * Compares audio formats and wraps the codecs' own encode and decode calls in size checks, so that
 * a mismatch yields an empty result or -1.
 */
#include "AudioCodecs.h"

#include <strings.h>

namespace LibRtc
{
bool SdpAudioFormat::Matches(const SdpAudioFormat& Other) const
{
	return strcasecmp(name.c_str(), Other.name.c_str()) == 0 && clockrate_hz == Other.clockrate_hz && num_channels == Other.num_channels;
}

AudioEncoder::EncodedInfo AudioEncoder::Encode(uint32 RtpTimestamp, const int16* Audio, size_t SampleCount, std::vector<uint8>& Encoded)
{
	// Ten milliseconds over all channels: 48000 Hz stereo needs 480 * 2 = 960 samples.
	const size_t Expected = static_cast<size_t>(SampleRateHz() / 100) * NumChannels();
	if (SampleCount != Expected || !Audio)
	{
		return {};
	}
	const size_t Before = Encoded.size();
	EncodedInfo Info = EncodeImpl(RtpTimestamp, Audio, SampleCount, Encoded);
	// What the packet claims and what was appended agree, or there is no packet.
	if (Encoded.size() != Before + Info.encoded_bytes)
	{
		// Back to the length before the call, so packets already in the buffer stay.
		Encoded.resize(Before);
		return {};
	}
	return Info;
}

int AudioDecoder::Decode(const uint8* Encoded, size_t EncodedLength, int SampleRate, size_t MaxDecodedBytes, int16* Decoded,
	SpeechType* Type)
{
	// Whole samples, rounded down: 5 bytes have room for 2.
	const size_t Room = MaxDecodedBytes / sizeof(int16);
	const int Count = DecodeInternal(Encoded, EncodedLength, SampleRate, Decoded, Room, Type);
	if (Count < 0 || static_cast<size_t>(Count) > Room)
	{
		return -1;
	}
	return Count;
}
} // namespace LibRtc
