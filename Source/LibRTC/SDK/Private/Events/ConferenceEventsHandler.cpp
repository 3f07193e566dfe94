/*
 * Turns conference events into record changes, channel service calls and listener calls, in an
 * order that matters to each handler. New state is mostly stored before the listener is told, so a
 * callback that reads the record finds it up to date; a leaving participant and a failed channel
 * are the reverse and stay in place until the callback returns. Open and close events that change
 * nothing are dropped, and the stored channel state then decides whether mute and screencast
 * changes are reported at once or wait for the next opening. A refused force reconnect ends in the
 * same path as a failed conference.
 */
#include "Events/ConferenceEventsHandler.h"

#include "Logging/LibRtcLog.h"
#include "Services/ChannelService.h"

#include <utility>

namespace LibRtc
{
namespace
{
	// A channel state that counts as open: 0 opened, 1 presented.
	bool IsOpen(int32 State)
	{
		// The handlers below write 0 on opening and 2 on closing. With 2 outside this test, a
		// second close is dropped and a later opening gets through.
		return State == 0 || State == 1;
	}
} // namespace

template <>
void BuildService<FConferenceEventsHandler>(TStrongPtr<FConferenceEventsHandler>& Slot)
{
	// Separate statements fix the order in which the services are asked for; as arguments of one
	// call their order would be unspecified.
	TStrongPtr<FConferenceEventNotifier> EventNotifier = GetService<FConferenceEventNotifier>();
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
	Slot = MakeStrong<FConferenceEventsHandler>(std::move(EventNotifier), std::move(Storage), std::move(ChannelService));
}

// Listener is taken from the EventNotifier member, because the parameter has been moved from by
// then. This relies on EventNotifier being declared before Listener in the class, as members are
// initialized in declaration order.
FConferenceEventsHandler::FConferenceEventsHandler(TStrongPtr<FConferenceEventNotifier> InEventNotifier,
	TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService)
	: EventNotifier(std::move(InEventNotifier))
	, Listener(EventNotifier.Get())
	, Storage(std::move(InStorage))
	, ChannelService(std::move(InChannelService))
{
}

// EventNotifier stays null here and Listener is a plain pointer, so the caller's listener has to
// outlive the handler.
FConferenceEventsHandler::FConferenceEventsHandler(IConferenceEventListener& InListener, TStrongPtr<FConferenceStorage> InStorage,
	TStrongPtr<FChannelService> InChannelService)
	: Listener(&InListener)
	, Storage(std::move(InStorage))
	, ChannelService(std::move(InChannelService))
{
}

// Defined here, where ChannelService.h makes FChannelService a complete type; the header only
// declares it.
FConferenceEventsHandler::~FConferenceEventsHandler() = default;

void FConferenceEventsHandler::HandleConferenceFailed(const FConferenceRef& Conference, int32 Result, const FString& Message)
{
	// Without a conference there is no client to tell and no record to delete, and the hook below
	// would dereference null.
	if (!Conference)
	{
		return;
	}
	// Runs before the frame gate closes, so frames may still reach the client while the hook is
	// busy.
	if (OnConferenceFailedForTesting.IsSet())
	{
		OnConferenceFailedForTesting.Invoke(*Conference, static_cast<EResultCode>(Result), Message);
	}
	// No frame of the conference may reach the client after its error event.
	Conference->FrameCallbackGate->Close();
	Listener->NotifyError(Conference, Result, Message);
	Storage->DeleteConference(Conference);
}

void FConferenceEventsHandler::HandleMigrationStarted(const FConferenceRef& Conference, const FString& Url, const FString& Ticket)
{
	// The client is told first, so it knows of the move before any subscriber acts on it.
	Listener->NotifyMigrationStarted(Conference, Url, Ticket);
	MigrationStartSubscribers.Broadcast(Conference, Url, Ticket);
}

void FConferenceEventsHandler::HandleForceReconnectRequested(const FConferenceRef& Conference)
{
	// One request at a time: while the flag is set, a further request ends here and the client is
	// not asked again.
	if (Conference->bForceReconnectPending)
	{
		LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Core, u"The previous force_reconnect process is not completed, cancel event");
		return;
	}
	// The client's answer decides. The flag is set only on acceptance, so a refusal never leaves a
	// pending mark behind.
	if (Listener->NotifyForceReconnectRequested(Conference))
	{
		// The connection manager clears it when it carries the reconnection out.
		Conference->bForceReconnectPending = true;
		return;
	}
	// The EResultCode argument picks the inline overload, which casts the code and calls the int32
	// version above. The conference is gone from the storage when this returns.
	HandleConferenceFailed(Conference, EResultCode::ServerUnavailable, FString());
}

