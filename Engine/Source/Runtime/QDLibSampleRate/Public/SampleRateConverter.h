// FSampleRateConverter: one sample-rate converter of libsamplerate for interleaved float audio,
// with the ratio it was prepared for: linear (the capture adapter's), or band-limited (a sinc
// low-pass: what lies above the lower rate's Nyquist frequency is removed rather than folded
// back, for voice that is played). Made with no converter state (ratio -1); Prepare
// creates the state for a channel count (or resets the one it has for that count) and sets the
// ratio, Process converts one block. Failures are logged on LogTemp with the library's text and
// answered false. One thread at a time (the capture thread once capture runs).
#pragma once

#include "CoreTypes.h"
#include "Modules/EngineModule.h"

enum class ESampleRateConversion : uint8
{
	Linear,
	BandLimited,
};

class FSampleRateConverter
{
public:
	explicit FSampleRateConverter(ESampleRateConversion InConversion = ESampleRateConversion::Linear)
		: Conversion(InConversion)
	{
	}
	~FSampleRateConverter();
	FSampleRateConverter(const FSampleRateConverter&) = delete;
	FSampleRateConverter& operator=(const FSampleRateConverter&) = delete;

	// A converter for NumChannels at Ratio (output rate / input rate): the state is made when
	// there is none or its channel count differs, reset otherwise; then the ratio is set. False
	// when no state could be made or the library refused the ratio (outside 1/256 to 256).
	bool Prepare(int32 NumChannels, double Ratio);

	// Converts up to InFrames frames into at most OutRoomFrames frames; OutUsedFrames and
	// OutGeneratedFrames tell how many frames were taken and written. False (and a log line) on a
	// library error, or when there is no state.
	bool Process(const float* In, int32 InFrames, float* Out, int32 OutRoomFrames, int32& OutUsedFrames, int32& OutGeneratedFrames);

	bool HasState() const { return State != nullptr; }
	double GetRatio() const { return Ratio; }

private:
	ESampleRateConversion Conversion;
	void* State = nullptr;
	int32 Channels = 0;
	double Ratio = -1.0;
};

class FLibSampleRateModule final : public IEngineModule
{
};

// Registers the module's initialiser over the core's placeholder (once per process) and loads it;
// null when it failed.
IEngineModule* LoadLibSampleRateModule();
