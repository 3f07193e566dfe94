// The client's local model and frame: records found by name ignoring case, the keep-alive block's
// schedule, the configured heartbeat interval, what a login and a logout change, and the dump.
#include "CapturedLogLines.h"
#include "Misc/ConfigCache.h"
#include "Misc/ConfigSection.h"
#include "Misc/ConfigValue.h"
#include "Platform/InvitePayload.h"
#include "SessionsTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SessionsTest;

namespace
{
// The time that ReadSessionClock reports, in seconds. The tests below share it and it keeps its
// value from one to the next, so a test that depends on time sets it before it builds a record.
double GSessionSeconds = 5000.0;
double ReadSessionClock()
{
	return GSessionSeconds;
}

TEST(SessionsClient, RecordsAreFoundByNameIgnoringCaseAndRemovalKeepsTheOrder)
{
	FSessionsPlatform Fixture;
	Fixture.AddSession(u"Alpha");
	Fixture.AddSession(u"Beta");
	Fixture.AddSession(u"Gamma");
	EXPECT_EQ(Utf8Of(Fixture.Client->FindNamedSession(FString(u"bETA"))->SessionName), "Beta");
	// "Bet" is the start of a stored name: a lookup has to match the whole name, and an empty name
	// matches none of them.
	EXPECT_FALSE(Fixture.Client->FindNamedSession(FString(u"Bet")));
	EXPECT_FALSE(Fixture.Client->FindNamedSession(FString()));

	Fixture.Client->RemoveNamedSession(FString(u"ALPHA"));
	const TArray<TStrongPtr<FActiveSessionDetails>>& Records = Fixture.Client->GetNamedSessions();
	ASSERT_EQ(Records.Num(), 2);
	// Removing the first of three has to shift the others down. Filling the gap with the last
	// record would give Gamma, Beta and fail here.
	EXPECT_EQ(Utf8Of(Records[0]->SessionName), "Beta");
	EXPECT_EQ(Utf8Of(Records[1]->SessionName), "Gamma");
}

TEST(SessionsClient, ScheduleWithResetClearsTheConsecutiveCountsAndMovesTheReferenceTime)
{
	GSessionSeconds = 100.0;
	// The new block reads the clock when it is built, so both of its times start at 100.
	FBackendDetails Sync(30.0, FSessionClock([] { return ReadSessionClock(); }));
	EXPECT_EQ(Sync.LastAttemptTime, 100.0);
	EXPECT_EQ(Sync.LastBackendSuccess, 100.0);
	Sync.NumConsecutiveFailures = 3;
	Sync.NumConsecutiveConnectionFailures = 2;
	Sync.NumTotalFailures = 7;
	GSessionSeconds = 110.0;
	// Without reset only the reference time moves: the clock's 110 plus the offset of -25 gives
	// 85. The last success stays at 100 and the run of failures at 3, so a negative offset brings
	// the next attempt nearer without claiming a success.
	Sync.Schedule(false, -25.0);
	EXPECT_EQ(Sync.LastAttemptTime, 85.0);
	EXPECT_EQ(Sync.LastBackendSuccess, 100.0);
	EXPECT_EQ(Sync.NumConsecutiveFailures, 3);
	// With reset and no offset both times become 110 and the two consecutive counts return to 0.
	// The total of 7 is a running sum and has to survive.
	Sync.Schedule(true, 0.0);
	EXPECT_EQ(Sync.LastAttemptTime, 110.0);
	EXPECT_EQ(Sync.LastBackendSuccess, 110.0);
	EXPECT_EQ(Sync.NumConsecutiveFailures, 0);
	EXPECT_EQ(Sync.NumConsecutiveConnectionFailures, 0);
	EXPECT_EQ(Sync.NumTotalFailures, 7);
}

TEST(SessionsClient, AConfigurationReloadChangesTheIntervalOfLaterRecordsOnly)
{
	FSessionsPlatform Fixture(u"[SessionsClient]\nHeartbeatIntervalSecs=12\n");
	EXPECT_EQ(Fixture.Client->GetHeartbeatIntervalSecs(), 12);
	const TStrongPtr<FActiveSessionDetails> Before = Fixture.AddSession(u"Before");
	// Edits the entry in the loaded configuration in place, so the assertion below stops the test
	// before the write if the key was not found.
	FConfigValue* Value = GConfig->FindSection(u"SessionsClient")->Find(FInternedName::FromWide(u"HeartbeatIntervalSecs"));
	ASSERT_NE(Value, nullptr);
	*Value = MakeConfigValue(FString(u"45"));
	Fixture.Client->LoadConfig();
	const TStrongPtr<FActiveSessionDetails> After = Fixture.AddSession(u"After");
	// A record carries its own interval from the time it was added, so the reload to 45 leaves the
	// earlier one at 12.
	EXPECT_EQ(Before->Sync.IntervalSeconds, 12.0);
	EXPECT_EQ(After->Sync.IntervalSeconds, 45.0);
}

TEST(SessionsClient, LoginRegistersTheInviteHandlerAndLogoutDropsTheUsersState)
{
	FSessionsPlatform Fixture;
	FSessionsClient& Client = *Fixture.Client;
	// The two numbers are the old and the new login status. As used in this test, 2 is logged in,
	// 1 a local profile and 0 logged out, so this is a login.
	Client.OnConnectLoginStatusChanged(Fixture.Local, 0, 2);
	const uint64 First = Client.GetInviteHandlerId(Fixture.Local);
	ASSERT_NE(First, 0u);
	ASSERT_EQ(Fixture.Messaging().Handlers.Num(), 1);
	EXPECT_EQ(Utf8Of(Fixture.Messaging().Handlers[0].Pattern), "matchmakinginvite");

	// Both users get a presence entry, an invite and a UI event, so that the logout below can be
	// checked for what it takes from one user and what it leaves to the other.
	const TStrongPtr<FActiveSessionDetails> Game = Fixture.AddSession(u"Game");
	Game->PresenceUsers.Add(Fixture.Local);
	Game->PresenceUsers.Add(Fixture.Other);
	Fixture.AddInvite(u"mine", Fixture.Local, u"s1");
	Fixture.AddInvite(u"theirs", Fixture.Other, u"s2");
	Client.StoreUiEventSession(Fixture.Local, 5, MakeStrong<FSessionDetails>());
	Client.StoreUiEventSession(Fixture.Other, 6, MakeStrong<FSessionDetails>());

	// A local profile changes nothing.
	Client.OnConnectLoginStatusChanged(Fixture.Local, 2, 1);
	EXPECT_TRUE(Client.FindInvite(Fixture.Local, FString(u"mine")));

	FCapturedLogLines Log;
	Client.OnConnectLoginStatusChanged(Fixture.Local, 2, 0);
	// The logout takes the user out of the session's presence set, yet the session record itself
	// has to stay.
	EXPECT_FALSE(Game->PresenceUsers.Contains(Fixture.Local));
	EXPECT_TRUE(Game->PresenceUsers.Contains(Fixture.Other));
	EXPECT_TRUE(Client.FindNamedSession(FString(u"Game")));
	EXPECT_FALSE(Client.FindInvite(Fixture.Local, FString(u"mine")));
	EXPECT_TRUE(Client.FindInvite(Fixture.Other, FString(u"theirs")));
	EXPECT_FALSE(Client.FindSessionByUiEventId(5));
	EXPECT_TRUE(Client.FindSessionByUiEventId(6));
	// The messaging side and the client's stored id are checked separately: the handler has to be
	// gone and the id has to read 0, which stands for no registration.
	EXPECT_EQ(Fixture.Messaging().Handlers.Num(), 0);
	EXPECT_EQ(Client.GetInviteHandlerId(Fixture.Local), 0u);

	// A second logout finds the zeroed id: the removal is refused.
	Client.OnConnectLoginStatusChanged(Fixture.Local, 2, 0);
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Session Invite Notification not unbound after log-out.")) << Log.Text();

	// Logging in again overwrites the stale id.
	Client.OnConnectLoginStatusChanged(Fixture.Local, 0, 2);
	EXPECT_NE(Client.GetInviteHandlerId(Fixture.Local), 0u);
	EXPECT_NE(Client.GetInviteHandlerId(Fixture.Local), First);
}

TEST(SessionsClient, LoginWithoutMessagingWarns)
{
	// The fixture only supplies a user id here; the client under test is the separate one made
	// below.
	FSessionsPlatform Fixture;
	// A client on no platform: no messaging component to ask.
	const TStrongPtr<FSessionsClient> Alone = MakeStrong<FSessionsClient>();
	Alone->SetSelf(Alone);
	FCapturedLogLines Log;
	Alone->OnConnectLoginStatusChanged(Fixture.Local, 0, 2);
	EXPECT_EQ(Alone->GetInviteHandlerId(Fixture.Local), 0u);
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Session Invite has no messaging component to use.")) << Log.Text();
}

// Keeps the Verbose lines of the two categories a dump writes to, in the order logged, so that
// whole dumps can be compared as lists without unrelated lines disturbing them.
std::vector<std::string> DumpLines(const FCapturedLogLines& Log)
{
	std::vector<std::string> Out;
	for (const std::string& Line : Log.Lines())
	{
		// With position 0, rfind can match only at the start of the line, so it works as a prefix
		// test.
		if (Line.rfind("LogQNVSessions: Verbose: ", 0) == 0 || Line.rfind("LogQNV: Verbose: ", 0) == 0)
		{
			Out.push_back(Line);
		}
	}
	return Out;
}

TEST(SessionsClient, DumpWritesTheRecordInOrderWithoutItsLock)
{
	FSessionsPlatform Fixture;
	// The clock has to be in place before AddSession, since the record's block takes its times
	// from it: 200 here, against 212.5 when the dump runs.
	Fixture.Client->SetClock(&ReadSessionClock);
	GSessionSeconds = 200.0;
	const TStrongPtr<FActiveSessionDetails> Game = Fixture.AddSession(u"Game", QNV_OSS_InProgress);
	Game->SessionLock = FString(u"secret-lock-value");
	// The two ids show both ways of shortening: this one of 32 characters prints as its first and
	// last three, 000...a01, while the five characters of the next print as s...t.
	Game->RegisteredPlayers.Add(FString(u"00000000000000000000000000000a01"));
	Game->RegisteredPlayers.Add(FString(u"short"));
	FSessionDetails& Details = Game->Details;
	Details.SessionId = FString(u"session-id");
	Details.HostAddr = FString(u"10.0.0.1:7777");
	Details.LastUpdated = 0;
	Details.NumOpenPublicConnections = 3;
	Details.Settings.BucketId = FString(u"mode:duel");
	Details.Settings.NumPublicConnections = 4;
	Details.Settings.bAllowJoinInProgress = true;
	Details.Settings.PermissionLevel = QNV_OSPF_InviteOnly;
	// One attribute for each of four value types: bool, integer, floating point and string. They
	// are dumped in the order put in, the 2.5 with two decimals. The 9 on the last has no name as
	// an advertisement value, so it prints as Unknown.
	Details.Settings.Attributes.Put(FString(u"ranked"), FAttributeEntry{FAttributeValue(true), QNV_SAAT_Advertise});
	Details.Settings.Attributes.Put(FString(u"level"), FAttributeEntry{FAttributeValue(int64(-7)), QNV_SAAT_DontAdvertise});
	Details.Settings.Attributes.Put(FString(u"ratio"), FAttributeEntry{FAttributeValue(2.5), QNV_SAAT_Advertise});
	Details.Settings.Attributes.Put(FString(u"map"), FAttributeEntry{FAttributeValue(FString(u"dust")), 9});
	Game->Sync.bUpdateInProgress = 2;
	GSessionSeconds = 212.5;

	// At Warning the category would drop Verbose lines, so the dump has to raise the level for its
	// own output and put it back afterwards.
	const PlatformTest::FScopedVerbosity Quiet(LogQNVSessions, EVerbosity::Warning);
	std::vector<std::string> Expected = {
		"LogQNVSessions: Verbose: dumping NamedSessionDetails: ",
		"LogQNVSessions: Verbose: \tSessionName: Game",
		"LogQNVSessions: Verbose: \tSessionLock: <Redacted>",
		"LogQNVSessions: Verbose: \tSessionState: QNV_OSS_InProgress",
		"LogQNVSessions: Verbose: \tRegisteredPlayers: ",
	};
	// The players in set order.
	for (const FString& Player : Game->RegisteredPlayers)
	{
		Expected.push_back("LogQNVSessions: Verbose: \t    " + std::string(Utf8Of(Player) == "short" ? "s...t" : "000...a01"));
	}
	const std::vector<std::string> Rest = {
		"LogQNVSessions: Verbose: dumping Session: ",
		"LogQNVSessions: Verbose: \tSessionId: session-id",
		"LogQNVSessions: Verbose: \tHostAddr: 10.0.0.1:7777",
		"LogQNVSessions: Verbose: \tLastUpdated: 0001.01.01-00.00.00",
		"LogQNVSessions: Verbose: \tNumOpenPublicConnections: 3",
		"LogQNVSessions: Verbose: dumping SessionSettings: ",
		"LogQNVSessions: Verbose: \tBucketId: mode:duel",
		"LogQNVSessions: Verbose: \tNumPublicConnections: 4",
		"LogQNVSessions: Verbose: \tbAllowJoinInProgress: true",
		"LogQNVSessions: Verbose: \tbInvitesAllowed: true",
		"LogQNVSessions: Verbose: \tbSanctionsEnabled: false",
		"LogQNVSessions: Verbose: \tPermissionLevel: QNV_OSPF_InviteOnly",
		"LogQNVSessions: Verbose: \tAttributes:",
		"LogQNVSessions: Verbose: \t\tranked=true QNV_SAAT_Advertise",
		"LogQNVSessions: Verbose: \t\tlevel=-7 QNV_SAAT_DontAdvertise",
		"LogQNVSessions: Verbose: \t\tratio=2.50 QNV_SAAT_Advertise",
		"LogQNVSessions: Verbose: \t\tmap=dust Unknown",
	};
	Expected.insert(Expected.end(), Rest.begin(), Rest.end());
	// The name is in upper case here: the record is found regardless, and the dump prints the
	// stored form, Game.
	QNV_Sessions_DumpSessionStateOptions Options{1, "GAME"};
	{
		// LogQNV below Verbose: no backend block.
		const PlatformTest::FScopedVerbosity General(LogQNV, EVerbosity::Log);
		FCapturedLogLines Log;
		ASSERT_EQ(QNV_Sessions_DumpSessionState(Fixture.Handle(), &Options), QNV_Success);
		EXPECT_EQ(DumpLines(Log), Expected);
		EXPECT_EQ(Log.Text().find("secret-lock-value"), std::string::npos);
	}
	// The category's own level came back.
	EXPECT_EQ(LogQNVSessions.GetVerbosity(), static_cast<uint8>(EVerbosity::Warning));

	const PlatformTest::FScopedVerbosity General(LogQNV, EVerbosity::Verbose);
	FCapturedLogLines Log;
	ASSERT_EQ(QNV_Sessions_DumpSessionState(Fixture.Handle(), &Options), QNV_Success);
	// The times are relative to 212.5: the last success at 200 is 12.50s ago, and an attempt due
	// 30 seconds after 200 is 17.50s ahead. The block follows the same session lines as before.
	const std::vector<std::string> Backend = {
		"LogQNV: Verbose: Backend: ",
		"LogQNV: Verbose: \tbUpdateInProgress: true (2)",
		"LogQNV: Verbose: \tbFullUpdateRequired: false",
		"LogQNV: Verbose: \tLastBackendSuccess: 12.50s ago",
		"LogQNV: Verbose: \tNextBackendAttempt: 17.50s from now",
		"LogQNV: Verbose: \tNumConsecutiveFailures: 0",
		"LogQNV: Verbose: \tNumTotalFailures: 0",
		"LogQNV: Verbose: \tNumConsecutiveConnectionFailures: 0",
		"LogQNV: Verbose: \tNumTotalConnectionFailures: 0",
		"LogQNV: Verbose: \tNumPendingAddRegistrants: 0",
		"LogQNV: Verbose: \tNumPendingRemoveRegistrants: 0",
	};
	Expected.insert(Expected.end(), Backend.begin(), Backend.end());
	EXPECT_EQ(DumpLines(Log), Expected);
}

TEST(SessionsClient, DumpOfARecordWithoutPlayersOrLock)
{
	FSessionsPlatform Fixture;
	// State 42 matches no enumerator, so it prints as Unknown. An unset lock prints as dots where
	// a set one is redacted, and an empty player set prints its count.
	Fixture.AddSession(u"Empty", 42);
	FCapturedLogLines Log;
	QNV_Sessions_DumpSessionStateOptions Options{1, "Empty"};
	ASSERT_EQ(QNV_Sessions_DumpSessionState(Fixture.Handle(), &Options), QNV_Success);
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Verbose: \tSessionLock: ...")) << Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Verbose: \tSessionState: Unknown")) << Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Verbose: \t    0 registered players")) << Log.Text();
}
} // namespace

