// The migration of a conference to another media server over scripted services: the refusals, the
// Smooth and Phased orders, what the client is and is not told while it runs, the time-out and the
// failures, and the differences reported at the end.
#include "MigrationFixture.h"

#include "Migration/MigrationSnapshot.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"

using namespace LibRtc;
using namespace MigrationTesting;

namespace
{
using FMigration = FMigrationFixture;
using FLines = std::vector<std::string>;

// Expected lines are built as one of these prefixes plus the text, so a message logged at another
// severity does not satisfy a check.
const std::string Warning = "LogQNVRTC: Warning: LibRTCCore: ";
const std::string Info = "LogQNVRTC: Log: LibRTCCore: ";
const std::string Error = "LogQNVRTC: Error: LibRTCCore: ";

// The result is searched with std::find, which compares whole lines: prefix, tag and text all have
// to match, not just a part of the message.
FLines MigrationLines(const FCapturedLogLines& Log)
{
	return LinesWith(Log, "[MIGRATION]");
}
} // namespace

// Each row joins a conference, applies Prepare, asks for the transfer and then compares the log,
// the client's events, the service requests and the storage. Two rows are refused by the
// conference's state, two by comparing URL and ticket, and one by its settings. The settings row
// differs from the rest: the conference is ended and the client is told so.
TEST_F(FMigration, RefusedTransfersTellTheClientNothingMoreAndDisabledModeEndsTheConference)
{
	struct FCase
	{
		const char* Name;
		EMigrationMode Mode;
		const char16_t* Url;
		const char16_t* Ticket;
		// Applied to the joined conference before the transfer.
		void (*Prepare)(FConference&);
		std::string Line;
		// In the order the client is told. The quiet refusals leave this empty; the disabled mode
		// reports the end of the migration before the error, both with 4008.
		FLines Events;
		// Where true, the stored conference must also be the very object that was joined, and the
		// line announcing a start must be absent.
		bool bStillStored;
	};
	// The row with the same server differs from the joined conference in letter case alone, in the
	// URL as well as in the ticket, and still counts as the same server and room.
	const FCase Cases[] = {
		{"already migrated", EMigrationMode::Smooth, u"wss://two.example/room", u"t2", [](FConference& C) { C.bMigrated = true; },
			Warning + "[MIGRATION] The conference is already migrated", {}, true},
		{"migration running", EMigrationMode::Smooth, u"wss://two.example/room", u"t2",
			[](FConference& C) { C.MigrationSnapshot = MakeStrong<FMigrationSnapshot>(); },
			Warning + "[MIGRATION] The previous migration process is not completed, cancel event", {}, true},
		{"same server in other case", EMigrationMode::Smooth, u"WSS://ONE.EXAMPLE/Room", u"T1", [](FConference&) {},
			Warning + "[MIGRATION] Cancel migration, cannot migrate to the same server and room", {}, true},
		{"both empty", EMigrationMode::Smooth, u"", u"",
			[](FConference& C) {
				C.Settings.MediaServerUrl = FString();
				C.Settings.Ticket = FString();
			},
			Warning + "[MIGRATION] Cancel migration, cannot migrate to the same server and room", {}, true},
		{"disabled", EMigrationMode::Disabled, u"wss://two.example/room", u"t2", [](FConference&) {},
			Warning + "[MIGRATION] Migration has been canceled due to conference settings", {"migration finished 4008", "error 4008 ''"}, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Created inside the loop, so a line captured in one row cannot satisfy the check of the
		// next.
		FRtcpLogLevels Levels;
		FCapturedLogLines Log;
		// The second argument gives the client audio of its own: transfers started with true go on
		// to publish Audio after the join, those with false have nothing to publish.
		const TStrongPtr<FConference> Conference = JoinedConference(Case.Mode, true);
		Case.Prepare(*Conference);
		Manager->MigrateConference(Conference, Case.Url, Case.Ticket);
		EXPECT_TRUE(Log.Contains(Case.Line));
		EXPECT_EQ(TakeEvents(), Case.Events);
		// Neither a join nor a leave is asked of the media servers, not even in the disabled row,
		// which ends the conference on the client's side.
		EXPECT_TRUE(TakeTrace().empty());
		EXPECT_EQ(Storage->Contains(Session, ConferenceId), Case.bStillStored);
		if (Case.bStillStored)
		{
			// Compared by pointer: a replacement stored under the same session and conference id
			// would pass the Contains check above.
			EXPECT_EQ(Current().Get(), Conference.Get());
			EXPECT_FALSE(Log.Contains(Info + "[MIGRATION] Start migration"));
		}
		// All rows use the same session and conference id, so this row's conference has to go
		// before the next one joins. The disabled row has none left by now, and the answer is not
		// looked at.
		Storage->DeleteConference(Conference);
	}
}

// The counterpart of the refused row with the same server: the URL is unchanged and the ticket
// alone differs, so a transfer is refused only when both are equal.
TEST_F(FMigration, ADifferentTicketOnTheSameServerMigrates)
{
	const TStrongPtr<FConference> Conference = JoinedConference(EMigrationMode::Smooth, false);
	Manager->MigrateConference(Conference, u"wss://one.example/room", u"t2");
	EXPECT_EQ(TakeTrace(), FLines{"join wss://one.example/room"});
	// The stored conference is replaced as soon as the transfer starts, while the join is still
	// unanswered.
	EXPECT_NE(Current().Get(), Conference.Get());
}

// Follows one Smooth transfer through all its stages: join, publish the own audio, resubscribe
// bob, leave the old server, report the end. A request stays open until the test answers it, so
// each Answer call is one step forward. TakeTrace and TakeEvents hand over what has gathered since
// their last call, which makes each comparison cover one stage.
TEST_F(FMigration, SmoothJoinsFirstHidesWhatWasThereAndLeavesOnlyWhenComplete)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Smooth, true, {{.Id = u"bob", .bAudio = true}});
	// Queued before the transfer to show that waiting tasks move along: afterwards the old
	// conference has none and the new one has this one.
	FNamedTaskArray::Add(Old->Tasks, u"Queued", [](TStrongPtr<FConference>&) { return 2; });
	// Kept from before the transfer, to tell the clone from the original and to recognise the
	// original in the own link later on.
	const TStrongPtr<FOutgoingAudioChannel> OldOwnAudio = Old->OwnParticipant->Channels->Audio;

	// The word "secret" in the query is a marker. It has to reach the join request unaltered, yet
	// must not turn up in the log, which the end of the test checks.
	Manager->MigrateConference(Old, u"wss://two.example/room?ticket=secret", u"t2");
	const TStrongPtr<FConference> New = Current();
	ASSERT_NE(New.Get(), Old.Get());
	EXPECT_EQ(TakeTrace(), FLines{"join wss://two.example/room?ticket=secret"});
	EXPECT_TRUE(Old->bMigrated);
	ASSERT_TRUE(New->MigrationSnapshot);
	// Storage now answers with the new conference, so the snapshot is where the migration still
	// finds the old one, which it has to leave at the end.
	EXPECT_EQ(New->MigrationSnapshot->OldConference.Get(), Old.Get());
	EXPECT_EQ(New->MigrationSnapshot->State, EMigrationState::JoiningNewConference);
	EXPECT_EQ(Old->Tasks.Num(), 0);
	EXPECT_EQ(New->Tasks.Num(), 1);
	// The own record is cloned onto the same link, not yet active.
	const TStrongPtr<FOutgoingAudioChannel> Clone = New->OwnParticipant->Channels->Audio;
	ASSERT_TRUE(Clone);
	EXPECT_NE(Clone.Get(), OldOwnAudio.Get());
	EXPECT_EQ(Clone->LinkHandle.Get(), OldOwnAudio->LinkHandle.Get());
	EXPECT_FALSE(Clone->IsActive());

	// The argument is the result code, 0 for success. This answer lets the cloned audio be
	// published; until it comes the join is the one request made.
	Connections->AnswerJoin(0);
	EXPECT_EQ(New->Status, EConferenceStatus::Involved);
	EXPECT_EQ(TakeTrace(), FLines{"publish Audio"});
	// While it runs the own link names both records.
	TMaybe<FAudioChannelLink> OwnLink = Links.Audio->FindLink(EChannelDirection::Outgoing, Session, ConferenceId, FString());
	ASSERT_TRUE(OwnLink.HasValue());
	EXPECT_EQ(OwnLink.Get().OwnChannel.Acquire().Get(), Clone.Get());
	// The old record stays in the link until the migration ends; the check after the leave expects
	// it to be gone.
	EXPECT_EQ(OwnLink.Get().PreviousOwnChannel.Acquire().Get(), OldOwnAudio.Get());

	Connections->AnswerPublish("Audio", EResultCode::Success);
	EXPECT_EQ(TakeTrace(), FLines{"push check"});
	EXPECT_EQ(New->OwnParticipant->AudioState, 0);
	// The state decides what a time-out does. Before this point it ends the conference with an
	// error; from here on it finishes the migration with 0 and reports what was lost.
	// TimeOutAndFailuresEndTheMigrationByItsState covers both sides.
	EXPECT_EQ(New->MigrationSnapshot->State, EMigrationState::RestoringParticipantChannels);
	// The new conference's push audio start only updates the restored state.
	Notifier->NotifyPushAudioStarted(New);

	const TStrongPtr<FParticipant> Bob = JoinNew(u"bob");
	const FAudioFrame Frame;
	// Bob is not subscribed in the new conference yet, so his frames still come from the old one
	// and the client hears no gap.
	Notifier->NotifyAudioFrameReceived(Old, u"bob", Frame);
	Notifier->NotifyParticipantAudioChannelOpened(New, Bob);
	// The opening of the channel triggers the subscription by itself, because bob's audio was
	// subscribed in the old conference.
	EXPECT_EQ(TakeTrace(), FLines{"subscribe Audio bob"});
	ASSERT_TRUE(Bob->Links && Bob->Links->Audio);
	Notifier->NotifyParticipantAudioMuteChanged(New, Bob, false, 2);
	// Old conference events other than frames reach nobody.
	Notifier->NotifyParticipantAudioMuteChanged(Old, Old->GetParticipantById(u"Test", u"bob"), true, 3);
	// Covers everything since the transfer began: bob's joining, his audio opening, the push audio
	// start and both mute changes stayed hidden, and the frame alone went through.
	EXPECT_EQ(TakeEvents(), FLines{"audio frame bob"});

	Connections->AnswerSubscribe("Audio", "bob", EResultCode::Success);
	// Bob was the last thing outstanding, so the old conference is left only now. It fed the
	// client with his frames up to this answer.
	EXPECT_EQ(TakeTrace(), (FLines{"pop check", "leave wss://one.example/room"}));
	// The incoming link now leads to the new record; bob's frames come from the new conference only.
	TMaybe<FAudioChannelLink> BobLink = Links.Audio->FindLink(EChannelDirection::Incoming, Session, ConferenceId, u"bob");
	ASSERT_TRUE(BobLink.HasValue());
	EXPECT_EQ(BobLink.Get().ParticipantChannel.Acquire().Get(), Bob->Links->Audio.Get());
	// The id is in capitals on purpose: the hand-over ignores letter case. Were BOB not recognised
	// as handed over, the client would get two frames here and not one.
	Notifier->NotifyAudioFrameReceived(Old, u"BOB", Frame);
	Notifier->NotifyAudioFrameReceived(New, u"bob", Frame);
	EXPECT_EQ(TakeEvents(), FLines{"audio frame bob"});

	Connections->AnswerLeave(0);
	// The end is reported once the leave is answered, not when the last channel is restored.
	EXPECT_EQ(TakeEvents(), FLines{"migration finished 0"});
	EXPECT_FALSE(New->MigrationSnapshot);
	OwnLink = Links.Audio->FindLink(EChannelDirection::Outgoing, Session, ConferenceId, FString());
	ASSERT_TRUE(OwnLink.HasValue());
	EXPECT_FALSE(OwnLink.Get().PreviousOwnChannel.Acquire());
	// The client's callbacks are back: a newcomer is reported as usual.
	JoinNew(u"carol");
	EXPECT_EQ(TakeEvents(), FLines{"joined carol"});

	const FLines Lines = MigrationLines(Log);
	EXPECT_NE(std::find(Lines.begin(), Lines.end(), Info + "[MIGRATION] New media server URL: <Redacted>"), Lines.end());
	// Searches the whole capture and not just the tagged lines, so a URL written by another part
	// of the library would be caught as well.
	EXPECT_FALSE(Log.HasLineContaining("secret"));
	EXPECT_FALSE(Log.HasLineContaining("two.example"));
	// Participant ids are masked in the log to their first and last letter, which is why bob
	// appears as b...b in the expected lines.
	for (const char* Wanted : {"[MIGRATION] Suppressed event: participant 'b...b' connected to new conference.",
			 "[MIGRATION] Suppressed event: participant 'b...b' audio mute state change 0.",
			 "[MIGRATION] Suppressed event: Events.AudioChannelEvents.ParticipantAudioMuteStateChanged",
			 "[MIGRATION] Subscribe to Audio channel for participant 'b...b' - SUCCESS", "[MIGRATION] Leave from old conference - SUCCESS"})
	{
		EXPECT_NE(std::find(Lines.begin(), Lines.end(), Info + Wanted), Lines.end()) << Wanted;
	}
	// The elapsed time differs from run to run, so the text before the number is all that can be
	// compared.
	EXPECT_TRUE(Log.HasLineContaining("[MIGRATION] Migration has been finished, elapsed seconds: "));
}

