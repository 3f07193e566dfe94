// Connections through the client: accepting twice, closing with the closed notification, listeners
// per socket before those of every socket, the add and remove lines of each kind, the 33rd
// acceptance and the acceptance timeout.
#include "P2PTestSupport.h"

#include <vector>

using namespace P2PTest;

namespace
{
// Drives accepting, closing, timing out and listener registration through the P2P client, checking
// result codes, log lines, usage counts, sent signals and notifications. Closed notifications
// reach RecordClosed, which appends to the global GClosed, so a test reads back who was told and
// in what order. The client's clock is replaced by FakeNow, so time moves only when a test changes
// GNow. Both globals outlive a test: GClosed must be emptied before use, which the fixture does
// and the fixtureless timeout test does itself.
struct FClosedSeen
{
	std::string Who;
	int32 Reason;
	QNV_ProductUserId Local;
	std::string Socket;
};
std::vector<FClosedSeen> GClosed;

// ClientData must be a non-null C string, because it is turned into a std::string here;
// registrations in these tests pass a literal label. The socket name is copied too, so the record
// doesn't depend on Info once the callback returns.
void RecordClosed(const QNV_P2P_OnRemoteConnectionClosedInfo* Info)
{
	GClosed.push_back(FClosedSeen{static_cast<const char*>(Info->ClientData), Info->Reason, Info->LocalUserId, Info->SocketId->SocketName});
}

// Never set back between tests, so a test may rely only on differences from the current value, not
// on 5000 itself.
double GNow = 5000.0;
double FakeNow()
{
	return GNow;
}

class P2PConnectionTest : public ::testing::Test
{
protected:
	P2PConnectionTest()
	{
		GClosed.clear();
		P2P.Client->SetClock(&FakeNow);
	}

	uint64 AddClosed(const QNV_P2P_SocketId* Socket, const char* Who)
	{
		// The leading 1 is the API version of the options struct, as in the other option
		// initialisers here.
		QNV_P2P_AddNotifyPeerConnectionClosedOptions Options = {1, P2P.Local, Socket};
		// Client data is passed as a non-const pointer, hence the cast; RecordClosed only reads
		// through it.
		return P2P.Client->AddNotifyPeerConnectionClosed(Options, const_cast<char*>(Who), &RecordClosed);
	}
	QNV_EResult Accept(const FP2PSocketId& Socket)
	{
		return P2P.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, P2P.Local, P2P.Remote, &Socket});
	}

	FP2PPlatform P2P;
};
} // namespace

