// The media-service connection on ticked time over fake WebSockets: the join frame, the URLs that
// may open, the keep-alive and the silence check, the connect timer, the reconnection series and
// its window on the session's clock, restoration, and the outgoing control messages with the rules
// that drop them.
#include "Logging/LibRtcLog.h"
#include "MediaServiceClientFixture.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"
#include "Json/JsonVariant.h"

#include <gtest/gtest.h>

#include <regex>

using namespace LibRtc;
using namespace MediaServiceClientFixture;

namespace
{
// The member names of a JSON object text, in order.
std::vector<std::string> MemberNames(const std::string& Text)
{
	FJsonVariant Root;
	std::vector<std::string> Names;
	// Text that does not parse, or is no object, gives an empty list, which then fails the
	// caller's comparison.
	if (ParseJsonText(FStringOf(Text), Root) && Root.GetKind() == EJsonVariantKind::Object)
	{
		// The kind check above is what allows the result of GetIf to be dereferenced unchecked.
		FJsonVariant::VisitFields(**Root.GetIf<static_cast<int64>(EJsonVariantKind::Object)>(), [&](FStringView Name, const FJsonVariant&) {
			// A string view need not end in a zero, so the name is copied by its length.
			Names.push_back(Utf8Of(FString(Name.GetData(), Name.Len())));
			// Returning true goes on to the next member.
			return true;
		});
	}
	return Names;
}

// Returns an empty string if the member is missing, which the callers' 32-digit pattern then
// rejects.
std::string ConnectionId(const std::string& Join)
{
	std::smatch Match;
	return std::regex_search(Join, Match, std::regex("\"connection_id\":\"([^\"]*)\"")) ? Match[1].str() : std::string();
}

// The join must wait for the socket to open: after Join there is one connect call and no frame,
// and after Opened exactly one frame. Its members are compared in order and partly as raw text, so
// reordering the message fails here too.
TEST(MediaServiceConnection, TheFirstFrameIsTheJoinWithAFreshConnectionId)
{
	FRtcpLogLevels Levels;
	FClientFixture Fixture;
	Fixture.Join();
	ASSERT_EQ(Fixture.Factory->Urls, std::vector<std::string>{"wss://127.0.0.1:9/rooms/r1"});
	EXPECT_EQ(Fixture.Factory->Protocols, std::vector<std::string>{"wss"});
	EXPECT_EQ(Fixture.Socket().ConnectCalls, 1);
	EXPECT_TRUE(Fixture.Socket().Sent().empty());
	Fixture.Opened();
	const std::vector<std::string> Sent = Fixture.Socket().Sent();
	ASSERT_EQ(Sent.size(), 1u);
	EXPECT_EQ(MemberNames(Sent[0]), (std::vector<std::string>{"type", "ticket", "user_token", "options", "version", "device", "status",
										"connection_id", "video"}));
	EXPECT_NE(Sent[0].find("\"ticket\":\"ticket-secret-123\",\"user_token\":\"me\",\"options\":[\"subscribe\",\"rtcp_rsize\","
						   "\"new_audio_only_reasons\",\"v2\",\"stt\",\"speaking\"]"),
		std::string::npos)
		<< Sent[0];
	// The model differs between machines and is taken from the client; the operating system is
	// expected literally.
	EXPECT_NE(Sent[0].find("\"device\":{\"os\":\"Linux\",\"model\":\"" + Utf8Of(Fixture.Client->GetDeviceInfo().Model) + "\""),
		std::string::npos)
		<< Sent[0];
	// The default settings say nothing about video, and the join still carries the object, with
	// zero sizes and no codecs.
	EXPECT_NE(Sent[0].find("\"video\":{\"width\":0,\"height\":0,\"codecs\":[]}"), std::string::npos) << Sent[0];
	const std::string First = ConnectionId(Sent[0]);
	// 32 upper-case hex digits without dashes or braces.
	EXPECT_TRUE(std::regex_match(First, std::regex("[0-9A-F]{32}"))) << First;

	// A break of the connected conference reconnects with a join of its own.
	Fixture.Receive(FJoinRes().Text());
	// Finished by hand, because Connect would begin with a second Join.
	Fixture.Wrapper()->OnRtcpConnectionCreated(MakeStrong<MediaStreamFakes::FFakeMediaConnection>());
	Fixture.Wrapper()->ReportMediaConnectionResult(true, FString(), 1);
	Fixture.Closed(1006, u"gone");
	// One second is the first wait of a reconnection series, so the second socket exists after
	// this tick.
	Fixture.Tick(1.0f);
	ASSERT_EQ(Fixture.Factory->Sockets.size(), 2u);
	Fixture.Opened();
	const std::string Second = ConnectionId(Fixture.Socket().Sent()[0]);
	EXPECT_TRUE(std::regex_match(Second, std::regex("[0-9A-F]{32}")));
	// The id belongs to one connection, not to the conference: a reconnection that reused it would
	// fail here.
	EXPECT_NE(First, Second);
}

// The scheme is compared whole and without regard to case: "WSS" opens, "wss+insecure" does not
// pass for "wss", and a URL with no scheme is refused with an empty name in the log.
TEST(MediaServiceConnection, OnlyASecureUrlOpens)
{
	struct FCase
	{
		const char* Url;
		bool bOpens;
		const char* Scheme;
	};
	FRtcpLogLevels Levels;
	for (const FCase& Case : {FCase{"WSS://h/r", true, ""}, FCase{"ws://h/r?ticket=t", false, "ws"},
			 FCase{"wss+insecure://h/r", false, "wss+insecure"}, FCase{"https://h/r", false, "https"}, FCase{"h/r", false, ""}})
	{
		SCOPED_TRACE(Case.Url);
		FConferenceSettings Settings = FClientFixture::DefaultSettings();
		Settings.MediaServerUrl = FStringOf(Case.Url);
		FClientFixture Fixture(Settings);
		FCapturedLogLines Log;
		Fixture.Join();
		EXPECT_EQ(Fixture.Factory->Sockets.size(), Case.bOpens ? 1u : 0u);
		if (Case.bOpens)
		{
			continue;
		}
		EXPECT_TRUE(Fixture.Completions.empty()) << "reported on the tick, not inside the call";
		// A tick of zero seconds is enough: the refusal has only been put off to the next tick,
		// not timed.
		Fixture.Tick(0.0f);
		ASSERT_EQ(Fixture.Completions.size(), 1u);
		EXPECT_EQ(Fixture.Completions[0].first, 4012);
		EXPECT_TRUE(Log.Contains(std::string("LogQNVRTC: Error: LibRTCMediaService: The media server URL scheme '") + Case.Scheme
					+ "' is not allowed; only 'wss' is"))
			<< Log.Text();
		// The log names the scheme but must not repeat the URL, whose query can carry a ticket, as
		// in the second case.
		EXPECT_FALSE(Log.HasLineContaining("h/r")) << Log.Text();
	}
}

// The refusal goes to the completion given with the second call, inside that call. The first join
// keeps its socket and its own completion, which must stay set so that it can still be reported.
TEST(MediaServiceConnection, ASecondJoinWhilePendingIsRefusedAtOnce)
{
	FClientFixture Fixture;
	Fixture.Join();
	Fixture.Join();
	ASSERT_EQ(Fixture.Completions.size(), 1u);
	EXPECT_EQ(Fixture.Completions[0].first, 1005);
	EXPECT_EQ(Fixture.Factory->Sockets.size(), 1u);
	EXPECT_TRUE(Fixture.Conference->JoinCompletion.IsSet());
}

// Connecting does not move the clock, so the seconds count from 0: pings at 5 and 10, a text
// received at 5, the socket's flag cleared at 10, and the break at 21, after 16 silent seconds.
TEST(MediaServiceConnection, PingsEveryFiveSecondsWhileConnectedAndBreaksAfterFifteenSilent)
{
	FClientFixture Fixture;
	Fixture.Connect();
	Fixture.Events.clear();
	// Looks the socket up on each call, so it counts the pings of the newest one.
	auto Pings = [&] {
		int Count = 0;
		for (const std::string& Frame : Fixture.Socket().Sent())
		{
			Count += Frame == " " ? 1 : 0;
		}
		return Count;
	};
	Fixture.Advance(4);
	EXPECT_EQ(Pings(), 0);
	Fixture.Advance(1);
	EXPECT_EQ(Pings(), 1);
	// Restarts the silence count. Otherwise it would run from second 0, the break would come
	// earlier, and the reconnection's socket would already be there when the test still expects
	// one.
	Fixture.Receive(" ");
	Fixture.Advance(5);
	EXPECT_EQ(Pings(), 2);
	// Not connected as far as the socket knows: no ping, but the silence check still runs.
	Fixture.Socket().bConnected = false;
	Fixture.Advance(5);
	EXPECT_EQ(Pings(), 2);
	EXPECT_TRUE(Fixture.Events.empty());
	// Fifteen silent seconds, at 20, are not yet too many. A break there would have its one-second
	// wait over by 21, and the check for a single socket below would fail.
	Fixture.Advance(6);
	EXPECT_EQ(Fixture.Events, std::vector<std::string>{"36 reconnecting 4015"});
	// The client closes the silent socket itself, without waiting for the service to do so.
	EXPECT_EQ(Fixture.Socket().CloseCalls, 1);
	EXPECT_EQ(Fixture.Factory->Sockets.size(), 1u);
	Fixture.Advance(1);
	EXPECT_EQ(Fixture.Factory->Sockets.size(), 2u) << "a new connection after the first wait";
}

// The connect timer covers the whole join, not just the opening of the socket: the socket is open
// here and only the answer is withheld.
TEST(MediaServiceConnection, AWithheldJoinResponseFailsTheJoinAtFifteenSeconds)
{
	FClientFixture Fixture;
	Fixture.Join();
	Fixture.Opened();
	for (int Second = 0; Second < 14; ++Second)
	{
		// Something is received each second so that the silence check, whose limit is also fifteen
		// seconds, cannot be what ends the join.
		Fixture.Receive(" ");
		Fixture.Tick(1.0f);
	}
	EXPECT_TRUE(Fixture.Completions.empty());
	Fixture.Tick(1.0f);
	ASSERT_EQ(Fixture.Completions.size(), 1u);
	EXPECT_EQ(Fixture.Completions[0].first, 4014);
	EXPECT_TRUE(Fixture.Events.empty()) << "a failed join neither reconnects nor raises events";
	// Many times the first reconnection wait of one second, so a series started by mistake would
	// show as a second socket.
	Fixture.Advance(10);
	EXPECT_EQ(Fixture.Factory->Sockets.size(), 1u);
}

// Before the first success a failure is final: one completion and no reconnection. Both closes
// give 4013 whatever code the socket reported, while a connection error gives 4012.
TEST(MediaServiceConnection, FailuresDuringAJoinCompleteItWithTheirCode)
{
	struct FCase
	{
		const char* Name;
		std::function<void(FClientFixture&)> Break;
		int32 Code;
		// The completion's text: the socket's own words, which the room reports as the leave reason.
		std::string Detail;
	};
	const std::vector<FCase> Cases = {
		{"connection error", [](FClientFixture& F) { F.Refused(u"refused"); }, 4012, "refused"},
		{"normal close", [](FClientFixture& F) { F.Closed(1000, u""); }, 4013, ""},
		{"service close while the join waits for its answer", [](FClientFixture& F) {
			 // Opening sends the join, so the close arrives while its answer is outstanding.
			 F.Opened();
			 F.Closed(4000, u"a:b");
		 },
			4013, "a:b"},
		{"media failure", [](FClientFixture& F) {
			 F.Opened();
			 F.Receive(FJoinRes().Text());
			 // A media failure passes its code on but not its text: the completion's detail is
			 // empty.
			 F.Wrapper()->ReportMediaConnectionResult(false, FString(u"Initial SDP negotiation failed"), 4016);
		 },
			4016, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FClientFixture Fixture;
		Fixture.Join();
		Case.Break(Fixture);
		ASSERT_EQ(Fixture.Completions.size(), 1u) << "completed at once, without waiting for the connect limit";
		EXPECT_EQ(Fixture.Completions[0], std::make_pair(Case.Code, Case.Detail));
		// Twenty seconds outlast the connect limit of fifteen, so a timer left running after the
		// failure would complete the join a second time.
		Fixture.Advance(20);
		EXPECT_EQ(Fixture.Completions.size(), 1u);
		EXPECT_EQ(Fixture.Factory->Sockets.size(), 1u);
	}
}

// The three attempts fall at seconds 1, 3 and 7, since each refusal starts the next wait at once.
// With the original socket that makes four, and the third refusal ends the series.
TEST(MediaServiceConnection, ReconnectionWaitsOneTwoFourSecondsThenGivesUp)
{
	FRtcpLogLevels Levels;
	FClientFixture Fixture;
	Fixture.Connect();
	Fixture.Events.clear();
	FCapturedLogLines Log;
	Fixture.Closed(1000, u"bye");
	// A close with 1000 still starts a reconnection, but it is not logged as an error.
	EXPECT_FALSE(Log.HasLineContaining("Control channel closed with error")) << Log.Text();
	EXPECT_EQ(Fixture.Events, std::vector<std::string>{"36 reconnecting 4013"});
	const std::vector<int> Waits = {1, 2, 4};
	for (size_t Attempt = 0; Attempt < Waits.size(); ++Attempt)
	{
		EXPECT_TRUE(Log.HasLineContaining("Reconnect schedule after " + std::to_string(Waits[Attempt]) + "s iteration "
										  + std::to_string(Attempt + 1)))
			<< Log.Text();
		// One second short of the wait there must be no new socket yet; the next second brings it.
		// For the wait of 4 that is three seconds with 3 sockets, then the fourth.
		Fixture.Advance(Waits[Attempt] - 1);
		EXPECT_EQ(Fixture.Factory->Sockets.size(), Attempt + 1);
		Fixture.Advance(1);
		ASSERT_EQ(Fixture.Factory->Sockets.size(), Attempt + 2);
		Fixture.Refused(u"refused");
	}
	EXPECT_TRUE(Log.HasLineContaining("reconnection attempts limit has been reached")) << Log.Text();
	// The series starts with the code of the break, 4013, and ends with the code and text of the
	// last failed attempt, 4012 and "refused".
	EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"36 reconnecting 4013", "37 reconnected 4012", "1 failed 4012 refused"}));
}

