// The first listener of conference events: it keeps the conference record in step with what
// happened (the participant set, each participant's mute, speaking and channel state, the own and
// participants' channel records), lets one force reconnect run at a time, asks the channel service
// for the server-imposed mutes and the push/pop audio checks, passes the migration start on to its
// subscribers, and hands every event on to the listener (the notifier) for the client.
//
// Game thread only; no lock is needed because the records it touches belong to that thread.
#pragma once

#include "Conferences/ConferenceStorage.h"
#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "Events/ConferenceEventListener.h"
#include "Events/ConferenceEventNotifier.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FChannelService;
struct FControlSecondaryState;

// Who hears that a conference starts moving to another media server: (conference, url, ticket).
// Broadcast from the last added to the first; an entry removed meanwhile goes when the broadcast ends.
using FMigrationStartSubscribers = TMultiDelegate<bool(const TStrongPtr<FConference>&, const FString&, const FString&)>;

class FConferenceEventsHandler
{
public:
	using FConferenceRef = TStrongPtr<FConference>;
	using FParticipantRef = TStrongPtr<FParticipant>;

	FConferenceEventsHandler(TStrongPtr<FConferenceEventNotifier> InEventNotifier, TStrongPtr<FConferenceStorage> InStorage,
		TStrongPtr<FChannelService> InChannelService);
	// Tests: events go to Listener in place of the notifier.
	FConferenceEventsHandler(IConferenceEventListener& Listener, TStrongPtr<FConferenceStorage> InStorage,
		TStrongPtr<FChannelService> InChannelService);
	virtual ~FConferenceEventsHandler();

	// Closes the conference's frame gate (waiting for a frame callback inside), raises the error
	// event with Result and Message, and deletes the conference from the storage.
	virtual void HandleConferenceFailed(const FConferenceRef& Conference, int32 Result, const FString& Message);
	void HandleConferenceFailed(const FConferenceRef& Conference, EResultCode Result, const FString& Message)
	{
		HandleConferenceFailed(Conference, static_cast<int32>(Result), Message);
	}
	virtual void HandleMigrationStarted(const FConferenceRef& Conference, const FString& Url, const FString& Ticket);
	virtual void HandleForceReconnectRequested(const FConferenceRef& Conference);
	virtual void HandleControlSecondary(const FConferenceRef& Conference, const FControlSecondaryState& State);
	virtual void HandleParticipantJoined(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleParticipantLeft(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleOwnAudioMutedRemotely(const FConferenceRef& Conference);
	virtual void HandleOwnAudioUnmutedRemotely(const FConferenceRef& Conference);
	virtual void HandleParticipantAudioOpened(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleParticipantAudioClosed(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleOwnSpeakingStarted(const FConferenceRef& Conference);
	virtual void HandleOwnSpeakingStopped(const FConferenceRef& Conference);
	virtual void HandleParticipantAudioMuted(const FConferenceRef& Conference, const FParticipantRef& Participant, int32 Reason);
	virtual void HandleParticipantAudioUnmuted(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleScreencastChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bScreencast);
	virtual void HandleParticipantSpeakingStarted(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleParticipantSpeakingStopped(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleOwnAudioFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingConnection>& Connection, int32 Code);
	virtual void HandleParticipantAudioFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingConnection>& Connection, int32 Code);
	virtual void HandleParticipantDataOpened(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleParticipantDataClosed(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleOwnDataFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingConnection>& Connection, int32 Code);
	virtual void HandleParticipantDataFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingConnection>& Connection, int32 Code);
	virtual void HandleParticipantSttFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingConnection>& Connection, int32 Code);
	virtual void HandleSttTextReceived(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingConnection>& Connection, const FString& Text);
	virtual void HandleOwnVideoMutedRemotely(const FConferenceRef& Conference);
	virtual void HandleOwnVideoUnmutedRemotely(const FConferenceRef& Conference);
	virtual void HandleParticipantVideoOpened(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleParticipantVideoClosed(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleParticipantVideoMuted(const FConferenceRef& Conference, const FParticipantRef& Participant, int32 Reason);
	virtual void HandleParticipantVideoUnmuted(const FConferenceRef& Conference, const FParticipantRef& Participant);
	virtual void HandleOwnVideoFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingConnection>& Connection, int32 Code);
	virtual void HandleParticipantVideoFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingConnection>& Connection, int32 Code);
	virtual FMigrationStartSubscribers& GetMigrationStartSubscribers() { return MigrationStartSubscribers; }

	// Test seam: told of every failed conference before it leaves the storage.
	TCallable<void(const FConference&, EResultCode, const FString&)> OnConferenceFailedForTesting;

private:
	// The own channel set that the conference's own participant refers to, when it is Connection.
	template <typename TConnection>
	static void ForgetIfEmpty(TStrongPtr<TConnection>& Held, const TStrongPtr<TConnection>& Connection);

	TStrongPtr<FConferenceEventNotifier> EventNotifier;
	// The notifier, or a test's listener.
	IConferenceEventListener* Listener = nullptr;
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FChannelService> ChannelService;
	FMigrationStartSubscribers MigrationStartSubscribers;
};

template <>
void BuildService<FConferenceEventsHandler>(TStrongPtr<FConferenceEventsHandler>& Slot);
} // namespace LibRtc
