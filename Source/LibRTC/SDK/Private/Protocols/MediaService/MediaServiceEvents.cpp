// The participant bookkeeping of the media-service client and the handlers of the inbound types
// that only raise events: each runs with the conference and its decoded message, at once or after
// the pending join completed.
#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Protocols/MediaService/MediaServiceLog.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Results/ResultCodes.h"

#include <utility>

namespace LibRtc
{
namespace
{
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
		// The range is tested before the table is indexed, so negative values also end as 2.
		// Reason 3 gives 4, while 7 and -1 both give 2.
		return Value >= 0 && Value <= 4 ? Table[Value] : 2;
	}

	// The wire's video-off reason as the conference layer numbers it: 0 to 6 -> 2, 4, 3, 2, 0, 2, 0;
	// none counts as 0 and anything else is 2, so the video event never carries 1.
	int32 TranslateVideoOffReason(const TMaybe<int32>& Reason)
	{
		static constexpr int32 Table[] = {2, 4, 3, 2, 0, 2, 0};
		// A missing reason therefore reads entry 0 and gives 2, the same result as an out-of-range
		// one.
		const int32 Value = Reason.HasValue() ? Reason.Get() : 0;
		return Value >= 0 && Value <= 6 ? Table[Value] : 2;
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
		// One sign at most is taken: in "--5" the second sign ends the number and the result is 0.
		if (*At == u'+' || *At == u'-')
		{
			bNegative = *At == u'-';
			++At;
		}
		uint32 Value = 0;
		for (; *At >= u'0' && *At <= u'9'; ++At)
		{
			// Unsigned arithmetic keeps the low 32 bits and has a defined wrap, which signed
			// arithmetic would not have.
			Value = Value * 10u + static_cast<uint32>(*At - u'0');
		}
		// SSRCs above 2147483647 come out negative: "3000000000" gives -1294967296, the same 32
		// bits. "-5" is formed as 0 - 5 in unsigned and gives -5.
		return static_cast<int32>(bNegative ? 0u - Value : Value);
	}
} // namespace

// Returns the known record with refreshed metadata, or a new one whose joined event is dispatched
// or deferred. bOutIsNew tells the two apart; OnUserJoined needs it to avoid adding a second
// stream entry.
FParticipantPtr FMediaServiceClient::OnParticipantJoined(const FConferencePtr& Conference, const FUserRecord& User, bool& bOutIsNew)
{
	bOutIsNew = false;
	FUserStatus Status = User.Status;
	const bool bOwn = User.UserToken == Conference->OwnParticipant->Id;
	if (bOwn)
	{
		// Our own video is never reported as a participant's.
		Status.IsAudioOnly = 1;
	}
	if (const FParticipantPtr* Known = Conference->Participants.Find(User.UserToken))
	{
		if (Conference->JoinCompletion.IsSet())
		{
			LogMs(ELogLevel::Warning, u"The participant with id '{0}' has already been joined to the conference", AbbreviateIdentity(User.UserToken));
		}
		(*Known)->Metadata = User.Metadata;
		// A known participant gets no second joined event, only the events for its current status.
		UpdateParticipantStatus(Conference, *Known, Status);
		return *Known;
	}
	// The record enters the conference's set when the event chain handles the joined event: until
	// then the caller's stream bookkeeping and the deferred event are what hold it.
	FParticipantPtr Participant = MakeStrong<FParticipant>();
	Participant->Id = User.UserToken;
	Participant->Metadata = User.Metadata;
	bOutIsNew = true;

	FHandlerTask Task;
	Task.Label = FString(u"OnParticipantJoined");
	// The task holds the new record weakly. While it waits for the join to complete, the record
	// lives through the returned pointer, which AcceptJoinRes and OnUserJoined put in a stream
	// entry. If it is gone by then, the task does nothing.
	Task.Run = [WeakClient = WeakSelf, WeakParticipant = TWeakRef<FParticipant>(Participant), Status, bOwn](const FConferencePtr& Pinned) {
		TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
		FParticipantPtr Target = WeakParticipant.Acquire();
		if (!Client || !Target)
		{
			return;
		}
		if (Client->OnParticipantJoinedEvent.IsSet())
		{
			// The joined event comes first: its handling puts the participant into the conference,
			// and the status, data and video events below refer to that participant.
			Client->OnParticipantJoinedEvent.Invoke(Pinned, Target);
		}
		Client->UpdateParticipantStatus(Pinned, Target, Status);
		const TStrongPtr<FOutgoingConnection>& Own = Pinned->OwnParticipant->Channels;
		// The participant's data side is reported open here only if our own data channel already
		// exists.
		if (Pinned->Settings.bDataEnabled && Own && Own->Data && Client->OnParticipantDataOpened.IsSet())
		{
			Client->OnParticipantDataOpened.Invoke(Pinned, Target);
		}
		const TStrongPtr<FRtcpConnectionWrapper>& Wrapper = Pinned->RtcpConnectionWrapper;
		// In sync-subscribe mode the video of another participant is reported as opened together
		// with the join. The stream handler's callback, wired in AcceptJoinRes, leads to the same
		// event.
		if (Wrapper && Pinned->Settings.bVideoEnabled && Wrapper->IsSyncSubscribeEnabled() && !bOwn
			&& Client->OnParticipantVideoOpened.IsSet())
		{
			Client->OnParticipantVideoOpened.Invoke(Pinned, Target);
		}
	};
	DispatchOrDeferEvent(Conference, std::move(Task));
	return Participant;
}