// The window runs from the break at second 0. The attempt starts at 1 and its connect timer ends
// it at 16, past the 15 seconds, so the series stops although only one of its three attempts was
// used.
TEST(MediaServiceConnection, ASeriesLongerThanItsWindowEndsEvenWithAttemptsLeft)
{
	FRtcpLogLevels Levels;
	FClientFixture Fixture;
	Fixture.Connect();
	Fixture.Events.clear();
	FCapturedLogLines Log;
	// An error on a connected socket counts as a break too, with 4012 where a close has 4013.
	Fixture.Refused(u"reset");
	Fixture.Advance(1);
	Fixture.Opened();
	// Connected again but the join answer never comes: the connect timer ends it 15 s later, past
	// the series' 15 s window.
	for (int Second = 0; Second < 15; ++Second)
	{
		// Keeps the silence check quiet, so that the connect timer is what ends the attempt and
		// the code is 4014.
		Fixture.Receive(" ");
		Fixture.Tick(1.0f);
	}
	EXPECT_TRUE(Log.HasLineContaining("reconnection timeout has been reached")) << Log.Text();
	EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"36 reconnecting 4012", "37 reconnected 4014", "1 failed 4014"}));
}

// The background time is raised after the series has begun, so it takes effect when the attempt is
// due: no socket is opened, and the series ends with 4011 instead of the code of the break.
TEST(MediaServiceConnection, ALongBackgroundPeriodAbandonsTheReconnection)
{
	FClientFixture Fixture;
	Fixture.Connect();
	Fixture.Events.clear();
	Fixture.Closed(1006, u"");
	Fixture.Conference->BackgroundTime = 61.0;
	Fixture.Advance(1);
	EXPECT_EQ(Fixture.Factory->Sockets.size(), 1u);
	EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"36 reconnecting 4013", "37 reconnected 4011", "1 failed 4011"}));
}

