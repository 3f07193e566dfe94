// Sockets of the "WebSockets" module against the backend emulator's WebSocket routes: the echo
// exchange, the handshake's sub-protocols and headers, the close cases, every way a connect fails,
// fragments and characters cut across chunks, and the lifetime of sockets and modules.
#include "CapturedLogLines.h"
#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Modules/ModuleManager.h"
#include "SslModule.h"
#include "ThreadedTickWebSocketModule.h"
#include "WebSocketEmulatorSupport.h"
#include "WebSocketsModule.h"
#include "LoopbackHttp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace
{
// Drives real sockets from the test's own thread and checks both ends of the connection. The usual
// path is to create a socket through its module, bind an event recorder, call Connect and tick
// until a condition on the recorder holds, since network events are delivered by ticking. What the
// owner saw is then compared with what the emulator recorded under the name given in the URL, both
// upgrade requests and frames. Frames are written as opcode/fin/length/payload, so "1/1/3/abc" is
// a final text frame of three bytes. A short extra tick before a count gives an unwanted second
// event time to show.
constexpr char NoReason[] = "Peer did not specify a reason for initiating the closing";

THashMap<FString, FString> Headers(std::initializer_list<std::pair<const char*, const char*>> Pairs)
{
	THashMap<FString, FString> Map;
	for (const auto& Pair : Pairs)
	{
		Map.Put(FStringOf(Pair.first), FStringOf(Pair.second));
	}
	return Map;
}

TArray<FString> ProtocolList(std::initializer_list<const char*> Names)
{
	TArray<FString> List;
	for (const char* Name : Names)
	{
		List.Add(FStringOf(Name));
	}
	return List;
}

// Compares the whole line, case included, so the name, the colon, the single space and the value
// must match exactly what was sent.
bool HasHeader(const std::vector<std::string>& Headers, const std::string& Line)
{
	for (const std::string& Header : Headers)
	{
		if (Header == Line)
		{
			return true;
		}
	}
	return false;
}

std::string HeaderValue(const std::vector<std::string>& Headers, const std::string& Name)
{
	for (const std::string& Header : Headers)
	{
		if (Header.size() > Name.size() + 2 && strncasecmp(Header.c_str(), Name.c_str(), Name.size()) == 0
			&& Header[Name.size()] == ':')
		{
			return Header.substr(Name.size() + 2);
		}
	}
	return "<absent>";
}
} // namespace

