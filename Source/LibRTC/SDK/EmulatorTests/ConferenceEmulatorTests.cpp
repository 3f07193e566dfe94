// Joining and leaving conferences end to end: the platform initialised with its RTCP client, two
// sessions ticked on the test's thread, the conference managers against the backend emulator's
// media service over the WebSockets module on loopback, with tickets its control mints. The
// client callbacks record (event, key, arguments) in order.
#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceManager.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Conferences/ConnectionManager.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Events/NotificationBridge.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LibRtcLog.h"
#include "Platform/CoreAdapter.h"
#include "Platform/Platform.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "Protocols/Rtcp/RtcpStatsReport.h"
#include "Services/ConferenceService.h"
#include "Services/StatisticsService.h"
#include "Sessions/SessionRegistry.h"
#include "String/CharConversion.h"
#include "WebSocketEmulatorSupport.h"

#include "CapturedLogLines.h"
#include "LoopbackPeerConnectionFactory.h"
#include "MediaPlaneStart.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
// Drives joins, leaves, blocks, statistics requests and shutdowns through the LibRTC services and
// compares the outcome with two records: the client callbacks in Events and the media service's
// own log of its connections. SetUp starts the media plane and sets the loopback factory before it
// initialises the platform and sessions 1 and 2. Join outcomes arrive while a test ticks, whereas
// a shutdown's errors arrive inside the call itself. Tests therefore act, tick until a condition
// holds, and often tick further rounds to show that nothing more is raised. A conference's key is
// its session and id together.
std::string ConferenceTestText(const FString& Text)
{
	const FWideToUtf8 Converted(*Text, Text.Len());
	return std::string(reinterpret_cast<const char*>(Converted.Get()), static_cast<size_t>(Converted.Length()));
}

// Holds the platform, its services and the event record for one test. The callbacks made by
// Recording capture this fixture, so the platform has to be shut down in TearDown, while Events
// still exists.
class ConferencesAgainstEmulator : public WebSocketsAgainstEmulator
{
protected:
	void SetUp() override
	{
		// The base comes first because the next line already needs Control.
		WebSocketsAgainstEmulator::SetUp();
		Control->Request("POST", "/__control/service/media/reset", "{}");
		ASSERT_TRUE(LibRtcTest::StartMediaPlane(*Control)) << "the emulator's media plane did not start";
		// The media plane listens on 127.0.0.1: the joins' connections gather there alone.
		SetPeerConnectionFactoryMakerForTesting(&LibRtcTest::FLoopbackFactory::Make);
		Platform = GetPlatform();
		ASSERT_EQ(Platform->Init({}), EResultCode::Success);
		ASSERT_EQ(Platform->InitSession(1), EResultCode::Success);
		ASSERT_EQ(Platform->InitSession(2), EResultCode::Success);
		// Strong pointers keep both services usable after the platform has shut down; one test
		// still asks Storage then.
		Connections = GetService<FConnectionManager>();
		Storage = GetService<FConferenceStorage>();
	}
	void TearDown() override
	{
		// A test may have shut the platform down itself, and a SetUp that stopped early may have
		// left Platform null; neither case may call Shutdown here.
		if (Platform && Platform->IsInitialized())
		{
			EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
		}
		// The factory maker is set outside the fixture, so it is cleared for later tests, after
		// the platform that used it is down.
		SetPeerConnectionFactoryMakerForTesting(nullptr);
		WebSocketsAgainstEmulator::TearDown();
	}

	// Asks the emulator's control for a ticket for this room and user. An answer without one gives
	// an empty text, so the failure shows up later, in the join.
	std::string Ticket(const std::string& Room, const std::string& User)
	{
		rapidjson::Document Answer;
		Answer.Parse(Control->Request("POST", "/__control/service/media/ticket",
									"{\"room\":" + JsonString(Room) + ",\"user\":" + JsonString(User) + "}")
						 .c_str());
		return Answer.IsObject() && Answer.HasMember("ticket") ? Answer["ticket"].GetString() : std::string();
	}