// The new join response is compared with the participants already known, and the departure of "b"
// is raised before the connection is announced as restored. Whoever handles the restored event
// therefore sees the current participants.
TEST(MediaServiceConnection, ARestoredConnectionRaisesRestoredThenFinished)
{
	FClientFixture Fixture;
	Fixture.Connect(FJoinRes().Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "]").Text());
	Fixture.Events.clear();
	Fixture.Closed(1006, u"");
	Fixture.Advance(1);
	Fixture.Opened();
	// While reconnecting, control messages are dropped.
	Fixture.Client->Unmute<FMediaServiceClient::Audio>(Fixture.Conference);
	Fixture.Receive(FJoinRes().Text()); // "b" has left meanwhile
	Fixture.Wrapper()->OnRtcpConnectionCreated(MakeStrong<MediaStreamFakes::FFakeMediaConnection>());
	Fixture.Wrapper()->ReportMediaConnectionResult(true, FString(), 1);
	// The first result after a break completes no join: it gives events 38, 31 and 37, the last
	// with 0 for success.
	EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"36 reconnecting 4013", "22 audio b", "28 left b", "38 signalling 002",
								  "31 restored with connection", "37 reconnected 0"}));
	// The newest socket has carried one message, so the unmute above was neither sent nor held
	// back until the connection was restored.
	EXPECT_EQ(Fixture.SentMessages().size(), 1u) << "the join alone";
}

