#include "Services/ChannelService.h"

#include "Async/AsyncTask.h"
#include "Logging/LibRtcLog.h"
#include "Misc/TraceScope.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"

namespace LibRtc
{
using AsyncSequencePrivate::MakePostingDispatch;
using AsyncSequencePrivate::TAsyncTask;

template <>
void BuildService<FChannelService>(TStrongPtr<FChannelService>& Slot)
{
	TStrongPtr<FConferenceEventNotifier> EventNotifier = GetService<FConferenceEventNotifier>();
	TStrongPtr<FMediaServiceClient> MediaServiceClient = GetService<FMediaServiceClient>();
	TStrongPtr<FAudioChannelLinks> AudioLinks = GetService<FAudioChannelLinks>();
	TStrongPtr<FRtcpClient> RtcpClient = GetService<FRtcpClient>();
	TStrongPtr<FSessionRegistry> Sessions = GetService<FSessionRegistry>();
	Slot = MakeStrong<FChannelService>(std::move(EventNotifier), std::move(MediaServiceClient), std::move(AudioLinks),
		std::move(RtcpClient), std::move(Sessions));
	Slot->WeakSelf = Slot;
}

FChannelService::FChannelService(TStrongPtr<FConferenceEventNotifier> InEventNotifier,
	TStrongPtr<FMediaServiceClient> InMediaServiceClient, TStrongPtr<FAudioChannelLinks> InAudioLinks, TStrongPtr<FRtcpClient> InRtcpClient,
	TStrongPtr<FSessionRegistry> InSessions)
	: EventNotifier(std::move(InEventNotifier))
	, MediaServiceClient(std::move(InMediaServiceClient))
	, AudioLinks(std::move(InAudioLinks))
	, RtcpClient(std::move(InRtcpClient))
	, Sessions(std::move(InSessions))
{
}

FChannelService::~FChannelService() = default;

void FChannelService::RunOnSignaling(TCallable<void()> Task)
{
	if (SignalingRunner.IsSet())
	{
		SignalingRunner.Invoke(std::move(Task));
		return;
	}
	if (RtcpClient)
	{
		RtcpClient->InvokeOnThread(EThreadContext::Signaling, std::move(Task));
	}
}

template <typename TRecord>
void FChannelService::ApplyMute(const TStrongPtr<FConference>& Conference, const TStrongPtr<TRecord>& Record, FOnCompleted OnCompleted)
{
	using FChannelPtr = decltype(Record->RtcpChannel.Get());
	FChannelPtr Channel = Record->RtcpChannel.Get();
	const bool bMuted = Record->IsMuted();
	TWeakRef<FChannelService> WeakService = WeakSelf;
	using FDone = TAsyncTaskResult<>;
	TAsyncTask<FDone(FChannelPtr)> MuteStep(
		[bMuted](FChannelPtr Target) {
			Target->SetMuted(bMuted);
			return FDone::Completed();
		},
		MakePostingDispatch<FDone, FChannelPtr>([WeakService](TCallable<void()> Work) {
			if (TStrongPtr<FChannelService> Service = WeakService.Acquire())
			{
				Service->RunOnSignaling(std::move(Work));
			}
		}));
	if (!OnCompleted.IsSet())
	{
		MuteStep.Run(std::move(Channel), [](FDone) {});
		return;
	}
	// The RTCP channel's answer is not looked at: the completion only says the step is done.
	TStrongPtr<ITickService> TickService = Sessions->GetTickService(Conference->SessionId);
	TAsyncTask<FDone()> CompleteStep(
		[WeakConference = Conference->WeakSelf, WeakRecord = TWeakRef<TRecord>(Record), Done = std::move(OnCompleted)]() {
			if (WeakConference.Acquire() && WeakRecord.Acquire())
			{
				Done.Invoke(EResultCode::Success);
			}
			return FDone::Completed();
		},
		MakePostingDispatch<FDone>([TickService](TCallable<void()> Work) {
			TickService->AddTask([Work = std::move(Work)]() {
				Work.Invoke();
				return true;
			});
		}));
	MuteStep.RunThen(std::move(Channel), std::move(CompleteStep), [](FDone) {});
}

EResultCode FChannelService::PushData(const TStrongPtr<FOutgoingDataChannel>& Record, const uint8* Data, uint32 Size,
	const FRtcpDataSendOptions& Options, uint64& BytesSent)
{
	return Record->RtcpChannel->PushDataImpl(Data, Size, Options, BytesSent);
}

bool FChannelService::PushVideo(const TStrongPtr<FOutgoingVideoChannel>& Record, TStrongPtr<FRtcpVideoFrame> Frame)
{
	return Record->RtcpChannel->PushFrame(std::move(Frame));
}

void FChannelService::MuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record,
	TMaybe<int32> Reason, FOnCompleted OnCompleted)
{
	FTraceScope Scope("LibRtc::FChannelService::MuteAudio");
	Record->bLocalMuted.store(1);
	Record->MuteReason = Reason;
	MediaServiceClient->Mute<FMediaServiceClient::Audio>(Conference, Reason);
	CheckPushAudioStopped(Conference);
	if (!Record->RtcpChannel.IsSet())
	{
		OnCompleted.Invoke(EResultCode::Success);
		return;
	}
	ApplyMute(Conference, Record, std::move(OnCompleted));
}

