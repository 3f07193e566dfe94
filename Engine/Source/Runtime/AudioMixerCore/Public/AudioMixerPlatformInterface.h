// IAudioMixerPlatformInterface: the platform-independent half of a mixer output. It owns the
// render thread ("AudioMixerRenderThread(N)") that pulls mixed audio from the user's IAudioMixer
// into a byte ring of whole buffers, and the fade that the device callback applies to each buffer
// it takes from that ring. A platform class adds the device, its callback and the device lists.
// Threads: the user's thread calls every operation; the render thread runs RunInternal,
// MixNextBuffer and the client's RenderAudio; the device thread runs the platform's callback.
// The byte ring has one producer (the render thread) and one consumer (the device callback).
#pragma once

#include "AudioMixerDeviceChangedLister.h"
#include "AudioMixerTypes.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "DSP/CircularAudioBuffer.h"
#include "HAL/RecursiveMutex.h"
#include "HAL/Runnable.h"
#include "Misc/InternedName.h"
#include "String/FString.h"

#include <atomic>

class FPooledSyncEvent;
class FRunnableThread;

// What the render thread fills: the client, the byte ring of rendered buffers and the buffers a
// render and a read go through, all sized when the stream starts.
struct FOutputBuffer
{
	IAudioMixer* RenderClient = nullptr;
	TCircularAudioBuffer<uint8> Ring;
	TArray<float> RenderBuffer;
	TArray<uint8> ReadBuffer;
	// 16-bit staging for EAudioMixerStreamDataFormat::Int16, empty otherwise.
	TArray<uint8> StagingBuffer;
	EAudioMixerStreamDataFormat Format = EAudioMixerStreamDataFormat::Unknown;
};

struct FAudioOutputStreamInfo
{
	int32 OutputDeviceIndex = 0;
	IAudioMixer* RenderClient = nullptr;
	FAudioPlatformDeviceInfo DeviceInfo;
	int32 NumBuffers = 2;
	int32 NumFrames = 0;
	std::atomic<EOutputStreamState> StreamState{EOutputStreamState::Closed};
	int32 NumOutputBuffers = 2;

	void Reset()
	{
		OutputDeviceIndex = 0;
		RenderClient = nullptr;
		DeviceInfo.Reset();
		NumBuffers = 2;
		NumFrames = 0;
		StreamState = EOutputStreamState::Closed;
	}
};

class IAudioMixerPlatformInterface : public FRunnable, public FSingleThreadTick, public IAudioMixerDeviceChangedLister
{
public:
	IAudioMixerPlatformInterface();
	~IAudioMixerPlatformInterface() override;
	IAudioMixerPlatformInterface(const IAudioMixerPlatformInterface&) = delete;
	IAudioMixerPlatformInterface& operator=(const IAudioMixerPlatformInterface&) = delete;

	// FRunnable: the render thread's body is RunInternal.
	bool Init() override { return true; }
	uint32 Run() override { return RunInternal(); }
	void Stop() override {}
	void Exit() override {}
	FSingleThreadTick* GetTickInterface() override { return this; }
	// FSingleThreadTick: without threads the owner's ticks render.
	void Tick() override { TickWithoutThread(); }

