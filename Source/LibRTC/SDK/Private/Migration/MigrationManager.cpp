// The migration's state machine: the checks, the snapshot, the conference swap, the join and the
// leave, the time-out, cancelling and finishing. The channel work and the re-routed callbacks are
// in MigrationChannels.cpp.
#include "Migration/MigrationManager.h"

#include "Conferences/ConferenceStorage.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Logging/LibRtcLog.h"
#include "Migration/MigrationLog.h"
#include "Logging/LogRedaction.h"
#include "Misc/TraceScope.h"
#include "Services/ChannelService.h"
#include "Services/ConferenceService.h"
#include "Services/ConnectionService.h"
#include "Sessions/SessionRegistry.h"

#include <utility>

namespace LibRtc
{
namespace
{
	// Both texts empty, or equal ignoring ASCII case.
	bool SameMigrationText(const FString& A, const FString& B)
	{
		// An empty text matches only another empty one, so a request that drops the ticket counts
		// as a change and one that leaves an absent ticket absent does not.
		if (A.Len() == 0 || B.Len() == 0)
		{
			return A.Len() == B.Len();
		}
		return A == B;
	}

	// Adds one medium to an Expected state. The fields come in by reference, so the same code
	// fills the own state and a participant's state. A null record changes nothing, which keeps
	// Count equal to the number of presence flags set; the completion test compares these counts.
	template <typename TRecord>
	void AddPresence(bool& bHas, TStrongPtr<FChannelLinkHandle>& Handle, int32& Count, const TStrongPtr<TRecord>& Record)
	{
		if (Record)
		{
			bHas = true;
			Handle = Record->LinkHandle;
			++Count;
		}
	}