// Raises the closing events of the enabled media first and the left event last, because the
// handling of the left event takes the record out of the conference. An id that is not in the set
// is only logged.
void FMediaServiceClient::OnParticipantLeft(const FConferencePtr& Conference, const FString& ParticipantId)
{
	const FParticipantPtr* Known = Conference->Participants.Find(ParticipantId);
	if (!Known)
	{
		LogMs(ELogLevel::Warning, u"'Participant left' message has been received for a participant: '{0}'. But the participant does not exist",
			AbbreviateIdentity(ParticipantId));
		return;
	}
	// The record stays in the set: the event chain removes it when it handles the left event.
	FHandlerTask Task;
	Task.Label = FString(u"OnParticiapantLeft");
	Task.Run = [WeakClient = WeakSelf, WeakParticipant = TWeakRef<FParticipant>(*Known)](const FConferencePtr& Pinned) {
		TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
		FParticipantPtr Target = WeakParticipant.Acquire();
		if (!Client || !Target)
		{
			return;
		}
		const FConferenceSettings& Settings = Pinned->Settings;
		if (Settings.bAudioEnabled && Client->OnParticipantAudioClosed.IsSet())
		{
			Client->OnParticipantAudioClosed.Invoke(Pinned, Target);
		}
		// Our own video is left out here, as it is when the video events are raised on joining.
		if (Settings.bVideoEnabled && Target->Id != Pinned->OwnParticipant->Id && Client->OnParticipantVideoClosed.IsSet())
		{
			Client->OnParticipantVideoClosed.Invoke(Pinned, Target);
		}
		if (Settings.bDataEnabled && Client->OnParticipantDataClosed.IsSet())
		{
			Client->OnParticipantDataClosed.Invoke(Pinned, Target);
		}
		if (Client->OnParticipantLeftEvent.IsSet())
		{
			Client->OnParticipantLeftEvent.Invoke(Pinned, Target);
		}
	};
	DispatchOrDeferEvent(Conference, std::move(Task));
}

template <>
void FMediaServiceClient::OnParticipantMuteStateChanged<FMediaServiceClient::Audio>(const FConferencePtr& Conference,
	const FParticipantPtr& Participant, const FUserStatus& Status)
{
	// Exactly 1 means muted; another value counts as unmuted. The event follows from the status
	// alone, with no comparison to an earlier state, so a repeated status raises it again.
	const bool bMuted = Status.IsMuted == 1;
	FHandlerTask Task;
	Task.Label = FString(u"OnParticipantAudioMuteStateChanged");
	// The two callables are copied when the task is made, so a deferred task needs no client and
	// uses the handlers that were set at that moment. The reason is also translated now, not when
	// the task runs.
	Task.Run = [Muted = OnParticipantAudioMuted, Unmuted = OnParticipantAudioUnmuted, WeakParticipant = TWeakRef<FParticipant>(Participant),
				   bMuted, Reason = TranslateMuteReason(Status.AudioMutedReason)](const FConferencePtr& Pinned) {
		FParticipantPtr Target = WeakParticipant.Acquire();
		if (Target && bMuted && Muted.IsSet())
		{
			Muted.Invoke(Pinned, Target, Reason);
		}
		else if (Target && !bMuted && Unmuted.IsSet())
		{
			Unmuted.Invoke(Pinned, Target);
		}
	};
	DispatchOrDeferEvent(Conference, std::move(Task));
}

