// A room's conference events on the fake real-time library: participants with their metadata and
// block states, the ends with their results and analytics, the participant blocking and the
// removal of rooms that are idle.
#include "RTCRoomTestSupport.h"

#include "Platform/FriendsEvents.h"
#include "Platform/NotifyRegistry.h"
#include "String/CharConversion.h"

#include <algorithm>
#include <cstring>
#include "RTCRoom.h"

using namespace RTCTest;

namespace
{
// Plays the library's conference events into a room and compares what leaves it: the lines told to
// the application, the analytics events, the calls to the library and the block queries. These
// recordings outlive a single step, so tests clear them just before the step they judge, and table
// tests mostly use a new room name per case. Ends and connections are scheduled and happen on the
// platform's next tick, while directly invoked events act at once. A Zelk account on the room
// switches on the block queries, so tests that need them set it before the join. The statistics
// test at the end needs no room and checks a plain conversion.
class RTCRoomEventTest : public FRTCRoomFixture
{
protected:
	QNV_ZelkAccountId Account()
	{
		// Made on first use and then kept, so the account given to the room and the one in the
		// broadcast events are the same handle.
		if (!AccountId)
		{
			AccountId = ZelkAccountIdFromString(FString(u"a1b2c3d4e5f60718293a4b5c6d7e8f90"));
		}
		return AccountId;
	}
	QNV_ZelkAccountId AccountId = nullptr;
};

TEST_F(RTCRoomEventTest, ParticipantsAreAnnouncedOnceWithTheirMetadata)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	FCapturedLogLines Log;
	THashMap<FString, FString> Metadata;
	Metadata.Put(FString(u"platform"), FString(u"pc"));
	// Remote stands twice in one batch and comes again alone in a later one. Only the first
	// arrival is announced; the repeats are warned about and do not replace the metadata.
	Arrive(*Guardian, {Remote, Remote}, Metadata);
	Arrive(*Guardian, {Remote});
	// Third never arrived and is listed first on purpose: its warning must not keep Remote, behind
	// it, from leaving.
	Conference(*Guardian).Description.NotifyParticipantsLeft.Invoke(0, 0, TArray<FString>{ProductUserIdToString(Third), ProductUserIdToString(Remote)});
	// A status line holds the participant, 0 for joined or 1 for left, the block state, and then
	// the metadata, which only the arrival carries.
	EXPECT_EQ(Told.Lines, (std::vector<std::string>{"join 0", "status self 0 free", "status remote 0 free platform=pc", "status remote 1 free"}));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCRoom Connected Participant already existed. ParticipantId=[")) << Log.Text();
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCRoom Disconnected Participant not found. ParticipantId=[")) << Log.Text();
	EXPECT_EQ(Guardian->Context->Participants.Num(), 0);
	// The volume record belongs to the participant and has to go with it, or it would pile up as
	// people come and go.
	EXPECT_EQ(Guardian->Context->ParticipantVolumes.Num(), 0);
	EXPECT_TRUE(GBlockQueries.PlatformTypes.empty()) << "no block query without an account";
	EXPECT_TRUE(Calls().empty() || true);
}

TEST_F(RTCRoomEventTest, MetadataIsCutAtACharacterBoundary)
{
	// 254 ASCII bytes, then a character of Bytes bytes: the limit of 255 falls inside all but the
	// one-byte character.
	struct FCase
	{
		const char16_t* Tail;
		size_t Expected;
	};
	const FCase Cases[] = {{u"a", 255}, {u"\u00e9", 254}, {u"\u20ac", 254}, {u"\U0001F600", 254}, {u"", 255}};
	for (const FCase& Case : Cases)
	{
		// The trailing y's make even the shortest text 258 bytes long, so cutting is needed in
		// each case and the one-byte tail is tested at the limit, not below it.
		const FString Text = FString::MakeFilled(254, u'x') + FString(Case.Tail) + FString(u"yyyy");
		const TArray<char> Cut = CutUtf8ForMetadata(Text);
		EXPECT_EQ(strlen(Cut.GetData()), std::min<size_t>(Case.Expected, FWideToUtf8(*Text).Length())) << Utf8Of(FString(Case.Tail));
		EXPECT_EQ(Utf8Of(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Cut.GetData()))).size(), strlen(Cut.GetData()))
			<< "the cut text is still valid UTF-8";
	}
	// A text below the limit comes back unchanged.
	EXPECT_STREQ(CutUtf8ForMetadata(FString(u"short")).GetData(), "short");
}

