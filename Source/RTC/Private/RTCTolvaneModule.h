// One audio component's hold on the process-wide voice layer (TolvaneModule.h): while it holds an
// init handler the layer stays up, and the layer's device changes raise the component's
// FAudioDeviceChangedObserver, which is also this hold's key in the layer's callback map. The
// component marks a bring-up or a release as pending (Initialising, Clearing) before it launches
// the task whose body is InitializeAudioResources or ClearAudioResources; a release requested while
// a bring-up is still pending makes that bring-up give up.
//
// Threads: the task bodies on the ticking thread; the marks are atomics the component reads there.
#pragma once

#include "RTCAsync.h"
#include "RTCAudioDevices.h"
#include "Templates/StrongPtr.h"
#include "TolvaneModule.h"

#include <atomic>

namespace Zelk::Farlink
{
class IRTCPlatform;

namespace RTCAudioClientPrivate
{
	class FTolvaneModule
	{
	public:
		static TStrongPtr<FTolvaneModule> Create(TWeakRef<IRTCPlatform> InPlatform, TStrongPtr<FAudioDeviceChangedObserver> InObserverKey);

		// The bring-up task's body: takes a share of the layer and registers the key. Completed, or no
		// values when a release was requested first.
		FRTCAsyncResult InitializeAudioResources();
		// The release task's body: unregisters the key and lets the share go. No values when nothing
		// was pending or held.
		FRTCAsyncResult ClearAudioResources();

		bool HoldsHandler() const { return Handler.IsValid(); }

		TWeakRef<FTolvaneModule> Self;
		TWeakRef<IRTCPlatform> Platform;
		std::atomic<int32> Initialising{0};
		std::atomic<int32> Clearing{0};
		TStrongPtr<FTolvaneInitHandler> Handler;
		TStrongPtr<FAudioDeviceChangedObserver> ObserverKey;

	private:
		void InitializeResources();
		void ClearResources();
	};
} // namespace RTCAudioClientPrivate
} // namespace Zelk::Farlink
