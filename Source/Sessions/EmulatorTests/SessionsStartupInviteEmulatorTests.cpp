// A process started with a session invite in its four start-up parameters: the invite is read at
// start, and only its recipient's login fetches it from the emulator's session service and tells
// the application it was accepted. One scenario per child process, its parameters its own.
#include "CapturedLogLines.h"
#include "Logging/CoreLogChannels.h"
#include "MessagingEmulatorSupport.h"
#include "Misc/Base64.h"
#include "ScenarioProcess.h"
#include "Sessions/SessionsClient.h"
#include "qnv_sessions.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// Each invite-accepted notification: "<session id> <local> <sender> <invite id>".
std::vector<std::string> AcceptedInvites;

// Runs while the platform is ticked. A null session or invite id is recorded as empty text, since
// a std::string must not be built from a null pointer; the comparison in the test then fails
// readably.
void QNV_CALL OnStartupInviteAccepted(const QNV_Sessions_SessionInviteAcceptedCallbackInfo* Info)
{
	AcceptedInvites.push_back(std::string(Info->SessionId ? Info->SessionId : "") + " " + UserText(Info->LocalUserId) + " "
		+ UserText(Info->TargetUserId) + " " + (Info->InviteId ? Info->InviteId : ""));
}
} // namespace

TEST(SessionsStartupInviteAgainstEmulator, OnlyTheRecipientsLoginFetchesTheInviteAndAcceptsIt)
{
	EXPECT_SCENARIO([] {
		const std::string Sender = "0002eeee00000000000000000000e005";
		const std::string Recipient = "0002dddd00000000000000000000d004";
		// The ids that count are the ones in this document. The three plain variables below carry
		// different values on purpose: the request expected later names this recipient and
		// "inv-start", not "launch-1" or the "2222..." user.
		const std::string Document = R"({"from":")" + Sender + R"(","to":")" + Recipient
			+ R"(","productId":null,"sandboxId":"sb","payload":{"inviteId":"inv-start"},"type":"matchmakinginvite"})";
		// The environment has to be complete before the platform is created, because that is when
		// it is read. The last argument, 1, replaces any value inherited from the parent process.
		setenv("QNV_INVITEID", "launch-1", 1);
		setenv("QNV_INVITEFROM", "1111111111111111111111111111aaaa", 1);
		setenv("QNV_ZELKUSERID", "2222222222222222222222222222bbbb", 1);
		setenv("QNV_PAYLOAD", Utf8Of(Base64EncodeString(FStringOf(Document))).c_str(), 1);
		// The line checked after start is logged at Verbose while the platform starts, so both the
		// verbosity and the capture must be in place before that.
		LogQNVSessions.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartMessagingPlatform();
		EXPECT_TRUE(Log.Contains("LogQNVSessions: Verbose: Pending session invite found")) << Log.Text();
		ServiceCall(Running, "sessions/reset");
		const std::string Public = R"({"deployment":"deployment-1","id":"launch-session","bucket":"mode:1","settings":{"maxPublicPlayers":4,)"
			R"("allowInvites":true,"shouldAdvertise":false,"allowReadById":false,"allowJoinViaPresence":false,"allowJoinInProgress":false,)"
			R"("allowConferenceRoom":false,"checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},"totalPlayers":1,)"
			R"("openPublicPlayers":3,"publicPlayers":[")" + Sender + R"("],"started":false,"attributes":{}})";
		// The sender owns the session and is its one player, which leaves 3 of the 4 public places
		// open.
		ServiceCall(Running, "sessions/put", R"({"document":{"publicData":)" + Public + R"(},"owner":")" + Sender + "\"}");
		// The invite is stored under the id the payload names, and before any login, so that the
		// recipient's login has something to fetch.
		ServiceCall(Running, "sessions/invite", R"({"deployment":"deployment-1","sessionId":"launch-session","toAccountId":")" + Recipient
			+ R"(","fromAccountId":")" + Sender + R"(","inviteId":"inv-start"})");
		const QNV_HSessions Sessions = QNV_Platform_GetSessionsInterface(Running.Handle);
		const QNV_Sessions_AddNotifySessionInviteAcceptedOptions Notify{1};
		// Registered ahead of both logins, so an acceptance wrongly raised by the first one would
		// be seen too. An id of 0 would mean the registration failed.
		ASSERT_NE(QNV_Sessions_AddNotifySessionInviteAccepted(Sessions, &Notify, nullptr, &OnStartupInviteAccepted), 0u);
		const std::string Invites = "/sessions/v1/deployment-1/invites/";

		// Another user's login leaves the invite alone.
		QnvAuth(Running, "map", R"({"provider":"openid","id":"launch-sender","user":")" + Sender + "\"}");
		ASSERT_EQ(LogInProductUser(Running, "launch-sender", false).Result, QNV_Success);
		// There is no event to wait for when nothing should happen, so a fixed 50 ticks give a
		// mistaken request or notification time to show up.
		for (int Tick = 0; Tick < 50; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_TRUE(LoggedRequests(Running, Invites).empty());
		EXPECT_TRUE(AcceptedInvites.empty());

		QnvAuth(Running, "map", R"({"provider":"openid","id":"launch-recipient","user":")" + Recipient + "\"}");
		const QNV_ProductUserId Local = LogInProductUser(Running, "launch-recipient", false).User;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !AcceptedInvites.empty(); })) << Log.Text();
		EXPECT_EQ(AcceptedInvites, std::vector<std::string>({"launch-session " + Recipient + " " + Sender + " inv-start"}));
		const std::vector<FLoggedRequest> Reads = LoggedRequests(Running, Invites);
		// One read is expected for the whole run, so a fetch by the sender's login or a repeated
		// one fails here.
		ASSERT_EQ(Reads.size(), 1u);
		EXPECT_EQ(Reads[0].Method, "GET");
		EXPECT_EQ(Reads[0].Path, Invites + Recipient + "/inv-start");
		// The read carries the recipient's own access token.
		EXPECT_EQ(Reads[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, Local));
		FSessionsClient& Client = *static_cast<FSessionsClient*>(Running.Platform->GetSessions().Get());
		// Once accepted, the invite is no longer pending in the client.
		EXPECT_FALSE(Client.GetPendingStartupInvite().HasValue());
		StopPlatform(Running);
	});
}