	// Clears PreviousOwnChannel of the conference's own link: only the new own channel stays linked.
	template <EChannelMedia TMedia>
	void ForgetPreviousOwnChannel(TChannelLinks<TMedia>* Registry, const FConference& Conference)
	{
		if (!Registry)
		{
			return;
		}
		TMaybe<typename TChannelLinks<TMedia>::FValue> Found =
			Registry->FindLink(EChannelDirection::Outgoing, Conference.SessionId, Conference.ConferenceId, FString());
		if (Found.HasValue())
		{
			// Value is a local copy of the stored link, so the reset takes effect only through the
			// UpdateLink call under the same key.
			typename TChannelLinks<TMedia>::FValue Value = Found.Get();
			Value.PreviousOwnChannel.Reset();
			Registry->UpdateLink(EChannelDirection::Outgoing, Conference.SessionId, Conference.ConferenceId, FString(), Value);
		}
	}
} // namespace

// Gathers the services from the registry and creates the manager in Slot.
template <>
void BuildService<FMigrationManager>(TStrongPtr<FMigrationManager>& Slot)
{
	TStrongPtr<FConnectionService> ConnectionService = GetService<FConnectionService>();
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	FMigrationLinks Links{GetService<FAudioChannelLinks>(), GetService<FDataChannelLinks>(), GetService<FVideoChannelLinks>()};
	TStrongPtr<FConferenceEventsHandler> EventsHandler = GetService<FConferenceEventsHandler>();
	TStrongPtr<FConferenceEventNotifier> EventNotifier = GetService<FConferenceEventNotifier>();
	TStrongPtr<FSessionRegistry> SessionRegistry = GetService<FSessionRegistry>();
	TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
	TStrongPtr<FConferenceService> ConferenceService = GetService<FConferenceService>();
	Slot = MakeStrong<FMigrationManager>(std::move(ConnectionService), std::move(Storage), std::move(Links), std::move(EventsHandler),
		std::move(EventNotifier), std::move(SessionRegistry), std::move(ChannelService), std::move(ConferenceService));
	// Can only be set once the strong pointer exists, hence not in the constructor. The time-out
	// ticker captures WeakSelf; if it stayed empty, Acquire would give nothing and no migration
	// would ever time out.
	Slot->WeakSelf = Slot;
}

FMigrationManager::FMigrationManager(TStrongPtr<FConnectionService> InConnectionService, TStrongPtr<FConferenceStorage> InStorage,
	FMigrationLinks InLinks, TStrongPtr<FConferenceEventsHandler> InEventsHandler, TStrongPtr<FConferenceEventNotifier> InEventNotifier,
	TStrongPtr<FSessionRegistry> InSessionRegistry, TStrongPtr<FChannelService> InChannelService,
	TStrongPtr<FConferenceService> InConferenceService)
	: ConnectionService(std::move(InConnectionService))
	, Storage(std::move(InStorage))
	, Links(std::move(InLinks))
	, EventsHandler(std::move(InEventsHandler))
	, EventNotifier(std::move(InEventNotifier))
	, SessionRegistry(std::move(InSessionRegistry))
	, ChannelService(std::move(InChannelService))
	, ConferenceService(std::move(InConferenceService))
{
}

FMigrationManager::~FMigrationManager() = default;

// Reads the session's tick clock in seconds. Without a session registry it gives 0.0, so the
// elapsed time logged at the end is 0 as well.
double FMigrationManager::Now(const FConference& Conference) const
{
	return SessionRegistry ? SessionRegistry->GetTickService(Conference.SessionId)->GetCurrentTime() : 0.0;
}

// The order of the steps matters. The refusals come first, while nothing has changed. Then the
// snapshot saves the client's callbacks, the new record replaces the old one in storage, and only
// after that are both conferences' callbacks exchanged. The ticker is armed before the first
// network step, so a leave or join that gets no answer is still bounded.
void FMigrationManager::MigrateConference(const TStrongPtr<FConference>& Conference, const FString& MediaServerUrl, const FString& Ticket)
{
	FTraceScope Scope("LibRtc::FMigrationManager::MigrateConference");
	// bMigrated marks the replaced record, which callers may still hold; the snapshot checked next
	// marks the record that replaced it while its migration runs.
	if (Conference->bMigrated)
	{
		LogMigration(ELogLevel::Warning, u"[MIGRATION] The conference is already migrated");
		return;
	}
	if (Conference->MigrationSnapshot)
	{
		LogMigration(ELogLevel::Warning, u"[MIGRATION] The previous migration process is not completed, cancel event");
		return;
	}
	// Both must match to refuse: the same server with a new ticket still migrates, and so does a
	// new server with the old ticket.
	if (SameMigrationText(MediaServerUrl, Conference->Settings.MediaServerUrl) && SameMigrationText(Ticket, Conference->Settings.Ticket))
	{
		LogMigration(ELogLevel::Warning, u"[MIGRATION] Cancel migration, cannot migrate to the same server and room");
		return;
	}
	LogMigration(ELogLevel::Info, u"[MIGRATION] Start migration");
	// The URL may carry a ticket or a user's address: never logged.
	LogMigration(ELogLevel::Info, u"[MIGRATION] New media server URL: {0}", RedactedText);
	// Decided before the snapshot is taken, so the conference still has the client's own callbacks
	// and there is nothing to give back. That is why this path reports directly instead of going
	// through FailMigration.
	if (Conference->Settings.MigrationMode == static_cast<int32>(EMigrationMode::Disabled))
	{
		LogMigration(ELogLevel::Warning, u"[MIGRATION] Migration has been canceled due to conference settings");
		EventNotifier->NotifyMigrationFinished(Conference, static_cast<int32>(EResultCode::Transferring));
		EventsHandler->HandleConferenceFailed(Conference, EResultCode::Transferring, FString());
		return;
	}

	LogMigration(ELogLevel::Verbose, u"[MIGRATION] Make snapshot of current conference");
	// Must come before SuppressOldConferenceCallbacks: the snapshot copies the callbacks as they
	// are now, and this copy is what the client gets back at the end.
	const FSnapshotRef Snapshot = MakeSnapshot(Conference);

	LogMigration(ELogLevel::Info, u"[MIGRATION] Create new conference for migration");
	// A copy with two fields replaced; the rest, including the migration mode that later steps
	// read from the new conference, carries over.
	FConferenceSettings Settings = Conference->Settings;
	Settings.MediaServerUrl = MediaServerUrl;
	Settings.Ticket = Ticket;
	// Same session and conference ids, so lookups by key find the new record from here on. The old
	// one stays alive through the caller's reference and the snapshot's OldConference. The message
	// id generator is handed over too rather than started afresh.
	const FConferenceRef NewConference = Storage->CreateOrReplaceConference(Conference->SessionId, Conference->ConferenceId,
		Conference->OwnParticipant->Id, Settings, Conference->AecMode, Conference->AgcMode, Conference->NsMode, Conference->Callbacks,
		Conference->MessageIdGenerator);

	LogMigration(ELogLevel::Info, u"[MIGRATION] Clone own connection");
	CloneOwnConnection(*Conference, *NewConference);

	// The new record was created with the client's callbacks; they are re-routed before the join
	// so that its events pass through the migration first.
	ReplaceNewConferenceCallbacks(NewConference);

	// Work the client queued on the old conference continues on the new one once it is done.
	FNamedTaskArray Pending = std::move(Conference->Tasks);
	// Completes a three-way exchange through Pending: the old conference ends up with the new
	// record's task list and the new one with the client's queued work.
	Conference->Tasks = std::move(NewConference->Tasks);
	NewConference->Tasks = std::move(Pending);

	LogMigration(ELogLevel::Info, u"[MIGRATION] Conference has been successfully replaced in the ConferencePool");
	// From here the migration counts as running: the join, completion, time-out and cancel steps
	// do nothing when this pointer is null.
	NewConference->MigrationSnapshot = Snapshot;
	Conference->bMigrated = true;

	SuppressOldConferenceCallbacks(*Conference, *Snapshot);

	LogMigration(ELogLevel::Verbose, u"[MIGRATION] Add timeout ticker");
	if (SessionRegistry)
	{
		// The ticker's id is kept so that FinishMigration can remove it. CancelMigration does not
		// remove it; a time-out that fires after that finds no snapshot on the conference and
		// returns.
		Snapshot->TimeoutTicker = SessionRegistry->GetTickService(NewConference->SessionId)
									  ->AddTicker(
										  [WeakManager = WeakSelf, WeakConference = NewConference->WeakSelf](float) {
											  if (TStrongPtr<FMigrationManager> Manager = WeakManager.Acquire())
											  {
												  Manager->OnMigrationTimeout(WeakConference);
											  }
											  return false;
										  },
										  MigrationTimeoutSeconds);
	}

	if (NewConference->Settings.MigrationMode == static_cast<int32>(EMigrationMode::Phased))
	{
		// The join waits for the answer to the leave, whatever its code. If the new conference has
		// been removed by then, the weak reference is empty and no join is sent.
		LeaveOldConference(Conference, [this, WeakConference = NewConference->WeakSelf]() {
			if (FConferenceRef Current = WeakConference.Acquire())
			{
				JoinNewConference(Current);
			}
		});
		return;
	}
	// Reached by every mode value other than Disabled and Phased; the old conference stays joined
	// until CompleteMigration leaves it.
	JoinNewConference(NewConference);
}

// Records the old conference without changing it. Expected is filled here, while Restored keeps
// its defaults, so the difference between the two is the work left to do.
TStrongPtr<FMigrationSnapshot> FMigrationManager::MakeSnapshot(const FConferenceRef& Conference) const
{
	FSnapshotRef Snapshot = MakeStrong<FMigrationSnapshot>();
	Snapshot->StartTime = Now(*Conference);
	Snapshot->OldConference = Conference;
	Snapshot->SavedClientCallbacks = MakeStrong<FConferenceCallbacks>(Conference->Callbacks);

	Snapshot->OwnChannels = MakeStrong<FMigrationOwnChannels>();
	FMigrationOwnChannels& Own = *Snapshot->OwnChannels;
	Own.ParticipantId = Conference->OwnParticipant->Id;
	if (const TStrongPtr<FOutgoingConnection> Channels = Conference->OwnParticipant->Channels)
	{
		FMigrationOwnState& Expected = Own.Expected;
		AddPresence(Expected.bHasAudio, Expected.AudioLinkHandle, Expected.Count, Channels->Audio);
		// Recording needs both an audio record and an active one: a published but inactive channel
		// gives bHasAudio true and bRecording false.
		Expected.bRecording = Channels->Audio && Channels->Audio->IsActive();
		AddPresence(Expected.bHasData, Expected.DataLinkHandle, Expected.Count, Channels->Data);
		AddPresence(Expected.bHasVideo, Expected.VideoLinkHandle, Expected.Count, Channels->Video);
	}
	// Taken from what the client was last told, not from the audio device, because FinishMigration
	// uses it to decide whether the client needs a new event.
	Own.Expected.bPlaying = Conference->bPopAudioStartedNotified;

	Snapshot->AudioFrameGate = MakeStrong<FMigrationFrameGate>();
	Snapshot->VideoFrameGate = MakeStrong<FMigrationFrameGate>();
	// A copy: nothing here changes the map, but the walk must not depend on that.
	TArray<TStrongPtr<FParticipant>> Participants;
	for (const auto& Pair : Conference->Participants)
	{
		Participants.Add(Pair.Value);
	}
	for (const TStrongPtr<FParticipant>& Participant : Participants)
	{
		FMigrationParticipant Entry;
		Entry.Id = Participant->Id;
		Entry.bBlocked = Participant->bBlocked;
		// A medium without a record keeps the mute state the client was last told: the new
		// conference reports the participant's mute states again whether or not they were
		// subscribed, and a state that never arrived would keep the migration from completing.
		Entry.Expected.bAudioMuted = Participant->bIsAudioMuted;
		Entry.Expected.bVideoMuted = Participant->bIsVideoMuted;
		if (const TStrongPtr<FIncomingConnection> Channels = Participant->Links)
		{
			FMigrationChannelState& Expected = Entry.Expected;
			AddPresence(Expected.bHasAudio, Expected.AudioLinkHandle, Expected.Count, Channels->Audio);
			if (Channels->Audio)
			{
				// The channel's own mute flag takes precedence over the participant's value set
				// above whenever a record exists. The flag is atomic, hence the load.
				Expected.bAudioMuted = Channels->Audio->bMuted.load() != 0;
			}
			AddPresence(Expected.bHasData, Expected.DataLinkHandle, Expected.Count, Channels->Data);
			AddPresence(Expected.bHasStt, Expected.SttLinkHandle, Expected.Count, Channels->Stt);
			AddPresence(Expected.bHasVideo, Expected.VideoLinkHandle, Expected.Count, Channels->Video);
			if (Channels->Video)
			{
				Expected.bVideoMuted = Channels->Video->bMuted.load() != 0;
				Expected.PreferredQuality = Channels->Video->PreferredQuality;
			}
			// The gate lists a participant only when it is both subscribed and has a channel
			// record; either one alone does not add it.
			if (Participant->bAudioSubscribed && Channels->Audio)
			{
				Snapshot->AudioFrameGate->Add(Conference->SessionId, Conference->ConferenceId, Participant->Id);
			}
			if (Participant->bVideoSubscribed && Channels->Video)
			{
				Snapshot->VideoFrameGate->Add(Conference->SessionId, Conference->ConferenceId, Participant->Id);
			}
		}
		Snapshot->Participants.Add(std::move(Entry));
	}
	return Snapshot;
}

// Gives the new conference its own channel records: separate objects that share the old records'
// link handles and start with the same mute flags. Changing a flag on one conference's record
// afterwards does not touch the other. With no own connection in the old conference, the new one
// is left as created.
void FMigrationManager::CloneOwnConnection(const FConference& Old, FConference& New)
{
	const TStrongPtr<FOutgoingConnection> Source = Old.OwnParticipant->Channels;
	if (!Source)
	{
		return;
	}
	TStrongPtr<FOutgoingConnection> Clone = MakeStrong<FOutgoingConnection>();
	if (Source->Audio)
	{
		Clone->Audio = MakeStrong<FOutgoingAudioChannel>();
		Clone->Audio->LinkHandle = Source->Audio->LinkHandle;
		Clone->Audio->bRemoteMuted.store(Source->Audio->bRemoteMuted.load());
		Clone->Audio->bLocalMuted.store(Source->Audio->bLocalMuted.load());
		Clone->Audio->MuteReason = Source->Audio->MuteReason;
	}
	if (Source->Data)
	{
		Clone->Data = MakeStrong<FOutgoingDataChannel>();
		Clone->Data->LinkHandle = Source->Data->LinkHandle;
	}
	if (Source->Video)
	{
		Clone->Video = MakeStrong<FOutgoingVideoChannel>();
		Clone->Video->LinkHandle = Source->Video->LinkHandle;
		Clone->Video->bRemoteMuted.store(Source->Video->bRemoteMuted.load());
		Clone->Video->bLocalMuted.store(Source->Video->bLocalMuted.load());
	}
	New.OwnParticipant->Channels = std::move(Clone);
}

void FMigrationManager::JoinNewConference(const FConferenceRef& Conference)
{
	// In Phased mode the time-out may end the migration while the leave is still pending; the late
	// leave answer must then not start a join.
	if (!Conference->MigrationSnapshot)
	{
		return;
	}
	LogMigration(ELogLevel::Info, u"[MIGRATION] Join to new conference");
	// Set before the call, so that a completion which moves the state further is not overwritten,
	// even if it were to run inside JoinConference.
	Conference->MigrationSnapshot->State = EMigrationState::JoiningNewConference;
	ConnectionService->JoinConference(Conference, [this](const FConferenceRef& Joined, int32 Code, const FString& Message) {
		OnJoinNewConferenceCompleted(Joined, Code, Message);
	});
}

void FMigrationManager::OnJoinNewConferenceCompleted(const FConferenceRef& Conference, int32 Code, const FString& Message)
{
	// The conference may have been removed while the join was under way; then no event is sent and
	// nothing is published.
	if (!Storage->Contains(Conference->SessionId, Conference->ConferenceId))
	{
		LogMigration(ELogLevel::Info, u"[MIGRATION] Migration canceled due removed old conference");
		return;
	}
	const FSnapshotRef Snapshot = Conference->MigrationSnapshot;
	if (!Snapshot)
	{
		// Ended meanwhile (by the time-out): the join's answer has nobody to tell.
		return;
	}
	if (Code != static_cast<int32>(EResultCode::Success))
	{
		LogMigration(ELogLevel::Error, u"[MIGRATION] An error occurred when join to new conference: {0}", Code);
		FailMigration(Conference, Code, Message);
		return;
	}
	LogMigration(ELogLevel::Info, u"[MIGRATION] Join to new conference - SUCCESS");
	Conference->SetStatus(EConferenceStatus::Involved);
	// With own audio and video expected, 0 < 2 starts publishing. With no own channels, 0 < 0 is
	// false and the migration moves straight on to the participants.
	if (Snapshot->OwnChannels->Restored.Count < Snapshot->OwnChannels->Expected.Count)
	{
		Snapshot->State = EMigrationState::PublishingOwnChannels;
		PublishOwnChannels(Conference, Snapshot);
		return;
	}
	LogMigration(ELogLevel::Info, u"[MIGRATION] Client have not published any channels at start migration point");
	// This state also changes what a time-out does: from here it finishes with what has been
	// restored instead of failing the conference.
	Snapshot->State = EMigrationState::RestoringParticipantChannels;
	// Checked at once because there may be nothing to wait for, for instance when the old
	// conference had no participants.
	CheckCompletion(Conference);
}

// Continuation runs after a failed leave as well as a successful one; the code only selects the
// log line. Otherwise a server that refuses the leave would hold up the join in Phased mode or the
// finish in Smooth mode.
void FMigrationManager::LeaveOldConference(const FConferenceRef& OldConference, FContinuation Continuation)
{
	LogMigration(ELogLevel::Info, u"[MIGRATION] Leave from old conference");
	ConnectionService->LeaveConference(OldConference, [Done = std::move(Continuation)](const FConferenceRef&, int32 Code, const FString&) {
		if (Code != static_cast<int32>(EResultCode::Success))
		{
			LogMigration(ELogLevel::Warning, u"[MIGRATION] An error occurred when leave from old conference: {0}", Code);
		}
		else
		{
			LogMigration(ELogLevel::Info, u"[MIGRATION] Leave from old conference - SUCCESS");
		}
		Done.Invoke();
	});
}

// Compares Expected with Restored for the own channels and each participant. Restored starts at
// count 0 with both media muted, so a participant without channels who was muted in both holds
// nothing up. One with unmuted audio and muted video needs two things: its count reached and an
// audio unmute reported by the new conference.
bool FMigrationManager::IsMigrationComplete(const FMigrationSnapshot& Snapshot)
{
	if (Snapshot.OwnChannels->Expected.Count != Snapshot.OwnChannels->Restored.Count)
	{
		return false;
	}
	for (const FMigrationParticipant& Entry : Snapshot.Participants)
	{
		const FMigrationChannelState& Expected = Entry.Expected;
		const FMigrationChannelState& Restored = Entry.Restored;
		// Presence of a preferred quality is compared first, so both Get calls below run only when
		// both sides have a value.
		if (Expected.Count != Restored.Count || Expected.bAudioMuted != Restored.bAudioMuted || Expected.bVideoMuted != Restored.bVideoMuted
			|| Expected.PreferredQuality.HasValue() != Restored.PreferredQuality.HasValue())
		{
			return false;
		}
		if (Expected.PreferredQuality.HasValue())
		{
			// All three values must agree: 1280x720 at 30 does not match 1280x720 at 15, and the
			// migration goes on waiting.
			const FPreferredVideoQuality& A = Expected.PreferredQuality.Get();
			const FPreferredVideoQuality& B = Restored.PreferredQuality.Get();
			if (A.Width != B.Width || A.Height != B.Height || A.FrameRate != B.FrameRate)
			{
				return false;
			}
		}
	}
	return true;
}

void FMigrationManager::CheckCompletion(const FConferenceRef& Conference)
{
	if (Conference->MigrationSnapshot && IsMigrationComplete(*Conference->MigrationSnapshot))
	{
		CompleteMigration(Conference);
	}
}

void FMigrationManager::CompleteMigration(const FConferenceRef& Conference)
{
	const FSnapshotRef Snapshot = Conference->MigrationSnapshot;
	// CheckCompletion can come here again while the leave is pending in Smooth mode; the
	// Completing state stops a second leave.
	if (!Snapshot || Snapshot->State == EMigrationState::Completing)
	{
		return;
	}
	Snapshot->State = EMigrationState::Completing;
	// The old conference was already left before the join, so there is nothing more to wait for.
	if (Conference->Settings.MigrationMode == static_cast<int32>(EMigrationMode::Phased))
	{
		FinishMigration(Conference);
		return;
	}
	// If the time-out finishes the migration before this leave is answered, the late answer
	// reaches FinishMigration, which finds no snapshot and returns.
	LeaveOldConference(Snapshot->OldConference, [this, WeakConference = Conference->WeakSelf]() {
		if (FConferenceRef Current = WeakConference.Acquire())
		{
			FinishMigration(Current);
			return;
		}
		LogMigration(ELogLevel::Info, u"[MIGRATION] Migration canceled due removed conference");
	});
}

void FMigrationManager::OnMigrationTimeout(const TWeakRef<FConference>& WeakConference)
{
	const FConferenceRef Conference = WeakConference.Acquire();
	if (!Conference || !Conference->MigrationSnapshot)
	{
		return;
	}
	LogMigration(ELogLevel::Info, u"[MIGRATION] Interrupt the migration by timeout");
	// The dividing line is whether the own channels have been answered. Before that the conference
	// is of no use to the client and fails; after it, missing participant channels are reported
	// one by one and the conference lives on.
	switch (Conference->MigrationSnapshot->State)
	{
	case EMigrationState::Created:
	case EMigrationState::JoiningNewConference:
	case EMigrationState::PublishingOwnChannels:
		FailMigration(Conference, static_cast<int32>(EResultCode::ServerInteractionFailure), FString());
		return;
	case EMigrationState::RestoringParticipantChannels:
	case EMigrationState::Completing:
		FinishMigration(Conference);
		return;
	}
}

void FMigrationManager::FailMigration(const FConferenceRef& Conference, int32 Code, const FString& Message)
{
	// Comes first so that Conference->Callbacks holds the client's callbacks again before the two
	// reports below, and the conference no longer counts as migrating.
	CancelMigration(Conference);
	EventNotifier->NotifyMigrationFinished(Conference, Code);
	EventsHandler->HandleConferenceFailed(Conference, Code, Message);
}

void FMigrationManager::CancelMigration(const FConferenceRef& Conference)
{
	FTraceScope Scope("LibRtc::FMigrationManager::CancelMigration");
	if (!Conference)
	{
		LogMigration(ELogLevel::Info, u"[MIGRATION] Migration canceled due removed old conference");
		return;
	}
	LogMigration(ELogLevel::Info, u"[MIGRATION] Cancel migration process");
	if (const FSnapshotRef Snapshot = Conference->MigrationSnapshot)
	{
		// A swap, not a copy: the re-routing callbacks move into the snapshot and go with it,
		// while the client's return to the conference.
		Conference->Callbacks.Swap(*Snapshot->SavedClientCallbacks);
		Conference->MigrationSnapshot.Reset();
	}
}

void FMigrationManager::FinishMigration(const FConferenceRef& Conference)
{
	FTraceScope Scope("LibRtc::FMigrationManager::FinishMigration");
	// Held to the end: the callbacks swapped out below live in it.
	const FSnapshotRef Snapshot = Conference->MigrationSnapshot;
	if (!Snapshot)
	{
		return;
	}
	LogMigration(ELogLevel::Verbose, u"[MIGRATION] Remove timeout ticker");
	if (SessionRegistry)
	{
		SessionRegistry->GetTickService(Conference->SessionId)->RemoveTicker(Snapshot->TimeoutTicker);
	}
	LogMigration(ELogLevel::Info, u"[MIGRATION] Restore original connection events");
	// Must precede all reports below; the mute changes, for one, are invoked directly on
	// Conference->Callbacks, which until now held the migration's re-routed versions.
	Conference->Callbacks.Swap(*Snapshot->SavedClientCallbacks);

	const FMigrationOwnState& ExpectedOwn = Snapshot->OwnChannels->Expected;
	const FMigrationOwnState& RestoredOwn = Snapshot->OwnChannels->Restored;
	// Only a difference is reported. If the client was recording and the new conference last told
	// of no recording, it gets one push-audio-stopped event; if both agree, it hears nothing.
	if (RestoredOwn.bRecording != ExpectedOwn.bRecording)
	{
		LogMigration(ELogLevel::Info, u"[MIGRATION] Notify about changed audio recording state: {0}", RestoredOwn.bRecording ? 1 : 0);
		if (RestoredOwn.bRecording)
		{
			EventNotifier->NotifyPushAudioStarted(Conference);
		}
		else
		{
			EventNotifier->NotifyPushAudioStopped(Conference);
		}
	}
	if (RestoredOwn.bPlaying != ExpectedOwn.bPlaying)
	{
		LogMigration(ELogLevel::Info, u"[MIGRATION] Notify about changed audio playing state: {0}", RestoredOwn.bPlaying ? 1 : 0);
		if (RestoredOwn.bPlaying)
		{
			EventNotifier->NotifyPopAudioStarted(Conference);
		}
		else
		{
			EventNotifier->NotifyPopAudioStopped(Conference);
		}
	}

	// Done on every finish, including one by time-out, since the old own channels are no longer
	// needed once the migration ends.
	ForgetPreviousOwnChannel(Links.Audio.Get(), *Conference);
	ForgetPreviousOwnChannel(Links.Data.Get(), *Conference);
	ForgetPreviousOwnChannel(Links.Video.Get(), *Conference);

	TArray<FString> Lost;
	for (const FMigrationParticipant& Entry : Snapshot->Participants)
	{
		// A participant absent from the new conference is reported once as having left, with no
		// separate events for its channels or mute states.
		if (!Conference->HasParticipant(Entry.Id))
		{
			Lost.Add(Entry.Id);
			continue;
		}
		const FMigrationChannelState& Expected = Entry.Expected;
		const FMigrationChannelState& Restored = Entry.Restored;
		// Example: audio and video expected, only audio answered, so 1 < 2. The loop skips audio
		// as restored and data and STT as not expected, and reports video alone.
		if (Restored.Count < Expected.Count)
		{
			const EChannelMedia Order[] = {EChannelMedia::Audio, EChannelMedia::Data, EChannelMedia::Stt, EChannelMedia::Video};
			for (const EChannelMedia Media : Order)
			{
				if (!Expected.Has(Media) || Restored.Has(Media))
				{
					continue;
				}
				// Looked up anew for each medium, so a participant that has gone since the
				// previous report is skipped instead of used.
				const TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"FinishMigration", Entry.Id);
				if (!Participant)
				{
					continue;
				}
				// The report below is given the participant's connection, so a missing connection
				// or channel record is created first. Existing records are kept.
				if (!Participant->Links)
				{
					Participant->Links = MakeStrong<FIncomingConnection>();
				}
				FIncomingConnection& Channels = *Participant->Links;
				switch (Media)
				{
				case EChannelMedia::Audio:
					if (!Channels.Audio)
					{
						Channels.Audio = MakeStrong<FIncomingAudioChannel>(true);
					}
					break;
				case EChannelMedia::Data:
					if (!Channels.Data)
					{
						Channels.Data = MakeStrong<FIncomingDataChannel>();
					}
					break;
				case EChannelMedia::Stt:
					if (!Channels.Stt)
					{
						Channels.Stt = MakeStrong<FIncomingSttChannel>();
					}
					break;
				case EChannelMedia::Video:
					if (!Channels.Video)
					{
						Channels.Video = MakeStrong<FIncomingVideoChannel>(true);
					}
					break;
				}
				LogMigration(ELogLevel::Error, u"[MIGRATION] Lost {0} channel from participant '{1}'", ChannelMediaName(Media),
					AbbreviateIdentity(Entry.Id));
				ReportParticipantChannelFailed(Conference, Media, Participant, Participant->Links,
					static_cast<int32>(EResultCode::ServerInteractionFailure));
			}
		}
		// Restored begins as muted, so a participant expected to be unmuted whose state never
		// arrived is reported as muted, with the default reason. The client's view then matches
		// what the migration knows.
		if (Restored.bAudioMuted != Expected.bAudioMuted)
		{
			Conference->Callbacks.NotifyParticipantAudioMuteChanged.Copy().Invoke(
				Conference->SessionId, Conference->ConferenceId, Entry.Id, Restored.bAudioMuted, Restored.AudioMuteReason);
		}
		if (Restored.bVideoMuted != Expected.bVideoMuted)
		{
			Conference->Callbacks.NotifyParticipantVideoMuteChanged.Copy().Invoke(
				Conference->SessionId, Conference->ConferenceId, Entry.Id, Restored.bVideoMuted, Restored.VideoMuteReason);
		}
	}
	if (Lost.Num() > 0)
	{
		FString Names;
		for (int32 Index = 0; Index < Lost.Num(); ++Index)
		{
			if (Index > 0)
			{
				Names += u", ";
			}
			// The shortened identities are for the log line only; the event below carries the full
			// ids.
			Names += AbbreviateIdentity(Lost[Index]);
		}
		LogMigration(ELogLevel::Info, u"[MIGRATION] During migration were lost next participant(s): {0}", Names);
		EventNotifier->NotifyParticipantsLeft(Conference, Lost);
	}
	// Cleared before the final event: MigrateConference refuses a conference that still has a
	// snapshot, so a client that reacts to migration-finished can start another migration. The
	// local Snapshot keeps StartTime readable for the log line.
	Conference->MigrationSnapshot.Reset();
	LogMigration(ELogLevel::Info, u"[MIGRATION] Migration has been finished, elapsed seconds: {0}", Now(*Conference) - Snapshot->StartTime);
	// Success is reported even when channels or participants were lost; those losses have already
	// been reported one by one above.
	EventNotifier->NotifyMigrationFinished(Conference, static_cast<int32>(EResultCode::Success));
}
} // namespace LibRtc