// Once a result has been reported, a media failure starts no reconnection and leaves the socket
// open. The second, identical report raises nothing, so a conference fails once.
TEST(MediaServiceConnection, AMediaFailureAfterTheFirstResultOnlyFailsTheConference)
{
	FRtcpLogLevels Levels;
	FClientFixture Fixture;
	Fixture.Connect();
	Fixture.Events.clear();
	FCapturedLogLines Log;
	Fixture.Wrapper()->ReportMediaConnectionResult(false, FString(u"ICE connection failed"), 4017);
	Fixture.Wrapper()->ReportMediaConnectionResult(false, FString(u"ICE connection failed"), 4017);
	EXPECT_EQ(Fixture.Events, std::vector<std::string>{"1 failed 4017"});
	// The text goes to the log; the event carries the code alone.
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCCore: PeerConnection failed with error: ICE connection failed ")) << Log.Text();
	EXPECT_EQ(Fixture.Socket().CloseCalls, 0);
}

// Leaving ends the join without calling its completion, neither with success nor with an error;
// the caller hears from the leave completion instead.
TEST(MediaServiceConnection, LeavingDuringAJoinDropsItsCompletion)
{
	FClientFixture Fixture;
	Fixture.Join();
	Fixture.Opened();
	Fixture.Receive(FJoinRes().Text());
	Fixture.Wrapper()->OnRtcpConnectionCreated(MakeStrong<MediaStreamFakes::FFakeMediaConnection>());
	// Arrives while the join is still waiting for its media result. No event may come of it,
	// neither now nor when the conference is left.
	Fixture.Receive("{\"type\":\"remote_mute_audio\",\"is_muted\":1}");
	std::vector<int32> Left;
	Fixture.Client->LeaveConference(Fixture.Conference, [&](const FConferencePtr&, int32 Code, const FString&) { Left.push_back(Code); });
	// Already filled when LeaveConference returns, because the scripted negotiation completes the
	// clearing inside the call.
	EXPECT_EQ(Left, std::vector<int32>{0});
	EXPECT_TRUE(Fixture.Completions.empty());
	EXPECT_TRUE(Fixture.Events.empty());
	EXPECT_EQ(Fixture.Negotiation().Cleared, 1);
	EXPECT_FALSE(Fixture.Conference->ControlChannel.IsValid());
}

