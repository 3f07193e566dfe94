// STOMP clients of the "Stomp" module over wss://127.0.0.1 against the backend emulator's broker
// (/test/stomp): the upgrade, the frames the broker logs byte for byte, routing, receipts, errors,
// disconnecting, a heart-beat of the real thread, a malformed frame, a frame larger than one read,
// and connecting a client again.
#include "CapturedLogLines.h"
#include "IStompClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Modules/ModuleManager.h"
#include "StompEmulatorSupport.h"
#include "../Tests/StompTestFrames.h"
#include "StompModule.h"
#include "WebSocketEmulatorSupport.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <strings.h>
#include <vector>

namespace
{
// Holds one client, its recorder and the helpers that read the broker's side over the control
// connection. A test usually posts its script, calls MakeClient and ConnectClient, then compares
// Events with what the client reported and FramesLogged with what the broker received.
class StompAgainstEmulator : public WebSocketsAgainstEmulator
{
protected:
	void TearDown() override
	{
		// The client goes first, while the module that created it is still loaded and the recorder
		// its events point to still exists.
		Client = nullptr;
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("Stomp"));
		WebSocketsAgainstEmulator::TearDown();
	}

	// The name travels in the URL's query and is the key for Connection, FramesLogged and the
	// "connections/<name>/..." control paths, so it must match the one a test uses there. Each
	// call binds the recorder to a new client but does not clear Events.
	void MakeClient(const std::string& Name, const std::string& Authorization = "Bearer tok-e2e-5521")
	{
		Client = LoadStompModule().CreateClient(WssUrl("/test/stomp?name=" + Name), FStringOf(Authorization));
		ASSERT_TRUE(Client);
		Events.Bind(*Client);
	}

	void ConnectClient(const FStompHeaders& Headers = FStompHeaders())
	{
		Client->Connect(Headers);
		// Waiting for either outcome lets a refusal fail at once with its text instead of by
		// timeout. Has looks through everything recorded so far, so Events must be cleared before
		// a second connect, or the old "connected" would end the wait.
		ASSERT_TRUE(TickUntil([&] { return Events.Has("connected") || Events.Has("connection error"); }));
		ASSERT_TRUE(Events.Has("connected")) << (Events.Events.empty() ? "" : Events.Events[0]);
	}

	// Gives a null document when the broker lists no such name, which is why callers check
	// IsObject. If a name is listed more than once, the last entry wins.
	rapidjson::Document Connection(const std::string& Name)
	{
		rapidjson::Document All;
		All.Parse(Control->Request("GET", "/__control/stomp/connections").c_str());
		rapidjson::Document Found;
		Found.SetNull();
		if (All.IsObject() && All.HasMember("connections"))
		{
			for (rapidjson::Value& Entry : All["connections"].GetArray())
			{
				if (std::string(Entry["name"].GetString()) == Name)
				{
					// The copy uses Found's own allocator because All, which owns the entry's
					// memory, is gone on return.
					Found.CopyFrom(Entry, Found.GetAllocator());
				}
			}
		}
		return Found;
	}

	std::vector<std::string> FramesLogged(const std::string& Name)
	{
		std::vector<std::string> Frames;
		const rapidjson::Document Entry = Connection(Name);
		if (Entry.IsObject())
		{
			for (const rapidjson::Value& Frame : Entry["frames"].GetArray())
			{
				// The length is passed because a STOMP frame ends in a NUL byte, which a plain C
				// string would drop.
				Frames.emplace_back(Frame["raw"].GetString(), Frame["raw"].GetStringLength());
			}
		}
		return Frames;
	}

	// Header names are matched without regard to case, and the first match counts. "<absent>"
	// stands for a missing header and for an unknown connection alike.
	std::string UpgradeHeader(const std::string& Name, const std::string& Header)
	{
		const rapidjson::Document Entry = Connection(Name);
		if (Entry.IsObject())
		{
			for (const rapidjson::Value& Pair : Entry["upgrade_headers"].GetArray())
			{
				if (strcasecmp(Pair[0].GetString(), Header.c_str()) == 0)
				{
					return Pair[1].GetString();
				}
			}
		}
		return "<absent>";
	}

