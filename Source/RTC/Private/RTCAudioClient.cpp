// The audio component's device side: the voice layer's bring-up and release, the platform audio
// users, the device lists, the local users' device settings, the application's own voice, and the
// usage records of refused calls.
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "AudioCaptureCore.h"
#include "AudioMixerPlatformInterface.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "RTCClient.h"
#include "RTCPlatform.h"
#include "RTCSubClients.h"
#include "String/CharConversion.h"
#include "TolvaneDevices.h"

#include <cmath>

namespace Zelk::Farlink
{
namespace
{
	// Null is the empty text: the default device.
	FString DeviceIdOf(const char* Utf8)
	{
		return Utf8 ? Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8)) : FString();
	}

	// Runs Body as the named task of the voice code: at once on the ticking thread, else on its next
	// tick; Done gets its result, or a result without values when it never ran.
	void LaunchVoiceTask(const TCHAR* Name, const TWeakRef<IRTCPlatform>& Platform, TCallable<FRTCAsyncResult()> Body,
		AsyncSequenceHelper::FVoiceTask::FCompletion Done)
	{
		const AsyncSequenceHelper::FVoiceTask Task(std::move(Body),
			AsyncSequenceHelper::MakeOnThreadDispatch(
				EInvokeAsyncModes::Main, FString(Name), TInvokeOnThreadLaunch::Deferrable | TInvokeOnThreadLaunch::Immediate, Platform));
		Task.Run(std::move(Done));
	}
} // namespace

// Both ends are valid: 0 and 100 pass, while -1, 100.5, NaN and infinity fail. The settings calls
// below ignore a volume that fails instead of refusing the call.
bool IsVolumeInRange(float Volume)
{
	return std::isfinite(Volume) && Volume >= 0.0f && Volume <= 100.0f;
}

// Asks for the voice layer's bring-up unless one is already under way or the module holds its
// handler, so callers can repeat it before each device access.
void FRTCAudioClient::InitializeAudioResources()
{
	if (!TolvaneModule)
	{
		return;
	}
	if (TolvaneModule->Initialising.load() != 0 || TolvaneModule->HoldsHandler())
	{
		return;
	}
	// Raised before the launch: when the task has to wait for the next tick, a second call
	// meanwhile sees the flag and starts no second bring-up.
	TolvaneModule->Initialising.store(1);
	// The task holds the module weakly, so a queued bring-up does not keep it alive; if the module
	// has gone by then, there is nothing to start and the task counts as completed.
	LaunchVoiceTask(u"InitializeAudioResources", Platform,
		TCallable<FRTCAsyncResult()>([Module = TWeakRef<RTCAudioClientPrivate::FTolvaneModule>(TolvaneModule)] {
			const TStrongPtr<RTCAudioClientPrivate::FTolvaneModule> Pinned = Module.Acquire();
			return Pinned ? Pinned->InitializeAudioResources() : FRTCAsyncResult::Completed();
		}),
		AsyncSequenceHelper::FVoiceTask::FCompletion([](FRTCAsyncResult) {}));
}

void FRTCAudioClient::ClearAudioResources()
{
	if (!TolvaneModule)
	{
		return;
	}
	// With no bring-up begun and no handler held there is nothing to release. A bring-up still
	// under way passes this test, so a release is launched for it as well.
	if (TolvaneModule->Initialising.load() == 0 && !TolvaneModule->HoldsHandler())
	{
		return;
	}
	// Set before the launch, so the module shows the pending release even while the task waits for
	// a later tick.
	TolvaneModule->Clearing.store(1);
	// The task holds the module: a release still pending when the component goes must still let
	// the layer go.
	LaunchVoiceTask(u"ClearAudioResources", Platform,
		TCallable<FRTCAsyncResult()>([Module = TolvaneModule] { return Module->ClearAudioResources(); }),
		AsyncSequenceHelper::FVoiceTask::FCompletion([](FRTCAsyncResult) {}));
}

