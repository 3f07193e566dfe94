// The connection service's channel operations over a connected conference of the real media-service
// client, a scripted media connection and the conference's own stream handlers: what reaches the
// media server, what is attached to the records, when each completion comes, and the frames that
// reach the client only through the conference's frame gate.
#include "ChannelServiceFixture.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "RtcpDataFakes.h"
#include "RtcpLogLevels.h"

#include <gtest/gtest.h>

namespace
{
using namespace ChannelServiceFixture;
using namespace LibRtc;

// Calls the connection service's subscribe, unsubscribe, publish and unpublish operations on a
// fixture conference, then checks the messages sent, the result codes and the channels attached to
// the records. Deferred work moves only when a test calls Tick, RoundTrip or RunSignaling, so
// where an expectation stands between those calls pins when something happens. Subscription tests
// collect their outcome in this struct through Recorder. Frame tests deliver a frame, take what
// the notifier heard, close the conference's gate and deliver the same frame again.
struct FSubscribeResult
{
	int Calls = 0;
	// Starts as Success, so this value alone does not show that a completion came; Calls has to be
	// checked with it.
	EResultCode Code = EResultCode::Success;
	bool bHadParticipant = false;
};

// The completion writes through a reference, so Result must outlive the subscription it is passed
// to.
FSubscribeCompletion Recorder(FSubscribeResult& Result)
{
	return [&Result](const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>& Participant, const TStrongPtr<FIncomingConnection>&,
			   EResultCode Code) {
		++Result.Calls;
		Result.Code = Code;
		Result.bHadParticipant = Participant.IsValid();
	};
}

// b with an incoming audio record, as the audio service leaves it before the subscription runs.
TStrongPtr<FParticipant> SubscribableB(FChannelFixture& Fixture, int32 State)
{
	// State goes into the participant's AudioState: in these tests 0 is not yet presented, 1
	// presented and 2 closed.
	const TStrongPtr<FParticipant> B = Fixture.AddParticipant(u"b", State);
	B->Links = MakeStrong<FIncomingConnection>();
	B->Links->Audio = MakeStrong<FIncomingAudioChannel>();
	return B;
}

TEST(ConnectionServiceChannels, ASubscriptionWaitsAPassPerTickUntilTheStreamIsPresentedThenAttaches)
{
	FRtcpLogLevels Levels;
	FChannelFixture Fixture;
	const TStrongPtr<FParticipant> B = SubscribableB(Fixture, 0);
	FCapturedLogLines Log;
	FSubscribeResult Result;
	Fixture.Connections->SubscribeAudio(Fixture.Conference, u"b", Recorder(Result));
	// The request goes out at once, without waiting for the stream to be presented; only the
	// attaching waits.
	EXPECT_EQ(Fixture.NewMessages(), std::vector<std::string>{R"({"type":"subscribe","sender_token":"b","audio":true,"video":false,"message_id":0})"});
	// Set when the request is made, well before a channel exists.
	EXPECT_TRUE(B->bAudioSubscribed);
	for (int Pass = 0; Pass < 3; ++Pass)
	{
		Fixture.Tick();
	}
	EXPECT_EQ(Result.Calls, 0) << "not presented yet";
	// Three ticks give exactly three passes: a waiting subscription checks once per tick and then
	// queues itself again, so it neither spins within a tick nor gives up.
	EXPECT_EQ(LinesWith(Log, "RtcpConnection. Execute event: SubscribeWaitPresentedStream").size(), 3u) << Log.Text();

	B->AudioState = 1;
	Fixture.Tick(); // the pass that finds it presented asks for the channel
	Fixture.Tick(); // the channel comes back on the tick
	EXPECT_EQ(Result.Calls, 1);
	EXPECT_EQ(Result.Code, EResultCode::Success);
	ASSERT_TRUE(Fixture.Media().Last);
	// The cast turns the media fake's channel into the base type the record stores, so both sides
	// compare as the same kind of pointer.
	EXPECT_EQ(B->Links->Audio->RtcpChannel.Get().Get(), static_cast<FRtcpIncomingAudioChannel*>(Fixture.Media().Last.Get()));

	// Frames reach the client while the gate is open, and none once it closed.
	const int16 Samples[960] = {};
	const FAudioFrame Frame{Samples, 960, 48000, 2};
	Fixture.Media().Last->OnAudioFrame(Frame);
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"frame b"});
	// No callback is inside at this point, so Close returns at once even though it is called on
	// the thread that delivers the frames.
	Fixture.Conference->FrameCallbackGate->Close();
	// The channel is still attached and the frame is the same, so the closed gate is the only
	// thing that can hold it back.
	Fixture.Media().Last->OnAudioFrame(Frame);
	EXPECT_TRUE(Fixture.Notifier->Take().empty());
}

