// The RTC audio interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options and function for null, answers a failed check with its kind's fixed value, and
// otherwise calls the audio component behind the handle.
#include "Platform/ForwardingExports.h"
#include "RTCSubClients.h"
#include "qnv_rtc_audio.h"

using namespace Zelk::Farlink;

namespace
{
// The handle is the address of the RTC component's member that holds its audio component.
FRTCAudioClient* AudioOf(QNV_HRTCAudio Handle)
{
	// Reads the pointer out of that member on each call, so a null handle and a member holding
	// nothing both come out as null and fail the same check. No reference is taken: the component
	// has to outlive the call.
	return Handle ? reinterpret_cast<const TStrongPtr<FRTCAudioClient>*>(Handle)->Get() : nullptr;
}
} // namespace

// Kind is pasted into the option and callback types and the component's method names, so one word
// yields a matching pair: AudioInputState gives QNV_RTCAudio_AddNotifyAudioInputState and
// QNV_RTCAudio_RemoveNotifyAudioInputState. A new kind compiles only once all those names exist.
// Adding passes the delegate to the checks along with the component and options; removing passes
// the component alone and hands the id on as it came, so judging an unknown id is the component's
// job.
#define QNV_RTC_AUDIO_NOTIFY_EXPORTS(Kind)                                                                                          \
	uint64_t QNV_RTCAudio_AddNotify##Kind(QNV_HRTCAudio Handle, const QNV_RTCAudio_AddNotify##Kind##Options* Options, void* ClientData, \
		QNV_RTCAudio_On##Kind##Callback CompletionDelegate)                                                                           \
	{                                                                                                                                 \
		FRTCAudioClient* Audio = AudioOf(Handle);                                                                                     \
		return ForwardAddNotify(                                                                                                      \
			[&] { return Audio->AddNotify##Kind(*Options, ClientData, CompletionDelegate); }, Audio, Options, CompletionDelegate);     \
	}                                                                                                                                 \
	void QNV_RTCAudio_RemoveNotify##Kind(QNV_HRTCAudio Handle, uint64_t NotificationId)                                               \
	{                                                                                                                                 \
		FRTCAudioClient* Audio = AudioOf(Handle);                                                                                     \
		ForwardVoid([&] { Audio->RemoveNotify##Kind(NotificationId); }, Audio);                                                       \
	}

QNV_RTC_AUDIO_NOTIFY_EXPORTS(ParticipantUpdated)
QNV_RTC_AUDIO_NOTIFY_EXPORTS(AudioInputState)
QNV_RTC_AUDIO_NOTIFY_EXPORTS(AudioOutputState)
QNV_RTC_AUDIO_NOTIFY_EXPORTS(AudioBeforeSend)
QNV_RTC_AUDIO_NOTIFY_EXPORTS(AudioBeforeRender)
QNV_RTC_AUDIO_NOTIFY_EXPORTS(AudioDevicesChanged)

uint32_t QNV_RTCAudio_GetAudioInputDevicesCount(QNV_HRTCAudio Handle, const QNV_RTCAudio_GetAudioInputDevicesCountOptions* Options)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	// The options are dereferenced inside the lambda, so that happens only once the checks have
	// passed; written as a plain argument, *Options would be evaluated before them. A null handle
	// or null options count as 0 devices.
	return ForwardQuery<uint32_t>(0, [&] { return Audio->GetAudioInputDevicesCount(*Options); }, Audio, Options);
}

uint32_t QNV_RTCAudio_GetAudioOutputDevicesCount(QNV_HRTCAudio Handle, const QNV_RTCAudio_GetAudioOutputDevicesCountOptions* Options)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	// A 0 here can mean no devices or a failed check; the caller cannot tell them apart.
	return ForwardQuery<uint32_t>(0, [&] { return Audio->GetAudioOutputDevicesCount(*Options); }, Audio, Options);
}

const QNV_RTCAudio_AudioInputDeviceInfo* QNV_RTCAudio_GetAudioInputDeviceByIndex(
	QNV_HRTCAudio Handle, const QNV_RTCAudio_GetAudioInputDeviceByIndexOptions* Options)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	// Records of this type belong to FAudioDeviceCache and are freed at the next tick or refresh,
	// so a caller copies the texts it wants to keep.
	return ForwardHandle([&] { return Audio->GetAudioInputDeviceByIndex(*Options); }, Audio, Options);
}

const QNV_RTCAudio_AudioOutputDeviceInfo* QNV_RTCAudio_GetAudioOutputDeviceByIndex(
	QNV_HRTCAudio Handle, const QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions* Options)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	// The index travels inside Options and no range check is made here;
	// FAudioDeviceCache::GetOutput answers null for an index outside its records.
	return ForwardHandle([&] { return Audio->GetAudioOutputDeviceByIndex(*Options); }, Audio, Options);
}

