// A session invite end to end: the owner's invite request, the service's trusted
// "matchmakinginvite" push to the invited user's messaging connection, the handler the login
// registered, the invite resolved into its session and the application's notification. One
// scenario per process.
#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "Misc/AccountIdRegistry.h"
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
// Each invite-received notification: "<local> <sender> <invite id>".
std::vector<std::string> ReceivedInvites;

// Flattens a notification into one line of text, so the scenario can compare the whole list at
// once: a second notification or a wrong user shows up as a mismatch. A null invite id becomes
// empty text, because appending a null pointer to a std::string is undefined.
void QNV_CALL OnSessionInviteReceived(const QNV_Sessions_SessionInviteReceivedCallbackInfo* Info)
{
	ReceivedInvites.push_back(UserText(Info->LocalUserId) + " " + UserText(Info->TargetUserId) + " " + (Info->InviteId ? Info->InviteId : ""));
}
} // namespace

TEST(SessionsInviteAgainstEmulator, APushedInviteIsResolvedAndNotifiedToItsRecipient)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		ServiceCall(Running, "sessions/reset");
		const QNV_ProductUserId Owner = LogInProductUser(Running, "sessions-inviter-" + RunId()).User;
		const QNV_ProductUserId Guest = LogInProductUser(Running, "sessions-invited-" + RunId()).User;
		// Both users' messaging connections subscribed before the push.
		ASSERT_EQ(WaitForUpgrades(Running, "user", 2).size(), 2u);
		const QNV_HSessions Sessions = QNV_Platform_GetSessionsInterface(Running.Handle);
		const QNV_Sessions_AddNotifySessionInviteReceivedOptions Notify{QNV_SESSIONS_ADDNOTIFYSESSIONINVITERECEIVED_API_LATEST};
		const uint64_t Id = QNV_Sessions_AddNotifySessionInviteReceived(Sessions, &Notify, nullptr, &OnSessionInviteReceived);
		ASSERT_NE(Id, 0u);

		// Invites are allowed while advertising, reading by id and joining through presence are
		// all off, so the invite is the one way in that these settings leave open.
		const std::string Public = R"({"deployment":"deployment-1","id":"party-1","bucket":"mode:1","settings":{"maxPublicPlayers":4,)"
			R"("allowInvites":true,"shouldAdvertise":false,"allowReadById":false,"allowJoinViaPresence":false,"allowJoinInProgress":false,)"
			R"("allowConferenceRoom":false,"checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},"totalPlayers":0,)"
			R"("openPublicPlayers":4,"publicPlayers":[],"started":false,"attributes":{}})";
		// The session is put straight into the service with Owner as its owner, so the invite
		// request below needs nothing but the id "party-1".
		ServiceCall(Running, "sessions/put", R"({"document":{"publicData":)" + Public + R"(},"lock":"lock-p","owner":")" + UserText(Owner) + "\"}");

		// The "Session Invite Received To" line checked further down is logged at Verbose, so the
		// level has to be raised before the invite arrives.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Verbose), QNV_Success);
		FCapturedLogLines Log;
		FSessionsInvitePlayerRequest Request;
		Request.SessionId = FString(u"party-1");
		Request.From = Owner;
		Request.To = Guest;
		// Shared with the completion, which holds its own reference. It starts as an error, so the
		// wait below cannot pass before the completion has written a result.
		auto Sent = std::make_shared<QNV_EResult>(QNV_UnexpectedError);
		const TStrongPtr<IPlatformInterface> Platform = Running.Platform->AsShared();
		ASSERT_TRUE(QueueSessionsTask(Platform, Owner, MakeSessionsTask(Platform, std::move(Request),
			FSessionSendInviteTask::FCompletion([Sent](const FBackendResultHolder& Holder) { *Sent = Holder.GetResultCode(); }))));
		// The answer to the send and the push to the guest are separate events, so both are
		// awaited and no order between them is assumed.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return *Sent == QNV_Success && !ReceivedInvites.empty(); })) << Log.Text();

		EXPECT_TRUE(Log.Contains("LogQNVSessions: Verbose: Session Invite Received To: " + Utf8Of(AbbreviateProductUserId(Guest))
			+ " From: " + Utf8Of(AbbreviateProductUserId(Owner)))) << Log.Text();
		// The invite was read back by its recipient, and the notification names the service's id.
		const std::vector<FLoggedRequest> Reads = LoggedRequests(Running, "/sessions/v1/deployment-1/invites/" + UserText(Guest) + "/");
		// Fatal on a mismatch, because Reads[0] is used next; more than one entry would mean the
		// invite was resolved twice.
		ASSERT_EQ(Reads.size(), 1u);
		// The read has to carry the guest's token, not the owner's, although both users are logged
		// in on the same platform.
		EXPECT_EQ(Reads[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, Guest));
		// The invite id is the path's last segment: a path ending in "/abc" gives "abc".
		const std::string InviteId = Reads[0].Path.substr(Reads[0].Path.rfind('/') + 1);
		EXPECT_EQ(ReceivedInvites, std::vector<std::string>({UserText(Guest) + " " + UserText(Owner) + " " + InviteId}));
		QNV_Sessions_RemoveNotifySessionInviteReceived(Sessions, Id);
		StopPlatform(Running);
	});
}