	// Sets three callbacks and leaves the others as they are, so events such as a participant's
	// arrival do not appear in Events.
	FJoinConferenceOptions Recording(const std::string& User)
	{
		FJoinConferenceOptions Options;
		Options.OwnParticipantId = FStringOf(User);
		Options.NotifyConnectionEstablished = [this](uint64 Session, uint64 Id) { Record("connected", Session, Id, ""); };
		Options.NotifyConnectionTerminated = [this](uint64 Session, uint64 Id) { Record("disconnected", Session, Id, ""); };
		Options.NotifyError = [this](uint64 Session, uint64 Id, int32 Code, const FString& Message) {
			Record("error", Session, Id, std::to_string(Code) + " '" + ConferenceTestText(Message) + "'");
		};
		return Options;
	}
	void Record(const char* Event, uint64 Session, uint64 Id, const std::string& Arguments)
	{
		// Writes for example "connected (1 7)" for session 1 and conference 7, or "error (1 7)
		// 6005 ''" when there are arguments.
		Events.push_back(std::string(Event) + " (" + std::to_string(Session) + " " + std::to_string(Id) + ")"
			+ (Arguments.empty() ? "" : " " + Arguments));
	}

	EResultCode Join(uint64 Session, uint64 Id, const std::string& Room, const std::string& User)
	{
		return JoinWith(Session, Id, Room, Recording(User));
	}
	EResultCode JoinWith(uint64 Session, uint64 Id, const std::string& Room, const FJoinConferenceOptions& Options)
	{
		FJoinConferenceSettings Settings;
		Settings.Name = FStringOf(Room);
		Settings.MediaServerUrl = WssUrl("/media/" + Room);
		// The ticket is minted for the same room and participant id that the join uses, so the two
		// cannot differ.
		Settings.Ticket = FStringOf(Ticket(Room, ConferenceTestText(Options.OwnParticipantId)));
		return Connections->JoinConference(Session, Id, Options, Settings);
	}

	// Ticks the WebSockets module and both sessions until Done holds. The bound only ends a test that
	// went wrong: a join's ICE and DTLS take seconds on a loaded machine.
	bool TickSessionsUntil(const std::function<bool()>& Done, double MaxSeconds = 90.0)
	{
		return TickUntil(
			[&] {
				// Done is asked after both sessions have ticked, so it sees the events this round
				// raised.
				Platform->Tick(1);
				Platform->Tick(2);
				return Done();
			},
			MaxSeconds);
	}
	// Count is the total in Events, not the number of new ones, so a test that has already seen
	// one event waits for 2.
	bool TickUntilEvents(size_t Count) { return TickSessionsUntil([&] { return Events.size() >= Count; }); }
	// Ticks the module and both sessions Rounds more times: what a tick would still raise is raised.
	void TickSessionsRounds(int32 Rounds)
	{
		int32 Done = 0;
		// The condition is a counter: with Rounds at 50 it holds the fiftieth time it is asked.
		TickSessionsUntil([&] { return ++Done >= Rounds; });
	}

	// The service's connections to a room, in the order they opened: each one's client frames' texts
	// and its close ("<code> <by>", empty while open).
	struct FServiceConnection
	{
		std::vector<std::string> ClientFrames;
		std::string Closed;
	};
	// Reads the service's log afresh on each call, so it can be polled while ticking. An answer
	// without connections gives an empty list, and callers must see an entry before they index
	// [0].
	std::vector<FServiceConnection> ConnectionsTo(const std::string& Room)
	{
		rapidjson::Document Log;
		Log.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
		std::vector<FServiceConnection> Out;
		if (!Log.IsObject() || !Log.HasMember("connections"))
		{
			return Out;
		}
		for (const rapidjson::Value& Connection : Log["connections"].GetArray())
		{
			if (std::string(Connection["room"].GetString()) != Room)
			{
				continue;
			}
			FServiceConnection Entry;
			for (const rapidjson::Value& Frame : Connection["frames"].GetArray())
			{
				// Frames the service sent are left out, so the last entry is the last thing the
				// client said.
				if (std::string(Frame["from"].GetString()) == "client")
				{
					Entry.ClientFrames.emplace_back(Frame["text"].GetString());
				}
			}
			if (Connection.HasMember("closed") && Connection["closed"].IsObject())
			{
				const rapidjson::Value& Closed = Connection["closed"];
				// Gives for example "1000 client". A missing code or side becomes "-", so a closed
				// connection never has an empty text, which means open.
				Entry.Closed = (Closed.HasMember("code") && Closed["code"].IsInt() ? std::to_string(Closed["code"].GetInt()) : "-") + " "
					+ (Closed.HasMember("by") && Closed["by"].IsString() ? Closed["by"].GetString() : "-");
			}
			Out.push_back(std::move(Entry));
		}
		return Out;
	}

