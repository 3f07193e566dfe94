#include "RTCAudioRecorder.h"

#include "ChannelManagers/AudioChannelManager.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "RTCAnalytics.h"
#include "RTCAudioDeviceSelection.h"
#include "RTCAudioFrames.h"
#include "RTCRoomLibRtc.h"
#include "String/CharConversion.h"

#include <cmath>

namespace Zelk::Farlink
{
FBaseAudioRecorder::FBaseAudioRecorder(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform)
	: Audio(&InAudio)
	, Platform(InPlatform)
	, StartSteward(FString(u"AsyncStartRecordingTask"), InPlatform,
		  MakeStewardOperation<>(this, Life,
			  [](FBaseAudioRecorder& Recorder, const TStrongPtr<RTCAsync::ICancellationToken>&) {
				  Recorder.StartRecordingSync();
				  return FRTCAsyncResult::Completed();
			  }))
	, StopSteward(FString(u"AsyncStopRecordingTask"), InPlatform,
		  MakeStewardOperation<>(this, Life, [](FBaseAudioRecorder& Recorder, const TStrongPtr<RTCAsync::ICancellationToken>&) {
			  Recorder.StopRecordingSync();
			  return FRTCAsyncResult::Completed();
		  }))
{
}

FBaseAudioRecorder::~FBaseAudioRecorder() = default;

const FString& FBaseAudioRecorder::LogContext() const
{
	static const FString* None = new FString();
	return Audio->Context ? Audio->Context->LogContext : *None;
}

bool FBaseAudioRecorder::ClearStream()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRecorder::ClearStream");
	if (!Stream)
	{
		QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Input audio stream is empty during cleanup. %s", *LogContext());
		return false;
	}
	Stream->Stop();
	Stream.Reset();
	return true;
}

void FBaseAudioRecorder::UpdateOptions(const FAudioDeviceUpdates& Updates, bool bPlatformAEC)
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRecorder::UpdateOptions");
	FRTCEchoCancellation& Echo = Audio->EchoCancellation;
	const int32 Mode = bPlatformAEC ? 2 : 1;
	if (Echo.bSwitchingEnabled && Echo.AppliedKind != Mode)
	{
		if ((Echo.KindsMask & 2) != 0)
		{
			WaitAllPopulateOperations();
			WaitAllStopTransferringOperations();
			WaitAllStartTransferringOperations();
			if (Stream)
			{
				Stream->SetPlatformAEC(bPlatformAEC);
			}
		}
		if ((Echo.KindsMask & 1) != 0)
		{
			SwitchLibraryEchoCancellation(!bPlatformAEC);
		}
	}
	Audio->InputDeviceId = Updates.DeviceId;
	Echo.AppliedKind = Mode;
}

void FBaseAudioRecorder::SwitchLibraryEchoCancellation(bool bEnabled) const
{
	// Only a connected conference has anything to switch; the library queues the change on it and
	// tells the media server, with no answer to wait for.
	const FRTCRoomContext* Context = Audio->Context;
	if (!Context || !Context->bConferenceConnected || CheckLibRtcSession(Context->SessionId) != LibRtc::EResultCode::Success)
	{
		return;
	}
	if (const TStrongPtr<LibRtc::FAudioChannelManager> Manager = LibRtc::GetService<LibRtc::FAudioChannelManager>())
	{
		Manager->UpdateAEC(Context->SessionId, Context->ConferenceId, bEnabled);
	}
}

void FBaseAudioRecorder::SetVolume(float Volume)
{
	Audio->InputVolume.store(Volume);
}

void FBaseAudioRecorder::UpdateState(QNV_ERTCAudioInputStatus Status)
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRecorder::UpdateState");
	Audio->InputStatus = Status;
	Audio->ApplyMuteState();
	FRTCRoomContext* Context = Audio->Context;
	if (Context && Context->Analytics)
	{
		FAudioDeviceFailureCounter& Counter = *Context->Analytics->AudioInput;
		if (Counter.LastInputStatus != Status)
		{
			Counter.Failures += Status == QNV_RTCAIS_Failed ? 1 : 0;
			Counter.Disconnections += Status == QNV_RTCAIS_RecordingDisconnected ? 1 : 0;
			Counter.Silences += Status == QNV_RTCAIS_RecordingSilent ? 1 : 0;
			Counter.LastInputStatus = Status;
		}
	}
	if (!Context)
	{
		return;
	}
	const TRoomSubscriberList<QNV_RTCAudio_AudioInputStateCallbackInfo> Copy = Context->AudioInputStateSubscribers;
	for (const TRoomSubscriber<QNV_RTCAudio_AudioInputStateCallbackInfo>& Subscriber : Copy)
	{
		QNV_RTCAudio_AudioInputStateCallbackInfo Info{};
		Info.Status = Status;
		Subscriber.Notify.Invoke(Info);
	}
}

