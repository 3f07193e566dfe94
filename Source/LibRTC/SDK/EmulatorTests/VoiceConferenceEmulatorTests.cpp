// Voice end to end: each user hears the other's tone, mutes, leaves; a remote mute and a
// reconnection for a new echo-cancellation mode. Audio, decoding, signalling and ticking threads
// all take part: a Concurrency suite, so it also runs under ThreadSanitizer.
#include "VoiceConferenceFixture.h"

#include <gtest/gtest.h>

using namespace LibRtc;
using namespace LibRtcVoiceTest;

namespace
{
class VoiceConferenceEmulatorConcurrency : public VoiceAgainstEmulator
{
};

TEST_F(VoiceConferenceEmulatorConcurrency, TwoUsersOpenSubscribeAndHearEachOthersToneThenMuteAndLeave)
{
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
	const TStrongPtr<IParticipantChannel> Participants = GetParticipantChannel<FAudioChannel>();
	ASSERT_TRUE(Participants);

	// Each opens its own audio unmuted; the service hears each one's unmute.
	bool bMuted = false;
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 1, 7, bMuted); }), 0);
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 2, 8, bMuted); }), 0);
	for (const char* User : {"alice", "bob"})
	{
		SCOPED_TRACE(User);
		const std::string Token = std::string("\"user_token\":\"") + User + "\"";
		EXPECT_TRUE(TickSessionsUntil([&] { return FramesWith(Room, {"\"type\":\"mute_audio\"", "\"is_muted\":0", Token}) == 1; }, 10.0));
	}

	// Before anyone publishes sound, a subscribed pop is silent.
	// Each subscribes to the other's audio once the other's audio is open at it.
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 1, 7, u"bob"); }), 0);
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 2, 8, u"alice"); }), 0);
	for (const char* Sender : {"alice", "bob"})
	{
		SCOPED_TRACE(Sender);
		const std::string Token = std::string("\"sender_token\":\"") + Sender + "\"";
		EXPECT_TRUE(TickSessionsUntil([&] { return FramesWith(Room, {"\"type\":\"subscribe\"", Token, "\"audio\":true"}) == 1; }, 10.0));
	}
	// Popping starts once the other's audio is subscribed and unmuted at each, which the service
	// reports on its own time.
	for (const char* Key : {"(1 7) ", "(2 8) "})
	{
		SCOPED_TRACE(Key);
		EXPECT_TRUE(TickSessionsUntil([&] { return Count(std::string(Key) + "PopAudioStarted") >= 1; }, 20.0));
		EXPECT_EQ(Count(std::string(Key) + "PushAudioStarted"), 1u);
		EXPECT_EQ(Count(std::string(Key) + "PopAudioStarted"), 1u);
	}
	{
		int16 Buffer[960];
		std::fill(std::begin(Buffer), std::end(Buffer), int16(1234));
		FAudioFrame Frame{Buffer, 960, 48000, 2};
		int32 Received = -1;
		const EResultCode Code = Manager->PopFrame(2, 8, Frame, Received);
		EXPECT_TRUE(Code == EResultCode::Success || Code == EResultCode::BrokenStreaming) << static_cast<int32>(Code);
		EXPECT_TRUE(std::all_of(std::begin(Buffer), std::end(Buffer), [](int16 S) { return std::abs(S) < 300; }))
			<< "nothing was pushed yet";
	}

	// The tones: alice 440 Hz, bob 880 Hz; each hears the other's.
	StartTones();
	ExpectEachHearsTheOther();
	EXPECT_GT(FramesHeard("(1 7) bob"), 0u) << "alice's participant frame callback";
	EXPECT_GT(FramesHeard("(2 8) alice"), 0u) << "bob's participant frame callback";
	EXPECT_EQ(A.LastPushResult.load(), 0);

	// Alice mutes: her pushes answer 8003, the service and bob hear of it, bob's pops fall silent.
	// (Bob heard alice muted once already: she joined muted.)
	const std::string AliceMuted = "(2 8) ParticipantAudioMuteStateChanged alice 1 2";
	const size_t MutedBefore = Count(AliceMuted);
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Manager->ChangeAudioMuteState(std::move(Done), 1, 7, true, TMaybe<int32>()); }), 0);
	EXPECT_TRUE(TickSessionsUntil([&] { return A.LastPushResult.load() == static_cast<int32>(EResultCode::Muted); }, 10.0));
	EXPECT_TRUE(TickSessionsUntil(
		[&] { return FramesWith(Room, {"\"type\":\"mute_audio\"", "\"is_muted\":1", "\"user_token\":\"alice\"", "\"reason_enum\":1"}) == 1; },
		10.0));
	EXPECT_TRUE(TickSessionsUntil([&] { return Count(AliceMuted) == MutedBefore + 1; }, 20.0))
		<< "bob was not told of alice's mute";
	EXPECT_TRUE(TickSessionsUntil([&] { return B.RecentRms() < 100; }, 20.0)) << "bob still hears " << B.RecentRms();
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Manager->ChangeAudioMuteState(std::move(Done), 1, 7, false, TMaybe<int32>()); }), 0);
	B.Reset();
	EXPECT_TRUE(TickSessionsUntil([&] { return B.Loud() >= 100; }, 30.0)) << "bob did not hear alice again";
	EXPECT_TRUE(LibRtcTest::Near(B.Measure().Hz, 440)) << "bob heard " << LibRtcTest::Describe(B.Measure());

	// Bob leaves: alice hears his audio close, then him leave, then her popping stop, and her pops
	// carry no more of him. His channels close before the leave is reported, as one event chain.
	const std::string BobClosed = "(1 7) ParticipantAudioClosed bob";
	EXPECT_EQ(Count(BobClosed), 0u) << "bob's audio closed while he was still in the room";
	B.Stop();
	EXPECT_EQ(Connections->LeaveConference(2, 8), EResultCode::Success);
	EXPECT_TRUE(TickSessionsUntil([&] { return Index("(1 7) PopAudioStopped") >= 0; }, 30.0));
	const int Closed = Index(BobClosed);
	const int Left = Index("(1 7) ParticipantsDisconnected bob");
	const int Stopped = Index("(1 7) PopAudioStopped");
	EXPECT_EQ(Count(BobClosed), 1u);
	EXPECT_TRUE(Closed >= 0 && Closed < Left && Left < Stopped) << Closed << " " << Left << " " << Stopped;
	A.Reset();
	int32 Rounds = 0;
	TickSessionsUntil([&] { return ++Rounds >= 200; });
	EXPECT_EQ(A.Loud(), 0u) << "alice still hears bob";
}
// Bob joins and talks while alice's session is not ticked, so his audio reaches alice's media
// layer before the description that names his stream: alice must still link it to bob and hear him.
TEST_F(VoiceConferenceEmulatorConcurrency, ANewcomerWhoseAudioComesBeforeHisDescriptionIsHeard)
{
	// The RTP packets the media plane sent to alice.
	const auto SentToAlice = [&] {
		rapidjson::Document Log;
		Log.Parse(Control->Request("GET", "/__control/service/media/media").c_str());
		uint64 Sent = 0;
		if (Log.IsObject() && Log.HasMember("participants") && Log["participants"].IsArray())
		{
			for (const rapidjson::Value& Participant : Log["participants"].GetArray())
			{
				if (Participant["user"].IsString() && std::string(Participant["user"].GetString()) == "alice" && Participant["rtp_out"].IsObject())
				{
					for (const auto& Stream : Participant["rtp_out"].GetObject())
					{
						Sent += Stream.value.GetUint64();
					}
				}
			}
		}
		return Sent;
	};
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	bool bMuted = false;
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 1, 7, bMuted); }), 0);

	HeldSession = 1;
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 2, 8, bMuted); }), 0);
	B.Session = 2;
	B.Conference = 8;
	B.Hz = 880;
	B.Start(Manager);
	// A second of bob's audio went out to alice while she had not yet taken in his joining.
	EXPECT_TRUE(TickSessionsUntil([&] { return SentToAlice() >= 50; }, 30.0));
	HeldSession = 0;
	EXPECT_TRUE(TickSessionsUntil([&] { return Count("(1 7) ParticipantAudioMuteStateChanged bob 0 1") >= 1; }, 20.0));

	const TStrongPtr<IParticipantChannel> Participants = GetParticipantChannel<FAudioChannel>();
	ASSERT_TRUE(Participants);
	EXPECT_EQ(Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 1, 7, u"bob"); }), 0);
	A.Session = 1;
	A.Conference = 7;
	A.Hz = 440;
	A.Start(Manager);
	EXPECT_TRUE(TickSessionsUntil([&] { return A.Loud() >= 100; }, 30.0)) << "alice heard " << A.Loud() << " loud pops";
	EXPECT_TRUE(LibRtcTest::Near(A.Measure().Hz, 880)) << "alice heard " << LibRtcTest::Describe(A.Measure());
	EXPECT_GT(FramesHeard("(1 7) bob"), 0u) << "alice's participant frame callback";
}