template <>
void FMediaServiceClient::OnParticipantMuteStateChanged<FMediaServiceClient::Video>(const FConferencePtr& Conference,
	const FParticipantPtr& Participant, const FUserStatus& Status)
{
	// The video state is read from the audio-only field: 1 means the video is off.
	const bool bMuted = Status.IsAudioOnly == 1;
	FHandlerTask Task;
	Task.Label = FString(u"OnParticipantVideoMuteStateChanged");
	// Built like the audio task, with copied callables and a weak participant, but the reason
	// passes through the video table: a received 1 is reported as 4.
	Task.Run = [Muted = OnParticipantVideoMuted, Unmuted = OnParticipantVideoUnmuted, WeakParticipant = TWeakRef<FParticipant>(Participant),
				   bMuted, Reason = TranslateVideoOffReason(Status.ReasonEnum)](const FConferencePtr& Pinned) {
		FParticipantPtr Target = WeakParticipant.Acquire();
		if (Target && bMuted && Muted.IsSet())
		{
			Muted.Invoke(Pinned, Target, Reason);
		}
		else if (Target && !bMuted && Unmuted.IsSet())
		{
			Unmuted.Invoke(Pinned, Target);
		}
	};
	DispatchOrDeferEvent(Conference, std::move(Task));
}

void FMediaServiceClient::OnParticipantScreencastChanged(const FConferencePtr& Conference, const FParticipantPtr& Participant,
	bool bScreencast)
{
	FHandlerTask Task;
	Task.Label = FString(u"OnParticipantScreencastChanged");
	// A copied callable and a weak participant again: if the participant is gone when a deferred
	// task runs, the change is dropped.
	Task.Run = [Changed = OnScreencastChanged, WeakParticipant = TWeakRef<FParticipant>(Participant), bScreencast](const FConferencePtr& Pinned) {
		FParticipantPtr Target = WeakParticipant.Acquire();
		if (Target && Changed.IsSet())
		{
			Changed.Invoke(Pinned, Target, bScreencast);
		}
	};
	DispatchOrDeferEvent(Conference, std::move(Task));
}

// Splits a status into its separate events. Audio and screencast are reported for our own
// participant too, video only for the others. With video disabled the screencast event is left out
// as well.
void FMediaServiceClient::UpdateParticipantStatus(const FConferencePtr& Conference, const FParticipantPtr& Participant,
	const FUserStatus& Status)
{
	if (Conference->Settings.bAudioEnabled)
	{
		OnParticipantMuteStateChanged<Audio>(Conference, Participant, Status);
	}
	if (!Conference->Settings.bVideoEnabled)
	{
		return;
	}
	if (Participant->Id != Conference->OwnParticipant->Id)
	{
		OnParticipantMuteStateChanged<Video>(Conference, Participant, Status);
		// Read again because the video event may have run at once, and a handler may have changed
		// the settings.
		if (!Conference->Settings.bVideoEnabled)
		{
			return;
		}
	}
	OnParticipantScreencastChanged(Conference, Participant, Status.IsScreencast == 1);
}

void FMediaServiceClient::OnRemoteMuteAudio(const FConferencePtr& Conference, const FRemoteMuteAudioMessage& Message)
{
	// Here a nonzero value counts as muted, unlike the participant status, where only 1 does.
	const FOnOwnAudioMutedRemotely& Event = Message.IsMuted != 0 ? OnOwnAudioMutedRemotely : OnOwnAudioUnmutedRemotely;
	if (Event.IsSet())
	{
		Event.Invoke(Conference);
	}
}