TEST(MediaServiceConnection, ControlMessagesFollowTheirRules)
{
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.bVideoEnabled = true;
	FClientFixture Fixture(Settings);
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	Fixture.Join();
	Fixture.Client->Unmute<FMediaServiceClient::Audio>(Fixture.Conference);
	EXPECT_TRUE(Fixture.Socket().Sent().empty()) << "the guard: no media connection yet";
	Fixture.Opened();
	Fixture.Receive(FJoinRes().Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "]").Text());
	Fixture.Wrapper()->OnRtcpConnectionCreated(MakeStrong<MediaStreamFakes::FFakeMediaConnection>());
	Fixture.Wrapper()->OnNegotiationFinished();
	Fixture.Wrapper()->ReportMediaConnectionResult(true, FString(), 1);
	Fixture.Socket().ClearSent();
	// The join has negotiated already, so the count at this point is the base for the comparison
	// at the end.
	const int Rounds = Fixture.Negotiation().Rounds;

	// The reason changes on its way out: none given is sent as 1, 2 as 3 and 0 as 2, while
	// unmuting sends 0. A reason of 0 is thus not the same as no reason.
	Fixture.Client->Mute<FMediaServiceClient::Audio>(Fixture.Conference, TMaybe<int32>());
	Fixture.Client->Mute<FMediaServiceClient::Audio>(Fixture.Conference, TMaybe<int32>(2));
	Fixture.Client->Mute<FMediaServiceClient::Audio>(Fixture.Conference, TMaybe<int32>(0));
	Fixture.Client->Unmute<FMediaServiceClient::Audio>(Fixture.Conference);
	Fixture.Client->Mute<FMediaServiceClient::Video>(Fixture.Conference);
	// Repeating a mute sends it again: the expected list has two equal "audio_only" messages.
	Fixture.Client->Mute<FMediaServiceClient::Video>(Fixture.Conference);
	Fixture.Client->Subscribe<FMediaServiceClient::Audio>(Fixture.Conference, u"b");
	// An id that is not in the conference sends nothing, so the list holds a single "subscribe".
	Fixture.Client->Subscribe<FMediaServiceClient::Audio>(Fixture.Conference, u"nobody");
	Fixture.Client->ChangeParticipantBlockState(Fixture.Conference, u"b", true);
	Fixture.Client->UpdatePreferredQuality(Fixture.Conference, u"b", 320, 180, 15);
	// Compared as raw text, member order included. The audio subscription carries message_id 0, as
	// no answer is awaited for it.
	EXPECT_EQ(Fixture.SentMessages(),
		(std::vector<std::string>{
			R"({"type":"mute_audio","is_muted":1,"user_token":"me","reason_enum":1})",
			R"({"type":"mute_audio","is_muted":1,"user_token":"me","reason_enum":3})",
			R"({"type":"mute_audio","is_muted":1,"user_token":"me","reason_enum":2})",
			R"({"type":"mute_audio","is_muted":0,"user_token":"me","reason_enum":0})",
			R"({"type":"audio_only","is_audio_only":1,"user_token":"me","reason_enum":5})",
			R"({"type":"audio_only","is_audio_only":1,"user_token":"me","reason_enum":5})",
			R"({"type":"subscribe","sender_token":"b","audio":true,"video":false,"message_id":0})",
			R"({"type":"block","sender_token":"b","block":true})",
			R"({"type":"video_resolution","user_token":"me","sender_token":"b","resolution":{"width":320,"height":180},"framerate":15})",
		}));
	EXPECT_EQ(Fixture.Negotiation().Rounds, Rounds) << "own video starts muted: muting it does not renegotiate";
	// The log names the message type and replaces the body, which holds the user token.
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCMediaService: Message 'mute_audio' has been sent. <Redacted>")) << Log.Text();
}

