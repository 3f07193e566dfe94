// The media-service client's receiving half over a fake WebSocket: fragments joined (and bounded),
// what the dispatcher says of texts it cannot use, each denial of the join, the acceptance that
// builds the media connection, events held back while the join is pending and run in order after
// it, the participant events, and that no received text or address reaches the log.
#include "Logging/LibRtcLog.h"
#include "MediaServiceClientFixture.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

using namespace LibRtc;
using namespace MediaServiceClientFixture;

namespace
{
// UserMembers supplies the participant's members without braces, so the type can be put in front
// and the object closed here. The result is one complete text for Receive.
std::string UserJoined(const std::string& Token)
{
	return "{\"type\":\"user_joined\"," + MediaServiceTestTexts::UserMembers(Token) + "}";
}

// A denial ends the join at once: one completion, one close of the socket, and no negotiation,
// because the status is judged before a media connection is built. Each status has its own
// completion code, while the readable reason goes to the log alone and the completion's text stays
// empty.
TEST(MediaServiceInbound, DeniedJoinsCompleteWithTheirCodeAndCloseTheSocket)
{
	struct FCase
	{
		// Raw JSON put into the response as it stands. That is why the last row carries its own
		// quotes: it sends a string where the others send a number, and is treated like status 1,
		// with code 6007.
		std::string Status;
		int32 Code;
		const char* Message;
	};
	const std::vector<FCase> Cases = {
		{"1", 6007, "The media server has denied the access due to generic error"},
		{"2", 6008, "The media server has denied the access due to unsupported API version"},
		{"3", 7, "The media server has denied the access by the credential token"},
		{"4", 6005, "The media server has denied the access because the room is full"},
		{"5", 0x7FFFFFFF, "The media server has denied the access due to unexpected error"},
		{"6", 6006, "The media server has denied the access because the user token is banned"},
		{"\"denied\"", 6007, "The media server has denied the access due to generic error"},
	};
	FRtcpLogLevels Levels;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Status);
		FClientFixture Fixture;
		// Created anew for each case, so a line logged for one status cannot satisfy the check of
		// the next.
		FCapturedLogLines Log;
		Fixture.Join();
		Fixture.Opened();
		Fixture.Receive(FJoinRes().Set("status", Case.Status).Text());
		// An ASSERT, because the lines below index the first completion and would read past the
		// end of an empty list.
		ASSERT_EQ(Fixture.Completions.size(), 1u);
		EXPECT_EQ(Fixture.Completions[0].first, Case.Code);
		EXPECT_EQ(Fixture.Completions[0].second, "");
		EXPECT_TRUE(Log.HasLineContaining(Case.Message)) << Log.Text();
		EXPECT_EQ(Fixture.Socket().CloseCalls, 1);
		EXPECT_FALSE(Fixture.Conference->ControlChannel.IsValid());
		EXPECT_TRUE(Fixture.Negotiations.empty());
		EXPECT_TRUE(Fixture.Events.empty()) << "a failed join raises no event";
	}
}

// A text the client cannot use must not end the join: it is logged and dropped, and the completion
// stays outstanding. The log shows which stage refused it, with the text itself replaced by the
// redaction mark.
TEST(MediaServiceInbound, UnusableTextsAreLoggedWithoutTheirContent)
{
	struct FCase
	{
		std::string Text;
		// Each of these has to appear in the log; their order and any further lines are not
		// checked.
		std::vector<std::string> Lines;
	};
	const std::string Invalid = "LogQNVRTC: Warning: LibRTCMediaService: Invalid or unknown control message \"<Redacted>\"";
	const std::string Unsupported = "LogQNVRTC: Warning: LibRTCMediaService: Usupported control message \"<Redacted>\"";
	const std::string BadContent = "LogQNVRTC: Warning: LibRTCMediaService: Invalid control message \"<Redacted>\"";
	// Three stages of refusal. Text that is no JSON object, or has no string under "type", is
	// invalid. A string naming no known type is unsupported. A known type with unusable members
	// gives two lines: first the content is refused, then the message is reported as unsupported
	// too, since nothing handled it. Each row carries the word "secret" so that a leak of any of
	// them would show.
	const std::vector<FCase> Cases = {
		{"not json secret", {Invalid}},
		{"[\"secret\"]", {Invalid}},
		{"{\"kind\":\"join_res\",\"x\":\"secret\"}", {Invalid}},
		{"{\"type\":5,\"x\":\"secret\"}", {Invalid}},
		{"{\"type\":\"no_such_type\",\"x\":\"secret\"}", {Unsupported}},
		{"{\"type\":\"user_left\",\"user_token\":{\"x\":\"secret\"}}", {BadContent, Unsupported}},
		{FJoinRes().Set("fingerprint", "\"secret\"").Text(), {BadContent, Unsupported}},
	};
	FRtcpLogLevels Levels;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text);
		FClientFixture Fixture;
		Fixture.Join();
		Fixture.Opened();
		// Capturing starts after the join was sent, so the checks see just the lines caused by the
		// received text.
		FCapturedLogLines Log;
		Fixture.Receive(Case.Text);
		for (const std::string& Line : Case.Lines)
		{
			EXPECT_TRUE(Log.Contains(Line)) << Log.Text();
		}
		EXPECT_FALSE(Log.HasLineContaining("secret")) << Log.Text();
		EXPECT_TRUE(Fixture.Completions.empty());
	}
}

