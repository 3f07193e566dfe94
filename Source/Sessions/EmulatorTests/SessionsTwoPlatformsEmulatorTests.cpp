// Two product users, each on a platform of its own in this process, through the C interface
// against the emulator's session service: P1 invites P2 into P1's session, P2 hears of it, and
// P2's short-lived login runs out, which takes the user's invites, handler, presence roles and
// UI-event sessions with it. Every log line of the run is searched for the session's lock and
// the users' tokens. (The invite read, joined and found is the lifecycle scenario's.) One
// scenario per process.
#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "ScenarioProcess.h"
#include "Sessions/SessionsClient.h"
#include "qnv_logging.h"
#include "qnv_sessions.h"

#include <memory>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
constexpr const char* PartyLock = "lock-party-3f9c2e";

struct FTwoPlatformsSeen
{
	std::vector<std::string> Invites;
	std::vector<QNV_EResult> Sent;
	std::vector<QNV_EResult> Queried;
};
FTwoPlatformsSeen GSeen;

void QNV_CALL OnInviteReceivedByP2(const QNV_Sessions_SessionInviteReceivedCallbackInfo* Info)
{
	GSeen.Invites.push_back(UserText(Info->LocalUserId) + " from " + UserText(Info->TargetUserId) + " " + (Info->InviteId ? Info->InviteId : ""));
}

void QNV_CALL OnInviteSent(const QNV_Sessions_SendInviteCallbackInfo* Info)
{
	GSeen.Sent.push_back(Info->ResultCode);
}

void QNV_CALL OnInvitesQueried(const QNV_Sessions_QueryInvitesCallbackInfo* Info)
{
	GSeen.Queried.push_back(Info->ResultCode);
}

// Another platform in this process, of the same library and settings as Running.
FEmulatorPlatform StartSecondPlatform(const FEmulatorPlatform& Running)
{
	FEmulatorPlatform Second = Running;
	const QNV_Platform_Options Options = EmulatorPlatformOptions();
	Second.Handle = QNV_Platform_Create(&Options);
	EXPECT_NE(Second.Handle, nullptr);
	Second.Platform = PlatformFromHandle(Second.Handle);
	EXPECT_TRUE(WaitForSdkConfig(Second));
	return Second;
}

FSessionsClient& SessionsOf(const FEmulatorPlatform& Running)
{
	return *static_cast<FSessionsClient*>(Running.Platform->GetSessions().Get());
}
} // namespace

