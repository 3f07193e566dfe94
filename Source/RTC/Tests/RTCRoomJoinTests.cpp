// A room's join on the fake real-time library: the options the library receives, the events bound,
// the join's answers, the connection (own status, own audio, statistics), reconnections, the
// periodic statistics and the leave.
#include "RTCRoomTestSupport.h"

#include "Logging/CoreLogChannels.h"
#include "RTCSettings.h"

#include <functional>

using namespace RTCTest;

namespace
{
// Takes a room from its join to its leave. A test makes the room, adjusts the guardian's state,
// joins, and then connects or ends it with a scheduled event and a tick. What the library received
// is read from the fake conference: the values in Settings, the bound events in Description.
// Answers are scripted in the fakes before the call that uses them, and completions are collected
// as text lines in Told. Time stands still unless a test moves GRoomNow, so the statistics
// interval can be checked exactly.
class RTCRoomJoinTest : public FRTCRoomFixture
{
};

TEST_F(RTCRoomJoinTest, TheJoinOptionsFollowTheSettingsFieldByField)
{
	struct FCase
	{
		const char* Trace;
		std::vector<std::pair<const char16_t*, const char16_t*>> Settings;
		uint32_t Flags;
		int32 OwnScreencast;
		// The expectations are a function because each case looks at different fields. A failed
		// ASSERT inside leaves only that function, and the remaining cases still run.
		std::function<void(const LibRtc::FJoinConferenceSettings&)> Check;
	};
	const auto Codecs = [](const LibRtc::FJoinConferenceSettings& Options) {
		// The brackets make empty pieces and blanks visible: "H264 " and " AV1" keep their spaces
		// and show as "[H264 ][ AV1]".
		std::string Out;
		for (const FString& Codec : Options.VideoCodecs)
		{
			Out += "[" + Utf8Of(Codec) + "]";
		}
		return Out;
	};
	// A case names only the settings it changes; the rest stay at their defaults. The last number
	// is the own participant's screencast state, which must arrive unchanged as VideoContentKind.
	// Flags of 3 have bits 0 and 1 set, yet the echo mode becomes 1, so the higher bit is not
	// passed on.
	const FCase Cases[] = {
		{"defaults", {}, 0, 1,
			[&](const LibRtc::FJoinConferenceSettings& Options) {
				EXPECT_EQ(Utf8Of(Options.Name), "R0");
				EXPECT_EQ(Utf8Of(Options.MediaServerUrl), "wss://media.test/room?x=1");
				EXPECT_EQ(Utf8Of(Options.Ticket), "ticket-secret");
				EXPECT_EQ(Options.AecMode, 0) << "a fresh room leaves echo cancellation to the device";
				EXPECT_EQ(Options.AgcMode, 0);
				EXPECT_EQ(Options.NsMode, 0);
				EXPECT_EQ(Options.EchoMode, 0);
				EXPECT_TRUE(Options.bDtx);
				EXPECT_FALSE(Options.bDataEnabled);
				EXPECT_FALSE(Options.bVideoEnabled);
				EXPECT_EQ(Options.VideoContentKind, 1) << "the own record starts as a screen capture";
				for (const TMaybe<int32>& Limit : Options.VideoBitrateLimits)
				{
					EXPECT_FALSE(Limit.HasValue()) << "a bitrate of 0 stays unset";
				}
				EXPECT_TRUE(Options.bDataChannelReliable);
				EXPECT_EQ(Options.VideoWidth, 1920);
				EXPECT_EQ(Options.VideoHeight, 1080);
				EXPECT_EQ(Codecs(Options), "[VP8][H264]");
				EXPECT_EQ(Options.MigrationMode, 1);
				EXPECT_FALSE(Options.bReservedAudioStreams);
				EXPECT_FALSE(Options.ReservedAudioStreamsMaxPoolSize.HasValue());
			}},
		{"echo flag and switches",
			{{u"DisableDtx", u"true"}, {u"ReliableDataChannel", u"false"}, {u"DisableReservedAudioStreams", u"false"},
				{u"ReservedAudioStreamsMaxPoolSize", u"7"}},
			3, 0,
			[&](const LibRtc::FJoinConferenceSettings& Options) {
				EXPECT_EQ(Options.EchoMode, 1) << "bit 0 of the flags only";
				EXPECT_FALSE(Options.bDtx);
				EXPECT_FALSE(Options.bDataChannelReliable);
				EXPECT_TRUE(Options.bReservedAudioStreams);
				ASSERT_TRUE(Options.ReservedAudioStreamsMaxPoolSize.HasValue());
				EXPECT_EQ(Options.ReservedAudioStreamsMaxPoolSize.Get(), 7);
				EXPECT_EQ(Options.VideoContentKind, 0);
			}},
		{"video sizes and bitrates", {{u"VideoWidth", u"640"}, {u"VideoHeight", u"480"}, {u"VideoStartBitrateKbps", u"0"},
										 {u"VideoMinBitrateKbps", u"100"}, {u"VideoMaxBitrateKbps", u"900"}},
			0, 1,
			[&](const LibRtc::FJoinConferenceSettings& Options) {
				EXPECT_EQ(Options.VideoWidth, 640);
				EXPECT_EQ(Options.VideoHeight, 480);
				// The limits are ordered start, minimum, maximum. The explicit start bitrate of 0
				// is left unset like the default, while 100 and 900 are passed on.
				EXPECT_FALSE(Options.VideoBitrateLimits[0].HasValue());
				ASSERT_TRUE(Options.VideoBitrateLimits[1].HasValue());
				EXPECT_EQ(Options.VideoBitrateLimits[1].Get(), 100);
				ASSERT_TRUE(Options.VideoBitrateLimits[2].HasValue());
				EXPECT_EQ(Options.VideoBitrateLimits[2].Get(), 900);
			}},
		{"codecs, empty pieces dropped", {{u"VideoCodecsEnabled", u",VP8,,H264 , AV1,"}}, 0, 1,
			[&](const LibRtc::FJoinConferenceSettings& Options) { EXPECT_EQ(Codecs(Options), "[VP8][H264 ][ AV1]"); }},
		{"codecs, only commas", {{u"VideoCodecsEnabled", u",,"}}, 0, 1,
			[&](const LibRtc::FJoinConferenceSettings& Options) { EXPECT_EQ(Codecs(Options), ""); }},
	};
	int Index = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		FRTCSettings& Settings = Client(Platform)->GetSettings();
		// GetSettings returns the client's own object. It is put back to the defaults first, or a
		// case would inherit the switches of the one before.
		Settings = FRTCSettings();
		for (const auto& [Name, Value] : Case.Settings)
		{
			ASSERT_EQ(SetSettings(Settings, FString(Name), FString(Value)), QNV_Success) << Utf8Of(FString(Name));
		}
		const std::string Room = "R" + std::to_string(Index++);
		// A new user per case: a user copies the client's settings when it is made.
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcd") + Int32ToString(10 + Index));
		// The settings have to be complete by now: making the room makes the user, who copies
		// them, and a later change at the client would not reach this room.
		const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom(Room.c_str(), false);
		// Must come before the join, which reads the state of the own participant once to fill the
		// options.
		Guardian->Context->OwnParticipant->ScreencastState = Case.OwnScreencast;
		JoinRoom(Room.c_str(), nullptr, Case.Flags);
		Case.Check(Conference(*Guardian).Settings);
	}
}

