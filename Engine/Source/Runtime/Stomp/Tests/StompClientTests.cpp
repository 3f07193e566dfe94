// The STOMP client over a fake WebSocket and a clock the test sets: the frames it writes, how it
// routes what it receives, receipts and their time-out, heart-beats, disconnecting, reconnecting,
// and what its log lines never show.
#include "CapturedLogLines.h"
#include "FakeWebSocket.h"
#include "Logging/CoreLogChannels.h"
#include "StompClient.h"
#include "StompTestFrames.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// Headers is either empty or a run of whole lines that each end in LF, because the line feed added
// after it is the blank line that ends the header block. "server:emu/1\n" gives
// "CONNECTED\nversion:1.2\nserver:emu/1\n\n" and then the terminator Z; without its own LF the
// header would run into the body.
std::string Connected(const std::string& Headers)
{
	return "CONNECTED\nversion:1.2\n" + Headers + "\n" + Z;
}


// Sets the level of "LogStomp" for one test.
class FScopedStompVerbosity
{
public:
	// The old level is read in the initializer, before the body changes it. The channel is shared
	// by the whole test program, so a level left behind would change what later tests log.
	explicit FScopedStompVerbosity(EVerbosity Level)
		: Saved(LogStomp.GetVerbosity())
	{
		LogStomp.SetVerbosity(static_cast<uint8>(Level));
	}
	~FScopedStompVerbosity() { LogStomp.SetVerbosity(Saved); }

private:
	uint8 Saved;
};

// Holds one client over a fake socket. The client's callbacks append one line of text each to
// Events, so a test can compare both what was called and in which order.
class StompClientTest : public testing::Test
{
protected:
	// Some tests call this again for a fresh client. The new client gets whatever Socket holds at
	// that moment, so a test that needs its close and connect counts to start at zero replaces
	// Socket first. The lists of protocols and upgrade headers grow with each call.
	void SetUp() override
	{
		FStompClientEnvironment Environment;
		// Runs inside FStompClient::Create, before any Connect. It returns the socket the fixture
		// already holds, which lets a test play the server on the very object the client writes
		// to.
		Environment.SocketFactory = [this](FWebSocketTickFunction Tick, const FString& Url, const TArray<FString>& Protocols,
										const THashMap<FString, FString>& Headers) -> TStrongPtr<IWebSocket> {
			TickFunction = std::move(Tick);
			SocketUrl = Utf8Of(Url);
			for (const FString& Protocol : Protocols)
			{
				OfferedProtocols.push_back(Utf8Of(Protocol));
			}
			for (const auto& Header : Headers)
			{
				UpgradeHeaders.push_back(Utf8Of(Header.Key) + ": " + Utf8Of(Header.Value));
			}
			return Socket;
		};
		// Reads the member on every call, so adding seconds to Time moves the client's clock
		// without waiting.
		Environment.Clock = [this] { return Time; };
		Environment.Ticker = &Ticker;
		THashMap<FString, FString> Extra;
		Extra.Put(FString(u"X-Client"), FString(u"test"));
		// The token given here turns up again in the upgrade header test and among the secrets
		// that no log line may show.
		Client = FStompClient::Create(u"wss://127.0.0.1:1/stomp", u"Bearer tok-7", Extra, std::move(Environment));
		Client->OnConnected().Add(Record([this](const FString& Version, const FString& Session, const FString& Server) {
			Events.push_back("connected " + Utf8Of(Version) + "|" + Utf8Of(Session) + "|" + Utf8Of(Server));
		}));
		Client->OnConnectionError().Add(Record1([this](const FString& Error) { Events.push_back("connection error " + Utf8Of(Error)); }));
		Client->OnError().Add(Record1([this](const FString& Error) { Events.push_back("error " + Utf8Of(Error)); }));
		Client->OnClosed().Add(Record1([this](const FString& Reason) { Events.push_back("closed " + Utf8Of(Reason)); }));
	}

