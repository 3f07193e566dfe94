/*
 * Registers the Tolvane module at static initialisation and manages the life of the shared audio
 * layer. AcquireInitHandler returns the live handler or makes one, whose InitializeTolvane creates
 * the devices and an observer; when the last share goes, the handler's destructor removes the
 * observer and then releases the devices. The observer binds to the change delegates of capture
 * and mixer and passes each change on to the callbacks registered with it. The shared state,
 * including the two binding ids, is guarded by one recursive mutex.
 */
#include "TolvaneModule.h"

#include "AudioCaptureCore.h"
#include "AudioMixerPlatformInterface.h"
#include "HAL/RecursiveMutex.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/InternedName.h"
#include "Misc/TraceScope.h"
#include "Modules/EngineModule.h"
#include "Modules/ModuleManager.h"
#include "TolvaneDevices.h"

class FTolvaneModule final : public IEngineModule
{
};

namespace
{
struct FTolvaneModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FTolvaneModule(); }
};

void RegisterTolvaneModuleInitializer()
{
	// Static because BindRaw is given a plain pointer to it, which has to stay valid after this
	// function returns.
	static FTolvaneModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FTolvaneModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("Tolvane"), Initializer);
		return true;
	}();
	(void)bRegistered;
}

// The comma expression makes static initialisation run the registration; the value itself is
// simply true.
const bool GTolvaneModuleRegistered = (RegisterTolvaneModuleInitializer(), true);

// The layer's process-wide state. Never destroyed with the statics: a platform released late in
// the process exit may still take the layer down through it.
struct FTolvaneState
{
	// Recursive because the calls nest: AcquireInitHandler holds it while InitializeTolvane locks
	// it again and the observer's constructor a third time. The way down through
	// ReleaseInitHandler nests alike.
	FRecursiveMutex Mutex;
	// Weak, so that the state alone does not keep the layer up.
	TWeakRef<FTolvaneInitHandler> Handler;
	bool bInitialized = false;
	FDelegateId CaptureBinding = 0;
	FDelegateId MixerBinding = 0;
};

FTolvaneState& State()
{
	static FTolvaneState* Instance = new FTolvaneState();
	return *Instance;
}

IAudioCaptureStream* CaptureStream()
{
	Tolvane::EnsureCaptureObject();
	FAudioCapture* Capture = Tolvane::GetCaptureObject();
	return Capture ? Capture->GetStream() : nullptr;
}

// Removes a binding of Lister's delegate, stopping its watch first.
template <typename TLister>
void Unbind(TLister* Lister, FDelegateId& Binding)
{
	// An id of 0 means not bound, so a repeated call does nothing.
	if (!Lister || Binding == 0)
	{
		return;
	}
	Lister->UnregisterDeviceChangedListener();
	Lister->GetDeviceChangedDelegate()->Remove(Binding);
	Binding = 0;
}
} // namespace

namespace BaseRTCTypesPrivate
{
FTolvaneAudioDeviceChangedObserver::FTolvaneAudioDeviceChangedObserver()
{
	FTraceScope Scope("Zelk::Farlink::BaseRTCTypesPrivate::FTolvaneAudioDeviceChangedObserver::FTolvaneAudioDeviceChangedObserver");
	FTolvaneState& Shared = State();
	FScopedMutexLock Lock(Shared.Mutex);
	// The delegates are broadcast on the device layer's watcher thread; the binding's payload is
	// this observer, which unbinds before it goes.
	TSingleDelegate<void()> Action;
	Action.BindRaw(this, &FTolvaneAudioDeviceChangedObserver::FanOut);

	IAudioCaptureStream* Capture = CaptureStream();
	// Drops a binding still recorded here first; overwriting its id would leave it on the delegate
	// with no way to remove it.
	Unbind(Capture, Shared.CaptureBinding);
	if (Capture)
	{
		Shared.CaptureBinding = Capture->GetDeviceChangedDelegate()->Add(Action);
		Capture->RegisterDeviceChangedListener();
	}
	IAudioMixerPlatformInterface* Mixer = Tolvane::GetMixer();
	Unbind(Mixer, Shared.MixerBinding);
	if (Mixer)
	{
		Shared.MixerBinding = Mixer->GetDeviceChangedDelegate()->Add(Action);
		Mixer->RegisterDeviceChangedListener();
	}
	bRegistered = true;
}

FTolvaneAudioDeviceChangedObserver::~FTolvaneAudioDeviceChangedObserver()
{
	FTraceScope Scope("Zelk::Farlink::BaseRTCTypesPrivate::FTolvaneAudioDeviceChangedObserver::~FTolvaneAudioDeviceChangedObserver");
	if (!bRegistered)
	{
		return;
	}
	FTolvaneState& Shared = State();
	FScopedMutexLock Lock(Shared.Mutex);
	// Removing a binding waits for a broadcast that is running it, so no fan-out outlives this.
	Unbind(Tolvane::GetMixer(), Shared.MixerBinding);
	Unbind(CaptureStream(), Shared.CaptureBinding);
}

bool FTolvaneAudioDeviceChangedObserver::RegisterCallback(const void* Key, TCallable<void()> Callback)
{
	FTraceScope Scope("Zelk::Farlink::BaseRTCTypesPrivate::FTolvaneAudioDeviceChangedObserver::RegisterCallback");
	if (!bRegistered)
	{
		QNV_LOG(LogQNVRTC, Warning, u"Unable to register devices changed notification");
		return false;
	}
	Lock.WriteLock();
	Callbacks.Put(Key, std::move(Callback));
	Lock.Unlock();
	QNV_LOG(LogQNVRTC, VeryVerbose, u"Registered a devices changed notification");
	return true;
}

void FTolvaneAudioDeviceChangedObserver::UnregisterCallback(const void* Key)
{
	FTraceScope Scope("Zelk::Farlink::BaseRTCTypesPrivate::FTolvaneAudioDeviceChangedObserver::UnregisterCallback");
	if (!bRegistered)
	{
		return;
	}
	// The callable goes after the lock: it may hold the last share of what it raises.
	TCallable<void()> Removed;
	// The write lock waits for a FanOut running on another thread, so the callback is no longer
	// being run once this returns.
	Lock.WriteLock();
	if (TCallable<void()>* Found = Callbacks.Find(Key))
	{
		Removed = std::move(*Found);
		Callbacks.Remove(Key);
	}
	Lock.Unlock();
	QNV_LOG(LogQNVRTC, VeryVerbose, u"Unregistered a devices changed notification");
}

// Callbacks run under the read lock and so must not call RegisterCallback or UnregisterCallback,
// which need the write lock.
void FTolvaneAudioDeviceChangedObserver::FanOut()
{
	Lock.ReadLock();
	for (const auto& Entry : Callbacks)
	{
		Entry.Value.Invoke();
	}
	Lock.Unlock();
}
} // namespace BaseRTCTypesPrivate