// With "sync_subscribe" among the options of the join response, a participant has at most one
// video request open. A change made meanwhile is only remembered and is sent when the answer
// arrives.
TEST(MediaServiceConnection, SyncVideoSubscriptionsWaitForTheirAnswer)
{
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.bVideoEnabled = true;
	FClientFixture Fixture(Settings);
	Fixture.Connect(FJoinRes()
						.Set("options", "[\"sync_subscribe\"]")
						.Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "]")
						.Text());
	// Drops the join frame, so that the subscription is Sent[0].
	Fixture.Socket().ClearSent();
	Fixture.Client->Subscribe<FMediaServiceClient::Video>(Fixture.Conference, u"b");
	Fixture.Client->Unsubscribe<FMediaServiceClient::Video>(Fixture.Conference, u"b");
	const std::vector<std::string> Sent = Fixture.SentMessages();
	ASSERT_EQ(Sent.size(), 1u) << "the second waits for the first's answer";
	std::smatch Match;
	ASSERT_TRUE(std::regex_search(Sent[0], Match, std::regex("\"message_id\":([0-9]+)")));
	// The id is read from the frame because its value is not fixed; it must differ from 0, which
	// marks a subscription without an answer.
	EXPECT_NE(Match[1].str(), "0");
	const int Rounds = Fixture.Negotiation().Rounds;
	// Answers the subscription while the wish is already to unsubscribe, so the client sends that
	// request and starts no negotiation for a state nobody wants.
	Fixture.Receive("{\"type\":\"subscribe_res\",\"status\":0,\"message_id\":" + Match[1].str() + "}");
	const std::vector<std::string> After = Fixture.SentMessages();
	ASSERT_EQ(After.size(), 2u) << "the wish changed before the answer: a new request instead of a renegotiation";
	EXPECT_NE(After[1].find("\"video\":false"), std::string::npos) << After[1];
	EXPECT_EQ(Fixture.Negotiation().Rounds, Rounds);
	// The unsubscription is unanswered in its turn, so this third change waits as well and the
	// count stays at 2.
	Fixture.Client->Subscribe<FMediaServiceClient::Video>(Fixture.Conference, u"b");
	EXPECT_EQ(Fixture.SentMessages().size(), 2u) << "the new request is open";
}

// One negotiation serves several subscriptions: each answer marks its own as done, and the round
// starts when the last open one is in. The participants stay pending until that round has
// finished.
TEST(MediaServiceConnection, SyncVideoAnswersRenegotiateOnceAllAreInAndSettleAfterTheAnswer)
{
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.bVideoEnabled = true;
	FClientFixture Fixture(Settings);
	Fixture.Connect(FJoinRes()
						.Set("options", "[\"sync_subscribe\"]")
						.Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "," + MediaServiceTestTexts::UserElement("c") + "]")
						.Text());
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	Fixture.Socket().ClearSent();
	Fixture.Client->Subscribe<FMediaServiceClient::Video>(Fixture.Conference, u"b");
	Fixture.Client->Subscribe<FMediaServiceClient::Video>(Fixture.Conference, u"c");
	std::vector<std::string> Ids;
	for (const std::string& Sent : Fixture.SentMessages())
	{
		std::smatch Match;
		ASSERT_TRUE(std::regex_search(Sent, Match, std::regex("\"message_id\":([0-9]+)")));
		Ids.push_back(Match[1].str());
	}
	ASSERT_EQ(Ids.size(), 2u);
	const FParticipantPtr B = Fixture.Conference->GetParticipantById(u"Test", FString(u"b"));
	const int Rounds = Fixture.Negotiation().Rounds;

	// An unknown id and a missing id must both leave the requests alone, otherwise the round would
	// start too early.
	Fixture.Receive("{\"type\":\"subscribe_res\",\"status\":0,\"message_id\":99999}");
	Fixture.Receive("{\"type\":\"subscribe_res\",\"status\":0}");
	EXPECT_TRUE(B->PendingSubscription.IsValid()) << "an answer that matches nothing changes nothing";
	Fixture.Receive("{\"type\":\"subscribe_res\",\"status\":0,\"message_id\":" + Ids[0] + "}");
	EXPECT_EQ(Fixture.Negotiation().Rounds, Rounds) << "c's request is still open";
	// Asserted because the next line dereferences the pointer.
	ASSERT_NE(Fixture.Wrapper()->FindVideoStream(FString(u"b")), nullptr);
	EXPECT_TRUE(Fixture.Wrapper()->FindVideoStream(FString(u"b"))->bVideoSubscribed);
	// A status other than 0 is an answer as well: it closes c's request, and the round starts. If
	// it did not, one refused subscription would hold up the others.
	Fixture.Receive("{\"type\":\"subscribe_res\",\"status\":2,\"message_id\":" + Ids[1] + "}");
	EXPECT_EQ(Fixture.Negotiation().Rounds, Rounds + 1);
	EXPECT_TRUE(B->bSubscriptionPending) << "settled only once the new offer is answered";
	// The number after "pendings" is what remains open after the answer, so it counts down from 1
	// to 0.
	EXPECT_EQ(LinesWith(Log, "subscribe_res participant"),
		(std::vector<std::string>{
			"LogQNVRTC: Log: LibRTCMediaService: Receive subscribe_res participant:b...b audio:0 video:1 message_id:" + Ids[0] + " pendings:1",
			"LogQNVRTC: Log: LibRTCMediaService: Receive subscribe_res participant:c...c audio:0 video:1 message_id:" + Ids[1] + " pendings:0",
		}));

	Fixture.Wrapper()->OnNegotiationFinished();
	EXPECT_FALSE(B->bSubscriptionPending);
	// Two participants with two lines each make 4.
	EXPECT_EQ(LinesWith(Log, "Completed subscribe process").size(), 4u) << "at the answer and again once negotiated, for each";
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: LibRTCMediaService: Completed subscribe process participant:b...b video:1")) << Log.Text();
	Fixture.Socket().ClearSent();
	// With b settled, the request goes out at once instead of waiting behind an earlier one.
	Fixture.Client->Unsubscribe<FMediaServiceClient::Video>(Fixture.Conference, u"b");
	EXPECT_EQ(Fixture.SentMessages().size(), 1u) << "nothing open any more";
}

