// The heart-beat sender runs on the threaded-tick thread while the ticking thread writes frames and
// handles CONNECTED and Disconnect: they share only the heart-beat state's atomics and the socket's
// Send.
#include "FakeWebSocket.h"
#include "StompClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
TEST(StompHeartbeatConcurrency, TheSenderRunsBesideTheTickingThread)
{
	FCoreTicker Ticker;
	TStrongPtr<FFakeWebSocket> Socket = MakeStrong<FFakeWebSocket>();
	// Atomic because the sender thread reads the clock while the main thread moves it.
	std::atomic<double> Time{100.0};
	FWebSocketTickFunction TickFunction;
	FStompClientEnvironment Environment;
	Environment.SocketFactory = [&](FWebSocketTickFunction Tick, const FString&, const TArray<FString>&,
									const THashMap<FString, FString>&) -> TStrongPtr<IWebSocket> {
		TickFunction = std::move(Tick);
		return Socket;
	};
	Environment.Clock = [&Time] { return Time.load(); };
	Environment.Ticker = &Ticker;
	TStrongPtr<FStompClient> Client = FStompClient::Create(u"wss://127.0.0.1:1/", FString(), {}, std::move(Environment));

	std::atomic<bool> bStop{false};
	// Started after Create has filled in TickFunction, which nothing writes again, so the thread
	// may read it without a lock. It keeps running through all the reconnects.
	std::thread Sender([&] {
		while (!bStop.load())
		{
			TickFunction.Invoke(*Socket);
			std::this_thread::yield();
		}
	});
	const std::string Nul(1, '\0');
	for (int Round = 0; Round < 200; ++Round)
	{
		Client->Connect(FStompHeaders());
		Socket->SimulateConnected();
		// The client's 30 s and the server's 1 ms give an interval of 30 s, so each step of 31 s
		// below can make a beat due. The leading 0 means that the server's silence is not timed.
		Socket->Receive("CONNECTED\nversion:1.2\nheart-beat:0,1\n\n" + Nul);
		for (int Index = 0; Index < 5; ++Index)
		{
			Time.store(Time.load() + 31.0);
			Client->SendText(u"/q", u"x", FStompRequestCompleted());
			Client->Tick(0.0f);
		}
		Client->Disconnect(FStompHeaders());
		// Only DISCONNECT asks for a receipt, so the id counter, which goes on across reconnects,
		// equals the round number.
		Socket->Receive("RECEIPT\nreceipt-id:dis-" + std::to_string(Round) + "\n\n" + Nul);
		Socket->SimulateClosed(1000, FString());
	}
	bStop.store(true);
	Sender.join();
	size_t Beats = 0;
	for (const std::string& Frame : Socket->Sent())
	{
		Beats += Frame == "\n" ? 1 : 0;
	}
	// How many beats go out depends on thread timing, so only the presence of other frames is
	// checked.
	EXPECT_GT(Socket->Sent().size(), Beats);
}
} // namespace