QNV_EResult QNV_RTCAudio_SetAudioInputSettings(QNV_HRTCAudio Handle, const QNV_RTCAudio_SetAudioInputSettingsOptions* Options)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	// There is no delegate on this path: the returned code is the only answer the caller gets.
	return ForwardResult([&] { return Audio->SetAudioInputSettings(*Options); }, Audio, Options);
}

QNV_EResult QNV_RTCAudio_SetAudioOutputSettings(QNV_HRTCAudio Handle, const QNV_RTCAudio_SetAudioOutputSettingsOptions* Options)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	return ForwardResult([&] { return Audio->SetAudioOutputSettings(*Options); }, Audio, Options);
}

QNV_EResult QNV_RTCAudio_SendAudio(QNV_HRTCAudio Handle, const QNV_RTCAudio_SendAudioOptions* Options)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	return ForwardResult([&] { return Audio->SendAudio(*Options); }, Audio, Options);
}

QNV_EResult QNV_RTCAudio_RegisterPlatformAudioUser(QNV_HRTCAudio Handle, const QNV_RTCAudio_RegisterPlatformAudioUserOptions* Options)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	return ForwardResult([&] { return Audio->RegisterPlatformAudioUser(*Options); }, Audio, Options);
}

QNV_EResult QNV_RTCAudio_UnregisterPlatformAudioUser(QNV_HRTCAudio Handle, const QNV_RTCAudio_UnregisterPlatformAudioUserOptions* Options)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	// Nothing here ties the call to an earlier registration; whether the user is known is for the
	// component to judge.
	return ForwardResult([&] { return Audio->UnregisterPlatformAudioUser(*Options); }, Audio, Options);
}

// Sending, receiving and volumes of a room's voice.
void QNV_RTCAudio_UpdateSending(
	QNV_HRTCAudio Handle, const QNV_RTCAudio_UpdateSendingOptions* Options, void* ClientData, QNV_RTCAudio_OnUpdateSendingCallback CompletionDelegate)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	// CompletionDelegate and ClientData go to ForwardAsync as well as into the lambda, so the
	// helper has them at hand when a failed check keeps the component from being called. The
	// template argument names the callback's info type and has to match the delegate. The lambda
	// captures locals by reference, so it must run before the export returns; work that finishes
	// later needs its own copies.
	ForwardAsync<QNV_RTCAudio_UpdateSendingCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Audio->UpdateSending(*Options, ClientData, CompletionDelegate); }, Audio, Options);
}

void QNV_RTCAudio_UpdateReceiving(QNV_HRTCAudio Handle, const QNV_RTCAudio_UpdateReceivingOptions* Options, void* ClientData,
	QNV_RTCAudio_OnUpdateReceivingCallback CompletionDelegate)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	ForwardAsync<QNV_RTCAudio_UpdateReceivingCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Audio->UpdateReceiving(*Options, ClientData, CompletionDelegate); }, Audio, Options);
}

void QNV_RTCAudio_UpdateSendingVolume(QNV_HRTCAudio Handle, const QNV_RTCAudio_UpdateSendingVolumeOptions* Options, void* ClientData,
	QNV_RTCAudio_OnUpdateSendingVolumeCallback CompletionDelegate)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	// No range check on the volume is made here: Options reaches the component as given.
	ForwardAsync<QNV_RTCAudio_UpdateSendingVolumeCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Audio->UpdateSendingVolume(*Options, ClientData, CompletionDelegate); }, Audio, Options);
}

void QNV_RTCAudio_UpdateReceivingVolume(QNV_HRTCAudio Handle, const QNV_RTCAudio_UpdateReceivingVolumeOptions* Options, void* ClientData,
	QNV_RTCAudio_OnUpdateReceivingVolumeCallback CompletionDelegate)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	ForwardAsync<QNV_RTCAudio_UpdateReceivingVolumeCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Audio->UpdateReceivingVolume(*Options, ClientData, CompletionDelegate); }, Audio, Options);
}

void QNV_RTCAudio_UpdateParticipantVolume(QNV_HRTCAudio Handle, const QNV_RTCAudio_UpdateParticipantVolumeOptions* Options, void* ClientData,
	QNV_RTCAudio_OnUpdateParticipantVolumeCallback CompletionDelegate)
{
	FRTCAudioClient* Audio = AudioOf(Handle);
	// A further asynchronous export follows this pattern and changes four names together: options
	// type, callback type, info type and component method.
	ForwardAsync<QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Audio->UpdateParticipantVolume(*Options, ClientData, CompletionDelegate); }, Audio, Options);
}
