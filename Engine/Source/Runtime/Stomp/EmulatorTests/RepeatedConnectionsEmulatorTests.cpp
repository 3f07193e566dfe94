// WebSocket and STOMP connections opened and ended many times over against the backend emulator,
// every way a connection can end: closed by us, closed or dropped by the peer, refused, a handshake
// never answered, a CONNECT refused with ERROR, a client released inside its own callback. A game
// reconnects many times in a session of days, so each connection must give back what it took:
// the footprint (ProcessFootprint.h) is taken after a warm-up and again at the end, and may not
// grow with the number of cycles. Every row runs in a process of its own.
#include "IStompClient.h"
#include "Logging/OutputDevice.h"
#include "Logging/OutputDeviceHub.h"
#include "LoopbackHttp.h"
#include "Misc/ConfigCache.h"
#include "Modules/ModuleManager.h"
#include "ProcessFootprint.h"
#include "ScenarioProcess.h"
#include "StompEmulatorSupport.h"
#include "StompModule.h"
#include "TrackingAllocator.h"
#include "WebSocketEmulatorSupport.h"
#include "WebSocketsModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class RepeatedConnections;

struct FCycleCase
{
	const char* Name;
	int WarmUp;
	int Cycles;
	void (RepeatedConnections::*Run)(int WarmUp, int Cycles);
};

// Takes every log line and keeps none: without a device the log hub holds each line for one that
// may come, which would be counted against the cycles.
class FDiscardingOutputDevice final : public FOutputDevice
{
public:
	void Serialize(const TCHAR*, EVerbosity, FInternedName) override {}
};

// The parent process only starts the children: each child installs the tracking allocator before
// anything of the library runs, then starts the modules, runs its row and stops them.
class RepeatedConnections : public WebSocketsAgainstEmulator, public testing::WithParamInterface<FCycleCase>
{
public:
	void SetUp() override {}
	void TearDown() override {}

	void Start()
	{
		FTrackingAllocator::Install();
		FOutputDeviceHub::Get().MakeCallingThreadMaster();
		FOutputDeviceHub::Get().AddOutputDevice(&Discarding);
		// A shorter service loop than the default 1/30 s: a handshake takes several passes, and
		// the cycles would otherwise spend most of their time asleep.
		ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n[WebSockets.LibWebSockets]\nThreadTargetFrameTimeInSeconds=0.002\n")));
		WebSocketsAgainstEmulator::SetUp();
	}