TEST_F(WebSocketsAgainstEmulator, EchoDeliversOnTheTickingThreadWithPeerAddressProtocolAndHeaders)
{
	FCapturedLogLines Captured;
	// The secret must stay out of the log at its most talkative level too, so the level is raised
	// before the socket exists. At a lower level the check at the end would prove less.
	LogWebSockets.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=echo"),
		ProtocolList({"", "v12.stomp"}), Headers({{"X-Test", "1"}, {"Authorization", "Bearer upgrade-secret-7731"}}));
	ASSERT_TRUE(Socket);
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	// A final event ends the wait as well, so a failed connect is reported at once with its error
	// text instead of running into the time limit.
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 0 || Events.FinalEvents() > 0; }));
	ASSERT_EQ(Events.Connected, 1) << (Events.ConnectionErrors.empty() ? "" : Events.ConnectionErrors[0]);
	// The recorder notes the thread that ran the handler. It has to be this one, because owners
	// rely on events arriving from their own tick and not from a network thread.
	EXPECT_EQ(Events.ConnectedThread, std::this_thread::get_id());
	EXPECT_TRUE(Socket->IsConnected());
	EXPECT_EQ(Utf8Of(Socket->GetRemoteAddress()), "127.0.0.1");
	ASSERT_TRUE(Socket->GetRemotePort().HasValue());
	EXPECT_EQ(static_cast<int>(Socket->GetRemotePort().Get()), State.Ports.at("rsa2048"));
	EXPECT_TRUE(Socket->GetLocalPort().HasValue());

	Socket->SendText(u"abc");
	EXPECT_EQ(Events.Sent, std::vector<std::string>{"abc"}) << "OnTextSent comes with the call";
	ASSERT_TRUE(TickUntil([&] { return !Events.Messages.empty(); }));
	EXPECT_EQ(Events.Messages, std::vector<std::string>{"abc"});
	// Opcode 1 is text, fin is 1, and the length is 3 bytes: the text left as a single
	// unfragmented frame.
	EXPECT_EQ(Control->Frames("echo"), std::vector<std::string>{"1/1/3/abc"});

	const std::vector<std::vector<std::string>> Upgrades = Control->UpgradeRequests("/test/ws/echo");
	// Exactly one request must be there before index 0 is read below; a second would mean the
	// socket had retried the handshake.
	ASSERT_EQ(Upgrades.size(), 1u);
	// Of the two list entries passed at creation, just the second reaches the header, with no
	// separator left over from the first.
	EXPECT_EQ(HeaderValue(Upgrades[0], "Sec-WebSocket-Protocol"), "v12.stomp");
	EXPECT_EQ(HeaderValue(Upgrades[0], "Host"), "127.0.0.1:" + std::to_string(State.Ports.at("rsa2048")));
	EXPECT_TRUE(HasHeader(Upgrades[0], "X-Test: 1"));
	EXPECT_TRUE(HasHeader(Upgrades[0], "Authorization: Bearer upgrade-secret-7731"));

	Socket->Close(1000, u"done");
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	ASSERT_EQ(Events.Closes.size(), 1u);
	EXPECT_EQ(Events.Closes[0].Code, 1000);
	// When the owner starts the close, the reported reason is this fixed text and not the "done"
	// it passed; that string goes to the peer.
	EXPECT_EQ(Events.Closes[0].Reason, "Successfully closed connection to our peer");
	EXPECT_TRUE(Events.Closes[0].bWasClean);
	EXPECT_FALSE(Socket->IsConnected());

	LogWebSockets.RestoreDefault();
	// Without this check the search below would also succeed on an empty capture and prove
	// nothing.
	EXPECT_FALSE(Captured.Text().empty());
	EXPECT_EQ(Captured.Text().find("upgrade-secret-7731"), std::string::npos) << Captured.Text();
}

TEST_F(WebSocketsAgainstEmulator, PeerClosesReportTheirCodeAndReason)
{
	struct FCase
	{
		// The path tells the emulator how to close: the code and reason in the query come back in
		// its close frame, and the other two fields are what the owner must be told.
		const char* Path;
		int32 Code;
		const char* Reason;
	};
	const FCase Cases[] = {
		{"/test/ws/close?code=4000&reason=bye", 4000, "bye"},
		{"/test/ws/close?code=4001", 4001, NoReason},
		// No payload at all: no status code was received.
		{"/test/ws/close-empty", 1005, NoReason},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Path);
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl(Case.Path), TArray<FString>());
		FSocketEvents Events;
		Events.Bind(*Socket);
		Socket->Connect();
		ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
		// Ticks on after the first final event, so that a second close or a late connection error
		// would be counted below.
		TickFor(0.1);
		ASSERT_EQ(Events.Closes.size(), 1u);
		EXPECT_TRUE(Events.ConnectionErrors.empty());
		EXPECT_EQ(Events.Closes[0].Code, Case.Code);
		EXPECT_EQ(Events.Closes[0].Reason, Case.Reason);
		EXPECT_TRUE(Events.Closes[0].bWasClean);
	}
}

