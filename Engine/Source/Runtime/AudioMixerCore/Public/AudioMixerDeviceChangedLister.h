// IAudioMixerDeviceChangedLister: how the voice layer learns that the output devices changed. The
// delegate is broadcast on the device layer's thread after a device was added or removed or the
// default changed, so it is a locked delegate: any thread may bind, unbind and broadcast. The
// voice layer calls RegisterDeviceChangedListener after binding and
// UnregisterDeviceChangedListener before unbinding; they start and stop the watch.
#pragma once

#include "CoreTypes.h"
#include "Delegates/LockedMultiDelegate.h"
#include "String/FString.h"

enum class EAudioDeviceRole : int32
{
	Console = 0,
	Multimedia = 1,
	Communications = 2,
};

enum class EAudioDeviceState : int32
{
	Active = 0,
	Disabled = 1,
	NotPresent = 2,
	Unplugged = 3,
};

class IAudioMixerDeviceChangedLister
{
public:
	using FDeviceChangedDelegate = TLockedMultiDelegate<void()>;

	virtual ~IAudioMixerDeviceChangedLister() = default;

	virtual void RegisterDeviceChangedListener() {}
	virtual void UnregisterDeviceChangedListener() {}
	virtual void OnDefaultCaptureDeviceChanged(EAudioDeviceRole, const FString&) {}
	virtual void OnDefaultRenderDeviceChanged(EAudioDeviceRole, const FString&) {}
	virtual void OnDeviceAdded(const FString&) {}
	virtual void OnDeviceRemoved(const FString&) {}
	virtual void OnDeviceStateChanged(const FString&, EAudioDeviceState) {}
	virtual FString GetDeviceId() const { return FString(); }
	virtual FDeviceChangedDelegate* GetDeviceChangedDelegate() { return &DeviceChanged; }

protected:
	FDeviceChangedDelegate DeviceChanged;
};
