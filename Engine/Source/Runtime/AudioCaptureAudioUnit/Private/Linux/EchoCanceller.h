// FEchoCanceller: echo cancellation and gain control of captured voice on the capture thread,
// with Debian's webrtc-audio-processing. The far end is what the device layer renders to one
// output (FAudioFarEndListener: the default, or the one named): before each captured 10 ms block,
// the far end due by then goes to the processor, then the block is processed in place. Made and
// destroyed on the stream owner's thread while capture is stopped; ProcessBlock on the capture
// thread, allocating nothing.
#pragma once

#include "AudioDevice/AudioFarEnd.h"
#include "CoreTypes.h"

#include <memory>
#include <vector>

namespace webrtc
{
class AudioProcessing;
}

class FEchoCanceller
{
public:
	// Null when the processor cannot run at Rate (8, 16, 32 or 48 kHz, mono). FarEndOutput: the id of
	// the output whose playback is the echo; empty for the default output.
	static std::unique_ptr<FEchoCanceller> Create(bool bEchoCancellation, bool bGainControl, int32 Rate, const FString& FarEndOutput = FString());
	~FEchoCanceller();
	FEchoCanceller(const FEchoCanceller&) = delete;
	FEchoCanceller& operator=(const FEchoCanceller&) = delete;

	// One mono block of Rate / 100 frames, in place; other sizes pass untouched.
	void ProcessBlock(float* Samples, int32 Frames);

private:
	FEchoCanceller(webrtc::AudioProcessing* InProcessor, int32 InRate, const FString& FarEndOutput);

	// Feeds the far end that arrived, paced to the near end (see ProcessBlock).
	void FeedFarEnd();

	webrtc::AudioProcessing* Processor;
	int32 Rate;
	FAudioFarEndListener FarEnd;
	// Pacing, in far-end frames: near frames processed since the far end first arrived, far frames
	// fed, and the smallest lead of the arrived far end over the near end seen since the anchor.
	int64 NearFrames = 0;
	int64 FarFed = 0;
	int64 MinLead = 0;
	bool bAnchored = false;
	std::vector<float> FarBlock;
	std::vector<float> Scratch;
};