	// Wraps a lambda for the three-string connected event; Record1 does the same for the events
	// that carry one string. The lambdas hold the fixture's pointer, so they are for use during
	// the test only.
	template <typename F>
	static FStompConnectedEvent::FDelegate Record(F Function)
	{
		FStompConnectedEvent::FDelegate Delegate;
		Delegate.BindLambda(Function);
		return Delegate;
	}
	template <typename F>
	static FStompErrorEvent::FDelegate Record1(F Function)
	{
		FStompErrorEvent::FDelegate Delegate;
		Delegate.BindLambda(Function);
		return Delegate;
	}

	// The error text is added only when there is one, so a success reads "first ok" and a failure
	// reads "second failed no such queue".
	FStompRequestCompleted RecordReceipt(const std::string& Name)
	{
		return [this, Name](bool bSuccess, const FString& Error) {
			Events.push_back(Name + (bSuccess ? " ok" : " failed") + (Error.IsEmpty() ? "" : " " + Utf8Of(Error)));
		};
	}

	FStompSubscriptionEvent RecordMessage(const std::string& Name)
	{
		return [this, Name](const IStompMessage& Message) {
			Events.push_back(Name + " got " + Utf8Of(Message.GetMessageId()) + " " + Utf8Of(Message.GetBodyAsString()));
		};
	}

	// Plays the whole handshake and then drops its traces, the CONNECT frame and the "connected"
	// event. A test that starts with this can count sent frames and events from zero, but sees
	// nothing of the handshake itself.
	void ConnectWith(const std::string& ConnectedHeaders, const FStompHeaders& Headers = FStompHeaders())
	{
		Client->Connect(Headers);
		Socket->SimulateConnected();
		Socket->Receive(Connected(ConnectedHeaders));
		Socket->ClearSent();
		Events.clear();
	}

	// Gives an empty string when nothing was sent, which differs from a heart-beat, whose text is
	// one line feed.
	std::string LastSent() const
	{
		const std::vector<std::string> Sent = Socket->Sent();
		return Sent.empty() ? std::string() : Sent.back();
	}

	// Declared before Client, so it is destroyed after it: the client is given its address and
	// must not outlive it.
	FCoreTicker Ticker;
	double Time = 5000.0;
	TStrongPtr<FFakeWebSocket> Socket = MakeStrong<FFakeWebSocket>();
	// The client's heart-beat sender, kept from the factory call. Tests invoke it by hand in place
	// of the socket's thread, and its result is the number of seconds until it wants to run again.
	FWebSocketTickFunction TickFunction;
	std::string SocketUrl;
	std::vector<std::string> OfferedProtocols;
	std::vector<std::string> UpgradeHeaders;
	TStrongPtr<FStompClient> Client;
	std::vector<std::string> Events;
};

TEST_F(StompClientTest, TheSocketOffersTheStompProtocolsAndCarriesTheAuthorization)
{
	EXPECT_EQ(SocketUrl, "wss://127.0.0.1:1/stomp");
	EXPECT_EQ(OfferedProtocols, (std::vector<std::string>{"v10.stomp", "v11.stomp", "v12.stomp"}));
	// The order matters in this comparison: the caller's own headers come first and Authorization
	// is put in after them.
	EXPECT_EQ(UpgradeHeaders, (std::vector<std::string>{"X-Client: test", "Authorization: Bearer tok-7"}));
	EXPECT_EQ(Socket->ConnectCalls, 0) << "made, not connected";
}

// Connect only opens the socket; the CONNECT frame has to wait for the socket's own connected
// event, as there is nothing to write to before it. A caller that gives no heart-beat header gets
// one asking for 30000 ms in both directions.
TEST_F(StompClientTest, ConnectWritesTheConnectFrameOnceTheSocketIsUp)
{
	Client->Connect(FStompHeaders());
	EXPECT_EQ(Socket->ConnectCalls, 1);
	EXPECT_TRUE(Socket->Sent().empty());
	Socket->SimulateConnected();
	EXPECT_EQ(Socket->Sent(), std::vector<std::string>{"CONNECT\nheart-beat:30000,30000\naccept-version:1.0,1.1,1.2\n\n" + Z});
}

