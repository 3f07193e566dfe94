// The participant bookkeeping of the media-service client and the handlers of the inbound types
// that only raise events: each runs with the conference and its decoded message, at once or after
// the pending join completed.
#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Results/ResultCodes.h"

#include <utility>

namespace LibRtc
{
namespace
{
	template <typename... TArgs>
	void LogMs(ELogLevel Level, const TCHAR* Pattern, TArgs&&... Args)
	{
		LogFormatted(GetLog(), Level, ELogCategory::MediaService, Pattern, std::forward<TArgs>(Args)...);
	}

	// The wire's mute reason as the conference layer numbers it: 0, 1, 2, 3, 4 -> 1, 2, 0, 4, 3; none
	// is 1 and anything above 4 is 2.
	int32 TranslateMuteReason(const TMaybe<int32>& Reason)
	{
		if (!Reason.HasValue())
		{
			return 1;
		}
		static constexpr int32 Table[] = {1, 2, 0, 4, 3};
		const int32 Value = Reason.Get();
		return Value >= 0 && Value <= 4 ? Table[Value] : 2;
	}

	void ApplyUser(FParticipant& Participant, const FUserRecord& User)
	{
		Participant.Metadata = User.Metadata;
		Participant.bIsAudioMuted = User.Status.IsMuted != 0;
		Participant.bIsVideoMuted = User.Status.IsAudioOnly != 0;
		Participant.bScreencast = User.Status.IsScreencast != 0;
	}

