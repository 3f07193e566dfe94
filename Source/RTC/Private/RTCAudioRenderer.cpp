/*
 * Runs a room's playback side: it passes output status changes to subscribers and finds the device
 * to play on. Explicit searches and device-list changes run as separate steward operations, both
 * ending in the same search process over the room audio. That shared room audio holds the device
 * id, the output format and the status, so the renderer keeps none of them itself. A start logs
 * the chosen device or format before the base class starts the transfer.
 */
#include "RTCAudioRenderer.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "RTCAudioDeviceSelection.h"

namespace Zelk::Farlink
{
void FBaseAudioRenderer::UpdateState(QNV_ERTCAudioOutputStatus Status)
{
	Audio->OutputStatus = Status;
	if (!Audio->Context)
	{
		return;
	}
	// Callbacks may change the registrations, so the loop walks a copy. The status is already
	// stored, so a callback reading it sees the new value.
	const TRoomSubscriberList<QNV_RTCAudio_AudioOutputStateCallbackInfo> Copy = Audio->Context->AudioOutputStateSubscribers;
	for (const TRoomSubscriber<QNV_RTCAudio_AudioOutputStateCallbackInfo>& Subscriber : Copy)
	{
		QNV_RTCAudio_AudioOutputStateCallbackInfo Info{};
		Info.Status = Status;
		Subscriber.Notify.Invoke(Info);
	}
}

// InPlatform is copied, not moved, because the base and both stewards need it.
FTolvaneAudioRenderer::FTolvaneAudioRenderer(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform)
	: FBaseAudioRenderer(InAudio, InPlatform)
	, PopulateSteward(FString(u"AudioRendererPopulateDeviceInfoProcess"), InPlatform,
		  MakeStewardOperation<FString>(this, Life,
			  [](FTolvaneAudioRenderer& Renderer, const TStrongPtr<RTCAsync::ICancellationToken>& Token, const FString& DeviceId) {
				  return FTolvaneAudioRendererPopulateDeviceInfoProcess(Renderer.Audio->Self, DeviceId, Token).DoActualProcess();
			  }))
	, DevicesChangedSteward(FString(u"OnRendererDevicesChangedTask"), InPlatform,
		  MakeStewardOperation<>(this, Life, [](FTolvaneAudioRenderer& Renderer, const TStrongPtr<RTCAsync::ICancellationToken>&) {
			  return Renderer.OnDevicesChangedSync();
		  }))
{
}

FRTCAsyncFuture FTolvaneAudioRenderer::StartTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRenderer::StartTransferring");
	LogChosenDevice();
	return FBaseAudioRenderer::StartTransferring();
}

FRTCAsyncFuture FTolvaneAudioRenderer::PopulateDeviceInfo()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRenderer::PopulateDeviceInfo");
	// The token's condition holds the room audio weakly, so a pending search does not keep it
	// alive.
	const TStrongPtr<RTCAsync::ICancellationToken> Token = RTCAsync::MakeCancellationToken(
		u"RendererPopulateProcessData_Cancellation", TCallable<bool()>([AudioWeak = Audio->Self] { return AudioWeak.Acquire().IsValid(); }));
	return PopulateSteward.Process(Token, Audio->OutputDeviceId);
}

void FTolvaneAudioRenderer::OnDevicesChanged()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRenderer::OnDevicesChanged");
	DevicesChangedSteward.Process(RTCAsync::MakeCancellationToken(u"OnRendererDevicesChangedTask_Cancellation"));
}

FRTCAsyncResult FTolvaneAudioRenderer::OnDevicesChangedSync()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRenderer::OnDevicesChangedSync");
	// Read before the search, so FollowDeviceListChange gets the earlier format.
	const FActualAudioInfo Before = Audio->OutputSpec.Get();
	FTolvaneAudioRendererPopulateDeviceInfoProcess(Audio->Self, Audio->OutputDeviceId, RTCAsync::MakeNullCancellationToken()).DoActualProcess();
	FollowDeviceListChange(Before);
	return FRTCAsyncResult::Completed();
}

void FTolvaneAudioRenderer::UpdateOptions(const FAudioDeviceUpdates& Updates)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRenderer::UpdateOptions");
	// The qualified base call stores the id; an unqualified one would recurse into this override.
	FollowDeviceChoice(Updates, [&] { FBaseAudioRenderer::UpdateOptions(Updates); });
}

FRTCAsyncFuture FManualAudioRenderer::StartTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FManualAudioRenderer::StartTransferring");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio StartRendering manually. Channels=[%d] SampleRate=[%d] %s", 2, 48000, *LogContext());
	return FBaseAudioRenderer::StartTransferring();
}
} // namespace Zelk::Farlink
