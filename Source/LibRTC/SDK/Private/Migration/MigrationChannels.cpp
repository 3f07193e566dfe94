// The channel work of a migration and the re-routing of both conferences' callbacks: the own
// channels published again in the new conference (their links naming old and new record while it
// runs), the participants' channels resubscribed as the new conference reports them opened, the
// replacement callbacks that keep from the client what only restates the old conference, and the
// old conference's callbacks suppressed, its frames handed over participant by participant.
#include "Conferences/ConferenceStorage.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Logging/LibRtcLog.h"
#include "Migration/MigrationLog.h"
#include "Logging/LogRedaction.h"
#include "Migration/MigrationManager.h"
#include "Services/ChannelService.h"
#include "Services/ConferenceService.h"
#include "Services/ConnectionService.h"

#include <utility>

namespace LibRtc
{
namespace
{
	// An entry that only logs that its event was held back from the client.
	template <typename TEntry>
	void SuppressEntry(TEntry& Entry, const TCHAR* EventName)
	{
		// The generic parameter pack swallows whatever follows the two ids, so one lambda fits
		// entries of different signatures. EventName is kept as a bare pointer, so callers must
		// pass text that outlives the entry, such as a literal.
		Entry = TEntry(typename TEntry::FCallable([EventName](uint64, uint64, auto&&...) {
			LogMigration(ELogLevel::Info, u"[MIGRATION] Suppressed event: {0}", EventName);
		}),
			MigrationCallbackOrigin);
	}

	// Wraps the functor in the entry's own callable type and marks it with the migration's origin,
	// as SuppressEntry does for its logging lambda.
	template <typename TEntry, typename TFunctor>
	void ReplaceEntry(TEntry& Entry, TFunctor&& Functor)
	{
		Entry = TEntry(typename TEntry::FCallable(std::forward<TFunctor>(Functor)), MigrationCallbackOrigin);
	}

	// A participant's channel set as it was in the old conference, on the records' old link handles.
	TStrongPtr<FIncomingConnection> BuildIncomingConnection(const FMigrationChannelState& Expected)
	{
		TStrongPtr<FIncomingConnection> Connection = MakeStrong<FIncomingConnection>();
		// Only the media flagged in Expected get a record. The handles are copied as they were, so
		// a new record still refers to the old link until its resubscription is answered.
		if (Expected.bHasAudio)
		{
			Connection->Audio = MakeStrong<FIncomingAudioChannel>(Expected.bAudioMuted);
			Connection->Audio->LinkHandle = Expected.AudioLinkHandle;
		}
		if (Expected.bHasData)
		{
			Connection->Data = MakeStrong<FIncomingDataChannel>();
			Connection->Data->LinkHandle = Expected.DataLinkHandle;
		}
		if (Expected.bHasStt)
		{
			Connection->Stt = MakeStrong<FIncomingSttChannel>();
			Connection->Stt->LinkHandle = Expected.SttLinkHandle;
		}
		if (Expected.bHasVideo)
		{
			Connection->Video = MakeStrong<FIncomingVideoChannel>(Expected.bVideoMuted);
			Connection->Video->LinkHandle = Expected.VideoLinkHandle;
		}
		return Connection;
	}