TEST_F(StompClientTest, ACallersHeadersGoOnTheWireUnchangedExceptAcceptVersion)
{
	// The caller's accept-version is overwritten where it stands, so it keeps its third place
	// while its value becomes the list of what the client can speak. The colon in the login value
	// stays as it is because CONNECT is written without escapes.
	Client->Connect(HeadersOf({{"host", "h"}, {"heart-beat", "5,6"}, {"accept-version", "1.2"}, {"login", "a:b"}}));
	Socket->SimulateConnected();
	EXPECT_EQ(LastSent(), "CONNECT\nhost:h\nheart-beat:5,6\naccept-version:1.0,1.1,1.2\nlogin:a:b\n\n" + Z);
}

// Ids are made from the first three letters of the command and one counter shared by all of them.
// The first subscription takes 0; the second takes 1 for its id and 2 for its receipt, which is
// why the receipt is "sub-2".
TEST_F(StompClientTest, ConnectedWithoutSessionThenTheFirstSubscription)
{
	Client->Connect(FStompHeaders());
	Socket->SimulateConnected();
	Socket->Receive(Connected("server:emu/1\n"));
	EXPECT_EQ(Events, std::vector<std::string>{"connected 1.2||emu/1"});
	EXPECT_TRUE(Client->IsConnected());
	// An empty completion callback means that no receipt is asked for: the frame below has no
	// receipt header and the counter moves by one only.
	EXPECT_EQ(Utf8Of(Client->Subscribe(u"/q", RecordMessage("a"), FStompRequestCompleted())), "sub-0");
	EXPECT_EQ(LastSent(), "SUBSCRIBE\nid:sub-0\ndestination:/q\n\n" + Z);
	EXPECT_EQ(Utf8Of(Client->Subscribe(u"/q", HeadersOf({{"ack", "auto"}}), RecordMessage("b"), RecordReceipt("r"))), "sub-1");
	EXPECT_EQ(LastSent(), "SUBSCRIBE\nack:auto\nid:sub-1\ndestination:/q\nreceipt:sub-2\n\n" + Z);
}

// The session named in CONNECTED is added to each id behind a dash. The counter still runs across
// commands: the subscription used 0, so the receipt of the SEND is number 1.
TEST_F(StompClientTest, WithASessionLaterIdsEndInTheSession)
{
	ConnectWith("session:s-42\n");
	EXPECT_EQ(Utf8Of(Client->Subscribe(u"/q", RecordMessage("a"), FStompRequestCompleted())), "sub-0-s-42");
	Client->SendText(u"/q", u"x", RecordReceipt("send"));
	EXPECT_NE(LastSent().find("receipt:sen-1-s-42\n"), std::string::npos) << LastSent();
}

// Both subscriptions name the same destination, so only the subscription header can tell their
// messages apart. The messages arrive in the opposite order to the subscriptions, which rules out
// a match by position.
TEST_F(StompClientTest, MessagesRouteBySubscription)
{
	ConnectWith("");
	const std::string A = Utf8Of(Client->Subscribe(u"/q", RecordMessage("a"), FStompRequestCompleted()));
	const std::string B = Utf8Of(Client->Subscribe(u"/q", RecordMessage("b"), FStompRequestCompleted()));
	EXPECT_NE(A, B);
	FCapturedLogLines Captured;
	Socket->Receive("MESSAGE\ndestination:/q\nmessage-id:1\nsubscription:" + B + "\n\nfor b" + Z);
	Socket->Receive("MESSAGE\ndestination:/q\nmessage-id:2\nsubscription:" + A + "\n\nfor a" + Z);
	// An id that belongs to no subscription costs one warning and calls nobody; the connection
	// goes on.
	Socket->Receive("MESSAGE\ndestination:/q\nmessage-id:3\nsubscription:nobody\n\nlost" + Z);
	EXPECT_EQ(Events, (std::vector<std::string>{"b got 1 for b", "a got 2 for a"}));
	EXPECT_TRUE(Captured.Contains(
		"LogStomp: Warning: Received a Stomp message from /q with an unknown or unhandled subscription id nobody"));

	Socket->ClearSent();
	Client->Unsubscribe(FStringOf(A), FStompRequestCompleted());
	// An id the client never gave out is still sent to the server, unchecked.
	Client->Unsubscribe(u"never-made", FStompRequestCompleted());
	EXPECT_EQ(Socket->Sent(), (std::vector<std::string>{"UNSUBSCRIBE\nid:" + A + "\n\n" + Z, "UNSUBSCRIBE\nid:never-made\n\n" + Z}));
	// A server may have sent this before it read the UNSUBSCRIBE, so a late message has to be
	// dropped and not treated as an error.
	Socket->Receive("MESSAGE\ndestination:/q\nmessage-id:4\nsubscription:" + A + "\n\nafter" + Z);
	EXPECT_EQ(Events.size(), 2u) << "an unsubscribed callback is not called";
}