TEST_F(P2PConnectionTest, AcceptingTwiceSendsOneRequestAndClosingTellsTheListenersInOrder)
{
	const FP2PSocketId Game = Socket("Game");
	const FP2PSocketId GameUpper = Socket("GAME");
	// Registered first yet expected second below: the listener bound to the socket is told before
	// those of every socket, whatever the order of registration.
	AddClosed(nullptr, "all");
	// Bound as "GAME" but told about "Game", so sockets match without regard to case, while the
	// notification carries the connection's own spelling.
	AddClosed(&GameUpper, "socket");
	// A socket id with an empty name is accepted as a listener of every socket, just like a null
	// pointer, and follows the earlier null one.
	const QNV_P2P_SocketId Empty = {1, {0}};
	AddClosed(&Empty, "all-empty");

	EXPECT_EQ(Accept(Game), QNV_Success);
	EXPECT_EQ(Accept(Game), QNV_Success);
	// The second accept succeeds without sending anything, so one request is all that may be
	// there.
	ASSERT_EQ(P2P.Signals().Num(), 1);
	EXPECT_EQ(P2P.Signals()[0].Type, EP2PSignalingMessageType::RequestConnection);

	FCapturedLogLines Log;
	EXPECT_EQ(P2P.Client->CloseConnection(QNV_P2P_CloseConnectionOptions{1, P2P.Local, P2P.Remote, &Game}), QNV_Success);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Log: Connection closed. LocalUserId=["));
	EXPECT_TRUE(Log.HasLineContaining("SocketId=[Game] Reason=[ClosedLocally]"));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Log: Removed peer. LocalUserId=["));
	ASSERT_EQ(GClosed.size(), 3u);
	EXPECT_EQ(GClosed[0].Who, "socket");
	EXPECT_EQ(GClosed[1].Who, "all");
	EXPECT_EQ(GClosed[2].Who, "all-empty");
	for (const FClosedSeen& Seen : GClosed)
	{
		EXPECT_EQ(Seen.Reason, QNV_CCR_ClosedLocally);
		EXPECT_EQ(Seen.Local, P2P.Local);
		EXPECT_EQ(Seen.Socket, "Game");
	}
	// Closing adds one message to the request already sent, hence index 1 for the leave.
	ASSERT_EQ(P2P.Signals().Num(), 2);
	EXPECT_EQ(P2P.Signals()[1].Type, EP2PSignalingMessageType::LeaveConnection);
	EXPECT_EQ(Utf8Of(P2P.Signals()[1].Envelope.Payload), "{\"v\":1}");
	EXPECT_EQ(P2P.Signals()[1].Envelope.MessageId, 1);

	// Nothing left: a second close finds no peer.
	GClosed.clear();
	// Closing towards a peer that is already gone is a success, not an error, and calls no
	// listener.
	EXPECT_EQ(P2P.Client->CloseConnection(QNV_P2P_CloseConnectionOptions{1, P2P.Local, P2P.Remote, &Game}), QNV_Success);
	EXPECT_TRUE(GClosed.empty());
}

TEST_F(P2PConnectionTest, AcceptConnectionRefusesInItsOrder)
{
	const FP2PSocketId Valid = Socket("s");
	const FP2PSocketId Slash = Socket("a/b");
	// A well-formed id that is not a local user of this client: it gets past the null check and
	// fails the next one.
	const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"00000000000000000000000000000d04"));
	struct FCase
	{
		QNV_P2P_AcceptConnectionOptions Options;
		QNV_EResult Expected;
		const char* Line;
	};
	// Most rows break one argument. The row with P2P.Local on both sides also has a null socket,
	// and expects the "yourself" line, which pins that check ahead of the socket check.
	const FCase Cases[] = {
		{{2, P2P.Local, P2P.Remote, &Valid}, QNV_IncompatibleVersion,
			"LogQNVP2P: Error: Incompatible QNV_P2P_AcceptConnection version specified (2), expected range (1 to 1)"},
		{{1, nullptr, P2P.Remote, &Valid}, QNV_InvalidUser, "Attempted to accept a connection with an invalid LocalUserId."},
		{{1, Stranger, P2P.Remote, &Valid}, QNV_InvalidUser, "Attempted to accept a connection with a LocalUserId that did not validate correctly."},
		{{1, P2P.Local, nullptr, &Valid}, QNV_InvalidUser, "Attempted to accept a connection with a Peer that is invalid."},
		{{1, P2P.Local, P2P.Local, nullptr}, QNV_InvalidParameters, "Attempted to accept a connection with yourself."},
		{{1, P2P.Local, P2P.Remote, nullptr}, QNV_InvalidParameters, "SocketId=[INVALID SOCKET ID!]"},
		{{1, P2P.Local, P2P.Remote, &Slash}, QNV_InvalidParameters, "Attempted to accept a connection with a Socket ID that is invalid."},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		EXPECT_EQ(P2P.Client->AcceptConnection(Case.Options), Case.Expected) << Case.Line;
		EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Log.Text();
	}
	// One invalid usage for each of the seven rows.
	EXPECT_EQ(P2P.Usage(u"QNV_P2P_AcceptConnection", EApiUsageKind::InvalidUsage), 7u);

	// With valid options but signals refused, the call gets past the argument checks and is
	// counted as a failure instead of invalid usage.
	P2P.RefuseSignals(true);
	FCapturedLogLines Log;
	EXPECT_EQ(P2P.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, P2P.Local, P2P.Remote, &Valid}), QNV_UnexpectedError);
	EXPECT_TRUE(Log.HasLineContaining("Unable to create new connection, unable to send signaling message."));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Failed to accept a connection with a peer."));
	EXPECT_EQ(P2P.Usage(u"QNV_P2P_AcceptConnection", EApiUsageKind::Failure), 1u);
}

