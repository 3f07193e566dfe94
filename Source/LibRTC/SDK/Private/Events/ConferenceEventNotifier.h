// The last link of the event chain: for each event it writes the event's log line (core category,
// before or after the callback as the event has it) and calls the client callback the conference
// stores for it, with the conference's SessionId and ConferenceId in front of the event's own
// arguments. It keeps no state: everything is in the conference record.
//
// Threads: as IConferenceEventListener says. Each event calls a copy of its entry, taken under the
// entry's own lock for the entries that other threads reach, and holds no lock of the library
// while the client's callable runs.
#pragma once

#include "Conferences/Conference.h"
#include "CoreTypes.h"
#include "Events/ConferenceEventListener.h"
#include "Registry/ServiceRegistry.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
// FConferenceEventsHandler owns this object through a strong pointer but calls it as an
// IConferenceEventListener, so a new event has to be added to that interface as well as here. The
// notes below tell what the handler has already done to the records when it makes the call, and
// what it does after the call returns.
class FConferenceEventNotifier : public IConferenceEventListener
{
public:
	~FConferenceEventNotifier() override = default;

	virtual void NotifyConnectionEstablished(const FConferenceRef& Conference) override;
	virtual void NotifyConnectionTerminated(const FConferenceRef& Conference) override;
	// The handler closes the frame gate before this call and deletes the conference from the
	// storage after it, so the storage still has the record while the client hears of the error.
	virtual void NotifyError(const FConferenceRef& Conference, int32 Code, const FString& Message) override;
	// Comes before the migration start subscribers are told.
	virtual void NotifyMigrationStarted(const FConferenceRef& Conference, const FString& Url, const FString& Ticket) override;
	virtual void NotifyMigrationFinished(const FConferenceRef& Conference, int32 Code) override;
	virtual void NotifyReconnectionStarted(const FConferenceRef& Conference, int32 Code) override;
	virtual void NotifyReconnectionFinished(const FConferenceRef& Conference, int32 Code) override;
	// The one event with an answer. True makes the handler mark a force reconnect as pending and
	// drop further requests while the mark stands; false makes it fail the conference with
	// ServerUnavailable and delete it.
	virtual bool NotifyForceReconnectRequested(const FConferenceRef& Conference) override;
	virtual void NotifyAudioSendingStateChanged(const FConferenceRef& Conference, const FControlSecondaryState& State) override;
	virtual void NotifySignalingConnected(const FConferenceRef& Conference, const FConferenceEndInfo& EndInfo) override;
	// The handler reports one join at a time, as an array of one, once the participant is in the
	// conference's set.
	virtual void NotifyParticipantsJoined(const FConferenceRef& Conference, const TArray<FParticipantRef>& Participants) override;
	// Carries ids, not records. The handler removes the participant from the conference's set only
	// after this returns.
	virtual void NotifyParticipantsLeft(const FConferenceRef& Conference, const TArray<FString>& ParticipantIds) override;
	// The connection record still holds Channel during the call and lets go of it right after, so
	// code that needs the channel for longer must keep its own strong pointer.
	virtual void NotifyParticipantAudioChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingAudioChannel>& Channel, int32 Code) override;
	virtual void NotifyOwnAudioChannelFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingAudioChannel>& Channel, int32 Code) override;
	virtual void NotifyOwnAudioMuteChangedRemotely(const FConferenceRef& Conference, bool bMuted) override;
	virtual void NotifyUserSpeakingChanged(const FConferenceRef& Conference, bool bSpeaking) override;
	virtual void NotifyParticipantAudioChannelOpened(const FConferenceRef& Conference, const FParticipantRef& Participant) override;
	virtual void NotifyParticipantAudioChannelClosed(const FConferenceRef& Conference, const FParticipantRef& Participant) override;
	// An unmute comes from the handler with Reason 1. The event also follows each opened event
	// with the state stored so far, so it does not always mean that something changed.
	virtual void NotifyParticipantAudioMuteChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bMuted,
		int32 Reason) override;
	// Can repeat a value: the handler stores the speaking flag and calls this without comparing it
	// with the old one.
	virtual void NotifyParticipantSpeakingChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bSpeaking) override;
	virtual void NotifyPushAudioStarted(const FConferenceRef& Conference) override;
	virtual void NotifyPushAudioStopped(const FConferenceRef& Conference) override;
	virtual void NotifyPopAudioStarted(const FConferenceRef& Conference) override;
	virtual void NotifyPopAudioStopped(const FConferenceRef& Conference) override;
	virtual void NotifyAudioFrameReceived(const FConferenceRef& Conference, const FString& ParticipantId, const FAudioFrame& Frame) override;
	virtual void NotifyDataChannelStateChanged(const FConferenceRef& Conference, uint64 Size) override;
	virtual void NotifyOwnDataChannelFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingDataChannel>& Channel, int32 Code) override;
	virtual void NotifyDataReceived(const FConferenceRef& Conference, const FString& SenderId, const TArray<uint8>& Data) override;
	virtual void NotifyDataChunkReceived(const FConferenceRef& Conference, const FString& SenderId, const TArray<uint8>& Data) override;
	virtual void NotifyParticipantDataChannelOpened(const FConferenceRef& Conference, const FParticipantRef& Participant) override;
	// The participant's bDataSubscribed is already false here.
	virtual void NotifyParticipantDataChannelClosed(const FConferenceRef& Conference, const FParticipantRef& Participant) override;
	virtual void NotifyParticipantDataChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingDataChannel>& Channel, int32 Code) override;
	virtual void NotifyParticipantSttChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingSttChannel>& Channel, int32 Code) override;
	virtual void NotifySttTextReceived(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingSttChannel>& Channel, const FString& Text) override;
	virtual void NotifyParticipantVideoChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingVideoChannel>& Channel, int32 Code) override;
	virtual void NotifyOwnVideoChannelFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingVideoChannel>& Channel, int32 Code) override;
	virtual void NotifyOwnVideoMuteChangedRemotely(const FConferenceRef& Conference, bool bMuted) override;
	// Frame is a non-const reference to a unique_ptr, so the callee may move the frame out; a
	// caller must be ready to find the pointer empty afterwards.
	virtual void NotifyVideoFrameReceived(const FConferenceRef& Conference, const FString& ParticipantId, const FParticipantRef& Participant,
		std::unique_ptr<FDecodedVideoFrame>& Frame) override;
	virtual void NotifyParticipantVideoChannelOpened(const FConferenceRef& Conference, const FParticipantRef& Participant) override;
	virtual void NotifyParticipantVideoChannelClosed(const FConferenceRef& Conference, const FParticipantRef& Participant) override;
	virtual void NotifyParticipantVideoMuteChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bMuted,
		int32 Reason) override;
	virtual void NotifyParticipantScreencastChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bScreencast) override;

	// Weak because a strong pointer to itself would keep the object alive for good.
	TWeakRef<FConferenceEventNotifier> WeakSelf;
};

// Declared in the header so that code asking for the service sees this specialization before the
// general template could be instantiated for the type.
template <>
void BuildService<FConferenceEventNotifier>(TStrongPtr<FConferenceEventNotifier>& Slot);
} // namespace LibRtc