TEST_F(StompClientTest, ReceiptsAndErrorsReachTheRightListener)
{
	Client->Connect(FStompHeaders());
	Socket->SimulateConnected();
	// With no body, the message header supplies the error text. Before CONNECTED an ERROR counts
	// as a failed connection, so it goes to OnConnectionError and not to OnError.
	Socket->Receive("ERROR\nmessage:bad login\n\n" + Z);
	EXPECT_EQ(Events, std::vector<std::string>{"connection error bad login"}) << "an ERROR before CONNECTED";
	EXPECT_EQ(Socket->CloseCalls, 1) << "the refused connection is closed";
	Socket->Receive(Connected(""));
	EXPECT_EQ(Events, std::vector<std::string>{"connection error bad login"}) << "nothing follows the final event";
	// The client accepts a new Connect once the socket has reported its close, so this has to come
	// before the second attempt.
	Socket->SimulateClosed(1000, u"");
	Events.clear();
	Client->Connect(FStompHeaders());
	Socket->SimulateConnected();
	Socket->Receive(Connected(""));
	Events.clear();

	Client->SendText(u"/q", u"hello", RecordReceipt("first"));
	EXPECT_EQ(LastSent(), "SEND\ncontent-length:5\ndestination:/q\nreceipt:sen-0\n\nhello" + Z);
	// This request gets the receipt id "sen-1", the next number after "sen-0"; the ERROR below
	// uses it to find the second callback.
	Client->SendBytes(u"/q", TArray<uint8>{1, 2}, RecordReceipt("second"));
	Socket->Receive("RECEIPT\nreceipt-id:sen-0\n\n" + Z);
	// A receipt-id ties the error to one request, which fails with it, and OnError stays silent.
	// The body is preferred to the message header as the error text.
	Socket->Receive("ERROR\nreceipt-id:sen-1\nmessage:ignored when there is a body\n\nno such queue" + Z);
	Socket->Receive("ERROR\nmessage:general\n\n" + Z);
	// A well-formed frame with a command that only clients send passes the parser, so it is the
	// client that reports it, through OnError.
	Socket->Receive("SEND\ndestination:/q\n\n" + Z);
	// The first answer removed the request, so a repeated receipt finds nothing and "first ok"
	// appears once.
	Socket->Receive("RECEIPT\nreceipt-id:sen-0\n\n" + Z);
	EXPECT_EQ(Events, (std::vector<std::string>{"first ok", "second failed no such queue", "error general",
						  "error Unknown server command Send"}));
}

TEST_F(StompClientTest, DisconnectSendsDisconnectWithAReceiptThenClosesOnTheAnswer)
{
	ConnectWith("");
	// The line expected below is written at level Log, so the channel has to let that level
	// through while the test runs.
	const FScopedStompVerbosity Level(EVerbosity::Log);
	FCapturedLogLines Captured;
	Client->Disconnect(FStompHeaders());
	EXPECT_EQ(LastSent(), "DISCONNECT\nreceipt:dis-0\n\n" + Z);
	// Once DISCONNECT is out, nothing more may follow it on the wire. The frame is dropped with a
	// log line, and the list of events at the end shows that its callback is not called.
	Client->SendText(u"/q", u"late", RecordReceipt("late"));
	EXPECT_EQ(Socket->Sent().size(), 1u);
	EXPECT_TRUE(Captured.Contains("LogStomp: Log: Unable to send command 'Send' while disconnecting."));
	// The socket stays open until the receipt comes, which tells the client that the server has
	// handled everything sent before the DISCONNECT.
	EXPECT_EQ(Socket->CloseCalls, 0);
	Socket->Receive("RECEIPT\nreceipt-id:dis-0\n\n" + Z);
	EXPECT_EQ(Socket->CloseCalls, 1);
	EXPECT_EQ(Socket->LastCloseCode, 1000);
	// OnClosed waits for the socket to report the close; asking for it was not enough to raise the
	// event.
	Socket->SimulateClosed(1000, u"bye");
	EXPECT_EQ(Events, std::vector<std::string>{"closed bye"});
	EXPECT_FALSE(Client->IsConnected());
}

