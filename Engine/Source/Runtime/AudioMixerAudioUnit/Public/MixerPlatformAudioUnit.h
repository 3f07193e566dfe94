// FMixerPlatformAudioUnit: the mixer output of this platform. It plays one output stream of the
// audio device layer, 2 channels of float at the settings' rate (16000 Hz), on the device chosen
// by the open request's index; the stream's period is the device callback, which takes whole
// buffers from the render thread's byte ring into a hardware ring and copies the demand out of it.
// Device lists come from the layer; after RegisterDeviceChangedListener the device-changed
// delegate is broadcast, on the layer's thread, whenever a device comes or goes or the default
// changes. Operations: the user's thread. The device callback never blocks: it only try-locks.
#pragma once

#include "AudioMixerPlatformInterface.h"
#include "DSP/CircularAudioBuffer.h"

#include <memory>

class IAudioBackend;
class IPcmOut;

class FMixerPlatformAudioUnit : public IAudioMixerPlatformInterface
{
public:
	FMixerPlatformAudioUnit();
	~FMixerPlatformAudioUnit() override;

	EAudioMixerPlatformApi GetPlatformKind() const override { return EAudioMixerPlatformApi::AudioUnit; }
	bool InitializeOutput() override;
	bool ShutdownOutput() override;
	bool GetOutputDeviceCount(uint32& OutNumOutputDevices) override;
	bool GetOutputDeviceDescription(uint32 DeviceIndex, FAudioPlatformDeviceInfo& OutInfo) override;
	FAudioPlatformSettings ReadPlatformSettings() override;
	bool GetDefaultOutputDeviceIndex(uint32& OutDefaultDeviceIndex) override;
	bool OpenOutputStream(const FAudioMixerOpenStreamParams& Params) override;
	bool CloseOutputStream() override;
	bool StartOutputStream() override;
	bool StopOutputStream() override;
	FAudioPlatformDeviceInfo DescribeDefaultOutputDevice() override;
	void SubmitOutputBuffer(const uint8* Buffer) override;
	void SuspendOutput() override;
	void ResumeOutput() override;
	void RegisterDeviceChangedListener() override;
	void UnregisterDeviceChangedListener() override;

	// The settings section of this platform.
	static constexpr const TCHAR* SettingsSection = u"/Script/LinuxRuntimeSettings.LinuxRuntimeSettings";

protected:
	// The device callback: fills Out (NumBytes of interleaved floats) from the hardware ring,
	// refilling it from the byte ring; returns 0. Device thread.
	int32 RenderCallback(float* Out, int32 NumBytes);

	std::atomic<int32> BytesPerCallback{0};
	std::atomic<int32> SamplesPerCallback{0};

private:
	void SizeHardwareRing();
	bool StartDevice();
	FAudioPlatformDeviceInfo Describe(const struct FAudioDeviceDesc& Device) const;
	std::shared_ptr<IAudioBackend> GetBackend();

	TCircularAudioBuffer<uint8> HardwareRing;
	std::shared_ptr<IAudioBackend> Backend;
	std::unique_ptr<IPcmOut> Output;
	uint64 DevicesChangedId = 0;
};