	// The reply is not looked at, so a request the broker turns down shows only in a later
	// expectation.
	void Post(const std::string& Path, const std::string& Body) { Control->Request("POST", "/__control/stomp/" + Path, Body); }

	// Frames reach the broker's log some time after the client's call returns, so a test waits
	// here before it indexes into FramesLogged. The count includes the CONNECT.
	bool WaitForFrames(const std::string& Name, size_t Count)
	{
		return TickUntil([&] { return FramesLogged(Name).size() >= Count; });
	}

	TStrongPtr<IStompClient> Client;
	FStompClientEvents Events{EStompEventDetail::Full};
};

TEST_F(StompAgainstEmulator, UpgradeConnectAndFirstSubscriptionAreTheFramesOfTheProtocol)
{
	FCapturedLogLines Captured;
	// The most detailed level is needed for the two searches at the end: they can only show that
	// token and body stay out of the log if everything is being logged.
	LogStomp.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	Post("script", R"({"connected": {"server": "emu/2"}})");
	MakeClient("first");
	ConnectClient();
	EXPECT_EQ(Events.Events, std::vector<std::string>{"connected 1.2||emu/2"});
	EXPECT_EQ(UpgradeHeader("first", "Sec-WebSocket-Protocol"), "v10.stomp,v11.stomp,v12.stomp");
	EXPECT_EQ(UpgradeHeader("first", "Authorization"), "Bearer tok-e2e-5521");
	EXPECT_EQ(FramesLogged("first"), std::vector<std::string>{"CONNECT\nheart-beat:30000,30000\naccept-version:1.0,1.1,1.2\n\n" + Z});

	EXPECT_EQ(Utf8Of(Client->Subscribe(u"/topic/a", Events.Message("a"))), "sub-0");
	// Subscribe returns its id at once, but the frame arrives later. Two frames are CONNECT at
	// index 0 and SUBSCRIBE at index 1.
	ASSERT_TRUE(WaitForFrames("first", 2));
	EXPECT_EQ(FramesLogged("first")[1], "SUBSCRIBE\nid:sub-0\ndestination:/topic/a\n\n" + Z);
	Client->SendText(u"/topic/a", u"secret-body-8812");
	// The client is subscribed to the destination it sends to, so this event means the body has
	// passed through both the sending and the receiving code while the log was captured.
	ASSERT_TRUE(TickUntil([&] { return Events.Has("a got"); }));
	LogStomp.RestoreDefault();
	const std::string Text = Captured.Text();
	EXPECT_EQ(Text.find("tok-e2e-5521"), std::string::npos);
	EXPECT_EQ(Text.find("secret-body-8812"), std::string::npos);
}

TEST_F(StompAgainstEmulator, ASessionEndsLaterIdsAndACallersHeartBeatGoesOutUnchanged)
{
	Post("script", R"({"connected": {"session": "sess-3", "server": null}})");
	MakeClient("session");
	FStompHeaders Headers;
	// The caller's "0,0" is expected in place of the default "30000,30000", with accept-version
	// following the caller's headers.
	Headers.Put(FInternedName::FromWide(u"heart-beat"), FString(u"0,0"));
	Headers.Put(FInternedName::FromWide(u"host"), FString(u"emu"));
	ConnectClient(Headers);
	EXPECT_EQ(Events.Events, std::vector<std::string>{"connected 1.2|sess-3|"});
	EXPECT_EQ(FramesLogged("session")[0], "CONNECT\nheart-beat:0,0\nhost:emu\naccept-version:1.0,1.1,1.2\n\n" + Z);
	EXPECT_EQ(Utf8Of(Client->Subscribe(u"q", Events.Message("a"))), "sub-0-sess-3");
}