// The join response's ICE credentials, fingerprint, addresses and ports are written into the offer
// the client makes for the server: a value outside its grammar there refuses the whole message, before
// any description exists, and the join waits on as for any invalid message.
TEST(MediaServiceInbound, AJoinResponseWithAValueOutsideItsSdpGrammarIsRefusedBeforeAnyDescription)
{
	struct FCase
	{
		const char* Name;
		std::string Member;
		// Raw JSON, so an escape is doubled in the source: the text sent holds a backslash and a
		// letter, and the client's JSON parser turns them into a real line break. The value
		// therefore passes the parser and has to be stopped by the grammar check behind it.
		std::string Value;
	};
	// Left open on purpose: each row adds ufrag and pwd and closes the object, which lets it spoil
	// one of the two and keep the other sound.
	const std::string Ice = "{\"servers\":[],";
	// Each row breaks one rule alone. ICE wants at least 4 characters in a ufrag and 22 in a
	// password: "uf" has 2 and "short" has 5, while the sound values have 6 and 22. The password
	// with the semicolon has 23, so its length is fine and just the character can refuse it. For
	// the ports, 65536 is the first number that no longer fits 16 bits.
	const std::vector<FCase> Cases = {
		{"an address carrying a line", "ipv4", "\"10.201.0.1\\r\\na=fingerprint:sha-256 AA:AA\""},
		{"an address with a blank", "ipv4", "\"10.201.0.1 x\""},
		{"a host name for an address", "ipv4", "\"media.example\""},
		{"an IPv6 address in ipv4", "ipv4", "\"::1\""},
		{"an IPv6 address carrying a line", "ipv6", "\"::1\\na=candidate:0 1 UDP 1 10.0.0.9 9 typ host\""},
		{"a ufrag carrying a line", "ice", Ice + "\"ufrag\":\"ufrag1\\r\\na=x\",\"pwd\":\"iceSecretPwd0123456789\"}"},
		{"a ufrag with a blank", "ice", Ice + "\"ufrag\":\"ufr ag\",\"pwd\":\"iceSecretPwd0123456789\"}"},
		{"a ufrag too short", "ice", Ice + "\"ufrag\":\"uf\",\"pwd\":\"iceSecretPwd0123456789\"}"},
		{"a password with a line feed", "ice", Ice + "\"ufrag\":\"ufrag1\",\"pwd\":\"iceSecretPwd0123456789\\n\"}"},
		{"a password with a character ice-char has not", "ice", Ice + "\"ufrag\":\"ufrag1\",\"pwd\":\"iceSecretPwd012345678;9\"}"},
		{"a password too short", "ice", Ice + "\"ufrag\":\"ufrag1\",\"pwd\":\"short\"}"},
		{"a fingerprint carrying a line", "fingerprint", "{\"fingerprint\":\"sha-256 AA:BB\\r\\na=ice-lite\"}"},
		{"a fingerprint with two blanks", "fingerprint", "{\"fingerprint\":\"sha-256 AA:BB x\"}"},
		{"a fingerprint without a hash name", "fingerprint", "{\"fingerprint\":\"AA:BB\"}"},
		{"a fingerprint with a non-hex byte", "fingerprint", "{\"fingerprint\":\"sha-256 AA:GG\"}"},
		{"a UDP port beyond 16 bits", "udp_port", "65536"},
		{"a TLS port beyond 16 bits", "ssltcp_port", "70000"},
	};
	const std::string BadContent = "LogQNVRTC: Warning: LibRTCMediaService: Invalid control message \"<Redacted>\"";
	const std::string Unsupported = "LogQNVRTC: Warning: LibRTCMediaService: Usupported control message \"<Redacted>\"";
	FRtcpLogLevels Levels;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FClientFixture Fixture;
		Fixture.Join();
		Fixture.Opened();
		FCapturedLogLines Log;
		Fixture.Receive(FJoinRes().Set(Case.Member, Case.Value).Text());
		EXPECT_TRUE(Log.Contains(BadContent)) << Log.Text();
		EXPECT_TRUE(Log.Contains(Unsupported)) << Log.Text();
		// No negotiation and no wrapper means the refusal came before anything was built from the
		// other, sound members of the same response.
		EXPECT_TRUE(Fixture.Negotiations.empty());
		EXPECT_FALSE(Fixture.Wrapper().IsValid());
		EXPECT_TRUE(Fixture.Completions.empty());
		// A sound answer on the same connection is still taken.
		Fixture.Receive(FJoinRes().Text());
		// The refused response must leave the client still waiting for one, otherwise this second
		// response would be ignored.
		EXPECT_TRUE(Fixture.Wrapper().IsValid());
	}
}