TEST(ConnectionServiceChannels, AVideoSubscriptionAttachesTheVideoChannelWhoseFramesPassTheGateOr5007WithoutOne)
{
	for (const bool bTrack : {true, false})
	{
		SCOPED_TRACE(bTrack ? "the stream has a track" : "the stream has none");
		FConferenceSettings Settings = MediaServiceClientFixture::FClientFixture::DefaultSettings();
		Settings.bVideoEnabled = true;
		FChannelFixture Fixture(true, Settings);
		const TStrongPtr<FParticipant> B = Fixture.AddParticipant(u"b");
		B->VideoState = 1;
		B->Links = MakeStrong<FIncomingConnection>();
		B->Links->Video = MakeStrong<FIncomingVideoChannel>();
		if (!bTrack)
		{
			// The media fake is told to fail for the stream id that the conference's own video
			// mapping gives for b, the id the subscription will ask for.
			Fixture.Media().Failing.insert(Utf8Of(Fixture.Conference->RtcpConnectionWrapper->GetStreams().VideoMapping->StreamIdFromParticipant(u"b")));
		}
		FSubscribeResult Result;
		Fixture.Connections->SubscribeVideo(Fixture.Conference, u"b", Recorder(Result));
		EXPECT_EQ(Fixture.NewMessages(), std::vector<std::string>{R"({"type":"subscribe","sender_token":"b","audio":false,"video":true,"message_id":0})"});
		// Stops at the first completion. The limit of five rounds turns a completion that never
		// comes into a failed check instead of an endless loop.
		for (int Round = 0; Round < 5 && Result.Calls == 0; ++Round)
		{
			Fixture.RoundTrip();
		}
		ASSERT_EQ(Result.Calls, 1);
		// Holds for both rows: a stream without a track is tried once and not retried.
		EXPECT_EQ(Fixture.Media().Created.size(), 1u);
		if (!bTrack)
		{
			EXPECT_EQ(Result.Code, EResultCode::ChannelSubscribe);
			continue;
		}
		EXPECT_EQ(Result.Code, EResultCode::Success);
		ASSERT_TRUE(Fixture.Media().LastVideo);
		EXPECT_EQ(B->Links->Video->RtcpChannel.Get().Get(), Fixture.Media().LastVideo.Get());
		// Decoded frames reach the client, with the participant, while the gate is open.
		Fixture.Media().LastVideo->AttachSink();
		// The frame is 64 by 48, and its width comes back as the 64 at the end of the expected
		// event.
		const VideoFrame Frame = VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(64, 48)).build();
		Fixture.Media().VideoTrack->Deliver(Frame);
		EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"video frame b with its participant 64"});
		Fixture.Conference->FrameCallbackGate->Close();
		Fixture.Media().VideoTrack->Deliver(Frame);
		EXPECT_TRUE(Fixture.Notifier->Take().empty());
	}
}

