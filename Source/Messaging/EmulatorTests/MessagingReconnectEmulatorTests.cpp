// A product user's connection lost and opened again against the emulator's messaging service, with
// short retry settings: the waits the code announced against when the next upgrade came, delivery
// across the reconnect, and the network status holding reconnects back.
#include "MessagingEmulatorSupport.h"

#include <chrono>

using namespace MessagingEmulatorSupport;

namespace
{
constexpr const char* ShortRetries = R"({"Messaging.Stomp": {"InitialRetryDelaySeconds": 1, "MaxRetryIntervalSeconds": 3}})";
constexpr const char* LostPrefix = "LogQNVMessaging: Warning: Lost connection to Stomp on '";

// Seconds since the epoch, as the emulator stamps its upgrades.
double WallNow()
{
	return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The wait of the last "will attempt to reconnect after" line; -1 when none.
double AnnouncedWait(const FCapturedLogLines& Log)
{
	double Wait = -1.0;
	const std::string Key = "will attempt to reconnect after ";
	for (const std::string& Line : Log.Lines())
	{
		const size_t At = Line.find(Key);
		if (At != std::string::npos)
		{
			Wait = std::stod(Line.substr(At + Key.size()));
		}
	}
	return Wait;
}

struct FConnectedUser
{
	QNV_ProductUserId User = nullptr;
	std::string Text;
	FReceived Received;
	uint64 Handler = 0;
};

FConnectedUser ConnectAndSubscribe(const FEmulatorPlatform& Running, const std::string& OpenId)
{
	FConnectedUser Out;
	const FConnectRecorder Login = LogInProductUser(Running, OpenId);
	EXPECT_EQ(Login.Result, QNV_Success);
	Out.User = Login.User;
	Out.Text = UserText(Login.User);
	Out.Handler = UserMessaging(Running).AddMessageHandler(Out.User, FString(u"game.count"), Out.Received.Handler());
	EXPECT_TRUE(TickUntil(Running.Handle, [&] {
		const TStrongPtr<FStompSubscription> Subscription = UserMessaging(Running).FindSubscription(Out.User);
		return Subscription && Subscription->GetState() == EStompSubscriptionState::Subscribed;
	}));
	return Out;
}

void PushCount(const FEmulatorPlatform& Running, const FConnectedUser& To, int Number)
{
	EXPECT_EQ(JsonCount(Messaging(Running, "push",
						  "{\"user\":\"" + To.Text + "\",\"type\":\"game.count\",\"payload\":" + std::to_string(Number) + "}"),
				  u"sent"),
		1);
}

bool Subscribed(const FEmulatorPlatform& Running, const FConnectedUser& User)
{
	const TStrongPtr<FStompSubscription> Subscription = UserMessaging(Running).FindSubscription(User.User);
	return Subscription && Subscription->GetState() == EStompSubscriptionState::Subscribed;
}

TEST(MessagingReconnectAgainstEmulator, MessagesBeforeADropAndAfterTheReconnectArriveOnceEachInOrder)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(ShortRetries);
		FConnectedUser Local = ConnectAndSubscribe(Running, "openid-numbered");
		PushCount(Running, Local, 1);
		PushCount(Running, Local, 2);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Local.Received.Lines.size() == 2; }));

		Messaging(Running, "drop", "{\"user\":\"" + Local.Text + "\",\"code\":1000,\"reason\":\"bye\"}");
		const std::vector<FUpgrade> Seen = WaitForUpgrades(Running, "user", 2);
		ASSERT_EQ(Seen.size(), 2u);
		EXPECT_EQ(Seen[1].Subscriptions.size(), 1u) << "the new connection subscribes once";
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Subscribed(Running, Local); }));
		PushCount(Running, Local, 3);
		PushCount(Running, Local, 4);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Local.Received.Lines.size() >= 4; }));
		for (int Tick = 0; Tick < 20; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_EQ(Local.Received.Lines, (std::vector<std::string>{"game.count from= 1", "game.count from= 2", "game.count from= 3", "game.count from= 4"}));

		// The handler's id outlived the lost connection: removing it now stops its delivery, while a
		// handler added after the reconnect keeps the subscription and still receives.
		FReceived Other;
		UserMessaging(Running).AddMessageHandler(Local.User, FString(u"game.*"), Other.Handler());
		EXPECT_TRUE(UserMessaging(Running).RemoveMessageHandler(&Local.Handler));
		EXPECT_EQ(Local.Handler, 0u);
		PushCount(Running, Local, 5);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !Other.Lines.empty(); }));
		EXPECT_EQ(Other.Lines, std::vector<std::string>{"game.count from= 5"});
		EXPECT_EQ(Local.Received.Lines.size(), 4u);
		EXPECT_EQ(Upgrades(Running, "user").back().Subscriptions.size(), 1u);
		StopPlatform(Running);
	});
}

TEST(MessagingReconnectAgainstEmulator, AFailedSubscribeDropsTheUsersEntryOnTheNextTick)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		FCapturedLogLines Log;
		const FConnectRecorder Login = LogInProductUser(Running, "openid-refused-subscribe");
		ASSERT_EQ(Login.Result, QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return UserMessaging(Running).IsUserConnected(Login.User); }));
		Messaging(Running, "fail-subscribe");
		FReceived Received;
		uint64 Id = UserMessaging(Running).AddMessageHandler(Login.User, FString(u"game.any"), Received.Handler());
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !UserMessaging(Running).FindConnection(Login.User); }));
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVMessaging: Log: Stomp subscription failed: ")) << Log.Text();
		EXPECT_FALSE(UserMessaging(Running).HasHandlerRecord(Id));
		StopPlatform(Running);
	});
}