void FConferenceEventsHandler::HandleControlSecondary(const FConferenceRef& Conference, const FControlSecondaryState& State)
{
	Listener->NotifyAudioSendingStateChanged(Conference, State);
}

void FConferenceEventsHandler::HandleParticipantJoined(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	// A record of the same id (in any letter case) gives way to the newer one.
	Conference->Participants.Remove(Participant->Id);
	Conference->Participants.Put(Participant->Id, FParticipantRef(Participant));
	// The listener takes a list, so a single join goes out as a list of one. A record that gave
	// way above gets no left event of its own.
	TArray<FParticipantRef> Joined;
	Joined.Add(Participant);
	Listener->NotifyParticipantsJoined(Conference, Joined);
	const TStrongPtr<FOutgoingConnection>& Own = Conference->OwnParticipant->Channels;
	// The push check concerns the own audio channel, so it is skipped when there is no own
	// connection or it carries no audio.
	if (Own && Own->Audio)
	{
		ChannelService->CheckPushAudioStarted(Conference);
	}
}

void FConferenceEventsHandler::HandleParticipantLeft(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	// Held here: the set may hold the last reference.
	const FParticipantRef Leaving = Participant;
	TArray<FString> Left;
	Left.Add(Leaving->Id);
	Listener->NotifyParticipantsLeft(Conference, Left);
	ChannelService->CheckPopAudioStopped(Conference);
	// The removal sits between the two checks: with two records in the set, the pop check runs
	// while both are there and the push check when one is left. The client's callback above also
	// still finds the participant in the set.
	Conference->Participants.Remove(Leaving->Id);
	const TStrongPtr<FOutgoingConnection>& Own = Conference->OwnParticipant->Channels;
	if (Own && Own->Audio)
	{
		ChannelService->CheckPushAudioStopped(Conference);
	}
}

void FConferenceEventsHandler::HandleOwnAudioMutedRemotely(const FConferenceRef& Conference)
{
	// A copy, not a reference: it keeps the connection alive through the service calls and the
	// client's callback, even if the own participant lets go of it meanwhile. Without own audio
	// nothing is muted and the client hears nothing.
	const TStrongPtr<FOutgoingConnection> Own = Conference->OwnParticipant->Channels;
	if (!Own || !Own->Audio)
	{
		return;
	}
	// The push check comes before the mute here and after the unmute in
	// HandleOwnAudioUnmutedRemotely, so the two handlers mirror each other. The client is told
	// last in both.
	ChannelService->CheckPushAudioStopped(Conference);
	ChannelService->RemoteMuteAudio(Conference, Own->Audio);
	Listener->NotifyOwnAudioMuteChangedRemotely(Conference, true);
}

void FConferenceEventsHandler::HandleOwnAudioUnmutedRemotely(const FConferenceRef& Conference)
{
	const TStrongPtr<FOutgoingConnection> Own = Conference->OwnParticipant->Channels;
	if (!Own || !Own->Audio)
	{
		return;
	}
	ChannelService->RemoteUnmuteAudio(Conference, Own->Audio);
	ChannelService->CheckPushAudioStarted(Conference);
	Listener->NotifyOwnAudioMuteChangedRemotely(Conference, false);
}

void FConferenceEventsHandler::HandleOwnVideoMutedRemotely(const FConferenceRef& Conference)
{
	const TStrongPtr<FOutgoingConnection> Own = Conference->OwnParticipant->Channels;
	if (!Own || !Own->Video)
	{
		return;
	}
	// Video has no push check, so only the mute and the event are left. The early return above
	// means the client is told only if there is a video channel to mute.
	ChannelService->RemoteMuteVideo(Conference, Own->Video);
	Listener->NotifyOwnVideoMuteChangedRemotely(Conference, true);
}

