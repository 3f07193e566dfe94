/*
 * Runs the sending side of a room's voice: which input is used, which stream feeds it and what its
 * state means for the room. FBaseAudioRecorder keeps the common part, namely echo cancellation,
 * volume and UpdateState, which passes a status on to muting, failure counters and subscribers.
 * FTolvaneAudioRecorder adds device searches run by stewards; they set InputDevicesPresent, which
 * IsInputAvailable weighs together with the last status. FManualAudioRecorder searches for nothing
 * and pushes the application's blocks straight to the conference.
 */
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
	: TAudioStreamOwner(InAudio, std::move(InPlatform))
{
}

FBaseAudioRecorder::~FBaseAudioRecorder() = default;

void FBaseAudioRecorder::UpdateOptions(const FAudioDeviceUpdates& Updates, bool bPlatformAEC)
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRecorder::UpdateOptions");
	FRTCEchoCancellation& Echo = Audio->EchoCancellation;
	// Mode uses the same numbers as the bits of KindsMask: 2 for the device's own echo
	// cancellation, 1 for the library's. Going from 1 to 2 with mask 3 switches the device on and
	// the library off; with mask 1 only the library is switched off.
	const int32 Mode = bPlatformAEC ? 2 : 1;
	if (Echo.bSwitchingEnabled && Echo.AppliedKind != Mode)
	{
		if ((Echo.KindsMask & 2) != 0)
		{
			// Stream is looked at only after pending searches, stops and starts are over, so the
			// switch does not fall in the middle of one. It may still be null when nothing is
			// open.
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
	// Recorded even when switching is disabled or the mask is empty, so the next call compares
	// with the last requested mode.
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
	// Atomic because the capture thread reads the volume while this thread sets it.
	Audio->InputVolume.store(Volume);
}

void FBaseAudioRecorder::UpdateState(QNV_ERTCAudioInputStatus Status)
{
	FTraceScope Scope("Zelk::Farlink::FBaseAudioRecorder::UpdateState");
	// Stored before the mute state is applied, so that whatever asks IsInputAvailable from there
	// on sees the new status.
	Audio->InputStatus = Status;
	Audio->ApplyMuteState();
	FRTCRoomContext* Context = Audio->Context;
	if (Context && Context->Analytics)
	{
		FAudioDeviceFailureCounter& Counter = *Context->Analytics->AudioInput;
		// Only a change of status counts. Starting from another status, silent, silent, recording,
		// silent adds two silences, not three.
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
	// Unlike the counters, subscribers hear of every call, even with an unchanged status. The copy
	// lets a callback add or remove subscriptions during the loop.
	const TRoomSubscriberList<QNV_RTCAudio_AudioInputStateCallbackInfo> Copy = Context->AudioInputStateSubscribers;
	for (const TRoomSubscriber<QNV_RTCAudio_AudioInputStateCallbackInfo>& Subscriber : Copy)
	{
		QNV_RTCAudio_AudioInputStateCallbackInfo Info{};
		Info.Status = Status;
		Subscriber.Notify.Invoke(Info);
	}
}

// InPlatform is copied to the base, not moved, because both stewards still need it afterwards.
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
	// The callbacks capture the presence flag and the counter themselves, not the recorder. A
	// search for a named device sets presence from the device count alone; one with an empty id
	// then overwrites it with whether the default could be described.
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
				// The exchange above tests and marks in one step, so two searches at once cannot
				// both write this value.
				Counter->bDeviceAvailable.store(bDescribed ? 1 : 0);
			}
		}),
		DeviceId, Token);
	return Process.DoActualProcess();
}

FRTCAsyncFuture FTolvaneAudioRecorder::PopulateDeviceInfo()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorder::PopulateDeviceInfo");
	// The token holds the room's audio weakly: its check turns false once the audio is gone, and
	// the token does not keep it alive.
	const TStrongPtr<RTCAsync::ICancellationToken> Token = RTCAsync::MakeCancellationToken(
		u"RecorderPopulateProcessData_Cancellation", TCallable<bool()>([AudioWeak = Audio->Self] { return AudioWeak.Acquire().IsValid(); }));
	return PopulateSteward.Process(Token, Audio->InputDeviceId);
}

FRTCAsyncFuture FTolvaneAudioRecorder::StartTransferring()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorder::StartTransferring");
	LogChosenDevice();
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
	// Read before the search, which may describe a different device, so that
	// FollowDeviceListChange still has the old description.
	const FActualAudioInfo Before = Audio->InputSpec.Get();
	Search(RTCAsync::MakeNullCancellationToken(), Audio->InputDeviceId);
	// Posted after the search so that muting sees the new presence flag, and on the ticking thread
	// because this method runs as a steward's operation. The weak reference covers a room closed
	// in between.
	PostToTickingThread(*Audio, TCallable<void()>([AudioWeak = Audio->Self] {
		if (const TStrongPtr<FRTCAudio> Pinned = AudioWeak.Acquire())
		{
			Pinned->ApplyMuteState();
		}
	}));
	FollowDeviceListChange(Before);
	return FRTCAsyncResult::Completed();
}

void FTolvaneAudioRecorder::UpdateOptions(const FAudioDeviceUpdates& Updates, bool bPlatformAEC)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneAudioRecorder::UpdateOptions");
	// The base update overwrites InputDeviceId, so it is passed in as a step for
	// FollowDeviceChoice to run. It captures by reference and must run before this call returns.
	FollowDeviceChoice(Updates, [&] { FBaseAudioRecorder::UpdateOptions(Updates, bPlatformAEC); });
}

void FTolvaneAudioRecorder::SetVolume(float Volume)
{
	FBaseAudioRecorder::SetVolume(Volume);
	// The volume is stored either way; only the warning depends on it. Floats near 50 lie about
	// 0.000004 apart, so the tolerance accepts exactly 50 and nothing else.
	if (Audio->bAutomaticGainControl.load() != 0 && std::fabs(Volume - 50.f) > 1e-8f)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Applying of volume has no effect when AGC is enabled. %s", *LogContext());
	}
}

bool FTolvaneAudioRecorder::IsInputAvailable() const
{
	const QNV_ERTCAudioInputStatus Status = Audio->InputStatus;
	// A status other than these three counts as available, so a room that has not started
	// recording is judged by the presence flag alone.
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
	// Blocks that arrive before the start or while sending is off are dropped and still reported
	// as success, so the application can keep submitting at its own pace.
	if (!bStarted || Audio->SendingStatus != QNV_RTCAS_Enabled)
	{
		return QNV_Success;
	}
	LibRtc::FAudioFrame Frame;
	// The frame points at the application's samples without copying them here. SampleCount covers
	// all channels: 480 frames of 2 channels give 960.
	Frame.Data = Buffer.Samples;
	Frame.SampleCount = static_cast<int32>(Buffer.FrameCount * Buffer.Channels);
	Frame.SampleRate = Buffer.SampleRate;
	Frame.Channels = Buffer.Channels;
	const FRTCRoomContext* Context = Audio->Context;
	const int32 Result = RTCAudioFrames::PushFrame(Context ? Context->SessionId : 0, Context ? Context->ConferenceId : 0, Frame);
	// 8003 is treated like 0, without a log line. Other results are logged, and of those only 4 is
	// returned to the caller as an error.
	if (Result == 0 || Result == 8003)
	{
		return QNV_Success;
	}
	QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Audio Push failed. ResultCode=[%d] %s", Result, *LogContext());
	// A malformed block is the application's to fix: reporting success would drop it for ever.
	return Result == 4 ? QNV_InvalidParameters : QNV_Success;
}
} // namespace Zelk::Farlink
