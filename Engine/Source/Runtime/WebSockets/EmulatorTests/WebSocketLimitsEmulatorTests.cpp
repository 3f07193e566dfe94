// The service thread's pace and the bounds of a socket against the backend emulator: an idle
// connection leaves the thread waiting, a peer that floods faster than the game ticks is cut off at
// the received-data limit, and the closing handshake carries only what a peer may receive.
#include "CapturedLogLines.h"
#include "Logging/CoreLogChannels.h"
#include "LwsWebSocketsManager.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "ProcessFootprint.h"
#include "WebSocketEmulatorSupport.h"
#include "WebSocketsModule.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
class WebSocketLimitsAgainstEmulator : public WebSocketsAgainstEmulator
{
protected:
	// A fresh "WebSockets" module with the given lines of section "WebSockets.LibWebSockets".
	void RestartWith(const std::string& Settings)
	{
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
		ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n[WebSockets.LibWebSockets]\n" + Settings)));
		LoadWebSocketsModule();
	}

	void TearDown() override
	{
		WebSocketsAgainstEmulator::TearDown();
		ShutdownConfigCache();
	}

	// A socket connected to the emulator's echo route (the connection named Name, unless empty),
	// every event recorded in Events; null when it did not connect.
	TStrongPtr<IWebSocket> ConnectToEcho(const std::string& Name, FSocketEvents& Events, bool bRawData = false)
	{
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(
			WssUrl("/test/ws/echo" + (Name.empty() ? std::string() : "?name=" + Name)), FString());
		Events.Bind(*Socket, bRawData);
		Socket->Connect();
		return TickUntil([&] { return Events.Connected > 0; }) ? Socket : TStrongPtr<IWebSocket>();
	}

	// The close frame the emulator received on the connection: "code/reason", or "none".
	std::string ReceivedClose(const std::string& Name)
	{
		rapidjson::Document Document;
		const rapidjson::Value* Connection = nullptr;
		if (!Control->FindConnection(Name, Document, Connection) || Connection == nullptr || !(*Connection)["close"].IsObject())
		{
			return "none";
		}
		const rapidjson::Value& Close = (*Connection)["close"];
		return (Close["code"].IsInt() ? std::to_string(Close["code"].GetInt()) : std::string("null")) + "/"
			+ Close["reason"].GetString();
	}
};

// With nothing in flight (no heart-beats at this level) the service thread waits on its sockets
// and the library's own timers (the ping is half a minute away): the loop period paces nothing, so
// over 2 s at 0.1 s the thread does not pass even once a second, let alone the 20 times a timed
// wait would, or the thousands of a loop that spins.
TEST_F(WebSocketLimitsAgainstEmulator, AnIdleConnectionLeavesTheServiceThreadAsleep)
{
	RestartWith("ThreadTargetFrameTimeInSeconds=0.1\n");
	FSocketEvents Events;
	TStrongPtr<IWebSocket> Socket = ConnectToEcho("idle", Events);
	ASSERT_TRUE(Socket);
	const FLwsWebSocketsManager* Manager = GetWebSocketsModule()->GetManager();
	const uint64 Before = Manager->GetLoopPasses();
	TickFor(2.0);
	const uint64 Passes = Manager->GetLoopPasses() - Before;
	EXPECT_LE(Passes, 2u) << Passes << " passes in 2 s";
	// The thread still answers at once when there is work: the echo comes back.
	Socket->SendText(u"still here");
	ASSERT_TRUE(TickUntil([&] { return !Events.Messages.empty(); }));
	Socket->Close(1000, u"");
	TickUntil([&] { return Events.FinalEvents() > 0; });
}

// A frame queued while the service thread waits out a long period wakes it: 100 round trips at a
// period of one second take far less than the 100 s they would if each waited for the period.
TEST_F(WebSocketLimitsAgainstEmulator, AFrameQueuedWhileTheThreadWaitsWakesIt)
{
	RestartWith("ThreadTargetFrameTimeInSeconds=1.0\n");
	FSocketEvents Events;
	TStrongPtr<IWebSocket> Socket = ConnectToEcho("", Events);
	ASSERT_TRUE(Socket);
	constexpr size_t RoundTrips = 100;
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	for (size_t Round = 0; Round < RoundTrips && std::chrono::steady_clock::now() < Deadline; ++Round)
	{
		Socket->SendText(u"r");
		TickUntil([&] { return Events.Messages.size() > Round; }, 5.0);
	}
	EXPECT_EQ(Events.Messages.size(), RoundTrips);
	Socket->Close(1000, u"");
	TickUntil([&] { return Events.FinalEvents() > 0; });
}

