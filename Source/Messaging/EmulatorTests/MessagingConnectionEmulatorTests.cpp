// The push connections against the emulator's messaging service, driven through the C interface's
// logins: what a product user's and an account's upgrade, CONNECT and SUBSCRIBE carry, and what
// the platform holds once the service confirms an account's connection.
#include "MessagingEmulatorSupport.h"

#include <filesystem>

using namespace MessagingEmulatorSupport;

namespace
{
TEST(MessagingConnectionAgainstEmulator, AProductUserConnectsWithItsTokenAndSubscribesOnceAtItsFirstHandler)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		FCapturedLogLines Log;
		const FConnectRecorder Login = LogInProductUser(Running, "openid-connecting");
		ASSERT_EQ(Login.Result, QNV_Success);
		const std::string User = UserText(Login.User);

		// Waits for the CONNECT frame instead of the default SUBSCRIBE: no handler exists yet, so
		// no SUBSCRIBE is sent and the default condition would run into its timeout.
		std::vector<FUpgrade> Seen = WaitForUpgrades(Running, "user", 1, [](const FUpgrade& Last) { return !Last.FrameOf("CONNECT").empty(); });
		ASSERT_EQ(Seen.size(), 1u);
		EXPECT_EQ(Seen[0].Path, "/messaging/v1/user/stomp");
		EXPECT_EQ(Seen[0].Query, "sandboxId=sandbox-1&deploymentId=deployment-1") << "the placeholders are filled ignoring case";
		EXPECT_EQ(Seen[0].TokenOwner, User) << "the Bearer is the one the emulator issued to this product user";
		EXPECT_EQ(Seen[0].Header("Authorization"), "Bearer <" + User + ">");
		// The newlines on both sides make this match a whole header line, not a longer value that
		// merely starts the same.
		EXPECT_NE(Seen[0].FrameOf("CONNECT").find("\nheart-beat:30000,30000\n"), std::string::npos) << Seen[0].FrameOf("CONNECT");
		EXPECT_TRUE(Seen[0].Subscriptions.empty()) << "no SUBSCRIBE before a handler";
		// The service having logged CONNECT does not mean the client has processed the answer, so
		// ticking continues until the component itself reports the user connected.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return UserMessaging(Running).IsUserConnected(Login.User); }));

		FReceived Received;
		const uint64 First = UserMessaging(Running).AddMessageHandler(Login.User, FString(u"game.one"), Received.Handler());
		const uint64 Second = UserMessaging(Running).AddMessageHandler(Login.User, FString(u"game.two"), Received.Handler());
		// Handler ids are non-zero and distinct, even for two handlers of the same user.
		EXPECT_NE(First, 0u);
		EXPECT_NE(Second, First);
		Seen = WaitForUpgrades(Running, "user", 1);
		// A second handler while the first SUBSCRIBE awaits its receipt sends no second one.
		for (int Tick = 0; Tick < 50; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		Seen = Upgrades(Running, "user");
		ASSERT_EQ(Seen.size(), 1u);
		// The subscription history gains an entry for each SUBSCRIBE, so a second one sent during
		// the ticks above would make the size 2.
		ASSERT_EQ(Seen[0].Subscriptions.size(), 1u);
		const FPairs& Subscribe = Seen[0].Subscriptions[0];
		EXPECT_EQ(ValueOf(Subscribe, "destination"), "/deployment-1/account/" + User);
		EXPECT_EQ(ValueOf(Subscribe, "x-zelk-allow-p2p"), "true");
		// Compares the order as well as the set of names: an extra, missing or moved header fails.
		EXPECT_EQ(NamesOf(Subscribe), (std::vector<std::string>{"x-zelk-allow-p2p", "id", "destination", "receipt"}));

		// The capture began before the login, so these checks cover the whole exchange: neither a
		// token nor the upgrade's query may reach the log.
		for (const std::string& Line : Log.Lines())
		{
			EXPECT_EQ(Line.find("qnvtok-"), std::string::npos) << Line;
			EXPECT_EQ(Line.find("sandboxId="), std::string::npos) << Line;
		}
		StopPlatform(Running);
	});
}

