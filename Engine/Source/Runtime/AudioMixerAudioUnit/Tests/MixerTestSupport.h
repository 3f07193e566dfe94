// Helpers of the mixer tests: a render client that the test can stall and count, and a mixer whose
// internals a test may reach (the byte ring, the fade flag, the device callback, the lock).
#pragma once

#include "AudioDevice/VirtualAudioDevices.h"
#include "MixerPlatformAudioUnit.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

class FTestRenderClient final : public IAudioMixer
{
public:
	explicit FTestRenderClient(float InValue = 0.5f)
		: Value(InValue)
	{
	}

	bool RenderAudio(TArray<float>& Buffer) override
	{
		std::unique_lock<std::mutex> Lock(Mutex);
		if (ThreadName.empty())
		{
			char Name[32] = {};
			pthread_getname_np(pthread_self(), Name, sizeof(Name));
			ThreadName = Name;
		}
		Resumed.wait(Lock, [this] { return !bStalled; });
		for (float& Sample : Buffer)
		{
			Sample = Value;
		}
		++Renders;
		return true;
	}

	void OnRenderStopped() override { ++Stops; }

	void Stall()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		bStalled = true;
	}
	void Resume()
	{
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			bStalled = false;
		}
		Resumed.notify_all();
	}
	std::string RenderThreadName()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return ThreadName;
	}

	float Value;
	std::atomic<int32> Renders{0};
	std::atomic<int32> Stops{0};

private:
	std::mutex Mutex;
	std::condition_variable Resumed;
	bool bStalled = false;
	std::string ThreadName;
};

class FTestMixer final : public FMixerPlatformAudioUnit
{
public:
	using FMixerPlatformAudioUnit::AudioRenderMutex;
	using FMixerPlatformAudioUnit::BytesPerCallback;
	using FMixerPlatformAudioUnit::RenderCallback;
	using FMixerPlatformAudioUnit::StreamInfo;
	using FMixerPlatformAudioUnit::UnderrunTotal;

	bool IsFadeRequested() const { return bFadeRequested.load(); }
	int32 BufferBytes() const { return SamplesPerBuffer * 4; }
	// The render thread has filled the byte ring and waits.
	bool IsRingFull() const { return OutputBuffer.Ring.GetRemainder() < static_cast<uint32>(BufferBytes()); }

	// The voice layer's way to a running output: initialise, open 10 ms buffers (three of them,
	// unless told otherwise), enable and start.
	bool OpenAndStart(IAudioMixer& Client, int32 NumBuffers = 3, int32 DeviceIndex = -1)
	{
		if (!InitializeOutput())
		{
			return false;
		}
		ReservedInitializeHook(false);
		FAudioMixerOpenStreamParams Params;
		Params.OutputDeviceIndex = DeviceIndex;
		Params.NumFrames = AlignFrameCount(160);
		Params.NumBuffers = NumBuffers;
		Params.RenderClient = &Client;
		if (!OpenOutputStream(Params))
		{
			return false;
		}
		SetRenderEnabled(true);
		return StartOutputStream();
	}

	void WaitForFullRing() const
	{
		while (!IsRingFull())
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	// One device period on the manual clock, once the render thread has filled the ring.
	void Period()
	{
		WaitForFullRing();
		FVirtualAudioDevices::AdvanceClock(FVirtualAudioDevices::OutputPeriodMs);
	}
};