// 100 MB sent as fast as the emulator can while the game ticks five times a second: the socket
// holds at most its limit (1 MiB here) for the owner, then closes with 1008 and says why. The
// process does not grow by anything near the flood.
TEST_F(WebSocketLimitsAgainstEmulator, APeerFloodingFasterThanTheGameTicksIsClosedAtTheLimit)
{
	RestartWith("MaxQueuedReceivedBytes=1048576\n");
	FCapturedLogLines Captured;
	FSocketEvents Events;
	TStrongPtr<IWebSocket> Socket = ConnectToEcho("flood", Events, /*bRawData=*/true);
	ASSERT_TRUE(Socket);
	// The heap's live bytes, sampled at every tick: under ASan the process's resident size also
	// counts freed blocks held in quarantine, which a flood of frames fills whatever the client keeps.
	const int64 HeapBefore = TakeFootprint().CHeapBytes;
	int64 HeapPeak = HeapBefore;
	Control->Request("POST", "/__control/ws/flood/flood", "{\"bytes\": 100000000, \"size\": 65536}");
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	while (Events.FinalEvents() == 0 && std::chrono::steady_clock::now() < Deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		HeapPeak = std::max(HeapPeak, TakeFootprint().CHeapBytes);
		FCoreTicker::GetCoreTicker()->Tick(0.2f);
	}
	ASSERT_EQ(Events.Closes.size(), 1u) << Captured.Text();
	EXPECT_EQ(Events.Closes[0].Code, 1008);
	EXPECT_EQ(Events.Closes[0].Reason, "Received data limit exceeded");
	EXPECT_FALSE(Events.Closes[0].bWasClean);
	EXPECT_LT(Events.RawBytes, 100000000u) << Captured.Text();
	EXPECT_TRUE(Captured.HasLineContaining("pass the limit of 1048576: closing the connection with 1008")) << Captured.Text();
	EXPECT_LT(HeapPeak - HeapBefore, int64{48} << 20) << "heap bytes grown";
}

// An owner that queues faster than the connection writes fills the send queue up to its limit and
// no further: the frame past it is not queued, and the connection closes with 1008.
TEST_F(WebSocketLimitsAgainstEmulator, SendingPastTheSendQueueLimitClosesTheConnection)
{
	RestartWith("MaxQueuedSendBytes=65536\n");
	FCapturedLogLines Captured;
	// The closing steps' lines, for a failure's message.
	LogWebSockets.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
	FSocketEvents Events;
	TStrongPtr<IWebSocket> Socket = ConnectToEcho("sender", Events);
	ASSERT_TRUE(Socket);
	const std::vector<uint8> Frame(65536, 'x');
	for (int32 Index = 0; Index < 50; ++Index)
	{
		Socket->Send(Frame.data(), static_cast<int32>(Frame.size()), true);
	}
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	ASSERT_EQ(Events.Closes.size(), 1u);
	EXPECT_EQ(Events.Closes[0].Code, 1008);
	EXPECT_EQ(Events.Closes[0].Reason, "Send queue limit exceeded");
	EXPECT_FALSE(Events.Closes[0].bWasClean);
	EXPECT_TRUE(Captured.HasLineContaining("passes the limit of 65536: closing the connection")) << Captured.Text();
	// What the emulator read of the connection, for a failure's message: each frame as
	// "opcode/fin/size/text[/code/reason]".
	const auto EmulatorFrames = [&]
	{
		std::string Text;
		for (const std::string& Frame : Control->Frames("sender"))
		{
			Text += Frame.substr(0, 80) + "\n";
		}
		return Text;
	};
	EXPECT_TRUE(TickUntil([&] { return ReceivedClose("sender") != "none"; }))
		<< "frames at the emulator:\n" << EmulatorFrames() << Captured.Text();
	EXPECT_EQ(ReceivedClose("sender"), "1008/Send queue limit exceeded");
	LogWebSockets.RestoreDefault();
}

// A text frame the send-queue limit refuses is not reported as sent: OnTextSent tells the owner
// what went into the queue, and this one never did.
TEST_F(WebSocketLimitsAgainstEmulator, ATextRefusedAtTheSendQueueLimitIsNotReportedAsSent)
{
	RestartWith("MaxQueuedSendBytes=65536\n");
	FSocketEvents Events;
	TStrongPtr<IWebSocket> Socket = ConnectToEcho("refused", Events);
	ASSERT_TRUE(Socket);
	Socket->SendText(u"fits");
	Socket->SendText(FStringOf(std::string(65537, 'y')));
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	std::vector<size_t> SentSizes;
	for (const std::string& Text : Events.Sent)
	{
		SentSizes.push_back(Text.size());
	}
	EXPECT_EQ(SentSizes, std::vector<size_t>{4}) << "the sizes of the texts reported as sent";
	ASSERT_EQ(Events.Closes.size(), 1u);
	EXPECT_EQ(Events.Closes[0].Code, 1008);
	EXPECT_EQ(Events.Closes[0].Reason, "Send queue limit exceeded");
}