FBaseTolvaneInitHandlerPrivate::FBaseTolvaneInitHandlerPrivate()
{
	FTraceScope Scope("Zelk::Farlink::FBaseTolvaneInitHandlerPrivate::FBaseTolvaneInitHandlerPrivate");
}

void FBaseTolvaneInitHandlerPrivate::InitializeTolvane()
{
	FTraceScope Scope("Zelk::Farlink::FBaseTolvaneInitHandlerPrivate::InitializeTolvane");
	FTolvaneState& Shared = State();
	FScopedMutexLock Lock(Shared.Mutex);
	// If another handler has the layer up, this one's own bInitialized stays false:
	// AcquireInitHandler then drops it, and its destructor leaves the layer alone.
	if (Shared.bInitialized)
	{
		return;
	}
	Tolvane::EnsureMixer();
	Tolvane::EnsureCaptureObject();
	Shared.bInitialized = true;
	bInitialized = true;
	Observer = MakeStrong<BaseRTCTypesPrivate::FTolvaneAudioDeviceChangedObserver>();
}

FBaseTolvaneInitHandlerPrivate::~FBaseTolvaneInitHandlerPrivate()
{
	FTraceScope Scope("Zelk::Farlink::FBaseTolvaneInitHandlerPrivate::~FBaseTolvaneInitHandlerPrivate");
	if (!bInitialized)
	{
		return;
	}
	FTolvaneState& Shared = State();
	FScopedMutexLock Lock(Shared.Mutex);
	// The observer must go before ReleaseDevices: its destructor unbinds through GetMixer and
	// CaptureStream, which would make new device objects if the old ones were already gone.
	Observer.Reset();
	if (Shared.bInitialized)
	{
		Shared.bInitialized = false;
		Tolvane::ReleaseDevices();
	}
	bInitialized = false;
}

namespace Tolvane
{
TStrongPtr<FTolvaneInitHandler> AcquireInitHandler()
{
	FTolvaneState& Shared = State();
	FScopedMutexLock Lock(Shared.Mutex);
	if (TStrongPtr<FTolvaneInitHandler> Live = Shared.Handler.Acquire())
	{
		return Live;
	}
	TStrongPtr<FTolvaneInitHandler> Made = MakeStrong<FTolvaneInitHandler>();
	Made->InitializeTolvane();
	if (!Made->bInitialized)
	{
		Made.Reset();
	}
	Shared.Handler = Made;
	return Made;
}

void ReleaseInitHandler(TStrongPtr<FTolvaneInitHandler>& Handler)
{
	FTolvaneState& Shared = State();
	FScopedMutexLock Lock(Shared.Mutex);
	// Dropped under the mutex, so AcquireInitHandler on another thread finds the layer either up
	// or fully taken down, not halfway.
	Handler.Reset();
	if (!Shared.Handler.Acquire())
	{
		Shared.Handler = nullptr;
	}
}

bool IsInitialized()
{
	FTolvaneState& Shared = State();
	// Waits for a start or tear-down running on another thread, so the answer is not taken midway.
	FScopedMutexLock Lock(Shared.Mutex);
	return Shared.bInitialized;
}
} // namespace Tolvane
