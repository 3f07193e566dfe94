// The audio device layer: what the mixer and the capture streams use in place of the platform's
// audio units. A backend keeps the output and input device lists current (a watcher, never a
// blocking probe) and opens streams by list index (-1: the default device). An output stream
// calls its render function once per period on its device thread; an input stream hands 10 ms
// float blocks to its capture function on its device thread. Stop returns after the last call.
// The backend is shared: every audio object holds it while it lives, and the next object after
// the last one has gone finds the choice made anew (AcquireAudioBackend).
// Lists and opening: any thread. Devices-changed callbacks: any thread (the watcher's, or the
// thread that changed a virtual device); they must not block.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"

#include <memory>

struct FAudioDeviceDesc
{
	FString Id;
	FString Name;
	int32 Channels = 0;
	int32 Rate = 0;
	bool bDefault = false;
};

// Called on the device thread with the interleaved float samples to fill and their byte size.
using FPcmRenderFunction = TCallable<void(float* Out, int32 Bytes)>;
// Called on the device thread with one block: samples (interleaved), frames, channels, rate.
using FPcmCaptureFunction = TCallable<void(const float* Samples, int32 Frames, int32 Channels, int32 Rate)>;
// Called once on the device thread when the stream fails or its device goes.
using FPcmErrorFunction = TCallable<void()>;
using FAudioDevicesChanged = TCallable<void()>;

class IPcmOut
{
public:
	virtual ~IPcmOut() = default;
	// The device the stream plays on, as it was when opened.
	virtual const FAudioDeviceDesc& GetDevice() const = 0;
	// Starts the device thread; false when already started or the device refused.
	virtual bool Start(FPcmRenderFunction Render) = 0;
	// Returns after the last render call; the function is released.
	virtual void Stop() = 0;
	// True once the device has gone. A disconnected stream keeps calling its render function on
	// the layer's clock until stopped, so its owner's render thread never starves.
	virtual bool IsDisconnected() const = 0;
};

class IPcmIn
{
public:
	virtual ~IPcmIn() = default;
	virtual const FAudioDeviceDesc& GetDevice() const = 0;
	virtual bool Start(FPcmCaptureFunction Capture, FPcmErrorFunction OnError) = 0;
	// Returns after the last capture or error call; both functions are released.
	virtual void Stop() = 0;
	virtual bool IsDisconnected() const = 0;
};

class IAudioBackend
{
public:
	virtual ~IAudioBackend() = default;
	// "Virtual" or "Pulse".
	virtual const TCHAR* GetName() const = 0;
	virtual TArray<FAudioDeviceDesc> GetOutputDevices() = 0;
	virtual TArray<FAudioDeviceDesc> GetInputDevices() = 0;
	// Index into the present list, -1 for the default; null when there is no such device. An
	// output plays Rate and Channels whatever the device's own format (the backend converts); an
	// input delivers the device's format.
	virtual std::unique_ptr<IPcmOut> OpenOutput(int32 Index, int32 Rate, int32 Channels) = 0;
	virtual std::unique_ptr<IPcmIn> OpenInput(int32 Index) = 0;
	// The callback runs after every change of either list or of a default; the id removes it.
	virtual uint64 AddDevicesChangedCallback(FAudioDevicesChanged Callback) = 0;
	virtual void RemoveDevicesChangedCallback(uint64 Id) = 0;
};

// The settings section the backend is chosen from (the mixer's): "AudioDeviceBackend" is Auto (the
// sound server when one answers at once, never started for us; else the virtual devices), Virtual
// or Pulse (the virtual devices, with a warning, when no server answers); "AudioPulseServer" is the
// server to try (empty: the library's default); "AudioVirtualInputToneHz", with the virtual devices
// chosen by name, has the default virtual input play a sine of that frequency (0 to 20000 Hz
// exclusive; else silence); "AudioVirtualDevices", with the virtual devices chosen by name, is a
// comma-separated list of ids, each of which gets a silent input (1 channel, 48000 Hz) and an
// output (2 channels, 16000 Hz) of that id and name beside the defaults. Without any
// configuration: the virtual devices.
inline constexpr const TCHAR* AudioDeviceSettingsSection = u"/Script/LinuxRuntimeSettings.LinuxRuntimeSettings";

// The shared backend, chosen when no audio object holds one.
std::shared_ptr<IAudioBackend> AcquireAudioBackend();