TEST_F(P2PConnectionTest, TheThirtyThirdAcceptanceFindsNoChannel)
{
	// Indexes 0 to 31 take 32 differently named sockets towards the same peer, which uses up its
	// channels.
	for (int32 Index = 0; Index < 32; ++Index)
	{
		const std::string Name = "socket" + std::to_string(Index);
		ASSERT_EQ(Accept(Socket(Name.c_str())), QNV_Success) << Index;
	}
	// Added after the 32 successes, so it could only hear about the refused one.
	AddClosed(nullptr, "all");
	FCapturedLogLines Log;
	EXPECT_EQ(Accept(Socket("one-too-many")), QNV_UnexpectedError);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Unable to create connection, there are no unused channels."));
	EXPECT_TRUE(Log.HasLineContaining("SocketId=[one-too-many]"));
	// It was never open locally: nobody hears of its end.
	EXPECT_TRUE(GClosed.empty());
	EXPECT_FALSE(P2P.Client->AddPeer(P2P.Local, P2P.Remote)->FindConnectionBySocket(Socket("one-too-many")));
}

TEST(P2PConnectionTimeout, ALoweredAcceptanceTimeoutEndsTheConnectionFromTheTick)
{
	GClosed.clear();
	// Needs its own platform because the timeout comes from the config text, which the fixture's
	// default-built one doesn't take.
	FP2PPlatform P2P(u"[P2PClient]\nConnectionAcceptanceTimeoutSeconds=2\n");
	P2P.Client->SetClock(&FakeNow);
	QNV_P2P_AddNotifyPeerConnectionClosedOptions Closed = {1, P2P.Local, nullptr};
	P2P.Client->AddNotifyPeerConnectionClosed(Closed, const_cast<char*>("all"), &RecordClosed);
	const FP2PSocketId Slow = Socket("slow");
	ASSERT_EQ(P2P.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, P2P.Local, P2P.Remote, &Slow}), QNV_Success);
	GNow += 1.5;
	// 1.5 of the 2 seconds have passed, so nothing ends. The tick's own delta is zero: the wait is
	// measured by the clock.
	P2P.Client->Tick(0.0f);
	EXPECT_TRUE(GClosed.empty());
	// Now 1.5 + 0.5 = 2.0 seconds, exactly the limit, which already counts as timed out.
	GNow += 0.5;
	FCapturedLogLines Log;
	P2P.Client->Tick(0.0f);
	ASSERT_EQ(GClosed.size(), 1u);
	EXPECT_EQ(GClosed[0].Reason, QNV_CCR_TimedOut);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Removing connection that has timed out."));
	EXPECT_TRUE(Log.HasLineContaining("Reason=[TimedOut]"));
	// The same tick that ends the only connection also drops the peer.
	EXPECT_TRUE(Log.HasLineContaining("Removed peer with no connections."));
	// The value is process-wide: the tests that follow get the default back.
	GConnectionAcceptanceTimeoutSeconds = 45;
}