TEST_F(WebSocketsAgainstEmulator, TheFirstCloseIsSentAndACloseBeforeTheHandshakeFollowsIt)
{
	TStrongPtr<IWebSocket> Twice = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=twice"), FString());
	FSocketEvents TwiceEvents;
	TwiceEvents.Bind(*Twice);
	Twice->Connect();
	ASSERT_TRUE(TickUntil([&] { return TwiceEvents.Connected > 0; }));
	Twice->Close(4100, u"first");
	// No tick runs between the two calls, so the second arrives while the first close is still
	// under way and must not replace its code or reason.
	Twice->Close(4200, u"second");
	ASSERT_TRUE(TickUntil([&] { return TwiceEvents.FinalEvents() > 0; }));
	// The close payload is a two-byte code plus the reason, so "first" gives 2 + 5 = 7 bytes. A
	// single entry shows that 4200 was not sent.
	EXPECT_EQ(Control->Frames("twice"), std::vector<std::string>{"8/1/7/-/4100/first"});

	TStrongPtr<IWebSocket> Early =
		LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/slow-handshake?delay=0.3&name=early"), FString());
	FSocketEvents EarlyEvents;
	EarlyEvents.Bind(*Early);
	Early->Connect();
	// Called straight after Connect against a route that holds the handshake for 0.3 seconds. The
	// request has to be remembered and sent once the connection is up.
	Early->Close(4300, u"early");
	ASSERT_TRUE(TickUntil([&] { return EarlyEvents.FinalEvents() > 0; }));
	EXPECT_EQ(Control->Frames("early"), std::vector<std::string>{"8/1/7/-/4300/early"});
	ASSERT_EQ(EarlyEvents.Closes.size(), 1u);
	// The peer was sent 4300, yet the owner hears 1000: a close it asked for itself is reported as
	// a normal end, whatever code it chose.
	EXPECT_EQ(EarlyEvents.Closes[0].Code, 1000);
	EXPECT_TRUE(EarlyEvents.Closes[0].bWasClean);
}

TEST_F(WebSocketsAgainstEmulator, ReceivedDataIsNotDeliveredOnceCloseWasAsked)
{
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=quiet"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 0; }));
	// Written by the emulator before Close is called, with no tick in between. The text may
	// therefore already be on its way or waiting for delivery when the close is asked, and must
	// still not reach the owner.
	Control->Send("quiet", R"([{"text": "late"}])");
	Socket->Close(1000, u"");
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	EXPECT_TRUE(Events.Messages.empty());
}

TEST_F(WebSocketsAgainstEmulator, RefusedUrlsAndHeadersEndInOneConnectionError)
{
	const int Port = State.Ports.at("rsa2048");
	struct FCase
	{
		std::string Url;
		std::string Error;
	};
	const FCase Cases[] = {
		{"ftp://127.0.0.1:" + std::to_string(Port) + "/x", "Bad protocol 'ftp'. Use either 'ws', 'wss', or 'wss+insecure'"},
#if !QNV_WEBSOCKETS_DEVELOPMENT
		// Only a development build may switch certificate checks off.
		{"wss+insecure://127.0.0.1:" + std::to_string(Port) + "/test/ws/echo",
			"Bad protocol 'wss+insecure'. Use either 'ws', 'wss', or 'wss+insecure'"},
#endif
		// The host the allow-list and the pins judge must be the host connected to.
		{"wss://allowed.test@127.0.0.1:" + std::to_string(Port) + "/test/ws/echo", "Bad URL"},
		{"wss://user:pw@127.0.0.1:" + std::to_string(Port) + "/test/ws/echo", "Bad URL"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Url);
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(FStringOf(Case.Url), FString());
		FSocketEvents Events;
		Events.Bind(*Socket);
		Socket->Connect();
		ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
		TickFor(0.05);
		// Comparing against a one-element list checks the text and the count together; a repeated
		// error would make the lists differ.
		EXPECT_EQ(Events.ConnectionErrors, std::vector<std::string>{Case.Error});
		EXPECT_TRUE(Events.Closes.empty());
	}

	// A header that would break the request line-wise is named (never its value) and nothing is sent.
	TStrongPtr<IWebSocket> Injecting = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=inject"),
		FString(), Headers({{"X-Good", "1"}, {"X-Evil", "v\r\nX-Injected: 1"}}));
	FSocketEvents Events;
	Events.Bind(*Injecting);
	Injecting->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	ASSERT_EQ(Events.ConnectionErrors.size(), 1u);
	// The message has to name the offending header so that its owner can find it, while the next
	// check makes sure that no part of the value is echoed.
	EXPECT_NE(Events.ConnectionErrors[0].find("X-Evil"), std::string::npos) << Events.ConnectionErrors[0];
	EXPECT_EQ(Events.ConnectionErrors[0].find("Injected"), std::string::npos) << Events.ConnectionErrors[0];
	// Covers the URL cases above as well, since those that point at the echo route would also have
	// left a request here.
	EXPECT_TRUE(Control->UpgradeRequests("/test/ws/echo").empty());

	// Headers larger than the library's handshake buffer fail the connect; none is sent cut short.
	const std::string Huge(40000, 'h');
	TStrongPtr<IWebSocket> Oversized = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=huge"),
		FString(), Headers({{"X-Huge", Huge.c_str()}}));
	FSocketEvents OversizedEvents;
	OversizedEvents.Bind(*Oversized);
	Oversized->Connect();
	ASSERT_TRUE(TickUntil([&] { return OversizedEvents.FinalEvents() > 0; }));
	TickFor(0.1);
	// The failure is raised while the connection is being set up, so it arrives as a connection
	// error and not as a close, and the size of the header is not mentioned.
	EXPECT_EQ(OversizedEvents.ConnectionErrors, std::vector<std::string>{"Could not initialize connection"});
	EXPECT_TRUE(OversizedEvents.Closes.empty());
	EXPECT_TRUE(Control->UpgradeRequests("/test/ws/echo").empty());
}

