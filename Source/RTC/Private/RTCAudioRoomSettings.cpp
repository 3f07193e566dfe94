// The room audio's side of the audio component's requests: the local user's device and volume
// wishes, the application's own voice, and a change of the system's devices.
#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "RTCAudioRecorder.h"
#include "RTCAudioRenderer.h"
#include "RTCRoom.h"

namespace Zelk::Farlink
{
namespace
{
	// The proxies may hold another kind of recorder or renderer (or none): only the base kinds take
	// devices, volumes and the application's audio.
	FBaseAudioRecorder* BaseRecorderOf(const FRTCAudio& Audio)
	{
		return Audio.Recorder ? dynamic_cast<FBaseAudioRecorder*>(Audio.Recorder->Recorder.Get()) : nullptr;
	}
	FBaseAudioRenderer* BaseRendererOf(const FRTCAudio& Audio)
	{
		return Audio.Renderer ? dynamic_cast<FBaseAudioRenderer*>(Audio.Renderer->Renderer.Get()) : nullptr;
	}
} // namespace

void FRTCAudio::UpdateInput(const FString& DeviceId, bool bInPlatformAEC)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateInput. DeviceId=[%s] PlatformAec=[%s] %s", DeviceId.Len() == 0 ? u"{default_device}" : *DeviceId,
		bInPlatformAEC ? u"Enabled" : u"Disabled", (Context ? *Context->LogContext : u""));
	bPlatformAEC = bInPlatformAEC;
	if (FBaseAudioRecorder* Base = BaseRecorderOf(*this))
	{
		Base->UpdateOptions(FAudioDeviceUpdates{DeviceId}, bInPlatformAEC);
		return;
	}
	InputDeviceId = DeviceId;
}

void FRTCAudio::UpdateOutput(const FString& DeviceId)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateOutput. DeviceId=[%s] %s", DeviceId.Len() == 0 ? u"{default_device}" : *DeviceId,
		(Context ? *Context->LogContext : u""));
	if (FBaseAudioRenderer* Base = BaseRendererOf(*this))
	{
		Base->UpdateOptions(FAudioDeviceUpdates{DeviceId});
		return;
	}
	OutputDeviceId = DeviceId;
}

void FRTCAudio::UpdateInputVolume(float Volume)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateInputVolume. Volume=[%f] %s", static_cast<double>(Volume), (Context ? *Context->LogContext : u""));
	if (FBaseAudioRecorder* Base = BaseRecorderOf(*this))
	{
		Base->SetVolume(Volume);
		return;
	}
	InputVolume.store(Volume);
}

void FRTCAudio::UpdateOutputVolume(float Volume)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateOutputVolume. Volume=[%f] %s", static_cast<double>(Volume), (Context ? *Context->LogContext : u""));
	if (FBaseAudioRenderer* Base = BaseRendererOf(*this))
	{
		Base->SetVolume(Volume);
		return;
	}
	OutputVolume.store(Volume);
}

QNV_EResult FRTCAudio::SendAudio(const QNV_RTCAudio_SendAudioOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::SendAudio");
	FBaseAudioRecorder* Base = BaseRecorderOf(*this);
	return Base ? Base->SendAudio(*Options.Buffer) : QNV_InvalidState;
}

// The renderer's and recorder's re-check of their devices comes with the per-room audio work
// (merge: that body replaces this one).
void FRTCAudio::AudioDevicesChanged()
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::AudioDevicesChanged");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio AudioDevicesChanged. %s", Context ? *Context->LogContext : u"");
}
} // namespace Zelk::Farlink