TEST(MessagingReconnectAgainstEmulator, EachLossWaitsTheAnnouncedDelayAndRefusalsInARowGrowItUpToTheMaximum)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(ShortRetries);
		FCapturedLogLines Log;
		FConnectedUser Local = ConnectAndSubscribe(Running, "openid-backoff");

		// A close: the line announces a wait inside the jitter band of the first delay, and the next
		// upgrade comes no earlier.
		double Dropped = WallNow();
		Messaging(Running, "drop", "{\"user\":\"" + Local.Text + "\",\"code\":1000}");
		std::vector<FUpgrade> Seen = WaitForUpgrades(Running, "user", 2);
		ASSERT_EQ(Seen.size(), 2u);
		double Wait = AnnouncedWait(Log);
		EXPECT_GE(Wait, 0.8 - 0.05);
		EXPECT_LE(Wait, 1.25 + 0.05);
		EXPECT_GE(Seen[1].Time - Dropped, Wait - 0.05);
		EXPECT_TRUE(Log.HasLineStartingWith(LostPrefix + std::string("<Redacted>")) || Log.HasLineStartingWith(LostPrefix + std::string("wss://127.0.0.1:")))
			<< Log.Text();
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Subscribed(Running, Local); }));

		// An ERROR with a close after the connection was accepted is a loss too.
		Dropped = WallNow();
		Messaging(Running, "error", "{\"user\":\"" + Local.Text + "\",\"statusCode\":4003,\"close\":true}");
		Seen = WaitForUpgrades(Running, "user", 3);
		ASSERT_EQ(Seen.size(), 3u);
		Wait = AnnouncedWait(Log);
		EXPECT_GE(Wait, 0.8 - 0.05);
		EXPECT_LE(Wait, 1.25 + 0.05);
		EXPECT_GE(Seen[2].Time - Dropped, Wait - 0.05);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Subscribed(Running, Local); }));

		// Refused upgrades in a row: each gives the error line, and the gaps between upgrades grow
		// until they reach the maximum of 3 seconds.
		for (int Refusal = 0; Refusal < 4; ++Refusal)
		{
			Messaging(Running, "refuse", R"({"statusCode": 4001, "message": "refused"})");
		}
		Messaging(Running, "drop", "{\"user\":\"" + Local.Text + "\",\"code\":1000}");
		Seen = WaitForUpgrades(Running, "user", 8, [](const FUpgrade&) { return true; }, 30.0);
		ASSERT_EQ(Seen.size(), 8u);
		for (size_t Index = 3; Index < 7; ++Index)
		{
			EXPECT_TRUE(Seen[Index].bClosed) << Index;
		}
		std::vector<double> Gaps;
		for (size_t Index = 3; Index < 8; ++Index)
		{
			Gaps.push_back(Seen[Index].Time - Seen[Index - 1].Time);
		}
		// The gaps are measured, so only their lower bounds hold on a loaded machine: a late
		// reconnect lengthens a gap, never shortens one. The bands of each delay and their growth
		// are checked against the delay function itself (MessagingWireTests).
		EXPECT_GE(Gaps[0], 0.8 * 1.5 * 0.8 * 1.0 - 0.05) << "the first refused upgrade still waits the announced delay";
		for (const double Gap : Gaps)
		{
			EXPECT_GE(Gap, 0.8 * 1.0 - 0.05) << "never below the initial delay's band";
		}
		EXPECT_GE(Gaps.back(), 3.0 * 0.8 - 0.05) << "the maximum is reached";
		const std::vector<std::string> Lines = Log.Lines();
		for (const std::string& Line : Lines)
		{
			EXPECT_EQ(Line.find("sandboxId="), std::string::npos) << "the address's query stays out of the log: " << Line;
		}
		EXPECT_GE(std::count_if(Lines.begin(), Lines.end(),
					  [](const std::string& Line) { return Line.rfind("LogQNVMessaging: Error: Failed to connect to Stomp! ", 0) == 0; }),
			4);
		StopPlatform(Running);
	});
}

TEST(MessagingReconnectAgainstEmulator, ALossWhileOfflineWaitsForTheNetwork)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(ShortRetries);
		FCapturedLogLines Log;
		FConnectedUser Local = ConnectAndSubscribe(Running, "openid-offline");
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Offline), QNV_Success);
		Messaging(Running, "drop", "{\"user\":\"" + Local.Text + "\",\"code\":1000}");
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Log.HasLineContaining("- Network is disconnected! Will attempt to reconnect"); }));
		// Past the longest first wait (1.25 s): still no second upgrade.
		const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
		TickUntil(Running.Handle, [&] { return std::chrono::steady_clock::now() > Until; });
		EXPECT_EQ(Upgrades(Running, "user").size(), 1u);
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Online), QNV_Success);
		EXPECT_EQ(WaitForUpgrades(Running, "user", 2).size(), 2u);
		StopPlatform(Running);
	});
}
} // namespace
