// The modules without a network: start and shut-down, what creation hands out, the state names of
// the log lines, and the hand-over queue between the ticking thread and the service thread.
#include "LwsQueue.h"
#include "LwsWebSocket.h"
#include "CapturedLogLines.h"
#include "LwsWebSocketsManager.h"
#include "Misc/ConfigCache.h"
#include "Modules/ModuleManager.h"
#include "ScenarioProcess.h"
#include "TestText.h"
#include "ThreadedTickWebSocketModule.h"
#include "WebSocketsModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

TEST(LwsWebSocketState, NamesOfTheLogLines)
{
	const std::pair<ELwsWebSocketState, const char*> Cases[] = {
		{ELwsWebSocketState::None, "None"},
		{ELwsWebSocketState::StartConnecting, "StartConnecting"},
		{ELwsWebSocketState::Connecting, "Connecting"},
		{ELwsWebSocketState::Connected, "Connected"},
		{ELwsWebSocketState::ClosingByRequest, "ClosingByRequest"},
		{ELwsWebSocketState::Closed, "Closed"},
		{ELwsWebSocketState::Error, "Error"},
		{static_cast<ELwsWebSocketState>(7), "Unknown"},
	};
	for (const auto& [State, Name] : Cases)
	{
		EXPECT_EQ(Utf8Of(FString(LexToString(State))), Name);
	}
}

class WebSocketsModuleLifecycle : public testing::Test
{
protected:
	void TearDown() override
	{
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("ThreadedTickWebSocket"));
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
	}
};

TEST_F(WebSocketsModuleLifecycle, StartServesShutdownClearsAndCreationBroadcasts)
{
	FWebSocketsModule& Module = LoadWebSocketsModule();
	EXPECT_EQ(GetWebSocketsModule(), &Module);
	ASSERT_NE(Module.GetManager(), nullptr);
	EXPECT_TRUE(Module.GetManager()->IsServing());

	std::vector<std::string> Seen;
	FWebSocketCreatedEvent::FDelegate Created;
	Created.BindLambda([&Seen](const TStrongPtr<IWebSocket>& Socket, const TArray<FString>& Protocols, const FString& Url) {
		Seen.push_back(Utf8Of(Url) + " " + std::to_string(Protocols.Num()) + (Socket ? " socket" : " none"));
	});
	Module.OnWebSocketCreated().Add(Created);
	TArray<FString> Protocols;
	Protocols.Add(FString());
	Protocols.Add(FString(u"v12.stomp"));
	EXPECT_TRUE(Module.CreateWebSocket(u"wss://example.test/", Protocols));
	EXPECT_TRUE(Module.CreateWebSocket(u"ws://example.test/", FString()));
	// The protocols as the caller gave them, the empty one included.
	EXPECT_EQ(Seen, (std::vector<std::string>{"wss://example.test/ 2 socket", "ws://example.test/ 0 socket"}));

	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	EXPECT_EQ(GetWebSocketsModule(), nullptr);
}

TEST_F(WebSocketsModuleLifecycle, ThreadedTickSocketsNeedTheWebSocketsModule)
{
	FThreadedTickWebSocketModule& Threaded = LoadThreadedTickWebSocketModule();
	EXPECT_FALSE(Threaded.CreateWebSocket([](IWebSocket&) { return WebSocketTickNotDue; }, u"wss://example.test/", FString(u"v12.stomp")));
	LoadWebSocketsModule();
	TStrongPtr<IWebSocket> Socket = Threaded.CreateWebSocket([](IWebSocket&) { return WebSocketTickNotDue; }, u"wss://example.test/", FString());
	ASSERT_TRUE(Socket);
	EXPECT_FALSE(Socket->IsConnected());
	EXPECT_FALSE(Socket->GetRemotePort().HasValue());
	EXPECT_FALSE(Socket->GetLocalPort().HasValue());
}

struct FQueueItem
{
	int32 Producer;
	int32 Sequence;
};

