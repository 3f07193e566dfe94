// A game process started by a launcher to accept a custom invite: each scenario's child process
// sets the launcher's four variables before its platform exists, as a launcher would. The invite
// addressed to P2 waits through P1's login and is accepted once P2 has logged in; a payload that is
// not Base64 leaves nothing pending. One scenario per process.
#include "CustomInvitesEmulatorSupport.h"
#include "Misc/Base64.h"

#include <cstdlib>

using namespace CustomInvitesEmulatorSupport;

namespace
{
void SetLauncherVariables(const std::string& From, const std::string& To, const std::string& Payload)
{
	ASSERT_EQ(setenv("QNV_INVITEID", "launch-invite", 1), 0);
	ASSERT_EQ(setenv("QNV_INVITEFROM", From.c_str(), 1), 0);
	ASSERT_EQ(setenv("QNV_ZELKUSERID", To.c_str(), 1), 0);
	ASSERT_EQ(setenv("QNV_PAYLOAD", Payload.c_str(), 1), 0);
}

std::string Base64Of(const std::string& Text)
{
	return Utf8Of(Base64Encode(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size())));
}

// Logs in the product user User through an OpenID account mapped to it.
QNV_ProductUserId LogInAs(const FEmulatorPlatform& Running, const std::string& User)
{
	const std::string Account = "openid-" + User;
	QnvAuth(Running, "map", R"({"provider":"openid","id":")" + Account + R"(","user":")" + User + R"("})");
	const FConnectRecorder Login = LogInProductUser(Running, Account, false);
	EXPECT_EQ(Login.Result, QNV_Success);
	EXPECT_EQ(UserText(Login.User), User);
	return Login.User;
}

TEST(CustomInvitesStartupAgainstEmulator, TheInviteOfTheLaunchIsAcceptedAfterItsUsersLogIn)
{
	EXPECT_SCENARIO([] {
		const std::string P1 = "puid-launch-p1-" + RunId();
		const std::string P2 = "puid-launch-p2-" + RunId();
		const std::string Document = R"({"from":")" + P1 + R"(","to":")" + P2 + R"(","productId":"product-1","sandboxId":null,)"
			+ R"("payload":{"version":1,"inviteId":"LAUNCH42","payloadString":"lobby 7"},"type":"com.zelkgames.p2p.custominvite"})";
		SetLauncherVariables(P1, P2, Base64Of(Document));
		FEmulatorPlatform Running = StartInvitesPlatform();
		ASSERT_TRUE(InvitesClient(Running).GetPendingStartupInvite().HasValue());
		FNotified Notified;
		Listen(Running, Notified);

		const QNV_ProductUserId User1 = LogInAs(Running, P1);
		TickSome(Running, 40);
		EXPECT_TRUE(Notified.Lines.empty()) << "addressed to P2";
		EXPECT_TRUE(InvitesClient(Running).GetPendingStartupInvite().HasValue());

		const QNV_ProductUserId User2 = LogInAs(Running, P2);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Notified.Lines.empty(); }, 10.0));
		TickSome(Running, 40);
		EXPECT_EQ(Notified.Lines, std::vector<std::string>({"accepted from=" + P1 + " to=" + P2 + " id=LAUNCH42 payload=lobby 7"}));
		EXPECT_FALSE(InvitesClient(Running).GetPendingStartupInvite().HasValue());
		EXPECT_EQ(Finalize(Running, User1, User2, "LAUNCH42"), QNV_NotFound) << "P1 received nothing";
		EXPECT_EQ(Finalize(Running, User2, User1, "LAUNCH42"), QNV_Success);
		StopPlatform(Running);
	});
}

TEST(CustomInvitesStartupAgainstEmulator, APayloadThatIsNotBase64LeavesNothingPending)
{
	EXPECT_SCENARIO([] {
		SetLauncherVariables("puid-launch-from", "puid-launch-to", "not*base64");
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartInvitesPlatform();
		EXPECT_TRUE(Log.Contains("LogQNVCustomInvites: Warning: Failed to decode the startup invite payload")) << Log.Text();
		EXPECT_FALSE(InvitesClient(Running).GetPendingStartupInvite().HasValue());
		StopPlatform(Running);
	});
}
} // namespace
