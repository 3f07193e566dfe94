// The channel service over a connected conference of the real media-service client: the mute step
// and its completion, the audio-processing reloads, the media-connection gate and the push/pop
// audio checks.
#include "ChannelServiceFixture.h"
#include "RtcpLogLevels.h"

#include <gtest/gtest.h>

namespace
{
using namespace ChannelServiceFixture;
using namespace LibRtc;

// The two local operations take a completion and the two remote ones take none, so the test below
// counts them differently.
enum class EMuteOp
{
	Mute,
	Unmute,
	RemoteMute,
	RemoteUnmute,
};

// Each operation gets a full round of call, signalling and tick before the next. Mutes holds one
// entry per operation, even where the value does not change: in the second case the remote unmute
// still gives true because the local flag is set, and the last unmute gives false.
TEST(ChannelService, TheTrackIsMutedWhileEitherFlagIsSetAndCompletionsComeOnALaterTick)
{
	struct FCase
	{
		const char* Name;
		std::vector<EMuteOp> Ops;
		std::vector<bool> Mutes;
	};
	const FCase Cases[] = {
		{"remote mute outlasts a local unmute", {EMuteOp::RemoteMute, EMuteOp::Unmute, EMuteOp::RemoteUnmute}, {true, true, false}},
		{"local mute outlasts a remote unmute", {EMuteOp::Mute, EMuteOp::RemoteMute, EMuteOp::RemoteUnmute, EMuteOp::Unmute},
			{true, true, true, false}},
		{"plain mute and unmute", {EMuteOp::Mute, EMuteOp::Unmute}, {true, false}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FChannelFixture Fixture;
		const TStrongPtr<FOutgoingAudioChannel> Record = Fixture.OwnAudio();
		std::vector<EResultCode> Completions;
		// Counts the operations that owe a completion. In the first case it is 0 after the remote
		// mute, 1 after the local unmute, and still 1 after the remote unmute.
		int32 LocalOps = 0;
		for (EMuteOp Op : Case.Ops)
		{
			const size_t Before = Completions.size();
			switch (Op)
			{
				case EMuteOp::Mute:
					Fixture.Service->MuteAudio(Fixture.Conference, Record, TMaybe<int32>(), [&](EResultCode C) { Completions.push_back(C); });
					++LocalOps;
					break;
				case EMuteOp::Unmute:
					Fixture.Service->UnmuteAudio(Fixture.Conference, Record, [&](EResultCode C) { Completions.push_back(C); });
					++LocalOps;
					break;
				case EMuteOp::RemoteMute:
					Fixture.Service->RemoteMuteAudio(Fixture.Conference, Record);
					break;
				case EMuteOp::RemoteUnmute:
					Fixture.Service->RemoteUnmuteAudio(Fixture.Conference, Record);
					break;
			}
			EXPECT_EQ(Completions.size(), Before) << "never inside the call";
			Fixture.RunSignaling();
			EXPECT_EQ(Completions.size(), Before) << "the RTCP step alone completes nothing";
			Fixture.Tick();
			// An exact count catches both a completion that is missing and one that a remote
			// operation should not have produced.
			EXPECT_EQ(Completions.size(), static_cast<size_t>(LocalOps));
		}
		EXPECT_EQ(FChannelFixture::Scripted(Record).Mutes, Case.Mutes);
		EXPECT_EQ(Completions, std::vector<EResultCode>(static_cast<size_t>(LocalOps), EResultCode::Success));
	}
}

TEST(ChannelService, MuteReplacesTheReasonUnmuteKeepsItAndTheServerHearsBoth)
{
	FChannelFixture Fixture;
	const TStrongPtr<FOutgoingAudioChannel> Record = Fixture.OwnAudio();
	// Neither RunSignaling nor Tick is called in this test: the stored reason and the message to
	// the server must both be there when the call returns.
	Fixture.Service->MuteAudio(Fixture.Conference, Record, TMaybe<int32>(2), [](EResultCode) {});
	// The -1 stands for an empty reason, so Get is not called on one and a failure prints a
	// readable number.
	EXPECT_EQ(Record->MuteReason.HasValue() ? Record->MuteReason.Get() : -1, 2);
	Fixture.Service->UnmuteAudio(Fixture.Conference, Record, [](EResultCode) {});
	EXPECT_EQ(Record->MuteReason.HasValue() ? Record->MuteReason.Get() : -1, 2) << "unmute keeps the reason";
	Fixture.Service->MuteAudio(Fixture.Conference, Record, TMaybe<int32>(), [](EResultCode) {});
	EXPECT_FALSE(Record->MuteReason.HasValue()) << "a mute without a reason clears it";
	// Remote changes are the server's own: nothing goes back.
	Fixture.Service->RemoteMuteAudio(Fixture.Conference, Record);
	Fixture.Service->RemoteUnmuteAudio(Fixture.Conference, Record);
	// On the wire reason 2 goes out as 3, a mute without a reason as 1, and an unmute as 0
	// although the record still holds its reason at that point. The list ends after three
	// messages, which shows that the two remote calls sent none.
	EXPECT_EQ(Fixture.NewMessages(), (std::vector<std::string>{R"({"type":"mute_audio","is_muted":1,"user_token":"me","reason_enum":3})",
										 R"({"type":"mute_audio","is_muted":0,"user_token":"me","reason_enum":0})",
										 R"({"type":"mute_audio","is_muted":1,"user_token":"me","reason_enum":1})"}));
}

TEST(ChannelService, MuteWithoutAnRtcpChannelCompletesAtOnceAndStillRunsThePushStopCheck)
{
	FChannelFixture Fixture;
	Fixture.AddParticipant(u"b", 0, true);
	const TStrongPtr<FOutgoingAudioChannel> Record = Fixture.OwnAudio(false, false);
	// The record and the conference are put by hand into the state of a push already reported as
	// started. Without that the stop check would have nothing to stop, and no event would show
	// that it ran.
	Record->SetActive();
	Fixture.Conference->bPushAudioStartedNotified = true;
	std::vector<EResultCode> Completions;
	Fixture.Service->MuteAudio(Fixture.Conference, Record, TMaybe<int32>(), [&](EResultCode C) { Completions.push_back(C); });
	// With no channel there is no signalling step to wait for, so the completion comes inside the
	// call, unlike in the first test. The server still gets its one message.
	EXPECT_EQ(Completions, std::vector<EResultCode>{EResultCode::Success});
	EXPECT_TRUE(Fixture.Signaling.empty());
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"push stopped"}) << "everybody is blocked";
	EXPECT_EQ(Fixture.NewMessages().size(), 1u);
}

