// A device module for the layer's audio tests: it holds the transport the voice engine registers,
// records the engine's start and stop calls, and lets the test play the audio thread's part
// (Record pushes a captured block, Play pulls a mixed one).
#pragma once

#include "AudioDeviceModule.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace LibRtcTest
{
// Stands in for a sound device with no audio hardware behind it. The voice engine hands over its
// transport through RegisterAudioCallback, and the test then drives audio in both directions with
// Record and Play on whatever thread it likes. The engine's init, start and stop calls go through
// Log, which stores the call's name and sets the flag that the matching query returns. The rest
// are fixed answers: one device each way, stereo available, volume and mute control absent.
class FTestAudioModule final : public LibRtc::AudioDeviceModule
{
public:
	// Captured audio through the registered transport; -2 while none is registered.
	int32 Record(const int16* Samples, size_t Frames, size_t Channels, uint32 Rate)
	{
		// Held across the call into the transport, so RegisterAudioCallback cannot swap the
		// pointer until the block has been delivered. The mutex is not recursive: a transport that
		// registered or unregistered from inside this call would deadlock.
		std::lock_guard Lock(TransportMutex);
		uint32 Level = 0;
		// 2 * Channels is the size in bytes of one interleaved 16-bit frame, so stereo passes 4.
		// Level only receives an output that is dropped.
		return Transport ? Transport->RecordedDataIsAvailable(Samples, Frames, 2 * Channels, Channels, Rate, 0, 0, 0, false, Level) : -2;
	}
	// The engine's mix; -2 while no transport is registered.
	int32 Play(int16* Samples, size_t Frames, size_t Channels, uint32 Rate, size_t& Written)
	{
		std::lock_guard Lock(TransportMutex);
		// Cleared first, so a caller that gets -2 reads zero samples written and not a stale
		// count.
		Written = 0;
		return Transport ? Transport->NeedMorePlayData(Frames, 2 * Channels, Channels, Rate, Samples, Written, nullptr, nullptr) : -2;
	}
	bool HasTransport()
	{
		std::lock_guard Lock(TransportMutex);
		return Transport != nullptr;
	}
	// The engine's calls in order ("InitRecording", "StartRecording", ...).
	std::vector<std::string> Calls()
	{
		std::lock_guard Lock(CallMutex);
		// Returns a copy made under the lock, so the test can inspect it while the engine goes on
		// logging.
		return CallLog;
	}
	// What the module reports as processed on the device (none by default).
	std::atomic<bool> bBuiltInAec{false};
	std::atomic<bool> bBuiltInAgc{false};
	std::atomic<bool> bBuiltInNs{false};

	int32 ActiveAudioLayer(AudioLayer* Layer) const override
	{
		*Layer = kDummyAudio;
		return 0;
	}
	int32 RegisterAudioCallback(LibRtc::AudioTransport* InTransport) override
	{
		std::lock_guard Lock(TransportMutex);
		// The pointer is borrowed. Registering null detaches the engine, after which Record and
		// Play return -2 and HasTransport is false.
		Transport = InTransport;
		return 0;
	}
	int32 Init() override { return 0; }
	int32 Terminate() override { return 0; }
	bool Initialized() const override { return true; }
	int16 PlayoutDevices() override { return 1; }
	int16 RecordingDevices() override { return 1; }
	// A device is counted but has no name: the call fails and leaves both buffers unwritten.
	int32 PlayoutDeviceName(uint16, char[kAdmMaxDeviceNameSize], char[kAdmMaxGuidSize]) override { return -1; }
	int32 RecordingDeviceName(uint16, char[kAdmMaxDeviceNameSize], char[kAdmMaxGuidSize]) override { return -1; }
	int32 SetPlayoutDevice(uint16) override { return 0; }
	int32 SetPlayoutDevice(WindowsDeviceType) override { return 0; }
	int32 SetRecordingDevice(uint16) override { return 0; }
	int32 SetRecordingDevice(WindowsDeviceType) override { return 0; }
	int32 PlayoutIsAvailable(bool* bAvailable) override { return Yes(bAvailable); }
	int32 InitPlayout() override { return Log("InitPlayout", bPlayoutInitialized, true); }
	bool PlayoutIsInitialized() const override { return bPlayoutInitialized; }
	int32 RecordingIsAvailable(bool* bAvailable) override { return Yes(bAvailable); }
	int32 InitRecording() override { return Log("InitRecording", bRecordingInitialized, true); }
	bool RecordingIsInitialized() const override { return bRecordingInitialized; }
	int32 StartPlayout() override { return Log("StartPlayout", bPlaying, true); }
	int32 StopPlayout() override { return Log("StopPlayout", bPlaying, false); }
	bool Playing() const override { return bPlaying; }
	int32 StartRecording() override { return Log("StartRecording", bRecording, true); }
	int32 StopRecording() override { return Log("StopRecording", bRecording, false); }
	bool Recording() const override { return bRecording; }
	int32 InitSpeaker() override { return 0; }
	bool SpeakerIsInitialized() const override { return true; }
	int32 InitMicrophone() override { return 0; }
	bool MicrophoneIsInitialized() const override { return true; }
	int32 SpeakerVolumeIsAvailable(bool* bAvailable) override { return No(bAvailable); }
	// Volume and mute calls fail with -1 and leave their outputs untouched, in line with the "not
	// available" answers.
	int32 SetSpeakerVolume(uint32) override { return -1; }
	int32 SpeakerVolume(uint32*) const override { return -1; }
	int32 MaxSpeakerVolume(uint32*) const override { return -1; }
	int32 MinSpeakerVolume(uint32*) const override { return -1; }
	int32 MicrophoneVolumeIsAvailable(bool* bAvailable) override { return No(bAvailable); }
	int32 SetMicrophoneVolume(uint32) override { return -1; }
	int32 MicrophoneVolume(uint32*) const override { return -1; }
	int32 MaxMicrophoneVolume(uint32*) const override { return -1; }
	int32 MinMicrophoneVolume(uint32*) const override { return -1; }
	int32 SpeakerMuteIsAvailable(bool* bAvailable) override { return No(bAvailable); }
	int32 SetSpeakerMute(bool) override { return -1; }
	int32 SpeakerMute(bool*) const override { return -1; }
	int32 MicrophoneMuteIsAvailable(bool* bAvailable) override { return No(bAvailable); }
	int32 SetMicrophoneMute(bool) override { return -1; }
	int32 MicrophoneMute(bool*) const override { return -1; }
	int32 StereoPlayoutIsAvailable(bool* bAvailable) const override { return Yes(bAvailable); }
	int32 SetStereoPlayout(bool) override { return 0; }
	int32 StereoPlayout(bool* bEnabled) const override { return Yes(bEnabled); }
	int32 StereoRecordingIsAvailable(bool* bAvailable) const override { return Yes(bAvailable); }
	int32 SetStereoRecording(bool) override { return 0; }
	int32 StereoRecording(bool* bEnabled) const override { return Yes(bEnabled); }
	int32 PlayoutDelay(uint16* DelayMs) const override
	{
		*DelayMs = 0;
		return 0;
	}
	bool BuiltInAECIsAvailable() const override { return bBuiltInAec.load(); }
	bool BuiltInAGCIsAvailable() const override { return bBuiltInAgc.load(); }
	bool BuiltInNSIsAvailable() const override { return bBuiltInNs.load(); }
	// Switching a built-in effect on is refused even when its flag above reports it as available.
	int32 EnableBuiltInAEC(bool) override { return -1; }
	int32 EnableBuiltInAGC(bool) override { return -1; }
	int32 EnableBuiltInNS(bool) override { return -1; }
	int32 GetPlayoutUnderrunCount() const override { return 0; }
	int32 GetPlayoutAudioParameters(AudioParameters*) const override { return -1; }
	int32 GetRecordAudioParameters(AudioParameters*) const override { return -1; }

private:
	static int32 Yes(bool* bValue)
	{
		*bValue = true;
		return 0;
	}
	static int32 No(bool* bValue)
	{
		*bValue = false;
		return 0;
	}
	// The name and the flag change under one lock, so the log's order is the order in which the
	// flags changed. Repeats are kept: two StartPlayout calls give two entries. StartRecording
	// then StopRecording leaves both names in the log and bRecording false. The flags are atomic
	// because the const queries read them without the lock.
	int32 Log(const char* Call, std::atomic<bool>& Flag, bool bValue)
	{
		std::lock_guard Lock(CallMutex);
		CallLog.push_back(Call);
		Flag.store(bValue);
		return 0;
	}

	// Separate from CallMutex, so a start or stop call can be logged while Record or Play is still
	// inside the transport.
	std::mutex TransportMutex;
	LibRtc::AudioTransport* Transport = nullptr;
	std::mutex CallMutex;
	std::vector<std::string> CallLog;
	std::atomic<bool> bPlayoutInitialized{false};
	std::atomic<bool> bRecordingInitialized{false};
	std::atomic<bool> bPlaying{false};
	std::atomic<bool> bRecording{false};
};
} // namespace LibRtcTest