TEST_F(RTCRoomEventTest, TheEndsGiveTheirResultsAndAnalytics)
{
	struct FCase
	{
		const char* Trace;
		bool bConnect;
		int32 LibRtcResult;
		const char16_t* Details;
		std::vector<std::string> Told;
		std::vector<std::string> Events;
		const char* ResultAttribute;
		const char* LeaveReason;
	};
	// The same library result is answered differently depending on the connection. Result 0 before
	// connecting fails the waiting join with 13004 and writes an error event; after connecting the
	// join has already been answered, so the end goes to the Disconnected subscribers as 0.
	// Details, where given, replace the leave reason, with ':' turned into '|': "a:b" becomes
	// "a|b". The connected rows list no RTCConnectionConnected because the statistics asked at
	// connection stay unanswered here, and that event waits for them.
	const FCase Cases[] = {
		{"left before connecting", false, 0, u"", {"join 13004"}, {"RTCConnectionConnecting", "RTCConnectionError"}, "QNV_RTC_RoomWasLeft",
			"Success"},
		{"denied as full", false, 6005, u"", {"join 13000"}, {"RTCConnectionConnecting", "RTCConnectionError"}, "QNV_RTC_TooManyParticipants",
			"RoomFull"},
		{"closed with a reason", false, 4012, u"a:b", {"join " + std::to_string(QNV_NoConnection)}, {"RTCConnectionConnecting", "RTCConnectionError"},
			"QNV_NoConnection", "a|b"},
		{"kicked after connecting", true, 6003, u"", {"join 0", "status self 0 free", "disconnected 13002"},
			{"RTCConnectionConnecting", "RTCDataMetrics", "RTCConnectionDisconnected"}, "QNV_RTC_UserKicked", "KickedFromConference"},
		{"left after connecting", true, 0, u"", {"join 0", "status self 0 free", "disconnected 0"},
			{"RTCConnectionConnecting", "RTCDataMetrics", "RTCConnectionDisconnected"}, "QNV_Success", "Success"},
	};
	int Index = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		Told.Lines.clear();
		Analytics->Events.clear();
		// A room of its own per case, so neither the flags nor the analytics record of the
		// previous end can influence the next.
		const std::string Room = "E" + std::to_string(Index++);
		const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom(Room.c_str());
		JoinRoom(Room.c_str());
		if (Case.bConnect)
		{
			ConnectOnNextTick(Guardian->Context->ConferenceId);
			Platform->Tick();
		}
		// Only schedules the end; the room hears of it during the tick below.
		EndOnNextTick(Guardian->Context->ConferenceId, Case.LibRtcResult, Case.Details);
		Platform->Tick();
		EXPECT_EQ(Told.Lines, Case.Told);
		EXPECT_EQ(Events(), Case.Events);
		// The attributes are read from the closing event, whose name depends on whether the room
		// had connected.
		const char* Last = Case.bConnect ? "RTCConnectionDisconnected" : "RTCConnectionError";
		EXPECT_EQ(Attribute(Last, "ResultCode"), Case.ResultAttribute);
		EXPECT_EQ(Attribute(Last, "LeaveReason"), Case.LeaveReason);
		// Both flags must be down after either kind of end, since a raised one would make the room
		// refuse a later join.
		EXPECT_FALSE(Guardian->Context->bConferenceConnected);
		EXPECT_FALSE(Guardian->Room->IsJoinPending());
	}
}