void FConferenceEventsHandler::HandleOwnVideoUnmutedRemotely(const FConferenceRef& Conference)
{
	const TStrongPtr<FOutgoingConnection> Own = Conference->OwnParticipant->Channels;
	if (!Own || !Own->Video)
	{
		return;
	}
	ChannelService->RemoteUnmuteVideo(Conference, Own->Video);
	Listener->NotifyOwnVideoMuteChangedRemotely(Conference, false);
}

void FConferenceEventsHandler::HandleParticipantAudioOpened(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	// A channel already in state 0 or 1 raises no second opened event, and a state of 1 is not set
	// back to 0.
	if (IsOpen(Participant->AudioState))
	{
		return;
	}
	Participant->AudioState = 0;
	Listener->NotifyParticipantAudioChannelOpened(Conference, Participant);
	// Mutes that arrive while the channel is closed are only stored, so the client learns of them
	// here. For example, a mute with reason 3 on a closed channel whose stored reason was 1 raises
	// nothing; the next opening sends the opened event and then muted with reason 3.
	Listener->NotifyParticipantAudioMuteChanged(Conference, Participant, Participant->bIsAudioMuted, Participant->AudioMuteReason);
}

void FConferenceEventsHandler::HandleParticipantAudioClosed(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	if (!IsOpen(Participant->AudioState))
	{
		return;
	}
	// The mute flag and reason are left alone, so the next opening reports them again.
	Participant->AudioState = 2;
	Listener->NotifyParticipantAudioChannelClosed(Conference, Participant);
}

void FConferenceEventsHandler::HandleParticipantVideoOpened(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	if (IsOpen(Participant->VideoState))
	{
		return;
	}
	Participant->VideoState = 0;
	Listener->NotifyParticipantVideoChannelOpened(Conference, Participant);
	// The video handlers store no mute reason, so the opening event derives one from the flag: 2
	// when muted, 1 when not. A reason passed in while the channel was closed does not show up
	// here.
	Listener->NotifyParticipantVideoMuteChanged(Conference, Participant, Participant->bIsVideoMuted, Participant->bIsVideoMuted ? 2 : 1);
	// Reports a screencast change that HandleScreencastChanged could only store while the channel
	// was closed.
	Listener->NotifyParticipantScreencastChanged(Conference, Participant, Participant->bScreencast);
}

void FConferenceEventsHandler::HandleParticipantVideoClosed(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	if (!IsOpen(Participant->VideoState))
	{
		return;
	}
	Participant->VideoState = 2;
	Listener->NotifyParticipantVideoChannelClosed(Conference, Participant);
}

void FConferenceEventsHandler::HandleParticipantDataOpened(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	if (IsOpen(Participant->DataState))
	{
		return;
	}
	Participant->DataState = 0;
	Listener->NotifyParticipantDataChannelOpened(Conference, Participant);
}

void FConferenceEventsHandler::HandleParticipantDataClosed(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	if (!IsOpen(Participant->DataState))
	{
		return;
	}
	Participant->DataState = 2;
	// Opening does not set this again, so a channel that reopens starts out unsubscribed.
	Participant->bDataSubscribed = false;
	Listener->NotifyParticipantDataChannelClosed(Conference, Participant);
}

void FConferenceEventsHandler::HandleOwnSpeakingStarted(const FConferenceRef& Conference)
{
	// The speaking handlers do not check for repeats: each call stores the flag and raises the
	// event, even when the value stays the same.
	Conference->OwnParticipant->bIsSpeaking = true;
	Listener->NotifyUserSpeakingChanged(Conference, true);
}

void FConferenceEventsHandler::HandleOwnSpeakingStopped(const FConferenceRef& Conference)
{
	Conference->OwnParticipant->bIsSpeaking = false;
	Listener->NotifyUserSpeakingChanged(Conference, false);
}

void FConferenceEventsHandler::HandleParticipantSpeakingStarted(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	Participant->bIsSpeaking = true;
	Listener->NotifyParticipantSpeakingChanged(Conference, Participant, true);
}