TEST(ChannelService, AMuteWhoseRecordOrConferenceIsGoneByTheTickNeverCompletes)
{
	for (const bool bDropConference : {false, true})
	{
		SCOPED_TRACE(bDropConference);
		FChannelFixture Fixture;
		TStrongPtr<FOutgoingAudioChannel> Record = Fixture.OwnAudio();
		// Keeps the channel alive past its record, so that the mutes it was told can still be read
		// at the end.
		TStrongPtr<FRtcpOutgoingAudioChannel> Channel = Record->RtcpChannel.Get();
		int Completions = 0;
		Fixture.Service->MuteAudio(Fixture.Conference, Record, TMaybe<int32>(), [&](EResultCode) { ++Completions; });
		// The signalling step runs before anything is dropped, so the track is already muted and
		// just the completion is left for the tick.
		Fixture.RunSignaling();
		if (bDropConference)
		{
			Fixture.Conference.Reset();
		}
		else
		{
			Fixture.Client.Conference->OwnParticipant->Channels.Reset();
		}
		// The test's own reference has to go too; otherwise the record would outlive the container
		// or conference that was dropped, and the tick could still find it.
		Record.Reset();
		Fixture.Tick();
		EXPECT_EQ(Completions, 0);
		EXPECT_EQ(static_cast<FScriptedOutgoingAudio&>(*Channel).Mutes, std::vector<bool>{true}) << "the track was muted all the same";
	}
}

TEST(ChannelService, AnAudioProcessingChangeReloadsOnceAndTheSameModeDoesNothing)
{
	struct FCase
	{
		const char* Event;
		// A pointer to the service method and one to the mode it sets let the same steps run for
		// noise suppression and gain control.
		void (FChannelService::*Update)(const TStrongPtr<FConference>&, int32);
		int32 FConference::*Mode;
	};
	const FCase Cases[] = {{"UpdateNS", &FChannelService::UpdateNS, &FConference::NsMode}, {"UpdateAGC", &FChannelService::UpdateAGC, &FConference::AgcMode}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Event);
		FRtcpLogLevels Levels;
		FChannelFixture Fixture;
		// Capturing starts once the fixture is connected, so lines logged while connecting are not
		// counted below.
		FCapturedLogLines Log;
		FChannelService& Service = *Fixture.Service;
		(Service.*Case.Update)(Fixture.Conference, 0);
		EXPECT_TRUE(Fixture.Conference->bAudioProcessingUpdateIdle) << "the current mode changes nothing";
		(Service.*Case.Update)(Fixture.Conference, 1);
		(Service.*Case.Update)(Fixture.Conference, 2);
		// The change to 1 claims the one pending update and clears the idle flag; the change to 2
		// arrives while that is pending and just overwrites the mode. So there is one event line
		// in the log, yet the reload works with 2.
		EXPECT_EQ((*Fixture.Conference).*Case.Mode, 2) << "the new connection is built from the last mode";
		EXPECT_FALSE(Fixture.Conference->bAudioProcessingUpdateIdle);
		EXPECT_EQ(LinesWith(Log, std::string("RtcpConnection. Execute event: ") + Case.Event).size(), 1u) << Log.Text();
		EXPECT_EQ(Fixture.Client.Socket().CloseCalls, 0) << "the reload waits for the tick";
		Fixture.Tick();
		EXPECT_EQ(Fixture.Client.Socket().CloseCalls, 1) << "the connection is interrupted for the reload";
	}
}

