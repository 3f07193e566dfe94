// STOMP clients against a broker that breaks the protocol (the emulator's STOMP control writes any
// text to a named connection, answers with ERROR or nothing, and drops connections) and against a
// caller that uses a client in the wrong order. A client reports one end per Connect (a connection
// error before CONNECTED, a close after it), nothing after it or after it was released, and every
// wait here is bounded.
#include "IStompClient.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"
#include "StompClient.h"
#include "StompEmulatorSupport.h"
#include "../Tests/StompTestFrames.h"
#include "StompModule.h"
#include "ThreadedTickWebSocketModule.h"
#include "WebSocketEmulatorSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace
{
class StompAgainstHostilePeer : public WebSocketsAgainstEmulator
{
protected:
	void TearDown() override
	{
		Client = nullptr;
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("Stomp"));
		WebSocketsAgainstEmulator::TearDown();
	}

	// A client of the broker's connection Name, its events in Log; not connected.
	void MakeClient(const std::string& Name)
	{
		Log = FStompClientEvents();
		Client = LoadStompModule().CreateClient(WssUrl("/test/stomp?name=" + Name));
		ASSERT_TRUE(Client);
		Log.Bind(*Client);
	}

	// The same, with a clock the test sets (seconds) in place of the platform's.
	void MakeClientWithClock(const std::string& Name)
	{
		Log = FStompClientEvents();
		LoadStompModule();
		FStompClientEnvironment Environment;
		Environment.SocketFactory = [](FWebSocketTickFunction Tick, const FString& Url, const TArray<FString>& Protocols,
										const THashMap<FString, FString>& Headers) {
			return LoadThreadedTickWebSocketModule().CreateWebSocket(std::move(Tick), Url, Protocols, Headers);
		};
		double* const Clock = &Time;
		Environment.Clock = [Clock] { return *Clock; };
		Environment.Ticker = FCoreTicker::GetCoreTicker();
		Client = FStompClient::Create(WssUrl("/test/stomp?name=" + Name), FString(), THashMap<FString, FString>(),
			std::move(Environment));
		Log.Bind(*Client);
	}

	void ConnectClient()
	{
		Client->Connect(FStompHeaders());
		ASSERT_TRUE(TickUntil([&] { return !Log.Events.empty(); })) << Log.Text();
		ASSERT_EQ(Log.Events.back(), "connected");
		Log.Events.clear();
	}

	void Post(const std::string& Path, const std::string& Body) { Control->Request("POST", "/__control/stomp/" + Path, Body); }
	void Raw(const std::string& Name, const std::string& Text) { Post("connections/" + Name + "/raw", R"({"text": )" + JsonString(Text) + "}"); }

	// The raw frames the broker received from the connection.
	std::vector<std::string> FramesLogged(const std::string& Name)
	{
		rapidjson::Document All;
		All.Parse(Control->Request("GET", "/__control/stomp/connections").c_str());
		std::vector<std::string> Frames;
		if (All.IsObject() && All.HasMember("connections"))
		{
			for (const rapidjson::Value& Entry : All["connections"].GetArray())
			{
				if (std::string(Entry["name"].GetString()) == Name)
				{
					for (const rapidjson::Value& Frame : Entry["frames"].GetArray())
					{
						const std::string Text(Frame["raw"].GetString(), Frame["raw"].GetStringLength());
						Frames.push_back(Text.substr(0, Text.find('\n')));
					}
				}
			}
		}
		return Frames;
	}

	// Waits (bounded) for the end of the connection, then a little longer: it must be the only
	// one, and the client's last event.
	void ExpectOneEnd(double Seconds = 10.0)
	{
		EXPECT_TRUE(TickUntil([&] { return Log.Ends > 0; }, Seconds)) << Log.Text();
		TickFor(0.2);
		EXPECT_EQ(Log.Ends, 1) << Log.Text();
		EXPECT_TRUE(!Log.Events.empty()
			&& (Log.Events.back() == "closed" || Log.Events.back().rfind("connection error", 0) == 0))
			<< Log.Text();
		EXPECT_FALSE(Client->IsConnected());
	}

	TStrongPtr<IStompClient> Client;
	FStompClientEvents Log;
	double Time = 1000.0;
};