	// Points the conference's own link at the clone, keeping the old record as PreviousOwnChannel.
	template <EChannelMedia TMedia, typename TRecord>
	void RedirectOwnLink(TChannelLinks<TMedia>* Registry, const FConference& Conference, const TStrongPtr<TRecord>& Clone)
	{
		// A clone without this medium, or a missing registry, leaves the link as it is; the caller
		// publishes the channel all the same.
		if (!Registry || !Clone)
		{
			return;
		}
		// The own link is looked up with an empty participant id and the Outgoing direction; the
		// write back below has to use the same key.
		TMaybe<typename TChannelLinks<TMedia>::FValue> Found =
			Registry->FindLink(EChannelDirection::Outgoing, Conference.SessionId, Conference.ConferenceId, FString());
		if (!Found.HasValue())
		{
			return;
		}
		typename TChannelLinks<TMedia>::FValue Value = Found.Get();
		// The old record must be saved before OwnChannel is overwritten, or the link would name
		// the clone twice and lose the old one. Value is a local copy, so neither change reaches
		// the registry before UpdateLink.
		Value.PreviousOwnChannel = Value.OwnChannel;
		Value.OwnChannel = Clone;
		Registry->UpdateLink(EChannelDirection::Outgoing, Conference.SessionId, Conference.ConferenceId, FString(), Value);
	}
} // namespace

// Works on a copy of the conference's callbacks and replaces only the entries that need a decision
// during the migration. Entries not named here, the frame entries among them, stay as they were.
// Each replacement does nothing once the conference or its snapshot is gone.
void FMigrationManager::ReplaceNewConferenceCallbacks(const FConferenceRef& Conference)
{
	// Each replacement finds the snapshot through the conference: once the migration has ended the
	// client's callbacks are back in place and these are no longer reached.
	// The client's callbacks are reached through the snapshot too: once swapped back, the saved set
	// holds these replacements, which must not hold it in turn.
	const TWeakRef<FConference> Weak = Conference->WeakSelf;
	FConferenceCallbacks Callbacks = Conference->Callbacks;

	ReplaceEntry(Callbacks.NotifyParticipantsJoined, [this, Weak](uint64 SessionId, uint64 ConferenceId,
													  const TArray<FJoinedParticipant>& Joined) {
		// The lambda is stored in the conference's own callbacks, so a strong reference to the
		// conference would form a cycle and keep it alive for good.
		const FConferenceRef Current = Weak.Acquire();
		const FSnapshotRef Migration = Current ? Current->MigrationSnapshot : FSnapshotRef();
		if (!Migration)
		{
			return;
		}
		// Splits the list by the snapshot. If A, B and C join and the snapshot holds A and C, the
		// client is told of B only, since it already knows the other two from the old conference.
		TArray<FJoinedParticipant> Unknown;
		for (const FJoinedParticipant& Participant : Joined)
		{
			const FMigrationParticipant* Entry = Migration->FindParticipant(Participant.Id);
			if (!Entry)
			{
				Unknown.Add(Participant);
				continue;
			}
			if (Entry->bBlocked)
			{
				// The block is applied again to the participant in the new conference, which it
				// has only now joined.
				ConferenceService->ChangeParticipantBlockState(Current, Participant.Id, true);
			}
			LogMigration(ELogLevel::Info, u"[MIGRATION] Suppressed event: participant '{0}' connected to new conference.",
				AbbreviateIdentity(Participant.Id));
		}
		if (Unknown.Num() > 0)
		{
			// Skipped for an empty list, so the client gets no join event without participants.
			// The call runs on a copy of the callable, which stays valid if the client's callback
			// changes the saved entry.
			Migration->SavedClientCallbacks->NotifyParticipantsJoined.Copy().Invoke(SessionId, ConferenceId, Unknown);
		}
	});
	ReplaceEntry(Callbacks.NotifyParticipantsLeft, [Weak](uint64 SessionId, uint64 ConferenceId, const TArray<FString>& Ids) {
		const FConferenceRef Current = Weak.Acquire();
		const FSnapshotRef Migration = Current ? Current->MigrationSnapshot : FSnapshotRef();
		if (!Migration)
		{
			return;
		}
		TArray<FString> Unknown;
		for (const FString& Id : Ids)
		{
			// The same split for departures. The snapshot entry is left in place here, so a
			// restored participant who leaves and joins again is still recognised and still
			// suppressed.
			if (!Migration->FindParticipant(Id))
			{
				Unknown.Add(Id);
				continue;
			}
			LogMigration(ELogLevel::Info, u"[MIGRATION] Suppressed event: participant '{0}' disconected from new conference.",
				AbbreviateIdentity(Id));
		}
		if (Unknown.Num() > 0)
		{
			Migration->SavedClientCallbacks->NotifyParticipantsLeft.Copy().Invoke(SessionId, ConferenceId, Unknown);
		}
	});
	// A participant's mute change in the new conference: a restored participant's is kept (Apply)
	// and the event suppressed; anyone else's goes to the application's callback (Saved).
	const auto MuteChanged = [this, Weak](auto Saved, const TCHAR* Medium, void (*Apply)(FMigrationChannelState&, bool, int32)) {
		// Saved is a member pointer, resolved through the snapshot at each call, so the lambda
		// never holds the client's callback itself. The Apply lambdas capture nothing, which is
		// what lets them convert to a plain function pointer.
		return [this, Weak, Saved, Medium, Apply](uint64 SessionId, uint64 ConferenceId, const FString& Id, bool bMuted, int32 Reason) {
			const FConferenceRef Current = Weak.Acquire();
			const FSnapshotRef Migration = Current ? Current->MigrationSnapshot : FSnapshotRef();
			if (!Migration)
			{
				return;
			}
			FMigrationParticipant* Entry = Migration->FindParticipant(Id);
			if (!Entry)
			{
				((*Migration->SavedClientCallbacks).*Saved).Copy().Invoke(SessionId, ConferenceId, Id, bMuted, Reason);
				return;
			}
			Apply(Entry->Restored, bMuted, Reason);
			LogMigration(ELogLevel::Info, u"[MIGRATION] Suppressed event: participant '{0}' {1} mute state change {2}.", AbbreviateIdentity(Id),
				Medium, bMuted ? 1 : 0);
			// The restored state has just changed, so this may be the last difference the
			// migration was waiting for.
			CheckCompletion(Current);
		};
	};
	ReplaceEntry(Callbacks.NotifyParticipantAudioMuteChanged,
		MuteChanged(&FConferenceCallbacks::NotifyParticipantAudioMuteChanged, u"audio",
			[](FMigrationChannelState& Restored, bool bMuted, int32) { Restored.bAudioMuted = bMuted; }));
	ReplaceEntry(Callbacks.NotifyParticipantVideoMuteChanged,
		MuteChanged(&FConferenceCallbacks::NotifyParticipantVideoMuteChanged, u"video", [](FMigrationChannelState& Restored, bool bMuted, int32 Reason) {
			// The reason counts only while muted. A mute with reason 3 stores 3, and an unmute
			// stores 1 whatever reason comes with it, so that unmuted states compare equal.
			Restored.bVideoMuted = bMuted;
			Restored.VideoMuteReason = bMuted ? Reason : 1;
		}));
	const auto Opened = [this, Weak](EChannelMedia Media) {
		// Nothing is filtered here: OnChannelOpened decides between a quiet resubscription and
		// passing the event to the client. The ids in the event are ignored because the conference
		// carries its own.
		return [this, Weak, Media](uint64, uint64, const FString& Id) {
			if (const FConferenceRef Current = Weak.Acquire())
			{
				OnChannelOpened(Current, Media, Id);
			}
		};
	};
	ReplaceEntry(Callbacks.NotifyParticipantAudioChannelOpened, Opened(EChannelMedia::Audio));
	ReplaceEntry(Callbacks.NotifyParticipantDataChannelOpened, Opened(EChannelMedia::Data));
	ReplaceEntry(Callbacks.NotifyParticipantVideoChannelOpened, Opened(EChannelMedia::Video));
	// What the new conference says of the own push and pop state is kept for the final comparison.
	const auto Record = [Weak](bool FMigrationOwnState::*Field, bool bValue) {
		// A started and a stopped event share one field and differ only in bValue, so the latest
		// event wins. The client is not told, and completion is not tested here.
		return [Weak, Field, bValue](uint64, uint64) {
			const FConferenceRef Current = Weak.Acquire();
			if (Current && Current->MigrationSnapshot)
			{
				Current->MigrationSnapshot->OwnChannels->Restored.*Field = bValue;
			}
		};
	};
	ReplaceEntry(Callbacks.NotifyPushAudioStarted, Record(&FMigrationOwnState::bRecording, true));
	ReplaceEntry(Callbacks.NotifyPushAudioStopped, Record(&FMigrationOwnState::bRecording, false));
	ReplaceEntry(Callbacks.NotifyPopAudioStarted, Record(&FMigrationOwnState::bPlaying, true));
	ReplaceEntry(Callbacks.NotifyPopAudioStopped, Record(&FMigrationOwnState::bPlaying, false));
	// Installed only after every entry has been prepared, so the conference is not left with a
	// partly edited set.
	Conference->Callbacks.Swap(Callbacks);
}

// The data entries NotifyDataReceived and NotifyDataChannelStateChanged are left out of the list
// on purpose of timing: they go on reaching the client until OnResubscribed suppresses them at the
// first data answer. Frames are not suppressed either but put behind a gate, because they change
// over one participant at a time.
void FMigrationManager::SuppressOldConferenceCallbacks(FConference& OldConference, const FMigrationSnapshot& Snapshot)
{
	FConferenceCallbacks Callbacks = OldConference.Callbacks;
	SuppressEntry(Callbacks.NotifyError, u"Events.ConferenceEvents.ConferenceError");
	SuppressEntry(Callbacks.NotifyConnectionEstablished, u"Events.ConferenceEvents.ConferenceConnected");
	SuppressEntry(Callbacks.NotifyConnectionTerminated, u"Events.ConferenceEvents.ConferenceDisconnected");
	SuppressEntry(Callbacks.NotifyForceReconnectRequested, u"Events.ConferenceEvents.OnConferenceForceReconnectRequested");
	SuppressEntry(Callbacks.NotifyAudioSendingStateChanged, u"Events.ConferenceEvents.OnConnectionState");
	SuppressEntry(Callbacks.NotifyReconnectionStarted, u"Events.ConferenceEvents.OnConferenceReconnectionStarted");
	SuppressEntry(Callbacks.NotifyReconnectionFinished, u"Events.ConferenceEvents.OnConferenceReconnectionFinished");
	SuppressEntry(Callbacks.NotifySignalingConnected, u"Events.ConferenceEvents.OnConferenceSignalingConnectionEstablished");
	SuppressEntry(Callbacks.NotifyParticipantsJoined, u"Events.ParticipantEvents.ParticipantsConnected");
	SuppressEntry(Callbacks.NotifyParticipantsLeft, u"Events.ParticipantEvents.ParticipantsDisconnected");
	SuppressEntry(Callbacks.NotifyOwnAudioChannelFailed, u"Events.AudioChannelEvents.OwnAudioFailed");
	SuppressEntry(Callbacks.NotifyOwnAudioMuteChangedRemotely, u"Events.AudioChannelEvents.OwnAudioMuteStateRemotelyChanged");
	SuppressEntry(Callbacks.NotifyUserSpeakingChanged, u"Events.AudioChannelEvents.UserSpeaking");
	SuppressEntry(Callbacks.NotifyParticipantAudioChannelFailed, u"Events.AudioChannelEvents.ParticipantAudioFailed");
	SuppressEntry(Callbacks.NotifyParticipantAudioChannelOpened, u"Events.AudioChannelEvents.ParticipantAudioOpened");
	SuppressEntry(Callbacks.NotifyParticipantAudioChannelClosed, u"Events.AudioChannelEvents.ParticipantAudioClosed");
	SuppressEntry(Callbacks.NotifyParticipantAudioMuteChanged, u"Events.AudioChannelEvents.ParticipantAudioMuteStateChanged");
	SuppressEntry(Callbacks.NotifyParticipantSpeakingChanged, u"Events.AudioChannelEvents.ParticipantSpeaking");
	SuppressEntry(Callbacks.NotifyPushAudioStarted, u"Events.AudioChannelEvents.PushAudioStarted");
	SuppressEntry(Callbacks.NotifyPushAudioStopped, u"Events.AudioChannelEvents.PushAudioStopped");
	SuppressEntry(Callbacks.NotifyPopAudioStarted, u"Events.AudioChannelEvents.PopAudioStarted");
	SuppressEntry(Callbacks.NotifyPopAudioStopped, u"Events.AudioChannelEvents.PopAudioStopped");
	SuppressEntry(Callbacks.NotifyOwnDataChannelFailed, u"Events.DataChannelEvents.OwnDataFailed");
	SuppressEntry(Callbacks.NotifyParticipantDataChannelFailed, u"Events.DataChannelEvents.ParticipantDataFailed");
	SuppressEntry(Callbacks.NotifyParticipantDataChannelOpened, u"Events.DataChannelEvents.ParticipantDataOpened");
	SuppressEntry(Callbacks.NotifyParticipantDataChannelClosed, u"Events.DataChannelEvents.ParticipantDataClosed");
	SuppressEntry(Callbacks.NotifySttTextReceived, u"Events.SttChannelEvents.SttReady");
	SuppressEntry(Callbacks.NotifyParticipantSttChannelFailed, u"Events.SttChannelEvents.ParticipantSttFailed");
	SuppressEntry(Callbacks.NotifyOwnVideoChannelFailed, u"Events.VideoChannelEvents.OwnVideoFailed");
	SuppressEntry(Callbacks.NotifyOwnVideoMuteChangedRemotely, u"Events.VideoChannelEvents.OwnVideoMuteStateRemotelyChanged");
	SuppressEntry(Callbacks.NotifyParticipantVideoChannelFailed, u"Events.VideoChannelEvents.ParticipantVideoFailed");
	SuppressEntry(Callbacks.NotifyParticipantVideoChannelOpened, u"Events.VideoChannelEvents.ParticipantVideoOpened");
	SuppressEntry(Callbacks.NotifyParticipantVideoChannelClosed, u"Events.VideoChannelEvents.ParticipantVideoClosed");
	SuppressEntry(Callbacks.NotifyParticipantVideoMuteChanged, u"Events.VideoChannelEvents.ParticipantVideoMuteStateChanged");
	SuppressEntry(Callbacks.NotifyParticipantScreencastChanged, u"Events.VideoChannelEvents.ParticipantVideoScreencastChanged");

	// A participant's frames come from the old conference until its channel in the new one has
	// been answered, and from the new one (whose frame entries are the client's) afterwards.
	Callbacks.NotifyAudioFrameReceived = FAudioFrameCallbackEntry(
		[ClientFrame = Callbacks.NotifyAudioFrameReceived.Copy(), Gate = Snapshot.AudioFrameGate](
			uint64 SessionId, uint64 ConferenceId, const FString& Id, const FAudioFrame& Frame) {
			// A participant without a gate entry counts as not delivered, so its frames keep
			// coming from here. The lookup uses the ids carried by the frame, while OnResubscribed
			// marks with the new conference's ids; the switch works only where both name the same
			// key. The lambda shares ownership of the gate and so does not depend on the
			// snapshot's lifetime.
			if (!Gate->IsDelivered(SessionId, ConferenceId, FStringView(*Id, Id.Len())))
			{
				ClientFrame.Invoke(SessionId, ConferenceId, Id, Frame);
			}
		},
		ClientCallbackOrigin);
	Callbacks.NotifyVideoFrameReceived = FVideoFrameCallbackEntry(
		[ClientFrame = Callbacks.NotifyVideoFrameReceived.Copy(), Gate = Snapshot.VideoFrameGate](
			uint64 SessionId, uint64 ConferenceId, const FString& Id, FReceivedVideoFrame& Frame) {
			// Video has a gate of its own, so a participant's audio may already come from the new
			// conference while its video still comes from the old one.
			if (!Gate->IsDelivered(SessionId, ConferenceId, FStringView(*Id, Id.Len())))
			{
				ClientFrame.Invoke(SessionId, ConferenceId, Id, Frame);
			}
		},
		ClientCallbackOrigin);
	// ClientFrame was copied out of each entry before the entry was overwritten, so the wrappers
	// call the former callback and not themselves.
	OldConference.Callbacks.Swap(Callbacks);
}

void FMigrationManager::PublishOwnChannels(const FConferenceRef& Conference, const FSnapshotRef& Snapshot)
{
	// This reference points into the snapshot and is read again after each publish call, so the
	// caller must keep the snapshot alive until the method returns, even if an answer arrives
	// inside a call.
	const FMigrationOwnState& Expected = Snapshot->OwnChannels->Expected;
	const TStrongPtr<FOutgoingConnection> Clone = Conference->OwnParticipant->Channels;
	const auto Completion = [this](EChannelMedia Media) {
		// Binds the medium to the answer, which does not carry it, so that one handler can serve
		// all three channels.
		return [this, Media](const FConferenceRef& Published, const TStrongPtr<FOutgoingConnection>& Own, EResultCode Code) {
			OnOwnChannelPublished(Published, Media, Own, static_cast<int32>(Code));
		};
	};
	if (Expected.bHasAudio)
	{
		LogMigration(ELogLevel::Info, u"[MIGRATION] Publish {0} channel to new conference", ChannelMediaName(EChannelMedia::Audio));
		if (Clone)
		{
			// The link is redirected before publishing starts, so that whatever looks it up during
			// the publish already finds the clone as the own channel and the old record beside it.
			// The data and video branches keep the same order.
			RedirectOwnLink(Links.Audio.Get(), *Conference, Clone->Audio);
		}
		ConnectionService->PublishAudio(Conference, Completion(EChannelMedia::Audio));
	}
	if (Expected.bHasData)
	{
		LogMigration(ELogLevel::Info, u"[MIGRATION] Publish {0} channel to new conference", ChannelMediaName(EChannelMedia::Data));
		if (Clone)
		{
			RedirectOwnLink(Links.Data.Get(), *Conference, Clone->Data);
		}
		ConnectionService->PublishData(Conference, Completion(EChannelMedia::Data));
	}
	if (Expected.bHasVideo)
	{
		LogMigration(ELogLevel::Info, u"[MIGRATION] Publish {0} channel to new conference", ChannelMediaName(EChannelMedia::Video));
		if (Clone)
		{
			RedirectOwnLink(Links.Video.Get(), *Conference, Clone->Video);
		}
		ConnectionService->PublishVideo(Conference, Completion(EChannelMedia::Video));
	}
}

void FMigrationManager::OnOwnChannelPublished(
	const FConferenceRef& Conference, EChannelMedia Media, const TStrongPtr<FOutgoingConnection>& Own, int32 Code)
{
	if (const FSnapshotRef Snapshot = Conference->MigrationSnapshot)
	{
		FMigrationOwnChannels& Channels = *Snapshot->OwnChannels;
		const int32 Before = Channels.Restored.Count;
		// Counted before Code is looked at: a failed publish is also an answer, and the migration
		// must not wait for it again.
		Channels.Restored.MarkPresent(Media);
		// With audio and video expected, the first answer takes Count from 0 to 1 and the second
		// from 1 to 2, which moves the state on. An answer that leaves Count unchanged cannot set
		// the state a second time and so push a later state back.
		if (Channels.Restored.Count != Before && Channels.Restored.Count == Channels.Expected.Count)
		{
			Snapshot->State = EMigrationState::RestoringParticipantChannels;
		}
	}
	if (Code != static_cast<int32>(EResultCode::Success))
	{
		LogMigration(ELogLevel::Error, u"[MIGRATION] Publish {0} channel to new conference - ERROR: {1}", ChannelMediaName(Media), Code);
		// Without a channel record there is nothing to hand to the failure handlers, and the error
		// is only logged.
		if (Own)
		{
			switch (Media)
			{
			case EChannelMedia::Audio:
				EventsHandler->HandleOwnAudioFailed(Conference, Own, Code);
				break;
			case EChannelMedia::Data:
				EventsHandler->HandleOwnDataFailed(Conference, Own, Code);
				break;
			// Stands for video, the only other medium that PublishOwnChannels asks for.
			default:
				EventsHandler->HandleOwnVideoFailed(Conference, Own, Code);
				break;
			}
		}
	}
	else
	{
		// The nested conditional below yields the field itself and not a copy, so the assignment
		// clears the state of the published medium only; anything but audio and data selects
		// video.
		FOwnParticipant& Participant = *Conference->OwnParticipant;
		(Media == EChannelMedia::Audio ? Participant.AudioState : Media == EChannelMedia::Data ? Participant.DataState : Participant.VideoState) = 0;
		LogMigration(ELogLevel::Info, u"[MIGRATION] Publish {0} channel to new conference - SUCCESS", ChannelMediaName(Media));
		if (Media == EChannelMedia::Audio)
		{
			// If push audio is reported as started here, the replacement callback stores it in
			// Restored.bRecording, ready for the completion check that follows.
			ChannelService->CheckPushAudioStarted(Conference);
		}
	}
	// Checked last, so that a migration that ends here has recorded the push-audio state first.
	CheckCompletion(Conference);
}

void FMigrationManager::OnChannelOpened(const FConferenceRef& Conference, EChannelMedia Media, const FString& ParticipantId)
{
	// Held across the step: a resubscription answered inside the call may end the migration.
	const FSnapshotRef Snapshot = Conference->MigrationSnapshot;
	if (!Snapshot)
	{
		return;
	}
	// False means that the old conference had no such channel, so the event is news to the client.
	// After an audio step the conference's own snapshot pointer is tested again below, because an
	// immediate answer may have cleared it while the local Snapshot is still set.
	if (!ResubscribeIfExpected(Conference, *Snapshot, Media, ParticipantId))
	{
		LogMigration(ELogLevel::Info, u"[MIGRATION] New {0} channel has opened in new conference, pass event to client", ChannelMediaName(Media));
		// Refers into the snapshot, which the local strong reference keeps alive even if the
		// client's callback ends the migration.
		const FConferenceCallbacks& Client = *Snapshot->SavedClientCallbacks;
		auto Callable = Media == EChannelMedia::Audio ? Client.NotifyParticipantAudioChannelOpened.Copy()
			: Media == EChannelMedia::Data            ? Client.NotifyParticipantDataChannelOpened.Copy()
													  : Client.NotifyParticipantVideoChannelOpened.Copy();
		Callable.Invoke(Conference->SessionId, Conference->ConferenceId, ParticipantId);
	}
	// The media server reports speech to text with the audio.
	if (Media == EChannelMedia::Audio && Conference->MigrationSnapshot
		&& !ResubscribeIfExpected(Conference, *Snapshot, EChannelMedia::Stt, ParticipantId))
	{
		const TCHAR* Name = ChannelMediaName(EChannelMedia::Stt);
		LogMigration(ELogLevel::Info, u"[MIGRATION] New {0} channel has opened in new conference, pass event to client", Name);
		LogMigration(ELogLevel::Warning, u"[Migration] Unimplemented 'OnNewChannelOpened' for a {0} channel", Name);
	}
}

// Returns true once a subscription has been requested, whatever its outcome, and false when the
// participant is not in the snapshot or did not have this medium. The result itself arrives in
// OnResubscribed, possibly before this method returns.
bool FMigrationManager::ResubscribeIfExpected(
	const FConferenceRef& Conference, FMigrationSnapshot& Snapshot, EChannelMedia Media, const FString& ParticipantId)
{
	const FMigrationParticipant* Entry = Snapshot.FindParticipant(ParticipantId);
	if (!Entry || !Entry->Expected.Has(Media))
	{
		return false;
	}
	if (const TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"GetParticipantById", ParticipantId))
	{
		// The first medium to open builds the records for all expected media. With audio and video
		// expected, the audio event creates both, and the video event finds them and must not
		// replace them.
		if (!Participant->Links)
		{
			Participant->Links = BuildIncomingConnection(Entry->Expected);
		}
	}
	LogMigration(ELogLevel::Info, u"[MIGRATION] Subscribe to {0} channel for participant '{1}'", ChannelMediaName(Media),
		AbbreviateIdentity(ParticipantId));
	// The snapshot is held weakly, so a subscription that is never answered does not keep an ended
	// migration alive.
	FSubscribeCompletion Completion = [this, Weak = TWeakRef<FMigrationSnapshot>(Conference->MigrationSnapshot), Media](
										  const FConferenceRef& Subscribed, const TStrongPtr<FParticipant>& Participant,
										  const TStrongPtr<FIncomingConnection>& Channels, EResultCode Code) {
		// A late answer of an ended migration: its entry is gone with it.
		const FSnapshotRef Migration = Weak.Acquire();
		// Acquiring the snapshot is not enough: something else may still hold it after the
		// conference has dropped it or begun another migration. Only the conference's current
		// snapshot may be updated.
		if (Migration && Subscribed->MigrationSnapshot.Get() == Migration.Get())
		{
			OnResubscribed(Subscribed, Migration, Media, Participant, Channels, static_cast<int32>(Code));
		}
	};
	// Entry is not used after this switch, since an answer given inside the call may end the
	// migration.
	switch (Media)
	{
	case EChannelMedia::Audio:
		ConnectionService->SubscribeAudio(Conference, ParticipantId, std::move(Completion));
		break;
	case EChannelMedia::Data:
		ConnectionService->SubscribeData(Conference, ParticipantId, std::move(Completion));
		break;
	case EChannelMedia::Stt:
		ConnectionService->SubscribeStt(Conference, ParticipantId, std::move(Completion));
		break;
	case EChannelMedia::Video:
		ConnectionService->SubscribeVideo(Conference, ParticipantId, std::move(Completion));
		break;
	}
	return true;
}

