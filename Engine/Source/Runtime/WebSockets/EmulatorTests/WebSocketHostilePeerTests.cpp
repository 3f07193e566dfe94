// Sockets of the "WebSockets" module against a peer that breaks the protocol (the emulator's
// WebSocket control writes any frame, or any bytes, to a named connection) and against an owner
// that calls a socket in the wrong order. Whatever comes, a connection ends in exactly one final
// event and delivers nothing after it; every wait here is bounded.
#include "LwsWebSocket.h"
#include "Misc/Base64.h"
#include "Modules/ModuleManager.h"
#include "ThreadedTickWebSocketModule.h"
#include "WebSocketEmulatorSupport.h"
#include "WebSocketsModule.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string Base64Of(const std::string& Bytes)
{
	return Utf8Of(Base64Encode(reinterpret_cast<const uint8*>(Bytes.data()), static_cast<int32>(Bytes.size())));
}

// {"data_base64": Bytes, "opcode": Opcode, "fin": Fin} as JSON.
std::string BytesFrame(const std::string& Bytes, int Opcode, bool bFin = true)
{
	return R"({"data_base64": ")" + Base64Of(Bytes) + R"(", "opcode": )" + std::to_string(Opcode)
		+ R"(, "fin": )" + (bFin ? "true" : "false") + "}";
}

std::string ClosePayload(int Code, const std::string& Reason = std::string())
{
	return std::string{static_cast<char>(Code >> 8), static_cast<char>(Code & 0xFF)} + Reason;
}

// Every event of a socket in order, as text; long texts as their length.
struct FEventLog
{
	std::vector<std::string> Entries;
	int32 Finals = 0;

	void Bind(IWebSocket& Socket)
	{
		FEventLog* Log = this;
		FWebSocketConnectedEvent::FDelegate Connected;
		Connected.BindLambda([Log]() { Log->Entries.push_back("connected"); });
		Socket.OnConnected().Add(Connected);
		FWebSocketConnectionErrorEvent::FDelegate Error;
		Error.BindLambda([Log](const FString& Text) {
			++Log->Finals;
			Log->Entries.push_back("error " + Utf8Of(Text));
		});
		Socket.OnConnectionError().Add(Error);
		FWebSocketClosedEvent::FDelegate Closed;
		Closed.BindLambda([Log](int32 Code, const FString& Reason, bool bClean) {
			++Log->Finals;
			Log->Entries.push_back("closed " + std::to_string(Code) + (bClean ? " clean " : " unclean ") + Utf8Of(Reason));
		});
		Socket.OnClosed().Add(Closed);
		FWebSocketTextFragmentEvent::FDelegate Fragment;
		Fragment.BindLambda([Log](const FString& Text, bool bLast) {
			const std::string Utf8 = Utf8Of(Text);
			Log->Entries.push_back((bLast ? "text " : "part ")
				+ (Utf8.size() <= 64 ? Utf8 : "<" + std::to_string(Utf8.size()) + " bytes>"));
		});
		Socket.OnTextFragment().Add(Fragment);
	}

	std::vector<std::string> Texts() const
	{
		std::vector<std::string> Result;
		for (const std::string& Entry : Entries)
		{
			if (Entry.rfind("text ", 0) == 0 || Entry.rfind("part ", 0) == 0)
			{
				Result.push_back(Entry);
			}
		}
		return Result;
	}

	const std::string& Last() const
	{
		static const std::string None("<none>");
		return Entries.empty() ? None : Entries.back();
	}

	std::string Text() const
	{
		std::string Joined;
		for (const std::string& Entry : Entries)
		{
			Joined += "[" + Entry + "] ";
		}
		return Joined;
	}
};

class WebSocketsAgainstHostilePeer : public WebSocketsAgainstEmulator
{
protected:
	// A socket on Path, connected, its events in Log.
	TStrongPtr<IWebSocket> Open(const std::string& Path, FEventLog& Log)
	{
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl(Path), FString());
		Log.Bind(*Socket);
		Socket->Connect();
		EXPECT_TRUE(TickUntil([&] { return !Log.Entries.empty(); })) << Path;
		EXPECT_EQ(Log.Last(), "connected") << Path;
		return Socket;
	}

	// Waits (bounded) for the final event, then a little longer: it must be the only one, and the
	// last event of the socket.
	static void ExpectOneFinalEvent(const FEventLog& Log, double Seconds = 10.0)
	{
		EXPECT_TRUE(TickUntil([&] { return Log.Finals > 0; }, Seconds)) << Log.Text();
		TickFor(0.2);
		EXPECT_EQ(Log.Finals, 1) << Log.Text();
		EXPECT_TRUE(Log.Last().rfind("closed ", 0) == 0 || Log.Last().rfind("error ", 0) == 0) << Log.Text();
	}
};