TEST_F(StompClientTest, AMalformedFrameMakesTheClientDisconnect)
{
	ConnectWith("");
	// The message-id and subscription headers are missing, so the parser refuses the frame. The
	// client then leaves in the orderly way, with DISCONNECT and its receipt, unlike the immediate
	// close used for frames past the size limit.
	Socket->Receive("MESSAGE\ndestination:/q\n\n" + Z);
	EXPECT_EQ(Socket->Sent(), std::vector<std::string>{"DISCONNECT\nreceipt:dis-0\n\n" + Z});
	Socket->Receive("RECEIPT\nreceipt-id:dis-0\n\n" + Z);
	EXPECT_EQ(Socket->CloseCalls, 1);
}

TEST_F(StompClientTest, AFrameInTwoChunksIsParsedOnceAfterTheSecond)
{
	ConnectWith("");
	Client->Subscribe(u"/q", RecordMessage("a"), FStompRequestCompleted());
	const std::string Frame = "MESSAGE\ndestination:/q\nmessage-id:9\nsubscription:sub-0\n\nsplit body" + Z;
	// A cut after 20 bytes falls between "destination:" and its value, as "MESSAGE\n" takes 8
	// bytes and "destination:" takes 12. The parser refuses a header line that its bytes end in,
	// so the client has to join the chunks of one WebSocket message before it parses them.
	Socket->Receive(Frame, {20});
	EXPECT_EQ(Events, std::vector<std::string>{"a got 9 split body"});
}

// A message or a body past the frame limit (8 MiB by default) closes the connection at once with
// 1009: nothing of it is kept, and no DISCONNECT waits on a server that sends such things.
TEST_F(StompClientTest, AFramePastTheLimitClosesTheConnection)
{
	// The limit is 8 * 1024 * 1024 = 8388608 bytes, so this announces one byte too many. No body
	// follows, because the announcement alone must be enough.
	const std::string Announced = "MESSAGE\ndestination:/q\nmessage-id:1\nsubscription:sub-0\ncontent-length:8388609\n\n";
	const struct
	{
		const char* Name;
		// The number given to ReceiveChunk counts the bytes still to come. "MESSAGE\n" is 8 bytes,
		// so 8388609 - 8 more make a message one byte past the limit.
		std::function<void(FFakeWebSocket&)> Send;
	} Cases[] = {
		{"a WebSocket message past any byte array", [](FFakeWebSocket& S) { S.ReceiveChunk("MESSAGE\ndestination:/q\n", 3000000000ull); }},
		{"a WebSocket message one byte past the limit", [](FFakeWebSocket& S) { S.ReceiveChunk("MESSAGE\n", 8388609 - 8); }},
		{"a content-length one byte past the limit", [&Announced](FFakeWebSocket& S) { S.Receive(Announced); }},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Captured;
		ConnectWith("");
		Client->Subscribe(u"/q", RecordMessage("a"), FStompRequestCompleted());
		Socket->ClearSent();
		// One client and one socket serve all the cases, so the close count keeps growing and only
		// its change can be checked.
		const int32 ClosesBefore = Socket->CloseCalls;
		Case.Send(*Socket);
		EXPECT_TRUE(Socket->Sent().empty());
		EXPECT_EQ(Socket->CloseCalls, ClosesBefore + 1);
		EXPECT_EQ(Socket->LastCloseCode, 1009);
		EXPECT_TRUE(Events.empty());
		EXPECT_TRUE(Captured.HasLineContaining("limit")) << Captured.Text();
		// Reports the close that the client asked for, so that the next case can connect again,
		// and drops the event this raises.
		Socket->SimulateClosed(1009, u"", false);
		Events.clear();
	}
}