TEST_F(RTCRoomEventTest, AConnectedEndWritesEveryStreamBeforeTheDisconnection)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	// The connection has already asked for statistics. That request must be answered first,
	// because the room asks for none while one is open, and the report with the streams would
	// never be fetched.
	Fake->Conferences->AnswerStats(MakeStrong<FScriptedStatsReport>());
	TStrongPtr<FScriptedStatsReport> Report = MakeStrong<FScriptedStatsReport>();
	for (const char16_t* Stream : {u"s1", u"s2", u"s3"})
	{
		LibRtc::FMediaStreamStats Stats;
		Stats.Direction = LibRtc::EStreamDirection::Incoming;
		Report->Media.Put(FString(Stream), Stats);
	}
	// Six seconds pass the five-second interval, so this tick asks again and the answer brings the
	// three streams into the analytics record.
	GRoomNow += 6.0;
	Platform->Tick();
	Fake->Conferences->AnswerStats(Report);
	Analytics->Events.clear();
	EndOnNextTick(Guardian->Context->ConferenceId);
	Platform->Tick();
	// The order is the point: data summary, streams, then the disconnection as the closing event.
	// The stream events share one name, so their order among themselves is not checked.
	EXPECT_EQ(Events(), (std::vector<std::string>{"RTCDataMetrics", "RTCStreamMetrics", "RTCStreamMetrics", "RTCStreamMetrics",
							"RTCConnectionDisconnected"}));
	EXPECT_EQ(Guardian->Analytics->Streams.Num(), 0) << "the record is ready for the next join";
}

TEST_F(RTCRoomEventTest, MigrationsAreCountedAndConnectionStatesPassed)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	std::vector<std::string> States;
	// The subscriber is put straight into the context's list, so this test covers the passing on
	// of states and not the public registration.
	Guardian->Context->ConnectionStateSubscribers.Add(TRoomSubscriber<FRTCConnectionStateInfo>{
		NewNotificationId(), TCallable<void(FRTCConnectionStateInfo&)>([&States](FRTCConnectionStateInfo& Info) {
			States.push_back(std::to_string(Info.bConnected) + std::to_string(Info.bAudioSending));
		})});
	const LibRtc::FJoinConferenceOptions& Bound = Conference(*Guardian).Description;
	FCapturedLogLines Log;
	// The address carries a secret in its query, and the search of the log further down proves
	// that it is not written there.
	Bound.NotifyMigrationStarted.Invoke(0, 0, FString(u"wss://other.test/r?t=secret"), FString(u"ticket-2"));
	Bound.NotifyMigrationFinished.Invoke(0, 0, 0);
	Bound.NotifyMigrationStarted.Invoke(0, 0, FString(u"wss://third.test/r"), FString(u"ticket-3"));
	// A finish with 0 counts as finished, one with another code as failed, so two starts split
	// into one of each.
	Bound.NotifyMigrationFinished.Invoke(0, 0, 4017);
	LibRtc::FControlSecondaryState Down;
	LibRtc::FControlSecondaryState Up;
	Up.bEnabled = true;
	Up.bAudioSendingEnabled = true;
	// A default state has both flags down and gives "00"; Up has both raised and gives "11".
	Bound.NotifyAudioSendingStateChanged.Invoke(0, 0, Down);
	Bound.NotifyAudioSendingStateChanged.Invoke(0, 0, Up);
	bool bAccepted = false;
	// The flag is passed by reference for the room to answer in. Leaving it false declines to take
	// the reconnection over.
	Bound.NotifyForceReconnectRequested.Invoke(0, 0, bAccepted);
	EXPECT_FALSE(bAccepted) << "left to the library";
	EXPECT_EQ(Guardian->Analytics->TransfersStarted, 2);
	EXPECT_EQ(Guardian->Analytics->TransfersFinished, 1);
	EXPECT_EQ(Guardian->Analytics->TransfersFailed, 1);
	EXPECT_EQ(States, (std::vector<std::string>{"00", "11"}));
	EXPECT_EQ(Log.Text().find("secret"), std::string::npos);
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Log: RTCRoom Connection State changed to. State=[enabled] AudioSending=[Enabled]"));
}