// Parsing has to wait for the fragment marked as last, and a text that is empty or a single blank
// is taken as a keep-alive answer instead of going to the parser.
TEST(MediaServiceInbound, FragmentsFormOneMessageAndAShortTextIsAPong)
{
	FRtcpLogLevels Levels;
	FClientFixture Fixture;
	Fixture.Join();
	Fixture.Opened();
	FCapturedLogLines Log;
	const std::string Text = FJoinRes().Set("type", "\"JOIN_RES\"").Text();
	// The pieces are characters 0 to 9, 10 to 209 and 210 to the end. The response has to be
	// longer than 210 characters: substr throws when its start lies beyond the end, and a start
	// right at the end would leave the last piece empty.
	Fixture.ReceiveFragment(Text.substr(0, 10), false);
	Fixture.ReceiveFragment(Text.substr(10, 200), false);
	EXPECT_FALSE(Fixture.Wrapper().IsValid());
	Fixture.ReceiveFragment(Text.substr(210), true);
	EXPECT_TRUE(Fixture.Wrapper().IsValid()) << "a type differing in case is still join_res";
	Fixture.Receive(" ");
	Fixture.Receive("");
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCMediaService: Pong received")) << Log.Text();
	// The pong check above is met by one such line; this one shows that neither of the two short
	// texts was handed to the parser.
	EXPECT_FALSE(Log.HasLineContaining("Invalid or unknown")) << Log.Text();
}

// The size is checked while fragments are being gathered, so a peer cannot make the client's
// buffer grow without end by never sending a last fragment. Going over the bound ends the pending
// join with 4012 and closes the socket.
TEST(MediaServiceInbound, AMessageBeyondTheBoundFailsTheConnectionUnparsed)
{
	FRtcpLogLevels Levels;
	FClientFixture Fixture;
	Fixture.Join();
	Fixture.Opened();
	FCapturedLogLines Log;
	// 256 * 1024 is 262144 bytes, and four of these make 1048576, exactly 1 MiB. The single byte
	// sent afterwards is the first one over the bound.
	const std::string Chunk(256 * 1024, 'x');
	for (int Index = 0; Index < 4; ++Index)
	{
		Fixture.ReceiveFragment(Chunk, false);
	}
	EXPECT_TRUE(Fixture.Completions.empty()) << "exactly 1 MiB is still taken";
	// Marked as last, so without the bound the joined text would now be parsed. As a run of x is
	// no JSON, that would log "Invalid or unknown", which is what the check below looks for.
	Fixture.ReceiveFragment("x", true);
	ASSERT_EQ(Fixture.Completions.size(), 1u);
	EXPECT_EQ(Fixture.Completions[0].first, 4012);
	EXPECT_FALSE(Log.HasLineContaining("Invalid or unknown")) << "nothing was parsed";
	EXPECT_EQ(Fixture.Socket().CloseCalls, 1);
}

