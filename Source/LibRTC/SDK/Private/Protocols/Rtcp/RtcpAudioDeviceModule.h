// The audio device module the RTCP client gives each peer connection's voice engine. It drives no
// device: the RTCP audio channels push captured audio into the engine's transport and pop the mix
// out of it, in 10 ms frames on the application's audio threads. The module holds the transport the
// engine registers, says whether the engine started recording and playout, and answers the
// engine's capability questions with fixed values; its built-in processing flags are the negation
// of the connection's options, so that the engine runs exactly the processing they ask for.
//
// Threads: the engine calls it on its threads; the channels read the transport under CaptureLock
// (pushes) or PlayoutLock (pops), which RegisterAudioCallback takes both for writing. The state
// flags are atomics, read on audio threads. Held by TStrongPtr (the engine and every channel).
#pragma once

#include "AudioDeviceModule.h"

#include <atomic>
#include <shared_mutex>

namespace LibRtc
{
class FAudioDeviceModule final : public AudioDeviceModule
{
public:
	FAudioDeviceModule(bool bEchoCancellation, bool bAutoGainControl, bool bNoiseSuppression);
	~FAudioDeviceModule() override;

	int32 ActiveAudioLayer(AudioLayer* Layer) const override;
	int32 RegisterAudioCallback(AudioTransport* Transport) override;
	int32 Init() override { return 0; }
	int32 Terminate() override { return 0; }
	bool Initialized() const override { return true; }
	int16 PlayoutDevices() override { return 0; }
	int16 RecordingDevices() override { return 0; }
	int32 PlayoutDeviceName(uint16, char[kAdmMaxDeviceNameSize], char[kAdmMaxGuidSize]) override { return 0; }
	int32 RecordingDeviceName(uint16, char[kAdmMaxDeviceNameSize], char[kAdmMaxGuidSize]) override { return 0; }
	int32 SetPlayoutDevice(uint16) override { return 0; }
	int32 SetPlayoutDevice(WindowsDeviceType) override { return 0; }
	int32 SetRecordingDevice(uint16) override { return 0; }
	int32 SetRecordingDevice(WindowsDeviceType) override { return 0; }
	int32 PlayoutIsAvailable(bool*) override { return 0; }
	int32 InitPlayout() override;
	bool PlayoutIsInitialized() const override { return bPlayoutInitialized.load(); }
	int32 RecordingIsAvailable(bool*) override { return 0; }
	int32 InitRecording() override;
	bool RecordingIsInitialized() const override { return bRecordingInitialized.load(); }
	int32 StartPlayout() override;
	int32 StopPlayout() override;
	bool Playing() const override { return bPlaying.load(); }
	int32 StartRecording() override;
	int32 StopRecording() override;
	bool Recording() const override { return bRecording.load(); }
	int32 InitSpeaker() override { return 0; }
	bool SpeakerIsInitialized() const override { return true; }
	int32 InitMicrophone() override { return 0; }
	bool MicrophoneIsInitialized() const override { return true; }
	int32 SpeakerVolumeIsAvailable(bool*) override { return 0; }
	int32 SetSpeakerVolume(uint32) override { return 0; }
	int32 SpeakerVolume(uint32*) const override { return 0; }
	int32 MaxSpeakerVolume(uint32*) const override { return 0; }
	int32 MinSpeakerVolume(uint32*) const override { return 0; }
	int32 MicrophoneVolumeIsAvailable(bool*) override { return 0; }
	int32 SetMicrophoneVolume(uint32) override { return 0; }
	int32 MicrophoneVolume(uint32*) const override { return 0; }
	int32 MaxMicrophoneVolume(uint32*) const override { return 0; }
	int32 MinMicrophoneVolume(uint32*) const override { return 0; }
	int32 SpeakerMuteIsAvailable(bool*) override { return 0; }
	int32 SetSpeakerMute(bool) override { return 0; }
	int32 SpeakerMute(bool*) const override { return 0; }
	int32 MicrophoneMuteIsAvailable(bool*) override { return 0; }
	int32 SetMicrophoneMute(bool) override { return 0; }
	int32 MicrophoneMute(bool*) const override { return 0; }
	int32 StereoPlayoutIsAvailable(bool* bAvailable) const override;
	int32 SetStereoPlayout(bool) override { return 0; }
	int32 StereoPlayout(bool*) const override { return 0; }
	int32 StereoRecordingIsAvailable(bool* bAvailable) const override;
	int32 SetStereoRecording(bool) override { return 0; }
	int32 StereoRecording(bool*) const override { return 0; }
	int32 PlayoutDelay(uint16* DelayMs) const override;
	bool BuiltInAECIsAvailable() const override { return bBuiltInAecAvailable; }
	bool BuiltInAGCIsAvailable() const override { return bBuiltInAgcAvailable; }
	bool BuiltInNSIsAvailable() const override { return bBuiltInNsAvailable; }
	int32 EnableBuiltInAEC(bool) override { return 0; }
	int32 EnableBuiltInAGC(bool) override { return 0; }
	int32 EnableBuiltInNS(bool) override { return 0; }
	int32 GetPlayoutUnderrunCount() const override { return -1; }
	int32 GetPlayoutAudioParameters(AudioParameters*) const override { return -1; }
	int32 GetRecordAudioParameters(AudioParameters*) const override { return -1; }

	// What the RTCP audio channels read: the transport under the lock of their direction.
	std::atomic<bool> bPlayoutInitialized{false};
	std::atomic<bool> bRecordingInitialized{false};
	std::atomic<bool> bRecording{false};
	std::atomic<bool> bPlaying{false};
	const bool bBuiltInAecAvailable;
	const bool bBuiltInAgcAvailable;
	const bool bBuiltInNsAvailable;
	AudioTransport* Transport = nullptr;
	mutable std::shared_mutex CaptureLock;
	mutable std::shared_mutex PlayoutLock;
};
} // namespace LibRtc
