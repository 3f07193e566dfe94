// FAudioCaptureAudioUnitStream: a capture stream on one input of the audio device layer, opened by
// the request's device index (-1 the default). The device thread delivers 10 ms blocks (480 frames
// at 48000 Hz) to the capture callback: as they are, or, with echo cancellation or gain control
// on (set at open from bUseHardwareEchoCancellation), through that processing on the same thread,
// against what plays on the output of the input's own id (a player's own virtual pair), else on
// the default output. A feature switched while capturing takes effect from the next block: the
// processing is built on the switching thread and handed over, the capture thread only swaps a
// pointer, and what it let go is released by the next switch or stop. The state
// callback runs once, on the device thread, when the input fails or its device goes;
// IsCaptureDeviceDisconnected then tells which. The module "AudioCaptureAudioUnit" registers the
// factory under "AudioCaptureStream" between its start-up and shut-down.
#pragma once

#include "AudioCaptureCore.h"
#include "Modules/EngineModule.h"

#include <atomic>
#include <memory>
#include <vector>

class FEchoCanceller;
class IAudioBackend;
class IPcmIn;

class FAudioCaptureAudioUnitStream : public IAudioCaptureStream
{
public:
	FAudioCaptureAudioUnitStream();
	~FAudioCaptureAudioUnitStream() override;

	bool RegisterAudioUser(const TCHAR*) override { return true; }
	bool UnregisterAudioUser(const TCHAR*) override { return true; }
	bool GetCaptureDeviceDescription(FCaptureDeviceInfo& OutInfo, int32 DeviceIndex) override;
	bool OpenCaptureStream(const FAudioCaptureDeviceParams& Params, FOnAudioCaptureFunction OnCapture, uint32 NumFramesDesired,
		FOnCaptureStateFunction OnState) override;
	bool CloseCaptureStream() override;
	bool StartCapture() override;
	bool StopCapture() override;
	bool AbortCapture() override;
	bool GetStreamTime(double& OutStreamTime) override;
	int32 GetSampleRate() const override { return SampleRate; }
	bool IsStreamOpen() const override { return true; }
	bool IsCapturing() const override { return true; }
	void OnAudioCapture(const float* Samples, int32 NumFrames, double StreamTime, bool bOverflow) override;
	bool GetInputDevices(TArray<FCaptureDeviceInfo>& OutDevices) override;
	void SetHardwareFeatureEnabled(EHardwareInputFeature Feature, bool bEnabled) override;
	bool IsCaptureDeviceDisconnected() const override;
	void RegisterDeviceChangedListener() override;
	void UnregisterDeviceChangedListener() override;

protected:
	// What the open request switched on; read by the capture thread's processing.
	std::atomic<bool> bEchoCancellation{false};
	std::atomic<bool> bAutomaticGainControl{false};

private:
	std::shared_ptr<IAudioBackend> GetBackend();

	std::shared_ptr<IAudioBackend> Backend;
	std::unique_ptr<IPcmIn> Input;
	// One choice of processing: a canceller, or none when both features are off.
	struct FProcessing;
	std::unique_ptr<FProcessing> MakeProcessing();
	// Owner's thread, capture stopped: releases every processing record.
	void DiscardProcessing();
	// Capture thread: takes the record handed over, if the one it let go last has been collected.
	void TakeHandedOverProcessing();
	// Owner's thread while capturing: hands a record built for the present features over.
	void HandOverProcessing();

	// The capture thread's record (the owner's only while capture is stopped), the one handed over
	// and not yet taken, and the one the capture thread let go and the owner has yet to release.
	FProcessing* Current = nullptr;
	std::atomic<FProcessing*> HandedOver{nullptr};
	std::atomic<FProcessing*> LetGo{nullptr};
	// The block the processing works on.
	std::vector<float> Processed;
	// Between a successful StartCapture and StopCapture.
	bool bCaptureRunning = false;
	FOnAudioCaptureFunction OnCapture;
	FOnCaptureStateFunction OnState;
	int32 NumChannels = 0;
	int32 SampleRate = 0;
	uint64 DevicesChangedId = 0;
};

class FAudioCaptureAudioUnitFactory final : public IAudioCaptureFactory
{
public:
	std::unique_ptr<IAudioCaptureStream> CreateNewAudioCaptureStream() override;
};

class FAudioCaptureAudioUnitModule final : public IEngineModule
{
public:
	void OnStartup() override;
	void OnShutdown() override;

private:
	FAudioCaptureAudioUnitFactory Factory;
};

// Registers the module's initialiser (once per process) and loads it; null when it failed.
IEngineModule* LoadAudioCaptureAudioUnitModule();