void FMediaServiceClient::OnKickUser(const FConferencePtr& Conference, const FKickUserMessage& Message)
{
	// These two reasons describe the server side and lead to a reconnect request. Another reason,
	// or none, ends in the KickedFromConference error.
	const bool bUnavailable = Message.Reason.HasValue()
		&& (Message.Reason.Get() == u"server_unavailable" || Message.Reason.Get() == u"room_unavailable");
	if (bUnavailable)
	{
		if (OnForceReconnectRequested.IsSet())
		{
			OnForceReconnectRequested.Invoke(Conference);
		}
		// Returns whether or not a reconnect handler is set, so the kick is not reported as an
		// error as well.
		return;
	}
	if (OnConferenceError.IsSet())
	{
		OnConferenceError.Invoke(Conference, static_cast<int32>(EResultCode::KickedFromConference), FString());
	}
}

void FMediaServiceClient::OnSttEnable(const FConferencePtr& Conference, const FSttEnableMessage& Message)
{
	// A positive answer is only logged. A negative one concerns the whole conference, so it is
	// reported for the participants that have a speech-to-text channel.
	if (Message.bEnabled)
	{
		LogMs(ELogLevel::VeryVerbose, u"'Speech to text' subscription started");
		return;
	}
	LogMs(ELogLevel::Error, u"'Speech to text' subscription error : {0}",
		Message.Reason.HasValue() ? CapTextForLog(Message.Reason.Get()) : FString(u"Reason field is empty"));
	// A copy: a handler may change the participants.
	TArray<FParticipantPtr> Participants;
	for (const auto& Entry : Conference->Participants)
	{
		Participants.Add(Entry.Value);
	}
	for (const FParticipantPtr& Participant : Participants)
	{
		// Links and handler are tested again for each participant, since the handler invoked
		// before may have changed them.
		if (Participant->Links && Participant->Links->Stt && OnParticipantSttFailed.IsSet())
		{
			OnParticipantSttFailed.Invoke(Conference, Participant, static_cast<int32>(EResultCode::BrokenStreaming));
		}
	}
}

// Text is matched to its speaker by the user token. For an unknown speaker the warning carries a
// redacted text, so what was said does not reach the log.
void FMediaServiceClient::OnSttText(const FConferencePtr& Conference, const FSttTextMessage& Message)
{
	const FParticipantPtr* Speaker = Conference->Participants.Find(Message.UserToken);
	if (!Speaker)
	{
		LogMs(ELogLevel::Warning, u"Missed 'Speech to text' from {0} : {1}", AbbreviateIdentity(Message.UserToken), FString(RedactedText));
		return;
	}
	// Interim results are not reported, nor text for a participant without channel links: nothing
	// of it is subscribed.
	if (Message.bIsFinal && (*Speaker)->Links && OnSttTextReceived.IsSet())
	{
		OnSttTextReceived.Invoke(Conference, *Speaker, Message.Text);
	}
}

void FMediaServiceClient::OnTransfer(const FConferencePtr& Conference, const FTransferMessage& Message)
{
	// On the next tick: the migration it starts replaces the control channel this message came on.
	TStrongPtr<ITickService> Tick = TickServiceOf(*Conference);
	// Without a tick service there is nothing to postpone the work with, and the transfer request
	// is dropped.
	if (!Tick)
	{
		return;
	}
	// The message is captured by value because the decoded one may be released before the next
	// tick. The conference is captured weakly and may be gone by then.
	Tick->AddTask(
		[Requested = OnTransferRequested, WeakConference = Conference->WeakSelf, Message]() {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (Pinned && Requested.IsSet())
			{
				Requested.Invoke(Pinned, Message);
			}
			return true;
		});
}

void FMediaServiceClient::OnAudioOnly(const FConferencePtr& Conference, const FAudioOnlyMessage& Message)
{
	// Our own audio-only state coming back is ignored, as UpdateParticipantStatus also raises no
	// video event for ourselves.
	if (!Conference->Settings.bVideoEnabled || Message.UserToken == Conference->OwnParticipant->Id)
	{
		return;
	}
	const FParticipantPtr* Participant = Conference->Participants.Find(Message.UserToken);
	if (!Participant)
	{
		return;
	}
	// A partial status is enough here: the video variant reads only IsAudioOnly and ReasonEnum.
	FUserStatus Status;
	Status.AudioMutedReason = 0;
	Status.IsAudioOnly = static_cast<uint32>(Message.IsAudioOnly);
	Status.ReasonEnum = Message.ReasonEnum;
	OnParticipantMuteStateChanged<Video>(Conference, *Participant, Status);
}