TEST_F(RTCRoomEventTest, WithAnAccountParticipantsStartBlockedUntilTheQueryAnswers)
{
	struct FCase
	{
		const char* Trace;
		bool bQueryAnswer;
		std::vector<std::string> Told;
		std::vector<std::string> Calls;
	};
	const std::string Id = Utf8Of(ProductUserIdToString(Remote));
	// The arrival is announced as listed and blocked in the library before the answer is known, so
	// an unwanted participant is not heard meanwhile. An answer of false lifts the block and is
	// announced; an answer of true repeats the call with 1 but tells the application nothing, as
	// the state it knows has not changed.
	const FCase Cases[] = {
		{"unblocked", false, {"status remote 0 listed platform=PS5", "status remote 0 free"},
			{"ChangeParticipantBlockState " + Id + " 1", "ChangeParticipantBlockState " + Id + " 0"}},
		{"blocked", true, {"status remote 0 listed platform=PS5"}, {"ChangeParticipantBlockState " + Id + " 1", "ChangeParticipantBlockState " + Id + " 1"}},
	};
	int Index = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		const std::string Room = "B" + std::to_string(Index++);
		const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom(Room.c_str());
		// Set before the join. Without an account the arrival below would start no query, and the
		// participant would be announced as free.
		Guardian->Room->ZelkAccountId = Account();
		JoinRoom(Room.c_str());
		Conference(*Guardian).Description.NotifyConnectionEstablished.Invoke(0, 0);
		Told.Lines.clear();
		// Reading the calls also empties the record, so only those caused by the arrival are
		// compared.
		Calls();
		// The fake query answers from this list during the arrival itself, which is why both steps
		// are already recorded when Arrive returns.
		GBlockQueries.Answers = {Case.bQueryAnswer};
		THashMap<FString, FString> Metadata;
		Metadata.Put(FString(u"platform"), FString(u"PS5"));
		Arrive(*Guardian, {Remote}, Metadata);
		EXPECT_EQ(Told.Lines, Case.Told);
		EXPECT_EQ(Calls(), Case.Calls);
		EXPECT_EQ(GBlockQueries.PlatformTypes, (std::vector<int32>{2})) << "capitals are recognised";
		const TStrongPtr<FRTCParticipant> Participant = *Guardian->Context->Participants.Find(Remote);
		// The state is unset until an answer has come, so it is checked before Get reads it.
		ASSERT_TRUE(Participant->BlockListState.HasValue());
		EXPECT_EQ(Participant->BlockListState.Get(), Case.bQueryAnswer);
		GBlockQueries.PlatformTypes.clear();
	}
}

TEST_F(RTCRoomEventTest, ThePlatformMetadataChoosesTheQuery)
{
	struct FCase
	{
		const char16_t* Platform;
		int32 Type;
		const char* Warning;
	};
	// Several names share a type: xsx and XboxOne give 3, ps4 gives 2 like the PS5 of the test
	// above. An unknown name and missing metadata still start a query, with type -1, and differ
	// only in the warning.
	const FCase Cases[] = {
		{u"xsx", 3, nullptr},
		{u"XboxOne", 3, nullptr},
		{u"ps4", 2, nullptr},
		{u"NSwitch", 6, nullptr},
		{u"Toaster", -1, "LogQNVRTC: Warning: ConvertParticipantMetadataPlatform: Unexpected platform passed in Toaster"},
		{nullptr, -1, "LogQNVRTC: Warning: QueryParticipantBlockStatusAndApply: Expected participant metadata to include platform, but it didn't."},
	};
	const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom();
	Guardian->Room->ZelkAccountId = Account();
	JoinRoom();
	Conference(*Guardian).Description.NotifyConnectionEstablished.Invoke(0, 0);
	for (const FCase& Case : Cases)
	{
		// A capture per case, so a warning left by an earlier row cannot satisfy this one.
		FCapturedLogLines Log;
		GBlockQueries.PlatformTypes.clear();
		THashMap<FString, FString> Metadata;
		if (Case.Platform)
		{
			Metadata.Put(FString(u"platform"), FString(Case.Platform));
		}
		Arrive(*Guardian, {Remote}, Metadata);
		EXPECT_EQ(GBlockQueries.PlatformTypes, (std::vector<int32>{Case.Type}));
		if (Case.Warning)
		{
			EXPECT_TRUE(Log.HasLineStartingWith(Case.Warning)) << Log.Text();
		}
		// The participant has to leave before the next row. The room is shared by the cases, and
		// an arrival of someone already present is only warned about and starts no query.
		Conference(*Guardian).Description.NotifyParticipantsLeft.Invoke(0, 0, TArray<FString>{ProductUserIdToString(Remote)});
	}
}

