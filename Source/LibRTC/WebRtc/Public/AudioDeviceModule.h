// The audio device module and the audio transport of the real-time layer's voice engine. The engine
// registers its AudioTransport with the module a factory was given and drives the module's start
// and stop operations; the module's owner moves audio through the transport: RecordedDataIsAvailable
// takes captured 10 ms blocks and NeedMorePlayData fills 10 ms of the mix of every remote stream.
//
// Threads: the engine calls the module on its own threads; the transport may be called from any
// audio thread and never blocks it. Ownership: the module is held by TStrongPtr; the transport
// belongs to the engine, which unregisters it (RegisterAudioCallback(nullptr)) before it goes.
#pragma once

#include "CoreTypes.h"

#include <cstddef>

namespace LibRtc
{
class AudioTransport
{
public:
	virtual ~AudioTransport() = default;
	// One block of captured audio, 16-bit interleaved: SamplesPerChannel frames of
	// BytesPerSample (2 x Channels) bytes at SamplesPerSec. 0 when taken, -1 when refused.
	virtual int32 RecordedDataIsAvailable(const void* AudioSamples, size_t SamplesPerChannel, size_t BytesPerSample,
		size_t Channels, uint32 SamplesPerSec, uint32 TotalDelayMs, int32 ClockDrift, uint32 CurrentMicLevel, bool bKeyPressed,
		uint32& NewMicLevel) = 0;
	// Fills AudioSamples with SamplesPerChannel frames of the mix at SamplesPerSec and Channels;
	// SamplesOut is the count written (all channels). 0, or -1 when refused.
	virtual int32 NeedMorePlayData(size_t SamplesPerChannel, size_t BytesPerSample, size_t Channels, uint32 SamplesPerSec,
		void* AudioSamples, size_t& SamplesOut, int64* ElapsedTimeMs, int64* NtpTimeMs) = 0;
};

class AudioDeviceModule
{
public:
	enum AudioLayer
	{
		kPlatformDefaultAudio = 0,
		kDummyAudio,
	};
	enum WindowsDeviceType
	{
		kDefaultCommunicationDevice = -1,
		kDefaultDevice = -2,
	};
	struct AudioParameters
	{
		int32 SampleRate = 0;
		size_t Channels = 0;
		size_t FramesPerBuffer = 0;
	};
	static constexpr int32 kAdmMaxDeviceNameSize = 128;
	static constexpr int32 kAdmMaxGuidSize = 128;

	virtual ~AudioDeviceModule() = default;

	virtual int32 ActiveAudioLayer(AudioLayer* Layer) const = 0;
	virtual int32 RegisterAudioCallback(AudioTransport* Transport) = 0;

	virtual int32 Init() = 0;
	virtual int32 Terminate() = 0;
	virtual bool Initialized() const = 0;

	virtual int16 PlayoutDevices() = 0;
	virtual int16 RecordingDevices() = 0;
	virtual int32 PlayoutDeviceName(uint16 Index, char Name[kAdmMaxDeviceNameSize], char Guid[kAdmMaxGuidSize]) = 0;
	virtual int32 RecordingDeviceName(uint16 Index, char Name[kAdmMaxDeviceNameSize], char Guid[kAdmMaxGuidSize]) = 0;
	virtual int32 SetPlayoutDevice(uint16 Index) = 0;
	virtual int32 SetPlayoutDevice(WindowsDeviceType Device) = 0;
	virtual int32 SetRecordingDevice(uint16 Index) = 0;
	virtual int32 SetRecordingDevice(WindowsDeviceType Device) = 0;

	virtual int32 PlayoutIsAvailable(bool* bAvailable) = 0;
	virtual int32 InitPlayout() = 0;
	virtual bool PlayoutIsInitialized() const = 0;
	virtual int32 RecordingIsAvailable(bool* bAvailable) = 0;
	virtual int32 InitRecording() = 0;
	virtual bool RecordingIsInitialized() const = 0;

	virtual int32 StartPlayout() = 0;
	virtual int32 StopPlayout() = 0;
	virtual bool Playing() const = 0;
	virtual int32 StartRecording() = 0;
	virtual int32 StopRecording() = 0;
	virtual bool Recording() const = 0;

	virtual int32 InitSpeaker() = 0;
	virtual bool SpeakerIsInitialized() const = 0;
	virtual int32 InitMicrophone() = 0;
	virtual bool MicrophoneIsInitialized() const = 0;

	virtual int32 SpeakerVolumeIsAvailable(bool* bAvailable) = 0;
	virtual int32 SetSpeakerVolume(uint32 Volume) = 0;
	virtual int32 SpeakerVolume(uint32* Volume) const = 0;
	virtual int32 MaxSpeakerVolume(uint32* MaxVolume) const = 0;
	virtual int32 MinSpeakerVolume(uint32* MinVolume) const = 0;
	virtual int32 MicrophoneVolumeIsAvailable(bool* bAvailable) = 0;
	virtual int32 SetMicrophoneVolume(uint32 Volume) = 0;
	virtual int32 MicrophoneVolume(uint32* Volume) const = 0;
	virtual int32 MaxMicrophoneVolume(uint32* MaxVolume) const = 0;
	virtual int32 MinMicrophoneVolume(uint32* MinVolume) const = 0;

	virtual int32 SpeakerMuteIsAvailable(bool* bAvailable) = 0;
	virtual int32 SetSpeakerMute(bool bEnable) = 0;
	virtual int32 SpeakerMute(bool* bEnabled) const = 0;
	virtual int32 MicrophoneMuteIsAvailable(bool* bAvailable) = 0;
	virtual int32 SetMicrophoneMute(bool bEnable) = 0;
	virtual int32 MicrophoneMute(bool* bEnabled) const = 0;

	virtual int32 StereoPlayoutIsAvailable(bool* bAvailable) const = 0;
	virtual int32 SetStereoPlayout(bool bEnable) = 0;
	virtual int32 StereoPlayout(bool* bEnabled) const = 0;
	virtual int32 StereoRecordingIsAvailable(bool* bAvailable) const = 0;
	virtual int32 SetStereoRecording(bool bEnable) = 0;
	virtual int32 StereoRecording(bool* bEnabled) const = 0;

	virtual int32 PlayoutDelay(uint16* DelayMs) const = 0;

	// The engine runs its own echo cancellation, gain control and noise suppression exactly for
	// the kinds the module does not report as built in.
	virtual bool BuiltInAECIsAvailable() const = 0;
	virtual bool BuiltInAGCIsAvailable() const = 0;
	virtual bool BuiltInNSIsAvailable() const = 0;
	virtual int32 EnableBuiltInAEC(bool bEnable) = 0;
	virtual int32 EnableBuiltInAGC(bool bEnable) = 0;
	virtual int32 EnableBuiltInNS(bool bEnable) = 0;

	virtual int32 GetPlayoutUnderrunCount() const = 0;
	virtual int32 GetPlayoutAudioParameters(AudioParameters* Parameters) const = 0;
	virtual int32 GetRecordAudioParameters(AudioParameters* Parameters) const = 0;
};
} // namespace LibRtc