// The reverse order of Smooth: the join is not requested until the leave has been answered. The
// code of that answer does not matter for going on; a failure is logged as a warning and the join
// follows.
TEST_F(FMigration, PhasedLeavesFirstAndJoinsEvenAfterAFailedLeave)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Phased, false);
	Manager->MigrateConference(Old, u"wss://two.example/room", u"t2");
	EXPECT_EQ(TakeTrace(), FLines{"leave wss://one.example/room"});
	Connections->AnswerLeave(7);
	EXPECT_TRUE(Log.Contains(Warning + "[MIGRATION] An error occurred when leave from old conference: 7"));
	EXPECT_EQ(TakeTrace(), FLines{"join wss://two.example/room"});
	// Nothing of its own to publish, nobody to restore: done at the join, with no second leave.
	Connections->AnswerJoin(0);
	EXPECT_TRUE(Log.Contains(Info + "[MIGRATION] Client have not published any channels at start migration point"));
	EXPECT_TRUE(TakeTrace().empty());
	EXPECT_EQ(TakeEvents(), FLines{"migration finished 0"});
}

TEST_F(FMigration, ASecondTransferWhileOneRunsIsRefusedAndAcceptedOnceItEnded)
{
	const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Smooth, false);
	Manager->MigrateConference(Old, u"wss://two.example/room", u"t2");
	const TStrongPtr<FConference> New = Current();
	// The two calls meet different guards: the new conference carries a running snapshot, and the
	// old one is marked as migrated. Neither may produce a second join.
	Manager->MigrateConference(New, u"wss://three.example/room", u"t3");
	Manager->MigrateConference(Old, u"wss://three.example/room", u"t3");
	EXPECT_EQ(TakeTrace(), FLines{"join wss://two.example/room"});
	Connections->AnswerJoin(0);
	Connections->AnswerLeave(0);
	EXPECT_EQ(TakeEvents(), FLines{"migration finished 0"});
	// Drops the leave of the first transfer, so that the next comparison sees the new join alone.
	TakeTrace();
	// The same conference was refused above; with its migration ended it is accepted, so one
	// conference can be moved several times in a row.
	Manager->MigrateConference(New, u"wss://three.example/room", u"t3");
	EXPECT_EQ(TakeTrace(), FLines{"join wss://three.example/room"});
}

