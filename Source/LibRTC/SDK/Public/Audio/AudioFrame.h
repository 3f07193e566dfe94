// A frame of audio as it enters and leaves the library: 10 ms of 16-bit interleaved samples, which
// the caller owns; the library reads (a push) or fills (a pop) it in place during the call.
#pragma once

#include "CoreTypes.h"

namespace LibRtc
{
// 16-bit interleaved samples; SampleCount counts the samples of all channels.
struct FAudioFrame
{
	const int16* Data = nullptr;
	int32 SampleCount = 0;
	uint32 SampleRate = 0;
	uint32 Channels = 0;
};
} // namespace LibRtc
