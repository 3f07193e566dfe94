/*
 * Keeps the transport pointer the engine registers and the flags that tell whether each direction
 * is initialised and running; no sample passes through these methods. A direction must be
 * initialised before it is started, or the start logs an error and returns -1. Stopping clears
 * just the running flag, so the direction can start again without another init.
 */
#include "Protocols/Rtcp/RtcpAudioDeviceModule.h"

#include "Logging/LibRtcLog.h"

#include <mutex>

namespace LibRtc
{
// With bEchoCancellation true, bBuiltInAecAvailable is false and the engine's own canceller does
// the work; with false, a built-in one is claimed whose EnableBuiltInAEC returns 0 and does
// nothing. Gain control and noise suppression follow the same pattern.
FAudioDeviceModule::FAudioDeviceModule(bool bEchoCancellation, bool bAutoGainControl, bool bNoiseSuppression)
	: bBuiltInAecAvailable(!bEchoCancellation)
	, bBuiltInAgcAvailable(!bAutoGainControl)
	, bBuiltInNsAvailable(!bNoiseSuppression)
{
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"FAudioDeviceModule ctor");
}

FAudioDeviceModule::~FAudioDeviceModule()
{
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"FAudioDeviceModule dtor");
}

int32 FAudioDeviceModule::ActiveAudioLayer(AudioLayer*) const
{
	return 0;
}

int32 FAudioDeviceModule::RegisterAudioCallback(AudioTransport* NewTransport)
{
	// Both directions' locks: no push or pop is inside the old transport when it changes.
	std::unique_lock Capture(CaptureLock);
	std::unique_lock Playout(PlayoutLock);
	// Stored raw and not owned; null leaves both directions without a transport.
	Transport = NewTransport;
	return 0;
}

int32 FAudioDeviceModule::InitPlayout()
{
	bPlayoutInitialized.store(true);
	return 0;
}

int32 FAudioDeviceModule::InitRecording()
{
	bRecordingInitialized.store(true);
	return 0;
}

int32 FAudioDeviceModule::StartPlayout()
{
	if (!bPlayoutInitialized.load())
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"Starting playout is failure");
		return -1;
	}
	bPlaying.store(true);
	LogFormatted(GetLog(), ELogLevel::Info, ELogCategory::Core, u"Starting playout is successful");
	return 0;
}

int32 FAudioDeviceModule::StopPlayout()
{
	bPlaying.store(false);
	return 0;
}

int32 FAudioDeviceModule::StartRecording()
{
	if (!bRecordingInitialized.load())
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"Starting recording is failure");
		return -1;
	}
	bRecording.store(true);
	LogFormatted(GetLog(), ELogLevel::Info, ELogCategory::Core, u"Starting recording is successful");
	return 0;
}

int32 FAudioDeviceModule::StopRecording()
{
	bRecording.store(false);
	return 0;
}

int32 FAudioDeviceModule::StereoPlayoutIsAvailable(bool* bAvailable) const
{
	if (bAvailable)
	{
		*bAvailable = true;
	}
	return 0;
}

int32 FAudioDeviceModule::StereoRecordingIsAvailable(bool* bAvailable) const
{
	if (bAvailable)
	{
		*bAvailable = true;
	}
	return 0;
}

int32 FAudioDeviceModule::PlayoutDelay(uint16* DelayMs) const
{
	// A null pointer is tolerated: nothing is written and the call still returns 0.
	if (DelayMs)
	{
		*DelayMs = 0;
	}
	return 0;
}
} // namespace LibRtc