	// Joins and waits for the join's outcome, after ICE and DTLS: true once connected.
	bool JoinConnected(uint64 Session, uint64 Id, const std::string& Room, const std::string& User)
	{
		// Waits for one event more than before, whichever it is. An error ends the wait as well,
		// and the comparison below then returns false at once instead of running into the time
		// limit.
		const size_t Before = Events.size();
		if (Join(Session, Id, Room, User) != EResultCode::Success || !TickUntilEvents(Before + 1))
		{
			return false;
		}
		return Events.back() == "connected (" + std::to_string(Session) + " " + std::to_string(Id) + ")";
	}

	TStrongPtr<FPlatform> Platform;
	TStrongPtr<FConnectionManager> Connections;
	TStrongPtr<FConferenceStorage> Storage;
	// Filled by the callbacks of both sessions in the order they ran; the session and id in each
	// text tell them apart.
	std::vector<std::string> Events;
};
} // namespace

TEST_F(ConferencesAgainstEmulator, AJoinConnectsOnceAndReportsItsCandidates)
{
	ASSERT_TRUE(JoinConnected(1, 7, "room-a", "alice")) << ::testing::PrintToString(Events);
	EXPECT_EQ(Events, (std::vector<std::string>{"connected (1 7)"}));
	// The media plane answered the client's connectivity checks and matched its DTLS fingerprint.
	rapidjson::Document Media;
	// Asks the service's side, as the client's own "connected" would not show that the checks were
	// answered and the fingerprint compared.
	Media.Parse(Control->Request("GET", "/__control/service/media/media").c_str());
	ASSERT_TRUE(Media.IsObject() && Media.HasMember("participants"));
	// Counts the entries for alice, so that a missing participant fails the test rather than
	// skipping the checks in the loop.
	int32 Secured = 0;
	for (const rapidjson::Value& Participant : Media["participants"].GetArray())
	{
		if (std::string(Participant["user"].GetString()) == "alice")
		{
			EXPECT_GT(Participant["checks"]["answered"].GetInt(), 0);
			EXPECT_EQ(std::string(Participant["dtls"].GetString()), "matched");
			++Secured;
		}
	}
	EXPECT_EQ(Secured, 1);
	// Nothing more arrives on later ticks.
	TickSessionsRounds(50);
	EXPECT_EQ(Events.size(), 1u);

	int32 Status = 0;
	// Status is read right after the call, so the callback has to run before GetConferenceState
	// returns; no tick comes between.
	EXPECT_EQ(GetService<FConferenceManager>()->GetConferenceState(1, 7,
				  [&Status](uint64, uint64, const FConferenceState& State) { Status = State.Status; }),
		EResultCode::Success);
	EXPECT_EQ(Status, static_cast<int32>(EConferenceStatus::Involved));

	const auto Info = Connections->GetConferenceEndInfo(1, 7);
	// The answer is a variant, and GetIf<0> is null when it holds another alternative; the assert
	// has to come before the dereference below.
	ASSERT_NE(Info.GetIf<0>(), nullptr);
	const FConferenceEndInfo& EndInfo = *Info.GetIf<0>();
	// The emulator's address form never parses: no region, and the socket's peer address is offered;
	// the service's "ipv4" is that same address, and it sends no "ipv6".
	EXPECT_FALSE(EndInfo.RegionName.HasValue());
	EXPECT_TRUE(EndInfo.bUseLocalPeerAddress);
	EXPECT_EQ(EndInfo.LocalPeerAddressStatus, TMaybe<ECandidateStatus>(ECandidateStatus::Used));
	EXPECT_EQ(EndInfo.MediaServerIpv4Status, TMaybe<ECandidateStatus>(ECandidateStatus::Ignored));
	EXPECT_EQ(EndInfo.MediaServerIpv6Status, TMaybe<ECandidateStatus>(ECandidateStatus::Unset));
}

TEST_F(ConferencesAgainstEmulator, ASecondJoinWithTheKeyIsRefusedAtOnce)
{
	// A withheld answer keeps the first join pending, so the second is refused for a key that is
	// in use but not yet connected.
	Control->Request("POST", "/__control/service/media/join", "{\"action\":\"withhold\"}");
	ASSERT_EQ(Join(1, 7, "room-b", "alice"), EResultCode::Success);
	EXPECT_EQ(Join(1, 7, "room-b", "alice"), EResultCode::AlreadyConnected);
	// Another session's conference of that id is another key.
	EXPECT_EQ(Join(2, 7, "room-b", "bob"), EResultCode::Success);
	EXPECT_TRUE(Storage->Contains(1, 7));
	EXPECT_TRUE(Storage->Contains(2, 7));
}