namespace
{
TEST(SessionsInvitePayload, ReadsTheIdAndOptionalNamesOfAnObject)
{
	struct FCase
	{
		const char* Json;
		bool bRead;
		const char* From;
	};
	// The id has to be present and a string, though it may be empty. The names may be missing or
	// null, but a name of another type refuses the whole payload. An unknown key is ignored.
	const FCase Cases[] = {
		{"{\"inviteId\":\"i1\"}", true, nullptr},
		{"{\"inviteId\":\"i1\",\"fromDisplayName\":\"Ann\",\"toDisplayName\":null,\"extra\":1}", true, "Ann"},
		{"{\"inviteId\":\"\"}", true, nullptr},
		{"{\"inviteId\":7}", false, nullptr},
		{"{\"fromDisplayName\":\"Ann\"}", false, nullptr},
		{"{\"inviteId\":\"i1\",\"toDisplayName\":3}", false, nullptr},
		{"[\"inviteId\"]", false, nullptr},
		{"not json", false, nullptr},
		{"", false, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		FInvitePayload Payload;
		// A mark that shows whether a refused payload wrote anything. The row with a good id and a
		// numeric name matters most: the id must not be stored before the rest has been checked.
		Payload.InviteId = FString(u"before");
		ASSERT_EQ(ParseInvitePayload(BytesOf(Case.Json), Payload), Case.bRead) << Case.Json;
		if (!Case.bRead)
		{
			EXPECT_EQ(Utf8Of(Payload.InviteId), "before") << Case.Json;
			continue;
		}
		EXPECT_EQ(Payload.FromDisplayName.HasValue(), Case.From != nullptr) << Case.Json;
		if (Case.From)
		{
			EXPECT_EQ(Utf8Of(Payload.FromDisplayName.Get()), Case.From);
		}
		EXPECT_FALSE(Payload.ToDisplayName.HasValue()) << Case.Json;
	}
}

TEST(SessionsClient, APushedInviteIsLoggedAtVerboseAndItsPayloadCounted)
{
	FSessionsPlatform Fixture;
	Fixture.Client->OnConnectLoginStatusChanged(Fixture.Local, 0, 2);
	ASSERT_EQ(Fixture.Messaging().Handlers.Num(), 1);
	const PlatformTest::FScopedVerbosity Verbose(LogQNVSessions, EVerbosity::Verbose);
	FCapturedLogLines Log;
	FMessagingMessage Message;
	Message.FromId = Fixture.Other;
	Message.ToId = Fixture.Local;
	Message.MessageType = FString(u"matchmakinginvite");
	Message.Payload = FString(u"{\"inviteId\":\"inv-1\"}");
	Fixture.Messaging().Handlers[0].Handler.Invoke(Message);
	// The number in place of the string makes the parser refuse the message, which has to count as
	// one failed parse next to the one success.
	Message.Payload = FString(u"{\"inviteId\":1}");
	Fixture.Messaging().Handlers[0].Handler.Invoke(Message);
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Verbose: Session Invite Received To: " + Utf8Of(AbbreviateProductUserId(Fixture.Local))
				+ " From: " + Utf8Of(AbbreviateProductUserId(Fixture.Other))))
		<< Log.Text();
	EXPECT_EQ(Fixture.Usage(u"SessionInviteParsing", EApiUsageKind::Success), 1u);
	EXPECT_EQ(Fixture.Usage(u"SessionInviteParsing", EApiUsageKind::Failure), 1u);
}
} // namespace