TEST_F(StompAgainstEmulator, RoutingReceiptsAndErrors)
{
	MakeClient("route");
	ConnectClient();
	const std::string A = Utf8Of(Client->Subscribe(u"/d", Events.Message("a")));
	const std::string B = Utf8Of(Client->Subscribe(u"/d", Events.Message("b"), Events.Receipt("subscribed")));
	ASSERT_NE(A, B);
	ASSERT_TRUE(TickUntil([&] { return Events.Has("subscribed"); }));
	// Both subscriptions share /d and B is served first, so the expected order "b", "a" shows that
	// messages are routed by subscription id and not by destination or age.
	Post("push", R"({"subscription": ")" + B + R"(", "connection": "route", "body": "to b"})");
	Post("push", R"({"subscription": ")" + A + R"(", "connection": "route", "body": "to a"})");
	// No subscription has this id, so the message must leave no trace in the list compared below.
	Post("connections/route/raw", R"({"text": )" + JsonString("MESSAGE\ndestination:/d\nmessage-id:x\nsubscription:nobody\n\nlost" + Z) + "}");
	Client->Unsubscribe(u"never-made");
	Client->SendText(u"/nowhere", u"hi", Events.Receipt("sent"));
	ASSERT_TRUE(TickUntil([&] { return Events.Has("sent"); }));
	// The first event, "connected", is skipped. The exact list also catches a stray event from the
	// unknown subscription or the unknown id.
	EXPECT_EQ(std::vector<std::string>(Events.Events.begin() + 1, Events.Events.end()),
		(std::vector<std::string>{"subscribed ok", "b got 4 to b", "a got 4 to a", "sent ok"}));
	// Index 3 follows CONNECT and the two SUBSCRIBE frames: an id the client never made is still
	// sent to the broker.
	EXPECT_EQ(FramesLogged("route")[3], "UNSUBSCRIBE\nid:never-made\n\n" + Z);

	Events.Events.clear();
	// With receipts withheld, "held" stays pending until the ERROR below names it.
	Post("connections/route/receipts", R"({"withhold": true})");
	Client->SendText(u"/nowhere", u"x", Events.Receipt("held"));
	// Six frames are CONNECT, two SUBSCRIBE, UNSUBSCRIBE and two SEND. Without this wait the ERROR
	// could overtake the request it is meant to fail.
	ASSERT_TRUE(WaitForFrames("route", 6));
	// An ERROR naming a pending receipt is expected to fail that request with the body's text and
	// raise no error event; the SEND after it, a command only clients may use, is expected to
	// raise one.
	Post("connections/route/error", R"({"body": "queue full", "receipt_id": "sen-4"})");
	Post("connections/route/raw", R"({"text": )" + JsonString("SEND\ndestination:/q\n\n" + Z) + "}");
	ASSERT_TRUE(TickUntil([&] { return Events.Events.size() >= 2; }));
	EXPECT_EQ(Events.Events, (std::vector<std::string>{"held failed queue full", "error Unknown server command Send"}));
}

TEST_F(StompAgainstEmulator, AnErrorBeforeConnectedIsAConnectionError)
{
	Post("script", R"({"connected": {"refuse": {"headers": {"message": "not allowed"}, "close_code": 4001}}})");
	MakeClient("refused");
	// Connect is called directly because ConnectClient would fail the test on a refusal.
	Client->Connect(FStompHeaders());
	ASSERT_TRUE(TickUntil([&] { return Events.Has("connection error"); }));
	EXPECT_EQ(Events.Events, std::vector<std::string>{"connection error not allowed"});
}

