// The room audio's wishes turned into library requests (the own channel's mute, the
// participants' subscriptions), the device and volume updates, and the room's end.
#include "ChannelManagers/AudioChannelManager.h"
#include "Channels/ChannelServices.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "RTCAsyncCompletionGuard.h"
#include "RTCAudioRecorder.h"
#include "RTCAudioRenderer.h"
#include "RTCResults.h"
#include "RTCRoom.h"
#include "RTCRoomLibRtc.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
	using FResultCompletion = TCallable<void(QNV_EResult)>;
	using FGuard = TAsyncCompletionGuard<FResultCompletion>;

	// What the application sees of the own channel's mute: unmuted shows "AudioEnabled", the
	// reasons 0, 1 and 2 show "AudioUnsupported", "AudioDisabled" and "AudioNotListeningDisabled".
	QNV_ERTCAudioStatus StatusOfMute(const TMaybe<int32>& Mute)
	{
		if (!Mute.HasValue())
		{
			return QNV_RTCAS_Enabled;
		}
		switch (Mute.Get())
		{
		case 0:
			return QNV_RTCAS_Unsupported;
		case 2:
			return QNV_RTCAS_NotListeningDisabled;
		// Covers reason 1 and any value outside 0 to 2.
		default:
			return QNV_RTCAS_Disabled;
		}
	}

	// A failed readiness check answers the request as the library would have.
	void RequestMuteChange(const FRTCRoomContext& Room, bool bMute, TMaybe<int32> Reason, LibRtc::FOnCompleted Answer)
	{
		// The manager is looked up only once the session check succeeds. A missing manager then
		// becomes NotInitialized, so both failures leave through the same answer below.
		LibRtc::EResultCode Ready = CheckLibRtcSession(Room.SessionId);
		const TStrongPtr<LibRtc::FAudioChannelManager> Manager =
			Ready == LibRtc::EResultCode::Success ? LibRtc::GetService<LibRtc::FAudioChannelManager>() : TStrongPtr<LibRtc::FAudioChannelManager>();
		if (Ready == LibRtc::EResultCode::Success && !Manager)
		{
			Ready = LibRtc::EResultCode::NotInitialized;
		}
		if (Ready != LibRtc::EResultCode::Success)
		{
			// This answer runs before the function returns, so callers must have stored their new
			// state before they call.
			Answer.Invoke(Ready);
			return;
		}
		Manager->ChangeAudioMuteState(std::move(Answer), Room.SessionId, Room.ConferenceId, bMute, std::move(Reason));
	}

	// Sets the own record's status and tells the subscribers of a change, unless the media server
	// holds the user muted (the application then sees "AudioAdminDisabled" whatever is stored).
	void SetOwnStatus(FRTCAudio& Audio, QNV_ERTCAudioStatus Status)
	{
		FRTCParticipant& Own = *Audio.Context->OwnParticipant;
		if (Own.AudioStatus == Status)
		{
			return;
		}
		// Stored even while the user is remotely muted. When that mute is lifted,
		// NotifyParticipantUpdated reports this value, so a change made in the meantime is not
		// lost.
		Own.AudioStatus = Status;
		if (!Own.bRemotelyMuted)
		{
			Audio.NotifyParticipantUpdated(Own);
		}
	}
} // namespace

const FString& FRTCAudio::LogContext() const
{
	// Never destroyed: a room audio may log while the process tears down.
	static const FString* None = new FString();
	return Context ? Context->LogContext : *None;
}

// Logs one warning per unbroken run of failing checks. With counts of 3, 5, 0 and 1 at four
// successive calls, the first warns, the second stays quiet, the third clears bReported and the
// fourth warns again. The exchange reads and clears the count in one step, so a failure counted at
// the same time is kept for this call or the next.
void FRTCAudio::ReportStreamFailures()
{
	const auto Report = [this](FStreamFailures& Failures, const TCHAR* Line) {
		const bool bFailing = Failures.Count.exchange(0) != 0;
		if (bFailing && !Failures.bReported)
		{
			QNV_LOG(LogQNVRTC, Warning, Line, Failures.LastResult.load(), *LogContext());
		}
		Failures.bReported = bFailing;
	};
	Report(PushFailures, u"RTCAudio Audio Push failed. ResultCode=[%d] %s");
	Report(PopFailures, u"RTCAudio Audio Pop failed. Play buffer is filled with silence. ResultCode=[%d] %s");
}