QNV_EResult FRTCAudioClient::RegisterPlatformAudioUser(const QNV_RTCAudio_RegisterPlatformAudioUserOptions& Options)
{
	return UpdatePlatformAudioUser(true, Options.ApiVersion, Options.UserId);
}

QNV_EResult FRTCAudioClient::UnregisterPlatformAudioUser(const QNV_RTCAudio_UnregisterPlatformAudioUserOptions& Options)
{
	return UpdatePlatformAudioUser(false, Options.ApiVersion, Options.UserId);
}

// The caller waits for the task: on the ticking thread it has run inside the launch; on another
// thread it runs on the ticking thread's next tick, which this wait never holds up.
QNV_EResult FRTCAudioClient::UpdatePlatformAudioUser(bool bRegister, int32 ApiVersion, const char* UserId)
{
	const TCHAR* ApiName = bRegister ? u"QNV_RTCAudio_RegisterPlatformAudioUser" : u"QNV_RTCAudio_UnregisterPlatformAudioUser";
	const TCHAR* TaskName = bRegister ? u"RegisterPlatformAudioUser" : u"UnregisterPlatformAudioUser";
	if (!FRTCClient::CheckVersion(ApiName, ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!UserId || UserId[0] == '\0')
	{
		RecordInvalidUsage(ApiName);
		return QNV_InvalidParameters;
	}

	// -1 until the body has run with the component alive.
	const TStrongPtr<std::atomic<int32>> Outcome = MakeStrong<std::atomic<int32>>(-1);
	// The id is copied into an FString before the launch, so the task never reads the caller's
	// pointer from another thread.
	TCallable<FRTCAsyncResult()> Body([Weak = Self, User = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(UserId)), bRegister, TaskName, Outcome] {
		FTraceScope Scope(bRegister ? "Zelk::Farlink::FRTCAudioClient::RegisterPlatformAudioUser"
									: "Zelk::Farlink::FRTCAudioClient::UnregisterPlatformAudioUser");
		const TStrongPtr<FRTCAudioClient> Pinned = Weak.Acquire();
		if (!Pinned)
		{
			// Outcome stays at -1 here, which the waiting caller turns into QNV_UnexpectedError.
			return FRTCAsyncResult();
		}
		// Here rather than before the launch: the caller may be another thread, and the layer's
		// bring-up belongs to the ticking thread.
		Pinned->InitializeAudioResources();
		// The capture object and, further down, the mixer are requested before they are fetched;
		// either may still be null, and that side then counts as failed.
		Tolvane::EnsureCaptureObject();
		FAudioCapture* Capture = Tolvane::GetCaptureObject();
		IAudioCaptureStream* Stream = Capture ? Capture->GetStream() : nullptr;
		const bool bCapture = Stream && (bRegister ? Stream->RegisterAudioUser(*User) : Stream->UnregisterAudioUser(*User));
		Tolvane::EnsureMixer();
		IAudioMixerPlatformInterface* Mixer = Tolvane::GetMixer();
		// Tried even when capture failed, and both sides must succeed: capture true with mixer
		// false gives QNV_UnexpectedError.
		const bool bMixer = Mixer && (bRegister ? Mixer->RegisterAudioUser(*User) : Mixer->UnregisterAudioUser(*User));
		const QNV_EResult Result = bCapture && bMixer ? QNV_Success : QNV_UnexpectedError;
		if (Result != QNV_Success)
		{
			QNV_LOG(LogQNVRTC, Warning, u"%s failed. ResultCode=[%s]", TaskName, *ResultCodeToString(Result));
		}
		Outcome->store(static_cast<int32>(Result));
		return FRTCAsyncResult::Completed();
	});
	// The future has to be taken before the promise moves into the completion. The completion is
	// called even when the body never ran, so the wait below ends in that case too.
	LibRtc::TFutureResultTask<FRTCAsyncResult> Promise;
	const LibRtc::TFutureResult<FRTCAsyncResult> Future = Promise.GetFuture();
	LaunchVoiceTask(TaskName, Platform, std::move(Body),
		AsyncSequenceHelper::FVoiceTask::FCompletion(
			[Promise = std::move(Promise)](FRTCAsyncResult Result) mutable { Promise.SetResult(std::move(Result)); }));
	Future.Wait();
	const int32 Result = Outcome->load();
	// The starting -1 is left when the component had gone or the task never ran.
	if (Result < 0)
	{
		QNV_LOG(LogQNVRTC, Error, u"%s failed due to missing the actual result", TaskName);
		return QNV_UnexpectedError;
	}
	return static_cast<QNV_EResult>(Result);
}