TEST_F(P2PConnectionTest, ListenerLinesOfAddingAndRemoving)
{
	const FP2PSocketId Chat = Socket("chat");
	const FP2PSocketId ChatUpper = Socket("CHAT");
	const FP2PSocketId Slash = Socket("a/b");
	auto Request = [this](const QNV_P2P_SocketId* Socket) {
		return P2P.Client->AddNotifyPeerConnectionRequest(QNV_P2P_AddNotifyPeerConnectionRequestOptions{1, P2P.Local, Socket}, nullptr,
			[](const QNV_P2P_OnIncomingConnectionRequestInfo*) {});
	};
	FCapturedLogLines Log;
	const uint64 First = Request(&Chat);
	// Differs from the first only in case, so it joins the same socket and logs "additional"
	// instead of "new".
	const uint64 Second = Request(&ChatUpper);
	const uint64 Global = Request(nullptr);
	EXPECT_EQ(Request(&Slash), 0u);
	// Removed before First so that one listener remains; removing First then gives the "last
	// connection request listener" line.
	P2P.Client->RemoveNotifyPeerConnectionRequest(Second);
	P2P.Client->RemoveNotifyPeerConnectionRequest(First);
	P2P.Client->RemoveNotifyPeerConnectionRequest(Global);
	// The id is already gone, which takes the unbound path; the zero after it is rejected as an
	// invalid id, with a different line.
	P2P.Client->RemoveNotifyPeerConnectionRequest(Global);
	P2P.Client->RemoveNotifyPeerConnectionRequest(0);
	// With the socket's last listener removed, binding it again logs "new" once more.
	const uint64 Again = Request(&Chat);
	EXPECT_NE(Again, 0u);
	std::vector<std::string> Lines;
	for (const std::string& Line : Log.Lines())
	{
		// The user ids vary; the tails are the lines' own.
		const size_t Cut = Line.find("LocalUserId=[");
		Lines.push_back(Cut == std::string::npos ? Line : Line.substr(0, Cut));
	}
	// Compared whole and in order, so an extra, missing or moved line fails. The trailing spaces
	// are what the cut before LocalUserId leaves.
	const std::vector<std::string> Expected = {
		"LogQNVP2P: Log: A new connection request listener has been bound. ",
		"LogQNVP2P: Log: An additional connection request listener has been bound. ",
		"LogQNVP2P: Log: A new connection request listener has been bound for all sockets. ",
		"LogQNVP2P: Warning: Attempted to bind to a Socket ID that is invalid. SocketId=[INVALID SOCKET ID!]",
		"LogQNVP2P: Log: Successfully closed a connection request listener. SocketId=[chat] NotificationId=[" + std::to_string(Second) + "]",
		"LogQNVP2P: Log: Successfully closed last connection request listener for this socket. SocketId=[chat] NotificationId=["
			+ std::to_string(First) + "]",
		"LogQNVP2P: Log: Successfully closed a global connection request listener.",
		"LogQNVP2P: Warning: Attempted to close a connection request listener for a Socket ID that was not bound. NotificationId=["
			+ std::to_string(Global) + "]",
		"LogQNVP2P: Warning: Attempted to remove a Peer Connection Request handler with a notification id that is invalid.",
		"LogQNVP2P: Log: A new connection request listener has been bound. ",
	};
	EXPECT_EQ(Lines, Expected);
	// Only the repeated removal of Global counts as a failure; the zero id does not.
	EXPECT_EQ(P2P.Usage(u"QNV_P2P_RemoveNotifyPeerConnectionRequest", EApiUsageKind::Failure), 1u);

	// The closed kind counts an unbound id as invalid usage.
	P2P.Client->RemoveNotifyPeerConnectionClosed(Global);
	EXPECT_EQ(P2P.Usage(u"QNV_P2P_RemoveNotifyPeerConnectionClosed", EApiUsageKind::InvalidUsage), 1u);
}

TEST_F(P2PConnectionTest, CloseConnectionsWorksForAnyValidUser)
{
	const FP2PSocketId Game = Socket("game");
	const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"00000000000000000000000000000d04"));
	// The same unknown user that AcceptConnection refuses is accepted here, with nothing to close.
	EXPECT_EQ(P2P.Client->CloseConnections(QNV_P2P_CloseConnectionsOptions{1, Stranger, &Game}), QNV_Success);
	// Null does not mean every socket here, unlike when adding a listener.
	EXPECT_EQ(P2P.Client->CloseConnections(QNV_P2P_CloseConnectionsOptions{1, P2P.Local, nullptr}), QNV_InvalidParameters);
	ASSERT_EQ(Accept(Game), QNV_Success);
	AddClosed(&Game, "socket");
	EXPECT_EQ(P2P.Client->CloseConnections(QNV_P2P_CloseConnectionsOptions{1, P2P.Local, &Game}), QNV_Success);
	ASSERT_EQ(GClosed.size(), 1u);
	// The peer stays until the tick finds it empty.
	EXPECT_EQ(P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Num(), 1);
	// The tick sweeps out the peer left without connections, whereas CloseConnection above logged
	// the removal during the call.
	P2P.Client->Tick(0.0f);
	EXPECT_EQ(P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Num(), 0);
}