	void Stop()
	{
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("Stomp"));
		WebSocketsAgainstEmulator::TearDown();
		ShutdownConfigCache();
		FOutputDeviceHub::Get().RemoveOutputDevice(&Discarding);
	}

	// Ticks for a while, so that sockets the last cycle let go have been handed back by the
	// libwebsockets thread and the threaded-tick thread has dropped its references to them; then
	// hands the log lines of those threads to the devices. The hub keeps another thread's line
	// (bounded) until this thread logs or flushes, and this thread logs nothing here: left waiting,
	// every line a failed handshake wrote on the libwebsockets thread counted as a block kept.
	static void Settle()
	{
		TickFor(0.6);
		FOutputDeviceHub::Get().FlushThreadedLogs();
	}

	// A socket of the "WebSockets" module to Url, connected and with its events recorded; false
	// (with a failure) when it did not connect.
	bool ConnectSocket(const FString& Url, TStrongPtr<IWebSocket>& OutSocket, FSocketEvents& Events)
	{
		OutSocket = LoadWebSocketsModule().CreateWebSocket(Url, FString());
		EXPECT_TRUE(OutSocket);
		if (!OutSocket)
		{
			return false;
		}
		Events.Bind(*OutSocket);
		OutSocket->Connect();
		EXPECT_TRUE(TickUntil([&] { return Events.Connected > 0 || Events.FinalEvents() > 0; }));
		EXPECT_EQ(Events.Connected, 1) << (Events.ConnectionErrors.empty() ? "" : Events.ConnectionErrors[0]);
		return Events.Connected == 1;
	}

	// A socket that must end in one connection error, once Provoke (if any) has run.
	void ExpectConnectionError(const FString& Url, const std::function<void()>& Provoke)
	{
		FSocketEvents Events;
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(Url, FString());
		ASSERT_TRUE(Socket);
		Events.Bind(*Socket);
		Socket->Connect();
		if (Provoke)
		{
			Provoke();
		}
		ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
		ASSERT_EQ(Events.ConnectionErrors.size(), 1u);
		EXPECT_EQ(Events.Connected, 0);
	}

	TStrongPtr<IStompClient> MakeClient(const std::string& Name, FStompClientEvents& Events)
	{
		TStrongPtr<IStompClient> Client = LoadStompModule().CreateClient(WssUrl("/test/stomp?name=" + Name), FString(u"Bearer soak"));
		EXPECT_TRUE(Client);
		if (Client)
		{
			Events.Bind(*Client);
		}
		return Client;
	}

	bool ConnectClient(IStompClient& Client, const FStompClientEvents& Events)
	{
		Client.Connect(FStompHeaders());
		EXPECT_TRUE(TickUntil([&] { return Events.Has("connected") || Events.Has("connection error"); }));
		EXPECT_TRUE(Events.Has("connected")) << Events.Text();
		return Events.Has("connected");
	}

	FDiscardingOutputDevice Discarding;

	void PostStomp(const std::string& Path, const std::string& Body) { Control->Request("POST", "/__control/stomp/" + Path, Body); }

	void WebSocketEchoClosedByUs(int WarmUp, int Cycles)
	{
		ExpectBoundedGrowth("WebSocket echo, closed by us", WarmUp, Cycles, [&](int) {
			FSocketEvents Events;
			TStrongPtr<IWebSocket> Socket;
			ASSERT_TRUE(ConnectSocket(WssUrl("/test/ws/echo"), Socket, Events));
			Socket->SendText(u"ping");
			ASSERT_TRUE(TickUntil([&] { return !Events.Messages.empty(); }));
			Socket->Close(1000, u"done");
			ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
			ASSERT_EQ(Events.Closes.size(), 1u);
			EXPECT_TRUE(Events.Closes[0].bWasClean);
		}, &Settle);
	}

	// The route closes at once: the close may come within the tick that would report the
	// connection, so only the final event is waited for.
	void WebSocketClosedByPeer(int WarmUp, int Cycles)
	{
		ExpectBoundedGrowth("WebSocket closed by the peer", WarmUp, Cycles, [&](int) {
			FSocketEvents Events;
			TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/close?code=4000&reason=bye"), FString());
			ASSERT_TRUE(Socket);
			Events.Bind(*Socket);
			Socket->Connect();
			ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
			ASSERT_EQ(Events.Closes.size(), 1u) << (Events.ConnectionErrors.empty() ? "" : Events.ConnectionErrors[0]);
			EXPECT_EQ(Events.Closes[0].Code, 4000);
		}, &Settle);
	}

	void WebSocketDroppedByPeer(int WarmUp, int Cycles)
	{
		ExpectBoundedGrowth("WebSocket dropped by the peer", WarmUp, Cycles, [&](int Index) {
			const std::string Name = "drop-" + std::to_string(Index);
			FSocketEvents Events;
			TStrongPtr<IWebSocket> Socket;
			ASSERT_TRUE(ConnectSocket(WssUrl("/test/ws/echo?name=" + Name), Socket, Events));
			Control->Request("POST", "/__control/ws/" + Name + "/abort", "{}");
			ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
			ASSERT_EQ(Events.Closes.size(), 1u);
			EXPECT_FALSE(Events.Closes[0].bWasClean);
		}, &Settle);
	}

	// The port stays bound for the whole row: a port only freed could meet another program's
	// listener before the last of the many cycles.
	void WebSocketRefusedPort(int WarmUp, int Cycles)
	{
		const FRefusedLoopbackPort Refused;
		ASSERT_NE(Refused.Port(), 0);
		const FString Url = FStringOf("wss://127.0.0.1:" + std::to_string(Refused.Port()) + "/test/ws/echo");
		ExpectBoundedGrowth("WebSocket to a refused port", WarmUp, Cycles, [&](int) { ExpectConnectionError(Url, nullptr); }, &Settle);
	}

	// The handshake ends in the certificate check (a server certificate of a CA we do not trust):
	// the libwebsockets thread logs each failure.
	void WebSocketUntrustedCertificate(int WarmUp, int Cycles)
	{
		const FString Url = WssUrl("/test/ws/echo", "untrusted");
		ExpectBoundedGrowth("WebSocket refused by the certificate check", WarmUp, Cycles,
			[&](int) { ExpectConnectionError(Url, nullptr); }, &Settle);
	}

	// The emulator holds the upgrade unanswered until its reset drops it: the socket's own
	// handshake timeout (about 20 s, not a setting) is too long to repeat.
	void WebSocketHandshakeNeverAnswered(int WarmUp, int Cycles)
	{
		ExpectBoundedGrowth("WebSocket handshake never answered", WarmUp, Cycles, [&](int) {
			ExpectConnectionError(WssUrl("/test/ws/hang-handshake"), [&] {
				ASSERT_TRUE(TickUntil([&] { return !Control->UpgradeRequests("/test/ws/hang-handshake").empty(); }));
				Control->Reset();
			});
		}, &Settle);
	}

	// The socket is let go inside its own final event.
	void WebSocketReleasedInItsClosedEvent(int WarmUp, int Cycles)
	{
		ExpectBoundedGrowth("WebSocket released in its closed event", WarmUp, Cycles, [&](int) {
			FSocketEvents Events;
			TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/close-empty"), FString());
			ASSERT_TRUE(Socket);
			Events.Bind(*Socket);
			TStrongPtr<IWebSocket>* Holder = &Socket;
			FWebSocketClosedEvent::FDelegate Release;
			Release.BindLambda([Holder](int32, const FString&, bool) { *Holder = nullptr; });
			Socket->OnClosed().Add(Release);
			Socket->Connect();
			ASSERT_TRUE(TickUntil([&] { return !Socket; })) << (Events.ConnectionErrors.empty() ? "" : Events.ConnectionErrors[0]);
			EXPECT_EQ(Events.Closes.size(), 1u);
		}, &Settle);
	}

	void StompSubscribeReceiveDisconnect(int WarmUp, int Cycles)
	{
		ExpectBoundedGrowth("STOMP subscribe, receive, unsubscribe, disconnect", WarmUp, Cycles, [&](int) {
			FStompClientEvents Events;
			TStrongPtr<IStompClient> Client = MakeClient("cycle", Events);
			ASSERT_TRUE(Client);
			ASSERT_TRUE(ConnectClient(*Client, Events));
			FStompClientEvents* Record = &Events;
			const FString Id = Client->Subscribe(u"/topic/cycle", [Record](const IStompMessage&) { Record->Events.push_back("message"); },
				Events.Receipt("subscribed"));
			ASSERT_TRUE(TickUntil([&] { return Events.Has("subscribed"); })) << Events.Text();
			Client->SendText(u"/topic/cycle", u"hello");
			ASSERT_TRUE(TickUntil([&] { return Events.Has("message"); })) << Events.Text();
			Client->Unsubscribe(Id, Events.Receipt("unsubscribed"));
			ASSERT_TRUE(TickUntil([&] { return Events.Has("unsubscribed"); })) << Events.Text();
			Client->Disconnect(FStompHeaders());
			ASSERT_TRUE(TickUntil([&] { return Events.Has("closed"); })) << Events.Text();
		}, &Settle);
	}

	void StompConnectRefused(int WarmUp, int Cycles)
	{
		ExpectBoundedGrowth("STOMP CONNECT refused with ERROR", WarmUp, Cycles, [&](int) {
			PostStomp("script", R"({"connected": {"refuse": {"headers": {"message": "not allowed"}, "close_code": 4001}}})");
			FStompClientEvents Events;
			TStrongPtr<IStompClient> Client = MakeClient("refused", Events);
			ASSERT_TRUE(Client);
			Client->Connect(FStompHeaders());
			ASSERT_TRUE(TickUntil([&] { return Events.Has("connection error"); })) << Events.Text();
			EXPECT_EQ(Events.Events, std::vector<std::string>{"connection error not allowed"});
		}, &Settle);
	}

	void StompDroppedByBroker(int WarmUp, int Cycles)
	{
		ExpectBoundedGrowth("STOMP connection dropped by the broker", WarmUp, Cycles, [&](int Index) {
			const std::string Name = "dropped-" + std::to_string(Index);
			FStompClientEvents Events;
			TStrongPtr<IStompClient> Client = MakeClient(Name, Events);
			ASSERT_TRUE(Client);
			ASSERT_TRUE(ConnectClient(*Client, Events));
			PostStomp("connections/" + Name + "/drop", R"({"abort": true})");
			ASSERT_TRUE(TickUntil([&] { return Events.Has("closed"); })) << Events.Text();
		}, &Settle);
	}

	// One client for the whole row, connected again each time the broker drops it, as a game keeps
	// its messaging client across reconnects and subscribes again on each connection.
	void StompReconnectedAfterEachDrop(int WarmUp, int Cycles)
	{
		FStompClientEvents Events;
		TStrongPtr<IStompClient> Client = MakeClient("again", Events);
		ASSERT_TRUE(Client);
		ExpectBoundedGrowth("STOMP client connected again after each drop", WarmUp, Cycles, [&](int) {
			Events.Events.clear();
			ASSERT_TRUE(ConnectClient(*Client, Events));
			Client->Subscribe(u"/topic/again", [](const IStompMessage&) {}, Events.Receipt("subscribed"));
			ASSERT_TRUE(TickUntil([&] { return Events.Has("subscribed"); })) << Events.Text();
			PostStomp("connections/again/drop", R"({"abort": true})");
			ASSERT_TRUE(TickUntil([&] { return Events.Has("closed"); })) << Events.Text();
		}, &Settle);
	}

	// The client is let go inside its subscription callback while connected: its release closes
	// the socket.
	void StompReleasedInItsMessageCallback(int WarmUp, int Cycles)
	{
		ExpectBoundedGrowth("STOMP client released in its message callback", WarmUp, Cycles, [&](int) {
			FStompClientEvents Events;
			TStrongPtr<IStompClient> Client = MakeClient("release", Events);
			ASSERT_TRUE(Client);
			ASSERT_TRUE(ConnectClient(*Client, Events));
			TStrongPtr<IStompClient>* Holder = &Client;
			Client->Subscribe(u"/topic/release", [Holder](const IStompMessage&) { *Holder = nullptr; }, Events.Receipt("subscribed"));
			ASSERT_TRUE(TickUntil([&] { return Events.Has("subscribed"); })) << Events.Text();
			Client->SendText(u"/topic/release", u"bye");
			ASSERT_TRUE(TickUntil([&] { return !Client; })) << Events.Text();
		}, &Settle);
	}
};

