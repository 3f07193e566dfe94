/*
 * Routes the media client's events to the objects that act on them. Conference and participant
 * changes go to the events handler; data messages, data channel state, reconnection progress and
 * signalling reports go straight to the notifier; a reconnected media connection goes to the
 * connection service. Migration takes two steps: the client's transfer request enters the handler,
 * whose migration-start subscribers include the delegate that calls the migration manager. The
 * callables capture strong pointers to their targets and not the bridge, so they do not depend on
 * its lifetime. Setup and Teardown are meant to be called in pairs.
 */
#include "Events/NotificationBridge.h"

#include "Migration/MigrationManager.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Services/ConnectionService.h"
#include "Misc/TraceScope.h"

#include <utility>

namespace LibRtc
{
// Fetches the five collaborators from the service registry and moves them into the new bridge, so
// the bridge takes over these references. Building it registers nothing with the client; that
// waits for Setup.
template <>
void BuildService<FNotificationBridge>(TStrongPtr<FNotificationBridge>& Slot)
{
	TStrongPtr<FConferenceEventNotifier> EventNotifier = GetService<FConferenceEventNotifier>();
	TStrongPtr<FMigrationManager> MigrationManager = GetService<FMigrationManager>();
	TStrongPtr<FConferenceEventsHandler> EventsHandler = GetService<FConferenceEventsHandler>();
	TStrongPtr<FMediaServiceClient> MediaServiceClient = GetService<FMediaServiceClient>();
	TStrongPtr<FConnectionService> ConnectionService = GetService<FConnectionService>();
	Slot = MakeStrong<FNotificationBridge>(std::move(EventNotifier), std::move(MigrationManager), std::move(EventsHandler),
		std::move(MediaServiceClient), std::move(ConnectionService));
}

// Only stores the pointers. The events handler and the media client must not be null, because
// Setup and Teardown dereference both.
FNotificationBridge::FNotificationBridge(TStrongPtr<FConferenceEventNotifier> InEventNotifier,
	TStrongPtr<FMigrationManager> InMigrationManager, TStrongPtr<FConferenceEventsHandler> InEventsHandler,
	TStrongPtr<FMediaServiceClient> InMediaServiceClient, TStrongPtr<FConnectionService> InConnectionService)
	: EventNotifier(std::move(InEventNotifier))
	, MigrationManager(std::move(InMigrationManager))
	, EventsHandler(std::move(InEventsHandler))
	, MediaServiceClient(std::move(InMediaServiceClient))
	, ConnectionService(std::move(InConnectionService))
{
}

// Defaulted here, where the included headers supply the service types that the class header only
// forward-declares. It unregisters nothing: callables still installed in the client keep their
// targets until Teardown replaces them.
FNotificationBridge::~FNotificationBridge() = default;

// Does not test bSetUp, so the caller keeps the order: a second call without a Teardown between
// would add the migration delegate to the subscribers again.
void FNotificationBridge::Setup()
{
	FTraceScope Scope("LibRtc::FNotificationBridge::Setup");
	FMigrationStartSubscribers::FDelegate Migrate;
	// Captures the manager itself and not this. The delegate returns true whatever comes of
	// MigrateConference, whose outcome is not passed back to the handler.
	Migrate.BindLambda([Manager = MigrationManager](const FConferencePtr& Conference, const FString& Url, const FString& Ticket) {
		Manager->MigrateConference(Conference, Url, Ticket);
		return true;
	});
	// The subscriber list now holds the delegate, and with it a strong reference to the migration
	// manager, until Teardown clears the list.
	EventsHandler->GetMigrationStartSubscribers().Add(Migrate);

	FMediaServiceClient& Client = *MediaServiceClient;
	// Local copies let the lambdas below capture the pointers by value. Capturing the members
	// directly would capture this and tie each callable to the bridge's lifetime.
	const TStrongPtr<FConferenceEventsHandler> Handler = EventsHandler;
	const TStrongPtr<FConferenceEventNotifier> Notifier = EventNotifier;

	Client.SetOnConferenceError([Handler](const FConferencePtr& Conference, int32 Code, const FString& Message) {
		Handler->HandleConferenceFailed(Conference, Code, Message);
	});
	Client.SetOnParticipantAudioMuted([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant, int32 Reason) {
		Handler->HandleParticipantAudioMuted(Conference, Participant, Reason);
	});
	Client.SetOnParticipantAudioUnmuted([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantAudioUnmuted(Conference, Participant);
	});
	Client.SetOnOwnAudioMutedRemotely([Handler](const FConferencePtr& Conference) { Handler->HandleOwnAudioMutedRemotely(Conference); });
	Client.SetOnOwnAudioUnmutedRemotely([Handler](const FConferencePtr& Conference) { Handler->HandleOwnAudioUnmutedRemotely(Conference); });
	Client.SetOnScreencastChanged([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant, bool bScreencast) {
		Handler->HandleScreencastChanged(Conference, Participant, bScreencast);
	});
	// The client names no channel: the failed one is in the own participant's channel set, or in the
	// participant's links.
	Client.SetOnOwnAudioChannelFailed([Handler](const FConferencePtr& Conference, int32 Code) {
		// The channel set is read when the event fires, not during Setup, so the handler gets the
		// one the own participant has at that moment. OwnParticipant must be set by then; the same
		// holds for the video and data failures below.
		Handler->HandleOwnAudioFailed(Conference, Conference->OwnParticipant->Channels, Code);
	});
	Client.SetOnOwnVideoChannelFailed([Handler](const FConferencePtr& Conference, int32 Code) {
		Handler->HandleOwnVideoFailed(Conference, Conference->OwnParticipant->Channels, Code);
	});
	Client.SetOnOwnDataChannelFailed([Handler](const FConferencePtr& Conference, int32 Code) {
		Handler->HandleOwnDataFailed(Conference, Conference->OwnParticipant->Channels, Code);
	});
	Client.SetOnParticipantVideoMuted([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant, int32 Reason) {
		Handler->HandleParticipantVideoMuted(Conference, Participant, Reason);
	});
	Client.SetOnParticipantVideoUnmuted([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantVideoUnmuted(Conference, Participant);
	});
	Client.SetOnOwnVideoMutedRemotely([Handler](const FConferencePtr& Conference) { Handler->HandleOwnVideoMutedRemotely(Conference); });
	Client.SetOnOwnVideoUnmutedRemotely([Handler](const FConferencePtr& Conference) { Handler->HandleOwnVideoUnmutedRemotely(Conference); });
	Client.SetOnForceReconnectRequested([Handler](const FConferencePtr& Conference) { Handler->HandleForceReconnectRequested(Conference); });
	Client.SetOnParticipantSttFailed([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant, int32 Code) {
		// Links is likewise read from the participant at event time, so Participant must not be
		// null here, nor in the other callables that pass its links.
		Handler->HandleParticipantSttFailed(Conference, Participant, Participant->Links, Code);
	});
	Client.SetOnParticipantAudioChannelFailed([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant, int32 Code) {
		Handler->HandleParticipantAudioFailed(Conference, Participant, Participant->Links, Code);
	});
	Client.SetOnParticipantVideoChannelFailed([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant, int32 Code) {
		Handler->HandleParticipantVideoFailed(Conference, Participant, Participant->Links, Code);
	});
	Client.SetOnSttTextReceived([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant, const FString& Text) {
		Handler->HandleSttTextReceived(Conference, Participant, Participant->Links, Text);
	});
	// First half of the migration path: only the address and the ticket are taken out of the
	// message, and they are the same two values that the Migrate delegate above receives after the
	// conference.
	Client.SetOnTransferRequested([Handler](const FConferencePtr& Conference, const FTransferMessage& Message) {
		Handler->HandleMigrationStarted(Conference, Message.Url, Message.Ticket);
	});
	Client.SetOnControlSecondary([Handler](const FConferencePtr& Conference, const FControlSecondaryState& State) {
		Handler->HandleControlSecondary(Conference, State);
	});
	Client.SetOnParticipantAudioOpened([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantAudioOpened(Conference, Participant);
	});
	Client.SetOnParticipantAudioClosed([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantAudioClosed(Conference, Participant);
	});
	Client.SetOnParticipantVideoOpened([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantVideoOpened(Conference, Participant);
	});
	Client.SetOnParticipantVideoClosed([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantVideoClosed(Conference, Participant);
	});
	Client.SetOnParticipantDataOpened([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantDataOpened(Conference, Participant);
	});
	Client.SetOnParticipantDataClosed([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantDataClosed(Conference, Participant);
	});
	Client.SetOnParticipantJoinedEvent([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantJoined(Conference, Participant);
	});
	Client.SetOnParticipantLeftEvent([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantLeft(Conference, Participant);
	});
	// Goes to the notifier directly, without passing through the events handler.
	Client.SetOnDataChannelReady([Notifier](const FConferencePtr& Conference, uint64 Size) {
		Notifier->NotifyDataChannelStateChanged(Conference, Size);
	});
	// The message's first identifier is its sender.
	Client.SetOnDataReceived([Notifier](const FConferencePtr& Conference, const TArray<FString>& Identifiers, const TArray<uint8>& Data) {
		// Identifiers {"a", "b"} give the sender "a". An empty array gives an empty sender, and
		// the data is still delivered; the test keeps index 0 from being read when there is none.
		Notifier->NotifyDataReceived(Conference, Identifiers.Num() > 0 ? Identifiers[0] : FString(), Data);
	});
	// The one event handled by the connection service, which receives the media connection along
	// with the conference whose state it is to recover.
	Client.SetOnReconnected([Connection = ConnectionService](const FConferencePtr& Conference, const TStrongPtr<IRtcpMediaConnection>& Media) {
		Connection->RecoverConferenceState(Conference, Media);
	});
	Client.SetOnOwnSpeakingStarted([Handler](const FConferencePtr& Conference) { Handler->HandleOwnSpeakingStarted(Conference); });
	Client.SetOnOwnSpeakingStopped([Handler](const FConferencePtr& Conference) { Handler->HandleOwnSpeakingStopped(Conference); });
	Client.SetOnParticipantSpeakingStarted([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantSpeakingStarted(Conference, Participant);
	});
	Client.SetOnParticipantSpeakingStopped([Handler](const FConferencePtr& Conference, const FParticipantPtr& Participant) {
		Handler->HandleParticipantSpeakingStopped(Conference, Participant);
	});
	// Start and finish of a reconnection both bypass the handler and carry the client's code
	// unchanged.
	Client.SetOnReconnectionStarted([Notifier](const FConferencePtr& Conference, int32 Code) { Notifier->NotifyReconnectionStarted(Conference, Code); });
	Client.SetOnReconnectionFinished([Notifier](const FConferencePtr& Conference, int32 Code) {
		Notifier->NotifyReconnectionFinished(Conference, Code);
	});
	Client.SetOnSignalingConnectionEstablished([Notifier](const FConferencePtr& Conference, const FCandidateReport& Report) {
		// The end-info type serves here as the carrier of a connection report. Just these five
		// fields are filled from the report; anything else in it keeps its default-constructed
		// value.
		FConferenceEndInfo EndInfo;
		EndInfo.bUseLocalPeerAddress = Report.bUseLocalPeerAddress;
		EndInfo.RegionName = Report.RegionName;
		EndInfo.LocalPeerAddressStatus = Report.LocalPeerAddressStatus;
		EndInfo.MediaServerIpv4Status = Report.MediaServerIpv4Status;
		EndInfo.MediaServerIpv6Status = Report.MediaServerIpv6Status;
		Notifier->NotifySignalingConnected(Conference, EndInfo);
	});
	// Set last, so that IsSetUp turns true only once the callables and the migration delegate are
	// in place.
	bSetUp = true;
}

// Replacing the callables and clearing the subscribers also drops the strong references captured
// in them. Clear empties the whole migration-start list, so a subscriber added by other code goes
// too.
void FNotificationBridge::Teardown()
{
	FTraceScope Scope("LibRtc::FNotificationBridge::Teardown");
	// Runs before anything is unbound, so the hook still sees the bridge connected and IsSetUp
	// unchanged.
	if (OnTeardownForTesting.IsSet())
	{
		OnTeardownForTesting.Invoke();
	}
	FMediaServiceClient& Client = *MediaServiceClient;
// Expanded once for each entry of the event list. For the name OnDataReceived it yields
// Client.SetOnDataReceived(FMediaServiceClient::FOnDataReceived()), which installs an empty
// callable; Position and Signature are unused. An event added to the list is therefore unbound
// here without further work, while Setup needs its own line for it.
#define LIBRTC_BRIDGE_UNBIND(Position, Name, Signature) Client.Set##Name(FMediaServiceClient::F##Name());
	LIBRTC_MEDIA_SERVICE_EVENTS(LIBRTC_BRIDGE_UNBIND)
#undef LIBRTC_BRIDGE_UNBIND
	EventsHandler->GetMigrationStartSubscribers().Clear();
	bSetUp = false;
}
} // namespace LibRtc
