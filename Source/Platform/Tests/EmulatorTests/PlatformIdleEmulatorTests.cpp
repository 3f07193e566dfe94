// A logged-in player doing nothing, on a platform of every service: an account with the presence
// scope and a product user, both push connections up and confirmed, nothing in flight. Every thread of the library then sleeps
// until there is work: none may wake more than twice a second, whether the game ticks or not.
// The window is QNV_IDLE_WINDOW_SECONDS (2 s by default, so the suite stays quick; 10 s for a
// figure to quote); each thread's count is printed. And the game's idle tick, which visits every
// component, takes no heap block.
#include "MessagingEmulatorSupport.h"
#include "ScopedAllocationCounter.h"
#include "ThreadWakeups.h"
#include "TrackingAllocator.h"

#include <cstdlib>

using namespace MessagingEmulatorSupport;

namespace
{
double IdleWindowSeconds()
{
	const char* Text = std::getenv("QNV_IDLE_WINDOW_SECONDS");
	const double Seconds = Text != nullptr ? std::strtod(Text, nullptr) : 0.0;
	return Seconds > 0.0 ? Seconds : 2.0;
}

// Wake-ups per thread over the window while During runs; each printed as a line
// "[ wake-ups ] Phase: name (tid) N in W s".
void ExpectThreadsAsleep(const char* Phase, double Window, const std::function<void()>& During)
{
	const std::vector<FThreadWakeups> Counted = CountThreadWakeups(During);
	EXPECT_FALSE(Counted.empty()) << "the library has threads of its own";
	for (const FThreadWakeups& Thread : Counted)
	{
		std::printf("[ wake-ups ] %s: %s (%lld) %lld in %.1f s\n", Phase, Thread.Name.c_str(), static_cast<long long>(Thread.ThreadId),
			static_cast<long long>(Thread.Wakeups), Window);
		EXPECT_LE(static_cast<double>(Thread.Wakeups), 2.0 * Window) << Phase << ": " << Thread.Name;
	}
	std::fflush(stdout);
}

// An account with the presence scope and a product user, both push connections confirmed and
// every request of their logins answered.
struct FIdlePlayer
{
	QNV_ZelkAccountId Account = nullptr;
	QNV_ProductUserId User = nullptr;
};

FIdlePlayer LogInIdlePlayer(FEmulatorPlatform& Running, FLoginRecorder& Recorder, FReceived& Received, FReceived& UserReceived)
{
	FIdlePlayer Player;
	const std::string Account = LogInScopedAccount(Running, Recorder, "idle", QNV_AS_BasicProfile | QNV_AS_Presence,
		[&](QNV_ZelkAccountId Id) { EXPECT_NE(AccountMessaging(Running).AddMessageHandler(Id, FString(u"*"), Received.Handler()), 0u); });
	Player.Account = QNV_ZelkAccountId_FromString(Account.c_str());
	const FConnectRecorder Login = LogInProductUser(Running, "openid-idle");
	EXPECT_EQ(Login.Result, QNV_Success);
	Player.User = Login.User;
	EXPECT_NE(UserMessaging(Running).AddMessageHandler(Player.User, FString(u"game.idle"), UserReceived.Handler()), 0u);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] {
		return !ConnectionIdOf(Running, Player.Account).empty() && UserMessaging(Running).IsUserConnected(Player.User);
	}));
	// The user's SUBSCRIBE is answered by a receipt: settle until it and every login request are done.
	WaitForUpgrades(Running, "user", 1);
	TickUntil(Running.Handle, [] { return false; }, 1.0);
	return Player;
}

TEST(PlatformIdleAgainstEmulator, AnIdleTickOfALoggedInPlayerTakesNoHeapBlock)
{
	EXPECT_SCENARIO([] {
		// The counter counts through the tracking allocator, which must come before the library's.
		FTrackingAllocator::Install();
		FEmulatorPlatform Running = StartMessagingPlatform();
		FLoginRecorder Recorder;
		FReceived Received;
		FReceived UserReceived;
		const FIdlePlayer Player = LogInIdlePlayer(Running, Recorder, Received, UserReceived);
		ASSERT_NE(Player.User, nullptr);
		QNV_Platform_Tick(Running.Handle);
		constexpr int32 Ticks = 200;
		uint64 Blocks = 0;
		{
			const FScopedAllocationCounter Counter;
			for (int32 Tick = 0; Tick < Ticks; ++Tick)
			{
				QNV_Platform_Tick(Running.Handle);
			}
			Blocks = Counter.NumAllocations();
		}
		EXPECT_EQ(Blocks, 0u) << Blocks << " heap blocks in " << Ticks << " idle ticks";
		EXPECT_TRUE(UserMessaging(Running).IsUserConnected(Player.User));
		StopPlatform(Running);
	});
}

TEST(PlatformIdleAgainstEmulator, ALoggedInPlayerDoingNothingLeavesEveryLibraryThreadAsleep)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		FLoginRecorder Recorder;
		FReceived Received;
		FReceived UserReceived;
		const FIdlePlayer Player = LogInIdlePlayer(Running, Recorder, Received, UserReceived);
		ASSERT_NE(Player.User, nullptr);
		const double Window = IdleWindowSeconds();
		ExpectThreadsAsleep("not ticking", Window,
			[Window] { std::this_thread::sleep_for(std::chrono::duration<double>(Window)); });
		ExpectThreadsAsleep("ticking at 60 Hz", Window, [&Running, Window] {
			const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Window);
			while (std::chrono::steady_clock::now() < End)
			{
				QNV_Platform_Tick(Running.Handle);
				std::this_thread::sleep_for(std::chrono::microseconds(16667));
			}
		});
		EXPECT_TRUE(UserMessaging(Running).IsUserConnected(Player.User)) << "both connections stayed up";
		EXPECT_FALSE(ConnectionIdOf(Running, Player.Account).empty());
		StopPlatform(Running);
	});
}
} // namespace