TEST_F(ConferencesAgainstEmulator, ADeniedJoinReportsTheStatusCodeAndFreesTheKey)
{
	// Status 4 (the room is full) is 6005 to the client.
	Control->Request("POST", "/__control/service/media/join", "{\"action\":\"deny\",\"status\":4}");
	ASSERT_EQ(Join(1, 7, "room-c", "alice"), EResultCode::Success);
	ASSERT_TRUE(TickUntilEvents(1));
	EXPECT_EQ(Events, (std::vector<std::string>{"error (1 7) 6005 ''"}));
	// The key is free by the time the error has been reported, without a leave from the client.
	EXPECT_FALSE(Storage->Contains(1, 7));
	// The refused conference's socket is closed, not left to the module.
	EXPECT_TRUE(TickSessionsUntil([&] { return !ConnectionsTo("room-c").empty() && !ConnectionsTo("room-c")[0].Closed.empty(); }));

	// The same key is accepted again. Withholding the answer keeps this join from adding an
	// outcome.
	Control->Request("POST", "/__control/service/media/join", "{\"action\":\"withhold\"}");
	EXPECT_EQ(Join(1, 7, "room-c", "alice"), EResultCode::Success);
}

// The guard against calling the platform from inside its tick holds for every callback, those that
// the signalling socket's events raise included, so a conference cannot be ended twice from one.
TEST_F(ConferencesAgainstEmulator, ShuttingTheSessionDownFromADeniedJoinsErrorIsRefusedAndTheEndIsReportedOnce)
{
	FCapturedLogLines Log;
	// Status 1 reaches the client as 6007, a different code from the 6005 of status 4.
	Control->Request("POST", "/__control/service/media/join", "{\"action\":\"deny\",\"status\":1}");
	std::vector<EResultCode> Answers;
	FJoinConferenceOptions Options = Recording("alice");
	Options.NotifyError = [this, &Answers](uint64 Session, uint64 Id, int32 Code, const FString& Message) {
		Record("error", Session, Id, std::to_string(Code) + " '" + ConferenceTestText(Message) + "'");
		// Only the first error tries the shutdown, so a repeated error would add a line to Events
		// but no second answer.
		if (Answers.empty())
		{
			Answers.push_back(Platform->ShutdownSession(Session));
		}
	};
	ASSERT_EQ(JoinWith(1, 7, "room-j", Options), EResultCode::Success);
	ASSERT_TRUE(TickUntilEvents(1));
	// Further rounds give a second report of the same end the time to appear.
	TickSessionsRounds(20);
	EXPECT_EQ(Events, (std::vector<std::string>{"error (1 7) 6007 ''"}));
	EXPECT_EQ(Answers, (std::vector<EResultCode>{EResultCode::WrongUsage}));
	// The prefix has to match the logged text letter for letter. One line fits the one refused
	// call.
	EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC: Warning: LibRTCCore: LibRTC shurdown session invoked during the LibRTC tick").size(), 1u)
		<< ::testing::PrintToString(Log.Lines());
	// The refused call must leave the session as it was.
	EXPECT_TRUE(Platform->IsSessionValid(1));
}