TEST(LwsQueueConcurrency, ManyProducersOneConsumerLoseNothingAndKeepEachProducersOrder)
{
	constexpr int32 Producers = 4;
	constexpr int32 PerProducer = 20000;
	TLwsQueue<FQueueItem> Queue;
	std::vector<std::thread> Threads;
	for (int32 Producer = 0; Producer < Producers; ++Producer)
	{
		Threads.emplace_back([&Queue, Producer] {
			for (int32 Sequence = 0; Sequence < PerProducer; ++Sequence)
			{
				Queue.Enqueue(std::make_unique<FQueueItem>(FQueueItem{Producer, Sequence}));
			}
		});
	}
	std::vector<int32> Next(Producers, 0);
	int32 Taken = 0;
	while (Taken < Producers * PerProducer)
	{
		if (std::unique_ptr<FQueueItem> Item = Queue.Dequeue())
		{
			ASSERT_EQ(Item->Sequence, Next[Item->Producer]);
			++Next[Item->Producer];
			++Taken;
		}
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_TRUE(Queue.IsEmpty());
	// Items left behind are freed with the queue.
	Queue.Enqueue(std::make_unique<FQueueItem>(FQueueItem{0, 0}));
}

namespace
{
double ProcessCpuSeconds()
{
	timespec Now{};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
	return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
}
} // namespace

// The service thread's pacing ("ThreadTargetFrameTimeInSeconds", "ThreadMinimumSleepTimeInSeconds")
// and its header buffer ("MaxHttpHeaderData") come from the settings the module starts with. A
// period that is not a number made the thread spin; one past a second (infinity: 35 minutes a
// sleep) held the module's shutdown as long, since the sleep cannot be cut short; a header buffer
// below zero became 4 GiB. Such a value is refused with a warning naming the key and the default
// kept: the thread, left alone for half a second, stays all but idle and stops at once. (A period
// of 0 spins on purpose, for the lowest latency, and is not a row here.)
TEST(WebSocketsModuleSettings, OutOfRangeValuesKeepTheDefaults)
{
	struct FCase
	{
		const char* Key;
		const char* Value;
		bool bRefused;
	};
	const FCase Cases[] = {
		{"ThreadTargetFrameTimeInSeconds", "0.01", false},
		{"ThreadTargetFrameTimeInSeconds", "nan", true},
		{"ThreadTargetFrameTimeInSeconds", "inf", true},
		{"ThreadTargetFrameTimeInSeconds", "5", true},
		{"ThreadMinimumSleepTimeInSeconds", "0.01", false},
		{"ThreadMinimumSleepTimeInSeconds", "inf", true},
		{"MaxHttpHeaderData", "65536", false},
		{"MaxHttpHeaderData", "-1", true},
		{"MaxHttpHeaderData", "99999999999", true},
		// The service thread's stack: 0 or below gives the default, anything under the platform's
		// minimum is raised to it, and the largest (past 32 bits: 2 GiB) is only address space. The
		// thread starts with each.
		{"ThreadStackSize", "0", false},
		{"ThreadStackSize", "-1", false},
		{"ThreadStackSize", "1", false},
		{"ThreadStackSize", "99999999999", false},
		// The queue limits: one read (64 KiB) to 1 GiB.
		{"MaxQueuedReceivedBytes", "1048576", false},
		{"MaxQueuedReceivedBytes", "100", true},
		{"MaxQueuedReceivedBytes", "-1", true},
		{"MaxQueuedSendBytes", "2000000000", true},
	};
	// One process for the table: each row starts the module from its settings and shuts it down
	// (its thread with it) before the next, so no row's thread is running while another is measured.
	EXPECT_SCENARIO([&Cases] {
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(std::string(Case.Key) + "=" + Case.Value);
			ASSERT_TRUE(InitializeConfigCache(FStringOf(std::string("[SDKConfig]\n[WebSockets.LibWebSockets]\n") + Case.Key + "=" + Case.Value + "\n")));
			FCapturedLogLines Log;
			FWebSocketsModule& Module = LoadWebSocketsModule();
			ASSERT_NE(Module.GetManager(), nullptr);
			EXPECT_TRUE(Module.GetManager()->IsServing());
			EXPECT_EQ(Log.HasLineContaining(Case.Key), Case.bRefused) << Log.Text();

			const double CpuBefore = ProcessCpuSeconds();
			std::this_thread::sleep_for(std::chrono::milliseconds(500));
			EXPECT_LT(ProcessCpuSeconds() - CpuBefore, 0.25);
			const auto Start = std::chrono::steady_clock::now();
			FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
			EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 2.0);
			FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
			ShutdownConfigCache();
		}
	});
}

// The idle policy every connection gets: a ping after "PingIntervalInSeconds" without a sign of
// life, the drop once "PingTimeoutInSeconds" more passed unanswered. A value outside a second to an
// hour is refused with a warning naming the key: 0 would switch the ping (and with it the only
// check of a peer with STOMP heart-beats off) away, and the library counts in 16 bits.
TEST_F(WebSocketsModuleLifecycle, PingSettingsMakeTheIdlePolicy)
{
	struct FCase
	{
		const char* Settings;
		int32 Ping;
		int32 HangUp;
		const char* RefusedKey;
	};
	const FCase Cases[] = {
		{"", 30, 60, nullptr},
		{"PingIntervalInSeconds=5\nPingTimeoutInSeconds=2\n", 5, 7, nullptr},
		{"PingIntervalInSeconds=3600\nPingTimeoutInSeconds=3600\n", 3600, 7200, nullptr},
		{"PingIntervalInSeconds=0\n", 30, 60, "PingIntervalInSeconds"},
		{"PingIntervalInSeconds=-5\nPingTimeoutInSeconds=10\n", 30, 40, "PingIntervalInSeconds"},
		{"PingTimeoutInSeconds=3601\n", 30, 60, "PingTimeoutInSeconds"},
		{"PingTimeoutInSeconds=99999999999\n", 30, 60, "PingTimeoutInSeconds"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Settings);
		ASSERT_TRUE(InitializeConfigCache(FStringOf(std::string("[SDKConfig]\n[WebSockets.LibWebSockets]\n") + Case.Settings)));
		FCapturedLogLines Log;
		FWebSocketsModule& Module = LoadWebSocketsModule();
		ASSERT_NE(Module.GetManager(), nullptr);
		const lws_retry_bo_t& Policy = Module.GetManager()->GetIdlePolicy();
		EXPECT_EQ(Policy.secs_since_valid_ping, Case.Ping);
		EXPECT_EQ(Policy.secs_since_valid_hangup, Case.HangUp);
		EXPECT_EQ(Log.HasLineContaining("out of range"), Case.RefusedKey != nullptr) << Log.Text();
		if (Case.RefusedKey != nullptr)
		{
			EXPECT_TRUE(Log.HasLineContaining(Case.RefusedKey)) << Log.Text();
		}
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
		ShutdownConfigCache();
	}
}