// The library's own echo cancellation is switched on the live connection's outgoing audio: the
// last of the modes asked before the tick is applied once, nothing reconnects, and every later
// change is applied in turn.
TEST(ChannelService, AnEchoCancellationChangeSwitchesTheLiveConnectionInPlace)
{
	FRtcpLogLevels Levels;
	FChannelFixture Fixture;
	FCapturedLogLines Log;
	auto Outgoing = MakeStrong<FScriptedOutgoingAudio>();
	// The switch acts on the media connection's own outgoing audio, so the scripted channel has to
	// sit there. The test keeps its typed pointer in order to read what was recorded.
	Fixture.Media().OutgoingAudio = TStrongPtr<FRtcpOutgoingAudioChannel>(Outgoing);
	FChannelService& Service = *Fixture.Service;
	Service.UpdateAEC(Fixture.Conference, 0);
	Fixture.Tick();
	EXPECT_TRUE(Outgoing->EchoCancellation.empty()) << "the current mode changes nothing";

	Service.UpdateAEC(Fixture.Conference, 1);
	Service.UpdateAEC(Fixture.Conference, 0);
	Service.UpdateAEC(Fixture.Conference, 1);
	EXPECT_TRUE(Outgoing->EchoCancellation.empty()) << "the switch waits for the tick";
	Fixture.Tick();
	// The requests 1, 0 and 1 fall into one tick, so a single call with the last value is expected
	// rather than three.
	EXPECT_EQ(Outgoing->EchoCancellation, std::vector<bool>{true});
	EXPECT_TRUE(Fixture.Conference->bAudioProcessingUpdateIdle) << "a later change is applied too";
	Service.UpdateAEC(Fixture.Conference, 0);
	Fixture.Tick();
	EXPECT_EQ(Outgoing->EchoCancellation, (std::vector<bool>{true, false}));

	// One more tick gives a reconnect posted by the previous one the chance to show before the
	// counters are read.
	Fixture.Tick();
	EXPECT_EQ(Fixture.Client.Socket().CloseCalls, 0) << "nothing reconnects";
	EXPECT_EQ(Fixture.Client.Negotiation().Cleared, 0);
	EXPECT_FALSE(Log.HasLineContaining(": Error: ")) << Log.Text();
}

TEST(ChannelService, WorkBeforeTheConnectionWaitsForItAndWorkWhileTheQueueDrainsIsDropped)
{
	FRtcpLogLevels Levels;
	FChannelFixture Fixture(false);
	FCapturedLogLines Log;
	// The join is played by hand and stops short of the media connection. The conference is joined
	// and involved, yet RTCP work has nothing to run on and must wait.
	Fixture.Client.Join();
	Fixture.Client.Opened();
	Fixture.Client.Receive(MediaServiceTestTexts::FJoinRes().Text());
	Fixture.Conference->SetStatus(EConferenceStatus::Involved);
	Fixture.Service->UpdateNS(Fixture.Conference, 1);
	ASSERT_EQ(Fixture.Conference->DeferredRtcpEvents.Num(), 1);
	EXPECT_EQ(LinesWith(Log, "RtcpConnection. Defer event: UpdateNS").size(), 1u) << Log.Text();

	// Set by hand to put the conference in the state it has while its queue drains. Work offered
	// now is neither run nor stored, so the count stays at the one earlier event.
	Fixture.Conference->bDropDeferredRtcpEvents = true;
	bool bLostRan = false;
	Fixture.Service->ExecuteOrDeferRtcpEvent(Fixture.Conference, u"Lost", [&](const TStrongPtr<IRtcpMediaConnection>&) { bLostRan = true; });
	EXPECT_EQ(Fixture.Conference->DeferredRtcpEvents.Num(), 1) << "dropped, not queued";
	Fixture.Conference->bDropDeferredRtcpEvents = false;

	// Handing over the connection is what runs the waiting work. The drop flag had to be cleared
	// first, to leave the normal state for this step.
	Fixture.Client.Wrapper()->OnRtcpConnectionCreated(MakeStrong<MediaStreamFakes::FFakeMediaConnection>());
	EXPECT_EQ(LinesWith(Log, "RtcpConnection. Execute deferred event: UpdateNS").size(), 1u) << Log.Text();
	EXPECT_EQ(Fixture.Conference->DeferredRtcpEvents.Num(), 0);
	// Checked after the drain, so it also shows that the dropped work was not kept for later.
	EXPECT_FALSE(bLostRan);
}