TEST_F(StompAgainstEmulator, DisconnectIsReceiptedThenTheSocketCloses)
{
	MakeClient("bye");
	ConnectClient();
	Client->Disconnect(FStompHeaders());
	FCapturedLogLines Captured;
	LogStomp.SetVerbosity(static_cast<uint8>(EVerbosity::Log));
	// Nothing ticks between Disconnect and this call, so the send falls while the disconnect is
	// still pending. The two frames compared below show that it never reached the broker.
	Client->SendText(u"/q", u"late");
	LogStomp.RestoreDefault();
	EXPECT_TRUE(Captured.Contains("LogStomp: Log: Unable to send command 'Send' while disconnecting."));
	ASSERT_TRUE(TickUntil([&] { return Events.Has("closed"); }));
	EXPECT_FALSE(Client->IsConnected());
	EXPECT_EQ(FramesLogged("bye"), (std::vector<std::string>{"CONNECT\nheart-beat:30000,30000\naccept-version:1.0,1.1,1.2\n\n" + Z,
									   "DISCONNECT\nreceipt:dis-0\n\n" + Z}));
}

TEST_F(StompAgainstEmulator, AMalformedFrameMakesTheClientDisconnectAndClose)
{
	MakeClient("bad");
	ConnectClient();
	Post("connections/bad/raw", R"({"text": "MESSAGE\ndestination:/q\n\n\u0000"})");
	ASSERT_TRUE(TickUntil([&] { return Events.Has("closed"); }));
	const std::vector<std::string> Frames = FramesLogged("bad");
	ASSERT_EQ(Frames.size(), 2u);
	EXPECT_EQ(Frames[1], "DISCONNECT\nreceipt:dis-0\n\n" + Z);
}

TEST_F(StompAgainstEmulator, AFrameLargerThanOneReadIsParsedOnce)
{
	MakeClient("large");
	ConnectClient();
	Client->Subscribe(u"/big", Events.Message("big"));
	ASSERT_TRUE(WaitForFrames("large", 2));
	FCapturedLogLines Captured;
	LogStomp.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	Post("push", R"({"destination": "/big", "body": ")" + std::string(200000, 'x') + R"("})");
	ASSERT_TRUE(TickUntil([&] { return Events.Has("big got"); }));
	// Leaves time for a second parse of the same frame to show up before the log and the events
	// are compared.
	TickFor(0.2);
	LogStomp.RestoreDefault();
	// First and last match at the same position means the final chunk was logged no more than
	// once.
	EXPECT_EQ(Captured.Text().find("BytesRemaining=[0]"), Captured.Text().rfind("BytesRemaining=[0]"))
		<< "one WebSocket frame";
	bool bChunked = false;
	for (const std::string& Line : Captured.Lines())
	{
		// A chunk with a remainder other than 0 shows that the message really came in parts;
		// otherwise the test would not exercise the joining.
		bChunked = bChunked || (Line.find("BytesRemaining=[") != std::string::npos && Line.find("BytesRemaining=[0]") == std::string::npos);
	}
	EXPECT_TRUE(bChunked) << "in several chunks";
	EXPECT_EQ(Events.Events.back(), "big got 200000 ...");
	EXPECT_EQ(Events.Events.size(), 2u);
}

TEST_F(StompAgainstEmulator, AClientConnectedAgainSendsOneConnect)
{
	MakeClient("again");
	ConnectClient();
	Post("connections/again/drop", R"({"code": 4002, "reason": "go away"})");
	ASSERT_TRUE(TickUntil([&] { return Events.Has("closed"); }));
	// Without this, ConnectClient would return at once on the first connection's "connected".
	Events.Events.clear();
	ConnectClient();
	// Gives a surplus CONNECT time to reach the broker's log before the frames are compared.
	TickFor(0.3);
	EXPECT_EQ(FramesLogged("again"), std::vector<std::string>{"CONNECT\nheart-beat:30000,30000\naccept-version:1.0,1.1,1.2\n\n" + Z});
	EXPECT_EQ(Events.Events, std::vector<std::string>{"connected 1.2||BackendEmulator/1.0"});
}