// The answer to a request sent on the old connection will not come on the new one. If the pending
// state survived the reconnection, each later change for that participant would wait forever.
TEST(MediaServiceConnection, ARestoredSyncConnectionForgetsUnansweredSubscriptionsBeforeItIsAnnounced)
{
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.bVideoEnabled = true;
	FClientFixture Fixture(Settings);
	const std::string JoinRes =
		FJoinRes().Set("options", "[\"sync_subscribe\"]").Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "]").Text();
	Fixture.Connect(JoinRes);
	// Left unanswered on purpose, so that it is still open when the socket closes.
	Fixture.Client->Subscribe<FMediaServiceClient::Video>(Fixture.Conference, u"b");
	const FParticipantPtr B = Fixture.Conference->GetParticipantById(u"Test", FString(u"b"));
	ASSERT_TRUE(B && B->bSubscriptionPending);
	std::vector<bool> PendingWhenRestored;
	// Replaces the fixture's recorder for this event and reads the flag at the moment it is
	// raised; reading it after the reconnection would not show the order.
	Fixture.Client->SetOnReconnected([&](const FConferencePtr&, const TStrongPtr<IRtcpMediaConnection>&) {
		PendingWhenRestored.push_back(B->bSubscriptionPending);
	});

	Fixture.Closed(1006, u"");
	Fixture.Advance(1);
	Fixture.Opened();
	Fixture.Receive(JoinRes);
	Fixture.Wrapper()->OnRtcpConnectionCreated(MakeStrong<MediaStreamFakes::FFakeMediaConnection>());
	Fixture.Wrapper()->ReportMediaConnectionResult(true, FString(), 1);
	// A single entry also shows that the event was raised once.
	EXPECT_EQ(PendingWhenRestored, std::vector<bool>{false});

	// The restored subscription can ask again at once.
	Fixture.Socket().ClearSent();
	Fixture.Client->Subscribe<FMediaServiceClient::Video>(Fixture.Conference, u"b");
	EXPECT_EQ(Fixture.SentMessages().size(), 1u);
}

// Speech-to-text is switched for the whole connection, not per participant. The first channel to
// subscribe sends the enabling message and the last to unsubscribe the disabling one; b leaving
// while c still subscribes sends nothing.
TEST(MediaServiceConnection, SpeechToTextIsEnabledOnceForAllItsChannels)
{
	FClientFixture Fixture;
	Fixture.Connect(FJoinRes()
						.Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "," + MediaServiceTestTexts::UserElement("c") + "]")
						.Text());
	for (const char16_t* Id : {u"b", u"c"})
	{
		const TStrongPtr<FParticipant>& Participant = *Fixture.Conference->Participants.Find(FString(Id));
		// The fake media connection brings no incoming channels, so the test gives each
		// participant the one that will hold its subscription.
		Participant->Links = MakeStrong<FIncomingConnection>();
		Participant->Links->Stt = MakeStrong<FIncomingSttChannel>();
	}
	Fixture.Socket().ClearSent();
	Fixture.Client->Subscribe<FMediaServiceClient::Stt>(Fixture.Conference, u"b");
	Fixture.Client->Subscribe<FMediaServiceClient::Stt>(Fixture.Conference, u"c");
	Fixture.Client->Unsubscribe<FMediaServiceClient::Stt>(Fixture.Conference, u"b");
	EXPECT_EQ(Fixture.SentMessages(), std::vector<std::string>{R"({"type":"stt_enable","enabled":true})"});
	Fixture.Client->Unsubscribe<FMediaServiceClient::Stt>(Fixture.Conference, u"c");
	EXPECT_EQ(Fixture.SentMessages().back(), R"({"type":"stt_enable","enabled":false})");

	// Nobody to hold the token: enabled and at once disabled again.
	Fixture.Socket().ClearSent();
	// The enabling message goes out before the participant is looked up. With no channel found
	// nothing keeps it enabled, so the disabling message follows inside the same call.
	Fixture.Client->Subscribe<FMediaServiceClient::Stt>(Fixture.Conference, u"nobody");
	EXPECT_EQ(Fixture.SentMessages(),
		(std::vector<std::string>{R"({"type":"stt_enable","enabled":true})", R"({"type":"stt_enable","enabled":false})"}));
}