TEST_F(WebSocketsAgainstEmulator, DisallowedDomainIsRefusedInsideConnectAndConnectStaysAvailable)
{
	ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n[HTTP]\nAllowedDomains=example.test\n")));
	LoadHttpModule()->ReloadHttpConfig();
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	// Checked before any tick, so the error must have been raised inside the Connect call itself.
	EXPECT_EQ(Events.ConnectionErrors, std::vector<std::string>{"Invalid Domain"});
	// A refused connect must leave the socket ready for another. If the state stayed at
	// connecting, this call would be ignored and give no second error.
	Socket->Connect();
	EXPECT_EQ(Events.ConnectionErrors, (std::vector<std::string>{"Invalid Domain", "Invalid Domain"}));
	TickFor(0.2);
	// Two calls, two errors: ticking must not deliver either of them again from a queue.
	EXPECT_EQ(Events.FinalEvents(), 2);
	EXPECT_TRUE(Control->UpgradeRequests("/test/ws/").empty());
	ShutdownConfigCache();
}

// The allow-list judges the host asked for; a redirect from an allowed host to another one must end
// the connect, not reach the other host.
TEST_F(WebSocketsAgainstEmulator, ARedirectIsNotFollowedPastTheAllowList)
{
	ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n[HTTP]\nAllowedDomains=localhost\n")));
	LoadHttpModule()->ReloadHttpConfig();
	const std::string Port = std::to_string(State.Ports.at("rsa2048"));
	const std::string Target = "wss://127.0.0.1:" + Port + "/test/ws/echo?name=redirected";
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(
		FStringOf("wss://localhost:" + Port + "/test/ws/redirect?to=" + Target), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	EXPECT_EQ(Events.Connected, 0);
	EXPECT_EQ(Events.ConnectionErrors.size(), 1u);
	rapidjson::Document Document;
	const rapidjson::Value* Connection = nullptr;
	// Passes when the lookup fails or yields no connection. Asking for the target's own name shows
	// that it was not reached, which the owner's error alone could not tell.
	EXPECT_FALSE(Control->FindConnection("redirected", Document, Connection) && Connection != nullptr);
	ShutdownConfigCache();
}

TEST_F(WebSocketsAgainstEmulator, EveryFailedConnectGivesExactlyOneConnectionError)
{
	struct FCase
	{
		const char* Name;
		std::string Url;
		double Seconds;
	};
	const int Port = State.Ports.at("rsa2048");
	const FRefusedLoopbackPort Refused;
	ASSERT_NE(Refused.Port(), 0);
	// The last row gets 40 seconds because nothing refuses it: the server just stays silent and
	// the connect must end by a timeout. The other rows fail as soon as the peer or a certificate
	// check answers.
	const FCase Cases[] = {
		{"closed port", "wss://127.0.0.1:" + std::to_string(Refused.Port()) + "/test/ws/echo", 10},
		{"untrusted CA", Utf8Of(WssUrl("/test/ws/echo", "untrusted")), 10},
		{"wrong host name", Utf8Of(WssUrl("/test/ws/echo", "wrongname")), 10},
		{"pin mismatch", "wss://127.0.0.1:" + std::to_string(Port) + "/test/ws/echo?name=pinned", 10},
		{"hanging handshake", "wss://127.0.0.1:" + std::to_string(Port) + "/test/ws/hang-handshake", 40},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		if (std::string(Case.Name) == "pin mismatch")
		{
			// Pins the host to the p256 key while this port belongs to the rsa2048 listener, so
			// the certificate is otherwise acceptable and the pin alone ends the connect.
			LoadSslModule().GetCertificateManager()->SetHostPins(u"127.0.0.1", FStringOf(State.Pins.at("p256")));
		}
		TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(FStringOf(Case.Url), FString());
		FSocketEvents Events;
		Events.Bind(*Socket);
		Socket->Connect();
		ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }, Case.Seconds));
		TickFor(0.2);
		EXPECT_EQ(Events.ConnectionErrors.size(), 1u);
		EXPECT_TRUE(Events.Closes.empty());
		EXPECT_EQ(Events.Connected, 0);
		// The next row connects to the same host. With the pin left in place it would fail on the
		// certificate and the silent handshake would go untested.
		LoadSslModule().GetCertificateManager()->ClearPins();
	}
	EXPECT_TRUE(Control->Frames("pinned").empty());
}

