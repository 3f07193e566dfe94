#include "RTCSubClients.h"

#include "Misc/TraceScope.h"
#include "RTCClient.h"
#include "RTCPlatform.h"

namespace Zelk::Farlink
{
bool FRTCAudioClient::Init(const TStrongPtr<IRTCPlatform>& InPlatform)
{
	Platform = InPlatform;
	TolvaneModule = RTCAudioClientPrivate::FTolvaneModule::Create(Platform, DeviceChangedObserver);
	// Nothing touches the audio devices until a room that uses them is joined or the application
	// asks about them.
	Owner.OnEnsureTolvaneResourcesInitialized = TCallable<void()>([Weak = Self] {
		if (const TStrongPtr<FRTCAudioClient> Pinned = Weak.Acquire())
		{
			Pinned->InitializeAudioResources();
		}
	});
	return true;
}

void FRTCAudioClient::Shutdown()
{
	Owner.OnEnsureTolvaneResourcesInitialized = TCallable<void()>([] {});
	ClearAudioResources();
	Platform = nullptr;
}

void FRTCAudioClient::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudioClient::Tick");
	DeviceCache.Tick();
	{
		FTraceScope Test("Zelk::Farlink::FRTCAudioClient::TickTestAudioDeviceChanged");
		if (!DeviceChangedObserver->HasPending() || !DeviceChangedObserver->MarkVisitedHasPending())
		{
			return;
		}
	}
	{
		FTraceScope Notify("Zelk::Farlink::FRTCAudioClient::TickNotifyAudioDeviceChanged");
		NotifyAudioDevicesChanged();
	}
	// The application hears of the change first, then every room re-checks its devices; both work on
	// copies of the tables, which a callback may change.
	FTraceScope Perform("Zelk::Farlink::FRTCAudioClient::TickPerformAudioDeviceChanged");
	for (const auto& User : Owner.SnapshotLocalUsers())
	{
		for (const auto& Room : User.Value->SnapshotRooms())
		{
			if (Room.Value->Audio)
			{
				Room.Value->Audio->AudioDevicesChanged();
			}
		}
	}
}


} // namespace Zelk::Farlink