void FConferenceEventsHandler::HandleParticipantSpeakingStopped(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	Participant->bIsSpeaking = false;
	Listener->NotifyParticipantSpeakingChanged(Conference, Participant, false);
}

// The client hears of a mute only while the channel is open; the records follow in every case.
void FConferenceEventsHandler::HandleParticipantAudioMuted(const FConferenceRef& Conference, const FParticipantRef& Participant, int32 Reason)
{
	// Repeats are recognized by the reason, not by the flag. With 2 stored, another mute with 2 is
	// dropped, while one with 3 is stored and reported although the participant is already muted.
	if (Participant->AudioMuteReason == Reason)
	{
		return;
	}
	Participant->bIsAudioMuted = true;
	Participant->AudioMuteReason = Reason;
	// A participant may have no incoming connection or no audio channel in it; the participant's
	// own fields then carry the mute alone.
	if (Participant->Links && Participant->Links->Audio)
	{
		Participant->Links->Audio->bMuted.store(1);
	}
	// Asked for after the records show the mute, and even if the channel is not open.
	ChannelService->CheckPopAudioStopped(Conference);
	if (IsOpen(Participant->AudioState))
	{
		Listener->NotifyParticipantAudioMuteChanged(Conference, Participant, true, Reason);
	}
}

void FConferenceEventsHandler::HandleParticipantAudioUnmuted(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	// Reason 1 marks the unmuted state in the record, so an unmute that finds it there has nothing
	// to change.
	if (Participant->AudioMuteReason == 1)
	{
		return;
	}
	Participant->bIsAudioMuted = false;
	Participant->AudioMuteReason = 1;
	if (Participant->Links && Participant->Links->Audio)
	{
		Participant->Links->Audio->bMuted.store(0);
	}
	ChannelService->CheckPopAudioStarted(Conference);
	if (IsOpen(Participant->AudioState))
	{
		Listener->NotifyParticipantAudioMuteChanged(Conference, Participant, false, 1);
	}
}

void FConferenceEventsHandler::HandleParticipantVideoMuted(const FConferenceRef& Conference, const FParticipantRef& Participant, int32 Reason)
{
	// Unlike audio, video compares the flag, so a second mute is dropped even when its reason
	// differs.
	if (Participant->bIsVideoMuted)
	{
		return;
	}
	Participant->bIsVideoMuted = true;
	if (Participant->Links && Participant->Links->Video)
	{
		Participant->Links->Video->bMuted.store(1);
	}
	if (IsOpen(Participant->VideoState))
	{
		Listener->NotifyParticipantVideoMuteChanged(Conference, Participant, true, Reason);
	}
}

void FConferenceEventsHandler::HandleParticipantVideoUnmuted(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	if (!Participant->bIsVideoMuted)
	{
		return;
	}
	Participant->bIsVideoMuted = false;
	if (Participant->Links && Participant->Links->Video)
	{
		Participant->Links->Video->bMuted.store(0);
	}
	if (IsOpen(Participant->VideoState))
	{
		// The same reason that the opening event gives for video that is not muted.
		Listener->NotifyParticipantVideoMuteChanged(Conference, Participant, false, 1);
	}
}

void FConferenceEventsHandler::HandleScreencastChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bScreencast)
{
	if (Participant->bScreencast == bScreencast)
	{
		return;
	}
	Participant->bScreencast = bScreencast;
	// The screencast follows the video channel's state: while that is closed the flag is only
	// stored, and HandleParticipantVideoOpened reports it.
	if (IsOpen(Participant->VideoState))
	{
		Listener->NotifyParticipantScreencastChanged(Conference, Participant, bScreencast);
	}
}

void FConferenceEventsHandler::HandleSttTextReceived(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingConnection>& Connection, const FString& Text)
{
	// Text that arrives after the speech channel has gone from the connection, as
	// HandleParticipantSttFailed leaves it, is dropped.
	if (Connection && Connection->Stt)
	{
		Listener->NotifySttTextReceived(Conference, Participant, Connection->Stt, Text);
	}
}