// Each row is one text the broker sends to a connected client that has a subscription "sub-0" to
// "/a" and has removed "sub-1". A frame the client cannot read makes it disconnect, which ends in
// one close; a frame it can read but that names nothing it knows is only logged.
TEST_F(StompAgainstHostilePeer, FramesTheBrokerMustNotSendAfterConnected)
{
	std::string ThousandsOfHeaders = "MESSAGE\nsubscription:sub-0\ndestination:/a\nmessage-id:m\n";
	for (int Index = 0; Index < 3000; ++Index)
	{
		ThousandsOfHeaders += "x-" + std::to_string(Index) + ":v\n";
	}
	ThousandsOfHeaders += "\nbody" + Z;
	const std::string Message = "MESSAGE\ndestination:/a\nmessage-id:m\nsubscription:";
	struct FCase
	{
		const char* Name;
		std::string Text;
		// The events that follow; "closed" when the client disconnects.
		std::vector<std::string> Events;
	};
	const FCase Cases[] = {
		{"a message for a subscription never made", Message + "nobody\n\nx" + Z, {}},
		{"a message for a removed subscription", Message + "sub-1\n\nx" + Z, {}},
		// A frame without a header its command requires is one the client cannot read.
		{"a message without a subscription", "MESSAGE\ndestination:/a\nmessage-id:m\n\nx" + Z, {"closed"}},
		{"a receipt never asked for", "RECEIPT\nreceipt-id:rec-77\n\n" + Z, {}},
		{"a second CONNECTED", "CONNECTED\nversion:1.2\n\n" + Z, {}},
		{"a receipt without its id", "RECEIPT\n\n" + Z, {"closed"}},
		{"a frame without its closing NUL", Message + "sub-0\n\nbody", {"closed"}},
		{"a content-length shorter than the body", Message + "sub-0\ncontent-length:2\n\nabcd" + Z, {"closed"}},
		{"a content-length that is junk", Message + "sub-0\ncontent-length:abc\n\nabcd" + Z, {"closed"}},
		{"a negative content-length", Message + "sub-0\ncontent-length:-5\n\n" + Z, {"a got 0"}},
		{"a content-length no byte array holds", Message + "sub-0\ncontent-length:99999999999\n\nab" + Z, {"closed"}},
		// The rest of the body may come in later WebSocket messages: the client waits for it.
		{"a content-length longer than the body", Message + "sub-0\ncontent-length:100\n\nab" + Z, {}},
		{"a header line without a colon", Message + "sub-0\nnocolon\n\nx" + Z, {"closed"}},
		{"a header with an invalid escape", Message + "sub-0\nx-bad:a\\tb\n\nx" + Z, {"closed"}},
		{"a command that does not exist", "SHOUT\n\n" + Z, {"closed"}},
		{"thousands of headers", ThousandsOfHeaders, {"a got 4"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		MakeClient("frames");
		ConnectClient();
		Client->Subscribe(u"/a", Log.Message("a"));
		const FString Removed = Client->Subscribe(u"/b", Log.Message("b"));
		Client->Unsubscribe(Removed);
		ASSERT_TRUE(TickUntil([&] { return FramesLogged("frames").size() >= 4; }));
		Raw("frames", Case.Text);
		if (Case.Events == std::vector<std::string>{"closed"})
		{
			ExpectOneEnd();
			EXPECT_EQ(FramesLogged("frames").back(), "DISCONNECT");
		}
		else
		{
			TickFor(0.4);
			EXPECT_TRUE(Client->IsConnected());
		}
		EXPECT_EQ(Log.Events, Case.Events) << Log.Text();
		Client = nullptr;
		Control->Reset();
	}
}

// ERROR frames at each stage of a connection: before CONNECTED one connection error; after it an
// error event, or the failure of the receipt it names; the close that follows is the one end.
TEST_F(StompAgainstHostilePeer, AnErrorAtEachStageIsReportedOnce)
{
	struct FCase
	{
		const char* Name;
		// Runs once the client is connected (unless the row scripts a refusal).
		std::function<void()> Step;
		std::vector<std::string> Events;
	};
	const FCase Cases[] = {
		{"in answer to CONNECT, then a close",
			[this] {
				Post("script", R"({"connected": {"refuse": {"headers": {"message": "no"}, "close_code": 4001}}})");
			},
			{"connection error no"}},
		{"in answer to CONNECT, the connection left open",
			[this] { Post("script", R"({"connected": {"refuse": {"body": "no"}}})"); },
			{"connection error no"}},
		{"while connected, then a close",
			[this] {
				Post("connections/err/error", R"({"body": "bad", "close_code": 4002})");
			},
			{"error bad", "closed"}},
		{"naming a receipt never asked for, then a drop",
			[this] {
				Post("connections/err/error", R"({"body": "odd", "receipt_id": "zzz"})");
				TickFor(0.2);
				Post("connections/err/drop", R"({"abort": true})");
			},
			{"error odd", "closed"}},
		{"naming a pending receipt",
			[this] {
				Post("connections/err/receipts", R"({"withhold": true})");
				Client->SendText(u"/q", u"x", Log.Receipt("send"));
				TickFor(0.2);
				Post("connections/err/error", R"({"body": "full", "receipt_id": "sen-0"})");
				TickFor(0.2);
				Post("connections/err/drop", R"({"code": 1000})");
			},
			{"send failed full", "closed"}},
		// The broker closes after DISCONNECT whether or not it sends the receipt.
		{"a DISCONNECT answered by a close without its receipt",
			[this] {
				Post("connections/err/receipts", R"({"withhold": true})");
				Client->Disconnect(FStompHeaders());
			},
			{"closed"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		MakeClient("err");
		if (std::string(Case.Name).rfind("in answer to CONNECT", 0) == 0)
		{
			Case.Step();
			Client->Connect(FStompHeaders());
		}
		else
		{
			ConnectClient();
			Case.Step();
		}
		ExpectOneEnd();
		EXPECT_EQ(Log.Events, Case.Events) << Log.Text();
		Client = nullptr;
		Control->Reset();
	}
}

// The broker never completes the STOMP handshake: it refuses the upgrade, goes away before
// CONNECTED, or stays silent. Every way ends in one connection error; a silent broker leaves the
// client waiting (there is no connect time-out) until the caller gives up.
TEST_F(StompAgainstHostilePeer, ABrokerThatNeverSendsConnectedEndsInOneConnectionError)
{
	struct FCase
	{
		const char* Name;
		const char* Script;
		// Runs once the broker holds the CONNECT.
		std::function<void()> Step;
	};
	const FCase Cases[] = {
		{"the upgrade refused", R"({"upgrade": {"status": 401}})", nullptr},
		{"closed before CONNECTED", R"({"connected": {"withhold": true}})",
			[this] { Post("connections/pre/drop", R"({"code": 1000, "reason": "bye"})"); }},
		{"dropped before CONNECTED", R"({"connected": {"withhold": true}})",
			[this] { Post("connections/pre/drop", R"({"abort": true})"); }},
		{"a malformed frame before CONNECTED", R"({"connected": {"withhold": true}})",
			[this] { Raw("pre", "GARBAGE\n\n" + Z); }},
		{"a receipt before CONNECTED, then a close", R"({"connected": {"withhold": true}})",
			[this] {
				Raw("pre", "RECEIPT\nreceipt-id:x\n\n" + Z);
				TickFor(0.2);
				Post("connections/pre/drop", R"({"code": 4000})");
			}},
		{"silence until the caller disconnects", R"({"connected": {"withhold": true}})",
			[this] {
				TickFor(1.0);
				EXPECT_EQ(Log.Events, std::vector<std::string>{});
				Client->Disconnect(FStompHeaders());
			}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Post("script", Case.Script);
		MakeClient("pre");
		Client->Connect(FStompHeaders());
		if (Case.Step)
		{
			ASSERT_TRUE(TickUntil([&] { return !FramesLogged("pre").empty(); })) << Log.Text();
			Case.Step();
		}
		ExpectOneEnd();
		ASSERT_EQ(Log.Events.size(), 1u) << Log.Text();
		EXPECT_EQ(Log.Events[0].rfind("connection error", 0), 0u) << Log.Text();
		Client = nullptr;
		Control->Reset();
	}
}

// Heart-beat headers of CONNECTED that are junk, zero or enormous, and a broker that stops its
// beats: the client connects, stays connected and reports nothing (it asks for no beats of the
// server, so their absence is no fault of the connection).
TEST_F(StompAgainstHostilePeer, HeartBeatHeadersThatAreJunkZeroOrEnormousLeaveTheConnectionUp)
{
	const char* const Values[] = {"junk", "0,0", ",", "1,", "-5,-7", "1.5,2.5", "99999999999999999999,99999999999999999999",
		"0,9223372036854775807", "1000,0"};
	for (const char* Value : Values)
	{
		SCOPED_TRACE(Value);
		Post("script", R"({"connected": {"heart_beat": )" + JsonString(Value) + "}}");
		MakeClient("beat");
		ConnectClient();
		Post("connections/beat/heartbeats", R"({"enabled": false})");
		TickFor(0.3);
		EXPECT_TRUE(Client->IsConnected());
		EXPECT_EQ(Log.Events, std::vector<std::string>{});
		Client = nullptr;
		Control->Reset();
	}
}

// A caller using the client in the wrong order: nothing crashes, nothing is written that the
// state does not allow, and every Connect ends once.
TEST_F(StompAgainstHostilePeer, CallsInTheWrongOrderWriteNothingTheStateDoesNotAllow)
{
	struct FCase
	{
		const char* Name;
		// Runs on the client before Connect.
		std::function<void()> Before;
		// Runs on the connected client; the client then disconnects.
		std::function<void()> After;
		// The commands the broker received.
		std::vector<std::string> Frames;
		std::vector<std::string> Events;
	};
	const FCase Cases[] = {
		{"subscribe and send before connect: dropped by the connect",
			[this] {
				Client->Subscribe(u"/a", Log.Message("a"));
				Client->SendText(u"/a", u"x");
			},
			[] {}, {"CONNECT", "DISCONNECT"}, {"closed"}},
		{"unsubscribe twice and an unknown id", [] {},
			[this] {
				const FString Id = Client->Subscribe(u"/a", Log.Message("a"));
				Client->Unsubscribe(Id);
				Client->Unsubscribe(Id);
				Client->Unsubscribe(u"nobody", Log.Receipt("unknown"));
			},
			{"CONNECT", "SUBSCRIBE", "UNSUBSCRIBE", "UNSUBSCRIBE", "UNSUBSCRIBE", "DISCONNECT"}, {"unknown ok", "closed"}},
		{"connect twice while connecting", [this] { Client->Connect(FStompHeaders()); }, [] {},
			{"CONNECT", "DISCONNECT"}, {"closed"}},
		{"connect while connected", [] {}, [this] { Client->Connect(FStompHeaders()); }, {"CONNECT", "DISCONNECT"},
			{"closed"}},
		{"disconnect twice, then send and subscribe", [] {},
			[this] {
				Client->Disconnect(FStompHeaders());
				Client->Disconnect(FStompHeaders());
				Client->SendText(u"/a", u"late");
				Client->Subscribe(u"/a", Log.Message("a"));
			},
			{"CONNECT", "DISCONNECT"}, {"closed"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		MakeClient("order");
		Case.Before();
		ConnectClient();
		Case.After();
		TickFor(0.2);
		Client->Disconnect(FStompHeaders());
		ExpectOneEnd();
		EXPECT_EQ(Log.Events, Case.Events) << Log.Text();
		EXPECT_EQ(FramesLogged("order"), Case.Frames);
		// Calls after the end: nothing is written and nothing reported.
		Client->SendText(u"/a", u"after");
		Client->Disconnect(FStompHeaders());
		TickFor(0.1);
		EXPECT_EQ(Log.Ends, 1);
		Client = nullptr;
		Control->Reset();
	}
}

// A receipt asked for on one connection can never be answered on the next: a DISCONNECT written
// before any connection, or one whose connection ended before its receipt, must not time out
// later and close a connection that the caller made since; nor does any other receipt of an
// earlier connection reach its callback in the middle of a later one.
TEST_F(StompAgainstHostilePeer, AReceiptOfAnEarlierConnectionNeverClosesALaterOne)
{
	struct FCase
	{
		const char* Name;
		std::function<void()> Earlier;
	};
	const FCase Cases[] = {
		{"a disconnect before connect", [this] { Client->Disconnect(FStompHeaders()); }},
		{"a disconnect whose connection closed before the receipt",
			[this] {
				ConnectClient();
				Post("connections/stale/receipts", R"({"withhold": true})");
				Client->Disconnect(FStompHeaders());
				ASSERT_TRUE(TickUntil([&] { return Log.Ends > 0; })) << Log.Text();
				Control->Reset();
				Log.Events.clear();
				Log.Ends = 0;
			}},
		{"a send whose connection dropped before the receipt",
			[this] {
				ConnectClient();
				Post("connections/stale/receipts", R"({"withhold": true})");
				Client->SendText(u"/a", u"x", Log.Receipt("send"));
				TickFor(0.2);
				Post("connections/stale/drop", R"({"abort": true})");
				ASSERT_TRUE(TickUntil([&] { return Log.Ends > 0; })) << Log.Text();
				Control->Reset();
				Log.Events.clear();
				Log.Ends = 0;
			}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		MakeClientWithClock("stale");
		Case.Earlier();
		ConnectClient();
		Time += FStompClient::ReceiptTimeoutSeconds + 1.0;
		TickFor(0.3);
		EXPECT_TRUE(Client->IsConnected());
		EXPECT_EQ(Log.Events, std::vector<std::string>{}) << Log.Text();
		Client = nullptr;
		Control->Reset();
	}
}

// The caller lets the client go inside one of its own events or callbacks: the client goes at
// once (its socket is closed) and nothing more reaches the caller.
TEST_F(StompAgainstHostilePeer, AClientReleasedInsideItsOwnCallbackReportsNothingMore)
{
	struct FCase
	{
		const char* Name;
		// Which handler releases: "connected", "message", "receipt", "error", "closed" or
		// "connection error".
		const char* Handler;
	};
	const FCase Cases[] = {
		{"in OnConnected", "connected"},
		{"in a subscription callback", "message"},
		{"in a receipt callback", "receipt"},
		{"in OnError", "error"},
		{"in OnClosed", "closed"},
		{"in OnConnectionError", "connection error"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::string Handler = Case.Handler;
		if (Handler == "connection error")
		{
			Post("script", R"({"connected": {"refuse": {"body": "no"}}})");
		}
		MakeClient("release");
		TWeakRef<IStompClient> Watch(Client);
		TStrongPtr<IStompClient>* Owner = &Client;
		std::vector<std::string>* Events = &Log.Events;
		auto Release = [Owner, Events](const std::string& What) {
			Events->push_back("release in " + What);
			*Owner = nullptr;
		};
		if (Handler == "connected")
		{
			FStompConnectedEvent::FDelegate Delegate;
			Delegate.BindLambda([Release](const FString&, const FString&, const FString&) { Release("connected"); });
			Client->OnConnected().Add(Delegate);
		}
		else if (Handler == "error")
		{
			FStompErrorEvent::FDelegate Delegate;
			Delegate.BindLambda([Release](const FString&) { Release("error"); });
			Client->OnError().Add(Delegate);
		}
		else if (Handler == "closed")
		{
			FStompClosedEvent::FDelegate Delegate;
			Delegate.BindLambda([Release](const FString&) { Release("closed"); });
			Client->OnClosed().Add(Delegate);
		}
		else if (Handler == "connection error")
		{
			FStompConnectionErrorEvent::FDelegate Delegate;
			Delegate.BindLambda([Release](const FString&) { Release("connection error"); });
			Client->OnConnectionError().Add(Delegate);
		}
		Client->Connect(FStompHeaders());
		ASSERT_TRUE(TickUntil([&] { return !Log.Events.empty(); })) << Log.Text();
		if (Handler == "message")
		{
			Client->Subscribe(u"/a", [Release](const IStompMessage&) { Release("message"); });
			ASSERT_TRUE(TickUntil([&] { return FramesLogged("release").size() >= 2; }));
			// Two messages in one WebSocket message: the second must not reach a released client.
			Raw("release", "MESSAGE\ndestination:/a\nmessage-id:1\nsubscription:sub-0\n\n" + Z
				+ "MESSAGE\ndestination:/a\nmessage-id:2\nsubscription:sub-0\n\n" + Z);
		}
		else if (Handler == "receipt")
		{
			Client->SendText(u"/a", u"x", [Release](bool, const FString&) { Release("receipt"); });
		}
		else if (Handler == "error")
		{
			Post("connections/release/error", R"({"body": "bad", "close_code": 4000})");
		}
		else if (Handler == "closed")
		{
			Post("connections/release/drop", R"({"code": 4000})");
		}
		EXPECT_TRUE(TickUntil([&] { return !Client; })) << Log.Text();
		TickFor(0.3);
		EXPECT_FALSE(Watch.Acquire());
		// The broadcast under way still reaches its other listener (the log's); nothing else follows.
		const auto Released = std::find(Log.Events.begin(), Log.Events.end(), "release in " + Handler);
		ASSERT_NE(Released, Log.Events.end()) << Log.Text();
		const std::vector<std::string> After(Released + 1, Log.Events.end());
		EXPECT_TRUE(After.empty() || (After.size() == 1 && After[0].rfind(Handler, 0) == 0)) << Log.Text();
		Control->Reset();
	}
}

// The modules go down while one client is connected and one waits for CONNECTED: nothing reaches
// the caller, the shut-down does not wait for the broker, and a client outliving its modules
// takes calls without effect until it is released.
TEST_F(StompAgainstHostilePeer, ModuleShutdownWhileClientsConnectReportsNothing)
{
	MakeClient("early");
	ConnectClient();
	Post("script", R"({"connected": {"withhold": true}})");
	TStrongPtr<IStompClient> Waiting = LoadStompModule().CreateClient(WssUrl("/test/stomp?name=waiting"));
	FStompClientEvents WaitingLog;
	WaitingLog.Bind(*Waiting);
	Waiting->Connect(FStompHeaders());
	ASSERT_TRUE(TickUntil([&] { return !FramesLogged("waiting").empty(); }));
	const auto Start = std::chrono::steady_clock::now();
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("Stomp"));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("ThreadedTickWebSocket"));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 2.0);
	TickFor(0.3);
	Client->SendText(u"/a", u"late");
	Client->Disconnect(FStompHeaders());
	Waiting->Subscribe(u"/a", Log.Message("a"));
	TickFor(0.1);
	EXPECT_EQ(Log.Events, std::vector<std::string>{});
	EXPECT_EQ(WaitingLog.Events, std::vector<std::string>{});
	Waiting = nullptr;
	Client = nullptr;
	TickFor(0.1);
}
} // namespace