FRTCAsyncFuture FBaseAudioRecorder::StartTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRecorder::StartTransferring");
	return StartSteward.Process(RTCAsync::MakeCancellationToken(u"AsyncStartRecordingTask_Cancellation"));
}

FRTCAsyncFuture FBaseAudioRecorder::StopTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRecorder::StopTransferring");
	return StopSteward.Process(RTCAsync::MakeCancellationToken(u"AsyncStopRecordingTask_Cancellation"));
}

void FBaseAudioRecorder::StartRecordingSync()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRecorder::StartRecordingSync");
	if (Stream)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio StartRecording called when stream is already started. %s", *LogContext());
		StopRecordingSync();
	}
	bStarted = true;
	Stream = CreateStream();
	if (Stream && Stream->Start())
	{
		PostStatus(QNV_RTCAIS_Recording);
		return;
	}
	QNV_LOG(LogQNVRTC, Error, u"RTCAudio StartRecording failed. %s", *LogContext());
	PostStatus(QNV_RTCAIS_Failed);
	Stream.Reset();
}

void FBaseAudioRecorder::StopRecordingSync()
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRecorder::StopRecordingSync");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio StopRecording. %s", *LogContext());
	bStarted = false;
	if (ClearStream())
	{
		PostStatus(QNV_RTCAIS_Idle);
	}
}

void FBaseAudioRecorder::PostStatus(QNV_ERTCAudioInputStatus Status)
{
	PostToTickingThread(*Audio, TCallable<void()>([AudioWeak = Audio->Self, Status] {
		if (const TStrongPtr<FRTCAudio> Pinned = AudioWeak.Acquire())
		{
			if (Pinned->Recorder)
			{
				Pinned->Recorder->UpdateState(Status);
			}
		}
	}));
}

FTolvaneAudioRecorder::FTolvaneAudioRecorder(FRTCAudio& InAudio, TWeakRef<IRTCPlatform> InPlatform)
	: FBaseAudioRecorder(InAudio, InPlatform)
	, PopulateSteward(FString(u"AudioRecorderPopulateDeviceInfoProcess"), InPlatform,
		  MakeStewardOperation<FString>(this, Life,
			  [](FTolvaneAudioRecorder& Recorder, const TStrongPtr<RTCAsync::ICancellationToken>& Token, const FString& DeviceId) {
				  return Recorder.Search(Token, DeviceId);
			  }))
	, DevicesChangedSteward(FString(u"OnRecorderDevicesChangedTask"), InPlatform,
		  MakeStewardOperation<>(this, Life, [](FTolvaneAudioRecorder& Recorder, const TStrongPtr<RTCAsync::ICancellationToken>&) {
			  return Recorder.OnDevicesChangedSync();
		  }))
{
}

TStrongPtr<IInputAudioStream> FTolvaneAudioRecorder::CreateStream() const
{
	return FTolvaneInputStream::Create(*Audio, InputStatusFlags);
}

FRTCAsyncResult FTolvaneAudioRecorder::Search(const TStrongPtr<RTCAsync::ICancellationToken>& Token, const FString& DeviceId)
{
	FRTCRoomContext* Context = Audio->Context;
	const TStrongPtr<FAudioDeviceFailureCounter> Counter =
		Context && Context->Analytics ? Context->Analytics->AudioInput : TStrongPtr<FAudioDeviceFailureCounter>();
	FTolvaneAudioRecorderPopulateDeviceInfoProcess Process(Audio->Self,
		TCallable<void(uint32)>([Present = InputDevicesPresent](uint32 Count) { Present->store(Count != 0); }),
		TCallable<void(bool)>([Counter, Present = InputDevicesPresent, bCounts = DeviceId.Len() != 0](bool bDescribed) {
			// The search of the default device counts nothing: whether the default could be described
			// is then whether there is an input. Left false, a room on the default input would keep
			// its own channel muted for want of input.
			if (!bCounts)
			{
				Present->store(bDescribed);
			}
			// Only the first report over the record's life counts.
			if (Counter && Counter->bDeviceAvailabilityReported.exchange(1) == 0)
			{
				Counter->bDeviceAvailable.store(bDescribed ? 1 : 0);
			}
		}),
		DeviceId, Token);
	return Process.DoActualProcess();
}

FRTCAsyncFuture FTolvaneAudioRecorder::PopulateDeviceInfo()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorder::PopulateDeviceInfo");
	const TStrongPtr<RTCAsync::ICancellationToken> Token = RTCAsync::MakeCancellationToken(
		u"RecorderPopulateProcessData_Cancellation", TCallable<bool()>([AudioWeak = Audio->Self] { return AudioWeak.Acquire().IsValid(); }));
	return PopulateSteward.Process(Token, Audio->InputDeviceId);
}