	virtual EAudioMixerPlatformApi GetPlatformKind() const = 0;
	virtual bool InitializeOutput() = 0;
	// Hooks and queries whose purpose is not settled; the voice layer calls the first with false
	// after InitializeOutput.
	virtual void ReservedInitializeHook(bool) {}
	virtual bool ReservedOutputQuery() const { return false; }
	virtual void ReservedOutputHook() {}
	virtual bool ShutdownOutput() = 0;
	virtual bool IsOutputInitialized() const { return bInitialized; }
	virtual bool RegisterAudioUser(const TCHAR*) { return true; }
	virtual bool UnregisterAudioUser(const TCHAR*) { return true; }
	virtual bool GetOutputDeviceCount(uint32& OutNumOutputDevices) = 0;
	virtual bool GetOutputDeviceDescription(uint32 DeviceIndex, FAudioPlatformDeviceInfo& OutInfo) = 0;
	virtual FString GetCurrentDeviceId() { return FString(); }
	// The first index whose device name contains Name, or -1.
	virtual int32 FindOutputDeviceIndex(const FString& Name);
	virtual FAudioPlatformSettings ReadPlatformSettings() = 0;
	virtual bool GetDefaultOutputDeviceIndex(uint32& OutDefaultDeviceIndex) = 0;
	virtual bool OpenOutputStream(const FAudioMixerOpenStreamParams& Params) = 0;
	virtual bool CloseOutputStream() = 0;
	virtual bool StartOutputStream() = 0;
	virtual bool StopOutputStream() = 0;
	virtual bool ReservedDeviceQuery(const FString&) { return false; }
	virtual FAudioPlatformDeviceInfo DescribeDefaultOutputDevice() = 0;
	// Copies one buffer of the stream's format into the device's own ring; null does nothing.
	virtual void SubmitOutputBuffer(const uint8* Buffer) = 0;
	virtual FInternedName GetRuntimeFormat(const void* Sound);
	// Rounded up to a multiple of 4: the clamp and gain routines work four samples at a time.
	virtual int32 AlignFrameCount(int32 NumFrames) const { return (NumFrames + 3) & ~3; }
	virtual bool ReservedSoundQuery(const void*) const { return true; }
	virtual bool ReservedFirstQuery() const { return true; }
	virtual bool ReservedSecondQuery() const { return true; }
	virtual bool ReservedThirdQuery() const { return false; }
	// When true, FadeIn and FadeOut act at once instead of through the device callback.
	virtual bool IsImmediateFade() const { return false; }
	virtual void* ReservedSoundLookup(const void*) { return nullptr; }
	virtual FString ReservedText() const { return FString(); }
	virtual void SuspendOutput() {}
	virtual void ResumeOutput() {}
	virtual void ReservedTickHook() {}
	virtual void TickWithoutThread();
	virtual void FadeIn();
	// Waits (at most 2 s) for the device callback to ramp the output to zero, unless it is silent.
	virtual void FadeOut();
	virtual uint32 RunInternal();

	// Renders one buffer into the byte ring; false when the ring has no room for a whole buffer.
	bool MixNextBuffer();

	// Set by the user after opening; the render thread renders only while it is set.
	void SetRenderEnabled(bool bEnabled) { bRenderEnabled.store(bEnabled); }
	EOutputStreamState GetStreamState() const { return StreamInfo.StreamState.load(); }

protected:
	// Bytes of one sample of the format: 4, 2, or 0 for a format that produces nothing.
	static int32 BytesPerSample(EAudioMixerStreamDataFormat Format);

	// StartOutputStream's platform-independent part: the output queue, the events and the
	// render thread; the state is Running afterwards.
	void BeginRendering();
	// StopOutputStream's: Stopping, the render thread ended, the events returned.
	void EndRendering();
	// Ramps or silences the bytes of one read buffer as the fade state asks (device thread).
	void ApplyFade(uint8* Data, int32 NumBytes);

	// Process-wide: every output's underruns count together, and the starvation line is written
	// at most once in UnderrunReportIntervalMs whichever output starves.
	static constexpr double UnderrunReportIntervalMs = 10000.0;
	static std::atomic<int32> UnderrunTotal;
	static std::atomic<int32> ConsecutiveUnderruns;
	static std::atomic<double> LastUnderrunReportMs;
	static std::atomic<int32> SuspendCount;
	static std::atomic<int32> RenderThreadCount;

	bool bInitialized = false;
	// Written when suspended and resumed; nothing reads it.
	bool bSuspended = false;
	FAudioOutputStreamInfo StreamInfo;
	FAudioMixerOpenStreamParams OpenStreamParams;
	FAudioPlatformSettings PlatformSettings;
	int32 SamplesPerBuffer = 0;
	FOutputBuffer OutputBuffer;

	FRunnableThread* RenderThread = nullptr;
	FPooledSyncEvent* BufferReadyEvent = nullptr;
	FPooledSyncEvent* FadeEvent = nullptr;
	FRecursiveMutex AudioRenderMutex;
	bool bUnderrunReported = false;

	// The fade: the user's thread writes TargetVolume and then raises the flags; the device
	// callback reads them and owns the ramp fields.
	std::atomic<float> TargetVolume{0.f};
	float CurrentVolume = 0.f;
	float RampStart = 0.f;
	float RampTarget = 0.f;
	float RampDelta = 0.f;
	std::atomic<bool> bFadeRequested{true};
	std::atomic<bool> bFadedOut{false};
	std::atomic<bool> bRenderEnabled{false};
};