TEST_F(WebSocketsAgainstEmulator, FragmentsArriveOnePerFrameAndCutCharactersStayWhole)
{
	TStrongPtr<IWebSocket> Socket =
		LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/fragments?text=abc&count=3"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.Messages.size() >= 3; }));
	EXPECT_EQ(Events.Messages, (std::vector<std::string>{"a", "b", "c"}));
	// The flag is true on the message's last fragment alone, which is how an owner knows where the
	// message ends.
	EXPECT_EQ(Events.Fragments,
		(std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", false}, {"c", true}}));

	// Six characters of 1, 2, 3, 4, 2 and 1 bytes make 13 bytes in UTF-8, but 7 units in UTF-16,
	// as the emoji needs a surrogate pair. Cutting 13 bytes into 7 non-empty pieces must split at
	// least one character, and 13 pieces split every one that is longer than a byte.
	const std::u16string Text = u"h\u00e9\u20ac\U0001F600\u00fcx";
	struct FCase
	{
		std::string Path;
		std::u16string Expected;
	};
	// "%C3%A9" and so on: the text above, cut at byte positions that fall inside characters.
	const std::string Encoded = "h%C3%A9%E2%82%AC%F0%9F%98%80%C3%BCx";
	// The three-byte euro sign starts at byte 65535, so it straddles the 64 KiB mark: one byte
	// lies before it and two after. The whole is 65535 + 3 + 100 = 65638 bytes, or 65636 UTF-16
	// units.
	const std::u16string Large = std::u16string(65535, u'a') + u"\u20ac" + std::u16string(100, u'b');
	const FCase Cases[] = {
		{"/test/ws/fragments?text=" + Encoded + "&count=7", Text},
		{"/test/ws/fragments?text=" + Encoded + "&count=13&empty_final=1", Text},
		{"/test/ws/large?prefix=65535&suffix=100", Large},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Path);
		TStrongPtr<IWebSocket> Split = LoadWebSocketsModule().CreateWebSocket(WssUrl(Case.Path), FString());
		FSocketEvents SplitEvents;
		SplitEvents.Bind(*Split);
		Split->Connect();
		// Waits for the last-fragment flag and not for a number of events, because the large
		// message may be handed over in a different number of pieces than the fragmented ones.
		ASSERT_TRUE(TickUntil([&] {
			return !SplitEvents.Fragments.empty() && SplitEvents.Fragments.back().second;
		}));
		const std::u16string Joined = SplitEvents.JoinedMessages();
		EXPECT_EQ(Joined.size(), Case.Expected.size());
		// Compared as a plain truth value so that a mismatch does not print tens of thousands of
		// characters; the sizes checked above give the first hint.
		EXPECT_TRUE(Joined == Case.Expected);
		// A character converted in halves would leave a replacement character or a question mark.
		// Neither occurs in the expected texts, so finding one points at a cut that was not
		// joined.
		EXPECT_EQ(Joined.find(u'\uFFFD'), std::u16string::npos);
		EXPECT_EQ(Joined.find(u'?'), std::u16string::npos);
		Split->Close(1000, u"");
		// The result is left unchecked, as this only gives the connection time to end before the
		// next case opens its own.
		TickUntil([&] { return SplitEvents.FinalEvents() > 0; });
	}
}

TEST_F(WebSocketsAgainstEmulator, FramesSentBeforeACloseInTheSameTickLeaveFirst)
{
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=last-words"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 0 || Events.FinalEvents() > 0; }));
	ASSERT_EQ(Events.Connected, 1);
	Socket->SendText(u"one");
	Socket->SendText(u"three");
	// Asked for while both texts are still queued, with no tick since the first send. The close
	// must wait behind them and not discard them or overtake them.
	Socket->Close(1000, u"bye");
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	ASSERT_EQ(Events.Closes.size(), 1u);
	EXPECT_EQ(Events.Closes[0].Code, 1000);
	EXPECT_EQ(Control->Frames("last-words"), (std::vector<std::string>{"1/1/3/one", "1/1/5/three", "8/1/5/-/1000/bye"}));
}

TEST_F(WebSocketsAgainstEmulator, AQueuedFrameLeavesWithinAboutOneLoopPeriod)
{
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 0; }));
	// The worst of several round trips: one loop period (33 ms) to leave, the echo, and one more
	// to be read; far below the half second a frame left waiting for other work would take.
	double Worst = 0.0;
	for (int Round = 0; Round < 5; ++Round)
	{
		// Messages pile up across the rounds, so each round waits for the count to pass its own
		// starting value; the third begins at 2 and ends at 3.
		const size_t Before = Events.Messages.size();
		const auto Start = std::chrono::steady_clock::now();
		Socket->SendText(u"ping");
		ASSERT_TRUE(TickUntil([&] { return Events.Messages.size() > Before; }));
		Worst = std::max(Worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
	}
	EXPECT_LT(Worst, 0.5);
}