TEST_F(FMigration, WhatIsNewInTheNewConferenceReachesTheClient)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	// Bob had nothing subscribed and was blocked.
	const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Smooth, false, {{.Id = u"bob", .bBlocked = true}});
	Manager->MigrateConference(Old, u"wss://two.example/room", u"t2");
	Connections->AnswerJoin(0);
	// Discards what the transfer and the join asked of the services, so the block request below is
	// compared alone.
	TakeTrace();

	const TStrongPtr<FParticipant> Bob = JoinNew(u"bob");
	// A block set in the old conference is renewed on the new server as soon as bob joins there.
	EXPECT_EQ(TakeTrace(), FLines{"block bob 1"});
	const TStrongPtr<FParticipant> Carol = JoinNew(u"carol");
	Notifier->NotifyParticipantAudioChannelOpened(New(), Bob);
	Notifier->NotifyParticipantAudioMuteChanged(New(), Carol, true, 4);
	// Bob's joining is missing because the client knew him already, while his audio is passed on
	// because he had none subscribed before. Everything about carol is new.
	EXPECT_EQ(TakeEvents(), (FLines{"joined carol", "audio opened bob", "audio mute carol 1 4"}));
	// Bob had no subscription to restore, so the migration makes none for him when his audio
	// opens; subscribing is left to the client.
	EXPECT_TRUE(TakeTrace().empty());
	EXPECT_TRUE(Log.Contains(Info + "[MIGRATION] New Audio channel has opened in new conference, pass event to client"));
	// Only the audio opening was signalled. Speech-to-text counts as opened along with it and gets
	// a line of its own.
	EXPECT_TRUE(Log.Contains(Info + "[MIGRATION] New Speech-to-text channel has opened in new conference, pass event to client"));
	EXPECT_TRUE(Log.Contains(Warning + "[Migration] Unimplemented 'OnNewChannelOpened' for a Speech-to-text channel"));
	// A newcomer leaving is the client's news too; bob leaving is not.
	TArray<FString> Left;
	Left.Add(u"carol");
	Left.Add(u"bob");
	Notifier->NotifyParticipantsLeft(New(), Left);
	EXPECT_EQ(TakeEvents(), FLines{"left carol"});
	EXPECT_TRUE(Log.Contains(Info + "[MIGRATION] Suppressed event: participant 'b...b' disconected from new conference."));
}