// Each row breaks the framing rules once on an open connection. The library fails the connection
// on its side without a closing handshake: the owner hears one unclean close (1006, as no close
// frame came), and of the data only what was whole before the broken frame.
TEST_F(WebSocketsAgainstHostilePeer, AFrameBreakingTheFramingRulesFailsTheConnectionOnce)
{
	struct FCase
	{
		const char* Name;
		std::string Frames;
		std::vector<std::string> Texts;
	};
	const FCase Cases[] = {
		{"reserved bit 1", R"([{"text": "x", "rsv": 4}])", {}},
		{"reserved bit 2", R"([{"text": "x", "rsv": 2}])", {}},
		{"reserved bit 3", R"([{"text": "x", "rsv": 1}])", {}},
		{"reserved bits on a ping", R"([{"text": "x", "opcode": 9, "rsv": 7}])", {}},
		{"unknown data opcode", R"([{"text": "x", "opcode": 3}])", {}},
		{"unknown control opcode", R"([{"text": "x", "opcode": 11}])", {}},
		{"fragmented ping", R"([{"text": "p", "opcode": 9, "fin": false}, {"text": "q", "opcode": 0}])", {}},
		{"fragmented close", "[" + BytesFrame(ClosePayload(1000), 8, false) + "]", {}},
		{"ping of 126 bytes", "[" + BytesFrame(std::string(126, 'p'), 9) + "]", {}},
		{"pong of 126 bytes", "[" + BytesFrame(std::string(126, 'p'), 10) + "]", {}},
		{"close of 126 bytes", "[" + BytesFrame(ClosePayload(1000, std::string(124, 'r')), 8) + "]", {}},
		{"continuation without a start", R"([{"text": "x", "opcode": 0}])", {}},
		{"text inside a fragmented text", R"([{"text": "a", "fin": false}, {"text": "b"}])", {"part a"}},
		{"binary inside a fragmented text", R"([{"text": "a", "fin": false}, {"data_base64": "Yg=="}])", {"part a"}},
		{"a 64-bit length with its top bit set",
			R"([{"raw_base64": ")" + Base64Of(std::string("\x81\x7f\x80\0\0\0\0\0\0\x01x", 11)) + R"("}])", {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FEventLog Log;
		TStrongPtr<IWebSocket> Socket = Open("/test/ws/echo?name=bad", Log);
		Control->Send("bad", Case.Frames);
		ExpectOneFinalEvent(Log);
		EXPECT_EQ(Log.Texts(), Case.Texts) << Log.Text();
		EXPECT_EQ(Log.Last(), "closed 1006 unclean Connection closed by peer");
		EXPECT_FALSE(Socket->IsConnected());
		Control->Reset();
	}
}

// A close frame the peer must not send: a status code that is never sent on the wire, one out of
// range, a payload of one byte, a reason that is not UTF-8. One close is reported; a code that is
// only ever local comes back as a protocol error, never as itself.
TEST_F(WebSocketsAgainstHostilePeer, AnInvalidCloseFrameEndsTheConnectionOnce)
{
	constexpr char NoReason[] = "Peer did not specify a reason for initiating the closing";
	struct FCase
	{
		const char* Name;
		std::string Payload;
		std::string Final;
	};
	const FCase Cases[] = {
		{"code 0", ClosePayload(0), std::string("closed 1002 clean ") + NoReason},
		{"code 999", ClosePayload(999), std::string("closed 1002 clean ") + NoReason},
		{"code 1005", ClosePayload(1005), std::string("closed 1002 clean ") + NoReason},
		{"code 1006", ClosePayload(1006), std::string("closed 1002 clean ") + NoReason},
		{"code 1015", ClosePayload(1015), std::string("closed 1002 clean ") + NoReason},
		{"code 5000", ClosePayload(5000), std::string("closed 5000 clean ") + NoReason},
		{"one byte", std::string("\x03", 1), std::string("closed 1005 clean ") + NoReason},
		{"reason not UTF-8", ClosePayload(1000, "\xff\xfe"), "closed 1000 clean ??"},
		{"reason cut inside a character", ClosePayload(4000, "\xe2\x82"), "closed 4000 clean ??"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FEventLog Log;
		TStrongPtr<IWebSocket> Socket = Open("/test/ws/echo?name=close", Log);
		Control->Send("close", "[" + BytesFrame(Case.Payload, 8) + "]");
		ExpectOneFinalEvent(Log);
		EXPECT_EQ(Log.Last(), Case.Final);
		Control->Reset();
	}
}

// Text that is not UTF-8 is delivered with each byte that makes no character as "?", never read
// past its message and never failing the connection; a character cut by a fragment's end is
// joined with the next fragment, and one the message never finishes is "?" too.
TEST_F(WebSocketsAgainstHostilePeer, TextThatIsNotUtf8IsDeliveredWithEachBadByteAsAQuestionMark)
{
	struct FCase
	{
		const char* Name;
		std::string Frames;
		std::vector<std::string> Texts;
	};
	const FCase Cases[] = {
		{"a byte that starts nothing", "[" + BytesFrame("a\xff" "b", 1) + "]", {"text a?b"}},
		{"an overlong encoding", "[" + BytesFrame("\xc0\xaf", 1) + "]", {"text ??"}},
		{"a surrogate", "[" + BytesFrame("\xed\xa0\x80", 1) + "]", {"text ???"}},
		{"a character cut at the message's end", "[" + BytesFrame("ab\xe2\x82", 1) + "]", {"text ab??"}},
		{"a character cut across fragments and never finished",
			"[" + BytesFrame("a\xe2", 1, false) + "," + BytesFrame("b", 0) + "]", {"part a", "text ?b"}},
		{"a bad byte in a later fragment", "[" + BytesFrame("ab", 1, false) + "," + BytesFrame("\xff", 0) + "]",
			{"part ab", "text ?"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FEventLog Log;
		TStrongPtr<IWebSocket> Socket = Open("/test/ws/echo?name=utf", Log);
		// The rows' lists, with one good message after them.
		Control->Send("utf", Case.Frames.substr(0, Case.Frames.size() - 1) + R"(, {"text": "after"}])");
		EXPECT_TRUE(TickUntil([&] { return Log.Last() == "text after" || Log.Finals > 0; })) << Log.Text();
		std::vector<std::string> Expected = Case.Texts;
		Expected.push_back("text after");
		EXPECT_EQ(Log.Texts(), Expected) << Log.Text();
		Socket->Close(1000, FString());
		ExpectOneFinalEvent(Log);
		Control->Reset();
	}
}

// Control frames the peer may send at any time, also between the fragments of a message: the
// connection stays open and the message arrives whole.
TEST_F(WebSocketsAgainstHostilePeer, PingsAndPongsAtOddTimesLeaveMessagesWhole)
{
	struct FCase
	{
		const char* Name;
		std::string Frames;
		std::vector<std::string> Texts;
	};
	std::string Burst;
	for (int Index = 0; Index < 50; ++Index)
	{
		Burst += R"({"text": "b", "opcode": 9}, )";
	}
	const FCase Cases[] = {
		{"a pong never asked for", R"([{"text": "p", "opcode": 10}, {"text": "m"}])", {"text m"}},
		{"an empty ping", R"([{"text": "", "opcode": 9}, {"text": "m"}])", {"text m"}},
		{"a ping of 125 bytes", "[" + BytesFrame(std::string(125, 'p'), 9) + R"(, {"text": "m"}])", {"text m"}},
		{"a ping between fragments",
			R"([{"text": "a", "fin": false}, {"text": "p", "opcode": 9}, {"text": "b", "opcode": 0}])", {"part a", "text b"}},
		{"a pong between fragments",
			R"([{"text": "a", "fin": false}, {"text": "p", "opcode": 10}, {"text": "b", "opcode": 0}])", {"part a", "text b"}},
		{"fifty pings in a row", "[" + Burst + R"({"text": "m"}])", {"text m"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FEventLog Log;
		TStrongPtr<IWebSocket> Socket = Open("/test/ws/echo?name=ping", Log);
		Control->Send("ping", Case.Frames);
		EXPECT_TRUE(TickUntil([&] { return Log.Texts().size() >= Case.Texts.size() || Log.Finals > 0; })) << Log.Text();
		TickFor(0.1);
		EXPECT_EQ(Log.Texts(), Case.Texts) << Log.Text();
		EXPECT_TRUE(Socket->IsConnected());
		Socket->Close(1000, FString());
		ExpectOneFinalEvent(Log);
		EXPECT_EQ(Log.Last(), "closed 1000 clean Successfully closed connection to our peer");
		Control->Reset();
	}
}

// The peer goes away without a close frame at each stage of a connection: one final event, a
// connection error before the handshake completed and after it an unclean close with 1006, the
// code for a connection that ended without a close frame (1000 would tell the owner the peer
// meant to end it).
TEST_F(WebSocketsAgainstHostilePeer, APeerThatDropsWithoutACloseFrameEndsTheConnectionOnce)
{
	struct FCase
	{
		const char* Name;
		const char* Path;
		// What the peer sends before it drops the connection; empty for nothing.
		std::string Frames;
		std::vector<std::string> Texts;
		const char* Final;
	};
	const FCase Cases[] = {
		{"during the handshake", "/test/ws/hang-handshake?name=drop", "", {}, "error"},
		{"when idle", "/test/ws/echo?name=drop", "", {}, "closed 1006 unclean Connection closed by peer"},
		{"inside a fragmented message", "/test/ws/echo?name=drop", R"([{"text": "a", "fin": false}])", {"part a"},
			"closed 1006 unclean Connection closed by peer"},
		{"inside a frame's header", "/test/ws/echo?name=drop",
			R"([{"raw_base64": ")" + Base64Of("\x81\x7e\x01") + R"("}])", {}, "closed 1006 unclean Connection closed by peer"},
		{"inside a frame's payload", "/test/ws/echo?name=drop",
			R"([{"raw_base64": ")" + Base64Of("\x81\x7e\x01\x00" + std::string(10, 'x')) + R"("}])", {},
			"closed 1006 unclean Connection closed by peer"},
		{"inside a close frame", "/test/ws/echo?name=drop",
			R"([{"raw_base64": ")" + Base64Of("\x88\x05\x03\xe8") + R"("}])", {}, "closed 1006 unclean Connection closed by peer"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FEventLog Log;
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl(Case.Path), FString());
		Log.Bind(*Socket);
		Socket->Connect();
		if (std::string(Case.Final) == "error")
		{
			// The emulator's reset drops a handshake it holds.
			TickFor(0.3);
			Control->Reset();
		}
		else
		{
			ASSERT_TRUE(TickUntil([&] { return !Log.Entries.empty(); })) << Log.Text();
			if (!Case.Frames.empty())
			{
				Control->Send("drop", Case.Frames);
				TickFor(0.2);
			}
			Control->Request("POST", "/__control/ws/drop/abort", "{}");
		}
		ExpectOneFinalEvent(Log);
		EXPECT_EQ(Log.Texts(), Case.Texts) << Log.Text();
		EXPECT_EQ(Log.Last().rfind(Case.Final, 0), 0u) << Log.Text();
		Control->Reset();
	}
}

// No limit of the socket's own applies to a message (it is gathered in memory; only the emulator
// caps a frame, at 64 MiB): a message of several MiB arrives whole in one text event, and many
// small frames written at once arrive each once and in order. The service loop reads about one
// TLS record per pass, so these take seconds: the sizes are kept small enough for that.
TEST_F(WebSocketsAgainstHostilePeer, AVeryLargeMessageAndABurstOfSmallFramesArriveWhole)
{
	FEventLog Large;
	constexpr int Prefix = 4 * 1024 * 1024;
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(
		WssUrl("/test/ws/large?prefix=" + std::to_string(Prefix) + "&suffix=100"), FString());
	std::u16string Received;
	FWebSocketMessageEvent::FDelegate Keep;
	Keep.BindLambda([&Received](const FString& Text) { Received.assign(*Text, static_cast<size_t>(Text.Len())); });
	Socket->OnTextMessage().Add(Keep);
	Large.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Large.Texts().size() == 1 || Large.Finals > 0; }, 20.0)) << Large.Text();
	EXPECT_EQ(Large.Texts(), std::vector<std::string>{"text <" + std::to_string(Prefix + 103) + " bytes>"});
	ASSERT_EQ(Received.size(), static_cast<size_t>(Prefix + 101));
	EXPECT_TRUE(Received.compare(Prefix - 1, 3, u"a\u20acb") == 0);
	Socket->Close(1000, FString());
	ExpectOneFinalEvent(Large);

	FEventLog Burst;
	TStrongPtr<IWebSocket> Many = Open("/test/ws/echo?name=burst", Burst);
	constexpr int Count = 100;
	std::string Frames = "[";
	std::vector<std::string> Expected;
	for (int Index = 0; Index < Count; ++Index)
	{
		Frames += (Index == 0 ? "" : ", ") + std::string(R"({"text": "m)") + std::to_string(Index) + R"("})";
		Expected.push_back("text m" + std::to_string(Index));
	}
	Control->Send("burst", Frames + "]");
	EXPECT_TRUE(TickUntil([&] { return Burst.Texts().size() >= Count || Burst.Finals > 0; }, 10.0));
	TickFor(0.1);
	EXPECT_EQ(Burst.Texts(), Expected);
	EXPECT_TRUE(Many->IsConnected());
}

// An owner calling in the wrong order: nothing crashes, a call the state does not allow changes
// nothing, and each Connect ends in one final event.
TEST_F(WebSocketsAgainstHostilePeer, CallsInTheWrongOrderChangeNothingTheStateDoesNotAllow)
{
	struct FCase
	{
		const char* Name;
		// Runs on an idle socket of the echo route "misuse"; the socket is connected afterwards.
		std::function<void(IWebSocket&)> Before;
		// Runs on the connected socket.
		std::function<void(IWebSocket&)> After;
		// What the peer received.
		std::vector<std::string> Frames;
	};
	const FCase Cases[] = {
		{"send before connect: the frame is dropped by the connect", [](IWebSocket& Socket) { Socket.SendText(u"early"); },
			[](IWebSocket& Socket) { Socket.SendText(u"late"); }, {"1/1/4/late"}},
		{"close before connect: the connect starts anew", [](IWebSocket& Socket) { Socket.Close(4000, u"early"); },
			[](IWebSocket& Socket) { Socket.SendText(u"late"); }, {"1/1/4/late"}},
		{"connect while connected is ignored", [](IWebSocket&) {},
			[](IWebSocket& Socket) {
				Socket.Connect();
				Socket.SendText(u"once");
			},
			{"1/1/4/once"}},
		{"send of a negative size or no data is ignored", [](IWebSocket&) {},
			[](IWebSocket& Socket) {
				Socket.Send("x", -1, false);
				Socket.Send(nullptr, 3, true);
				Socket.SendText(u"kept");
			},
			{"1/1/4/kept"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=misuse"), FString());
		FEventLog Log;
		Log.Bind(*Socket);
		Case.Before(*Socket);
		Socket->Connect();
		ASSERT_TRUE(TickUntil([&] { return !Log.Entries.empty(); })) << Log.Text();
		Case.After(*Socket);
		ASSERT_TRUE(TickUntil([&] { return Log.Texts().size() >= Case.Frames.size(); })) << Log.Text();
		TickFor(0.1);
		EXPECT_EQ(Control->Frames("misuse"), Case.Frames);
		Socket->Close(1000, FString());
		Socket->Close(1001, FString());
		ExpectOneFinalEvent(Log);
		// Calls after the final event: nothing goes out and nothing is reported.
		Socket->Close(1000, FString());
		Socket->SendText(u"after");
		TickFor(0.1);
		EXPECT_EQ(Log.Finals, 1);
		Control->Reset();
	}
}

// A peer that closes right after its last messages (a server's error frame before it hangs up, a
// lobby's last update before a kick): every message reaches the owner, in order, before OnClosed,
// however slow the owner's handler and whichever tick the close lands in. Only a close the owner
// asked for itself ends the delivery early.
TEST_F(WebSocketsAgainstHostilePeer, EveryMessageSentBeforeThePeersCloseArrivesBeforeOnClosed)
{
	constexpr int32 Count = 2000;
	std::string Messages;
	std::vector<std::string> All;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Messages += (Index == 0 ? "" : ", ") + std::string(R"({"text": "m)") + std::to_string(Index) + R"("})";
		All.push_back("text m" + std::to_string(Index));
	}
	enum class EPeerClose
	{
		// A close frame of its own, written after the messages.
		Separately,
		// The close frame in the same write as the messages.
		InTheSameWrite,
		// None: the owner closes.
		Never,
	};
	struct FCase
	{
		const char* Name;
		EPeerClose PeerClose;
		// The message inside whose handler the owner closes; 0 for never.
		int32 OwnerClosesAt;
		const char* Final;
	};
	const FCase Cases[] = {
		{"a close after the messages", EPeerClose::Separately, 0, "closed 1000 clean bye"},
		{"a close in the same write", EPeerClose::InTheSameWrite, 0, "closed 1000 clean bye"},
		{"the owner closes inside the 100th message", EPeerClose::Never, 100,
			"closed 1000 clean Successfully closed connection to our peer"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FEventLog Log;
		TStrongPtr<IWebSocket> Socket = Open("/test/ws/echo?name=last", Log);
		// An owner that takes 50 to 200 us per message, as a game's handler might.
		int32 Seen = 0;
		IWebSocket* Owned = Socket.Get();
		FWebSocketMessageEvent::FDelegate Slow;
		Slow.BindLambda([&Seen, Owned, &Case](const FString&) {
			++Seen;
			const auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(50 + (Seen * 37) % 151);
			while (std::chrono::steady_clock::now() < Until)
			{
			}
			if (Seen == Case.OwnerClosesAt)
			{
				Owned->Close(1000, FString());
			}
		});
		Socket->OnTextMessage().Add(Slow);
		if (Case.PeerClose == EPeerClose::InTheSameWrite)
		{
			Control->Send("last", "[" + Messages + ", " + BytesFrame(ClosePayload(1000, "bye"), 8) + "]");
		}
		else
		{
			Control->Send("last", "[" + Messages + "]");
			if (Case.PeerClose == EPeerClose::Separately)
			{
				Control->CloseConnection("last", 1000, "bye");
			}
		}
		ExpectOneFinalEvent(Log, 30.0);
		const size_t Expected = Case.OwnerClosesAt > 0 ? static_cast<size_t>(Case.OwnerClosesAt) : All.size();
		const std::vector<std::string> Texts = Log.Texts();
		EXPECT_EQ(Texts.size(), Expected);
		EXPECT_TRUE(std::equal(Texts.begin(), Texts.end(), All.begin(), All.begin() + std::min(Texts.size(), Expected)))
			<< "the messages in order";
		EXPECT_EQ(Log.Last(), Case.Final);
		Control->Reset();
	}
}

// A connection that opens and ends while the game does not tick: its owner still hears OnConnected
// first (the interface promises it before any data), then what the peer sent, then the one final
// event.
TEST_F(WebSocketsAgainstHostilePeer, AConnectionThatOpensAndEndsBetweenTwoTicksReportsOnConnectedFirst)
{
	const std::string Close = BytesFrame(ClosePayload(4000, "gone"), 8);
	struct FCase
	{
		const char* Name;
		// What the peer writes; empty: it ends the TCP connection without a close frame.
		std::string Frames;
		std::vector<std::string> Events;
	};
	const FCase Cases[] = {
		{"a close alone", "[" + Close + "]", {"connected", "closed 4000 clean gone"}},
		{"messages, then a close", R"([{"text": "a"}, {"text": "b", "fin": false}, {"text": "c", "opcode": 0}, )" + Close + "]",
			{"connected", "text a", "part b", "text c", "closed 4000 clean gone"}},
		{"the TCP connection ends", "", {"connected", "closed 1006 unclean Connection closed by peer"}},
	};
	// The socket's state as the service thread sets it, polled without ticking, so that no event is
	// delivered until the connection has ended.
	const auto WaitWithoutTicking = [](FLwsWebSocket& Socket, ELwsWebSocketState Wanted) {
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (Socket.GetState() != Wanted && std::chrono::steady_clock::now() < Deadline)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return Socket.GetState() == Wanted;
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=brief"), FString());
		FLwsWebSocket& Lws = static_cast<FLwsWebSocket&>(*Socket);
		FEventLog Log;
		Log.Bind(*Socket);
		Socket->Connect();
		ASSERT_TRUE(WaitWithoutTicking(Lws, ELwsWebSocketState::Connected));
		if (Case.Frames.empty())
		{
			Control->Request("POST", "/__control/ws/brief/abort", "{}");
		}
		else
		{
			Control->Send("brief", Case.Frames);
		}
		ASSERT_TRUE(WaitWithoutTicking(Lws, ELwsWebSocketState::Closed));
		EXPECT_EQ(Log.Entries, std::vector<std::string>{}) << "nothing before the next tick";
		ExpectOneFinalEvent(Log);
		EXPECT_EQ(Log.Entries, Case.Events) << Log.Text();
		Control->Reset();
	}
}

// The owner lets the socket go inside one of its own events. The socket lives until its final
// event (the manager holds it), so the connection still ends with that event, and then it goes.
TEST_F(WebSocketsAgainstHostilePeer, ASocketReleasedInsideItsOwnEventEndsOnceAndGoes)
{
	struct FCase
	{
		const char* Name;
		const char* Path;
		// The event whose handler lets the socket go: "connected", "text", "closed" or "error".
		const char* Event;
	};
	const FCase Cases[] = {
		{"in OnConnected", "/test/ws/echo?name=rel", "connected"},
		{"in OnTextMessage", "/test/ws/fragments?text=abc&count=3&name=rel", "text"},
		{"in OnClosed", "/test/ws/close?code=4000&name=rel", "closed"},
		// The untrusted listener's certificate fails the handshake.
		{"in OnConnectionError", nullptr, "error"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const FString Url = Case.Path != nullptr ? WssUrl(Case.Path) : WssUrl("/test/ws/echo", "untrusted");
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(Url, FString());
		TWeakRef<IWebSocket> Watch(Socket);
		FEventLog Log;
		Log.Bind(*Socket);
		const std::string Event = Case.Event;
		TStrongPtr<IWebSocket>* Owner = &Socket;
		auto Release = [Owner]() { *Owner = TStrongPtr<IWebSocket>(); };
		if (Event == "connected")
		{
			FWebSocketConnectedEvent::FDelegate Delegate;
			Delegate.BindLambda([Release]() { Release(); });
			Socket->OnConnected().Add(Delegate);
		}
		else if (Event == "text")
		{
			FWebSocketMessageEvent::FDelegate Delegate;
			Delegate.BindLambda([Release](const FString&) { Release(); });
			Socket->OnTextMessage().Add(Delegate);
		}
		else if (Event == "closed")
		{
			FWebSocketClosedEvent::FDelegate Delegate;
			Delegate.BindLambda([Release](int32, const FString&, bool) { Release(); });
			Socket->OnClosed().Add(Delegate);
		}
		else
		{
			FWebSocketConnectionErrorEvent::FDelegate Delegate;
			Delegate.BindLambda([Release](const FString&) { Release(); });
			Socket->OnConnectionError().Add(Delegate);
		}
		Socket->Connect();
		ASSERT_TRUE(TickUntil([&] { return !Socket; })) << Log.Text();
		if (Event == "connected" || Event == "text")
		{
			// Still served: the peer ends it.
			Control->CloseConnection("rel", 4001, "bye");
		}
		ExpectOneFinalEvent(Log);
		EXPECT_TRUE(TickUntil([&] { return !Watch.Acquire(); }, 2.0));
		Control->Reset();
	}
}

// The module goes down while its sockets are at each stage of connecting: no event reaches the
// owners, the shut-down does not wait for a peer, and a socket that outlives its module is only
// released.
TEST_F(WebSocketsAgainstHostilePeer, ModuleShutdownWhileSocketsConnectReportsNothingAndDoesNotWait)
{
	struct FSocket
	{
		TStrongPtr<IWebSocket> Socket;
		std::unique_ptr<FEventLog> Log;
	};
	std::vector<FSocket> Sockets;
	auto Add = [&](TStrongPtr<IWebSocket> Socket) {
		Sockets.push_back({Socket, std::make_unique<FEventLog>()});
		Sockets.back().Log->Bind(*Socket);
		Socket->Connect();
	};
	Add(LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/hang-handshake"), FString()));
	Add(LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/slow-handshake?delay=5"), FString()));
	Add(LoadThreadedTickWebSocketModule().CreateWebSocket(
		[](IWebSocket& Inner) {
			Inner.Send("x", 1, false);
			return 0.5;
		},
		WssUrl("/test/ws/hang-handshake"), FString(u"v12.stomp")));
	TickFor(0.3);
	// One more whose start has not reached the service thread yet.
	Add(LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString()));
	const auto Start = std::chrono::steady_clock::now();
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("ThreadedTickWebSocket"));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 2.0);
	TickFor(0.3);
	for (FSocket& Entry : Sockets)
	{
		EXPECT_EQ(Entry.Log->Entries, std::vector<std::string>{});
		EXPECT_FALSE(Entry.Socket->IsConnected());
		Entry.Socket->Close(1000, FString());
		Entry.Socket->SendText(u"late");
	}
	Sockets.clear();
	TickFor(0.1);
}
} // namespace
