// The renderers of a room, the recorders' twins for the output direction: the owner of the room's
// output stream, deciding when playback runs and on which device, and turning stream events into
// the room's output status. FTolvaneAudioRenderer plays on a device (found by the device search,
// followed when the device list changes); FManualAudioRenderer hands the room's voice to the
// application every 10 ms and plays nothing.
//
// Threads: every operation on the ticking thread, task bodies included; the stream's threads reach
// the renderer only through the completion queue.
#pragma once

#include "RTCAsync.h"
#include "RTCAudioOutputStream.h"
#include "RTCAudioRecorder.h"
#include "RTCAudioStreamOwner.h"
#include "RTCRoom.h"

namespace Zelk::Farlink
{
class FBaseAudioRenderer : public TAudioStreamOwner<FAudioOutputDirection>
{
public:
	FBaseAudioRenderer(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform)
		: TAudioStreamOwner(InAudio, std::move(InPlatform))
	{
	}

	void UpdateOptions(const FAudioDeviceUpdates& Updates) override { Audio->OutputDeviceId = Updates.DeviceId; }
	void SetVolume(float Volume) override { Audio->OutputVolume.store(Volume); }
	void UpdateState(QNV_ERTCAudioOutputStatus Status) override;
};

class FTolvaneAudioRenderer final : public FBaseAudioRenderer
{
public:
	FTolvaneAudioRenderer(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform);
	TStrongPtr<IOutputAudioStream> CreateStream() const override { return FTolvaneOutputStream::Create(*Audio); }
	void OnDevicesChanged() override;
	void UpdateOptions(const FAudioDeviceUpdates& Updates) override;
	FRTCAsyncFuture StartTransferring() override;
	FRTCAsyncFuture PopulateDeviceInfo() override;
	void WaitAllPopulateOperations() override { PopulateSteward.Wait(); }
	bool IsPopulateInProgress() const override { return PopulateSteward.IsRunning(); }

private:
	FRTCAsyncResult OnDevicesChangedSync();

	TAsyncSchedulerSteward<FString> PopulateSteward;
	TAsyncSchedulerSteward<> DevicesChangedSteward;
};

class FManualAudioRenderer final : public FBaseAudioRenderer
{
public:
	FManualAudioRenderer(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform)
		: FBaseAudioRenderer(InAudio, std::move(InPlatform))
	{
	}
	TStrongPtr<IOutputAudioStream> CreateStream() const override { return MakeStrong<FManualOutputStream>(*Audio); }
	FRTCAsyncFuture StartTransferring() override;
};
} // namespace Zelk::Farlink