void FChannelService::UnmuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record,
	FOnCompleted OnCompleted)
{
	FTraceScope Scope("LibRtc::FChannelService::UnmuteAudio");
	Record->bLocalMuted.store(0);
	MediaServiceClient->Unmute<FMediaServiceClient::Audio>(Conference);
	CheckPushAudioStarted(Conference);
	if (!Record->RtcpChannel.IsSet())
	{
		OnCompleted.Invoke(EResultCode::Success);
		return;
	}
	ApplyMute(Conference, Record, std::move(OnCompleted));
}

void FChannelService::RemoteMuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record)
{
	FTraceScope Scope("LibRtc::FChannelService::RemoteMuteAudio");
	Record->bRemoteMuted.store(1);
	if (Record->RtcpChannel.IsSet())
	{
		ApplyMute(Conference, Record, FOnCompleted());
	}
	CheckPushAudioStopped(Conference);
}

void FChannelService::RemoteUnmuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record)
{
	FTraceScope Scope("LibRtc::FChannelService::RemoteUnmuteAudio");
	Record->bRemoteMuted.store(0);
	if (Record->RtcpChannel.IsSet())
	{
		ApplyMute(Conference, Record, FOnCompleted());
	}
	CheckPushAudioStarted(Conference);
}

void FChannelService::UpdateAudioProcessing(const TStrongPtr<FConference>& Conference, int32 FConference::*ModeField, int32 Mode,
	const TCHAR* EventName, void (FMediaServiceClient::*Send)(const FConferencePtr&))
{
	FConference& Target = *Conference;
	if (Target.*ModeField == Mode)
	{
		return;
	}
	Target.*ModeField = Mode;
	if (!Target.bAudioProcessingUpdateIdle)
	{
		// A reload is already on its way; the next connection is built from the mode stored now.
		return;
	}
	Target.bAudioProcessingUpdateIdle = false;
	TStrongPtr<ITickService> TickService = Sessions->GetTickService(Target.SessionId);
	ExecuteOrDeferRtcpEvent(Conference, EventName,
		[WeakConference = Target.WeakSelf, TickService, Client = MediaServiceClient, Send](const TStrongPtr<IRtcpMediaConnection>&) {
			// Not inside the connection-created handler: the reload tears that connection down.
			TickService->AddTask([WeakConference, Client, Send]() {
				if (TStrongPtr<FConference> Pinned = WeakConference.Acquire())
				{
					((*Client).*Send)(Pinned);
				}
				return true;
			});
		});
}

void FChannelService::UpdateAEC(const TStrongPtr<FConference>& Conference, int32 Mode)
{
	UpdateAudioProcessing(Conference, &FConference::AecMode, Mode, u"UpdateAEC", &FMediaServiceClient::UpdateAEC);
}

void FChannelService::UpdateNS(const TStrongPtr<FConference>& Conference, int32 Mode)
{
	UpdateAudioProcessing(Conference, &FConference::NsMode, Mode, u"UpdateNS", &FMediaServiceClient::UpdateNS);
}

void FChannelService::UpdateAGC(const TStrongPtr<FConference>& Conference, int32 Mode)
{
	UpdateAudioProcessing(Conference, &FConference::AgcMode, Mode, u"UpdateAGC", &FMediaServiceClient::UpdateAGC);
}

void FChannelService::MuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record,
	FOnCompleted OnCompleted)
{
	FTraceScope Scope("LibRtc::FChannelService::MuteVideo");
	Record->bLocalMuted.store(1);
	MediaServiceClient->Mute<FMediaServiceClient::Video>(Conference);
	OnCompleted.Invoke(EResultCode::Success);
}

void FChannelService::UnmuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record,
	FOnCompleted OnCompleted)
{
	FTraceScope Scope("LibRtc::FChannelService::UnmuteVideo");
	Record->bLocalMuted.store(0);
	MediaServiceClient->Unmute<FMediaServiceClient::Video>(Conference);
	OnCompleted.Invoke(EResultCode::Success);
}

void FChannelService::RemoteMuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record)
{
	FTraceScope Scope("LibRtc::FChannelService::RemoteMuteVideo");
	Record->bRemoteMuted.store(1);
	if (Record->RtcpChannel.IsSet())
	{
		ApplyMute(Conference, Record, FOnCompleted());
	}
}