// Works out the mute the own channel should have and requests it only if it differs from
// AppliedMute. The order of the tests is the priority: an unpublished channel gives 1, not
// listening gives 2, a missing input gives 0, and any other sending status than enabled gives 1.
// With the channel open, sending enabled and no input, the decision is 0 and subscribers see
// "AudioUnsupported"; once an input is available the decision is empty and an unmute goes out.
void FRTCAudio::ApplyMuteState()
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::ApplyMuteState");
	if (!Context || !Context->OwnParticipant)
	{
		return;
	}
	TMaybe<int32> Decision;
	if (!Context->OwnParticipant->bAudioAvailable)
	{
		Decision = 1;
	}
	else if (SendingStatus == QNV_RTCAS_NotListeningDisabled)
	{
		Decision = 2;
	}
	else if (!Recorder->IsInputAvailable())
	{
		Decision = 0;
	}
	else if (SendingStatus != QNV_RTCAS_Enabled)
	{
		Decision = 1;
	}
	// An empty decision and a reason of 0 are different values here: the first means unmuted, the
	// second muted for want of an input.
	if (Decision == AppliedMute)
	{
		return;
	}
	// Stored before the request: an answer given inside the call may already lead here again.
	AppliedMute = Decision;
	const QNV_ERTCAudioStatus Shown = StatusOfMute(Decision);
	// The answer carries the status chosen at request time and holds the room audio weakly, so one
	// that arrives after the room audio is gone changes nothing.
	RequestMuteChange(*Context, Decision.HasValue(), Decision, LibRtc::FOnCompleted([Weak = Self, Shown](LibRtc::EResultCode) {
		if (const TStrongPtr<FRTCAudio> Pinned = Weak.Acquire())
		{
			SetOwnStatus(*Pinned, Shown);
		}
	}));
}

// Records the application's wish to send and, where the channel can act on it now, asks the
// library for the matching mute. Unlike ApplyMuteState it does not compare with AppliedMute first,
// so repeating the same status sends another request and the caller's completion waits for that
// answer.
void FRTCAudio::UpdateSending(QNV_ERTCAudioStatus Status, TCallable<void(QNV_EResult)> Completion)
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::UpdateSending");
	const int32 Value = static_cast<int32>(Status);
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateSending. AudioStatus=[%s] %s", RTCAudioStatusName(Value), *LogContext());
	// Stored ahead of the early return, because ApplyMuteState reads it later, for example when
	// the own channel is published.
	SendingStatus = Status;
	TStrongPtr<FGuard> Guard = MakeCompletionGuard(Self, std::move(Completion));
	// Reason 0 in AppliedMute means the channel is muted for lack of an input. That mute stays in
	// place whatever the application asks, and the return lets go of the guard, which completes
	// the call without a request.
	const bool bNoInput = AppliedMute.HasValue() && AppliedMute.Get() == 0;
	if (bNoInput || !Context->OwnParticipant->bAudioAvailable)
	{
		return;
	}
	const bool bMute = Status != QNV_RTCAS_Enabled;
	TMaybe<int32> Reason;
	if (bMute)
	{
		// The same reasons ApplyMuteState would choose for these statuses, so its next run under
		// unchanged conditions finds AppliedMute equal and sends nothing.
		Reason = Status == QNV_RTCAS_NotListeningDisabled ? 2 : 1;
	}
	AppliedMute = Reason;
	// The guard moves into the answer, so the caller's completion waits until the answer is
	// released.
	RequestMuteChange(*Context, bMute, Reason, LibRtc::FOnCompleted([Weak = Self, Guard = std::move(Guard), bMute, Status](LibRtc::EResultCode Result) {
		const TStrongPtr<FRTCAudio> Pinned = Weak.Acquire();
		if (!Pinned)
		{
			return;
		}
		const FString& LogContext = Pinned->LogContext();
		if (Result != LibRtc::EResultCode::Success)
		{
			const FString Shown = FormatLibRtcResult(static_cast<int32>(Result));
			if (bMute)
			{
				QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Own audio channel mute state has not been locally changed to muted. Result=[%s] %s", *Shown, *LogContext);
			}
			else
			{
				QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Own audio channel mute state has not been locally changed to unmuted. Result=[%s] %s", *Shown, *LogContext);
			}
			// The caller gets this one code for every library failure; the library's own result
			// appears only in the log.
			Guard->SetResult(QNV_UnexpectedError);
			return;
		}
		if (bMute)
		{
			QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Own audio channel mute state has been locally changed to muted. %s", *LogContext);
		}
		else
		{
			QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Own audio channel mute state has been locally changed to unmuted. %s", *LogContext);
		}
		// Runs while the answer still holds the guard, so subscribers hear of the new status
		// before the caller's completion fires.
		SetOwnStatus(*Pinned, bMute ? Status : QNV_RTCAS_Enabled);
	}));
}