TEST_F(RTCRoomJoinTest, MigrationModesAreReadWithoutCase)
{
	// The whole name has to match, apart from case: "Smoothly" begins with a known mode and still
	// gives 0. Unknown names thus act like "Disabled" and not like the default, which is 1.
	const std::pair<const char16_t*, int32> Cases[] = {
		{u"Disabled", 0}, {u"Smooth", 1}, {u"sMOOTH", 1}, {u"Phased", 2}, {u"PHASED", 2}, {u"Smoothly", 0}, {u"fast", 0}};
	int Index = 0;
	for (const auto& [Mode, Expected] : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Mode)));
		const std::string Room = "M" + std::to_string(Index++);
		// The mode is the client's: a user copies it when it is made.
		ASSERT_EQ(SetSettings(Client(Platform)->GetSettings(), FString(u"MigrationMode"), FString(Mode)), QNV_Success);
		// The fixed part has 30 characters and Index is already raised, so 11 is the first number
		// appended. It stays at two digits for these cases, which keeps the id at 32 characters.
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcd") + Int32ToString(10 + Index));
		const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom(Room.c_str(), false);
		JoinRoom(Room.c_str());
		// "Smoothly" and "fast" were accepted as settings above; that they mean 0 shows only here,
		// in the options of the join.
		EXPECT_EQ(Conference(*Guardian).Settings.MigrationMode, Expected);
	}
}

