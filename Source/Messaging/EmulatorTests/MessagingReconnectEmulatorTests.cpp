// A product user's connection lost and opened again against the emulator's messaging service, with
// short retry settings: the waits the code announced and scheduled against when its next attempt
// came on its own clock, delivery across the reconnect, and the network status holding reconnects
// back.
#include "MessagingEmulatorSupport.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace MessagingEmulatorSupport;

namespace
{
constexpr const char* ShortRetries = R"({"Messaging.Stomp": {"InitialRetryDelaySeconds": 1, "MaxRetryIntervalSeconds": 3}})";
constexpr const char* LostPrefix = "LogQNVMessaging: Warning: Lost connection to Stomp on '";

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

// One reconnect as the client's own clock saw it: the wait its connection scheduled when a loss or
// a refused attempt reached it, and the time from then to the next attempt.
struct FRetry
{
	float Scheduled = 0.0f;
	double Waited = 0.0;
};

// Ticks the platform on the fake clock, Step seconds a tick, until Count further attempts have
// started after a loss or refusal (or a generous real-time bound passed), with Act run once before
// the first tick. Measured on the client's clock the waits are exact to a tick however loaded the
// machine: the connection's reconnect timer counts platform-clock time, which only the test moves.
std::vector<FRetry> TickThroughRetries(const FEmulatorPlatform& Running, const FConnectedUser& User, size_t Count,
	const std::function<void()>& Act)
{
	constexpr double Step = 0.01;
	std::vector<FRetry> Retries;
	const TStrongPtr<FStompConnection> Connection = UserMessaging(Running).FindConnection(User.User);
	EXPECT_TRUE(Connection);
	if (!Connection)
	{
		return Retries;
	}
	EStompConnectionState Seen = Connection->State;
	float Pending = Connection->RetryDelaySeconds;
	double LostAt = -1.0;
	float Scheduled = 0.0f;
	Act();
	const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	while (Retries.size() < Count && std::chrono::steady_clock::now() < Until)
	{
		PlatformFakes::FFakeClock::Advance(Step);
		QNV_Platform_Tick(Running.Handle);
		const EStompConnectionState Now = Connection->State;
		if (Now != Seen && (Now == EStompConnectionState::Reconnecting || Now == EStompConnectionState::ConnectFailed))
		{
			// The wait scheduled is the one the connection held before it handled the loss.
			LostAt = PlatformFakes::FFakeClock::Read();
			Scheduled = Pending;
		}
		else if (Now != Seen && Now == EStompConnectionState::Connecting && LostAt >= 0.0)
		{
			Retries.push_back({Scheduled, PlatformFakes::FFakeClock::Read() - LostAt});
			LostAt = -1.0;
		}
		Seen = Now;
		Pending = Connection->RetryDelaySeconds;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(Retries.size(), Count);
	for (const FRetry& Retry : Retries)
	{
		// The timer counts from the start of the tick that handled the loss.
		EXPECT_GE(Retry.Waited, Retry.Scheduled - Step - 1e-6) << "no attempt before its wait";
		EXPECT_LE(Retry.Waited, Retry.Scheduled + Step + 1e-6) << "the attempt comes at the first tick after its wait";
	}
	return Retries;
}

TEST(MessagingReconnectAgainstEmulator, EachLossWaitsTheAnnouncedDelayAndRefusalsInARowGrowItUpToTheMaximum)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(ShortRetries);
		FCapturedLogLines Log;
		FConnectedUser Local = ConnectAndSubscribe(Running, "openid-backoff");
		PlatformFakes::FFakeClock::Seconds = 1000.0;
		Running.Platform->SetClock(&PlatformFakes::FFakeClock::Read);

		// A close: the line announces the wait scheduled, inside the jitter band of the first delay,
		// and the next attempt comes when it has passed.
		std::vector<FRetry> Retries = TickThroughRetries(Running, Local, 1, [&] {
			Messaging(Running, "drop", "{\"user\":\"" + Local.Text + "\",\"code\":1000}");
		});
		ASSERT_EQ(Retries.size(), 1u);
		EXPECT_GE(Retries[0].Scheduled, 0.8f);
		EXPECT_LE(Retries[0].Scheduled, 1.25f);
		EXPECT_NEAR(AnnouncedWait(Log), Retries[0].Scheduled, 0.05 + 1e-6);
		EXPECT_TRUE(Log.HasLineStartingWith(LostPrefix + std::string("<Redacted>")) || Log.HasLineStartingWith(LostPrefix + std::string("wss://127.0.0.1:")))
			<< Log.Text();
		ASSERT_EQ(WaitForUpgrades(Running, "user", 2).size(), 2u);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Subscribed(Running, Local); }));

		// An ERROR with a close after the connection was accepted is a loss too, and the accepted
		// connection started the delays afresh.
		Retries = TickThroughRetries(Running, Local, 1, [&] {
			Messaging(Running, "error", "{\"user\":\"" + Local.Text + "\",\"statusCode\":4003,\"close\":true}");
		});
		ASSERT_EQ(Retries.size(), 1u);
		EXPECT_GE(Retries[0].Scheduled, 0.8f);
		EXPECT_LE(Retries[0].Scheduled, 1.25f);
		EXPECT_NEAR(AnnouncedWait(Log), Retries[0].Scheduled, 0.05 + 1e-6);
		ASSERT_EQ(WaitForUpgrades(Running, "user", 3).size(), 3u);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Subscribed(Running, Local); }));

		// Refused upgrades in a row: each gives the error line, and each wait grows by half, times
		// the jitter, up to the maximum of 3 seconds.
		for (int Refusal = 0; Refusal < 4; ++Refusal)
		{
			Messaging(Running, "refuse", R"({"statusCode": 4001, "message": "refused"})");
		}
		Retries = TickThroughRetries(Running, Local, 5, [&] {
			Messaging(Running, "drop", "{\"user\":\"" + Local.Text + "\",\"code\":1000}");
		});
		ASSERT_EQ(Retries.size(), 5u);
		EXPECT_GE(Retries[0].Scheduled, 0.8f);
		EXPECT_LE(Retries[0].Scheduled, 1.25f);
		for (size_t Index = 1; Index < Retries.size(); ++Index)
		{
			const float Before = Retries[Index - 1].Scheduled;
			const float Base = Before > 3.0f ? 3.0f : std::min(std::max(Before * 1.5f, 1.0f), 3.0f);
			const float Low = Before > 3.0f ? 3.0f : Base * 0.8f;
			const float High = Before > 3.0f ? 3.0f : Base * 1.25f;
			EXPECT_GE(Retries[Index].Scheduled, Low - 1e-4f) << Index;
			EXPECT_LE(Retries[Index].Scheduled, High + 1e-4f) << Index;
		}
		const std::vector<FUpgrade> Seen = WaitForUpgrades(Running, "user", 8);
		ASSERT_EQ(Seen.size(), 8u);
		for (size_t Index = 3; Index < 7; ++Index)
		{
			EXPECT_TRUE(Seen[Index].bClosed) << Index;
		}
		const std::vector<std::string> Lines = Log.Lines();
		for (const std::string& Line : Lines)
		{
			EXPECT_EQ(Line.find("sandboxId="), std::string::npos) << "the address's query stays out of the log: " << Line;
		}
		EXPECT_GE(std::count_if(Lines.begin(), Lines.end(),
					  [](const std::string& Line) { return Line.rfind("LogQNVMessaging: Error: Failed to connect to Stomp! ", 0) == 0; }),
			4);
		Running.Platform->SetClock(nullptr);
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
