// Moves a live conference to another media server when the media service tells the client to
// transfer (or after an accepted force reconnect): snapshots what the client has in the old
// conference, puts a new conference record in its place under the same key, re-routes both
// conferences' callbacks so that the client sees one uninterrupted conference, joins the new one,
// publishes the own channels and resubscribes the participants' channels there, leaves the old one
// (first in Phased mode, last in Smooth mode) and reports only what differs at the end. A migration
// that has not ended after MigrationTimeoutSeconds of the session's ticked time is cancelled (own
// channels not yet answered) or finished with what was restored.
//
// A registry service; the notification bridge and the connection manager hold it. Game thread
// only, inside the LibRtc tick: its completions, ticker and callbacks come there too. Only the two
// frame-gate wrappers it installs on the old conference run on media threads (FMigrationFrameGate).
// The callables it hands out hold the manager by plain pointer (it lives as long as the registry)
// and the new conference weakly; the time-out ticker holds the manager weakly too.
#pragma once

#include "Channels/ChannelLinks.h"
#include "Conferences/Conference.h"
#include "Migration/MigrationSnapshot.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FChannelService;
class FConferenceEventNotifier;
class FConferenceEventsHandler;
class FConferenceService;
class FConferenceStorage;
class FConnectionService;
class FSessionRegistry;

// The three link registries a migration redirects and refreshes.
struct FMigrationLinks
{
	TStrongPtr<FAudioChannelLinks> Audio;
	TStrongPtr<FDataChannelLinks> Data;
	TStrongPtr<FVideoChannelLinks> Video;
};

class FMigrationManager
{
public:
	// How long a migration may run, in seconds of the session's ticked time.
	static constexpr float MigrationTimeoutSeconds = 10.0f;

	// Without services: only for test doubles that override MigrateConference.
	FMigrationManager() = default;
	FMigrationManager(TStrongPtr<FConnectionService> InConnectionService, TStrongPtr<FConferenceStorage> InStorage, FMigrationLinks InLinks,
		TStrongPtr<FConferenceEventsHandler> InEventsHandler, TStrongPtr<FConferenceEventNotifier> InEventNotifier,
		TStrongPtr<FSessionRegistry> InSessionRegistry, TStrongPtr<FChannelService> InChannelService,
		TStrongPtr<FConferenceService> InConferenceService);
	virtual ~FMigrationManager();

	// Starts moving Conference to the media server at Url with Ticket. Refused (a Warning, nothing
	// reported) for a conference already replaced, one already migrating, or the same URL and ticket
	// (ASCII case ignored); with migration mode Disabled the client gets migration-finished and then
	// the conference error, both 4008, and the conference is deleted.
	virtual void MigrateConference(const TStrongPtr<FConference>& Conference, const FString& MediaServerUrl, const FString& Ticket);

	TWeakRef<FMigrationManager> WeakSelf;

private:
	using FConferenceRef = TStrongPtr<FConference>;
	using FSnapshotRef = TStrongPtr<FMigrationSnapshot>;
	using FContinuation = TCallable<void()>;

	// Gives the client's callbacks back and ends the migration, reporting nothing.
	void CancelMigration(const FConferenceRef& Conference);
	// Ends the migration: the differences, then migration-finished with 0.
	void FinishMigration(const FConferenceRef& Conference);

	// The state machine (MigrationManager.cpp).
	FSnapshotRef MakeSnapshot(const FConferenceRef& Conference) const;
	static void CloneOwnConnection(const FConference& Old, FConference& New);
	void JoinNewConference(const FConferenceRef& Conference);
	void OnJoinNewConferenceCompleted(const FConferenceRef& Conference, int32 Code, const FString& Message);
	void LeaveOldConference(const FConferenceRef& OldConference, FContinuation Continuation);
	static bool IsMigrationComplete(const FMigrationSnapshot& Snapshot);
	void CompleteMigration(const FConferenceRef& Conference);
	void OnMigrationTimeout(const TWeakRef<FConference>& WeakConference);
	// Cancels, then migration-finished and the conference error with Code.
	void FailMigration(const FConferenceRef& Conference, int32 Code, const FString& Message);
	double Now(const FConference& Conference) const;

	// The channels and the re-routed events (MigrationChannels.cpp).
	void ReplaceNewConferenceCallbacks(const FConferenceRef& Conference);
	static void SuppressOldConferenceCallbacks(FConference& OldConference, const FMigrationSnapshot& Snapshot);
	void PublishOwnChannels(const FConferenceRef& Conference, const FSnapshotRef& Snapshot);
	void OnOwnChannelPublished(const FConferenceRef& Conference, EChannelMedia Media, const TStrongPtr<FOutgoingConnection>& Own, int32 Code);
	void OnChannelOpened(const FConferenceRef& Conference, EChannelMedia Media, const FString& ParticipantId);
	bool ResubscribeIfExpected(const FConferenceRef& Conference, FMigrationSnapshot& Snapshot, EChannelMedia Media, const FString& ParticipantId);
	void OnResubscribed(const FConferenceRef& Conference, const FSnapshotRef& Snapshot, EChannelMedia Media,
		const TStrongPtr<FParticipant>& Participant, const TStrongPtr<FIncomingConnection>& Links, int32 Code);
	void ReportParticipantChannelFailed(const FConferenceRef& Conference, EChannelMedia Media, const TStrongPtr<FParticipant>& Participant,
		const TStrongPtr<FIncomingConnection>& Links, int32 Code);
	void CheckCompletion(const FConferenceRef& Conference);

	TStrongPtr<FConnectionService> ConnectionService;
	TStrongPtr<FConferenceStorage> Storage;
	FMigrationLinks Links;
	TStrongPtr<FConferenceEventsHandler> EventsHandler;
	TStrongPtr<FConferenceEventNotifier> EventNotifier;
	TStrongPtr<FSessionRegistry> SessionRegistry;
	TStrongPtr<FChannelService> ChannelService;
	TStrongPtr<FConferenceService> ConferenceService;
};

template <>
void BuildService<FMigrationManager>(TStrongPtr<FMigrationManager>& Slot);
} // namespace LibRtc