TEST_F(RTCRoomJoinTest, TheParticipantIdFallsBackToTheLocalUser)
{
	// A handle that is not null but belongs to no id. It must be recognised without being followed
	// as a pointer, and is then replaced by the local user just like null.
	const QNV_ProductUserId Invalid = reinterpret_cast<QNV_ProductUserId>(static_cast<UPTRINT>(0x5151));
	const std::pair<QNV_ProductUserId, QNV_ProductUserId> Cases[] = {{Remote, Remote}, {nullptr, User}, {Invalid, User}};
	int Index = 0;
	for (const auto& [Given, Expected] : Cases)
	{
		const std::string Room = "P" + std::to_string(Index++);
		const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom(Room.c_str(), false);
		JoinRoom(Room.c_str(), Given);
		EXPECT_EQ(Guardian->Context->OwnParticipant->ParticipantId, Expected) << Room;
		// The library gets the id as text, so the fallback is checked in both places: the room's
		// own record and the options.
		EXPECT_EQ(Utf8Of(Conference(*Guardian).Description.OwnParticipantId), Utf8Of(ProductUserIdToString(Expected))) << Room;
	}
}

TEST_F(RTCRoomJoinTest, TheConferenceAndAudioEventsAreBound)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom();
	JoinRoom();
	// These are the options as the fake library keeps them. IsSet only proves that a handler is
	// attached; what the handlers do is left to other tests.
	const LibRtc::FJoinConferenceOptions& Bound = Conference(*Guardian).Description;
	EXPECT_TRUE(Bound.NotifyConnectionEstablished.IsSet());
	EXPECT_TRUE(Bound.NotifyConnectionTerminated.IsSet());
	EXPECT_TRUE(Bound.NotifyError.IsSet());
	EXPECT_TRUE(Bound.NotifyMigrationStarted.IsSet());
	EXPECT_TRUE(Bound.NotifyMigrationFinished.IsSet());
	EXPECT_TRUE(Bound.NotifyForceReconnectRequested.IsSet());
	EXPECT_TRUE(Bound.NotifyAudioSendingStateChanged.IsSet());
	EXPECT_TRUE(Bound.NotifyReconnectionStarted.IsSet());
	EXPECT_TRUE(Bound.NotifyReconnectionFinished.IsSet());
	EXPECT_TRUE(Bound.NotifySignalingConnected.IsSet());
	EXPECT_TRUE(Bound.NotifyParticipantsJoined.IsSet());
	EXPECT_TRUE(Bound.NotifyParticipantsLeft.IsSet());
	EXPECT_TRUE(Bound.NotifyOwnVideoChannelFailed.IsSet());
	EXPECT_TRUE(Bound.NotifyOwnVideoMuteChangedRemotely.IsSet());
	for (const bool bAudio : {Bound.NotifyOwnAudioChannelFailed.IsSet(), Bound.NotifyOwnAudioMuteChangedRemotely.IsSet(),
			 Bound.NotifyUserSpeakingChanged.IsSet(), Bound.NotifyParticipantAudioChannelFailed.IsSet(),
			 Bound.NotifyParticipantAudioChannelOpened.IsSet(), Bound.NotifyParticipantAudioChannelClosed.IsSet(),
			 Bound.NotifyParticipantAudioMuteChanged.IsSet(), Bound.NotifyParticipantSpeakingChanged.IsSet(), Bound.NotifyPushAudioStarted.IsSet(),
			 Bound.NotifyPushAudioStopped.IsSet(), Bound.NotifyPopAudioStarted.IsSet(), Bound.NotifyPopAudioStopped.IsSet(),
			 Bound.NotifyAudioFrameReceived.IsSet()})
	{
		EXPECT_TRUE(bAudio);
	}
	// The data, transcription and video parts' (29 to 35, 38 to 43); the data channel's state
	// change is the one the room leaves empty.
	const std::pair<const char*, bool> Channels[] = {
		{"own data failed", Bound.NotifyOwnDataChannelFailed.IsSet()},
		{"data received", Bound.NotifyDataReceived.IsSet()},
		{"participant data failed", Bound.NotifyParticipantDataChannelFailed.IsSet()},
		{"participant data opened", Bound.NotifyParticipantDataChannelOpened.IsSet()},
		{"participant data closed", Bound.NotifyParticipantDataChannelClosed.IsSet()},
		{"transcription received", Bound.NotifySttTextReceived.IsSet()},
		{"participant transcription failed", Bound.NotifyParticipantSttChannelFailed.IsSet()},
		{"video frame received", Bound.NotifyVideoFrameReceived.IsSet()},
		{"participant video failed", Bound.NotifyParticipantVideoChannelFailed.IsSet()},
		{"participant video opened", Bound.NotifyParticipantVideoChannelOpened.IsSet()},
		{"participant video closed", Bound.NotifyParticipantVideoChannelClosed.IsSet()},
		{"participant video mute", Bound.NotifyParticipantVideoMuteChanged.IsSet()},
		{"participant screencast", Bound.NotifyParticipantScreencastChanged.IsSet()},
	};
	for (const auto& [Event, bSet] : Channels)
	{
		EXPECT_TRUE(bSet) << Event;
	}
	EXPECT_FALSE(Bound.NotifyDataChannelStateChanged.IsSet());
}

