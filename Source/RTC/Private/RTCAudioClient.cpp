// The audio component's device side: the device lists, the local users' device settings, the
// application's own voice, and the usage records of refused calls.
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "RTCClient.h"
#include "RTCPlatform.h"
#include "RTCSubClients.h"
#include "String/CharConversion.h"

#include <cmath>

namespace Zelk::Farlink
{
namespace
{
	bool AcceptVersion(const TCHAR* ApiName, int32 Version)
	{
		if (Version == 1)
		{
			return true;
		}
		LogIncompatibleApiVersion(LogQNVRTC, ApiName, Version);
		return false;
	}

	// Null is the empty text: the default device.
	FString DeviceIdOf(const char* Utf8)
	{
		return Utf8 ? Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8)) : FString();
	}

	// A volume the settings store. Not a number is out of range as well: it would pass both bounds
	// of a range test written the other way round and become a gain of NaN, then NaN samples and an
	// undefined conversion to 16 bits.
	bool IsStorableVolume(float Volume)
	{
		return std::isfinite(Volume) && Volume >= 0.0f && Volume <= 100.0f;
	}
} // namespace

void FRTCAudioClient::RecordInvalidUsage(const TCHAR* ApiName) const
{
	if (const TStrongPtr<IRTCPlatform> Pinned = Platform.Acquire())
	{
		RecordApiUsage(Pinned->GetPlatformWeak(), EApiUsageOwner::RTC, FString(u"RTCClient"), FString(ApiName), EApiUsageKind::InvalidUsage);
	}
}

void FRTCAudioClient::RefreshDevices()
{
	InitializeAudioResources();
	DeviceCache.RefreshAudioDevices();
}

uint32 FRTCAudioClient::GetAudioInputDevicesCount(const QNV_RTCAudio_GetAudioInputDevicesCountOptions& Options)
{
	if (!AcceptVersion(u"QNV_RTCAudio_GetAudioInputDevicesCount", Options.ApiVersion))
	{
		return 0;
	}
	RefreshDevices();
	return static_cast<uint32>(DeviceCache.GetInputCount());
}

uint32 FRTCAudioClient::GetAudioOutputDevicesCount(const QNV_RTCAudio_GetAudioOutputDevicesCountOptions& Options)
{
	if (!AcceptVersion(u"QNV_RTCAudio_GetAudioOutputDevicesCount", Options.ApiVersion))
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
	if (!AcceptVersion(u"QNV_RTCAudio_GetAudioInputDeviceByIndex", Options.ApiVersion))
	{
		return nullptr;
	}
	if (Options.DeviceIndex < static_cast<uint32>(DeviceCache.GetInputCount()))
	{
		InitializeAudioResources();
		return DeviceCache.GetInput(Options.DeviceIndex);
	}
	RecordInvalidUsage(u"QNV_RTCAudio_GetAudioInputDeviceByIndex");
	return nullptr;
}

const QNV_RTCAudio_AudioOutputDeviceInfo* FRTCAudioClient::GetAudioOutputDeviceByIndex(
	const QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions& Options)
{
	if (!AcceptVersion(u"QNV_RTCAudio_GetAudioOutputDeviceByIndex", Options.ApiVersion))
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

QNV_EResult FRTCAudioClient::SetAudioInputSettings(const QNV_RTCAudio_SetAudioInputSettingsOptions& Options)
{
	if (!AcceptVersion(u"QNV_RTCAudio_SetAudioInputSettings", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!IsValidProductUserId(Options.LocalUserId))
	{
		return QNV_InvalidParameters;
	}
	InitializeAudioResources();
	const TStrongPtr<FRTCLocalUser> User = Owner.GetOrCreateLocalUser(Options.LocalUserId);
	User->InputDeviceId = DeviceIdOf(Options.DeviceId);
	const bool bVolume = IsStorableVolume(Options.Volume);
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

QNV_EResult FRTCAudioClient::SetAudioOutputSettings(const QNV_RTCAudio_SetAudioOutputSettingsOptions& Options)
{
	if (!AcceptVersion(u"QNV_RTCAudio_SetAudioOutputSettings", Options.ApiVersion))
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
	const bool bVolume = IsStorableVolume(Options.Volume);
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
	if (!AcceptVersion(u"QNV_RTCAudio_SendAudio", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!IsValidProductUserId(Options.LocalUserId) || !Options.RoomName || Options.RoomName[0] == '\0' || !Options.Buffer ||
		!Options.Buffer->Samples)
	{
		return QNV_InvalidParameters;
	}
	if (!AcceptVersion(u"QNV_RTCAudio_AudioBuffer", Options.Buffer->ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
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