TEST_P(RepeatedConnections, GiveBackWhatTheyTake)
{
	const FCycleCase Case = GetParam();
	EXPECT_SCENARIO([this, Case] {
		Start();
		if (!HasFatalFailure())
		{
			(this->*Case.Run)(Case.WarmUp, Case.Cycles);
		}
		Stop();
	});
}

INSTANTIATE_TEST_SUITE_P(Cases, RepeatedConnections,
	testing::Values(FCycleCase{"WebSocketEchoClosedByUs", 10, 80, &RepeatedConnections::WebSocketEchoClosedByUs},
		FCycleCase{"WebSocketClosedByPeer", 10, 100, &RepeatedConnections::WebSocketClosedByPeer},
		FCycleCase{"WebSocketDroppedByPeer", 10, 60, &RepeatedConnections::WebSocketDroppedByPeer},
		FCycleCase{"WebSocketRefusedPort", 10, 200, &RepeatedConnections::WebSocketRefusedPort},
		FCycleCase{"WebSocketUntrustedCertificate", 10, 200, &RepeatedConnections::WebSocketUntrustedCertificate},
		FCycleCase{"WebSocketHandshakeNeverAnswered", 10, 60, &RepeatedConnections::WebSocketHandshakeNeverAnswered},
		FCycleCase{"WebSocketReleasedInItsClosedEvent", 10, 100, &RepeatedConnections::WebSocketReleasedInItsClosedEvent},
		FCycleCase{"StompSubscribeReceiveDisconnect", 10, 60, &RepeatedConnections::StompSubscribeReceiveDisconnect},
		FCycleCase{"StompConnectRefused", 10, 80, &RepeatedConnections::StompConnectRefused},
		FCycleCase{"StompDroppedByBroker", 10, 60, &RepeatedConnections::StompDroppedByBroker},
		FCycleCase{"StompReconnectedAfterEachDrop", 10, 200, &RepeatedConnections::StompReconnectedAfterEachDrop},
		FCycleCase{"StompReleasedInItsMessageCallback", 10, 60, &RepeatedConnections::StompReleasedInItsMessageCallback}),
	[](const testing::TestParamInfo<FCycleCase>& Info) { return std::string(Info.param.Name); });
} // namespace