void FChannelService::RemoteUnmuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record)
{
	FTraceScope Scope("LibRtc::FChannelService::RemoteUnmuteVideo");
	Record->bRemoteMuted.store(0);
	if (Record->RtcpChannel.IsSet())
	{
		ApplyMute(Conference, Record, FOnCompleted());
	}
}

void FChannelService::UpdatePreferredQuality(const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
	const TStrongPtr<FIncomingVideoChannel>& Record, uint32 Width, uint32 Height, uint32 FrameRate, FOnCompleted OnCompleted)
{
	FTraceScope Scope("LibRtc::FChannelService::UpdatePreferredQuality");
	Record->PreferredQuality = FPreferredVideoQuality{Width, Height, FrameRate};
	MediaServiceClient->UpdatePreferredQuality(Conference, Participant->Id, static_cast<int32>(Width), static_cast<int32>(Height),
		static_cast<int32>(FrameRate));
	OnCompleted.Invoke(EResultCode::Success);
}

namespace
{
	bool HasUnblockedParticipant(const FConference& Conference)
	{
		for (const auto& Entry : Conference.Participants)
		{
			if (!Entry.Value->bBlocked)
			{
				return true;
			}
		}
		return false;
	}

	TStrongPtr<FOutgoingAudioChannel> OwnAudioRecord(const FConference& Conference)
	{
		const TStrongPtr<FOutgoingConnection>& Channels = Conference.OwnParticipant->Channels;
		return Channels ? Channels->Audio : TStrongPtr<FOutgoingAudioChannel>();
	}
} // namespace

void FChannelService::CheckPushAudioStarted(const TStrongPtr<FConference>& Conference)
{
	const TStrongPtr<FOutgoingAudioChannel> Record = OwnAudioRecord(*Conference);
	if (!Record || !IsChannelOpen(Conference->OwnParticipant->AudioState) || Record->IsActive() || !HasUnblockedParticipant(*Conference))
	{
		return;
	}
	Record->SetActive();
	if (!Conference->bPushAudioStartedNotified)
	{
		// Set first: the client may look at the conference from inside the callback.
		Conference->bPushAudioStartedNotified = true;
		EventNotifier->NotifyPushAudioStarted(Conference);
	}
}

void FChannelService::CheckPushAudioStopped(const TStrongPtr<FConference>& Conference)
{
	if (const TStrongPtr<FOutgoingAudioChannel> Record = OwnAudioRecord(*Conference))
	{
		if (!Record->IsActive() || HasUnblockedParticipant(*Conference))
		{
			return;
		}
		Record->ClearActive();
	}
	if (Conference->bPushAudioStartedNotified)
	{
		Conference->bPushAudioStartedNotified = false;
		EventNotifier->NotifyPushAudioStopped(Conference);
	}
}

bool FChannelService::HasPoppingParticipant(const FConference& Conference) const
{
	for (const auto& Entry : Conference.Participants)
	{
		const FParticipant& Participant = *Entry.Value;
		if (Participant.bAudioSubscribed && IsChannelOpen(Participant.AudioState) && !Participant.bBlocked)
		{
			return true;
		}
	}
	return false;
}

void FChannelService::CheckPopAudioStarted(const TStrongPtr<FConference>& Conference)
{
	if (!AudioLinks->FindConferenceLink(EChannelDirection::Incoming, Conference->SessionId, Conference->ConferenceId).HasValue()
		|| Conference->bPopAudioStartedNotified || !HasPoppingParticipant(*Conference))
	{
		return;
	}
	Conference->bPopAudioStartedNotified = true;
	EventNotifier->NotifyPopAudioStarted(Conference);
}

void FChannelService::CheckPopAudioStopped(const TStrongPtr<FConference>& Conference)
{
	if (!AudioLinks->FindConferenceLink(EChannelDirection::Incoming, Conference->SessionId, Conference->ConferenceId).HasValue()
		|| !Conference->bPopAudioStartedNotified || HasPoppingParticipant(*Conference))
	{
		return;
	}
	Conference->bPopAudioStartedNotified = false;
	EventNotifier->NotifyPopAudioStopped(Conference);
}

void FChannelService::ExecuteOrDeferRtcpEvent(const TStrongPtr<FConference>& Conference, const TCHAR* Name, FRtcpEvent Event)
{
	const TStrongPtr<FRtcpConnectionWrapper>& Wrapper = Conference->RtcpConnectionWrapper;
	if (Wrapper && Wrapper->HasRtcpConnection())
	{
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"RtcpConnection. Execute event: {0}", FString(Name));
		const TStrongPtr<IRtcpMediaConnection> Connection = Wrapper->GetRtcpConnection();
		Event.Invoke(Connection);
		return;
	}
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"RtcpConnection. Defer event: {0}", FString(Name));
	if (Conference->bDropDeferredRtcpEvents)
	{
		return;
	}
	Conference->DeferredRtcpEvents.Add(FDeferredRtcpEvent{Name, std::move(Event)});
}
} // namespace LibRtc