// Follows an accepted join through its stages: the response sets the media options and starts the
// first round, creation of the connection runs the waiting work, and only the reported result
// completes the join and lets the participant events out.
TEST(MediaServiceInbound, AcceptedJoinBuildsTheMediaConnectionAndCompletesOnItsResult)
{
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.bVideoEnabled = true;
	// Matched with the server's list ignoring case. The server offers VP8 and AV1, so VP8 is the
	// one codec left, in the server's spelling; H264 drops out as not offered, and AV1 is logged
	// as extra because it was not asked for.
	Settings.VideoCodecs = {FString(u"vp8"), FString(u"H264")};
	Settings.bDataEnabled = true;
	FClientFixture Fixture(Settings);
	Fixture.Conference->AecMode = 1;
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	Fixture.Join();
	Fixture.Opened();
	// The second user is a string that holds no valid JSON. It costs one logged error and is
	// skipped, while b before it is still taken and gets its video stream.
	Fixture.Receive(FJoinRes()
						.Set("video", "{\"codecs\":[\"VP8\",\"AV1\"]}")
						.Set("options", "[\"sctp\",\"dtx\",\"sync_subscribe\"]")
						.Set("ipv4", "\"127.0.0.9\"")
						.Set("users", "[" + MediaServiceTestTexts::UserElement("b") + ",\"{broken\"]")
						.Text());
	ASSERT_EQ(Fixture.Negotiations.size(), 1u);
	EXPECT_EQ(Fixture.Negotiation().Rounds, 1);
	const FRtcpMediaOptions& Options = Fixture.Wrapper()->GetOptions();
	ASSERT_EQ(Options.VideoCodecs.Num(), 1);
	EXPECT_EQ(Utf8Of(Options.VideoCodecs[0]), "VP8");
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: LibRTCMediaService: Extra video codec received from MS: AV1")) << Log.Text();
	EXPECT_TRUE(Options.bDtx);
	EXPECT_TRUE(Options.bSyncSubscribe);
	EXPECT_TRUE(Options.bEchoCancellation);
	EXPECT_FALSE(Options.bNoiseSuppression);
	EXPECT_EQ(Options.UdpPort, 40000);
	EXPECT_EQ(Utf8Of(Options.IcePwd), "iceSecretPwd0123456789");
	ASSERT_EQ(Options.CandidateHosts.Num(), 1) << "the media server's ipv4 equals the signalling peer's address";
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCMediaService: Ms ipv4 address is ignored")) << Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCMediaService: Failed to deserialize message \"<Redacted>\"")) << Log.Text();
	EXPECT_TRUE(Fixture.Conference->bAudioProcessingUpdateIdle);
	ASSERT_EQ(Fixture.Wrapper()->VideoStreams.Num(), 1);
	EXPECT_FALSE(Fixture.Wrapper()->VideoStreams[0].bVideoSubscribed) << "sync subscription announces on request";
	EXPECT_TRUE(Fixture.Events.empty()) << "participant events wait for the join";

	// The waiting work runs once the connection exists; the join completes on the result.
	bool bWaiterRan = false;
	// Queued by hand to stand for work that needs the connection. The lambda writes to a local by
	// reference, so it has to run before this test returns.
	Fixture.Conference->DeferredRtcpEvents.Add(
		FDeferredRtcpEvent{u"Test", [&](const TStrongPtr<IRtcpMediaConnection>& C) { bWaiterRan = C.IsValid(); }});
	Fixture.Wrapper()->OnRtcpConnectionCreated(MakeStrong<MediaStreamFakes::FFakeMediaConnection>());
	EXPECT_TRUE(bWaiterRan);
	// A created connection is not yet a joined conference: the completion waits for the result
	// reported next.
	EXPECT_TRUE(Fixture.Completions.empty());
	Fixture.Wrapper()->ReportMediaConnectionResult(true, FString(), 1);
	ASSERT_EQ(Fixture.Completions.size(), 1u);
	EXPECT_EQ(Fixture.Completions[0].first, 0);
	// b, then its status (raised directly: the join completion is out by then), then the signalling.
	EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"27 joined b", "3 b", "10 video off b 0", "6 screencast b 0", "23 video b",
								  "38 signalling 012"}));
}

// The same texts are sent for both outcomes. On success they run in the order received, after the
// signalling event; on failure they are discarded, and the caller gets just the completion with
// the reported code 4017.
TEST(MediaServiceInbound, EventsDuringAPendingJoinRunInOrderAfterSuccessAndAreDroppedOnFailure)
{
	for (const bool bSucceeds : {true, false})
	{
		SCOPED_TRACE(bSucceeds);
		FClientFixture Fixture;
		Fixture.Join();
		Fixture.Opened();
		Fixture.Receive(FJoinRes().Text());
		// "ME" here and "me" further down both mean the local user, since tokens are compared
		// ignoring case; they raise the own-speaking events rather than a participant's.
		Fixture.Receive("{\"type\":\"speaking\",\"user_token\":\"ME\",\"is_speaking\":1}");
		Fixture.Receive(UserJoined("c"));
		// Depends on the order being kept: c is known only through the held user_joined before it,
		// so running this one first would find no such participant.
		Fixture.Receive("{\"type\":\"speaking\",\"user_token\":\"c\",\"is_speaking\":1}");
		Fixture.Receive("{\"type\":\"speaking\",\"user_token\":\"me\",\"is_speaking\":0}");
		EXPECT_TRUE(Fixture.Events.empty());
		Fixture.Wrapper()->ReportMediaConnectionResult(bSucceeds, FString(u"ICE connection failed"), 4017);
		if (bSucceeds)
		{
			EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"38 signalling 002", "32 own speaking", "27 joined c", "3 c",
										  "34 speaking c", "33 own silent"}));
		}
		else
		{
			EXPECT_TRUE(Fixture.Events.empty());
			ASSERT_EQ(Fixture.Completions.size(), 1u);
			EXPECT_EQ(Fixture.Completions[0].first, 4017);
		}
	}
}