TEST_F(FMigration, OldConferenceDataReachesTheClientUntilTheFirstDataAnswer)
{
	const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Smooth, false, {{.Id = u"bob", .bData = true, .bStt = true}});
	Manager->MigrateConference(Old, u"wss://two.example/room", u"t2");
	Connections->AnswerJoin(0);
	const TStrongPtr<FParticipant> Bob = JoinNew(u"bob");
	TArray<uint8> Bytes;
	Bytes.Add(1);
	Bytes.Add(2);
	// Sent while the data subscription is still to be made, so the old conference is the one that
	// supplies the client.
	Notifier->NotifyDataReceived(Old, u"bob", Bytes);
	Notifier->NotifyParticipantDataChannelOpened(New(), Bob);
	// Speech to text comes with the audio.
	Notifier->NotifyParticipantAudioChannelOpened(New(), Bob);
	EXPECT_EQ(TakeTrace(), (FLines{"join wss://two.example/room", "subscribe Data bob", "subscribe Stt bob"}));
	// Bob's audio was not subscribed: its opening is news to the client.
	EXPECT_EQ(TakeEvents(), (FLines{"data bob 2", "audio opened bob"}));

	// A failed answer counts too: it is reported and the old conference's data stops.
	Connections->AnswerSubscribe("Data", "bob", EResultCode::ChannelSubscribe);
	// Events print result codes as numbers: 5007 is ChannelSubscribe, as 5005 is ChannelPublish in
	// the time-out cases.
	EXPECT_EQ(TakeEvents(), FLines{"data failed bob 5007"});
	Notifier->NotifyDataReceived(Old, u"bob", Bytes);
	Notifier->NotifyDataReceived(New(), u"bob", Bytes);
	// Both conferences delivered the same two bytes, and one event remains: the old conference's
	// copy is dropped.
	EXPECT_EQ(TakeEvents(), FLines{"data bob 2"});

	Connections->AnswerSubscribe("Stt", "bob", EResultCode::Success);
	// The failed data channel counts as settled, so the speech-to-text answer is the last one
	// awaited and releases the leave.
	EXPECT_EQ(TakeTrace(), FLines{"leave wss://one.example/room"});
}