// UpdateNS replaces a live connection through the usual reconnection series, so the new socket
// comes after the one-second wait. Its code 4010 tells it from a break.
TEST(MediaServiceConnection, AReloadReconnectsWithItsOwnCode)
{
	FClientFixture Fixture;
	Fixture.Client->UpdateNS(Fixture.Conference);
	EXPECT_TRUE(Fixture.Events.empty()) << "no media connection: nothing";
	Fixture.Connect();
	Fixture.Events.clear();
	Fixture.Client->UpdateNS(Fixture.Conference);
	EXPECT_EQ(Fixture.Events, std::vector<std::string>{"36 reconnecting 4010"});
	// The old media connection is cleared by the negotiation that made it. It is still the newest
	// one, as no join response has come in since.
	EXPECT_EQ(Fixture.Negotiation().Cleared, 1);
	Fixture.Advance(1);
	EXPECT_EQ(Fixture.Factory->Sockets.size(), 2u);
}

// An echo-cancellation change reaches the live connection's voice engine and leaves the connection
// as it is.
TEST(MediaServiceConnection, AnEchoCancellationChangeKeepsTheConnection)
{
	FClientFixture Fixture;
	Fixture.Client->UpdateAEC(Fixture.Conference);
	EXPECT_TRUE(Fixture.Events.empty()) << "no media connection: nothing";
	Fixture.Connect();
	Fixture.Events.clear();
	Fixture.Conference->AecMode = 1;
	Fixture.Client->UpdateAEC(Fixture.Conference);
	// One second is the first reconnection wait, so a reconnection started by the change would
	// have opened a second socket by now.
	Fixture.Advance(1);
	EXPECT_TRUE(Fixture.Events.empty());
	EXPECT_EQ(Fixture.Negotiation().Cleared, 0);
	EXPECT_EQ(Fixture.Factory->Sockets.size(), 1u);
}
} // namespace

namespace
{
// Leaving tries to send "user_left" in a state where it cannot go. The message is dropped with a
// log line that gives the reason, and the leave still closes the socket.
TEST(MediaServiceConnection, MessagesThatCannotGoAreDroppedWithTheirReason)
{
	struct FCase
	{
		const char* Name;
		std::function<void(FClientFixture&)> Arrange;
		const char* Line;
	};
	const std::vector<FCase> Cases = {
		{"before the socket opens", [](FClientFixture& F) { F.Join(); },
			"LogQNVRTC: VeryVerbose: LibRTCMediaService: Message 'user_left' not sent because conference is not connected"},
		{"while reconnecting",
			[](FClientFixture& F) {
				// Stops with the new socket open and its join unanswered: the socket could send,
				// so it is the reconnection that holds the message back.
				F.Connect();
				F.Closed(1006, u"");
				F.Advance(1);
				F.Opened();
			},
			"LogQNVRTC: VeryVerbose: LibRTCMediaService: Message 'user_left' not sent due to reconnection"},
	};
	FRtcpLogLevels Levels;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FClientFixture Fixture;
		Case.Arrange(Fixture);
		// Capturing starts after the arrangement, so the line looked for comes from the leave.
		FCapturedLogLines Log;
		// The base differs by case: 0 before the socket opens, 1 while reconnecting, where the
		// join has been sent.
		const size_t SentBefore = Fixture.SentMessages().size();
		// Taken before the leave, so that the checks below read the socket the message would have
		// gone to. The factory's reference keeps it alive.
		FFakeWebSocket& Socket = Fixture.Socket();
		Fixture.Client->LeaveConference(Fixture.Conference, [](const FConferencePtr&, int32, const FString&) {});
		EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		std::vector<std::string> Sent;
		for (const std::string& Frame : Socket.Sent())
		{
			if (Frame != " ")
			{
				Sent.push_back(Frame);
			}
		}
		EXPECT_EQ(Sent.size(), SentBefore);
		EXPECT_EQ(Socket.CloseCalls, 1);
	}
}
} // namespace
