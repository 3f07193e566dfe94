/*
 * Runs one component's bring-up and release of the voice layer as the bodies of two launched
 * tasks. The bring-up acquires an init handler and registers a device-change callback under
 * ObserverKey; the release unregisters that key and then gives the handler back. Handler is the
 * state both share, and Initialising and Clearing let each body see whether the other is still
 * pending.
 */
#include "RTCTolvaneModule.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"

namespace Zelk::Farlink::RTCAudioClientPrivate
{
TStrongPtr<FTolvaneModule> FTolvaneModule::Create(TWeakRef<IRTCPlatform> InPlatform, TStrongPtr<FAudioDeviceChangedObserver> InObserverKey)
{
	TStrongPtr<FTolvaneModule> Made = MakeStrong<FTolvaneModule>();
	Made->Self = Made;
	Made->Platform = std::move(InPlatform);
	Made->ObserverKey = std::move(InObserverKey);
	return Made;
}

FRTCAsyncResult FTolvaneModule::InitializeAudioResources()
{
	FTraceScope Scope("Zelk::Farlink::RTCAudioClientPrivate::FTolvaneModule::InitializeAudioResources");
	// Holds the object for the length of the body. Without a live Self, which Create sets, the
	// answer is Completed with no work done.
	const TStrongPtr<FTolvaneModule> Pinned = Self.Acquire();
	if (!Pinned)
	{
		return FRTCAsyncResult::Completed();
	}
	if (Clearing.load() != 0)
	{
		QNV_LOG(LogQNVRTC, Verbose, u"'InitializeAudioResources' has been canceled due to shutdown requested");
		Initialising.store(0);
		return FRTCAsyncResult();
	}
	InitializeResources();
	Initialising.store(0);
	return FRTCAsyncResult::Completed();
}

void FTolvaneModule::InitializeResources()
{
	FTraceScope Scope("Zelk::Farlink::RTCAudioClientPrivate::FTolvaneModule::InitializeResources");
	// A repeated bring-up keeps the handler it already has and registers the same key again.
	if (!Handler)
	{
		Handler = Tolvane::AcquireInitHandler();
	}
	if (!Handler || !Handler->Observer)
	{
		QNV_LOG(LogQNVRTC, Warning, u"Unable to register devices changed notification");
		return;
	}
	// The layer's watcher thread runs this; the component may be gone by then.
	Handler->Observer->RegisterCallback(ObserverKey.Get(), TCallable<void()>([Key = TWeakRef<FAudioDeviceChangedObserver>(ObserverKey)] {
		if (const TStrongPtr<FAudioDeviceChangedObserver> Observer = Key.Acquire())
		{
			Observer->Raise();
		}
	}));
}

FRTCAsyncResult FTolvaneModule::ClearAudioResources()
{
	FTraceScope Scope("Zelk::Farlink::RTCAudioClientPrivate::FTolvaneModule::ClearAudioResources");
	// A pending bring-up counts as something to clear: with Initialising at 1 and no Handler this
	// test passes, ClearResources finds nothing to undo, and the result is Completed.
	if (Initialising.load() == 0 && !Handler)
	{
		QNV_LOG(LogQNVRTC, Verbose, u"'ClearAudioResources' has been canceled due to nothing initialized");
		Clearing.store(0);
		return FRTCAsyncResult();
	}
	ClearResources();
	Clearing.store(0);
	return FRTCAsyncResult::Completed();
}

void FTolvaneModule::ClearResources()
{
	FTraceScope Scope("Zelk::Farlink::RTCAudioClientPrivate::FTolvaneModule::ClearResources");
	// A release that overtakes its pending bring-up holds nothing yet: there is no observer to leave.
	if (!Handler)
	{
		return;
	}
	if (Handler->Observer)
	{
		// Unregistering comes first because the observer is reached through the handler, which the
		// next call gives back.
		Handler->Observer->UnregisterCallback(ObserverKey.Get());
	}
	Tolvane::ReleaseInitHandler(Handler);
}
} // namespace Zelk::Farlink::RTCAudioClientPrivate