	// A member name of "audio_streams_mapping" as a decimal SSRC: leading spaces and a sign, the
	// digits up to the first other character (none gives 0), kept to 32 bits.
	int32 ParseSsrcName(const FString& Name)
	{
		const TCHAR* At = *Name;
		while (*At == u' ' || *At == u'\t')
		{
			++At;
		}
		bool bNegative = false;
		if (*At == u'+' || *At == u'-')
		{
			bNegative = *At == u'-';
			++At;
		}
		uint32 Value = 0;
		for (; *At >= u'0' && *At <= u'9'; ++At)
		{
			Value = Value * 10u + static_cast<uint32>(*At - u'0');
		}
		return static_cast<int32>(bNegative ? 0u - Value : Value);
	}
} // namespace

FParticipantPtr FMediaServiceClient::OnParticipantJoined(const FConferencePtr& Conference, const FUserRecord& User, bool& bOutIsNew)
{
	bOutIsNew = false;
	if (const FParticipantPtr* Known = Conference->Participants.Find(User.UserToken))
	{
		ApplyUser(**Known, User);
		if (Conference->JoinCompletion.IsSet())
		{
			LogMs(ELogLevel::Warning, u"The participant with id '{0}' has already been joined to the conference", AbbreviateIdentity(User.UserToken));
		}
		return *Known;
	}
	FParticipantPtr Participant = MakeStrong<FParticipant>();
	Participant->Id = User.UserToken;
	ApplyUser(*Participant, User);
	Conference->Participants.Put(User.UserToken, FParticipantPtr(Participant));
	bOutIsNew = true;
	if (OnParticipantJoinedEvent.IsSet())
	{
		OnParticipantJoinedEvent.Invoke(Conference, Participant);
	}
	return Participant;
}

void FMediaServiceClient::OnParticipantLeft(const FConferencePtr& Conference, const FString& ParticipantId)
{
	const FParticipantPtr* Known = Conference->Participants.Find(ParticipantId);
	if (!Known)
	{
		LogMs(ELogLevel::Warning, u"'Participant left' message has been received for a participant: '{0}'. But the participant does not exist",
			AbbreviateIdentity(ParticipantId));
		return;
	}
	const FParticipantPtr Participant = *Known;
	Conference->Participants.Remove(ParticipantId);
	if (OnParticipantLeftEvent.IsSet())
	{
		OnParticipantLeftEvent.Invoke(Conference, Participant);
	}
}

void FMediaServiceClient::OnParticipantMuteStateChangedAudio(const FConferencePtr& Conference, const FParticipantPtr& Participant,
	int32 IsMuted, const TMaybe<int32>& Reason)
{
	Participant->bIsAudioMuted = IsMuted != 0;
	if (OnParticipantAudioMuteStateChanged.IsSet())
	{
		OnParticipantAudioMuteStateChanged.Invoke(Conference, Participant, IsMuted != 0, TranslateMuteReason(Reason));
	}
}

void FMediaServiceClient::OnRemoteMuteAudio(const FConferencePtr& Conference, const FRemoteMuteAudioMessage& Message)
{
	const FOnOwnAudioMutedRemotely& Event = Message.IsMuted != 0 ? OnOwnAudioMutedRemotely : OnOwnAudioUnmutedRemotely;
	if (Event.IsSet())
	{
		Event.Invoke(Conference);
	}
}

void FMediaServiceClient::OnKickUser(const FConferencePtr& Conference, const FKickUserMessage& Message)
{
	const bool bUnavailable = Message.Reason.HasValue()
		&& (Message.Reason.Get() == u"server_unavailable" || Message.Reason.Get() == u"room_unavailable");
	if (bUnavailable)
	{
		if (OnForceReconnectRequested.IsSet())
		{
			OnForceReconnectRequested.Invoke(Conference);
		}
		return;
	}
	if (OnConferenceError.IsSet())
	{
		OnConferenceError.Invoke(Conference, static_cast<int32>(EResultCode::KickedFromConference), FString());
	}
}

void FMediaServiceClient::OnSttEnable(const FConferencePtr&, const FSttEnableMessage& Message)
{
	LogMs(ELogLevel::Verbose, u"Received stt_enable: {0}", BoolToString(Message.bEnabled));
}

void FMediaServiceClient::OnSttText(const FConferencePtr& Conference, const FSttTextMessage& Message)
{
	const FParticipantPtr* Speaker = Conference->Participants.Find(Message.UserToken);
	if (Speaker && OnSttTextReceived.IsSet())
	{
		OnSttTextReceived.Invoke(Conference, *Speaker, Message.Text);
	}
}

void FMediaServiceClient::OnTransfer(const FConferencePtr& Conference, const FTransferMessage& Message)
{
	if (OnTransferRequested.IsSet())
	{
		OnTransferRequested.Invoke(Conference, Message);
	}
}

void FMediaServiceClient::OnAudioOnly(const FConferencePtr& Conference, const FAudioOnlyMessage& Message)
{
	if (!Conference->Settings.bVideoEnabled)
	{
		return;
	}
	const FParticipantPtr* Participant = Conference->Participants.Find(Message.UserToken);
	if (!Participant)
	{
		return;
	}
	(*Participant)->bIsVideoMuted = Message.IsAudioOnly != 0;
	if (OnParticipantVideoMuteStateChanged.IsSet())
	{
		OnParticipantVideoMuteStateChanged.Invoke(Conference, *Participant, Message.IsAudioOnly != 0, Message.ReasonEnum);
	}
}

void FMediaServiceClient::OnScreencast(const FConferencePtr& Conference, const FScreencastMessage& Message)
{
	if (!Conference->Settings.bVideoEnabled || !Conference->HasParticipant(Message.UserToken))
	{
		return;
	}
	FHandlerTask Task;
	Task.Label = FString(u"OnParticipantScreencastChanged");
	Task.Run = [WeakClient = WeakSelf, ParticipantId = Message.UserToken, bScreencast = Message.IsScreencast == 1](const FConferencePtr& Pinned) {
		TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
		const FParticipantPtr* Participant = Pinned->Participants.Find(ParticipantId);
		if (!Client || !Participant)
		{
			return;
		}
		(*Participant)->bScreencast = bScreencast;
		if (Client->OnParticipantScreencastChanged.IsSet())
		{
			Client->OnParticipantScreencastChanged.Invoke(Pinned, *Participant, bScreencast);
		}
	};
	DispatchOrDeferEvent(Conference, std::move(Task));
}

void FMediaServiceClient::OnNetworkStatus(const FConferencePtr&, const FNetworkStatusMessage&)
{
}

void FMediaServiceClient::OnSpeaking(const FConferencePtr& Conference, const FSpeakingStatusMessage& Message)
{
	const bool bSpeaking = Message.IsSpeaking != 0;
	if (Message.UserToken == Conference->OwnParticipant->Id)
	{
		Conference->OwnParticipant->bIsSpeaking = bSpeaking;
		const FOnOwnSpeakingStarted& Event = bSpeaking ? OnOwnSpeakingStarted : OnOwnSpeakingStopped;
		if (Event.IsSet())
		{
			Event.Invoke(Conference);
		}
		return;
	}
	const FParticipantPtr* Participant = Conference->Participants.Find(Message.UserToken);
	if (!Participant)
	{
		return;
	}
	(*Participant)->bIsSpeaking = bSpeaking;
	const FOnParticipantSpeakingStarted& Event = bSpeaking ? OnParticipantSpeakingStarted : OnParticipantSpeakingStopped;
	if (Event.IsSet())
	{
		Event.Invoke(Conference, *Participant);
	}
}

void FMediaServiceClient::OnControlSecondaryMessage(const FConferencePtr& Conference, const FControlSecondaryMessage& Message)
{
	const int32 AudioSending = Message.AudioSendingEnabled.HasValue() ? Message.AudioSendingEnabled.Get() : 1;
	if (OnControlSecondary.IsSet())
	{
		OnControlSecondary.Invoke(Conference, FControlSecondaryState{Message.Enabled == 1, AudioSending == 1});
	}
}

void FMediaServiceClient::OnSubscribeRes(const FConferencePtr& Conference, const FSubscribeResMessage& Message)
{
	if (!Message.MessageId.HasValue())
	{
		return;
	}
	for (auto& Entry : Conference->Participants)
	{
		FParticipant& Participant = *Entry.Value;
		if (Participant.bSubscriptionPending && Participant.PendingSubscription
			&& Participant.PendingSubscription->MessageId == Message.MessageId.Get())
		{
			Participant.bSubscriptionPending = false;
			Participant.PendingSubscription.Reset();
			return;
		}
	}
}

void FMediaServiceClient::OnAudioStreamMapping(const FConferencePtr& Conference, const FAudioStreamMappingMessage& Message)
{
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = Conference->RtcpConnectionWrapper;
	if (!Wrapper || !Wrapper->GetStreams().AudioMapping)
	{
		return;
	}
	THashMap<int32, FString> Mapping;
	for (const auto& Entry : Message.Mapping)
	{
		Mapping.Put(ParseSsrcName(Entry.Key), FString(Entry.Value));
	}
	Wrapper->GetStreams().AudioMapping->UpdateStreamMapping(Mapping);
}
} // namespace LibRtc