// Stores the wish for one participant's audio and sends a request when the channel is open and the
// wish is new or not yet fulfilled. bAudioWanted is what was asked for; bAudioSubscribed changes
// only when the library confirms.
void FRTCAudio::UpdateParticipantSubscription(
	const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, TCallable<void(QNV_EResult)> Completion)
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::UpdateParticipantSubscription");
	TStrongPtr<FGuard> Guard = MakeCompletionGuard(Self, std::move(Completion));
	const QNV_ProductUserId Id = Participant->ParticipantId;
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio UpdateParticipantSubscription. ParticipantId=[%s] Subscribe=[%s] %s", *AbbreviateProductUserId(Id),
		EnabledWord(bSubscribe), *LogContext());
	// The old wish is read before it is overwritten because the test below needs both. Subscribing
	// again with the wish already true but bAudioSubscribed still false, as after a failed
	// attempt, sends a new request; with both true it sends none.
	const bool bWasWanted = Participant->bAudioWanted;
	Participant->bAudioWanted = bSubscribe;
	// The wish is acted on when the channel opens.
	if ((bSubscribe == bWasWanted && bSubscribe == Participant->bAudioSubscribed) || !Participant->bAudioAvailable)
	{
		return;
	}
	LibRtc::FChannelCompletion Answer([Weak = Self, Guard = std::move(Guard), Id, bSubscribe](LibRtc::EResultCode Result) {
		const TStrongPtr<FRTCAudio> Pinned = Weak.Acquire();
		if (!Pinned)
		{
			return;
		}
		const FString& LogContext = Pinned->LogContext();
		const FString Shown = AbbreviateProductUserId(Id);
		if (Result != LibRtc::EResultCode::Success)
		{
			const FString Text = FormatLibRtcResult(static_cast<int32>(Result));
			if (bSubscribe)
			{
				QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Failed to subscribe audio. ParticipantId=[%s] Result=[%s] %s", *Shown, *Text, *LogContext);
			}
			else
			{
				QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Failed to unsubscribe audio. ParticipantId=[%s] Result=[%s] %s", *Shown, *Text, *LogContext);
			}
			Guard->SetResult(MapLibRtcResult(static_cast<int32>(Result)));
			return;
		}
		// Looked up again by id because the participant may have left the table while the request
		// was under way. In that case the call ends in QNV_UnexpectedError, for an unsubscribe as
		// well.
		const TStrongPtr<FRTCParticipant>* Found = Pinned->Context->Participants.Find(Id);
		if (!Found)
		{
			if (bSubscribe)
			{
				QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Participant not found for audio subscribed. ParticipantId=[%s] %s", *Shown, *LogContext);
			}
			else
			{
				QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Participant not found for audio unsubscribed. ParticipantId=[%s] %s", *Shown, *LogContext);
			}
			Guard->SetResult(QNV_UnexpectedError);
			return;
		}
		(*Found)->bAudioSubscribed = bSubscribe;
		if (bSubscribe)
		{
			QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Participant audio channel has been subscribed. ParticipantId=[%s] %s", *Shown, *LogContext);
		}
		else
		{
			QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Participant audio channel has been unsubscribed. ParticipantId=[%s] %s", *Shown, *LogContext);
		}
	});
	const LibRtc::EResultCode Ready = CheckLibRtcSession(Context->SessionId);
	const TStrongPtr<LibRtc::IParticipantChannel> Channels =
		Ready == LibRtc::EResultCode::Success ? LibRtc::GetParticipantChannel<LibRtc::FAudioChannel>() : TStrongPtr<LibRtc::IParticipantChannel>();
	if (!Channels)
	{
		// Invoking the answer directly gives this failure the same log line and result mapping as
		// one from the library. When the session is ready but no channel came back, Ready still
		// says Success, so NotInitialized takes its place.
		Answer.Invoke(Ready != LibRtc::EResultCode::Success ? Ready : LibRtc::EResultCode::NotInitialized);
		return;
	}
	const FString IdText = ProductUserIdToString(Id);
	if (bSubscribe)
	{
		Channels->SubscribeToParticipantChannel(std::move(Answer), Context->SessionId, Context->ConferenceId, IdText);
	}
	else
	{
		Channels->UnsubscribeFromParticipantChannel(std::move(Answer), Context->SessionId, Context->ConferenceId, IdText);
	}
}