TEST_F(WebSocketsAgainstEmulator, SocketsConnectTogetherAndReleasedOnesStillEnd)
{
	TStrongPtr<IWebSocket> First = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString());
	TStrongPtr<IWebSocket> Second = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString());
	FSocketEvents FirstEvents;
	FSocketEvents SecondEvents;
	FirstEvents.Bind(*First);
	SecondEvents.Bind(*Second);
	First->Connect();
	Second->Connect();
	ASSERT_TRUE(TickUntil([&] { return FirstEvents.Connected > 0 && SecondEvents.Connected > 0; }));

	// Released by its owner while connecting: it still ends with its final event, then goes.
	TStrongPtr<IWebSocket> Released = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/close-empty"), FString());
	FSocketEvents ReleasedEvents;
	ReleasedEvents.Bind(*Released);
	// Watches the socket without keeping it alive. A strong reference here would defeat the check
	// at the end.
	TWeakRef<IWebSocket> Watch(Released);
	Released->Connect();
	// Gives up the owner's reference while the connect is under way. From here something inside
	// the module must hold the socket, or its final event would be lost.
	Released = TStrongPtr<IWebSocket>();
	ASSERT_TRUE(TickUntil([&] { return ReleasedEvents.FinalEvents() > 0; }));
	EXPECT_EQ(ReleasedEvents.Closes.size(), 1u);
	// Checked without further ticking: once the final event is out, nothing may hold the socket
	// any longer.
	EXPECT_FALSE(Watch.Acquire());
}

