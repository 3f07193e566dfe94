#include "RTCAudioRenderer.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "RTCAudioDeviceSelection.h"

namespace Zelk::Farlink
{
FBaseAudioRenderer::FBaseAudioRenderer(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform)
	: Audio(&InAudio)
	, Platform(InPlatform)
	, StartSteward(FString(u"AsyncStartRenderingTask"), InPlatform,
		  MakeStewardOperation<>(this, Life,
			  [](FBaseAudioRenderer& Renderer, const TStrongPtr<RTCAsync::ICancellationToken>&) {
				  Renderer.StartRenderingSync();
				  return FRTCAsyncResult::Completed();
			  }))
	, StopSteward(FString(u"AsyncStopRenderingTask"), InPlatform,
		  MakeStewardOperation<>(this, Life, [](FBaseAudioRenderer& Renderer, const TStrongPtr<RTCAsync::ICancellationToken>&) {
			  Renderer.StopRenderingSync();
			  return FRTCAsyncResult::Completed();
		  }))
{
}

const FString& FBaseAudioRenderer::LogContext() const
{
	static const FString* None = new FString();
	return Audio->Context ? Audio->Context->LogContext : *None;
}

bool FBaseAudioRenderer::ClearStream()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRenderer::ClearStream");
	if (!Stream)
	{
		QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Output audio stream is empty during cleanup. %s", *LogContext());
		return false;
	}
	Stream->Stop();
	Stream.Reset();
	return true;
}

void FBaseAudioRenderer::UpdateOptions(const FAudioDeviceUpdates& Updates)
{
	Audio->OutputDeviceId = Updates.DeviceId;
}

void FBaseAudioRenderer::UpdateState(QNV_ERTCAudioOutputStatus Status)
{
	Audio->OutputStatus = Status;
	if (!Audio->Context)
	{
		return;
	}
	const TRoomSubscriberList<QNV_RTCAudio_AudioOutputStateCallbackInfo> Copy = Audio->Context->AudioOutputStateSubscribers;
	for (const TRoomSubscriber<QNV_RTCAudio_AudioOutputStateCallbackInfo>& Subscriber : Copy)
	{
		QNV_RTCAudio_AudioOutputStateCallbackInfo Info{};
		Info.Status = Status;
		Subscriber.Notify.Invoke(Info);
	}
}

FRTCAsyncFuture FBaseAudioRenderer::StartTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRenderer::StartTransferring");
	return StartSteward.Process(RTCAsync::MakeCancellationToken(u"AsyncStartRenderingTask_Cancellation"));
}

FRTCAsyncFuture FBaseAudioRenderer::StopTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRenderer::StopTransferring");
	return StopSteward.Process(RTCAsync::MakeCancellationToken(u"AsyncStopRenderingTask_Cancellation"));
}

void FBaseAudioRenderer::StartRenderingSync()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRenderer::StartRenderingSync");
	if (Stream)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio StartRendering called when stream is already started. %s", *LogContext());
		StopRenderingSync();
	}
	bStarted = true;
	Stream = CreateStream();
	if (Stream && Stream->Start())
	{
		PostStatus(QNV_RTCAOS_Playing);
		return;
	}
	QNV_LOG(LogQNVRTC, Error, u"RTCAudio StartRendering failed. %s", *LogContext());
	PostStatus(QNV_RTCAOS_Failed);
	Stream.Reset();
}

void FBaseAudioRenderer::StopRenderingSync()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRenderer::StopRenderingSync");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio StopRendering. %s", *LogContext());
	bStarted = false;
	if (ClearStream())
	{
		PostStatus(QNV_RTCAOS_Idle);
	}
}

void FBaseAudioRenderer::PostStatus(QNV_ERTCAudioOutputStatus Status)
{
	PostToTickingThread(*Audio, TCallable<void()>([AudioWeak = Audio->Self, Status] {
		if (const TStrongPtr<FRTCAudio> Pinned = AudioWeak.Acquire())
		{
			if (Pinned->Renderer)
			{
				Pinned->Renderer->UpdateState(Status);
			}
		}
	}));
}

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
	WaitAllPopulateOperations();
	const FActualAudioInfo Spec = Audio->OutputSpec.Get();
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio StartRendering RequestedDevice=[%s] ActualDevice=[%s] DeviceIndex=[%d] Channels=[%d] SampleRate=[%d] %s",
		Audio->OutputDeviceId.Len() == 0 ? u"{default_device}" : *Audio->OutputDeviceId, *Spec.DeviceId, Spec.DeviceIndex, Spec.Channels,
		Spec.SampleRate, *LogContext());
	return FBaseAudioRenderer::StartTransferring();
}

FRTCAsyncFuture FTolvaneAudioRenderer::PopulateDeviceInfo()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRenderer::PopulateDeviceInfo");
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
	const FActualAudioInfo Before = Audio->OutputSpec.Get();
	FTolvaneAudioRendererPopulateDeviceInfoProcess(Audio->Self, Audio->OutputDeviceId, RTCAsync::MakeNullCancellationToken()).DoActualProcess();
	if (!bStarted)
	{
		return FRTCAsyncResult::Completed();
	}
	const FActualAudioInfo After = Audio->OutputSpec.Get();
	if (Stream)
	{
		if (!(After.DeviceId == Before.DeviceId) || After.DeviceIndex != Before.DeviceIndex || After.Channels != Before.Channels ||
			After.SampleRate != Before.SampleRate)
		{
			if (!IsStopTransferringInProgress())
			{
				StopRenderingSync();
			}
			if (!IsStartTransferringInProgress())
			{
				StartRenderingSync();
			}
		}
	}
	else if (Audio->OutputStatus == QNV_RTCAOS_Failed && !IsStartTransferringInProgress())
	{
		StartRenderingSync();
	}
	return FRTCAsyncResult::Completed();
}

void FTolvaneAudioRenderer::UpdateOptions(const FAudioDeviceUpdates& Updates)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRenderer::UpdateOptions");
	WaitAllPopulateOperations();
	WaitAllStartTransferringOperations();
	WaitAllStopTransferringOperations();
	const bool bChanged = !(Updates.DeviceId == Audio->OutputDeviceId);
	const bool bRestartable = Stream.IsValid() || Audio->OutputStatus == QNV_RTCAOS_Failed;
	const bool bWasStarted = bStarted;
	FBaseAudioRenderer::UpdateOptions(Updates);
	if (!Audio->Context || !Audio->Context->bConferenceConnected)
	{
		return;
	}
	if (bRestartable && bChanged && bWasStarted)
	{
		StopTransferring();
		PopulateDeviceInfo();
		StartTransferring();
	}
	else if (bChanged)
	{
		PopulateDeviceInfo();
	}
}

FRTCAsyncFuture FManualAudioRenderer::StartTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FManualAudioRenderer::StartTransferring");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio StartRendering manually. Channels=[%d] SampleRate=[%d] %s", 2, 48000, *LogContext());
	return FBaseAudioRenderer::StartTransferring();
}
} // namespace Zelk::Farlink