FRTCAsyncFuture FTolvaneAudioRecorder::StartTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorder::StartTransferring");
	WaitAllPopulateOperations();
	const FActualAudioInfo Spec = Audio->InputSpec.Get();
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio StartRecording RequestedDevice=[%s] ActualDevice=[%s] DeviceIndex=[%d] Channels=[%d] SampleRate=[%d] %s",
		Audio->InputDeviceId.Len() == 0 ? u"{default_device}" : *Audio->InputDeviceId, *Spec.DeviceId, Spec.DeviceIndex, Spec.Channels,
		Spec.SampleRate, *LogContext());
	return FBaseAudioRecorder::StartTransferring();
}

void FTolvaneAudioRecorder::OnDevicesChanged()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorder::OnDevicesChanged");
	DevicesChangedSteward.Process(RTCAsync::MakeCancellationToken(u"OnRecorderDevicesChangedTask_Cancellation"));
}

FRTCAsyncResult FTolvaneAudioRecorder::OnDevicesChangedSync()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorder::OnDevicesChangedSync");
	const FActualAudioInfo Before = Audio->InputSpec.Get();
	Search(RTCAsync::MakeNullCancellationToken(), Audio->InputDeviceId);
	PostToTickingThread(*Audio, TCallable<void()>([AudioWeak = Audio->Self] {
		if (const TStrongPtr<FRTCAudio> Pinned = AudioWeak.Acquire())
		{
			Pinned->ApplyMuteState();
		}
	}));
	if (bStarted)
	{
		const FActualAudioInfo After = Audio->InputSpec.Get();
		if (Stream)
		{
			if (!(After.DeviceId == Before.DeviceId) || After.DeviceIndex != Before.DeviceIndex || After.Channels != Before.Channels ||
				After.SampleRate != Before.SampleRate)
			{
				if (!IsStopTransferringInProgress())
				{
					StopRecordingSync();
				}
				if (!IsStartTransferringInProgress())
				{
					StartRecordingSync();
				}
			}
		}
		else if (Audio->InputStatus == QNV_RTCAIS_Failed && !IsStartTransferringInProgress())
		{
			StartRecordingSync();
		}
	}
	return FRTCAsyncResult::Completed();
}

void FTolvaneAudioRecorder::UpdateOptions(const FAudioDeviceUpdates& Updates, bool bPlatformAEC)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorder::UpdateOptions");
	WaitAllPopulateOperations();
	WaitAllStartTransferringOperations();
	WaitAllStopTransferringOperations();
	const bool bChanged = !(Updates.DeviceId == Audio->InputDeviceId);
	const bool bRestartable = Stream.IsValid() || Audio->InputStatus == QNV_RTCAIS_Failed;
	const bool bWasStarted = bStarted;
	FBaseAudioRecorder::UpdateOptions(Updates, bPlatformAEC);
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

void FTolvaneAudioRecorder::SetVolume(float Volume)
{
	FBaseAudioRecorder::SetVolume(Volume);
	if (Audio->bAutomaticGainControl.load() != 0 && std::fabs(Volume - 50.f) > 1e-8f)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Applying of volume has no effect when AGC is enabled. %s", *LogContext());
	}
}

bool FTolvaneAudioRecorder::IsInputAvailable() const
{
	const QNV_ERTCAudioInputStatus Status = Audio->InputStatus;
	return InputDevicesPresent->load() && Status != QNV_RTCAIS_RecordingSilent && Status != QNV_RTCAIS_RecordingDisconnected &&
		Status != QNV_RTCAIS_Failed;
}

TStrongPtr<IInputAudioStream> FManualAudioRecorder::CreateStream() const
{
	return MakeStrong<FManualInputStream>(*Audio);
}

FRTCAsyncFuture FManualAudioRecorder::StartTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FManualAudioRecorder::StartTransferring");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio StartRecording manually. %s", *LogContext());
	return FBaseAudioRecorder::StartTransferring();
}

QNV_EResult FManualAudioRecorder::SendAudio(const QNV_RTCAudio_AudioBuffer& Buffer)
{
	FTraceScope Scope("Zelk::Farlink::FManualAudioRecorder::SendAudio");
	if (!bStarted || Audio->SendingStatus != QNV_RTCAS_Enabled)
	{
		return QNV_Success;
	}
	LibRtc::FAudioFrame Frame;
	Frame.Data = Buffer.Samples;
	Frame.SampleCount = static_cast<int32>(Buffer.FrameCount * Buffer.Channels);
	Frame.SampleRate = Buffer.SampleRate;
	Frame.Channels = Buffer.Channels;
	const FRTCRoomContext* Context = Audio->Context;
	const int32 Result = RTCAudioFrames::PushFrame(Context ? Context->SessionId : 0, Context ? Context->ConferenceId : 0, Frame);
	if (Result == 0 || Result == 8003)
	{
		return QNV_Success;
	}
	QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Audio Push failed. ResultCode=[%d] %s", Result, *LogContext());
	// A malformed block is the application's to fix: reporting success would drop it for ever.
	return Result == 4 ? QNV_InvalidParameters : QNV_Success;
}
} // namespace Zelk::Farlink