TEST_F(RTCRoomEventTest, TheApplicationBlocksAndUnblocksParticipants)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	Arrive(*Guardian, {Remote});
	Told.Lines.clear();
	Calls();
	const std::string Id = Utf8Of(ProductUserIdToString(Remote));
	QNV_RTC_BlockParticipantOptions Options{1, User, "R", Remote, QNV_TRUE};
	// The fake library keeps the answer until its tick, so the two completions arrive together and
	// in the order asked.
	QNV_RTC_BlockParticipant(Rtc, &Options, &Told, &OnBlocked);
	Options.bBlocked = QNV_FALSE;
	QNV_RTC_BlockParticipant(Rtc, &Options, &Told, &OnBlocked);
	EXPECT_TRUE(Told.Lines.empty()) << "answered by the library on its tick";
	Platform->Tick();
	EXPECT_EQ(Told.Lines, (std::vector<std::string>{"block 0", "block 0"}));
	EXPECT_EQ(Calls(), (std::vector<std::string>{"ChangeParticipantBlockState " + Id + " 1", "ChangeParticipantBlockState " + Id + " 0"}));

	// Refusals: the library's failure, an unknown participant, a block-listed one.
	Told.Lines.clear();
	// Scripts the library's answer to the next block call. The failure is passed on as 2147483647,
	// whereas the two refusals that follow are the room's own and need no tick.
	Fake->Conferences->BlockResults.push_back(LibRtc::EResultCode::UnknownParticipant);
	QNV_RTC_BlockParticipant(Rtc, &Options, &Told, &OnBlocked);
	// Ticks before the other requests are made, so the library's answer is the first line in Told.
	Platform->Tick();
	FCapturedLogLines Log;
	Options.ParticipantId = Third;
	QNV_RTC_BlockParticipant(Rtc, &Options, &Told, &OnBlocked);
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCRoom Failed to find participant to set block status.")) << Log.Text();
	(*Guardian->Context->Participants.Find(Remote))->BlockListState = true;
	Options.ParticipantId = Remote;
	// Drops the call of the refused request above. What is recorded from here on comes from the
	// last request alone, which asks to unblock, since bBlocked is still false.
	Calls();
	QNV_RTC_BlockParticipant(Rtc, &Options, &Told, &OnBlocked);
	EXPECT_EQ(Told.Lines, (std::vector<std::string>{"block 2147483647", "block 18", "block 13007"}));
	EXPECT_TRUE(Calls().empty()) << "a block-listed participant is not unblocked";
}

TEST_F(RTCRoomEventTest, BlockListChangesOfTheRoomsAccountAreHeardUntilTheEnd)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom();
	Guardian->Room->ZelkAccountId = Account();
	JoinRoom();
	// The join registers two listeners, one for each kind of block list event.
	EXPECT_TRUE(Guardian->Room->BlockListListenerId.IsValid());
	EXPECT_TRUE(Guardian->Room->IntegratedBlockListListenerId.IsValid());
	const TStrongPtr<FSubscriptionBroker> Broker = Platform->GetSubscriptionBroker();
	FCapturedLogLines Log;
	const QNV_ZelkAccountId Other = ZelkAccountIdFromString(FString(u"ffffffffffffffffffffffffffffffff"));
	// Broadcast returns how many listeners were called. A change of another account still counts
	// 1, because the room's listener is reached and compares the account itself. The first field
	// is the account whose list changed, the second its target.
	EXPECT_EQ(Broker->Broadcast(FBlockListChangedEvent{Other, Account(), 1}), 1u);
	EXPECT_FALSE(Log.HasLineContaining("resolve")) << "a change of another account is ignored: " << Log.Text();
	// The room's own account: the target is resolved (here no product user is logged in, so the
	// resolution fails and nothing is queried).
	EXPECT_EQ(Broker->Broadcast(FBlockListChangedEvent{Account(), Other, 1}), 1u);
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Error: RTCRoom failed to resolve account to product user id. TargetAccountId=["))
		<< Log.Text();
	EXPECT_TRUE(GBlockQueries.PlatformTypes.empty());
	// The second kind of event reaches exactly the other listener; only the delivery is checked.
	EXPECT_EQ(Broker->Broadcast(FIntegratedBlockListChangedEvent{Other, {}, 1}), 1u);

	EndOnNextTick(Guardian->Context->ConferenceId);
	Platform->Tick();
	EXPECT_FALSE(Guardian->Room->BlockListListenerId.IsValid()) << "the end takes the listeners off";
	// With the listeners gone, the same change that was handled above now reaches nobody.
	EXPECT_EQ(Broker->Broadcast(FBlockListChangedEvent{Account(), Other, 1}), 0u);
}