TEST_F(ConferencesAgainstEmulator, EveryCallbackOfAConferenceRunsInsideThePlatformsTick)
{
	// Each callback of alice's conference tries a tick of its session and records the answer.
	std::vector<std::string> Probed;
	// Not made by Recording: alice's callbacks go to Probed, while bob's go to Events, which
	// JoinConnected waits on.
	FJoinConferenceOptions Options;
	Options.OwnParticipantId = u"alice";
// Sets one callback to a generic lambda that takes whatever arguments follow the session and id,
// so one body fits the different signatures. It records the callback's name and the numeric result
// of the nested tick.
#define LIBRTC_TEST_PROBE(Name, Args)                                                                                            \
	Options.Name = [this, &Probed](uint64 Session, uint64, auto&&...) {                                                         \
		Probed.push_back(std::string(#Name) + " " + std::to_string(static_cast<int32>(Platform->Tick(Session))));               \
	};
// Entries that the callback list passes to its second macro expand to nothing and stay without a
// probe.
#define LIBRTC_TEST_NO_PROBE(Name, Args)
	LIBRTC_CONFERENCE_CALLBACKS(LIBRTC_TEST_PROBE, LIBRTC_TEST_NO_PROBE)
#undef LIBRTC_TEST_PROBE
#undef LIBRTC_TEST_NO_PROBE
	auto Saw = [&Probed](const std::string& Name) {
		// The space after the name keeps a longer name with the same beginning from matching, and
		// rfind with position 0 looks only at the start of the line.
		return std::any_of(Probed.begin(), Probed.end(), [&Name](const std::string& Line) { return Line.rfind(Name + " ", 0) == 0; });
	};
	// Alice has to be connected before bob joins; otherwise he could already be listed in her join
	// response instead of arriving as a push.
	ASSERT_EQ(JoinWith(1, 7, "room-k", Options), EResultCode::Success);
	ASSERT_TRUE(TickSessionsUntil([&] { return Saw("NotifyConnectionEstablished"); })) << ::testing::PrintToString(Probed);
	// Bob's arrival and departure reach alice as pushes on her signalling socket.
	ASSERT_TRUE(JoinConnected(2, 8, "room-k", "bob")) << ::testing::PrintToString(Events);
	ASSERT_TRUE(TickSessionsUntil([&] { return Saw("NotifyParticipantsJoined"); })) << ::testing::PrintToString(Probed);
	ASSERT_EQ(Connections->LeaveConference(2, 8), EResultCode::Success);
	ASSERT_TRUE(TickSessionsUntil([&] { return Saw("NotifyParticipantsLeft"); })) << ::testing::PrintToString(Probed);
	ASSERT_EQ(Connections->LeaveConference(1, 7), EResultCode::Success);
	ASSERT_TRUE(TickSessionsUntil([&] { return Saw("NotifyConnectionTerminated"); })) << ::testing::PrintToString(Probed);
	for (const std::string& Line : Probed)
	{
		// Compares the space too, so a result such as 11 does not pass as 1.
		EXPECT_EQ(Line.substr(Line.size() - 2), " 1") << ::testing::PrintToString(Probed);
	}
}

// A join response that lists thousands of users leaves the conference with its bound of participants
// and one warning about the rest.
TEST_F(ConferencesAgainstEmulator, AJoinResponseOfThousandsOfUsersLeavesTheConferenceWithinItsBound)
{
	FCapturedLogLines Log;
	Control->Request("POST", "/__control/service/media/room", "{\"room\":\"room-l\",\"crowd\":3000}");
	ASSERT_TRUE(JoinConnected(1, 7, "room-l", "alice")) << ::testing::PrintToString(Events);
	// The strong pointer lets the test watch the participant list directly while it ticks.
	const TStrongPtr<FConference> Alice = Storage->GetConference(1, 7);
	ASSERT_TRUE(Alice);
	// The bound is read from the conference, so the test holds whatever the default is, as long as
	// it is below the crowd of 3000.
	const int32 Bound = Alice->Settings.MaxParticipants;
	ASSERT_TRUE(TickSessionsUntil([&] { return Alice->Participants.Num() == Bound; })) << Alice->Participants.Num();
	// Reaching the bound once is not enough: the extra rounds show that the count does not grow
	// past it.
	TickSessionsRounds(20);
	EXPECT_EQ(Alice->Participants.Num(), Bound);
	// One line for the whole response, not one for each user left out; the other warning, checked
	// next, must not appear at all.
	EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC: Warning: LibRTCMediaService: The join response lists more than").size(), 1u);
	EXPECT_TRUE(Log.LinesStartingWith("LogQNVRTC: Warning: LibRTCMediaService: More than").empty());
}

TEST_F(ConferencesAgainstEmulator, JoinAndLeaveInOneTickEndDisconnectedAndNeverConnected)
{
	// No tick runs between the join and the leave, so the leave meets a conference that has not
	// connected.
	ASSERT_EQ(Join(1, 7, "room-d", "alice"), EResultCode::Success);
	ASSERT_EQ(Connections->LeaveConference(1, 7), EResultCode::Success);
	ASSERT_TRUE(TickUntilEvents(1));
	// The rounds after the first event would bring out a late "connected" or a second
	// "disconnected".
	TickSessionsRounds(50);
	EXPECT_EQ(Events, (std::vector<std::string>{"disconnected (1 7)"}));
	EXPECT_FALSE(Storage->Contains(1, 7));
	// With the key gone, a second leave finds no conference and says so.
	EXPECT_EQ(Connections->LeaveConference(1, 7), EResultCode::UnknownConference);
}

TEST_F(ConferencesAgainstEmulator, ALeaveWhileTheJoinIsWithheldEndsDisconnected)
{
	Control->Request("POST", "/__control/service/media/join", "{\"action\":\"withhold\"}");
	ASSERT_EQ(Join(1, 7, "room-e", "alice"), EResultCode::Success);
	// The join reached the service, which keeps its answer.
	ASSERT_TRUE(TickSessionsUntil([&] {
		const auto Open = ConnectionsTo("room-e");
		// A frame from the client shows that the join has been sent; an open socket alone would
		// not.
		return !Open.empty() && !Open[0].ClientFrames.empty();
	}));
	ASSERT_EQ(Connections->LeaveConference(1, 7), EResultCode::Success);
	ASSERT_TRUE(TickUntilEvents(1));
	// Indexing [0] is fine here because the wait above has seen the connection. 1000 is the
	// WebSocket code for a normal close.
	EXPECT_TRUE(TickSessionsUntil([&] { return ConnectionsTo("room-e")[0].Closed == "1000 client"; }));
	TickSessionsRounds(50);
	EXPECT_EQ(Events, (std::vector<std::string>{"disconnected (1 7)"}));
}

TEST_F(ConferencesAgainstEmulator, ALeaveAfterTheJoinSaysUserLeftThenClosesWith1000)
{
	ASSERT_TRUE(JoinConnected(1, 7, "room-f", "alice")) << ::testing::PrintToString(Events);
	ASSERT_EQ(Connections->LeaveConference(1, 7), EResultCode::Success);
	ASSERT_TRUE(TickUntilEvents(2));
	EXPECT_EQ(Events, (std::vector<std::string>{"connected (1 7)", "disconnected (1 7)"}));
	// The frames are read after the close, so the last of them really is the client's final
	// message.
	ASSERT_TRUE(TickSessionsUntil([&] { return ConnectionsTo("room-f")[0].Closed == "1000 client"; }));
	const std::vector<std::string> Frames = ConnectionsTo("room-f")[0].ClientFrames;
	ASSERT_FALSE(Frames.empty());
	rapidjson::Document Last;
	Last.Parse(Frames.back().c_str());
	ASSERT_TRUE(Last.IsObject()) << Frames.back();
	EXPECT_EQ(std::string(Last["type"].GetString()), "user_left");
}

TEST_F(ConferencesAgainstEmulator, BlockingSendsOneBlockAndAnUnchangedStateSendsNothing)
{
	ASSERT_TRUE(JoinConnected(1, 7, "room-g", "alice")) << ::testing::PrintToString(Events);
	ASSERT_TRUE(JoinConnected(2, 8, "room-g", "bob")) << ::testing::PrintToString(Events);
	const TStrongPtr<FConference> Alice = Storage->GetConference(1, 7);
	// Bob's own connection does not mean that alice's conference knows him yet, and the block is
	// aimed at a participant in it.
	ASSERT_TRUE(TickSessionsUntil([&] { return Alice->HasParticipant(u"bob"); }));

	std::vector<int32> Done;
	auto OnDone = [&Done](EResultCode Result) { Done.push_back(static_cast<int32>(Result)); };
	const TStrongPtr<FConferenceManager> Manager = GetService<FConferenceManager>();
	Manager->ChangeParticipantBlockState(OnDone, 1, 7, u"bob", true);
	// The completion must not run inside the call; it comes with a later tick.
	EXPECT_TRUE(Done.empty());
	ASSERT_TRUE(TickSessionsUntil([&] { return Done.size() == 1; }));
	// Asks for the state bob is already in. The request still completes with 0, but no message may
	// go out.
	Manager->ChangeParticipantBlockState(OnDone, 1, 7, u"bob", true);
	ASSERT_TRUE(TickSessionsUntil([&] { return Done.size() == 2; }));
	EXPECT_EQ(Done, (std::vector<int32>{0, 0}));

	// An unblock sent after the unchanged one: once the service has it, anything the unchanged
	// change sent has arrived before it.
	Manager->ChangeParticipantBlockState(OnDone, 1, 7, u"bob", false);
	// Collects block messages from all connections to the room. Bob's connection is included but
	// adds nothing, as only alice changes a block state.
	auto BlocksSent = [&] {
		std::vector<std::string> Blocks;
		for (const FServiceConnection& Connection : ConnectionsTo("room-g"))
		{
			for (const std::string& Frame : Connection.ClientFrames)
			{
				rapidjson::Document Message;
				Message.Parse(Frame.c_str());
				if (Message.IsObject() && Message.HasMember("type") && std::string(Message["type"].GetString()) == "block")
				{
					Blocks.push_back(std::string(Message["sender_token"].GetString()) + (Message["block"].GetBool() ? " true" : " false"));
				}
			}
		}
		return Blocks;
	};
	// Waits for at least two blocks, so a surplus one does not hang the wait. If the unchanged
	// request had sent something, the list would begin with "bob true" twice and the comparison
	// would fail.
	ASSERT_TRUE(TickSessionsUntil([&] { return Done.size() == 3 && BlocksSent().size() >= 2; }));
	EXPECT_EQ(BlocksSent(), (std::vector<std::string>{"bob true", "bob false"}));
}

TEST_F(ConferencesAgainstEmulator, StatisticsCompleteOnceOnTheTickingThreadAndASecondRequestMeanwhileIsRefused)
{
	ASSERT_TRUE(JoinConnected(1, 7, "room-s", "alice")) << ::testing::PrintToString(Events);
	const TStrongPtr<FConferenceManager> Manager = GetService<FConferenceManager>();
	// Keeps the thread beside the arguments, so that the test can check where the completion ran.
	struct FStatsCompletion
	{
		uint64 Session;
		uint64 Id;
		TStrongPtr<FRtcpStatsReport> Report;
		std::thread::id Thread;
	};
	std::vector<FStatsCompletion> Completions;
	auto OnStats = [&Completions](uint64 Session, uint64 Id, TStrongPtr<FRtcpStatsReport> Report) {
		Completions.push_back({Session, Id, std::move(Report), std::this_thread::get_id()});
	};
	ASSERT_EQ(Manager->GetConferenceStats(1, 7, OnStats), EResultCode::Success);
	bool bSecondRan = false;
	// The first request is still pending because no tick has run since. The refused one must not
	// call its callback, now or when the first completes.
	EXPECT_EQ(Manager->GetConferenceStats(1, 7, [&bSecondRan](uint64, uint64, TStrongPtr<FRtcpStatsReport>) { bSecondRan = true; }),
		EResultCode::AlreadyInProgress);
	EXPECT_TRUE(Completions.empty()) << "never inside the call";
	ASSERT_TRUE(TickSessionsUntil([&] { return !Completions.empty(); }));
	// Extra rounds would bring out a second completion of the same request.
	TickSessionsRounds(20);
	ASSERT_EQ(Completions.size(), 1u);
	EXPECT_FALSE(bSecondRan);
	EXPECT_EQ(Completions[0].Session, 1u);
	EXPECT_EQ(Completions[0].Id, 7u);
	// Compared with the test's own thread, which is the one that ticks.
	EXPECT_EQ(Completions[0].Thread, std::this_thread::get_id());
	ASSERT_TRUE(Completions[0].Report);
	// The report is the connected peer connection's: its local candidate in use is a loopback host.
	(void)Completions[0].Report->GetDataChannelStats();
	(void)Completions[0].Report->GetMediaStats();
	EXPECT_EQ(ConferenceTestText(Completions[0].Report->GetLocalCandidateStats().CandidateType), "host");
	// Once done, the conference takes a new request.
	ASSERT_EQ(Manager->GetConferenceStats(1, 7, OnStats), EResultCode::Success);
	ASSERT_TRUE(TickSessionsUntil([&] { return Completions.size() == 2; }));
}

TEST_F(ConferencesAgainstEmulator, ShuttingASessionDownEndsExactlyItsConferencesAndClosesTheirSockets)
{
	// The three joins below stay within the count, so none of them is answered and all three
	// conferences are still pending at the shutdown.
	Control->Request("POST", "/__control/service/media/join", "{\"action\":\"withhold\",\"count\":4}");
	ASSERT_EQ(Join(1, 7, "room-h1", "alice"), EResultCode::Success);
	ASSERT_EQ(Join(1, 8, "room-h2", "alice"), EResultCode::Success);
	ASSERT_EQ(Join(2, 9, "room-h3", "bob"), EResultCode::Success);
	// Waits until the service has heard from all three clients, so each conference has an open
	// socket that can be seen to close or stay open.
	ASSERT_TRUE(TickSessionsUntil([&] {
		for (const char* Room : {"room-h1", "room-h2", "room-h3"})
		{
			const auto Open = ConnectionsTo(Room);
			if (Open.empty() || Open[0].ClientFrames.empty())
			{
				return false;
			}
		}
		return true;
	}));

	ASSERT_EQ(Platform->ShutdownSession(1), EResultCode::Success);
	std::vector<std::string> Ended = Events;
	// No tick runs after the shutdown, so both errors were raised inside the call. They are sorted
	// because the order of the two conferences is not being tested.
	std::sort(Ended.begin(), Ended.end());
	EXPECT_EQ(Ended, (std::vector<std::string>{"error (1 7) 9 ''", "error (1 8) 9 ''"}));
	EXPECT_FALSE(Storage->Contains(1, 7));
	EXPECT_FALSE(Storage->Contains(1, 8));
	EXPECT_TRUE(Storage->Contains(2, 9));
	// The callbacks are immediate, but the closes reach the service only with further ticks.
	EXPECT_TRUE(TickSessionsUntil([&] { return ConnectionsTo("room-h1")[0].Closed == "1000 client" && ConnectionsTo("room-h2")[0].Closed == "1000 client"; }));
	EXPECT_TRUE(ConnectionsTo("room-h3")[0].Closed.empty());

	// Shutdown ends every session's conferences.
	Events.clear();
	// Events was cleared just before, so what is compared next comes from this call alone: session
	// 2's conference, as session 1 has none left.
	ASSERT_EQ(Platform->Shutdown(), EResultCode::Success);
	EXPECT_EQ(Events, (std::vector<std::string>{"error (2 9) 9 ''"}));
	EXPECT_FALSE(Storage->Contains(2, 9));
	// Uses TickUntil because the platform is down and there are no sessions to tick; the socket's
	// close still has to go out.
	EXPECT_TRUE(TickUntil([&] { return ConnectionsTo("room-h3")[0].Closed == "1000 client"; }));
}

TEST_F(ConferencesAgainstEmulator, NoLineHoldsTheTicketOrTheMediaServerUrl)
{
	FLogSettingsRestorer Restorer;
	// Goes through all the log categories before the join, so the lines searched below are not
	// limited to one of them.
	for (int32 Index = 0; Index < LogCategoryCount; ++Index)
	{
		GetLog().SetLevel(static_cast<ELogCategory>(Index), 600);
	}
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	FCapturedLogLines Log;
	// The local variable hides the method of the same name, so the call needs this->.
	const std::string Ticket = this->Ticket("room-i", "alice");
	// Built here rather than through Join, because the test must know the exact ticket and address
	// to search for.
	FJoinConferenceSettings Settings;
	Settings.Name = u"room-i";
	Settings.MediaServerUrl = WssUrl("/media/room-i");
	Settings.Ticket = FStringOf(Ticket);
	ASSERT_EQ(Connections->JoinConference(1, 7, Recording("alice"), Settings), EResultCode::Success);
	ASSERT_TRUE(TickUntilEvents(1));
	// A joined conference is left; one the join ended is gone already, and the leave says so.
	ASSERT_EQ(Connections->LeaveConference(1, 7) == EResultCode::Success, Events[0] == "connected (1 7)");
	// Ends either on the event of the leave or, if the join had already failed, at once because
	// the key is gone.
	TickSessionsUntil([&] { return Events.size() >= 2 || !Storage->Contains(1, 7); });
	const std::string Url = ConferenceTestText(Settings.MediaServerUrl);
	// An empty capture would let the loop below pass without checking anything.
	ASSERT_FALSE(Log.Lines().empty());
	for (const std::string& Line : Log.Lines())
	{
		EXPECT_EQ(Line.find(Ticket), std::string::npos) << Line;
		EXPECT_EQ(Line.find(Url), std::string::npos) << Line;
		// The path alone also catches an address that was logged without its scheme or host, which
		// the search for the full text would miss.
		EXPECT_EQ(Line.find("/media/room-i"), std::string::npos) << Line;
	}
}