void FRTCAudioClient::RecordInvalidUsage(const TCHAR* ApiName) const
{
	if (const TStrongPtr<IRTCPlatform> Pinned = Platform.Acquire())
	{
		RecordApiUsage(Pinned->GetPlatformWeak(), EApiUsageOwner::RTC, FString(u"RTCClient"), FString(ApiName), EApiUsageKind::InvalidUsage);
	}
}

void FRTCAudioClient::RefreshDevices()
{
	// Comes first: on the ticking thread a bring-up launched here runs inside this call, so the
	// layer has been asked to start before its devices are listed.
	InitializeAudioResources();
	DeviceCache.RefreshAudioDevices();
}

uint32 FRTCAudioClient::GetAudioInputDevicesCount(const QNV_RTCAudio_GetAudioInputDevicesCountOptions& Options)
{
	if (!FRTCClient::CheckVersion(u"QNV_RTCAudio_GetAudioInputDevicesCount", Options.ApiVersion))
	{
		// The same answer as for an empty list, since the return value has no room for an error
		// code.
		return 0;
	}
	RefreshDevices();
	return static_cast<uint32>(DeviceCache.GetInputCount());
}

uint32 FRTCAudioClient::GetAudioOutputDevicesCount(const QNV_RTCAudio_GetAudioOutputDevicesCountOptions& Options)
{
	if (!FRTCClient::CheckVersion(u"QNV_RTCAudio_GetAudioOutputDevicesCount", Options.ApiVersion))
	{
		return 0;
	}
	RefreshDevices();
	return static_cast<uint32>(DeviceCache.GetOutputCount());
}

// The lookups read the list of this tick's count without listing again, so that an index means
// what the application counted.
const QNV_RTCAudio_AudioInputDeviceInfo* FRTCAudioClient::GetAudioInputDeviceByIndex(const QNV_RTCAudio_GetAudioInputDeviceByIndexOptions& Options)
{
	if (!FRTCClient::CheckVersion(u"QNV_RTCAudio_GetAudioInputDeviceByIndex", Options.ApiVersion))
	{
		return nullptr;
	}
	// Valid indices run from 0 to the count less one: with two inputs cached, 1 is answered and 2
	// is refused.
	if (Options.DeviceIndex < static_cast<uint32>(DeviceCache.GetInputCount()))
	{
		// Called in place of RefreshDevices, which would list again and could make the index just
		// checked point at another device.
		InitializeAudioResources();
		return DeviceCache.GetInput(Options.DeviceIndex);
	}
	RecordInvalidUsage(u"QNV_RTCAudio_GetAudioInputDeviceByIndex");
	return nullptr;
}

const QNV_RTCAudio_AudioOutputDeviceInfo* FRTCAudioClient::GetAudioOutputDeviceByIndex(
	const QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions& Options)
{
	if (!FRTCClient::CheckVersion(u"QNV_RTCAudio_GetAudioOutputDeviceByIndex", Options.ApiVersion))
	{
		return nullptr;
	}
	if (Options.DeviceIndex < static_cast<uint32>(DeviceCache.GetOutputCount()))
	{
		InitializeAudioResources();
		return DeviceCache.GetOutput(Options.DeviceIndex);
	}
	RecordInvalidUsage(u"QNV_RTCAudio_GetAudioOutputDeviceByIndex");
	return nullptr;
}