TEST_F(WebSocketsAgainstEmulator, ConnectAfterTheFinalEventStartsAnewWithEmptyQueues)
{
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=again"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 0; }));
	Socket->Close(1000, u"");
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	// Sent on a closed socket. If it stayed queued, the next connection would start by sending
	// data meant for the previous one.
	Socket->SendText(u"stale");
	Socket->Connect();
	// The counter runs on across both connections, so the second one is up when it passes 1.
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 1; }));
	Socket->SendText(u"fresh");
	ASSERT_TRUE(TickUntil([&] { return !Events.Messages.empty(); }));
	TickFor(0.1);
	EXPECT_EQ(Events.Messages, std::vector<std::string>{"fresh"});
	// The first connection's close frame is not in this list, so it describes the second
	// connection, whose first and only frame is the new text.
	EXPECT_EQ(Control->Frames("again"), std::vector<std::string>{"1/1/5/fresh"});
}

TEST_F(WebSocketsAgainstEmulator, ModuleShutdownWithOpenConnectionsBroadcastsNothingAndDoesNotWait)
{
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 0; }));
	// Created before the shutdown but not connected, to be used once the module has gone.
	TStrongPtr<IWebSocket> Idle = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo"), FString());
	FSocketEvents IdleEvents;
	IdleEvents.Bind(*Idle);
	const auto Start = std::chrono::steady_clock::now();
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("WebSockets"));
	EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 2.0);
	TickFor(0.1);
	// The owner of the open connection hears neither a close nor an error, even when ticking goes
	// on after the shutdown.
	EXPECT_EQ(Events.FinalEvents(), 0);
	// A socket outliving its module fails its connect instead of touching a dead manager.
	Idle->Connect();
	// No tick follows the call, so the error has to come from Connect itself; there is no manager
	// left that could deliver it later.
	EXPECT_EQ(IdleEvents.ConnectionErrors, std::vector<std::string>{"Could not initialize connection"});
}

TEST_F(WebSocketsAgainstEmulator, ThreadedTickSocketsAreTickedUntilReleased)
{
	// Atomic because the function below runs on the tick thread while the test reads the count
	// from its own.
	std::atomic<int32> Ticks{0};
	TStrongPtr<IWebSocket> Socket = LoadThreadedTickWebSocketModule().CreateWebSocket(
		[&Ticks](IWebSocket&) {
			Ticks.fetch_add(1);
			// The returned value is the number of seconds until the next call is due.
			return 0.5;
		}, WssUrl("/test/ws/echo?name=threaded"), FString(u"v12.stomp"));
	ASSERT_TRUE(Socket);
	EXPECT_FALSE(Socket->GetRemotePort().HasValue());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 0; }));
	Socket->SendText(u"through");
	ASSERT_TRUE(TickUntil([&] { return !Events.Messages.empty() && Ticks.load() > 0; }, 5.0));
	EXPECT_EQ(Events.Messages, std::vector<std::string>{"through"});

	Socket = TStrongPtr<IWebSocket>();
	// Longer than the 0.5 second delay, so a call that was already scheduled when the socket was
	// released has passed before the count is taken.
	TickFor(0.6);
	const int32 AfterNextRunnerTick = Ticks.load();
	// Long enough for two more calls at the old pace, so an unchanged count means the function was
	// really dropped.
	TickFor(1.2);
	EXPECT_EQ(Ticks.load(), AfterNextRunnerTick);
}

