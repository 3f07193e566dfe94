// Sockets created, fed and released on the ticking thread, a threaded-tick function and a thread of
// the test's own, all while LibwebsocketsThread serves them. Run under ThreadSanitizer.
#include "CapturedLogLines.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "ThreadedTickWebSocketModule.h"
#include "WebSocketEmulatorSupport.h"
#include "WebSocketsModule.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class WebSocketsConcurrency : public WebSocketsAgainstEmulator
{
};

TEST_F(WebSocketsConcurrency, SocketsAreCreatedFedAndReleasedWhileTheServiceThreadRuns)
{
	constexpr int32 SocketCount = 6;
	constexpr int32 MessagesPerSocket = 20;
	std::vector<TStrongPtr<IWebSocket>> Sockets;
	std::vector<std::unique_ptr<FSocketEvents>> Events;
	for (int32 Index = 0; Index < SocketCount; ++Index)
	{
		Sockets.push_back(LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString()));
		Events.push_back(std::make_unique<FSocketEvents>());
		Events.back()->Bind(*Sockets.back());
		Sockets.back()->Connect();
	}
	// Two are released while they connect; they still connect and are served.
	Sockets[4] = TStrongPtr<IWebSocket>();
	Sockets[5] = TStrongPtr<IWebSocket>();

	std::atomic<int32> Ticks{0};
	TStrongPtr<IWebSocket> Ticked = LoadThreadedTickWebSocketModule().CreateWebSocket(
		[&Ticks](IWebSocket& Inner) {
			Inner.Send("tick", 4, false);
			Ticks.fetch_add(1);
			return 0.5;
		},
		WssUrl("/test/ws/echo"), TArray<FString>());
	FSocketEvents TickedEvents;
	TickedEvents.Bind(*Ticked);
	Ticked->Connect();

	ASSERT_TRUE(TickUntil([&] {
		for (const std::unique_ptr<FSocketEvents>& Record : Events)
		{
			if (Record->Connected == 0)
			{
				return false;
			}
		}
		return TickedEvents.Connected > 0;
	}));

	// A thread of our own queues binary frames on socket 0 while the ticking thread queues text.
	std::thread Producer([Socket = Sockets[0]] {
		for (int32 Index = 0; Index < MessagesPerSocket; ++Index)
		{
			Socket->Send("bin", 3, true);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	});
	for (int32 Round = 0; Round < MessagesPerSocket; ++Round)
	{
		for (int32 Index = 0; Index < 4; ++Index)
		{
			Sockets[Index]->SendText(FStringOf("m" + std::to_string(Round)));
		}
		FCoreTicker::GetCoreTicker()->Tick(0.001f);
	}
	Producer.join();
	// Released in the middle of its traffic: it is no longer the owner's, but stays served.
	Sockets[3] = TStrongPtr<IWebSocket>();

	ASSERT_TRUE(TickUntil([&] {
		for (int32 Index = 0; Index < 4; ++Index)
		{
			if (Events[Index]->Messages.size() < static_cast<size_t>(MessagesPerSocket * (Index == 0 ? 2 : 1)))
			{
				return false;
			}
		}
		return TickedEvents.Messages.size() >= 2;
	}, 15.0));
	// Each producer's frames come back in the order it queued them (binary frames reach the text
	// events too, decoded).
	for (int32 Index = 0; Index < 4; ++Index)
	{
		std::vector<std::string> Texts;
		int32 Binary = 0;
		for (const std::string& Message : Events[Index]->Messages)
		{
			if (Message == "bin")
			{
				++Binary;
			}
			else
			{
				Texts.push_back(Message);
			}
		}
		ASSERT_EQ(Texts.size(), static_cast<size_t>(MessagesPerSocket));
		for (int32 Round = 0; Round < MessagesPerSocket; ++Round)
		{
			EXPECT_EQ(Texts[Round], "m" + std::to_string(Round));
		}
		EXPECT_EQ(Binary, Index == 0 ? MessagesPerSocket : 0);
	}

	for (int32 Index = 0; Index < 3; ++Index)
	{
		Sockets[Index]->Close(1000, u"");
	}
	Ticked->Close(1000, u"");
	ASSERT_TRUE(TickUntil([&] {
		return Events[0]->FinalEvents() == 1 && Events[1]->FinalEvents() == 1 && Events[2]->FinalEvents() == 1
			&& TickedEvents.FinalEvents() == 1;
	}));
	Ticked = TStrongPtr<IWebSocket>();
	EXPECT_GT(Ticks.load(), 0);
}

// With the loop spinning (period 0) the service thread looks at the send queue while the ticking
// thread fills it; every frame must still leave. A lost writable request left a frame in the queue
// for good within a few hundred round trips.
TEST_F(WebSocketsConcurrency, EveryQueuedFrameLeavesWhileTheLoopSpins)
{
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	ASSERT_TRUE(InitializeConfigCache(
		FStringOf("[SDKConfig]\n[WebSockets.LibWebSockets]\nThreadTargetFrameTimeInSeconds=0\n")));
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 0; }));
	constexpr size_t RoundTrips = 1500;
	for (size_t Round = 0; Round < RoundTrips; ++Round)
	{
		Socket->SendText(u"r");
		ASSERT_TRUE(TickUntil([&] { return Events.Messages.size() > Round; }, 5.0)) << "round trip " << Round;
	}
	Socket->Close(1000, u"");
	TickUntil([&] { return Events.FinalEvents() > 0; });
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	ShutdownConfigCache();
}

// Threads that send at once on one socket share its send-queue limit: of frames of 64 KiB against a
// limit of 1 MiB exactly 16 are queued, however the threads interleave, and every other one is
// refused. A look at the queue followed by a separate add let two threads both take the last room.
TEST_F(WebSocketsConcurrency, ThreadsSendingAtOnceNeverQueuePastTheLimit)
{
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n[WebSockets.LibWebSockets]\nMaxQueuedSendBytes=1048576\n")));
	constexpr int32 Threads = 8;
	constexpr int32 FramesPerThread = 8;
	constexpr int32 FrameSize = 65536;
	const std::vector<uint8> Frame(FrameSize, 'x');
	for (int32 Round = 0; Round < 4; ++Round)
	{
		SCOPED_TRACE(Round);
		FCapturedLogLines Captured;
		// Never connected: nothing leaves the queue while the threads fill it.
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString());
		std::atomic<int32> Ready{0};
		std::vector<std::thread> Senders;
		for (int32 Index = 0; Index < Threads; ++Index)
		{
			Senders.emplace_back([&] {
				Ready.fetch_add(1);
				while (Ready.load() < Threads)
				{
				}
				for (int32 Count = 0; Count < FramesPerThread; ++Count)
				{
					Socket->Send(Frame.data(), FrameSize, true);
				}
			});
		}
		for (std::thread& Sender : Senders)
		{
			Sender.join();
		}
		const std::vector<std::string> Lines = Captured.Lines();
		const auto Refused = std::count_if(Lines.begin(), Lines.end(),
			[](const std::string& Line) { return Line.find("passes the limit of 1048576") != std::string::npos; });
		EXPECT_EQ(Threads * FramesPerThread - Refused, 1048576 / FrameSize) << "frames queued";
	}
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	ShutdownConfigCache();
}