// What Close sends: only codes a peer may receive (the others as 1000), and a reason cut before the
// character that would pass the 123 bytes a close frame has room for.
TEST_F(WebSocketLimitsAgainstEmulator, CloseSendsOnlyCodesAPeerMayReceiveAndWholeCharacters)
{
	const std::u16string LongReason(100, u'\u00e9');  // 200 bytes of UTF-8
	struct FCase
	{
		int32 Code;
		std::u16string Reason;
		std::string Expected;
	};
	const FCase Cases[] = {
		{4000, u"bye", "4000/bye"},
		{1000, u"", "1000/"},
		{0, u"", "1000/"},
		{1005, u"x", "1000/x"},
		{1006, u"x", "1000/x"},
		{1015, u"x", "1000/x"},
		{70000, u"x", "1000/x"},
		{2999, u"x", "1000/x"},
		{1011, u"x", "1011/x"},
		{4000, LongReason, ""},
	};
	for (size_t Index = 0; Index < std::size(Cases); ++Index)
	{
		const FCase& Case = Cases[Index];
		SCOPED_TRACE(Case.Code);
		const std::string Name = "close-" + std::to_string(Index);
		FSocketEvents Events;
		TStrongPtr<IWebSocket> Socket = ConnectToEcho(Name, Events);
		ASSERT_TRUE(Socket);
		Socket->Close(Case.Code, FString(Case.Reason.c_str()));
		ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
		if (Case.Reason == LongReason)
		{
			// 61 whole characters (122 bytes): the 62nd would end past byte 123.
			std::string Expected = "4000/";
			for (int32 Count = 0; Count < 61; ++Count)
			{
				Expected += "\xc3\xa9";
			}
			EXPECT_EQ(ReceivedClose(Name), Expected);
		}
		else
		{
			EXPECT_EQ(ReceivedClose(Name), Case.Expected);
		}
	}
}

// A peer's close frame is answered with one of ours, completing the handshake the peer began.
TEST_F(WebSocketLimitsAgainstEmulator, APeersCloseIsAnswered)
{
	FSocketEvents Events;
	TStrongPtr<IWebSocket> Socket = ConnectToEcho("answered", Events);
	ASSERT_TRUE(Socket);
	Control->CloseConnection("answered", 4001, "going");
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	ASSERT_EQ(Events.Closes.size(), 1u);
	EXPECT_EQ(Events.Closes[0].Code, 4001);
	EXPECT_TRUE(TickUntil([&] { return ReceivedClose("answered") != "none"; }, 5.0));
	EXPECT_EQ(ReceivedClose("answered").substr(0, 5), "4001/") << "the close frame goes back with the peer's code";
}

// The ping keeps a live connection open and finds a dead one: with a ping after 1 s without a sign
// of life and 1 s more for its answer, a peer that answers is pinged again and again (a second ping
// only goes out once the first was answered, else the connection would already be gone), and one
// that then goes silent is dropped, reported as an abnormal closure that names the cause.
TEST_F(WebSocketLimitsAgainstEmulator, APeerThatStopsAnsweringPingsIsDropped)
{
	RestartWith("PingIntervalInSeconds=1\nPingTimeoutInSeconds=1\n");
	FCapturedLogLines Captured;
	FSocketEvents Events;
	TStrongPtr<IWebSocket> Socket = ConnectToEcho("pinged", Events);
	ASSERT_TRUE(Socket);
	const auto Pings = [&] {
		const std::vector<std::string> Frames = Control->Frames("pinged");
		return std::count_if(Frames.begin(), Frames.end(), [](const std::string& Frame) { return Frame.rfind("9/", 0) == 0; });
	};
	ASSERT_TRUE(TickUntil([&] { return Pings() >= 2 || Events.FinalEvents() > 0; }, 20.0));
	EXPECT_EQ(Events.FinalEvents(), 0) << "a peer that answers its pings stays connected";

	Control->Request("POST", "/__control/ws/pinged/silence", "{\"silent\": true}");
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }, 20.0)) << Captured.Text() << "frames the peer saw: " << [&] {
		std::string Seen;
		for (const std::string& Frame : Control->Frames("pinged"))
		{
			Seen += Frame.substr(0, 40) + "; ";
		}
		return Seen;
	}();
	ASSERT_EQ(Events.Closes.size(), 1u) << Captured.Text();
	EXPECT_EQ(Events.Closes[0].Code, 1006);
	EXPECT_EQ(Events.Closes[0].Reason, "Peer did not answer a ping");
	EXPECT_FALSE(Events.Closes[0].bWasClean);
	EXPECT_TRUE(Captured.HasLineContaining("the peer did not answer a ping within 2 s")) << Captured.Text();
}
} // namespace