// What a one-off push answers now, with a 10 ms tone frame.
EResultCode PushOnce(FAudioChannelManager& Manager, uint64 Session, uint64 Conference)
{
	int16 Tone[960];
	for (int32 Index = 0; Index < 960; ++Index)
	{
		Tone[Index] = static_cast<int16>(4000 * std::sin(2 * M_PI * 440 * double(Index / 2) / 48000.0));
	}
	return Manager.PushFrame(Session, Conference, FAudioFrame{Tone, 960, 48000, 2});
}

TEST_F(VoiceConferenceEmulatorConcurrency, ARemoteMuteHoldsPushesAndANoiseSuppressionChangeReconnectsOnce)
{
	Room = "voice-reload";
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
	bool bMuted = false;
	ASSERT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 1, 7, bMuted); }), 0);

	// The service mutes alice: she is told, and her pushes answer 8003 until it unmutes her.
	ASSERT_NE(Control->Request("POST", "/__control/service/media/push", R"({"user":"alice","message":{"type":"remote_mute_audio","is_muted":1}})"),
		"");
	EXPECT_TRUE(TickSessionsUntil([&] { return Count("(1 7) OwnAudioMuteStateRemotelyChanged 1") == 1; }, 20.0));
	EXPECT_EQ(PushOnce(*Manager, 1, 7), EResultCode::Muted);
	ASSERT_NE(Control->Request("POST", "/__control/service/media/push", R"({"user":"alice","message":{"type":"remote_mute_audio","is_muted":0}})"),
		"");
	EXPECT_TRUE(TickSessionsUntil([&] { return Count("(1 7) OwnAudioMuteStateRemotelyChanged 0") == 1; }, 20.0));
	EXPECT_NE(PushOnce(*Manager, 1, 7), EResultCode::Muted);

	// A new echo-cancellation mode is switched in alice's running connection: no new join, no
	// reconnection.
	const auto Joins = [&] { return FramesWith(Room, {"\"type\":\"join\"", "\"user_token\":\"alice\""}); };
	ASSERT_EQ(Joins(), 1u);
	EXPECT_EQ(Manager->UpdateAEC(1, 7, true), EResultCode::Success);
	int32 Rounds = 0;
	TickSessionsUntil([&] { return ++Rounds >= 300; });
	EXPECT_EQ(Count("(1 7) ReconnectionStarted 4010"), 0u);
	EXPECT_EQ(Joins(), 1u);
	const TStrongPtr<FConference> Alice = GetService<FConferenceStorage>()->GetConference(1, 7);
	ASSERT_TRUE(Alice && Alice->RtcpConnectionWrapper);
	EXPECT_TRUE(Alice->bAudioProcessingUpdateIdle);

	// A new noise-suppression mode reloads alice's connection: a new socket and join, reported as a
	// reconnection with 4010 that finishes with 0, and the new connection is built with the mode.
	EXPECT_EQ(Manager->UpdateNS(1, 7, true), EResultCode::Success);
	EXPECT_TRUE(TickSessionsUntil([&] { return Count("(1 7) ReconnectionFinished 0") == 1; }, 60.0));
	EXPECT_EQ(Count("(1 7) ReconnectionStarted 4010"), 1u);
	EXPECT_EQ(Joins(), 2u);
	ASSERT_TRUE(Alice->RtcpConnectionWrapper);
	EXPECT_TRUE(Alice->RtcpConnectionWrapper->GetOptions().bNoiseSuppression);
	EXPECT_TRUE(Alice->RtcpConnectionWrapper->GetOptions().bEchoCancellation) << "built from the mode switched before";
	EXPECT_TRUE(Alice->bAudioProcessingUpdateIdle);

	// The same mode again changes nothing.
	EXPECT_EQ(Manager->UpdateNS(1, 7, true), EResultCode::Success);
	Rounds = 0;
	TickSessionsUntil([&] { return ++Rounds >= 300; });
	EXPECT_EQ(Count("(1 7) ReconnectionStarted 4010"), 1u);
	EXPECT_EQ(Joins(), 2u);
}
} // namespace