// All 1000 held events are run from the one call that reports the result, so a queue in which each
// event started the next from inside itself would deepen the stack with every message.
TEST(MediaServiceInbound, AFloodBeforeTheJoinCompletesRunsWithoutNesting)
{
	FClientFixture Fixture;
	Fixture.Join();
	Fixture.Opened();
	Fixture.Receive(FJoinRes().Text());
	for (int Index = 0; Index < 1000; ++Index)
	{
		// Even numbers unmute and odd ones mute. The first held event is therefore an unmute and
		// the last, number 999, a mute, which lets the two ends of the list prove the order.
		Fixture.Receive("{\"type\":\"remote_mute_audio\",\"is_muted\":" + std::to_string(Index % 2) + "}");
	}
	Fixture.Wrapper()->ReportMediaConnectionResult(true, FString(), 1);
	// The 1000 mute events plus the signalling event, which takes the first place.
	ASSERT_EQ(Fixture.Events.size(), 1001u);
	EXPECT_EQ(Fixture.Events[1], "5 own unmuted");
	EXPECT_EQ(Fixture.Events.back(), "4 own muted");
}

TEST(MediaServiceInbound, ParticipantsJoinLeaveAndChangeMuteState)
{
	FClientFixture Fixture;
	Fixture.Connect(FJoinRes().Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "]").Text());
	// Drops what the join itself raised, and the round count is taken next, so the checks below
	// count changes from a joined state.
	Fixture.Events.clear();
	const int RoundsBefore = Fixture.Negotiation().Rounds;

	Fixture.Receive(UserJoined("c"));
	Fixture.Receive(UserJoined("C")); // known: its status again, no joined event
	EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"27 joined c", "3 c", "3 c"}));
	// Two user_joined texts but one more round: the repeated token adds no stream and so needs no
	// negotiation.
	EXPECT_EQ(Fixture.Negotiation().Rounds, RoundsBefore + 1);
	EXPECT_EQ(Fixture.Wrapper()->VideoStreams.Num(), 2);
	EXPECT_TRUE(Fixture.Wrapper()->VideoStreams[1].bVideoSubscribed);
	struct FMute
	{
		std::string Text;
		std::string Event;
	};
	// The last number of the event is the client's own reason, not the server's: 2 becomes 0, 3
	// becomes 4, and 0 or a missing reason becomes 1. A value outside the known ones, such as 9,
	// becomes 2. When is_muted is 0 the reason is not looked at and the plain unmuted event is
	// raised.
	for (const FMute& Case : std::vector<FMute>{
			 {"{\"type\":\"mute_audio\",\"is_muted\":1,\"user_token\":\"c\"}", "2 muted c 1"},
			 {"{\"type\":\"mute_audio\",\"is_muted\":1,\"user_token\":\"c\",\"reason_enum\":0}", "2 muted c 1"},
			 {"{\"type\":\"mute_audio\",\"is_muted\":1,\"user_token\":\"c\",\"reason_enum\":2}", "2 muted c 0"},
			 {"{\"type\":\"mute_audio\",\"is_muted\":1,\"user_token\":\"c\",\"reason_enum\":3}", "2 muted c 4"},
			 {"{\"type\":\"mute_audio\",\"is_muted\":0,\"user_token\":\"c\",\"reason_enum\":4}", "3 c"},
			 {"{\"type\":\"mute_audio\",\"is_muted\":1,\"user_token\":\"c\",\"reason_enum\":9}", "2 muted c 2"},
		 })
	{
		Fixture.Events.clear();
		Fixture.Receive(Case.Text);
		EXPECT_EQ(Fixture.Events, std::vector<std::string>{Case.Event}) << Case.Text;
	}
	Fixture.Events.clear();
	Fixture.Receive("{\"type\":\"mute_audio\",\"is_muted\":1,\"user_token\":\"Me\"}");
	EXPECT_TRUE(Fixture.Events.empty()) << "our own state coming back without echo";

	Fixture.Receive("{\"type\":\"user_left\",\"user_token\":\"B\"}");
	// A token nobody has is ignored: no event and no round follow from it.
	Fixture.Receive("{\"type\":\"user_left\",\"user_token\":\"zz\"}");
	EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"22 audio b", "28 left b"})) << "its channels close before it leaves";
	EXPECT_EQ(Fixture.Wrapper()->VideoStreams.Num(), 1);
	EXPECT_EQ(Fixture.Negotiation().Rounds, RoundsBefore + 1) << "the leave waits for the running round";
	// Ends the round that c's arrival started. Just one runs at a time, so the change made by b's
	// leave was kept back and its round starts here.
	Fixture.Wrapper()->OnNegotiationFinished();
	EXPECT_EQ(Fixture.Negotiation().Rounds, RoundsBefore + 2);
	EXPECT_FALSE(Fixture.Conference->HasParticipant(u"b"));
}

