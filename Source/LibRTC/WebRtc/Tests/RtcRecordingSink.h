// A remote track's sink for the voice tests: it keeps the last second it was given and tells
// whether every block was 10 ms of 48 kHz 16-bit mono.
#pragma once

#include "RtcRawAudioPeer.h"
#include "RtcVoiceEngine.h"

#include <mutex>
#include <vector>

namespace LibRtcTest
{
class FRecordingSink final : public LibRtc::AudioTrackSinkInterface
{
public:
	void OnData(const void* AudioData, int BitsPerSample, int SampleRate, size_t NumberOfChannels, size_t NumberOfFrames) override
	{
		std::lock_guard Lock(Mutex);
		bAllTenMs = bAllTenMs && BitsPerSample == 16 && SampleRate == 48000 && NumberOfChannels == 1 && NumberOfFrames == 480;
		const auto* Samples = static_cast<const int16*>(AudioData);
		Kept.insert(Kept.end(), Samples, Samples + NumberOfFrames * NumberOfChannels);
		if (Kept.size() > KeptSamples)
		{
			Kept.erase(Kept.begin(), Kept.end() - KeptSamples);
		}
		++Blocks;
	}
	std::mutex Mutex;
	std::vector<int16> Kept;
	uint64 Blocks = 0;
	bool bAllTenMs = true;
};
} // namespace LibRtcTest
