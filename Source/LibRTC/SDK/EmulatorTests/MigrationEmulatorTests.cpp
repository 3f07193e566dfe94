// Migration end to end: users in a room of the backend emulator's media service are transferred
// to another room, which the service treats as another media server (its own URL and ticket), and
// each client moves its conference there with the whole library: the old conference's events
// held back, the own audio published again, the other's audio resubscribed, the old room left
// before or after the new one is complete. Then what refuses or breaks a migration.
#include "Conferences/ConferenceStorage.h"
#include "Events/ConferenceEventNotifier.h"
#include "Services/ChannelService.h"
#include "Services/ConnectionService.h"
#include "VoiceConferenceFixture.h"

#include "ChannelManagers/DataChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Migration/MigrationManager.h"
#include "Migration/MigrationSnapshot.h"
#include "Sessions/SessionRegistry.h"

#include "CapturedLogLines.h"
#include "RtcpLogLevels.h"

using namespace LibRtcVoiceTest;

namespace
{
class MigrationAgainstEmulator : public VoiceAgainstEmulator
{
protected:
	void TearDown() override
	{
		// A clock a test held must not outlive it: the platform keeps its core adapter.
		BeforeEachRound = nullptr;
		if (Platform)
		{
			Platform->GetCoreAdapter().SetClockForTesting(TCallable<double()>());
		}
		VoiceAgainstEmulator::TearDown();
	}

	void Transfer(const std::string& Payload)
	{
		ASSERT_NE(Control->Request("POST", "/__control/service/media/transfer", Payload), "");
	}

	// The service's time of the first client frame of User in Room that holds Needle; -1 if none.
	double FirstClientFrameTime(const std::string& InRoom, const std::string& User, const std::string& Needle)
	{
		return FirstFrameTime(InRoom, User, "client", Needle);
	}
	// The same for a frame From "client" or "service".
	double FirstFrameTime(const std::string& InRoom, const std::string& User, const std::string& From, const std::string& Needle)
	{
		rapidjson::Document Log;
		Log.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
		if (!Log.IsObject() || !Log.HasMember("connections"))
		{
			return -1;
		}
		for (const rapidjson::Value& Connection : Log["connections"].GetArray())
		{
			if (std::string(Connection["room"].GetString()) != InRoom || !Connection["user"].IsString()
				|| std::string(Connection["user"].GetString()) != User)
			{
				continue;
			}
			for (const rapidjson::Value& Frame : Connection["frames"].GetArray())
			{
				if (std::string(Frame["from"].GetString()) == From && std::string(Frame["text"].GetString()).find(Needle) != std::string::npos)
				{
					return Frame["time"].GetDouble();
				}
			}
		}
		return -1;
	}
	size_t ConnectionsTo(const std::string& InRoom)
	{
		rapidjson::Document Log;
		Log.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
		size_t Found = 0;
		for (const rapidjson::Value& Connection : Log["connections"].GetArray())
		{
			Found += std::string(Connection["room"].GetString()) == InRoom ? 1 : 0;
		}
		return Found;
	}

	// The events of a conference from the first that holds From on.
	std::vector<std::string> EventsFrom(const std::string& Key, const std::string& From)
	{
		std::lock_guard Lock(EventsMutex);
		std::vector<std::string> Out;
		bool bFound = false;
		for (const std::string& Line : Events)
		{
			bFound = bFound || (Line.rfind(Key, 0) == 0 && Line.find(From) != std::string::npos);
			if (bFound && Line.rfind(Key, 0) == 0)
			{
				Out.push_back(Line);
			}
		}
		return Out;
	}

	// Advances the session's ticked time by Seconds in half-second steps, the sockets pumped between
	// them, so that time-outs on the session's clock come without waiting for the wall clock.
	void AdvanceSessionTime(uint64 Session, float Seconds)
	{
		const TStrongPtr<ITickService> Tick = GetService<FSessionRegistry>()->GetTickService(Session);
		for (float Passed = 0; Passed < Seconds; Passed += 0.5f)
		{
			Tick->Tick(0.5f);
			int32 Rounds = 0;
			TickSessionsUntil([&] { return ++Rounds >= 3; });
		}
	}