// The heart-beat an idle client sends comes from the socket's own thread, at the larger of its own
// interval (here 1 s through "[Stomp] ClientHeartbeatIntervalSeconds") and the broker's wish
// (0.5 s). Each beat is timed by the broker's clock against the CONNECT it received: the client
// schedules its k-th beat at least k intervals after the CONNECTED that followed, so the bound holds
// however loaded the machine is, and a client that took the broker's 0.5 s would break it.
TEST_F(StompAgainstEmulator, AnIdleClientBeatsAtTheNegotiatedInterval)
{
	// Set before the client is made; the 1 s appears as the 1000 in the CONNECT checked below.
	ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n[Stomp]\nClientHeartbeatIntervalSeconds=1\n")));
	Post("script", R"({"connected": {"heart_beat": "0,500"}})");
	MakeClient("beat");
	ConnectClient();
	EXPECT_EQ(FramesLogged("beat"), std::vector<std::string>{"CONNECT\nheart-beat:1000,30000\naccept-version:1.0,1.1,1.2\n\n" + Z});
	constexpr rapidjson::SizeType Beats = 3;
	ASSERT_TRUE(TickUntil([&] { return Connection("beat")["heartbeats_received"].Size() >= Beats; }));
	const rapidjson::Document Entry = Connection("beat");
	const double ConnectTime = Entry["frames"][0]["time"].GetDouble();
	for (rapidjson::SizeType Index = 0; Index < Beats; ++Index)
	{
		// The third beat must come at least 2.999 s after the CONNECT, where a client beating
		// every 0.5 s would be near 1.5 s. The millisecond is tolerance for rounding.
		EXPECT_GE(Entry["heartbeats_received"][Index].GetDouble() - ConnectTime, 1.0 * (Index + 1) - 0.001) << "beat " << Index + 1;
	}
	EXPECT_EQ(Entry["frames"].Size(), 1u) << "an idle client sends nothing else";
}
} // namespace

// A backlog queued at the broker before the client subscribes arrives at once after the SUBSCRIBE:
// every frame must reach the callback, in order and whole, while the game ticks as it would.
TEST_F(StompAgainstEmulator, ABacklogOfFiveThousandFramesDrainsInOrderAndWhole)
{
	constexpr int32 Count = 5000;
	constexpr int32 Size = 1024;
	Post("backlog", "{\"destination\": \"/backlog\", \"count\": " + std::to_string(Count) + ", \"size\": " + std::to_string(Size) + "}");
	MakeClient("backlog");
	ConnectClient();
	int32 Received = 0;
	std::vector<std::string> Faults;
	Client->Subscribe(FString(u"/backlog"), FStompSubscriptionEvent([&](const IStompMessage& Message) {
		char Expected[16];
		// Frame 42 must start with "00000042:", nine characters, so a lost or swapped frame no
		// longer matches the running count.
		std::snprintf(Expected, sizeof(Expected), "%08d:", Received);
		const std::string Body(reinterpret_cast<const char*>(Message.GetRawBody()), static_cast<size_t>(Message.GetRawBodySize()));
		bool bWhole = Body.size() == static_cast<size_t>(Size) && Body.compare(0, 9, Expected) == 0;
		for (size_t Index = 9; bWhole && Index < Body.size(); ++Index)
		{
			// After the prefix the letters run through the alphabet, starting at the frame's
			// number modulo 26: frame 3 starts with 'd', frame 27 with 'b'. A piece taken from a
			// neighbouring frame is therefore noticed.
			bWhole = Body[Index] == static_cast<char>('a' + (Received + static_cast<int32>(Index) - 9) % 26);
		}
		// Only the first five faults are kept, since one lost frame makes all later ones mismatch.
		if (!bWhole && Faults.size() < 5)
		{
			Faults.push_back("frame " + std::to_string(Received) + " starts " + Body.substr(0, 9));
		}
		++Received;
	}));
	// A connection that ends early stops the wait instead of using up the 60 seconds.
	EXPECT_TRUE(TickUntil([&] { return Received >= Count || Events.Ends > 0; }, 60.0)) << Received << " of " << Count;
	EXPECT_EQ(Received, Count);
	EXPECT_TRUE(Faults.empty()) << Faults[0];
	EXPECT_FALSE(Events.Has("error")) << Events.Text();
}