TEST(MediaServiceInbound, OtherTypesRaiseTheirEvents)
{
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.bVideoEnabled = true;
	FClientFixture Fixture(Settings);
	// c has no channel links.
	Fixture.Connect(FJoinRes()
						.Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "," + MediaServiceTestTexts::UserElement("c") + "]")
						.Text());
	// b's speech-to-text channel, which a disabled service fails.
	const TStrongPtr<FParticipant> B = Fixture.Conference->GetParticipantById(u"Test", FString(u"b"));
	// Gives b a place for the transcription event, so the rows below can tell b, who has a
	// channel, from c, who is in the conference without one, and from x, who is not there.
	B->Links = MakeStrong<FIncomingConnection>();
	B->Links->Stt = MakeStrong<FIncomingSttChannel>();
	struct FCase
	{
		std::string Text;
		std::vector<std::string> Events;
		// Set when the event must not come out of Receive itself but on the following tick.
		bool bNextTick = false;
	};
	// One fixture serves all rows, so each runs on the state the rows above left. Flags count as
	// set for 1 or true: is_screencast 2 gives 0, and so does audio_sending_enabled 2, though
	// leaving that member out gives 1. As with muting, video-off reasons are translated: 0 and 3
	// give 2, 1 gives 4, an unknown 6 gives 0, and a missing one is read as 1 and so gives 4. Any
	// kick reason but ROOM_UNAVAILABLE, or none, fails with 6003.
	const std::vector<FCase> Cases = {
		{"{\"type\":\"remote_mute_audio\",\"is_muted\":true}", {"4 own muted"}},
		{"{\"type\":\"kick_user\",\"reason\":\"ROOM_UNAVAILABLE\"}", {"14 unavailable"}},
		{"{\"type\":\"kick_user\",\"reason\":\"spam\"}", {"1 failed 6003"}},
		{"{\"type\":\"kick_user\"}", {"1 failed 6003"}},
		{"{\"type\":\"stt_text\",\"user_token\":\"b\",\"text\":\"hi\",\"is_final\":1}", {"18 stt b hi"}},
		{"{\"type\":\"stt_text\",\"user_token\":\"x\",\"text\":\"hi\",\"is_final\":1}", {}},
		{"{\"type\":\"stt_text\",\"user_token\":\"c\",\"text\":\"hi\",\"is_final\":1}", {}},
		{"{\"type\":\"stt_text\",\"user_token\":\"b\",\"text\":\"interim\",\"is_final\":false}", {}},
		{"{\"type\":\"stt_enable\",\"enabled\":1}", {}},
		{"{\"type\":\"stt_enable\",\"enabled\":0,\"reason\":null}", {"15 b"}},
		{"{\"type\":\"stt_enable\",\"enabled\":false,\"reason\":\"quota\"}", {"15 b"}},
		{"{\"type\":\"transfer\",\"url\":\"wss://other\",\"ticket\":\"t\"}", {"19 transfer wss://other"}, true},
		{"{\"type\":\"audio_only\",\"is_audio_only\":1,\"user_token\":\"b\",\"reason_enum\":3}", {"10 video off b 2"}},
		{"{\"type\":\"audio_only\",\"is_audio_only\":true,\"user_token\":\"b\",\"reason_enum\":0}", {"10 video off b 2"}},
		{"{\"type\":\"audio_only\",\"is_audio_only\":1,\"user_token\":\"b\",\"reason_enum\":1}", {"10 video off b 4"}},
		{"{\"type\":\"audio_only\",\"is_audio_only\":1,\"user_token\":\"b\"}", {"10 video off b 4"}},
		{"{\"type\":\"audio_only\",\"is_audio_only\":1,\"user_token\":\"b\",\"reason_enum\":6}", {"10 video off b 0"}},
		{"{\"type\":\"audio_only\",\"is_audio_only\":0,\"user_token\":\"b\",\"reason_enum\":0}", {"11 b"}},
		{"{\"type\":\"audio_only\",\"is_audio_only\":1,\"user_token\":\"ME\",\"reason_enum\":0}", {}},
		{"{\"type\":\"speaking\",\"user_token\":\"Me\",\"is_speaking\":1}", {"32 own speaking"}},
		{"{\"type\":\"screencast\",\"is_screencast\":1,\"user_token\":\"b\"}", {"6 screencast b 1"}},
		{"{\"type\":\"screencast\",\"is_screencast\":2,\"user_token\":\"b\"}", {"6 screencast b 0"}},
		{"{\"type\":\"network_status\",\"anything\":[1]}", {}},
		{"{\"type\":\"speaking\",\"user_token\":\"b\",\"is_speaking\":0}", {"35 silent b"}},
		{"{\"type\":\"control_secondary\",\"enabled\":1}", {"20 secondary 1 1"}},
		{"{\"type\":\"control_secondary\",\"enabled\":true,\"audio_sending_enabled\":2}", {"20 secondary 1 0"}},
	};
	for (const FCase& Case : Cases)
	{
		Fixture.Events.clear();
		Fixture.Receive(Case.Text);
		EXPECT_EQ(Fixture.Events, Case.bNextTick ? std::vector<std::string>{} : Case.Events) << Case.Text;
		Fixture.Tick(0.0f);
		// Compared with the full list again, so an event already raised by Receive must not come a
		// second time on the tick.
		EXPECT_EQ(Fixture.Events, Case.Events) << Case.Text;
	}

	// Capturing starts after the table, as its row without a reason would add a warning of its own
	// to the exact list below.
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	Fixture.Receive("{\"type\":\"stt_text\",\"user_token\":\"stranger\",\"text\":\"secret words\",\"is_final\":1}");
	Fixture.Receive("{\"type\":\"audio_only\",\"is_audio_only\":1,\"user_token\":\"b\"}");
	// The whole list is compared, so a further warning would fail too. The speaker's token is cut
	// to its first and last letter, "stranger" to "s...r", and the spoken words are redacted.
	EXPECT_EQ(LinesWith(Log, "Warning:"),
		(std::vector<std::string>{"LogQNVRTC: Warning: LibRTCMediaService: Missed 'Speech to text' from s...r : <Redacted>",
			"LogQNVRTC: Warning: LibRTCMediaService: Failed to deserialize LibRtc::EVideoOffReason enum value from null. Used default "
			"value: 1"}));
}