TEST_F(RTCRoomJoinTest, ASecondJoinIsRefusedWhilePendingAndWhileConnected)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom();
	// A second recorder passed as client data, so it is plain which of the two joins a completion
	// belongs to.
	FTold Second;
	JoinRoom();
	// A join during a pending one is answered with 9, one on a connected room with 11. Neither
	// disturbs the first join, which completes normally on the tick in between.
	JoinRoom("R", nullptr, 0, &Second);
	EXPECT_EQ(Second.Lines, (std::vector<std::string>{"join 9"})) << "at once, with its own client data";
	EXPECT_TRUE(Told.Lines.empty());
	ConnectOnNextTick(Guardian->Context->ConferenceId);
	Platform->Tick();
	EXPECT_EQ(Told.Lines, (std::vector<std::string>{"join 0", "status self 0 free"}));
	JoinRoom("R", nullptr, 0, &Second);
	EXPECT_EQ(Second.Lines, (std::vector<std::string>{"join 9", "join 11"}));
	// The refusals come from the room: the library has seen a single join.
	EXPECT_EQ(Fake->Connections->Conferences.size(), 1u);
}

TEST_F(RTCRoomJoinTest, ARefusedJoinCompletesAtOnceWithUnexpectedError)
{
	struct FCase
	{
		const char* Trace;
		// Runs after the room is made and just before the join, so the making itself meets a
		// healthy library.
		std::function<void()> Arrange;
	};
	const FCase Cases[] = {
		{"the library refuses", [this] { Fake->Connections->JoinResults.push_back(LibRtc::EResultCode::AlreadyConnected); }},
		{"the library shuts down", [this] { Fake->Platform->bShutdownInProgress = true; }},
	};
	int Index = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		Told.Lines.clear();
		Analytics->Events.clear();
		const std::string Room = "F" + std::to_string(Index++);
		const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom(Room.c_str(), false);
		Case.Arrange();
		JoinRoom(Room.c_str());
		// The flag stays raised in the fake until it is cleared, so it is taken back before the
		// room is used further.
		Fake->Platform->bShutdownInProgress = false;
		EXPECT_EQ(Told.Lines, (std::vector<std::string>{"join 2147483647"}));
		// A refused join must not stay pending, or each later attempt on this room would be
		// answered with 9.
		EXPECT_FALSE(Guardian->Room->IsJoinPending());
		EXPECT_TRUE(Events().empty()) << "no connecting event for a join that never started";
	}
}