// A STOMP frame the broker cuts into WebSocket fragments (inside its header lines, and inside its
// body) is joined whole before it is parsed; a body that is not UTF-8 arrives in a binary message,
// byte for byte.
TEST_F(StompAgainstEmulator, FramesInFragmentsAndInBinaryMessagesArriveWhole)
{
	MakeClient("pieces");
	ConnectClient();
	const std::string Id = Utf8Of(Client->Subscribe(u"/p", Events.Message("p"), Events.Receipt("subscribed")));
	ASSERT_TRUE(TickUntil([&] { return Events.Has("subscribed"); }));
	const std::string Frame = "MESSAGE\ndestination:/p\nmessage-id:f\nsubscription:" + Id + "\n\nin three pieces" + Z;
	Post("connections/pieces/raw", R"({"text": )" + JsonString(Frame) + R"(, "fragments": [12, 40]})");
	ASSERT_TRUE(TickUntil([&] { return Events.Has("p got"); })) << Events.Text();
	// 15 is the length of the body alone, without the NUL that ends the frame.
	EXPECT_EQ(Events.Events.back(), "p got 15 in three pieces");
	std::vector<uint8> Seen;
	Client->Subscribe(u"/bin", FStompSubscriptionEvent([&Seen](const IStompMessage& Message) {
		// The raw bytes are kept because 0xFF cannot occur in UTF-8 text, and the 0x00 in the
		// middle would reveal a body cut at its first NUL.
		Seen.assign(Message.GetRawBody(), Message.GetRawBody() + Message.GetRawBodySize());
	}), Events.Receipt("bin"));
	ASSERT_TRUE(TickUntil([&] { return Events.Has("bin"); }));
	Post("push", R"({"destination": "/bin", "body_base64": "/wDA"})");
	ASSERT_TRUE(TickUntil([&] { return !Seen.empty(); }));
	EXPECT_EQ(Seen, (std::vector<uint8>{0xFF, 0x00, 0xC0}));
	EXPECT_FALSE(Events.Has("error")) << Events.Text();
}

// A frame past "[Stomp] MaxFrameBytes" ends the connection with 1009 and the line that says why,
// before the client holds it.
TEST_F(StompAgainstEmulator, AFramePastTheLimitClosesTheConnection)
{
	ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n[Stomp]\nMaxFrameBytes=65536\n")));
	FCapturedLogLines Captured;
	MakeClient("huge");
	ConnectClient();
	Client->Subscribe(u"/huge", Events.Message("huge"), Events.Receipt("subscribed"));
	ASSERT_TRUE(TickUntil([&] { return Events.Has("subscribed"); }));
	// The body alone is one byte over the limit of 65536, before any header is counted.
	Post("push", R"({"destination": "/huge", "body": ")" + std::string(65537, 'x') + R"("})");
	ASSERT_TRUE(TickUntil([&] { return Events.Ends > 0; }));
	EXPECT_FALSE(Events.Has("huge got"));
	EXPECT_TRUE(Captured.HasLineContaining("is larger than the limit of 65536: closing the connection")) << Captured.Text();
	rapidjson::Document Log = Connection("huge");
	ASSERT_TRUE(Log.IsObject());
	// The client's event can come before the broker has noted the close, so the entry is fetched
	// again until "closed" is an object.
	ASSERT_TRUE(TickUntil([&] {
		Log = Connection("huge");
		return Log["closed"].IsObject();
	}));
	EXPECT_EQ(Log["closed"]["code"].GetInt(), 1009);
	// Removes the configuration with the small limit, so that a client made later in this process
	// does not pick it up.
	ShutdownConfigCache();
}
