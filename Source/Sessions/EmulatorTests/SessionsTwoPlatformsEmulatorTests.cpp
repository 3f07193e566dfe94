// Two product users, each on a platform of its own in this process, through the C interface
// against the emulator's session service: P1 invites P2 into P1's session, P2 hears of it, reads
// the session from the invite, joins, finds the session by searching for itself, and P2's
// short-lived login runs out, which takes the user's invites, handler, presence roles and
// UI-event sessions with it. Every log line of the run is searched for the session's lock and
// the users' tokens. One scenario per process.
#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "ScenarioProcess.h"
#include "Sessions/SessionsClient.h"
#include "Sessions/SessionsTasks.h"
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
	std::vector<QNV_EResult> Found;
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

void QNV_CALL OnSessionsFound(const QNV_SessionSearch_FindCallbackInfo* Info)
{
	GSeen.Found.push_back(Info->ResultCode);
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

TEST(SessionsTwoPlatformsAgainstEmulator, AnInviteIsHeardReadJoinedFoundAndForgottenAtLogout)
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

		// P1 invites P2; the service pushes the invite and P2 reads it once.
		const QNV_Sessions_SendInviteOptions Send{1, "PARTY", P1, P2};
		QNV_Sessions_SendInvite(P1Sessions, &Send, nullptr, &OnInviteSent);
		ASSERT_TRUE(TickUntil(First.Handle, [&] {
			QNV_Platform_Tick(Second.Handle);
			return !GSeen.Sent.empty() && !GSeen.Invites.empty();
		})) << Log.Text();
		EXPECT_EQ(GSeen.Sent, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLoggedRequest> Invited = LoggedRequests(First, "/sessions/v1/deployment-1/sessions/party-1/invites/");
		ASSERT_EQ(Invited.size(), 1u);
		EXPECT_EQ(Invited[0].Method, "POST");
		EXPECT_EQ(Invited[0].Path, "/sessions/v1/deployment-1/sessions/party-1/invites/" + UserText(P2));
		EXPECT_EQ(Invited[0].Query, "from=" + UserText(P1));
		const std::vector<FLoggedRequest> Reads = LoggedRequests(First, "/sessions/v1/deployment-1/invites/" + UserText(P2) + "/");
		ASSERT_EQ(Reads.size(), 1u);
		const std::string InviteId = Reads[0].Path.substr(Reads[0].Path.rfind('/') + 1);
		EXPECT_EQ(GSeen.Invites, std::vector<std::string>{UserText(P2) + " from " + UserText(P1) + " " + InviteId});

		// P2 reads the session from the invite: the host address, and no "address" attribute.
		const QNV_Sessions_CopySessionHandleByInviteIdOptions ByInvite{1, InviteId.c_str()};
		QNV_HSessionDetails Details = nullptr;
		ASSERT_EQ(QNV_Sessions_CopySessionHandleByInviteId(P2Sessions, &ByInvite, &Details), QNV_Success);
		const QNV_SessionDetails_CopyInfoOptions InfoOptions{1};
		QNV_SessionDetails_Info* Info = nullptr;
		ASSERT_EQ(QNV_SessionDetails_CopyInfo(Details, &InfoOptions, &Info), QNV_Success);
		EXPECT_STREQ(Info->SessionId, "party-1");
		EXPECT_STREQ(Info->HostAddress, "10.0.0.5:7777");
		EXPECT_EQ(Info->NumOpenPublicConnections, 3u);
		EXPECT_EQ(Info->Settings->PermissionLevel, QNV_OSPF_JoinViaPresence);
		QNV_SessionDetails_Info_Release(Info);
		const QNV_SessionDetails_GetSessionAttributeCountOptions CountOptions{1};
		EXPECT_EQ(QNV_SessionDetails_GetSessionAttributeCount(Details, &CountOptions), 2u);
		QNV_SessionDetails_Attribute* Attribute = nullptr;
		const QNV_SessionDetails_CopySessionAttributeByKeyOptions Address{1, "address"};
		EXPECT_EQ(QNV_SessionDetails_CopySessionAttributeByKey(Details, &Address, &Attribute), QNV_NotFound);
		const QNV_SessionDetails_CopySessionAttributeByKeyOptions Map{1, "map"};
		ASSERT_EQ(QNV_SessionDetails_CopySessionAttributeByKey(Details, &Map, &Attribute), QNV_Success);
		EXPECT_STREQ(Attribute->Data->Value.AsUtf8, "dunes");
		QNV_SessionDetails_Attribute_Release(Attribute);
		QNV_SessionDetails_Release(Details);

		// P2 joins through the service's join request (the join flow is another change's).
		auto Joined = std::make_shared<QNV_EResult>(QNV_UnexpectedError);
		FSessionsJoinSessionRequest Join;
		Join.SessionId = FString(u"party-1");
		Join.UserId = P2;
		const TStrongPtr<IPlatformInterface> SecondPlatform = Second.Platform->AsShared();
		ASSERT_TRUE(QueueSessionsTask(SecondPlatform, P2, MakeSessionsTask(SecondPlatform, std::move(Join),
			FJoinSessionTask::FCompletion([Joined](const FBackendResultHolder& Holder) { *Joined = Holder.GetResultCode(); }))));
		ASSERT_TRUE(TickUntil(Second.Handle, [&] { return *Joined != QNV_UnexpectedError; }));
		ASSERT_EQ(*Joined, QNV_Success);

		// A search by P2 for P2's sessions, on P2's platform, finds the session with two open slots.
		QNV_HSessionSearch Search = nullptr;
		const QNV_Sessions_CreateSessionSearchOptions SearchOptions{1, 10};
		ASSERT_EQ(QNV_Sessions_CreateSessionSearch(P2Sessions, &SearchOptions, &Search), QNV_Success);
		const QNV_SessionSearch_SetTargetUserIdOptions Target{1, P2};
		ASSERT_EQ(QNV_SessionSearch_SetTargetUserId(Search, &Target), QNV_Success);
		const QNV_SessionSearch_FindOptions FindOptions{2, P2};
		QNV_SessionSearch_Find(Search, &FindOptions, nullptr, &OnSessionsFound);
		ASSERT_TRUE(TickUntil(Second.Handle, [&] { return !GSeen.Found.empty(); }));
		EXPECT_EQ(GSeen.Found, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(LoggedRequests(First, "/sessions/v1/deployment-1/filter/players/" + UserText(P2)).size(), 1u);
		const QNV_SessionSearch_GetSearchResultCountOptions Count{1};
		ASSERT_EQ(QNV_SessionSearch_GetSearchResultCount(Search, &Count), 1u);
		const QNV_SessionSearch_CopySearchResultByIndexOptions First0{1, 0};
		ASSERT_EQ(QNV_SessionSearch_CopySearchResultByIndex(Search, &First0, &Details), QNV_Success);
		ASSERT_EQ(QNV_SessionDetails_CopyInfo(Details, &InfoOptions, &Info), QNV_Success);
		EXPECT_STREQ(Info->SessionId, "party-1");
		EXPECT_EQ(Info->NumOpenPublicConnections, 2u);
		QNV_SessionDetails_Info_Release(Info);
		QNV_SessionDetails_Release(Details);
		QNV_SessionSearch_Release(Search);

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