TEST(ChannelService, PushAudioStartsWithTheFirstUnblockedParticipantAndStopsWithTheLast)
{
	FChannelFixture Fixture;
	const TStrongPtr<FParticipant> B = Fixture.AddParticipant(u"b", 0, true);
	const TStrongPtr<FOutgoingAudioChannel> Record = Fixture.OwnAudio();
	Fixture.Service->CheckPushAudioStarted(Fixture.Conference);
	EXPECT_TRUE(Fixture.Notifier->Take().empty()) << "everybody is blocked";
	B->bBlocked = false;
	Fixture.Service->CheckPushAudioStarted(Fixture.Conference);
	// The repeated call must add nothing: a push already reported is not reported again, so the
	// list below holds one line. The doubled stop further down checks the same for the other
	// direction.
	Fixture.Service->CheckPushAudioStarted(Fixture.Conference);
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"push started"});
	EXPECT_TRUE(Record->IsActive());
	Fixture.Service->CheckPushAudioStopped(Fixture.Conference);
	EXPECT_TRUE(Fixture.Notifier->Take().empty()) << "b is still there";
	B->bBlocked = true;
	Fixture.Service->CheckPushAudioStopped(Fixture.Conference);
	Fixture.Service->CheckPushAudioStopped(Fixture.Conference);
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"push stopped"});
	EXPECT_FALSE(Record->IsActive());

	// A closed own audio never starts; a record that went stops what was started.
	B->bBlocked = false;
	Fixture.Conference->OwnParticipant->AudioState = 2;
	Fixture.Service->CheckPushAudioStarted(Fixture.Conference);
	EXPECT_TRUE(Fixture.Notifier->Take().empty());
	Fixture.Conference->OwnParticipant->AudioState = 0;
	Fixture.Service->CheckPushAudioStarted(Fixture.Conference);
	// The record goes while the push counts as started. The stop check must then report the stop
	// without a record to look at; otherwise the client would go on believing that its audio is
	// sent.
	Fixture.Conference->OwnParticipant->Channels->Audio.Reset();
	Fixture.Service->CheckPushAudioStopped(Fixture.Conference);
	EXPECT_EQ(Fixture.Notifier->Take(), (std::vector<std::string>{"push started", "push stopped"}));
}

TEST(ChannelService, PopAudioNeedsAnIncomingLinkAndASubscribedOpenUnblockedParticipant)
{
	FChannelFixture Fixture;
	const TStrongPtr<FParticipant> B = Fixture.AddParticipant(u"b", 0);
	B->bAudioSubscribed = true;
	Fixture.Service->CheckPopAudioStarted(Fixture.Conference);
	EXPECT_TRUE(Fixture.Notifier->Take().empty()) << "no incoming audio link yet";

	const TStrongPtr<FIncomingAudioChannel> Incoming = MakeStrong<FIncomingAudioChannel>();
	FAudioChannelLink Value;
	// The link is entered by hand under the conference's own session and conference ids and b's
	// id, with the incoming record as its channel. From here on the participant's state alone
	// decides.
	Value.ParticipantChannel = Incoming;
	Incoming->LinkHandle = Fixture.AudioLinks->AddLink(EChannelDirection::Incoming, Fixture.Conference->SessionId,
		Fixture.Conference->ConferenceId, FString(u"b"), Value);
	B->AudioState = 2;
	Fixture.Service->CheckPopAudioStarted(Fixture.Conference);
	EXPECT_TRUE(Fixture.Notifier->Take().empty()) << "b's audio is closed";
	// State 1 counts as open just like 0; of the values used here, 2 is the closed one.
	B->AudioState = 1;
	Fixture.Service->CheckPopAudioStarted(Fixture.Conference);
	Fixture.Service->CheckPopAudioStarted(Fixture.Conference);
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"pop started"});
	Fixture.Service->CheckPopAudioStopped(Fixture.Conference);
	EXPECT_TRUE(Fixture.Notifier->Take().empty());
	// Blocking is enough to stop the pop, although the link and the subscription are both still
	// there.
	B->bBlocked = true;
	Fixture.Service->CheckPopAudioStopped(Fixture.Conference);
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"pop stopped"});
}
} // namespace