// ServerHeartbeat is the header value the server answers with, in milliseconds: first how often it
// will send, then how often it wants to hear from the client.
struct FHeartbeatCase
{
	const char* Name;
	std::string ServerHeartbeat;
	bool bBeats;
};

// The interval is the larger of what the client offers and what the server wants: max(30, 40) = 40
// s. A zero or an unreadable header turns the beats off.
TEST_F(StompClientTest, OutgoingHeartbeatsFollowTheNegotiatedInterval)
{
	const std::vector<FHeartbeatCase> Cases = {
		{"server wants 40 s", "10000,40000", true},
		{"server wants none", "10000,0", false},
		{"no usable header", "garbage", false},
	};
	for (const FHeartbeatCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		SetUp();
		ConnectWith("heart-beat:" + Case.ServerHeartbeat + "\n");
		// The sender tells its thread when to run next, so the thread sleeps until then; with no
		// beats, until it is woken.
		Time += 39.9;
		// 39.9 s after the handshake the beat is 0.1 s away, so nothing is sent yet and the sender
		// asks to be run again in that time.
		const double UntilFirst = TickFunction.Invoke(*Socket);
		EXPECT_TRUE(Socket->Sent().empty());
		Time += 0.2;
		const double UntilSecond = TickFunction.Invoke(*Socket);
		EXPECT_EQ(Socket->Sent(), Case.bBeats ? std::vector<std::string>{"\n"} : std::vector<std::string>{});
		if (!Case.bBeats)
		{
			EXPECT_EQ(UntilFirst, WebSocketTickNotDue);
			EXPECT_EQ(UntilSecond, WebSocketTickNotDue);
			continue;
		}
		EXPECT_NEAR(UntilFirst, 0.1, 1e-6);
		EXPECT_NEAR(UntilSecond, 40.0, 1e-6);
		// Any frame sent postpones the next beat by a whole interval.
		Time += 30.0;
		Client->SendText(u"/q", u"x", FStompRequestCompleted());
		Time += 30.0;
		// 60 s have passed since the last beat but only 30 s since the SEND, and the SEND is what
		// counts: 40 - 30 leaves 10 s.
		EXPECT_NEAR(TickFunction.Invoke(*Socket), 10.0, 1e-6);
		EXPECT_EQ(Socket->Sent().size(), 2u);
		Time += 10.5;
		TickFunction.Invoke(*Socket);
		EXPECT_EQ(LastSent(), "\n");
		EXPECT_EQ(Socket->Sent().size(), 3u);
	}
}