TEST_F(RTCRoomJoinTest, AReconnectionRunsOnlyTheFirstStepsOfTheConnection)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	EXPECT_EQ(Told.Lines, (std::vector<std::string>{"join 0", "status self 0 free"}));
	ASSERT_EQ(std::ssize(OwnAudio().Opened), 1);
	// The channel must be opened under the room's own pair of ids, since the fake would accept
	// others without complaint.
	EXPECT_EQ(OwnAudio().Opened[0].SessionId, Guardian->Context->SessionId);
	EXPECT_EQ(OwnAudio().Opened[0].ConferenceId, Guardian->Context->ConferenceId);
	EXPECT_TRUE(OwnAudio().Opened[0].bMuted) << "published muted until the room's mute state is applied";
	EXPECT_EQ(Fake->Conferences->StatsAsked, 1);
	EXPECT_EQ(AudioChannels().AecSwitches.size(), 1u);
	// Answers the request made at connection. The Connected event of the analytics is written only
	// now, with the first statistics, which is why the event list is compared after this line.
	Fake->Conferences->AnswerStats(MakeStrong<FScriptedStatsReport>());
	EXPECT_EQ(Events(), (std::vector<std::string>{"RTCConnectionConnecting", "RTCConnectionConnected"}));

	// The same event a second time, without an end in between, is how a reconnection looks to the
	// room. It must not run the parts of the connection that may happen only once.
	Conference(*Guardian).Description.NotifyConnectionEstablished.Invoke(Guardian->Context->SessionId, Guardian->Context->ConferenceId);
	EXPECT_EQ(Told.Lines.size(), 2u) << "no second completion, no second own status";
	EXPECT_EQ(std::ssize(OwnAudio().Opened), 1) << "the own audio is not published again";
	EXPECT_EQ(AudioChannels().AecSwitches.size(), 1u) << "nor its echo cancellation switched again";
	EXPECT_EQ(Fake->Conferences->StatsAsked, 2) << "but the statistics are asked again";
}

// At connection the library's audio channel manager hears, for the room's own conference, whether
// its echo cancellation is in use; a refusal there leaves the join and the own audio alone.
TEST_F(RTCRoomJoinTest, TheConnectionSwitchesTheLibraryEchoCancellationOfTheRoom)
{
	struct FCase
	{
		const char* Trace;
		int32 AppliedKind;
		int32 KindsMask;
		bool bSwitchingEnabled;
		LibRtc::EResultCode Answer;
		std::vector<bool> Expected;
	};
	// Two decisions are in this table. Bit 0 of the mask says whether the library is asked at all:
	// a mask of 2 gives no call, 1 and 3 give one. The value sent is true only if the applied kind
	// is 1 and switching is enabled. The last two rows repeat this with a refusing library and
	// expect the same call.
	const FCase Cases[] = {
		{"a fresh room: the platform's kind", 2, 3, true, LibRtc::EResultCode::Success, {false}},
		{"the library's kind applied", 1, 3, true, LibRtc::EResultCode::Success, {true}},
		{"switching disabled", 1, 3, false, LibRtc::EResultCode::Success, {false}},
		{"no software kind: nothing asked", 1, 2, true, LibRtc::EResultCode::Success, {}},
		{"the conference is not connected there", 1, 3, true, LibRtc::EResultCode::NotConnected, {true}},
		{"the conference is unknown there", 2, 1, true, LibRtc::EResultCode::UnknownConference, {false}},
	};
	int Index = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		Told.Lines.clear();
		// The fake's records are shared by the cases, so they are emptied before each connection;
		// otherwise the calls of earlier rooms would be counted again.
		AudioChannels().Reset();
		AudioChannels().Answer = Case.Answer;
		OwnAudio().Reset();
		const std::string Name = "E" + std::to_string(Index++);
		const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom(Name.c_str());
		JoinRoom(Name.c_str());
		// After the join, which sets the applied kind from the user's choice.
		Guardian->Audio->EchoCancellation.AppliedKind = Case.AppliedKind;
		Guardian->Audio->EchoCancellation.KindsMask = Case.KindsMask;
		Guardian->Audio->EchoCancellation.bSwitchingEnabled = Case.bSwitchingEnabled;
		// Invoked directly instead of through a tick, so the changed echo cancellation state is
		// what the connection steps find.
		Conference(*Guardian).Description.NotifyConnectionEstablished.Invoke(Guardian->Context->SessionId, Guardian->Context->ConferenceId);

		std::vector<bool> Switched;
		for (const FFakeAudioChannelManager::FAecSwitch& Switch : AudioChannels().AecSwitches)
		{
			EXPECT_EQ(Switch.SessionId, Guardian->Context->SessionId);
			EXPECT_EQ(Switch.ConferenceId, Guardian->Context->ConferenceId);
			Switched.push_back(Switch.bEnabled);
		}
		EXPECT_EQ(Switched, Case.Expected);
		// The same in all rows: whatever the audio channel manager answers, the join succeeds and
		// the own audio is opened once.
		EXPECT_EQ(Told.Lines, (std::vector<std::string>{"join 0", "status self 0 free"}));
		EXPECT_EQ(std::ssize(OwnAudio().Opened), 1);
	}
}