void FMediaServiceClient::OnScreencast(const FConferencePtr& Conference, const FScreencastMessage& Message)
{
	if (!Conference->Settings.bVideoEnabled)
	{
		return;
	}
	// A change for a participant who is not in the conference is ignored without a log entry.
	if (const FParticipantPtr* Participant = Conference->Participants.Find(Message.UserToken))
	{
		OnParticipantScreencastChanged(Conference, *Participant, Message.IsScreencast == 1);
	}
}

// The message is still decoded and dispatched, so it counts as supported, but nothing is done with
// its contents.
void FMediaServiceClient::OnNetworkStatus(const FConferencePtr&, const FNetworkStatusMessage&)
{
}

void FMediaServiceClient::OnSpeaking(const FConferencePtr& Conference, const FSpeakingStatusMessage& Message)
{
	const bool bSpeaking = Message.IsSpeaking != 0;
	if (Message.UserToken == Conference->OwnParticipant->Id)
	{
		// The flag is stored before the event is raised, so a handler that reads it sees the new
		// state.
		Conference->OwnParticipant->bIsSpeaking = bSpeaking;
		const FOnOwnSpeakingStarted& Event = bSpeaking ? OnOwnSpeakingStarted : OnOwnSpeakingStopped;
		if (Event.IsSet())
		{
			Event.Invoke(Conference);
		}
		// Our own state ends here even if our id is also in the participant set, so it raises no
		// participant event.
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
	// A missing audio field counts as 1, that is, sending stays enabled. With Enabled 0 and no
	// audio field the state is {false, true}.
	const int32 AudioSending = Message.AudioSendingEnabled.HasValue() ? Message.AudioSendingEnabled.Get() : 1;
	if (OnControlSecondary.IsSet())
	{
		OnControlSecondary.Invoke(Conference, FControlSecondaryState{Message.Enabled == 1, AudioSending == 1});
	}
}

// Settles a video request in two steps. The answer is matched by message id and its state goes
// into the stream entry; once the following negotiation is answered, OnNegotiated closes the
// request. At both steps a wish that changed meanwhile starts a new request instead.
void FMediaServiceClient::OnSubscribeRes(const FConferencePtr& Conference, const FSubscribeResMessage& Message)
{
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = Conference->RtcpConnectionWrapper;
	if (!Wrapper || !Wrapper->IsSyncSubscribeEnabled() || !Message.MessageId.HasValue())
	{
		return;
	}
	int32 Open = 0;
	FParticipantPtr Answered;
	// The loop runs to the end even after the match, because Open must count the requests of the
	// other participants as well.
	for (const auto& Entry : Conference->Participants)
	{
		const FParticipant& Participant = *Entry.Value;
		if (Participant.bSubscriptionPending && Participant.PendingSubscription)
		{
			++Open;
			if (!Answered && Participant.PendingSubscription->MessageId == Message.MessageId.Get())
			{
				Answered = Entry.Value;
			}
		}
	}
	if (!Answered)
	{
		return;
	}
	const bool bAudio = Answered->PendingSubscription->bAudio;
	const bool bVideo = Answered->PendingSubscription->bVideo;
	// Only the request's data is dropped. bSubscriptionPending stays true until the negotiation is
	// answered, so a change made in between is recorded but not sent. A second answer with this id
	// finds nothing.
	Answered->PendingSubscription.Reset();
	// The answered request is still included in Open, hence the subtraction: with three open
	// requests this leaves 2.
	const int32 StillOpen = Open - 1;
	LogMs(ELogLevel::Info, u"Receive subscribe_res participant:{0} audio:{1} video:{2} message_id:{3} pendings:{4}",
		AbbreviateIdentity(Answered->Id), bAudio ? 1 : 0, bVideo ? 1 : 0, Message.MessageId.Get(), StillOpen);
	const FString Id = Answered->Id;
	// False means the wish differs from the answer and a new request has been issued. The outdated
	// answer must then not reach the stream entry.
	if (!UpdateSubscriberVideoCompleted(Conference, Id, Answered, bVideo))
	{
		return;
	}
	FVideoStreamEntry* Entry = Wrapper->FindVideoStream(Id);
	if (!Entry)
	{
		return;
	}
	// Set before the negotiation starts, because the offer is to carry this state.
	Entry->bVideoSubscribed = bVideo;
	// Settled once the offer that carries the new state has been answered.
	Entry->OnNegotiated = [WeakClient = WeakSelf, WeakConference = Conference->WeakSelf, bAudio, bVideo, Id]() {
		TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		if (!Client || !Pinned)
		{
			return;
		}
		// Looked up again by id, since the participant may have left while the offer was under
		// way.
		const FParticipantPtr* Participant = Pinned->Participants.Find(Id);
		// Second comparison: a wish changed during the negotiation starts a new request, and the
		// settling below is left to that one.
		if (!Participant || !Client->UpdateSubscriberVideoCompleted(Pinned, Id, *Participant, bVideo))
		{
			return;
		}
		const FParticipantPtr Target = *Participant;
		// From here on a new video change may send its own request again.
		Target->bSubscriptionPending = false;
		Target->bVideoSubscribed = bVideo;
		// bAudio is what the request carried. If audio was changed while it was open, the audio
		// methods are called with the newer wish and decide whether a message is needed.
		if (Target->bAudioSubscribed != bAudio)
		{
			if (Target->bAudioSubscribed)
			{
				Client->Subscribe<Audio>(Pinned, Id);
			}
			else
			{
				Client->Unsubscribe<Audio>(Pinned, Id);
			}
		}
	};
	// Answers that arrive close together share one negotiation. With three open requests the first
	// two answers leave 2 and 1 and only update their entries; the third leaves 0 and starts the
	// offer for all of them.
	if (StillOpen == 0)
	{
		Wrapper->StartNegotiation();
	}
}

// Returns true when the participant's wish equals the answered state. Otherwise it sends the newer
// wish as a new request and returns false, on which the callers must stop.
bool FMediaServiceClient::UpdateSubscriberVideoCompleted(const FConferencePtr& Conference, const FString& ParticipantId,
	const FParticipantPtr& Participant, bool bVideo)
{
	if (Participant->bVideoSubscribed == bVideo)
	{
		LogMs(ELogLevel::Info, u"Completed subscribe process participant:{0} video:{1}", AbbreviateIdentity(ParticipantId), bVideo ? 1 : 0);
		return true;
	}
	LogMs(ELogLevel::Info, u"Subscription changed participant:{0} video:{1}", AbbreviateIdentity(ParticipantId),
		Participant->bVideoSubscribed ? 1 : 0);
	// Must be cleared before the call below: ChangeVideoSubscription returns without sending while
	// this flag is set.
	Participant->bSubscriptionPending = false;
	if (Participant->bVideoSubscribed)
	{
		Subscribe<Video>(Conference, ParticipantId);
	}
	else
	{
		Unsubscribe<Video>(Conference, ParticipantId);
	}
	return false;
}

void FMediaServiceClient::OnAudioStreamMapping(const FConferencePtr& Conference, const FAudioStreamMappingMessage& Message)
{
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = Conference->RtcpConnectionWrapper;
	// Without a connection wrapper or an audio pool there is nowhere to apply the mapping, and the
	// message is ignored.
	if (!Wrapper || !Wrapper->GetStreams().AudioMapping)
	{
		return;
	}
	THashMap<int32, FString> Mapping;
	for (const auto& Entry : Message.Mapping)
	{
		// The member name is the SSRC and the value is the text assigned to it. The key is
		// converted to the signed 32-bit form used for the map.
		Mapping.Put(ParseSsrcName(Entry.Key), FString(Entry.Value));
	}
	Wrapper->GetStreams().AudioMapping->UpdateStreamMapping(Mapping);
}
} // namespace LibRtc