// After an accepted join each option the client relies on is reported as the server granted it
// (names compared ignoring case): granted at Verbose; missing at Warning for the data channel, echo
// and reserved streams, which the conference asked for, and at Verbose for speech to text and
// speaking, which it always looks for. An option the conference did not ask for is not named.
TEST(MediaServiceInbound, TheServersOptionsAreReportedAtTheirLevels)
{
	const std::string Head = "LogQNVRTC: ";
	// Picks the option lines out of the log. As the picked list is compared whole, an option
	// reported without having been asked for fails the case just like a missing one.
	const std::string Tail = " functionality is ";
	struct FCase
	{
		const char* Name;
		bool bAsked;
		const char* Options;
		std::vector<std::string> Lines;
	};
	const std::vector<FCase> Cases = {
		{"nothing asked, nothing granted", false, "[]",
			{"Verbose: LibRTCMediaService: The server 'stt' functionality is disabled",
				"Verbose: LibRTCMediaService: The server 'speaking' functionality is disabled"}},
		{"all asked and granted", true, "[\"SCTP\",\"echo\",\"Reserved_Audio_Streams\",\"stt\",\"speaking\"]",
			{"Verbose: LibRTCMediaService: The server 'sctp' functionality is enabled",
				"Verbose: LibRTCMediaService: The server 'echo' functionality is enabled",
				"Verbose: LibRTCMediaService: The server 'reserved_audio_streams' functionality is enabled",
				"Verbose: LibRTCMediaService: The server 'stt' functionality is enabled",
				"Verbose: LibRTCMediaService: The server 'speaking' functionality is enabled"}},
		{"all asked, none granted", true, "[\"dtx\"]",
			{"Warning: LibRTCMediaService: The server 'sctp' functionality is disabled",
				"Warning: LibRTCMediaService: The server 'echo' functionality is disabled",
				"Warning: LibRTCMediaService: The server 'reserved_audio_streams' functionality is disabled",
				"Verbose: LibRTCMediaService: The server 'stt' functionality is disabled",
				"Verbose: LibRTCMediaService: The server 'speaking' functionality is disabled"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FConferenceSettings Settings = FClientFixture::DefaultSettings();
		// One flag switches all three optional requests together; speech to text and speaking have
		// no setting here.
		Settings.bDataEnabled = Case.bAsked;
		Settings.EchoMode = Case.bAsked ? 1 : 0;
		Settings.bReservedAudioStreams = Case.bAsked;
		FClientFixture Fixture(Settings);
		FRtcpLogLevels Levels;
		FCapturedLogLines Log;
		Fixture.Join();
		Fixture.Opened();
		Fixture.Receive(FJoinRes().Set("options", Case.Options).Text());
		std::vector<std::string> Expected;
		for (const std::string& Line : Case.Lines)
		{
			Expected.push_back(Head + Line);
		}
		EXPECT_EQ(LinesWith(Log, Tail), Expected);
	}
}

// A mapping key names a stream by its SSRC and is honoured just when that SSRC is in the pool the
// join response announced. A pool smaller than asked for is logged and used as it is: 2 streams
// instead of 4.
TEST(MediaServiceInbound, TheStreamMappingReachesTheReservedPool)
{
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.bReservedAudioStreams = true;
	Settings.ReservedAudioStreamsMaxPoolSize = 4;
	FClientFixture Fixture(Settings);
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	Fixture.Connect(FJoinRes()
						.Set("options", "[\"reserved_audio_streams\"]")
						.Set("reserved_audio_streams", "[{\"ssrc\":501},{\"ssrc\":502}]")
						.Text());
	EXPECT_TRUE(Log.HasLineContaining("an actual pool size (2) doesn't equal the expected size (4)")) << Log.Text();
	// The first key is read as a number leniently: the blank and the plus sign are passed over and
	// reading stops at the x, which gives 502, a pool stream. The 7 is a clean number but in no
	// pool, so c gets no stream.
	Fixture.Receive("{\"type\":\"audio_streams_mapping\",\"mapping\":{\" +502x\":\"b\",\"7\":\"c\"}}");
	const FRtcpStreamPoolWrapper& Mapping = *Fixture.Wrapper()->GetStreams().AudioMapping;
	EXPECT_EQ(Utf8Of(Mapping.ParticipantIdFromStream(u"ReservedPoolStream_502")), "b");
	EXPECT_TRUE(Mapping.StreamIdFromParticipant(u"c").IsEmpty());
}

TEST(MediaServiceInbound, NoSecretOrAddressReachesTheLog)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	{
		FClientFixture Fixture;
		Fixture.Connect(FJoinRes()
							.Set("ipv4", "\"127.0.0.77\"")
							.Set("ipv6", "\"::1\"")
							.Set("users", "[" + MediaServiceTestTexts::UserElement("bob-body") + "]")
							.Text());
		Fixture.Receive("{\"type\":\"transfer\",\"url\":\"wss://h/elsewhere\",\"ticket\":\"next-ticket-secret\"}");
		Fixture.Receive("{\"type\":\"stt_text\",\"user_token\":\"bob-body\",\"text\":\"spoken-body\",\"is_final\":1}");
		Fixture.Client->Mute<FMediaServiceClient::Audio>(Fixture.Conference, TMaybe<int32>());
	}
	// Besides single values, the list holds pieces of whole texts: a quoted "type" would betray a
	// raw message, and "turn:" a server's address.
	for (const char* Secret : {"ticket-secret-123", "iceSecretPwd0123456789", "tc-secret", "127.0.0.77", "127.0.0.9", "::1", "next-ticket-secret",
			 "spoken-body", "elsewhere", "\"type\"", "turn:"})
	{
		EXPECT_FALSE(Log.HasLineContaining(Secret)) << Secret << "\n" << Log.Text();
	}
	// These two show that the capture did see the most detailed levels and that both subjects were
	// logged in redacted form; without them an empty log would pass the search above.
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCMediaService: Message 'join' has been sent. <Redacted>")) << Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCMediaService: Ms ipv4 address is being used as a candidate: <Redacted>"))
		<< Log.Text();
}
} // namespace