// The client asks the server to beat (30 s by default, or what the caller's own header says), takes
// what the server answers, and ends a connection whose server stays silent for five of its beats.
TEST_F(StompClientTest, ASilentServerIsNoticedFromTheBeatsActuallyAskedFor)
{
	struct FCase
	{
		const char* Name;
		std::vector<std::pair<std::string, std::string>> ConnectHeaders;
		std::string ServerHeartbeat;
		// Seconds of silence after which the connection is closed; 0: never.
		double Window;
	};
	// The window is five times the larger of the server's offer and the client's request: 5 *
	// max(10, 30) = 150 s, and 5 * max(2, 5) = 25 s. A zero on either side means that no beats are
	// expected, so silence never ends the connection.
	const FCase Cases[] = {
		{"default ask, server beats every 10 s: max(10, 30) s each", {}, "10000,0", 150.0},
		{"the caller asks for 5 s, server offers 2 s", {{"heart-beat", "0,5000"}}, "2000,0", 25.0},
		{"the caller asks for none", {{"heart-beat", "0,0"}}, "2000,0", 0.0},
		{"the server offers none", {}, "0,0", 0.0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// A fresh socket starts its close count at zero; the client being replaced may still close
		// the old one.
		Socket = MakeStrong<FFakeWebSocket>();
		SetUp();
		ConnectWith("heart-beat:" + Case.ServerHeartbeat + "\n", HeadersOf(Case.ConnectHeaders));
		// For the cases that never close, 1000 s stands in as a silence far longer than the other
		// windows.
		const double Window = Case.Window > 0.0 ? Case.Window : 1000.0;
		Time += Window - 1.0;
		Client->Tick(0.0f);
		EXPECT_EQ(Socket->CloseCalls, 0);
		Socket->Receive("\n");  // a beat restarts the window
		Time += Window - 1.0;
		Client->Tick(0.0f);
		EXPECT_EQ(Socket->CloseCalls, 0);
		// With a window of 150 s the client has now heard nothing for 149 + 2 = 151 s since the
		// beat, so this tick is the one that closes.
		Time += 2.0;
		FCapturedLogLines Captured;
		Client->Tick(0.0f);
		EXPECT_EQ(Socket->CloseCalls, Case.Window > 0.0 ? 1 : 0);
		EXPECT_EQ(Captured.HasLineContaining("No Stomp heartbeat for"), Case.Window > 0.0);
	}
}

// CONNECT is written without escaping: a line break or NUL in one of its values would let the rest
// pose as headers, or end the frame; such a Connect goes nowhere.
TEST_F(StompClientTest, AConnectHeaderThatWouldBreakItsLineIsRefused)
{
	const std::vector<std::pair<std::string, std::string>> Bad[] = {
		{{"login", "guest\npasscode:stolen"}},
		{{"host", "a\rb"}},
	};
	for (const auto& Headers : Bad)
	{
		SCOPED_TRACE(Headers[0].second);
		Socket = MakeStrong<FFakeWebSocket>();
		SetUp();
		Events.clear();
		Client->Connect(HeadersOf(Headers));
		// The headers are checked before the socket is opened, so a refused Connect leaves no
		// connection to clean up.
		EXPECT_EQ(Socket->ConnectCalls, 0);
		EXPECT_EQ(Events, std::vector<std::string>{"connection error Invalid CONNECT header"});
	}
	Socket = MakeStrong<FFakeWebSocket>();
	SetUp();
	// A colon alone is allowed: a reader splits the line at the first colon, so one inside the
	// value cannot be mistaken for the end of the name.
	Client->Connect(HeadersOf({{"login", "a:b"}}));
	Socket->SimulateConnected();
	EXPECT_EQ(Socket->Sent(), std::vector<std::string>{"CONNECT\nlogin:a:b\nheart-beat:30000,30000\naccept-version:1.0,1.1,1.2\n\n" + Z});
}

// Once CONNECTED names 1.0 the client writes headers as they are, and refuses a frame it could not
// write that way; a server naming 1.1 gets no \\r escape.
TEST_F(StompClientTest, FramesAreWrittenInTheNegotiatedVersion)
{
	struct FCase
	{
		const char* Version;
		const char16_t* Destination;
		// Empty when the client must refuse to write the frame.
		std::string Written;
	};
	// The same text, "a:b", CR, "c", leaves in two forms: 1.2 turns both the colon and the CR into
	// escapes, 1.1 only the colon. Under 1.0 nothing is escaped, so a colon or backslash goes out
	// raw and a value with CR or LF is not sent.
	const FCase Cases[] = {
		{"1.2", u"a:b\rc", "SEND\ndestination:a\\cb\\rc\n\n"},
		{"1.1", u"a:b\rc", "SEND\ndestination:a\\cb\rc\n\n"},
		{"1.0", u"a:b\\c", "SEND\ndestination:a:b\\c\n\n"},
		{"1.0", u"a\nb", ""},
		{"1.0", u"a\rb", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Version) + " " + Case.Written);
		Socket = MakeStrong<FFakeWebSocket>();
		SetUp();
		Client->Connect(FStompHeaders());
		Socket->SimulateConnected();
		Socket->Receive("CONNECTED\nversion:" + std::string(Case.Version) + "\n\n" + Z);
		Socket->ClearSent();
		// The empty body keeps content-length out of the frame, so the expected text holds the
		// destination alone.
		Client->SendText(Case.Destination, u"", FStompRequestCompleted());
		EXPECT_EQ(Socket->Sent(), Case.Written.empty() ? std::vector<std::string>{} : std::vector<std::string>{Case.Written + Z});
	}
}