TEST(ConnectionServiceChannels, ASubscriptionEndsWith5007WhenItsParticipantIsUnknownClosedOrGone)
{
	struct FCase
	{
		const char* Name;
		const char16_t* Id;
		int32 State;
		bool bLeaveWhileWaiting;
		// False only for the unknown participant, which is turned down before a message is sent. A
		// closed stream is found out after the request has gone.
		bool bSent;
	};
	const FCase Cases[] = {
		{"unknown participant", u"zed", 0, false, false},
		{"audio closed", u"b", 2, false, true},
		{"left while waiting", u"b", 0, true, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FChannelFixture Fixture;
		SubscribableB(Fixture, Case.State);
		FSubscribeResult Result;
		Fixture.Connections->SubscribeAudio(Fixture.Conference, Case.Id, Recorder(Result));
		EXPECT_EQ(Fixture.NewMessages().size(), Case.bSent ? 1u : 0u);
		if (Case.bLeaveWhileWaiting)
		{
			// This tick lets the subscription make one waiting pass while b is still there; the
			// next one finds the participant gone and ends it.
			Fixture.Tick();
			Fixture.Conference->Participants.Remove(FString(u"b"));
			Fixture.Tick();
		}
		// The first two rows get here without a tick, so their failure is reported from within the
		// SubscribeAudio call itself.
		EXPECT_EQ(Result.Calls, 1);
		EXPECT_EQ(Result.Code, EResultCode::ChannelSubscribe);
	}
}

TEST(ConnectionServiceChannels, UnsubscribingAudioNeedsTheRecordButVideoAsksTheServerFirst)
{
	FChannelFixture Fixture;
	// Audio is presented, but the participant has no Links, so there is no incoming record to
	// unsubscribe.
	const TStrongPtr<FParticipant> B = Fixture.AddParticipant(u"b", 1);
	FSubscribeResult Audio;
	Fixture.Connections->UnsubscribeAudio(Fixture.Conference, u"b", Recorder(Audio));
	EXPECT_EQ(Audio.Code, EResultCode::ChannelsUnsubscribe);
	EXPECT_TRUE(Fixture.NewMessages().empty());

	B->VideoState = 1;
	FSubscribeResult Video;
	// Both kinds answer the same code here. The difference is the message: video has already sent
	// its request when the missing record is noticed.
	Fixture.Connections->UnsubscribeVideo(Fixture.Conference, u"b", Recorder(Video));
	EXPECT_EQ(Video.Code, EResultCode::ChannelsUnsubscribe) << "presented but without a record";
	EXPECT_EQ(Fixture.NewMessages().size(), 1u) << "sent all the same";
}

TEST(ConnectionServiceChannels, PublishingAudioAttachesTheChannelAndUnmutesOnlyAnUnmutedRecord)
{
	for (const bool bMuted : {false, true})
	{
		SCOPED_TRACE(bMuted);
		FChannelFixture Fixture;
		const TStrongPtr<FScriptedOutgoingAudio> Channel = MakeStrong<FScriptedOutgoingAudio>();
		Fixture.Media().OutgoingAudio = TStrongPtr<FRtcpOutgoingAudioChannel>(Channel);
		// The record is kept by the test so that the channel attached to it can be inspected after
		// the call.
		const TStrongPtr<FOutgoingAudioChannel> Record = Fixture.OwnAudio(bMuted, false);
		std::vector<EResultCode> Codes;
		Fixture.Connections->PublishAudio(Fixture.Conference,
			[&](const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingConnection>&, EResultCode Code) { Codes.push_back(Code); });
		// No tick is needed: publishing audio attaches its channel and completes before
		// PublishAudio returns.
		EXPECT_EQ(Codes, std::vector<EResultCode>{EResultCode::Success});
		EXPECT_EQ(Record->RtcpChannel.Get().Get(), static_cast<FRtcpOutgoingAudioChannel*>(Channel.Get()));
		// The single message belongs to the unmuted record; a muted one gets its channel without
		// anything being sent.
		EXPECT_EQ(Fixture.NewMessages().size(), bMuted ? 0u : 1u);
	}
}

TEST(ConnectionServiceChannels, PublishingVideoMakesItsChannelOnTheSignallingThreadAndAttachesItOnATick)
{
	struct FCase
	{
		const char* Name;
		bool bChannelMade;
		bool bConferenceGone;
		int Calls;
		// In the last row the completion never comes, so Success there is merely the value the
		// local variable started with.
		EResultCode Code;
	};
	const FCase Cases[] = {
		{"made", true, false, 1, EResultCode::Success},
		{"not made", false, false, 1, EResultCode::ChannelPublish},
		{"conference gone before the tick", true, true, 0, EResultCode::Success},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FChannelFixture Fixture;
		// Without this the media fake has no video channel to hand out, which leads to
		// ChannelPublish.
		if (Case.bChannelMade)
		{
			Fixture.Media().OutgoingVideo = TStrongPtr<FRtcpOutgoingVideoChannel>(MakeStrong<FScriptedOutgoingVideo>());
		}
		Fixture.Conference->OwnParticipant->Channels = MakeStrong<FOutgoingConnection>();
		const TStrongPtr<FOutgoingVideoChannel> Record = MakeStrong<FOutgoingVideoChannel>();
		Fixture.Conference->OwnParticipant->Channels->Video = Record;
		int Calls = 0;
		EResultCode Code = EResultCode::Success;
		Fixture.Connections->PublishVideo(Fixture.Conference,
			[&](const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingConnection>&, EResultCode Result) {
				++Calls;
				Code = Result;
			});
		EXPECT_EQ(Fixture.Media().VideoChannelsMade, 0) << "not on the game thread";
		// Runs the work that PublishVideo posted for the signalling thread. The channel is made
		// here, but the record is not touched before the tick.
		Fixture.RunSignaling();
		EXPECT_EQ(Fixture.Media().VideoChannelsMade, 1);
		EXPECT_EQ(Calls, 0) << "the attach waits for the tick";
		if (Case.bConferenceGone)
		{
			// Drops the fixture's reference between making the channel and attaching it. The
			// pending attach must not keep the conference alive, or the completion would still be
			// called.
			Fixture.Conference.Reset();
		}
		Fixture.Tick();
		EXPECT_EQ(Calls, Case.Calls);
		EXPECT_EQ(Code, Case.Code);
		// Record is held by the test, so it can be checked even after the conference has gone.
		// Only the first row leaves a channel in it.
		EXPECT_EQ(Record->RtcpChannel.IsSet(), Case.Calls == 1 && Case.Code == EResultCode::Success);
	}
}

TEST(ConnectionServiceChannels, OperationsWithoutTheirRecordsFailWithTheirCodes)
{
	FChannelFixture Fixture;
	std::vector<EResultCode> Codes;
	const auto Record = [&](const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingConnection>&, EResultCode Code) { Codes.push_back(Code); };
	Fixture.Connections->PublishAudio(Fixture.Conference, Record);
	Fixture.Connections->PublishData(Fixture.Conference, Record);
	Fixture.Connections->UnpublishAudio(Fixture.Conference, Record);
	Fixture.Connections->UnpublishVideo(Fixture.Conference, Record);
	Fixture.Connections->UnpublishData(Fixture.Conference, Record);
	// The own participant has no channel records, so each of the five calls completes at once,
	// without a tick, and the codes come in call order: two for publishing, then three for
	// unpublishing.
	EXPECT_EQ(Codes, (std::vector<EResultCode>{EResultCode::ChannelPublish, EResultCode::ChannelPublish, EResultCode::ChannelUnpublish,
						 EResultCode::ChannelUnpublish, EResultCode::ChannelUnpublish}));
	EXPECT_TRUE(Fixture.NewMessages().empty());
}

TEST(ConnectionServiceChannels, DataReadyIsRaisedOnlyWhileTheOwnDataChannelIsPublished)
{
	FChannelFixture Fixture;
	// Clears the client's events first, so each call returns only what this one signal raised.
	const auto Ready = [&] {
		Fixture.Client.Events.clear();
		Fixture.Client.Wrapper()->GetDataCallbacks().OnReadyToSend.Invoke(1200);
		return Fixture.Client.Events;
	};
	EXPECT_TRUE(Ready().empty()) << "nothing published";
	Fixture.Conference->OwnParticipant->Channels = MakeStrong<FOutgoingConnection>();
	Fixture.Conference->OwnParticipant->Channels->Data = MakeStrong<FOutgoingDataChannel>();
	EXPECT_TRUE(Ready().empty()) << "published without its transport channel";
	// The posters run their tasks immediately, so this channel needs no queue to be pumped. The
	// data callbacks do nothing, because only the channel's presence matters here.
	Fixture.Conference->OwnParticipant->Channels->Data->RtcpChannel = FRtcpDataChannel::Create(
		MakeStrong<LibRtcTest::FFakeDataChannel>(), [](uint64) {}, [](const TArray<FString>&, TStrongPtr<FRtcpDataMessage>) {},
		[](TCallable<void()> Task) { Task.Invoke(); }, [](TCallable<void()> Task) { Task.Invoke(); });
	// The 1200 given to the transport callback reaches the client unchanged.
	EXPECT_EQ(Ready(), std::vector<std::string>{"29 ready 1200"});
}

TEST(ConnectionServiceChannels, OwnDataReopensClosedParticipantDataAndItsUnpublishClosesOpenDataAfterCompleting)
{
	FChannelFixture Fixture;
	const TStrongPtr<FParticipant> Closed = Fixture.AddParticipant(u"c");
	// Data states follow the same numbers as audio: 2 is closed, 1 open, and 0 is what a reopened
	// participant goes back to.
	Closed->DataState = 2;
	const TStrongPtr<FParticipant> Open = Fixture.AddParticipant(u"o");
	Open->DataState = 1;
	Open->Links = MakeStrong<FIncomingConnection>();
	Open->Links->Data = MakeStrong<FIncomingDataChannel>();
	Open->bDataSubscribed = true;
	Fixture.Conference->OwnParticipant->Channels = MakeStrong<FOutgoingConnection>();
	Fixture.Conference->OwnParticipant->Channels->Data = MakeStrong<FOutgoingDataChannel>();
	std::vector<std::string> Seen;
	const auto Record = [&](const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingConnection>&, EResultCode Code) {
		Seen.push_back("completed " + std::to_string(static_cast<int32>(Code)));
		for (std::string& Event : Fixture.Notifier->Take())
		{
			Seen.push_back(std::move(Event));
		}
	};
	Fixture.Connections->PublishData(Fixture.Conference, Record);
	for (std::string& Event : Fixture.Notifier->Take())
	{
		Seen.push_back(std::move(Event));
	}
	// Only c is announced. The participant whose data was already open raises no event.
	EXPECT_EQ(Seen, (std::vector<std::string>{"completed 0", "data opened c"}));
	EXPECT_EQ(Closed->DataState, 0);
	EXPECT_EQ(Open->DataState, 1) << "an open one stays as it was";

	Seen.clear();
	Fixture.Connections->UnpublishData(Fixture.Conference, Record);
	for (std::string& Event : Fixture.Notifier->Take())
	{
		Seen.push_back(std::move(Event));
	}
	// The completion plus two events. The text and order of those two are not pinned here.
	ASSERT_EQ(Seen.size(), 3u);
	EXPECT_EQ(Seen[0], "completed 0") << "the caller hears first";
	// Publishing had moved c from 2 to 0, and unpublishing closes it again, so a participant does
	// not need an open channel to be closed.
	EXPECT_EQ(Closed->DataState, 2);
	EXPECT_EQ(Open->DataState, 2);
	EXPECT_FALSE(Open->bDataSubscribed);
	// Only the data record is dropped; Links itself stays, as it may carry other channels of the
	// participant.
	EXPECT_FALSE(Open->Links->Data) << "the participant's data record goes";
}
} // namespace