TEST(MessagingConnectionAgainstEmulator, AnAccountWithThePresenceScopeConnectsAndTheConfirmationGivesTheConnectionId)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		FCapturedLogLines Log;
		FLoginRecorder Recorder;
		FReceived Received;
		// A handler can be added for an account that has not logged in yet, and the non-zero id
		// shows that it was accepted.
		const std::string Account = LogInScopedAccount(Running, Recorder, "presence", QNV_AS_BasicProfile | QNV_AS_Presence,
			[&](QNV_ZelkAccountId Id) { EXPECT_NE(AccountMessaging(Running).AddMessageHandler(Id, FString(u"*"), Received.Handler()), 0u); });
		const QNV_ZelkAccountId Id = QNV_ZelkAccountId_FromString(Account.c_str());

		const std::vector<FUpgrade> Seen = WaitForUpgrades(Running, "account", 1);
		ASSERT_EQ(Seen.size(), 1u);
		EXPECT_EQ(Seen[0].Path, "/messaging/v1/account/stomp");
		EXPECT_EQ(Seen[0].TokenOwner, Account);
		EXPECT_EQ(Seen[0].Header("Zelk-Connect-Protocol"), "stomp");
		EXPECT_TRUE(Seen[0].HasHeader("Zelk-Connect-Device-Id"));
		// The second number is what the client wants to receive, so 0 asks the service for no
		// heart-beats, unlike the product user's connection with 30000 both ways.
		EXPECT_NE(Seen[0].FrameOf("CONNECT").find("\nheart-beat:30000,0\n"), std::string::npos) << Seen[0].FrameOf("CONNECT");
		ASSERT_EQ(Seen[0].Subscriptions.size(), 1u);
		// There is no leading slash here, whereas the product user's destination has one.
		EXPECT_EQ(ValueOf(Seen[0].Subscriptions[0], "destination"), "deployment-1/account/" + Account);
		// ValueOf returns "\x01" for a name that is not there, which keeps a missing header apart
		// from one with an empty value.
		EXPECT_EQ(ValueOf(Seen[0].Subscriptions[0], "receipt"), "\x01") << "the account's SUBSCRIBE asks no receipt";

		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !ConnectionIdOf(Running, Id).empty() && !Received.Lines.empty(); }));
		EXPECT_EQ(ConnectionIdOf(Running, Id).rfind("connection-", 0), 0u);
		// The confirmation reaches the "*" handler as an ordinary message, with an empty sender
		// and an empty object as payload.
		EXPECT_EQ(Received.Lines, std::vector<std::string>{"core.connect.v1.connected from= {}"});

		for (const std::string& Line : Log.Lines())
		{
			// The token is read from the platform, so this loop has to run before StopPlatform. An
			// empty token would be found in every line and fail the check, not slip through it.
			EXPECT_EQ(Line.find(CopyToken(Running, Id).Access), std::string::npos) << Line;
		}
		StopPlatform(Running);
	});
}

TEST(MessagingConnectionAgainstEmulator, TwoPlatformsSharingACacheDirectorySendTheSameDeviceId)
{
	EXPECT_SCENARIO([] {
		// The first platform has no cache directory (its account connection sends an empty id);
		// the two after it share one.
		FEmulatorPlatform Running = StartMessagingPlatform();
		const std::string Cache = std::string(std::getenv("QNV_TEST_TMP") ? std::getenv("QNV_TEST_TMP") : "/tmp") + "/messaging-cache-" + RunId();
		// Anything left in the directory is removed first, so the device id sent below cannot come
		// from earlier files.
		std::filesystem::remove_all(Cache);
		std::filesystem::create_directories(Cache);
		// Both copies start with Running's handle and platform pointer; the loop replaces these
		// two members in each before they are used.
		std::vector<FEmulatorPlatform> Sharing(2, Running);
		for (FEmulatorPlatform& Platform : Sharing)
		{
			QNV_Platform_Options Options = EmulatorPlatformOptions();
			// The option points into Cache, which therefore has to outlive the call that creates
			// the platform.
			Options.CacheDirectory = Cache.c_str();
			Platform.Handle = QNV_Platform_Create(&Options);
			ASSERT_NE(Platform.Handle, nullptr);
			Platform.Platform = PlatformFromHandle(Platform.Handle);
			ASSERT_TRUE(WaitForSdkConfig(Platform));
		}
		FLoginRecorder Recorders[3];
		LogInScopedAccount(Running, Recorders[0], "device-none");
		// All three platforms talk to one service with one connection log, so the expected count
		// grows 1, 2, 3. Waiting after each login fixes the order of the entries in Seen.
		WaitForUpgrades(Running, "account", 1);
		LogInScopedAccount(Sharing[0], Recorders[1], "device-first");
		WaitForUpgrades(Sharing[0], "account", 2);
		LogInScopedAccount(Sharing[1], Recorders[2], "device-second");
		const std::vector<FUpgrade> Seen = WaitForUpgrades(Sharing[1], "account", 3);
		ASSERT_EQ(Seen.size(), 3u);
		// The header is present but empty; Header would return "\x01" if it were missing.
		EXPECT_EQ(Seen[0].Header("Zelk-Connect-Device-Id"), "");
		const std::string Sent = Seen[1].Header("Zelk-Connect-Device-Id");
		// Checked before the comparison below, which would also pass if both platforms sent an
		// empty id.
		EXPECT_EQ(Sent.size(), 36u) << Sent;
		EXPECT_EQ(Seen[2].Header("Zelk-Connect-Device-Id"), Sent);
		// The two logins belong to different accounts, so the equal id follows the directory and
		// not the account.
		EXPECT_NE(Seen[1].TokenOwner, Seen[2].TokenOwner);
		for (FEmulatorPlatform& Platform : Sharing)
		{
			// The scenario's own strong reference goes first, so that it does not keep the
			// platform's object alive past the release of its handle.
			Platform.Platform.Reset();
			QNV_Platform_Release(Platform.Handle);
		}
		StopPlatform(Running);
		std::filesystem::remove_all(Cache);
	});
}

TEST(MessagingConnectionAgainstEmulator, AnAccountLoginWithoutThePresenceScopeOpensNoConnection)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		FLoginRecorder Recorder;
		const std::string Account = LogInScopedAccount(Running, Recorder, "noscope", QNV_AS_BasicProfile | QNV_AS_FriendsList);
		// The absence of a connection cannot be waited for, so a fixed number of ticks gives one
		// the chance to appear.
		for (int Tick = 0; Tick < 200; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_TRUE(Upgrades(Running, "account").empty());
		// An empty log alone would not rule out an attempt that failed before reaching the
		// service; the missing retry entry does so for a recorded failure.
		EXPECT_EQ(AccountMessaging(Running).FindRetryEntry(QNV_ZelkAccountId_FromString(Account.c_str())), nullptr);
		StopPlatform(Running);
	});
}
} // namespace
