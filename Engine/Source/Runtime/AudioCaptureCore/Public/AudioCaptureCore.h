// The capture core: what a capture stream offers (IAudioCaptureStream), the factory a platform
// module registers under "AudioCaptureStream" in the feature registry, the silent stream used when
// no factory is registered, and FAudioCapture, which owns one stream made through the first
// registered factory. Streams are opened, started, stopped and closed on their owner's thread;
// the capture callback runs on the device thread and must not block; the state callback runs on
// the device thread too. Opening and closing must not overlap a running callback: stop first.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Delegates/LockedMultiDelegate.h"
#include "String/FString.h"
#include "Templates/Callable.h"

#include <memory>

struct FCaptureDeviceInfo
{
	FString DeviceName;
	FString DeviceId;
	int32 InputChannels = 0;
	int32 PreferredSampleRate = 0;
	bool bReservedFlag = false;
	// Set for the system's default input.
	bool bDeviceFlag = false;
};

struct FAudioCaptureDeviceParams
{
	uint8 bUseHardwareEchoCancellation = 0;
	// The voice layer's mode flag; not read here.
	uint8 bModeFlag = 0;
	// -1 selects the default device.
	int32 DeviceIndex = -1;
};

// (samples: interleaved float, NumFrames × NumChannels; NumFrames; NumChannels; SampleRate;
// StreamTime in seconds; bOverflow)
using FOnAudioCaptureFunction = TCallable<void(const float*, int32, int32, int32, double, bool)>;
using FOnCaptureStateFunction = TCallable<void()>;
// (verbosity 1 Fatal to 7 VeryVerbose, text)
using FCaptureLogFunction = TCallable<void(int32, const FString&)>;

enum class EHardwareInputFeature : int32
{
	EchoCancellation = 0,
	NoiseSuppression = 1,
	AutomaticGainControl = 2,
};

enum class ECaptureDeviceRole : int32
{
	Console = 0,
	Multimedia = 1,
	Communications = 2,
};

enum class ECaptureDeviceState : int32
{
	Active = 0,
	Disabled = 1,
	NotPresent = 2,
	Unplugged = 3,
};

// How the voice layer learns that the input devices changed: the delegate is broadcast on the
// device layer's thread, so it is a locked delegate. The voice layer calls
// RegisterDeviceChangedListener after binding and UnregisterDeviceChangedListener before
// unbinding; they start and stop the watch.
class IAudioCaptureDeviceChangedLister
{
public:
	using FDeviceChangedDelegate = TLockedMultiDelegate<void()>;

	virtual ~IAudioCaptureDeviceChangedLister() = default;

	virtual void RegisterDeviceChangedListener() {}
	virtual void UnregisterDeviceChangedListener() {}
	virtual void OnDefaultCaptureDeviceChanged(ECaptureDeviceRole, const FString&) {}
	virtual void OnDefaultRenderDeviceChanged(ECaptureDeviceRole, const FString&) {}
	virtual void OnDeviceAdded(const FString&) {}
	virtual void OnDeviceRemoved(const FString&) {}
	virtual void OnDeviceStateChanged(const FString&, ECaptureDeviceState) {}
	virtual FString GetDeviceId() const { return FString(); }
	virtual FDeviceChangedDelegate* GetDeviceChangedDelegate() { return &DeviceChanged; }

protected:
	FDeviceChangedDelegate DeviceChanged;
};

class IAudioCaptureStream : public IAudioCaptureDeviceChangedLister
{
public:
	virtual bool RegisterAudioUser(const TCHAR* UserName) = 0;
	virtual bool UnregisterAudioUser(const TCHAR* UserName) = 0;
	virtual bool GetCaptureDeviceDescription(FCaptureDeviceInfo& OutInfo, int32 DeviceIndex) = 0;
	virtual bool OpenCaptureStream(const FAudioCaptureDeviceParams& Params, FOnAudioCaptureFunction OnCapture,
		uint32 NumFramesDesired, FOnCaptureStateFunction OnState) = 0;
	virtual bool CloseCaptureStream() = 0;
	virtual bool StartCapture() = 0;
	virtual bool StopCapture() = 0;
	virtual bool AbortCapture() = 0;
	virtual bool GetStreamTime(double& OutStreamTime) = 0;
	virtual int32 GetSampleRate() const = 0;
	virtual bool IsStreamOpen() const = 0;
	virtual bool IsCapturing() const = 0;
	// Hands one block to the capture callback (device thread).
	virtual void OnAudioCapture(const float* Samples, int32 NumFrames, double StreamTime, bool bOverflow) = 0;
	virtual bool GetInputDevices(TArray<FCaptureDeviceInfo>& OutDevices) = 0;
	virtual bool ReservedFeatureQuery(EHardwareInputFeature) const { return false; }
	virtual void SetHardwareFeatureEnabled(EHardwareInputFeature Feature, bool bEnabled) = 0;
	virtual bool IsCaptureSilent() const { return false; }
	virtual bool IsCaptureDeviceDisconnected() const { return false; }
	virtual void SetLogCallback(FCaptureLogFunction) {}
};

class IAudioCaptureFactory
{
public:
	virtual ~IAudioCaptureFactory() = default;
	// A new stream, owned by the caller.
	virtual std::unique_ptr<IAudioCaptureStream> CreateNewAudioCaptureStream() = 0;
};

// Refuses everything: a voice input opened on it stays silent.
class FNullAudioCaptureDevice final : public IAudioCaptureStream
{
public:
	bool RegisterAudioUser(const TCHAR*) override { return true; }
	bool UnregisterAudioUser(const TCHAR*) override { return true; }
	bool GetCaptureDeviceDescription(FCaptureDeviceInfo&, int32) override { return false; }
	bool OpenCaptureStream(const FAudioCaptureDeviceParams&, FOnAudioCaptureFunction, uint32, FOnCaptureStateFunction) override
	{
		return false;
	}
	bool CloseCaptureStream() override { return false; }
	bool StartCapture() override { return false; }
	bool StopCapture() override { return false; }
	bool AbortCapture() override { return false; }
	bool GetStreamTime(double&) override { return false; }
	int32 GetSampleRate() const override { return 0; }
	bool IsStreamOpen() const override { return false; }
	bool IsCapturing() const override { return false; }
	void OnAudioCapture(const float*, int32, double, bool) override {}
	bool GetInputDevices(TArray<FCaptureDeviceInfo>&) override { return false; }
	void SetHardwareFeatureEnabled(EHardwareInputFeature, bool) override {}
};

// The name the capture factories are registered under.
inline constexpr const ANSICHAR* AudioCaptureFeatureName = "AudioCaptureStream";

// Owns one capture stream, made at construction through the first registered factory (with a log
// callback that writes to LogAudioCaptureCore), or the null stream when there is none.
class FAudioCapture
{
public:
	FAudioCapture();
	~FAudioCapture();
	FAudioCapture(const FAudioCapture&) = delete;
	FAudioCapture& operator=(const FAudioCapture&) = delete;

	IAudioCaptureStream* GetStream() const { return Impl.get(); }

private:
	static std::unique_ptr<IAudioCaptureStream> CreateImpl();

	std::unique_ptr<IAudioCaptureStream> Impl;
};