// The handshake here names no heart-beat, so the long silence does not close the connection and
// the receipt's own time limit is all that acts. At 299 s the request still waits; at exactly 300
// s it fails.
TEST_F(StompClientTest, AWithheldReceiptTimesOutAfter300SecondsOfConnectedTime)
{
	ConnectWith("");
	Client->SendText(u"/q", u"x", RecordReceipt("send"));
	Time += 299.0;
	Client->Tick(0.0f);
	EXPECT_TRUE(Events.empty());
	Time += 1.0;
	Client->Tick(0.0f);
	EXPECT_EQ(Events, std::vector<std::string>{"send failed Request timed out"});
	// The request was forgotten when it timed out, so a receipt that comes late must not call it a
	// second time.
	Socket->Receive("RECEIPT\nreceipt-id:sen-0\n\n" + Z);
	EXPECT_EQ(Events.size(), 1u);
}

TEST_F(StompClientTest, ASecondConnectAfterClosedSendsOneConnect)
{
	ConnectWith("");
	Socket->SimulateClosed(1006, u"gone");
	EXPECT_EQ(Events, std::vector<std::string>{"closed gone"});
	Events.clear();
	Client->Connect(FStompHeaders());
	Socket->SimulateConnected();
	// The handshake's frames were cleared earlier, so this one frame is the second CONNECT. Socket
	// handlers bound again on each Connect would write it twice.
	EXPECT_EQ(Socket->Sent().size(), 1u);
	Socket->Receive(Connected(""));
	EXPECT_EQ(Events, std::vector<std::string>{"connected 1.2||"}) << "each frame is parsed once";
}

TEST_F(StompClientTest, ConnectWhileConnectedIsRefused)
{
	ConnectWith("");
	FCapturedLogLines Captured;
	Client->Connect(FStompHeaders());
	EXPECT_TRUE(Captured.Contains("LogStomp: Warning: Attempted to Connect while already connected"));
	EXPECT_EQ(Socket->ConnectCalls, 1);
}

TEST_F(StompClientTest, SocketConnectionErrorsAndClosesBeforeConnected)
{
	Client->Connect(FStompHeaders());
	Socket->SimulateConnectionError(u"Invalid Domain");
	// The connection error was this attempt's final event, so the close that follows it stays
	// silent.
	Socket->SimulateClosed(1006, u"early");
	EXPECT_EQ(Events, std::vector<std::string>{"connection error Invalid Domain"}) << "no OnClosed before CONNECTED";
}

TEST_F(StompClientTest, ALostClientIsNotCalledAndClosesItsSocket)
{
	Client->Connect(FStompHeaders());
	// Releases the client while the socket lives on in the fixture. The socket's later events must
	// then find no client to call, or they would run on a destroyed object.
	Client = nullptr;
	EXPECT_EQ(Socket->CloseCalls, 1);
	Socket->SimulateConnected();
	Socket->Receive(Connected(""));
	EXPECT_TRUE(Socket->Sent().empty());
	EXPECT_TRUE(Events.empty());
}

TEST_F(StompClientTest, NoLogLineShowsCredentialsOrBodies)
{
	FCapturedLogLines Captured;
	// Frames are logged in full detail only at this level, and it is set before the handshake so
	// that the CONNECT frame with its credentials is logged too.
	FScopedStompVerbosity Level(EVerbosity::VeryVerbose);
	ConnectWith("", HeadersOf({{"login", "user-secret"}, {"passcode", "pass-secret"}, {"authorization", "auth-secret"}}));
	Client->Subscribe(u"/q", RecordMessage("a"), FStompRequestCompleted());
	Client->SendText(u"/q", u"outgoing-body-secret", FStompRequestCompleted());
	Socket->Receive("MESSAGE\ndestination:/q\nmessage-id:1\nsubscription:sub-0\n\nincoming-body-secret" + Z);
	Socket->Receive("ERROR\n\nerror-body-secret" + Z);
	TickFunction.Invoke(*Socket);
	const std::string Text = Captured.Text();
	for (const char* Secret : {"user-secret", "pass-secret", "auth-secret", "tok-7", "outgoing-body-secret", "incoming-body-secret",
			 "error-body-secret"})
	{
		EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret;
	}
	// Shows that frames really were logged; with an empty log every check above would pass without
	// proving anything.
	EXPECT_NE(Text.find("Received Stomp 'Message' Frame. StompClient=["), std::string::npos) << Text;
}
} // namespace