TEST_F(RTCRoomJoinTest, TheOwnAudioPublishAnswerDecidesWhetherTheOwnChannelIsAvailable)
{
	struct FCase
	{
		const char* Room;
		LibRtc::EResultCode Answer;
		bool bAvailable;
		const char* Line;
	};
	// The room name doubles as the trace and as the text looked for in the log. A null line means
	// that no message is checked.
	const FCase Cases[] = {
		{"Opened", LibRtc::EResultCode::Success, true, nullptr},
		{"Refused", LibRtc::EResultCode::NotConnected, false, "LogQNVRTC: Log: RTCAudio Failing to open own audio. Result=[ErrorCode=[4007]"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Room);
		OwnAudio().Reset();
		OwnAudio().Answer = Case.Answer;
		// Capturing begins before the connection because the own audio is opened during it, and a
		// refusal is logged there.
		FCapturedLogLines Log;
		const TStrongPtr<FRTCRoomGuardian> Guardian = Connected(Case.Room);
		ASSERT_EQ(std::ssize(OwnAudio().Opened), 1);
		EXPECT_TRUE(OwnAudio().Opened[0].bMuted) << "published muted";
		// Availability follows the library's answer, not the attempt: both cases open the channel
		// once, but only the successful one is marked available.
		EXPECT_EQ(Guardian->Context->OwnParticipant->bAudioAvailable, Case.bAvailable);
		if (Case.Line)
		{
			EXPECT_TRUE(Log.HasLineStartingWith(Case.Line)) << Log.Text();
			EXPECT_TRUE(Log.HasLineContaining(std::string("RoomName=[") + Case.Room + "]")) << Log.Text();
		}
	}
}

TEST_F(RTCRoomJoinTest, StatisticsAreAskedAtMostEveryFiveSecondsAndNeverTwice)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	ASSERT_EQ(Fake->Conferences->StatsAsked, 1);
	// A minute is far beyond the interval, so the only thing that can hold the next request back
	// is the one still open.
	GRoomNow += 60.0;
	Platform->Tick();
	EXPECT_EQ(Fake->Conferences->StatsAsked, 1) << "never while one is unanswered";
	// An empty answer closes the request as well; otherwise one failed gathering would stop the
	// statistics for good.
	Fake->Conferences->AnswerStats(TStrongPtr<LibRtc::FRtcpStatsReport>());
	Platform->Tick();
	EXPECT_EQ(Fake->Conferences->StatsAsked, 2) << "due at once after a long wait";
	Fake->Conferences->AnswerStats(MakeStrong<FScriptedStatsReport>());
	// Measured from the last request, the ticks fall at 1, 4, 5 and 5.5 seconds. Exactly five
	// seconds are not yet enough, so only the last step, the one of 0.5, raises the expected count
	// from 2 to 3.
	const double Steps[] = {1.0, 3.0, 1.0, 0.5};
	int Expected = 2;
	for (double Step : Steps)
	{
		GRoomNow += Step;
		Platform->Tick();
		// Answered after each tick, so an open request can never be the reason why the next one is
		// missing.
		Fake->Conferences->AnswerStats(MakeStrong<FScriptedStatsReport>());
		if (Step == 0.5)
		{
			++Expected;
		}
		EXPECT_EQ(Fake->Conferences->StatsAsked, Expected) << "after " << Step;
	}
}

TEST_F(RTCRoomJoinTest, ARoomThatEndedAsksNoStatistics)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	// The request of the connection is answered first. Left open, it would hold back further
	// requests by itself, and the test would pass without proving anything about the end.
	Fake->Conferences->AnswerStats(MakeStrong<FScriptedStatsReport>());
	EndOnNextTick(Guardian->Context->ConferenceId);
	Platform->Tick();
	GRoomNow += 60.0;
	Platform->Tick();
	// Only the request made at connection: a minute after the end the tick asks for nothing.
	EXPECT_EQ(Fake->Conferences->StatsAsked, 1);
}