TEST_F(FMigration, VideoIsResubscribedAtItsQualityAndCompletesOnlyWhenItHolds)
{
	FParticipantSetup Bob{.Id = u"bob", .bVideo = true};
	Bob.Quality = FPreferredVideoQuality{640, 360, 15};
	const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Phased, false, {Bob});
	Manager->MigrateConference(Old, u"wss://two.example/room", u"t2");
	Connections->AnswerLeave(0);
	Connections->AnswerJoin(0);
	const TStrongPtr<FParticipant> Joined = JoinNew(u"bob");
	Notifier->NotifyParticipantVideoMuteChanged(New(), Joined, false, 0);
	Notifier->NotifyParticipantVideoChannelOpened(New(), Joined);
	// Set before the subscription is answered, because the quality request follows from that
	// answer.
	Channels->QualityResult = EResultCode::UnexpectedError;
	Connections->AnswerSubscribe("Video", "bob", EResultCode::Success);
	// The last entry carries bob's old preference, 640 by 360 at 15, over to the new conference
	// without the client asking again.
	EXPECT_EQ(TakeTrace(), (FLines{"leave wss://one.example/room", "join wss://two.example/room", "subscribe Video bob", "quality bob 640x360@15"}));
	// The quality was refused: not complete, so the time-out finishes it with what there is.
	EXPECT_TRUE(TakeEvents().empty());
	TickSeconds(FMigrationManager::MigrationTimeoutSeconds);
	// No lost channel is reported: the video itself was subscribed and only its quality was
	// refused.
	EXPECT_EQ(TakeEvents(), FLines{"migration finished 0"});
}