	// Both users in one room, each with its own audio and data open and the other's subscribed,
	// and popping.
	void JoinTalking(const std::string& InRoom)
	{
		Room = InRoom;
		bJoinWithData = true;
		ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
		ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
		const TStrongPtr<IParticipantChannel> Participants = GetParticipantChannel<FAudioChannel>();
		const TStrongPtr<IParticipantChannel> DataParticipants = GetParticipantChannel<FDataChannel>();
		const TStrongPtr<FDataChannel> OwnData = GetService<FDataChannel>();
		ASSERT_TRUE(Participants && DataParticipants && OwnData);
		bool bMuted = false;
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 1, 7, bMuted); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Audio->OpenOwnChannel(std::move(Done), 2, 8, bMuted); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { OwnData->OpenOwnChannel(std::move(Done), 1, 7); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { OwnData->OpenOwnChannel(std::move(Done), 2, 8); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 1, 7, u"bob"); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { Participants->SubscribeToParticipantChannel(std::move(Done), 2, 8, u"alice"); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { DataParticipants->SubscribeToParticipantChannel(std::move(Done), 1, 7, u"bob"); }), 0);
		ASSERT_EQ(Completed([&](FChannelCompletion Done) { DataParticipants->SubscribeToParticipantChannel(std::move(Done), 2, 8, u"alice"); }), 0);
		for (const char* Key : {"(1 7) ", "(2 8) "})
		{
			ASSERT_TRUE(TickSessionsUntil([&] { return Count(std::string(Key) + "PopAudioStarted") >= 1; }, 30.0)) << Key;
		}
	}
};

TEST_F(MigrationAgainstEmulator, SmoothMovesBothUsersWithoutTheirLeavingAndTheyHearEachOtherInTheNewRoom)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	JoinMigrationMode = 1;
	JoinTalking("migrate-smooth-one");
	// The sessions' clock moves 2 ms a round, never ahead of the wall clock: a loaded machine slows
	// the migration's rounds, not its time limit.
	const auto Held = std::make_shared<std::atomic<double>>(Platform->GetCoreAdapter().GetCurrentTime());
	Platform->GetCoreAdapter().SetClockForTesting([Held] { return Held->load(); });
	BeforeEachRound = [Held] { Held->store(Held->load() + 0.002); };
	// Both at the same moment: each joins the new room while the other's join is still pending.
	Transfer(R"({"user":"alice","to":"migrate-smooth-two"})");
	Transfer(R"({"user":"bob","to":"migrate-smooth-two"})");

	// While alice's own link names the old and the new channel, her pops still answer 0.
	const TStrongPtr<FAudioChannelLinks> Links = GetService<FAudioChannelLinks>();
	int32 PopsWhileBothLinked = 0;
	int32 FailedPops = 0;
	EXPECT_TRUE(TickSessionsUntil(
		[&] {
			const TMaybe<FAudioChannelLink> Own = Links->FindLink(EChannelDirection::Outgoing, 1, 7, FString());
			if (Own.HasValue() && Own.Get().OwnChannel.Acquire() && Own.Get().PreviousOwnChannel.Acquire())
			{
				int16 Buffer[960] = {};
				FAudioFrame Frame{Buffer, 960, 48000, 2};
				int32 Received = 0;
				++PopsWhileBothLinked;
				FailedPops += Manager->PopFrame(1, 7, Frame, Received) == EResultCode::Success ? 0 : 1;
			}
			return Count("(1 7) MigrationFinished 0") == 1 && Count("(2 8) MigrationFinished 0") == 1;
		},
		90.0));
	if (HasFailure())
	{
		for (const std::string& Line : Log.Lines())
		{
			if (Line.find("MIGRATION") != std::string::npos || Line.find("ubscri") != std::string::npos || Line.find("tream") != std::string::npos)
			{
				std::fprintf(stderr, "log: %s\n", Line.c_str());
			}
		}
	}
	EXPECT_GT(PopsWhileBothLinked, 0);
	EXPECT_EQ(FailedPops, 0);

	const std::string NewUrl = VoiceText(WssUrl("/media/migrate-smooth-two"));
	for (const auto& [Key, Other] : {std::pair<std::string, std::string>{"(1 7)", "bob"}, {"(2 8)", "alice"}})
	{
		SCOPED_TRACE(Key);
		const std::vector<std::string> Seen = EventsFrom(Key, "MigrationStarted");
		ASSERT_FALSE(Seen.empty());
		EXPECT_EQ(Seen.front(), Key + " MigrationStarted " + NewUrl);
		EXPECT_FALSE(MigrationTickets[Key].empty());
		EXPECT_NE(MigrationTickets[Key], JoinTickets[Key]);
		// The other was in the old room and is in the new one: neither its leaving nor its joining
		// reaches the client.
		for (const std::string& Line : Seen)
		{
			EXPECT_EQ(Line.find("Participants"), std::string::npos) << Line;
			EXPECT_EQ(Line.find("error"), std::string::npos) << Line;
		}
		EXPECT_EQ(Count(Key + " MigrationFinished 0"), 1u);
	}
	// Smooth: the new room had alice before the old one lost her.
	const double Joined = FirstClientFrameTime("migrate-smooth-two", "alice", "\"type\":\"join\"");
	const double Left = FirstClientFrameTime("migrate-smooth-one", "alice", "\"type\":\"user_left\"");
	EXPECT_GT(Joined, 0);
	EXPECT_GT(Left, 0);
	EXPECT_LT(Joined, Left);

	Room = "migrate-smooth-two";
	StartTones();
	ExpectEachHearsTheOther();

	// Alice's data reaches bob in the new room.
	const TStrongPtr<FDataChannelManager> Data = GetService<FDataChannelManager>();
	ASSERT_TRUE(Data);
	const std::string Message = "after the move";
	const bool bWhole = false;
	uint64 Sent = 0;
	EXPECT_EQ(Data->PushData(1, 7, reinterpret_cast<const uint8*>(Message.data()), int32(Message.size()), &bWhole, Sent), EResultCode::Success);
	EXPECT_EQ(Sent, Message.size());
	EXPECT_TRUE(TickSessionsUntil([&] { return Count("(2 8) DataReady alice " + Message) == 1; }, 30.0));
}