// The order matters: the answer is counted, the old conference's data or frames are cut off, and
// only then are success and failure told apart. A failed subscription therefore ends delivery from
// the old conference too.
void FMigrationManager::OnResubscribed(const FConferenceRef& Conference, const FSnapshotRef& Snapshot, EChannelMedia Media,
	const TStrongPtr<FParticipant>& Participant, const TStrongPtr<FIncomingConnection>& Channels, int32 Code)
{
	// Entry may be null, for a missing participant or one outside the snapshot; each later use
	// tests it.
	FMigrationParticipant* Entry = Participant ? Snapshot->FindParticipant(Participant->Id) : nullptr;
	if (Entry)
	{
		// Counted whether it succeeded or not: the migration does not wait for it again.
		Entry->Restored.MarkPresent(Media);
	}
	// Data has no gate per participant: one answer switches the whole conference, even if it
	// failed or names no participant. Further answers install the same suppressing entries again,
	// without other effect.
	if (Media == EChannelMedia::Data && Snapshot->OldConference)
	{
		// From the first data answer on, data comes from the new conference only.
		FConferenceCallbacks& Old = Snapshot->OldConference->Callbacks;
		SuppressEntry(Old.NotifyDataChannelStateChanged, u"Events.DataChannelEvents.ReadySendData");
		SuppressEntry(Old.NotifyDataReceived, u"Events.DataChannelEvents.DataReady");
	}
	if (!Participant || !Channels)
	{
		return;
	}
	// The nullptr branch makes the conditional produce a temporary pointer, which the const
	// reference keeps alive to the end of the method. Data and speech to text have no gate.
	const TStrongPtr<FMigrationFrameGate>& Gate =
		Media == EChannelMedia::Audio ? Snapshot->AudioFrameGate : Media == EChannelMedia::Video ? Snapshot->VideoFrameGate : nullptr;
	if (Gate && Entry)
	{
		// From here on the old conference's wrapper drops this participant's frames of this
		// medium, while other participants' frames still pass.
		Gate->MarkDelivered(Conference->SessionId, Conference->ConferenceId, Participant->Id);
	}
	const TCHAR* Name = ChannelMediaName(Media);
	if (Code != static_cast<int32>(EResultCode::Success))
	{
		LogMigration(ELogLevel::Error, u"[MIGRATION] Subscribe to {0} channel for participant '{1}' - ERROR: {2}", Name,
			AbbreviateIdentity(Participant->Id), Code);
		ReportParticipantChannelFailed(Conference, Media, Participant, Channels, Code);
		return;
	}
	if (Media == EChannelMedia::Audio && Links.Audio)
	{
		// The lookup names only the conference, while the update names the participant. Value is a
		// copy, so the new audio record reaches the registry only through UpdateLink.
		TMaybe<FAudioChannelLink> Found = Links.Audio->FindConferenceLink(EChannelDirection::Incoming, Conference->SessionId, Conference->ConferenceId);
		if (Found.HasValue())
		{
			FAudioChannelLink Value = Found.Get();
			Value.ParticipantChannel = Channels->Audio;
			Links.Audio->UpdateLink(EChannelDirection::Incoming, Conference->SessionId, Conference->ConferenceId, Participant->Id, Value);
		}
		// Comes before the completion check at the end, so that a pop-audio start reported here is
		// already recorded in Restored.bPlaying.
		ChannelService->CheckPopAudioStarted(Conference);
	}
	if (Media == EChannelMedia::Video && Entry && Entry->Expected.PreferredQuality.HasValue() && Channels->Video)
	{
		const FPreferredVideoQuality Quality = Entry->Expected.PreferredQuality.Get();
		LogMigration(ELogLevel::Info, u"[MIGRATION] Updated preferred quality for {0} channel of '{1}'", Name, AbbreviateIdentity(Participant->Id));
		// The answer may come after the migration has ended, so the callback holds the snapshot
		// weakly and the participant by a copy of its id.
		ChannelService->UpdatePreferredQuality(Conference, Participant, Channels->Video, Quality.Width, Quality.Height, Quality.FrameRate,
			[Weak = TWeakRef<FMigrationSnapshot>(Snapshot), Id = Participant->Id, Name, Quality](EResultCode Result) {
				if (Result != EResultCode::Success)
				{
					LogMigration(ELogLevel::Warning, u"[MIGRATION] Failed to update preferred quality for {0} channel of '{1}' with error:{2}", Name,
						AbbreviateIdentity(Id), GetResultMessage(Result));
					return;
				}
				LogMigration(ELogLevel::Info, u"[MIGRATION] Updated preferred quality for {0} channel of '{1}' - SUCCESS", Name,
					AbbreviateIdentity(Id));
				if (const FSnapshotRef Migration = Weak.Acquire())
				{
					// Looked up again by id, because a pointer to the entry kept from the request
					// could be dangling by now. The quality counts as restored only after success:
					// 1280 by 720 at 30 is requested first and stored here once confirmed.
					if (FMigrationParticipant* Restored = Migration->FindParticipant(Id))
					{
						Restored->Restored.PreferredQuality = Quality;
					}
				}
			});
	}
	LogMigration(ELogLevel::Info, u"[MIGRATION] Subscribe to {0} channel for participant '{1}' - SUCCESS", Name,
		AbbreviateIdentity(Participant->Id));
	// Kept last, because the migration may end inside this call and the link, gate and audio state
	// have to be settled by then.
	CheckCompletion(Conference);
}

// OnResubscribed calls this only with a participant and a channel set that are not null. Unlike
// own channels, speech to text has a handler of its own here.
void FMigrationManager::ReportParticipantChannelFailed(const FConferenceRef& Conference, EChannelMedia Media,
	const TStrongPtr<FParticipant>& Participant, const TStrongPtr<FIncomingConnection>& Channels, int32 Code)
{
	switch (Media)
	{
	case EChannelMedia::Audio:
		EventsHandler->HandleParticipantAudioFailed(Conference, Participant, Channels, Code);
		break;
	case EChannelMedia::Data:
		EventsHandler->HandleParticipantDataFailed(Conference, Participant, Channels, Code);
		break;
	case EChannelMedia::Stt:
		EventsHandler->HandleParticipantSttFailed(Conference, Participant, Channels, Code);
		break;
	case EChannelMedia::Video:
		EventsHandler->HandleParticipantVideoFailed(Conference, Participant, Channels, Code);
		break;
	}
}
} // namespace LibRtc