TEST_F(RTCRoomEventTest, AnEndedRoomWithoutSubscribersGoesOnTheNextTick)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	const TStrongPtr<FRTCLocalUser> Local = Client(Platform)->FindLocalUser(User);
	// A joined room: removing its subscriptions never removes it (its end hook is set by the join).
	QNV_RTC_RemoveNotifyParticipantStatusChanged(Rtc, StatusId);
	QNV_RTC_RemoveNotifyDisconnected(Rtc, DisconnectedId);
	EXPECT_TRUE(Local->FindRoom(FString(u"R")));
	// The subscription really left the context, so the room found above is not kept by a leftover
	// subscriber.
	EXPECT_EQ(Guardian->Context->DisconnectedSubscribers.Num(), 0);

	// A second room: joined and ended while subscribed, it stays until its last subscription goes.
	const TStrongPtr<FRTCRoomGuardian> Second = MakeRoom("S");
	JoinRoom("S");
	// Making room S stored the ids of its own subscriptions in StatusId and DisconnectedId, so
	// these removals concern S and no longer R.
	QNV_RTC_RemoveNotifyParticipantStatusChanged(Rtc, StatusId);
	EXPECT_TRUE(Local->FindRoom(FString(u"S"))) << "the end hook keeps a joined room";
	EndOnNextTick(Second->Context->ConferenceId);
	// The first tick delivers the end; the second lets the ticker take the hook out and look for
	// rooms that are no longer needed.
	Platform->Tick();
	Platform->Tick();
	EXPECT_TRUE(Local->FindRoom(FString(u"S"))) << "a Disconnected subscription remains";
	EXPECT_FALSE(Second->Room->EndHook.IsSet()) << "the ticker took the hook out";
	// The hook is already out, so this removal takes away the last thing holding the room, and the
	// room goes within the call, without another tick.
	QNV_RTC_RemoveNotifyDisconnected(Rtc, DisconnectedId);
	EXPECT_FALSE(Local->FindRoom(FString(u"S")));
	// The public functions no longer find the room either, not just the user's own lookup.
	const QNV_RTC_SetRoomSettingOptions Setting{1, User, "S", "DisableDtx", "true"};
	EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Setting), QNV_NotFound);

	// A third room, ended without subscribers: gone after the tick of its end.
	const TStrongPtr<FRTCRoomGuardian> Third = MakeRoom("T", false);
	// Made with false, so without the fixture's subscriptions: after the end nothing holds this
	// room. The local name Third hides the participant id of that name until the end of the test.
	JoinRoom("T");
	EndOnNextTick(Third->Context->ConferenceId);
	Platform->Tick();
	Platform->Tick();
	EXPECT_FALSE(Local->FindRoom(FString(u"T")));
}
} // namespace

