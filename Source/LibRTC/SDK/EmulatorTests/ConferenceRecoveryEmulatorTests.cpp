// A conference's state after a user's socket to the media service is lost, closed by the service or
// left by the client when the service fell silent: the user's client reconnects with a new join and
// a new media connection, tells the service again what it had asked for before, and the two users
// hear each other again.
#include "Sessions/SessionRegistry.h"
#include "VoiceConferenceFixture.h"

#include <gtest/gtest.h>

using namespace LibRtc;

namespace
{
class RecoveryAgainstEmulator : public LibRtcVoiceTest::VoiceAgainstEmulator
{
protected:
	// Alice (session 1, conference 7) and bob (2, 8) in the room, each with its own audio open and
	// subscribed to the other's.
	void JoinBothAndSubscribeAudio()
	{
		ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
		ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
		const TStrongPtr<IParticipantChannel> Participants = GetParticipantChannel<FAudioChannel>();
		ASSERT_TRUE(Participants);
		bool bMuted = false;
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 1, 7, bMuted); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 2, 8, bMuted); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 1, 7, u"bob"); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 2, 8, u"alice"); }), 0);
	}
	// Alice, her audio published, bob's audio and speech to text subscribed, both hearing the
	// other's tone, loses her socket to LoseSocket; her client reports the reconnection with
	// StartCode and, after its first back-off second (skipped on the sessions' clock), finishes it
	// with 0.
	void LoseAndRecover(const std::function<void()>& LoseSocket, int32 StartCode)
	{
		JoinBothAndSubscribeAudio();
		if (HasFatalFailure())
		{
			return;
		}
		const TStrongPtr<IParticipantChannel> Stt = GetParticipantChannel<FSttChannel>();
		ASSERT_TRUE(Stt);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Stt->SubscribeToParticipantChannel(std::move(Done), 1, 7, u"bob"); }), 0);
		StartTones();
		ExpectEachHearsTheOther();
		ASSERT_EQ(ConnectionFrames(Room, "alice").size(), 1u);
		EXPECT_EQ(CountWith(ConnectionFrames(Room, "alice")[0], {"\"type\":\"stt_enable\"", "\"enabled\":true"}), 1u);

		LoseSocket();
		const std::string Started = "(1 7) ReconnectionStarted " + std::to_string(StartCode);
		ASSERT_TRUE(TickSessionsUntil([&] { return Count(Started) == 1; }, 20.0));
		SkipSeconds(1.0);
		ASSERT_TRUE(TickSessionsUntil([&] { return Count("(1 7) ReconnectionFinished 0") == 1; }, 60.0));

		// Her second connection carries, after its join, what the records say; the service logs the
		// frames as it reads them, the speech-to-text enablement last.
		EXPECT_TRUE(TickSessionsUntil(
			[&] {
				const std::vector<std::vector<std::string>> Both = ConnectionFrames(Room, "alice");
				return Both.size() == 2 && CountWith(Both[1], {"\"type\":\"stt_enable\""}) >= 1;
			},
			20.0));
		const std::vector<std::vector<std::string>> Connections = ConnectionFrames(Room, "alice");
		ASSERT_EQ(Connections.size(), 2u);
		const std::vector<std::string>& Second = Connections[1];
		ASSERT_FALSE(Second.empty());
		EXPECT_NE(Second[0].find("\"type\":\"join\""), std::string::npos) << Second[0];
		EXPECT_EQ(CountWith(Second, {"\"type\":\"mute_audio\"", "\"is_muted\":0", "\"user_token\":\"alice\""}), 1u);
		EXPECT_EQ(CountWith(Second, {"\"type\":\"subscribe\"", "\"sender_token\":\"bob\"", "\"audio\":true"}), 1u);
		EXPECT_EQ(CountWith(Second, {"\"type\":\"block\"", "\"sender_token\":\"bob\"", "\"block\":false"}), 1u);
		EXPECT_EQ(CountWith(Second, {"\"type\":\"stt_enable\""}), 1u);
		EXPECT_EQ(CountWith(Second, {"\"type\":\"stt_enable\"", "\"enabled\":true"}), 1u);
		// The conference went on: not connected again, nobody announced as gone, no failure.
		EXPECT_EQ(Count("(1 7) connected"), 1u);
		EXPECT_EQ(Count("(2 8) ParticipantsDisconnected alice"), 0u);
		EXPECT_EQ(Count("(1 7) error 7004"), 0u);

		// And the tones flow both ways again, on alice's new media connection.
		A.Reset();
		B.Reset();
		ExpectEachHearsTheOther();
	}
	static size_t CountWith(const std::vector<std::string>& Frames, const std::vector<std::string>& Parts)
	{
		return static_cast<size_t>(std::count_if(Frames.begin(), Frames.end(), [&](const std::string& Frame) {
			return std::all_of(Parts.begin(), Parts.end(), [&](const std::string& Part) { return Frame.find(Part) != std::string::npos; });
		}));
	}
};

TEST_F(RecoveryAgainstEmulator, AClosedSocketRejoinsAndSendsTheMuteSubscriptionsBlockAndSpeechToTextAgain)
{
	Room = "voice-recovery";
	LoseAndRecover(
		[&] {
			rapidjson::Document Closed;
			Closed.Parse(Control->Request("POST", "/__control/service/media/close", R"({"user":"alice","code":4000,"reason":"moved"})").c_str());
			ASSERT_TRUE(Closed.IsObject() && Closed.HasMember("closed") && Closed["closed"].GetInt() == 1);
		},
		4013);
}

// The service goes silent on alice's socket: no pong, no close. Her session's clock is moved past
// the pong limit at once (alice's alone: bob's pings are answered all along), and the broken
// ping-pong takes the same road back.
TEST_F(RecoveryAgainstEmulator, ASilentServiceIsLeftAfterThePongLimitAndTheStateIsRestoredTheSameWay)
{
	Room = "voice-silent";
	LoseAndRecover(
		[&] {
			rapidjson::Document Silent;
			Silent.Parse(Control->Request("POST", "/__control/service/media/silence", R"({"user":"alice"})").c_str());
			ASSERT_TRUE(Silent.IsObject() && Silent.HasMember("silent") && Silent["silent"].GetInt() == 1);
			GetService<FSessionRegistry>()->GetTickService(1)->Tick(16.0f);
		},
		4015);
}
} // namespace
