// The recovery after a reconnection over a connected conference of the real media-service client
// and a scripted media connection: which records move onto the new connection's channels, what the
// media server is told again and in which order, and the 7004 failure events when the new
// connection cannot give a channel or a resubscription fails.
#include "ChannelServiceFixture.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "RtcpDataFakes.h"
#include "RtcpLogLevels.h"

#include <gtest/gtest.h>

namespace
{
using namespace ChannelServiceFixture;
using namespace LibRtc;

// The conference as it comes out of a reconnection: the records of before, the new connection
// (the conference's own scripted one) holding fresh channels unless a case takes them away.
struct FRecoveryFixture : FChannelFixture
{
	// Kept as members so that a test can check by pointer that a record ended up on exactly these
	// channels.
	TStrongPtr<FScriptedOutgoingAudio> NewAudio = MakeStrong<FScriptedOutgoingAudio>();
	TStrongPtr<FScriptedOutgoingVideo> NewVideo = MakeStrong<FScriptedOutgoingVideo>();
	// The last two callables run the task they are given on the spot, so work the channel hands
	// off is done before the call returns.
	TStrongPtr<FRtcpDataChannel> NewData = FRtcpDataChannel::Create(
		MakeStrong<LibRtcTest::FFakeDataChannel>(), [](uint64) {}, [](const TArray<FString>&, TStrongPtr<FRtcpDataMessage>) {},
		[](TCallable<void()> Task) { Task.Invoke(); }, [](TCallable<void()> Task) { Task.Invoke(); });