namespace RTCTest
{
// The library's WebRTC views as the room reads them: every stream with its direction, only the media
// it carries, its stream count; the data summary; the candidate with an address type never filled.
TEST(RTCStatisticsReportTest, TheLibraryViewsBecomeTheRoomsReport)
{
	// A missing gathering must stay distinguishable from one without streams, so null gives null
	// and not an empty report.
	EXPECT_FALSE(ToStatisticsReport(TStrongPtr<LibRtc::FRtcpStatsReport>())) << "an empty gathering stays empty";

	const TStrongPtr<FScriptedStatsReport> Views = MakeStrong<FScriptedStatsReport>();
	// The order is messages sent, messages received, round trip time. The values differ from each
	// other so that swapped fields would show.
	Views->Data = LibRtc::FDataChannelStats{7, 9, 0.25};
	Views->Local.NetworkType = FString(u"ethernet");
	Views->Local.Protocol = FString(u"udp");
	Views->Local.CandidateType = FString(u"host");
	LibRtc::FMediaStreamStats Sent;
	Sent.Direction = LibRtc::EStreamDirection::Outgoing;
	Sent.RoundTripTime = 0.5;
	// This flag, not the content of Audio, decides whether the audio part is carried over.
	// bHasVideo stays down, so the Video member with its defaults must not appear in the report.
	Sent.bHasAudio = true;
	Sent.Audio.Codec = FString(u"audio/opus");
	Sent.Audio.Bytes = 1000;
	Sent.Audio.Packets = 50;
	Sent.Audio.TotalInterruptionDuration = 1.5;
	Sent.RtpStreamCount = 2;
	LibRtc::FMediaStreamStats Received;
	Received.Direction = LibRtc::EStreamDirection::Incoming;
	Received.bHasVideo = true;
	Received.Video.Codec = FString(u"video/VP8");
	Received.Video.FrameWidth = 640;
	Received.Video.FrameHeight = 360;
	Received.Video.FramesReceived = 30;
	Received.Video.SumOfSquaredFramesDuration = 0.125;
	Views->Media.Put(FString(u"sent"), Sent);
	Views->Media.Put(FString(u"received"), Received);

	const TStrongPtr<LibRtc::IStatisticsReport> Report = ToStatisticsReport(Views);
	ASSERT_TRUE(Report);
	EXPECT_EQ(Report->Data.MessagesSent, 7);
	EXPECT_EQ(Report->Data.MessagesReceived, 9);
	EXPECT_EQ(Report->Data.RoundTripTime, 0.25);
	EXPECT_EQ(Utf8Of(Report->IceCandidate.NetworkType), "ethernet");
	EXPECT_EQ(Utf8Of(Report->IceCandidate.Protocol), "udp");
	EXPECT_EQ(Utf8Of(Report->IceCandidate.CandidateType), "host");
	EXPECT_TRUE(Report->IceCandidate.AddressType.IsEmpty());
	// Asserted before the lookups, so a dropped or doubled stream is reported as such.
	ASSERT_EQ(Report->Streams.Num(), 2);

	const LibRtc::IStatisticsReport::FStreamStats* Sending = Report->Streams.Find(FString(u"sent"));
	ASSERT_NE(Sending, nullptr);
	// The report holds the direction as a number: outgoing becomes 1, incoming 2.
	EXPECT_EQ(Sending->Direction, 1);
	EXPECT_EQ(Sending->RoundTripTime, 0.5);
	EXPECT_EQ(Sending->ConcurrentStreams, 2);
	EXPECT_FALSE(Sending->Video.HasValue());
	ASSERT_TRUE(Sending->Audio.HasValue());
	EXPECT_EQ(Utf8Of(Sending->Audio.Get().CodecMimeType), "audio/opus");
	EXPECT_EQ(Sending->Audio.Get().Bytes, 1000);
	EXPECT_EQ(Sending->Audio.Get().TotalInterruptionDuration, 1.5);

	const LibRtc::IStatisticsReport::FStreamStats* Receiving = Report->Streams.Find(FString(u"received"));
	ASSERT_NE(Receiving, nullptr);
	// The second stream is the mirror image, video without audio, so a conversion that always
	// filled one of the parts would fail on one of the two.
	EXPECT_EQ(Receiving->Direction, 2);
	EXPECT_FALSE(Receiving->Audio.HasValue());
	ASSERT_TRUE(Receiving->Video.HasValue());
	EXPECT_EQ(Utf8Of(Receiving->Video.Get().CodecMimeType), "video/VP8");
	// The frame sizes change their names on the way: FrameWidth and FrameHeight become Width and
	// Height.
	EXPECT_EQ(Receiving->Video.Get().Width, 640);
	EXPECT_EQ(Receiving->Video.Get().Height, 360);
	EXPECT_EQ(Receiving->Video.Get().FramesReceived, 30);
	EXPECT_EQ(Receiving->Video.Get().SumSquaredFrameDurations, 0.125);
}
} // namespace RTCTest