// Switches receiving for one participant, or for the whole room when the id is null. Only the
// room-wide form changes bReceivingEnabled.
void FRTCAudio::UpdateReceiving(QNV_ProductUserId ParticipantId, bool bEnabled, TCallable<void(QNV_EResult)> Completion)
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::UpdateReceiving");
	const FString Target = ParticipantId ? AbbreviateProductUserId(ParticipantId) : FString(u"Global");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateReceiving. Target=[%s] State=[%s] %s", *Target, EnabledWord(bEnabled), *LogContext());
	const TStrongPtr<FGuard> Guard = MakeCompletionGuard(Self, std::move(Completion));
	// Each participant's answer passes its failure on; the call completes when the last one lets go.
	const auto PassOn = [&Guard] {
		// Each callback holds its own reference to the guard, and the local one lasts until this
		// function returns. With three participants there are four holders, so even answers given
		// at once cannot complete the call before the loop is done. In an empty room the local
		// reference is the only one, and the call completes on return.
		return TCallable<void(QNV_EResult)>([Guard](QNV_EResult Result) { Guard->SetResult(Result); });
	};
	if (ParticipantId)
	{
		const TStrongPtr<FRTCParticipant>* Found = Context->Participants.Find(ParticipantId);
		if (!Found)
		{
			QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Updated Participant not found. ParticipantId=[%s] %s", *Target, *LogContext());
			Guard->SetResult(QNV_NotFound);
			return;
		}
		// A strong copy, since Found points into the table and an answer given inside the request
		// may change that table.
		const TStrongPtr<FRTCParticipant> Participant = *Found;
		UpdateParticipantSubscription(Participant, bEnabled, PassOn());
		return;
	}
	bReceivingEnabled = bEnabled;
	// A copy: an answer given inside a request may change the table.
	TArray<TStrongPtr<FRTCParticipant>> Everyone;
	for (const auto& Entry : Context->Participants)
	{
		Everyone.Add(Entry.Value);
	}
	for (const TStrongPtr<FRTCParticipant>& Participant : Everyone)
	{
		UpdateParticipantSubscription(Participant, bEnabled, PassOn());
	}
}

void FRTCAudio::UpdateInput(const FString& DeviceId, bool bInPlatformAEC)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateInput. DeviceId=[%s] PlatformAec=[%s] %s", DeviceId.IsEmpty() ? u"{default_device}" : *DeviceId,
		EnabledWord(bInPlatformAEC), *LogContext());
	bPlatformAEC = bInPlatformAEC;
	// The outer Recorder is the room's holder and the inner one the actual recorder, which may not
	// exist yet. Until it does, the id is only kept for later; an empty id stands for the default
	// device.
	if (!Recorder->Recorder)
	{
		InputDeviceId = DeviceId;
		return;
	}
	Recorder->UpdateOptions(FAudioDeviceUpdates{DeviceId}, bInPlatformAEC);
}