// A migration that stops before the participants are being restored takes the conference down with
// it, and the client gets an error besides the end. After that point the conference is kept, the
// end is reported with 0, and the losses come first as events of their own.
TEST_F(FMigration, TimeOutAndFailuresEndTheMigrationByItsState)
{
	struct FCase
	{
		const char* Name;
		// Drives the migration to the point where it ends.
		void (*Drive)(FMigration&);
		FLines Events;
		bool bStillStored;
		std::string Line;
	};
	const FCase Cases[] = {
		{"join unanswered", [](FMigration& T) { T.TickSeconds(FMigrationManager::MigrationTimeoutSeconds); },
			{"migration finished 5", "error 5 ''"}, false, Info + "[MIGRATION] Interrupt the migration by timeout"},
		{"publish unanswered",
			[](FMigration& T) {
				// The join succeeds, but the audio publication it starts is left open, so the
				// time-out still falls before the participants' stage.
				T.Connections->AnswerJoin(0);
				T.TickSeconds(FMigrationManager::MigrationTimeoutSeconds);
			},
			{"migration finished 5", "error 5 ''"}, false, Info + "[MIGRATION] Interrupt the migration by timeout"},
		{"join refused",
			[](FMigration& T) {
				// Code and text both travel on to the client, as the expected event with 4012 and
				// 'refused' shows.
				T.Connections->AnswerJoin(4012, u"refused");
				// The ticker finds nothing left to do.
				T.TickSeconds(FMigrationManager::MigrationTimeoutSeconds);
			},
			{"migration finished 4012", "error 4012 'refused'"}, false, Error + "[MIGRATION] An error occurred when join to new conference: 4012"},
		{"resubscription unanswered",
			[](FMigration& T) {
				T.Connections->AnswerJoin(0);
				// No push audio start is signalled for the new conference, and the end reports
				// that push stopped. TheEndReportsOnlyWhatDiffersFromTheStart does signal it and
				// gets no such event.
				T.Connections->AnswerPublish("Audio", EResultCode::Success);
				// JoinNew returns bob's record in the new conference; opening his audio requests
				// the subscription that this row leaves unanswered.
				T.Notifier->NotifyParticipantAudioChannelOpened(T.New(), T.JoinNew(u"bob"));
				T.Notifier->NotifyParticipantAudioMuteChanged(T.New(), T.New()->GetParticipantById(u"Test", u"bob"), false, 2);
				T.TickSeconds(FMigrationManager::MigrationTimeoutSeconds);
			},
			{"push stopped", "audio failed bob 5", "migration finished 0"}, true, Error + "[MIGRATION] Lost Audio channel from participant 'b...b'"},
		{"participant never back",
			[](FMigration& T) {
				T.Connections->AnswerJoin(0);
				// A refused publication is reported to the client at once, but the migration goes
				// on to the participants, so the time-out ends it with 0 and keeps the conference.
				T.Connections->AnswerPublish("Audio", EResultCode::ChannelPublish);
				T.TickSeconds(FMigrationManager::MigrationTimeoutSeconds);
			},
			{"own audio failed 5005", "push stopped", "left bob", "migration finished 0"}, true,
			Info + "[MIGRATION] During migration were lost next participant(s): b...b"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FRtcpLogLevels Levels;
		FCapturedLogLines Log;
		const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Smooth, true, {{.Id = u"bob", .bAudio = true}});
		Manager->MigrateConference(Old, u"wss://two.example/room", u"t2");
		// Held here because the failing rows remove the conference from storage, and the checks
		// below still read it.
		const TStrongPtr<FConference> New = Current();
		// Nothing ends before the time is up.
		TickSeconds(FMigrationManager::MigrationTimeoutSeconds - 0.5f);
		// The tick above stopped half a second short of the limit, so the full time-out ticked in
		// the row's own steps is certain to cross it.
		Case.Drive(*this);
		EXPECT_EQ(TakeEvents(), Case.Events);
		EXPECT_TRUE(Log.Contains(Case.Line));
		EXPECT_EQ(Storage->Contains(Session, ConferenceId), Case.bStillStored);
		// Holds for both outcomes: whether the conference is kept or removed, no migration is left
		// running on it.
		EXPECT_FALSE(New->MigrationSnapshot);
		// The client's own callbacks are back on the conference.
		EXPECT_EQ(New->Callbacks.NotifyParticipantsJoined.Origin, ClientCallbackOrigin);
		Storage->DeleteConference(New);
		// Requests that this row left unanswered must not be there when the next row answers its
		// own.
		Connections->Joins.clear();
		Connections->Leaves.clear();
		Connections->Publishes.clear();
		Connections->Subscribes.clear();
		TakeTrace();
	}
}