// Channel failures: the failed channel leaves its connection record after its event; a record the
// own participant (or the participant) refers to goes with its last channel. A channel the record
// no longer holds raises nothing.
template <typename TConnection>
void FConferenceEventsHandler::ForgetIfEmpty(TStrongPtr<TConnection>& Held, const TStrongPtr<TConnection>& Connection)
{
	// Compared by identity, so a participant that already refers to another connection, or to
	// none, keeps what it has. Connection must not be null, since it is dereferenced when the two
	// match; the callers check that first.
	if (Held.Get() == Connection.Get() && Connection->IsEmpty())
	{
		Held.Reset();
	}
}

void FConferenceEventsHandler::HandleOwnAudioFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingConnection>& Connection, int32 Code)
{
	if (!Connection || !Connection->Audio)
	{
		return;
	}
	// Connection may refer to the very pointer that the callback or ForgetIfEmpty clears, so this
	// copy keeps the record alive to the end of the method.
	const TStrongPtr<FOutgoingConnection> Held = Connection;
	Listener->NotifyOwnAudioChannelFailed(Conference, Held->Audio, Code);
	Held->Audio.Reset();
	// With audio and video in one record, an audio failure leaves the record in place for the
	// video; if video then fails too, the own participant's pointer is cleared.
	ForgetIfEmpty(Conference->OwnParticipant->Channels, Held);
}

void FConferenceEventsHandler::HandleOwnDataFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingConnection>& Connection, int32 Code)
{
	if (!Connection || !Connection->Data)
	{
		return;
	}
	const TStrongPtr<FOutgoingConnection> Held = Connection;
	Listener->NotifyOwnDataChannelFailed(Conference, Held->Data, Code);
	Held->Data.Reset();
	ForgetIfEmpty(Conference->OwnParticipant->Channels, Held);
}

void FConferenceEventsHandler::HandleOwnVideoFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingConnection>& Connection, int32 Code)
{
	if (!Connection || !Connection->Video)
	{
		return;
	}
	const TStrongPtr<FOutgoingConnection> Held = Connection;
	Listener->NotifyOwnVideoChannelFailed(Conference, Held->Video, Code);
	Held->Video.Reset();
	ForgetIfEmpty(Conference->OwnParticipant->Channels, Held);
}

void FConferenceEventsHandler::HandleParticipantAudioFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingConnection>& Connection, int32 Code)
{
	// The same steps as for the own channels, but on the participant's Links. AudioState is not
	// touched and no closed event is raised here.
	if (!Connection || !Connection->Audio)
	{
		return;
	}
	const TStrongPtr<FIncomingConnection> Held = Connection;
	Listener->NotifyParticipantAudioChannelFailed(Conference, Participant, Held->Audio, Code);
	Held->Audio.Reset();
	ForgetIfEmpty(Participant->Links, Held);
}

void FConferenceEventsHandler::HandleParticipantDataFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingConnection>& Connection, int32 Code)
{
	if (!Connection || !Connection->Data)
	{
		return;
	}
	const TStrongPtr<FIncomingConnection> Held = Connection;
	Listener->NotifyParticipantDataChannelFailed(Conference, Participant, Held->Data, Code);
	Held->Data.Reset();
	ForgetIfEmpty(Participant->Links, Held);
}

void FConferenceEventsHandler::HandleParticipantSttFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingConnection>& Connection, int32 Code)
{
	if (!Connection || !Connection->Stt)
	{
		return;
	}
	const TStrongPtr<FIncomingConnection> Held = Connection;
	Listener->NotifyParticipantSttChannelFailed(Conference, Participant, Held->Stt, Code);
	Held->Stt.Reset();
	ForgetIfEmpty(Participant->Links, Held);
}

void FConferenceEventsHandler::HandleParticipantVideoFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingConnection>& Connection, int32 Code)
{
	if (!Connection || !Connection->Video)
	{
		return;
	}
	const TStrongPtr<FIncomingConnection> Held = Connection;
	// The callback receives a reference to the pointer inside the record, which is why the reset
	// has to wait until it returns.
	Listener->NotifyParticipantVideoChannelFailed(Conference, Participant, Held->Video, Code);
	Held->Video.Reset();
	ForgetIfEmpty(Participant->Links, Held);
}
} // namespace LibRtc