void FRTCAudio::UpdateOutput(const FString& DeviceId)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateOutput. DeviceId=[%s] %s", DeviceId.IsEmpty() ? u"{default_device}" : *DeviceId, *LogContext());
	if (!Renderer->Renderer)
	{
		OutputDeviceId = DeviceId;
		return;
	}
	// OutputDeviceId is not written on this path, since the base renderer's UpdateOptions stores
	// it. A device renderer makes that call through FollowDeviceChoice, so writing the id here
	// would hide the old choice from it.
	Renderer->UpdateOptions(FAudioDeviceUpdates{DeviceId});
}

void FRTCAudio::UpdateInputVolume(float Volume)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateInputVolume. Volume=[%f] %s", static_cast<double>(Volume), *LogContext());
	if (!Recorder->Recorder)
	{
		// Kept in the room audio, so a volume set before there is a recorder is not lost.
		InputVolume.store(Volume);
		return;
	}
	Recorder->SetVolume(Volume);
}

void FRTCAudio::UpdateOutputVolume(float Volume)
{
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio UpdateOutputVolume. Volume=[%f] %s", static_cast<double>(Volume), *LogContext());
	if (!Renderer->Renderer)
	{
		OutputVolume.store(Volume);
		return;
	}
	Renderer->SetVolume(Volume);
}

void FRTCAudio::AudioDevicesChanged()
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::AudioDevicesChanged");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio AudioDevicesChanged. %s", *LogContext());
	{
		FTraceScope Output("Zelk::Farlink::FRTCAudio::OutputAudioDevicesChanged");
		QNV_LOG(LogQNVRTC, VeryVerbose, u"RTCAudio OutputAudioDevicesChanged. %s", *LogContext());
		Renderer->OnDevicesChanged();
	}
	{
		FTraceScope Input("Zelk::Farlink::FRTCAudio::InputAudioDevicesChanged");
		QNV_LOG(LogQNVRTC, VeryVerbose, u"RTCAudio InputAudioDevicesChanged. %s", *LogContext());
		Recorder->OnDevicesChanged();
	}
}

void FRTCAudio::PushAudioStarted()
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Pushing audio has started. %s", *LogContext());
	Recorder->StartTransferring();
}

void FRTCAudio::PushAudioStopped()
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Pushing audio has stopped. %s", *LogContext());
	Recorder->StopTransferring();
}

void FRTCAudio::PopAudioStarted()
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Popping audio has started. %s", *LogContext());
	Renderer->StartTransferring();
}

void FRTCAudio::PopAudioStopped()
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Popping audio has stopped. %s", *LogContext());
	Renderer->StopTransferring();
}

// Ends both directions. Both are stopped while their objects still exist, and only then released.
// Afterwards the inner pointers are null, so later device and volume updates just store their
// values.
void FRTCAudio::Close()
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::Close");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio Close. %s", *LogContext());
	Renderer->StopTransferring();
	Recorder->StopTransferring();
	Renderer->Renderer.Reset();
	Recorder->Recorder.Reset();
}

void FRTCAudio::UseTransferKinds(bool bManualInput, bool bManualOutput, const TWeakRef<IRTCPlatform>& Platform)
{
	// Both directions stop before anything is replaced. Each assignment below builds the new
	// object before it releases the old one, so for a moment two exist for the same room audio,
	// and the old one must no longer be transferring by then.
	Recorder->StopTransferring();
	Renderer->StopTransferring();
	if (bManualInput)
	{
		Recorder->Recorder = MakeStrong<FManualAudioRecorder>(*this, Platform);
	}
	else
	{
		Recorder->Recorder = MakeStrong<FTolvaneAudioRecorder>(*this, Platform);
	}
	if (bManualOutput)
	{
		// The output device id and volume live in the room audio, so they carry over to whichever
		// kind of renderer is made here.
		Renderer->Renderer = MakeStrong<FManualAudioRenderer>(*this, Platform);
	}
	else
	{
		Renderer->Renderer = MakeStrong<FTolvaneAudioRenderer>(*this, Platform);
	}
}

void FRTCAudio::PopulateDeviceInfo()
{
	Recorder->PopulateDeviceInfo();
	// A device renderer searches for the OutputDeviceId stored at this moment, so a choice made
	// through UpdateOutput has to come first to be the one searched for.
	Renderer->PopulateDeviceInfo();
}
} // namespace Zelk::Farlink