TEST_F(MigrationAgainstEmulator, PhasedLeavesTheOldRoomBeforeJoiningTheNew)
{
	JoinMigrationMode = 2;
	Room = "migrate-phased-one";
	ASSERT_TRUE(JoinConnected(1, 7, Room, "alice"));
	ASSERT_TRUE(JoinConnected(2, 8, Room, "bob"));
	Transfer(R"({"room":"migrate-phased-one","to":"migrate-phased-two"})");
	EXPECT_TRUE(TickSessionsUntil([&] { return Count("(1 7) MigrationFinished 0") == 1 && Count("(2 8) MigrationFinished 0") == 1; }, 90.0));
	const double Left = FirstClientFrameTime("migrate-phased-one", "alice", "\"type\":\"user_left\"");
	const double Joined = FirstClientFrameTime("migrate-phased-two", "alice", "\"type\":\"join\"");
	EXPECT_GT(Left, 0);
	EXPECT_GT(Joined, 0);
	EXPECT_LT(Left, Joined);
}

TEST_F(MigrationAgainstEmulator, RefusedAndFailedTransfersEndAsTheyShould)
{
	struct FCase
	{
		const char* Name;
		int32 Mode;
		// Sends the transfer (or what stands for it) for alice, whose room is InRoom, to Target.
		std::function<void(const std::string& InRoom, const std::string& Target)> Drive;
		std::vector<std::string> Expected;
		std::string Line;
	};
	const auto Upper = [](std::string Text) {
		for (char& C : Text)
		{
			C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
		}
		return Text;
	};
	const FCase Cases[] = {
		{"the same server in other letter case", 1,
			[this, &Upper](const std::string& InRoom, const std::string&) {
				Transfer("{\"user\":\"alice\",\"to\":\"x\",\"url\":" + JsonString(Upper(VoiceText(WssUrl("/media/" + InRoom))))
					+ ",\"ticket\":" + JsonString(JoinTickets["(1 7)"]) + "}");
				int32 Rounds = 0;
				TickSessionsUntil([&] { return ++Rounds >= 100; });
			},
			{"MigrationStarted"}, "[MIGRATION] Cancel migration, cannot migrate to the same server and room"},
		{"migration disabled", 0,
			[this](const std::string& InRoom, const std::string& Target) {
				Transfer("{\"room\":\"" + InRoom + "\",\"to\":\"" + Target + "\"}");
				TickSessionsUntil([&] { return Count("(1 7) error 4008") == 1; }, 30.0);
			},
			{"MigrationStarted", "MigrationFinished 4008", "error 4008"}, "[MIGRATION] Migration has been canceled due to conference settings"},
		{"the new room withholds its answer", 1,
			[this](const std::string& InRoom, const std::string& Target) {
				Control->Request("POST", "/__control/service/media/join", "{\"action\":\"withhold\",\"room\":\"" + Target + "\"}");
				Transfer("{\"room\":\"" + InRoom + "\",\"to\":\"" + Target + "\"}");
				TickSessionsUntil([&] { return FirstClientFrameTime(Target, "alice", "\"type\":\"join\"") > 0 || ConnectionsTo(Target) > 0; }, 30.0);
				AdvanceSessionTime(1, FMigrationManager::MigrationTimeoutSeconds);
				TickSessionsUntil([&] { return Count("(1 7) error 5") == 1; }, 30.0);
			},
			{"MigrationStarted", "MigrationFinished 5", "error 5"}, "[MIGRATION] Interrupt the migration by timeout"},
		{"a ws URL", 1,
			[this](const std::string&, const std::string& Target) {
				std::string Url = VoiceText(WssUrl("/media/" + Target));
				Url.replace(0, 3, "ws");
				Transfer("{\"user\":\"alice\",\"to\":\"" + Target + "\",\"url\":" + JsonString(Url) + "}");
				TickSessionsUntil([&] { return Count("(1 7) error 4012") == 1; }, 30.0);
				EXPECT_EQ(ConnectionsTo(Target), 0u) << "a socket was opened";
			},
			{"MigrationStarted", "MigrationFinished 4012", "error 4012"}, "[MIGRATION] An error occurred when join to new conference: 4012"},
		{"a kick for an unavailable room, accepted", 1,
			[this](const std::string&, const std::string& Target) {
				Control->Request("POST", "/__control/service/media/push",
					R"({"user":"alice","message":{"type":"kick_user","reason":"room_unavailable"}})");
				ASSERT_TRUE(TickSessionsUntil([&] { return Count("(1 7) ForceReconnectRequested") == 1; }, 30.0));
				FForceReconnectTarget To;
				To.MediaServerUrl = WssUrl("/media/" + Target);
				To.Ticket = FStringOf(Ticket(Target, "alice"));
				EXPECT_EQ(Connections->ForceReconnect(1, 7, To), EResultCode::Success);
				TickSessionsUntil([&] { return Count("(1 7) MigrationFinished 0") == 1; }, 60.0);
			},
			{"ForceReconnectRequested", "MigrationFinished 0"}, "[MIGRATION] Migration has been finished, elapsed seconds: "},
	};
	int32 Round = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		++Round;
		const std::string InRoom = "migrate-refused-" + std::to_string(Round);
		const std::string Target = InRoom + "-to";
		FRtcpLogLevels Levels;
		FCapturedLogLines Log;
		JoinMigrationMode = Case.Mode;
		Room = InRoom;
		{
			std::lock_guard Lock(EventsMutex);
			Events.clear();
		}
		ASSERT_TRUE(JoinConnected(1, 7, InRoom, "alice"));
		Case.Drive(InRoom, Target);
		std::vector<std::string> Seen;
		for (const std::string& Line : EventsFrom("(1 7)", "connected"))
		{
			if (Line != "(1 7) connected" && Line.find("Audio") == std::string::npos)
			{
				// The started event carries the URL; the row names the event only.
				Seen.push_back(Line.substr(6, Line.rfind("MigrationStarted", 6) == 6 ? 16 : std::string::npos));
			}
		}
		EXPECT_EQ(Seen, Case.Expected);
		EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Case.Line;
		if (GetService<FConferenceStorage>()->Contains(1, 7))
		{
			EXPECT_EQ(Connections->LeaveConference(1, 7), EResultCode::Success);
			TickSessionsUntil([&] { return !GetService<FConferenceStorage>()->Contains(1, 7); }, 30.0);
		}
	}
}
} // namespace