// Stores the settings on the local user, then applies them to the rooms that user has now. An
// unknown user is created, so the settings can be made before the user has a room.
QNV_EResult FRTCAudioClient::SetAudioInputSettings(const QNV_RTCAudio_SetAudioInputSettingsOptions& Options)
{
	if (!FRTCClient::CheckVersion(u"QNV_RTCAudio_SetAudioInputSettings", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!IsValidProductUserId(Options.LocalUserId))
	{
		return QNV_InvalidParameters;
	}
	InitializeAudioResources();
	const TStrongPtr<FRTCLocalUser> User = Owner.GetOrCreateLocalUser(Options.LocalUserId);
	// A null id is stored as the empty text, so leaving it out goes back to the default device
	// instead of keeping the earlier choice.
	User->InputDeviceId = DeviceIdOf(Options.DeviceId);
	// A volume of 150 is skipped while the device and bPlatformAEC are still applied, and the call
	// returns QNV_Success.
	const bool bVolume = IsVolumeInRange(Options.Volume);
	if (bVolume)
	{
		User->InputVolume = Options.Volume;
	}
	User->bPlatformAEC = Options.bPlatformAEC != 0;
	for (const auto& Entry : User->SnapshotRooms())
	{
		FRTCAudio& Audio = *Entry.Value->Audio;
		Audio.UpdateInput(User->InputDeviceId, User->bPlatformAEC);
		if (bVolume)
		{
			Audio.UpdateInputVolume(Options.Volume);
		}
	}
	return QNV_Success;
}

// Same order as for input: the user's settings first, then each current room. An out-of-range
// volume leaves the user's and the rooms' volume as they were.
QNV_EResult FRTCAudioClient::SetAudioOutputSettings(const QNV_RTCAudio_SetAudioOutputSettingsOptions& Options)
{
	if (!FRTCClient::CheckVersion(u"QNV_RTCAudio_SetAudioOutputSettings", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!IsValidProductUserId(Options.LocalUserId))
	{
		return QNV_InvalidParameters;
	}
	InitializeAudioResources();
	const TStrongPtr<FRTCLocalUser> User = Owner.GetOrCreateLocalUser(Options.LocalUserId);
	User->OutputDeviceId = DeviceIdOf(Options.DeviceId);
	const bool bVolume = IsVolumeInRange(Options.Volume);
	if (bVolume)
	{
		User->OutputVolume = Options.Volume;
	}
	for (const auto& Entry : User->SnapshotRooms())
	{
		FRTCAudio& Audio = *Entry.Value->Audio;
		Audio.UpdateOutput(User->OutputDeviceId);
		if (bVolume)
		{
			Audio.UpdateOutputVolume(Options.Volume);
		}
	}
	return QNV_Success;
}

QNV_EResult FRTCAudioClient::SendAudio(const QNV_RTCAudio_SendAudioOptions& Options)
{
	if (!FRTCClient::CheckVersion(u"QNV_RTCAudio_SendAudio", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	// Buffer must be known to be non-null before its own ApiVersion can be read, so the buffer's
	// version check comes after this one.
	if (!IsValidProductUserId(Options.LocalUserId) || !Options.RoomName || Options.RoomName[0] == '\0' || !Options.Buffer ||
		!Options.Buffer->Samples)
	{
		return QNV_InvalidParameters;
	}
	if (!FRTCClient::CheckVersion(u"QNV_RTCAudio_AudioBuffer", Options.Buffer->ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	// Looked up, not created as in the settings calls: audio needs an existing user in an existing
	// room, and either one missing gives QNV_NotFound.
	const TStrongPtr<FRTCLocalUser> User = Owner.FindLocalUser(Options.LocalUserId);
	if (!User)
	{
		return QNV_NotFound;
	}
	const TStrongPtr<FRTCRoomGuardian> Room = User->FindRoom(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.RoomName)));
	if (!Room || !Room->Audio)
	{
		return QNV_NotFound;
	}
	return Room->Audio->SendAudio(Options);
}
} // namespace Zelk::Farlink