TEST_F(RTCRoomJoinTest, ALeaveGoesToTheLibraryAndCompletesAtTheEnd)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	Told.Lines.clear();
	// Empties the record of the calls made during the connection, so the leave stands alone in it.
	Calls();
	const QNV_RTC_LeaveRoomOptions Leave{1, User, "R"};
	QNV_RTC_LeaveRoom(Rtc, &Leave, &Told, &OnLeft);
	// The first leave is still waiting for the end, so this one is answered at once with 9 and not
	// handed to the library, which sees a single LeaveConference.
	QNV_RTC_LeaveRoom(Rtc, &Leave, &Told, &OnLeft);
	EXPECT_EQ(Told.Lines, (std::vector<std::string>{"leave 9"})) << "the second at once";
	EXPECT_EQ(Calls(), (std::vector<std::string>{"LeaveConference"}));
	EndOnNextTick(Guardian->Context->ConferenceId);
	Platform->Tick();
	// The order is fixed: the Disconnected subscribers hear of the end before the leave that
	// caused it completes.
	EXPECT_EQ(Told.Lines, (std::vector<std::string>{"leave 9", "disconnected 0", "leave 0"}));
}

TEST_F(RTCRoomJoinTest, ALeaveWhileJoiningEndsTheJoinAsLeft)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom();
	JoinRoom();
	const QNV_RTC_LeaveRoomOptions Leave{1, User, "R"};
	QNV_RTC_LeaveRoom(Rtc, &Leave, &Told, &OnLeft);
	// Both the join and the leave now wait for the library's end; asking to leave does not
	// complete either of them.
	EXPECT_TRUE(Told.Lines.empty());
	EndOnNextTick(Guardian->Context->ConferenceId);
	Platform->Tick();
	// One end answers both requests, the join first. It fails with 13004, while the leave has
	// achieved its aim and gets 0.
	EXPECT_EQ(Told.Lines, (std::vector<std::string>{"join 13004", "leave 0"})) << "no Disconnected for a room that never connected";
}

TEST_F(RTCRoomJoinTest, ARefusedLeaveIsAnsweredWithTheMappedResult)
{
	Connected();
	Told.Lines.clear();
	// Scripts the answer to the next leave. A refused leave brings no end to wait for, so its
	// completion comes within the call, without a tick.
	Fake->Connections->LeaveResults.push_back(LibRtc::EResultCode::NotConnected);
	FCapturedLogLines Log;
	const QNV_RTC_LeaveRoomOptions Leave{1, User, "R"};
	QNV_RTC_LeaveRoom(Rtc, &Leave, &Told, &OnLeft);
	EXPECT_EQ(Told.Lines, (std::vector<std::string>{"leave " + std::to_string(QNV_NoConnection)}));
	// The log keeps the library's own number, 4007, while the application is given the mapped
	// QNV_NoConnection.
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCRoom failed to leave the room. Result=[ErrorCode=[4007]")) << Log.Text();
}

TEST_F(RTCRoomJoinTest, NoLineHoldsTheTicket)
{
	// The channel is shared by the whole process, so its level is remembered and restored; other
	// tests would otherwise run with the most detailed output.
	const uint8 Saved = LogQNVRTC.GetVerbosity();
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	// Captured from before the join and with the level already raised, so the detailed lines are
	// searched as well.
	FCapturedLogLines Log;
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	Arrive(*Guardian, {Remote});
	// An end with a reason text makes the run cover the join, an arrival and the closing lines,
	// not just the join where the ticket is used.
	EndOnNextTick(Guardian->Context->ConferenceId, 6003, u"kicked:by:server");
	Platform->Tick();
	LogQNVRTC.SetVerbosity(Saved);
	// The address stays recognisable up to the '?', and the query behind it is replaced as a
	// whole: "room?x=1" is logged as "room?<Redacted>".
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Log: RTCRoom JoinRoom. MsUrl=[wss://media.test/room?<Redacted>] LocalProductUserId=")) << Log.Text();
	EXPECT_EQ(Log.Text().find("ticket-secret"), std::string::npos);
	EXPECT_EQ(Log.Text().find("x=1"), std::string::npos) << "the address is redacted";
}
} // namespace