	FRecoveryFixture()
	{
		// Installed before a test runs, so a case that wants a channel missing has to reset it on
		// Media() itself.
		Media().OutgoingAudio = TStrongPtr<FRtcpOutgoingAudioChannel>(NewAudio);
		Media().OutgoingVideo = TStrongPtr<FRtcpOutgoingVideoChannel>(NewVideo);
		Media().Data = NewData;
	}
	// Makes the own participant's channel set on first use and returns the same one later, so
	// video and data records added one after the other share it.
	TStrongPtr<FOutgoingConnection> Own()
	{
		if (!Conference->OwnParticipant->Channels)
		{
			Conference->OwnParticipant->Channels = MakeStrong<FOutgoingConnection>();
		}
		return Conference->OwnParticipant->Channels;
	}
	TStrongPtr<FOutgoingVideoChannel> OwnVideo()
	{
		Own()->Video = MakeStrong<FOutgoingVideoChannel>();
		// Starts on a channel of its own, different from NewVideo, so a test can see whether the
		// record really moved.
		Own()->Video->RtcpChannel = TStrongPtr<FRtcpOutgoingVideoChannel>(MakeStrong<FScriptedOutgoingVideo>());
		return Own()->Video;
	}
	TStrongPtr<FOutgoingDataChannel> OwnData()
	{
		Own()->Data = MakeStrong<FOutgoingDataChannel>();
		return Own()->Data;
	}
	// A participant with the incoming records of the media named.
	TStrongPtr<FParticipant> Subscribed(const char16_t* Id, bool bAudio, bool bVideo, bool bBlocked = false)
	{
		const TStrongPtr<FParticipant> Participant = AddParticipant(Id, 1, bBlocked);
		// State 1 counts as a presented stream, so a video resubscription can go ahead at once. A
		// test that wants it to fail sets 2.
		Participant->VideoState = 1;
		Participant->Links = MakeStrong<FIncomingConnection>();
		if (bAudio)
		{
			// The record has no channel yet. Recovery is expected to attach one, which the tests
			// read from RtcpChannel.
			Participant->Links->Audio = MakeStrong<FIncomingAudioChannel>();
		}
		if (bVideo)
		{
			Participant->Links->Video = MakeStrong<FIncomingVideoChannel>();
		}
		return Participant;
	}
	// Runs just the part of recovery that happens within the call. Own video and waiting
	// subscriptions also need the signalling thread or later ticks, which each test drives itself.
	void Recover() { Connections->RecoverConferenceState(Conference, Conference->RtcpConnectionWrapper->GetRtcpConnection()); }
};

// The record object must survive while its channel is exchanged, and the server must be told the
// mute state exactly once.
TEST(ConferenceRecovery, TheOwnAudioMovesToTheNewChannelAndItsMuteStateIsSentAgainWithItsReason)
{
	struct FCase
	{
		const char* Name;
		bool bLocalMuted;
		bool bRemoteMuted;
		// The number sent is not the number stored: reason 2 goes out as reason_enum 3, a mute
		// without a reason as 1, and an unmuted channel as 0.
		TMaybe<int32> Reason;
		std::string Sent;
	};
	const FCase Cases[] = {
		{"unmuted", false, false, TMaybe<int32>(), R"({"type":"mute_audio","is_muted":0,"user_token":"me","reason_enum":0})"},
		{"muted locally with a reason", true, false, TMaybe<int32>(2), R"({"type":"mute_audio","is_muted":1,"user_token":"me","reason_enum":3})"},
		{"muted locally without one", true, false, TMaybe<int32>(), R"({"type":"mute_audio","is_muted":1,"user_token":"me","reason_enum":1})"},
		{"muted by the server", false, true, TMaybe<int32>(), R"({"type":"mute_audio","is_muted":1,"user_token":"me","reason_enum":1})"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FRecoveryFixture Fixture;
		const TStrongPtr<FOutgoingAudioChannel> Record = Fixture.OwnAudio(Case.bLocalMuted);
		// A mute by the server alone is also sent as is_muted 1, with the local flag still clear.
		Record->bRemoteMuted = Case.bRemoteMuted ? 1 : 0;
		Record->MuteReason = Case.Reason;
		Fixture.Recover();
		// The cast brings the scripted channel to the base type the record holds, so the two
		// pointers can be compared.
		EXPECT_EQ(Record->RtcpChannel.Get().Get(), static_cast<FRtcpOutgoingAudioChannel*>(Fixture.NewAudio.Get()));
		EXPECT_EQ(Fixture.Conference->OwnParticipant->Channels->Audio.Get(), Record.Get()) << "the record keeps its identity";
		EXPECT_EQ(Fixture.NewMessages(), std::vector<std::string>{Case.Sent});
		EXPECT_TRUE(Fixture.Notifier->Take().empty());
	}
}

// Each case takes away at most one channel. The matching record must be dropped with one event,
// while the two others move and the participants are still handled.
TEST(ConferenceRecovery, AChannelTheNewConnectionCannotGiveIsReportedAs7004AndTheRestGoesOn)
{
	struct FCase
	{
		const char* Name;
		bool bAudio;
		bool bData;
		bool bVideo;
		std::vector<std::string> Events;
	};
	const FCase Cases[] = {
		{"no audio channel", false, true, true, {"own audio failed 7004"}},
		{"no data channel", true, false, true, {"own data failed 7004"}},
		{"no video channel", true, true, false, {"own video failed 7004"}},
		{"all there", true, true, true, {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FRecoveryFixture Fixture;
		if (!Case.bAudio)
		{
			// An empty slot here is how the new connection shows that it has no such channel to
			// give.
			Fixture.Media().OutgoingAudio.Reset();
		}
		if (!Case.bData)
		{
			Fixture.Media().Data.Reset();
		}
		if (!Case.bVideo)
		{
			Fixture.Media().OutgoingVideo.Reset();
		}
		Fixture.OwnAudio();
		const TStrongPtr<FOutgoingVideoChannel> Video = Fixture.OwnVideo();
		const TStrongPtr<FOutgoingDataChannel> Data = Fixture.OwnData();
		Fixture.AddParticipant(u"b");
		Fixture.Recover();
		const std::vector<std::string> Sent = Fixture.NewMessages();
		// The block state of "b" is the last message even when an own channel failed before it, so
		// a failure does not cut the recovery short.
		EXPECT_EQ(Sent.back(), R"({"type":"block","sender_token":"b","block":false})") << "the participants come after";
		// Own video is settled on the signalling thread and a later tick, so its event and its
		// channel can be checked only after this.
		Fixture.RoundTrip();
		EXPECT_EQ(Fixture.Notifier->Take(), Case.Events);
		const TStrongPtr<FOutgoingConnection> Own = Fixture.Conference->OwnParticipant->Channels;
		// The set itself remains, because two of its three records are still there even in a
		// failing case.
		ASSERT_TRUE(Own);
		EXPECT_EQ(Own->Audio.IsValid(), Case.bAudio) << "a failed record is dropped";
		EXPECT_EQ(Own->Data.IsValid(), Case.bData);
		EXPECT_EQ(Own->Video.IsValid(), Case.bVideo);
		if (Case.bData)
		{
			EXPECT_EQ(Data->RtcpChannel.Get().Get(), Fixture.NewData.Get());
		}
		if (Case.bVideo)
		{
			EXPECT_EQ(Video->RtcpChannel.Get().Get(), static_cast<FRtcpOutgoingVideoChannel*>(Fixture.NewVideo.Get()));
		}
	}
}

// Follows the video step by step: nothing is made within the call, the channel is made by the
// signalling thread, and attaching it and sending the mute state wait for the tick.
TEST(ConferenceRecovery, TheOwnVideoIsMadeOnTheSignallingThreadAndAttachedOnALaterTickAfterTheParticipants)
{
	struct FCase
	{
		const char* Name;
		bool bMuted;
		bool bConferenceGone;
		std::vector<std::string> Sent;
	};
	const FCase Cases[] = {
		{"unmuted", false, false, {R"({"type":"audio_only","is_audio_only":0,"user_token":"me","reason_enum":0})"}},
		{"muted", true, false, {R"({"type":"audio_only","is_audio_only":1,"user_token":"me","reason_enum":5})"}},
		{"conference gone before the tick", false, true, {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FRecoveryFixture Fixture;
		const TStrongPtr<FOutgoingVideoChannel> Record = Fixture.OwnVideo();
		Record->bLocalMuted = Case.bMuted ? 1 : 0;
		Fixture.AddParticipant(u"b");
		Fixture.Recover();
		EXPECT_EQ(Fixture.Media().VideoChannelsMade, 0) << "not on the game thread";
		// Read before the signalling thread runs, so the participant's block state goes out ahead
		// of the own video message.
		EXPECT_EQ(Fixture.NewMessages(), std::vector<std::string>{R"({"type":"block","sender_token":"b","block":false})"});
		Fixture.RunSignaling();
		EXPECT_EQ(Fixture.Media().VideoChannelsMade, 1);
		EXPECT_TRUE(Fixture.NewMessages().empty()) << "the attach waits for the tick";
		if (Case.bConferenceGone)
		{
			// Drops the conference between making the channel and attaching it. The queued attach
			// must then send nothing and leave the record on its old channel.
			Fixture.Conference.Reset();
		}
		Fixture.Tick();
		EXPECT_EQ(Fixture.NewMessages(), Case.Sent);
		// Compares two truths: the record is on the new channel exactly when the conference was
		// still there at the tick.
		EXPECT_EQ(Record->RtcpChannel.Get().Get() == static_cast<FRtcpOutgoingVideoChannel*>(Fixture.NewVideo.Get()), !Case.bConferenceGone);
		EXPECT_TRUE(Fixture.Notifier->Take().empty());
	}
}

// Three participants cover the variants: "b" has audio, video and a quality, "c" is blocked and
// has video only, "d" is blocked and has no subscription.
TEST(ConferenceRecovery, ParticipantsAreResubscribedWithTheirQualityAndEveryOneGetsItsBlockState)
{
	FRecoveryFixture Fixture;
	const TStrongPtr<FParticipant> Bob = Fixture.Subscribed(u"b", true, true);
	Bob->Links->Video->PreferredQuality = FPreferredVideoQuality{640, 360, 15};
	// Has no preferred quality, so no video_resolution message may appear for it.
	Fixture.Subscribed(u"c", false, true, true);
	Fixture.AddParticipant(u"d", 1, true); // no incoming channel at all
	Fixture.Recover();
	std::vector<std::string> Sent = Fixture.NewMessages();
	// The participants' order is the table's; each one's messages keep theirs.
	const auto Of = [&](const char* Id) {
		std::vector<std::string> Mine;
		for (const std::string& Message : Sent)
		{
			// The closing quote is part of the search, so "b" would not also match an id that
			// merely begins with b.
			if (Message.find(std::string(R"("sender_token":")") + Id + "\"") != std::string::npos)
			{
				Mine.push_back(Message);
			}
		}
		return Mine;
	};
	// Asserted rather than expected, because the lines below index into the result and would read
	// past its end if messages were missing.
	ASSERT_EQ(Of("b").size(), 4u) << ::testing::PrintToString(Sent);
	EXPECT_EQ(Of("b")[0], R"({"type":"subscribe","sender_token":"b","audio":true,"video":false,"message_id":0})");
	// A subscribe message names both media, so adding video repeats audio as true. Only this part
	// is compared; the rest of the message is left open.
	EXPECT_NE(Of("b")[1].find(R"("type":"subscribe","sender_token":"b","audio":true,"video":true)"), std::string::npos) << Of("b")[1];
	EXPECT_EQ(Of("b")[2], R"({"type":"video_resolution","user_token":"me","sender_token":"b","resolution":{"width":640,"height":360},"framerate":15})");
	EXPECT_EQ(Of("b")[3], R"({"type":"block","sender_token":"b","block":false})");
	ASSERT_EQ(Of("c").size(), 2u) << "no quality asked, none sent";
	EXPECT_NE(Of("c")[0].find(R"("type":"subscribe","sender_token":"c","audio":false,"video":true)"), std::string::npos) << Of("c")[0];
	EXPECT_EQ(Of("c")[1], R"({"type":"block","sender_token":"c","block":true})");
	EXPECT_EQ(Of("d"), std::vector<std::string>{R"({"type":"block","sender_token":"d","block":true})"});
	// Four messages for "b", two for "c" and one for "d" make 7, so anything sent beyond those
	// fails here.
	EXPECT_EQ(Sent.size(), 7u) << "no data or speech-to-text subscription is sent again";
}

// The audio subscription stays pending while the state is 0 and is decided by the state that
// follows: 1 attaches it, 2 or an unknown value ends it.
TEST(ConferenceRecovery, AResubscriptionWaitsForTheNewStreamAndAnyFailureIsReportedAs7004)
{
	struct FCase
	{
		const char* Name;
		int32 StateAfter;
		std::vector<std::string> Events;
		bool bRecordKept;
	};
	const FCase Cases[] = {
		{"presented again", 1, {}, true},
		{"closed meanwhile (5007)", 2, {"audio failed b 7004"}, false},
		{"an unknown state (0x7fffffff)", 5, {"audio failed b 7004"}, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FRecoveryFixture Fixture;
		const TStrongPtr<FParticipant> Bob = Fixture.Subscribed(u"b", true, false);
		// Held separately, since a failure removes the record from the participant and its channel
		// is still read afterwards.
		const TStrongPtr<FIncomingAudioChannel> Record = Bob->Links->Audio;
		Bob->AudioState = 0; // the new connection has not presented b's stream yet
		Fixture.Recover();
		Fixture.Tick();
		Fixture.Tick();
		EXPECT_TRUE(Fixture.Notifier->Take().empty()) << "still waiting";
		EXPECT_FALSE(Record->RtcpChannel.IsSet());
		Bob->AudioState = Case.StateAfter;
		Fixture.Tick();
		Fixture.Tick();
		EXPECT_EQ(Fixture.Notifier->Take(), Case.Events);
		// Links is tested first because it may be gone too: dropping the last record also drops
		// the set.
		EXPECT_EQ(Bob->Links && Bob->Links->Audio, Case.bRecordKept);
		EXPECT_EQ(Record->RtcpChannel.IsSet(), Case.bRecordKept) << "attached to the new connection's channel";
	}
}

TEST(ConferenceRecovery, AVideoResubscriptionFailingIsReportedAs7004)
{
	FRecoveryFixture Fixture;
	const TStrongPtr<FParticipant> Bob = Fixture.Subscribed(u"b", false, true);
	// With state 2 there is nothing to wait for, so the failure is already reported when Recover
	// returns, without a tick.
	Bob->VideoState = 2;
	Fixture.Recover();
	EXPECT_EQ(Fixture.Notifier->Take(), std::vector<std::string>{"video failed b 7004"});
	EXPECT_FALSE(Bob->Links) << "the failed record went, and the empty set with it";
}

TEST(ConferenceRecovery, SpeechToTextIsEnabledOnceWhileAnySubscriptionHoldsIt)
{
	for (const int Holders : {0, 1, 3})
	{
		SCOPED_TRACE(Holders);
		FRecoveryFixture Fixture;
		// One token is shared by all holders, which is why three subscriptions still lead to a
		// single stt_enable message.
		const TStrongPtr<FSttEnableToken> Token = MakeStrong<FSttEnableToken>(TCallable<void()>());
		for (int Index = 0; Index < Holders; ++Index)
		{
			// Gives the ids "p0", "p1" and "p2", so each holder is a participant of its own.
			const std::u16string Id = u"p" + std::u16string(1, char16_t(u'0' + Index));
			const TStrongPtr<FParticipant> Participant = Fixture.AddParticipant(Id.c_str());
			Participant->Links = MakeStrong<FIncomingConnection>();
			Participant->Links->Stt = MakeStrong<FIncomingSttChannel>();
			Participant->Links->Stt->Token = Token;
		}
		Fixture.Conference->SttEnableHandle = Token;
		if (Holders == 0)
		{
			// The local Token keeps the object alive even with no holder, so a weak handle to it
			// would still resolve. Emptying the handle is what makes the case without
			// subscriptions.
			Fixture.Conference->SttEnableHandle = TWeakRef<FSttEnableToken>();
		}
		Fixture.Recover();
		size_t Enables = 0;
		for (const std::string& Message : Fixture.NewMessages())
		{
			EXPECT_EQ(Message.find(R"("type":"subscribe")"), std::string::npos) << "no per-participant subscription: " << Message;
			Enables += Message == R"({"type":"stt_enable","enabled":true})" ? 1 : 0;
		}
		// Nobody holding the token gives 0 messages, while 1 and 3 holders both give exactly 1.
		EXPECT_EQ(Enables, Holders == 0 ? 0u : 1u);
	}
}
} // namespace