TEST(SessionsTwoPlatformsAgainstEmulator, AnInviteHeardIsForgottenWhenTheLoginRunsOut)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform First = StartMessagingPlatform();
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Verbose), QNV_Success);
		ServiceCall(First, "sessions/reset");
		FEmulatorPlatform Second = StartSecondPlatform(First);
		const QNV_ProductUserId P1 = LogInProductUser(First, "sessions-p1-" + RunId()).User;
		// P2's token runs out a minute after its login, on P2's platform clock.
		HoldPlatformClock(Second);
		QnvAuth(Second, "answer", R"({"user_expires_in":61})");
		const QNV_ProductUserId P2 = LogInProductUser(Second, "sessions-p2-" + RunId()).User;
		ASSERT_EQ(WaitForUpgrades(First, "user", 2).size(), 2u);
		const std::vector<std::string> Tokens = {AccessTokenOf(First, P1), AccessTokenOf(Second, P2)};
		const QNV_HSessions P1Sessions = QNV_Platform_GetSessionsInterface(First.Handle);
		const QNV_HSessions P2Sessions = QNV_Platform_GetSessionsInterface(Second.Handle);
		const QNV_Sessions_AddNotifySessionInviteReceivedOptions Notify{1};
		ASSERT_NE(QNV_Sessions_AddNotifySessionInviteReceived(P2Sessions, &Notify, nullptr, &OnInviteReceivedByP2), 0u);

		// P1's session on the service, and P1's record of it.
		const std::string Public = R"({"deployment":"deployment-1","id":"party-1","bucket":"mode:1","settings":{"maxPublicPlayers":4,)"
			R"("allowInvites":true,"shouldAdvertise":false,"allowReadById":true,"allowJoinViaPresence":true,"allowJoinInProgress":false,)"
			R"("allowConferenceRoom":false,"checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},"totalPlayers":1,)"
			R"("openPublicPlayers":3,"publicPlayers":[")" + UserText(P1) + R"("],"started":false,)"
			R"("attributes":{"ADDRESS_s":"10.0.0.5:7777","MODE_l":2,"MAP_s":"dunes"}})";
		ServiceCall(First, "sessions/put",
			R"({"document":{"publicData":)" + Public + R"(},"lock":")" + PartyLock + R"(","owner":")" + UserText(P1) + "\"}");
		const TStrongPtr<FActiveSessionDetails> Record = SessionsOf(First).MakeNamedSession(FString(u"party"));
		Record->SetLocalUserId(P1);
		Record->SessionLock = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(PartyLock));
		Record->SessionState = QNV_OSS_Pending;
		Record->Details.SessionId = FString(u"party-1");
		Record->RegisteredPlayers.Add(ProductUserIdToString(P1));
		SessionsOf(First).AddNamedSession(Record);

		// P1 invites P2 (the name found ignoring case); the service pushes the invite and P2 reads it.
		const QNV_Sessions_SendInviteOptions Send{1, "PARTY", P1, P2};
		QNV_Sessions_SendInvite(P1Sessions, &Send, nullptr, &OnInviteSent);
		ASSERT_TRUE(TickUntil(First.Handle, [&] {
			QNV_Platform_Tick(Second.Handle);
			return !GSeen.Sent.empty() && !GSeen.Invites.empty();
		})) << Log.Text();
		EXPECT_EQ(GSeen.Sent, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLoggedRequest> Reads = LoggedRequests(First, "/sessions/v1/deployment-1/invites/" + UserText(P2) + "/");
		ASSERT_EQ(Reads.size(), 1u);
		std::string InviteId = Reads[0].Path.substr(Reads[0].Path.rfind('/') + 1);
		EXPECT_EQ(GSeen.Invites, std::vector<std::string>{UserText(P2) + " from " + UserText(P1) + " " + InviteId});

		// The same invite again is taken, and P2 keeps the newest of P1's invites; a product user the
		// backend does not know is refused as an invalid user.
		const QNV_ProductUserId Stranger = QNV_ProductUserId_FromString("0002ffff0000000000000000000000f9");
		const QNV_Sessions_SendInviteOptions ToStranger{1, "party", P1, Stranger};
		for (const QNV_Sessions_SendInviteOptions* Options : {&Send, &ToStranger})
		{
			QNV_Sessions_SendInvite(P1Sessions, Options, nullptr, &OnInviteSent);
		}
		ASSERT_TRUE(TickUntil(First.Handle, [&] { return GSeen.Sent.size() == 3; })) << Log.Text();
		EXPECT_EQ(GSeen.Sent, (std::vector<QNV_EResult>{QNV_Success, QNV_Success, QNV_InvalidUser}));
		const QNV_Sessions_QueryInvitesOptions Query{1, P2};
		QNV_Sessions_QueryInvites(P2Sessions, &Query, nullptr, &OnInvitesQueried);
		ASSERT_TRUE(TickUntil(Second.Handle, [&] { return !GSeen.Queried.empty(); })) << Log.Text();
		EXPECT_EQ(GSeen.Queried, std::vector<QNV_EResult>{QNV_Success});
		const QNV_Sessions_GetInviteCountOptions Pending{1, P2};
		EXPECT_EQ(QNV_Sessions_GetInviteCount(P2Sessions, &Pending), 1u);
		char Newest[QNV_SESSIONS_INVITEID_MAX_LENGTH + 1] = {};
		int32_t NewestLength = sizeof(Newest);
		const QNV_Sessions_GetInviteIdByIndexOptions AtFirst{1, P2, 0};
		ASSERT_EQ(QNV_Sessions_GetInviteIdByIndex(P2Sessions, &AtFirst, Newest, &NewestLength), QNV_Success);
		InviteId = Newest;

		// P2's login runs out: P2's invites, handler, presence roles and UI-event sessions go.
		FSessionsClient& P2Client = SessionsOf(Second);
		P2Client.AddNamedSession([&] {
			TStrongPtr<FActiveSessionDetails> Joined2 = P2Client.MakeNamedSession(FString(u"joined"));
			Joined2->SetLocalUserId(P2);
			Joined2->PresenceUsers.Add(P2);
			return Joined2;
		}());
		P2Client.StoreUiEventSession(P2, 77, MakeStrong<FSessionDetails>());
		ASSERT_NE(P2Client.FindInviteById(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(InviteId.c_str()))), nullptr);
		const uint64 HandlerId = P2Client.GetInviteHandlerId(P2);
		ASSERT_NE(HandlerId, 0u);
		ASSERT_TRUE(UserMessaging(Second).HasHandlerRecord(HandlerId));
		FConnectClient& Connect = Component(Second);
		Connect.Tick(2.5f);
		Connect.Tick(59.0f);
		ASSERT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Second), P2), QNV_LS_NotLoggedIn);
		EXPECT_EQ(P2Client.FindInviteById(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(InviteId.c_str()))), nullptr);
		const QNV_Sessions_GetInviteCountOptions InviteCount{1, P2};
		EXPECT_EQ(QNV_Sessions_GetInviteCount(P2Sessions, &InviteCount), 0u);
		EXPECT_EQ(P2Client.GetInviteHandlerId(P2), 0u);
		EXPECT_FALSE(UserMessaging(Second).HasHandlerRecord(HandlerId));
		EXPECT_FALSE(P2Client.GetPresenceSession(P2));
		EXPECT_FALSE(P2Client.FindSessionByUiEventId(77));

		// Nothing the run logged holds the lock or a token.
		const std::string Text = Log.Text();
		EXPECT_EQ(Text.find(PartyLock), std::string::npos);
		for (const std::string& Token : Tokens)
		{
			ASSERT_FALSE(Token.empty());
			EXPECT_EQ(Text.find(Token), std::string::npos);
		}
		Second.Platform.Reset();
		QNV_Platform_Release(Second.Handle);
		StopPlatform(First);
	});
}