TEST_F(FMigration, TheEndReportsOnlyWhatDiffersFromTheStart)
{
	// Bob's audio was muted, and pop audio was playing; recording ran before and runs again.
	const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Smooth, true, {{.Id = u"bob", .bAudio = true, .bAudioMuted = true}});
	// The new conference never signals a pop audio start, so this becomes the "pop stopped" event
	// at the end.
	Old->bPopAudioStartedNotified = true;
	Manager->MigrateConference(Old, u"wss://two.example/room", u"t2");
	Connections->AnswerJoin(0);
	// Push audio runs at both ends of the migration, so it is no difference and gives no event.
	Notifier->NotifyPushAudioStarted(New());
	Connections->AnswerPublish("Audio", EResultCode::Success);
	const TStrongPtr<FParticipant> Bob = JoinNew(u"bob");
	Notifier->NotifyParticipantAudioChannelOpened(New(), Bob);
	// Bob was muted in the old conference and is not in the new one. The change is held back here
	// and reported at the end as "audio mute bob 0 2", where 0 is the new state and 2 the value
	// sent with it.
	Notifier->NotifyParticipantAudioMuteChanged(New(), Bob, false, 2);
	Connections->AnswerSubscribe("Audio", "bob", EResultCode::Success);
	// All channels are answered, but pop audio and bob's mute state still differ from the start,
	// and neither an end nor a leave follows until the time-out.
	EXPECT_TRUE(TakeEvents().empty());
	TickSeconds(FMigrationManager::MigrationTimeoutSeconds);
	EXPECT_EQ(TakeEvents(), (FLines{"pop stopped", "audio mute bob 0 2", "migration finished 0"}));
	// A Smooth migration ended by the time-out does not leave the old conference itself.
	EXPECT_EQ(TakeTrace(), (FLines{"join wss://two.example/room", "publish Audio", "push check", "subscribe Audio bob", "pop check"}));
}

TEST_F(FMigration, AJoinAnsweredAfterTheConferenceWentDoesNothing)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Smooth, true);
	Manager->MigrateConference(Old, u"wss://two.example/room", u"t2");
	// Removes the new conference while its join is still open; the answer below then arrives for a
	// conference that storage no longer knows.
	Storage->DeleteConference(Current());
	Connections->AnswerJoin(0);
	EXPECT_TRUE(Log.Contains(Info + "[MIGRATION] Migration canceled due removed old conference"));
	// The late answer publishes nothing and does not leave the old server either: the first join
	// remains the only request.
	EXPECT_EQ(TakeTrace(), FLines{"join wss://two.example/room"});
	EXPECT_TRUE(TakeEvents().empty());
}
