// The voice layer's bring-up, shared by every audio component of the process. The first component
// to acquire a handler brings the layer up: mixer and capture object made, bindings to their
// device-changed delegates in place. Later components share that handler; the layer goes down
// (bindings removed, capture object and mixer destroyed, cached input list emptied) when the last
// holder lets go. Each component registers one callback under a key of its own with the handler's
// observer; a device change reported by the capture stream or the mixer calls every registered
// callback, on the thread that reported it.
//
// Threads: acquisition and release on the ticking thread of any platform, serialised by the
// Tolvane mutex; the callbacks run on the device layer's watcher thread, under the map's read lock,
// so a callback must only note the change (it must not register or unregister).
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/ReadWriteLock.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

// The engine module "Tolvane", registered at start-up; the layer's state lives beside it, not in it.
class FTolvaneModule;

namespace BaseRTCTypesPrivate
{
// The layer's bindings to the capture stream's and the mixer's device-changed delegates, and the
// audio components' callbacks they fan out to.
class FTolvaneAudioDeviceChangedObserver
{
public:
	// Binds to both delegates and starts their watches.
	FTolvaneAudioDeviceChangedObserver();
	// Stops the watches and unbinds (mixer, then capture stream); no callback runs afterwards.
	~FTolvaneAudioDeviceChangedObserver();
	FTolvaneAudioDeviceChangedObserver(const FTolvaneAudioDeviceChangedObserver&) = delete;
	FTolvaneAudioDeviceChangedObserver& operator=(const FTolvaneAudioDeviceChangedObserver&) = delete;

	bool IsRegistered() const { return bRegistered; }
	// Stores (or replaces) Key's callback; false, storing nothing, when the bindings are not in place.
	bool RegisterCallback(const void* Key, TCallable<void()> Callback);
	void UnregisterCallback(const void* Key);
	// Calls every callback (the delegates' action).
	void FanOut();

private:
	bool bRegistered = false;
	THashMap<const void*, TCallable<void()>> Callbacks;
	mutable FReadWriteLock Lock;
};
} // namespace BaseRTCTypesPrivate

class FBaseTolvaneInitHandlerPrivate
{
public:
	FBaseTolvaneInitHandlerPrivate();
	// Takes the layer down when this handler brought it up.
	virtual ~FBaseTolvaneInitHandlerPrivate();
	FBaseTolvaneInitHandlerPrivate(const FBaseTolvaneInitHandlerPrivate&) = delete;
	FBaseTolvaneInitHandlerPrivate& operator=(const FBaseTolvaneInitHandlerPrivate&) = delete;

	// Brings the layer up unless it is already up; sets bInitialized when this call did.
	void InitializeTolvane();

	bool bInitialized = false;
	TStrongPtr<BaseRTCTypesPrivate::FTolvaneAudioDeviceChangedObserver> Observer;
};

class FTolvaneInitHandler final : public FBaseTolvaneInitHandlerPrivate
{
};

namespace Tolvane
{
// The live handler, or a new one that brought the layer up; empty when the layer is up without a
// live handler (the layer cannot then be shared).
TStrongPtr<FTolvaneInitHandler> AcquireInitHandler();
// Drops the caller's share (left empty); the last share takes the layer down.
void ReleaseInitHandler(TStrongPtr<FTolvaneInitHandler>& Handler);
// Whether the layer is up.
bool IsInitialized();
} // namespace Tolvane