// A function that says it has nothing to do is not called again until its owner wakes the thread;
// one that asks for a time runs again then, not on a fixed pace.
TEST_F(WebSocketsAgainstEmulator, AThreadedTickFunctionRunsWhenItIsDueOrWoken)
{
	std::atomic<int32> Ticks{0};
	// Shared so that the test can change the answer while the tick thread is running; the function
	// reads it afresh on each call.
	std::atomic<double> NextDelay{WebSocketTickNotDue};
	TStrongPtr<IWebSocket> Socket = LoadThreadedTickWebSocketModule().CreateWebSocket(
		[&Ticks, &NextDelay](IWebSocket&) {
			Ticks.fetch_add(1);
			return NextDelay.load();
		},
		WssUrl("/test/ws/echo?name=due"), FString(u"v12.stomp"));
	ASSERT_TRUE(Socket);
	ASSERT_TRUE(TickUntil([&] { return Ticks.load() >= 1; })) << "a new socket's function runs at once";
	// A thread that starts beside the socket may run the function in its first pass and once more
	// for the socket's own wake, both before a poll here sees the count.
	TickFor(0.2);
	const int32 Started = Ticks.load();
	EXPECT_LE(Started, 2);
	TickFor(1.0);
	EXPECT_EQ(Ticks.load(), Started) << "not due: not called";

	// Must be stored before the wake. Otherwise the woken function could still answer that it is
	// not due, and the thread would go back to sleep without ever seeing the new delay.
	NextDelay.store(0.05);
	GetThreadedTickWebSocketModule()->WakeTickThread();
	// At most 2 calls were counted before the wake, so reaching 5 takes at least 3 more. One wake
	// accounts for one of them; the rest must come from the returned delay.
	ASSERT_TRUE(TickUntil([&] { return Ticks.load() >= 5; }, 5.0)) << "due every 50 ms once woken";
	NextDelay.store(WebSocketTickNotDue);
	// Lets a call already due within 50 ms run and pick up the new answer, so that the count has
	// settled before it is read.
	TickFor(0.2);
	const int32 Settled = Ticks.load();
	// At 50 ms a call this would be room for about twelve, so a function still being called could
	// not go unnoticed.
	TickFor(0.6);
	EXPECT_EQ(Ticks.load(), Settled);
}

#if !QNV_WEBSOCKETS_DEVELOPMENT
TEST_F(WebSocketsAgainstEmulator, OneSettingCannotSwitchCertificateChecksOff)
{
	// Asks for certificate checks to be off and then connects to the untrusted listener. Were the
	// setting obeyed, the connect would succeed.
	ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n[LwsWebSocket]\nbDisableCertValidation=True\n")));
	FCapturedLogLines Captured;
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo", "untrusted"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.FinalEvents() > 0; }));
	EXPECT_EQ(Events.ConnectionErrors.size(), 1u);
	EXPECT_EQ(Events.Connected, 0);
	EXPECT_TRUE(Captured.HasLineContaining("LogWebSockets: Warning: FLwsWebSocket["))
		<< Captured.Text();
	// Refusing the connection is not enough: the log must also say that the setting was ignored,
	// so that whoever set it can see why it has no effect.
	EXPECT_TRUE(Captured.HasLineContaining("bDisableCertValidation is ignored")) << Captured.Text();
	ShutdownConfigCache();
}
#endif

TEST_F(WebSocketsAgainstEmulator, ASecondConnectWhileConnectingIsIgnored)
{
	FCapturedLogLines Captured;
	TStrongPtr<IWebSocket> Socket = LoadWebSocketsModule().CreateWebSocket(WssUrl("/test/ws/echo?name=once"), FString());
	FSocketEvents Events;
	Events.Bind(*Socket);
	Socket->Connect();
	Socket->Connect();
	ASSERT_TRUE(TickUntil([&] { return Events.Connected > 0; }));
	TickFor(0.1);
	// Counted at the emulator, which would also see a second handshake that the socket's own
	// events might not reveal.
	EXPECT_EQ(Control->UpgradeRequests("/test/ws/echo").size(), 1u);
	EXPECT_TRUE(Captured.HasLineContaining("::Connect: State is not None (StartConnecting), unable to start connecting!"))
		<< Captured.Text();
}
