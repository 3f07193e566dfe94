// Test doubles of the voice engine's side for the RTCP audio code: a transport that records every
// call and writes a known pattern when asked to play, and an audio track with an enabled flag and
// sinks that a test feeds. Thread-safe, for the concurrency suites.
#pragma once

#include "AudioDeviceModule.h"
#include "MediaStreamInterface.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace LibRtcTest
{
struct FRecordedCall
{
	const void* Samples = nullptr;
	size_t SamplesPerChannel = 0;
	size_t BytesPerSample = 0;
	size_t Channels = 0;
	uint32 SampleRate = 0;
	uint32 TotalDelayMs = 0;
	int32 ClockDrift = 0;
	uint32 MicLevel = 0;
	bool bKeyPressed = false;
};

class FRecordingAudioTransport final : public LibRtc::AudioTransport
{
public:
	int32 RecordedDataIsAvailable(const void* AudioSamples, size_t SamplesPerChannel, size_t BytesPerSample, size_t Channels,
		uint32 SamplesPerSec, uint32 TotalDelayMs, int32 ClockDrift, uint32 CurrentMicLevel, bool bKeyPressed, uint32&) override
	{
		std::lock_guard Lock(Mutex);
		Recorded.push_back({AudioSamples, SamplesPerChannel, BytesPerSample, Channels, SamplesPerSec, TotalDelayMs, ClockDrift,
			CurrentMicLevel, bKeyPressed});
		return 0;
	}
	// Writes Fill into every sample asked for and reports them written.
	int32 NeedMorePlayData(size_t SamplesPerChannel, size_t BytesPerSample, size_t Channels, uint32 SamplesPerSec,
		void* AudioSamples, size_t& SamplesOut, int64*, int64*) override
	{
		auto* Out = static_cast<int16*>(AudioSamples);
		for (size_t Index = 0; Index < SamplesPerChannel * Channels; ++Index)
		{
			Out[Index] = Fill;
		}
		SamplesOut = SamplesPerChannel * Channels;
		std::lock_guard Lock(Mutex);
		Played.push_back({AudioSamples, SamplesPerChannel, BytesPerSample, Channels, SamplesPerSec, 0, 0, 0, false});
		return 0;
	}

	std::vector<FRecordedCall> RecordedCalls()
	{
		std::lock_guard Lock(Mutex);
		return Recorded;
	}
	std::vector<FRecordedCall> PlayedCalls()
	{
		std::lock_guard Lock(Mutex);
		return Played;
	}

	int16 Fill = 1234;

private:
	std::mutex Mutex;
	std::vector<FRecordedCall> Recorded;
	std::vector<FRecordedCall> Played;
};

class FFakeAudioTrack final : public LibRtc::AudioTrackInterface
{
public:
	std::string kind() const override { return kAudioKind; }
	std::string id() const override { return "stream-a"; }
	bool enabled() const override { return bEnabled.load(); }
	bool set_enabled(bool bEnable) override
	{
		bEnabled.store(bEnable);
		return bEnable;
	}
	void AddSink(LibRtc::AudioTrackSinkInterface* Sink) override
	{
		std::lock_guard Lock(Mutex);
		Sinks.push_back(Sink);
	}
	void RemoveSink(LibRtc::AudioTrackSinkInterface* Sink) override
	{
		std::lock_guard Lock(Mutex);
		std::erase(Sinks, Sink);
	}
	// Hands a block to every sink, as a decoding thread does (under the lock RemoveSink waits for).
	void Deliver(const int16* Samples, int SampleRate, size_t Channels, size_t Frames)
	{
		std::lock_guard Lock(Mutex);
		for (LibRtc::AudioTrackSinkInterface* Sink : Sinks)
		{
			Sink->OnData(Samples, 16, SampleRate, Channels, Frames, std::nullopt);
		}
	}
	size_t SinkCount()
	{
		std::lock_guard Lock(Mutex);
		return Sinks.size();
	}

	std::atomic<bool> bEnabled{true};

private:
	std::mutex Mutex;
	std::vector<LibRtc::AudioTrackSinkInterface*> Sinks;
};
} // namespace LibRtcTest
