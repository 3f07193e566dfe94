// An application's own voice codec: the records its encode and decode functions receive, and the
// codec as the application registers it. The media engine calls the two functions on its encoding
// and decoding threads, 10 ms of audio per packet.
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"

namespace LibRtc
{
struct FCustomAudioEncodeInput
{
	// Interleaved samples; SampleCount counts the samples of all channels.
	const int16* Samples = nullptr;
	int32 SampleCount = 0;
	int32 SampleRate = 0;
	int32 Channels = 0;
};

struct FCustomAudioEncodeOutput
{
	uint8* Data = nullptr;
	// The capacity on entry; the encoder sets it to the number of bytes written.
	int32 Size = 0;
};

struct FCustomAudioDecodeInput
{
	const uint8* Data = nullptr;
	int32 Size = 0;
};

struct FCustomAudioDecodeOutput
{
	int16* Samples = nullptr;
	// The input's byte count on entry; the decoder sets it to the number of samples written.
	int32 SampleCount = 0;
	int32 SampleRate = 0;
	int32 Channels = 0;
};

struct FCustomAudioCodec
{
	int32 SampleRate = 0;
	int32 Channels = 0;
	TCallable<void(const FCustomAudioEncodeInput&, FCustomAudioEncodeOutput&)> Encode;
	TCallable<void(const FCustomAudioDecodeInput&, FCustomAudioDecodeOutput&)> Decode;
};
} // namespace LibRtc
