// The peer connection on the scripted layer: who owns the negotiation, the state change rule, the
// description every line about a connection carries, signals sent for its session; creation with
// its three channels and its refusals, frames received, the ICE events and the reports they lead
// to, and the release of the WebRTC side when the connection goes.
#include "P2PTestSupport.h"

#include "Json/JsonWriter.h"

#include <vector>

using namespace P2PTest;

namespace
{
using EState = ERtcPeerConnectionState;

// One pair of user ids with the owner expected at both ends. Both flags are false for ids that
// differ by case alone, so a pair can end up with no owner, though not with two.
struct FOwnerCase
{
	const char16_t* Local;
	const char16_t* Remote;
	bool bLocalOwns;
	bool bRemoteOwns;
};

// Builds both ends of a pair by swapping the two ids, so a rule that let both sides claim the
// negotiation would fail one of the two checks. The client is null: ownership is settled in the
// constructor from the id texts alone.
TEST(P2PPeerConnection, TheGreaterIdIgnoringCaseOwnsTheNegotiation)
{
	PlatformTest::FScopedTestConfig Config;
	// Created only when there is none yet, so the test runs alone as well as after one that left a
	// registry behind.
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	const TStrongPtr<FP2PPacketQueueInfo> Accounting = MakeStrong<FP2PPacketQueueInfo>();
	const FOwnerCase Cases[] = {
		{u"00000000000000000000000000000b02", u"00000000000000000000000000000a01", true, false},
		// A longer text that shares the other's start sorts after it.
		{u"00000000000000000000000000000a0", u"00000000000000000000000000000a01", false, true},
		// Letters compare with their case folded: "B" is after "a", though 'B' < 'a' in ASCII.
		{u"0000000000000000000000000000000B", u"0000000000000000000000000000000a", true, false},
		// Texts equal but for case: neither side offers.
		{u"00000000000000000000000000000ABC", u"00000000000000000000000000000abc", false, false},
	};
	for (const FOwnerCase& Case : Cases)
	{
		const QNV_ProductUserId Local = ProductUserIdFromString(FString(Case.Local));
		const QNV_ProductUserId Remote = ProductUserIdFromString(FString(Case.Remote));
		const FRtcPeerConnection LocalSide(Local, Remote, nullptr, Accounting);
		const FRtcPeerConnection RemoteSide(Remote, Local, nullptr, Accounting);
		EXPECT_EQ(LocalSide.bIsConnectionOwner, Case.bLocalOwns) << Utf8Of(Case.Local) << " / " << Utf8Of(Case.Remote);
		EXPECT_EQ(RemoteSide.bIsConnectionOwner, Case.bRemoteOwns) << Utf8Of(Case.Local) << " / " << Utf8Of(Case.Remote);
	}
}

// A ChangeState call and its outcome. State is set to From by hand, so a case can begin anywhere
// without passing through the rule under test.
struct FChangeCase
{
	EState From;
	EState To;
	// Unset means that the call names no state it must start from; the move is then made from
	// whatever state the connection is in, unless it is there already.
	TMaybe<EState> Expected;
	EState After;
	// Whether the "changing state" line must appear. A refused move has to be silent as well as
	// without effect.
	bool bLogged;
};

// Runs the table with a new connection for each case, then makes two moves on one connection to
// see how the expected state is printed, both when given and when unset.
TEST(P2PPeerConnection, ChangeStateMovesOnlyFromTheExpectedState)
{
	FP2PPlatform P2P;
	// The line looked for is written at Verbose, so the category is opened up before the first
	// case; RestoreDefault at the end keeps the setting from leaking into later tests.
	LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	const FChangeCase Cases[] = {
		{EState::Disconnected, EState::Initializing, TMaybe<EState>(EState::Disconnected), EState::Initializing, true},
		{EState::Initializing, EState::Initialized, TMaybe<EState>(), EState::Initialized, true},
		// Another state than the one expected: nothing, not even a line.
		{EState::Connecting, EState::Connected, TMaybe<EState>(EState::Signaling), EState::Connecting, false},
		// The state already: nothing.
		{EState::Connected, EState::Connected, TMaybe<EState>(), EState::Connected, false},
		{EState::ConnectionLost, EState::Disconnecting, TMaybe<EState>(), EState::Disconnecting, true},
	};
	for (const FChangeCase& Case : Cases)
	{
		FRtcPeerConnection Connection(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
		// Written straight into the field, before the log capture starts, so the setup adds no
		// line that could be taken for the move's own.
		Connection.State = Case.From;
		FCapturedLogLines Log;
		Connection.ChangeState(Case.To, Case.Expected);
		EXPECT_EQ(Connection.State, Case.After) << static_cast<int>(Case.From) << " -> " << static_cast<int>(Case.To);
		EXPECT_EQ(Log.HasLineStartingWith("LogQNVP2P: Verbose: PeerConnection changing state. "), Case.bLogged)
			<< static_cast<int>(Case.From) << " -> " << static_cast<int>(Case.To);
	}

	FRtcPeerConnection Connection(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
	FCapturedLogLines Log;
	// Disconnected is where a new connection stands, so the expectation holds and the move is
	// made. The next call can then start from Initializing.
	Connection.ChangeState(EState::Initializing, TMaybe<EState>(EState::Disconnected));
	Connection.ChangeState(EState::Signaling);
	EXPECT_TRUE(Log.HasLineContaining(" NewState=[Initializing] ExpectedState[Disconnected]"));
	EXPECT_TRUE(Log.HasLineContaining(" NewState=[Signaling] ExpectedState[<Unset>]"));
	LogQNVP2P.RestoreDefault();
}

// Checks the description on a fresh connection and again with its fields set, then the rule for
// closed or closing, which rests on the state and on the proxy's destruction flag.
TEST(P2PPeerConnection, DescriptionAndClosedStates)
{
	FP2PPlatform P2P;
	FRtcPeerConnection Connection(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
	const std::string Users = "LocalUserId=[" + Utf8Of(AbbreviateProductUserId(P2P.Local)) + "] RemoteUserId=["
		+ Utf8Of(AbbreviateProductUserId(P2P.Remote)) + "]";
	// A new connection reads Closed for signalling and IceConnectionNew for ICE, before WebRTC has
	// reported anything.
	EXPECT_EQ(Utf8Of(Connection.Describe()),
		Users + " SessionGuid=[<Unset>] State=[Disconnected] SignalingState=[Closed] ConnectionState=[IceConnectionNew]");

	Connection.SessionGuid = FGlobalId(1, 2, 3, 4);
	Connection.State = EState::ConnectionLost;
	// 6 and 8 lie past the last signalling and ICE states WebRTC defines, so both must print as
	// Unknown instead of breaking the line.
	Connection.SignalingState = 6;
	Connection.ConnectionState = 8;
	EXPECT_EQ(Utf8Of(Connection.Describe()), Users + " SessionGuid=[" + Utf8Of(FGlobalId(1, 2, 3, 4).ToString(EGlobalIdFormat::Base64Url22))
		+ "] State=[ConnectionLost] SignalingState=[Unknown] ConnectionState=[Unknown]");
	// Unlike those two, a connection state number without a name gives an empty text, not Unknown.
	EXPECT_STREQ(Utf8Of(PeerConnectionStateName(8)).c_str(), "");

	// Closed or closing: no peer connection, its destruction, or a destruction in flight.
	const std::pair<EState, bool> States[] = {{EState::Disconnected, true}, {EState::Initializing, false}, {EState::Connected, false},
		{EState::ConnectionLost, false}, {EState::Disconnecting, true}};
	for (const auto& [State, bClosed] : States)
	{
		Connection.State = State;
		EXPECT_EQ(Connection.IsClosedOrClosing(), bClosed) << static_cast<int>(State);
	}
	Connection.State = EState::Connected;
	// The state stays Connected here, so the flag alone must make the answer true: a connection
	// whose destruction has been requested counts as closing before its state says so.
	Connection.Proxy->bDestroyInFlight = true;
	EXPECT_TRUE(Connection.IsClosedOrClosing());
}

// Covers both ways SendSignal returns false: no session guid assigned, where nothing may reach the
// client's signals, and a client that refuses the signal.
TEST(P2PPeerConnection, SignalsGoOutOnlyForAnAssignedSession)
{
	FP2PPlatform P2P;
	FRtcPeerConnection Connection(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
	EXPECT_FALSE(Connection.SendSignal(EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}")));
	EXPECT_EQ(P2P.Signals().Num(), 0);

	Connection.SessionGuid = FGlobalId(7, 0, 0, 0);
	EXPECT_TRUE(Connection.SendSignal(EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}")));
	ASSERT_EQ(P2P.Signals().Num(), 1);
	EXPECT_EQ(P2P.Signals()[0].Type, EP2PSignalingMessageType::ConnectionRenegotiate);
	EXPECT_EQ(P2P.Signals()[0].To, P2P.Remote);
	// The guid comes from the connection, not from the caller, which passes just the type and the
	// payload.
	EXPECT_EQ(P2P.Signals()[0].Envelope.SessionGuid, FGlobalId(7, 0, 0, 0));

	// A client that refuses the signal (its queue full) makes the send fail.
	P2P.RefuseSignals(true);
	EXPECT_FALSE(Connection.SendSignal(EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}")));
	P2P.RefuseSignals(false);
}

// A peer of the remote user whose connection on "Game" both sides accepted (remote route 5), with
// its peer connection, on the client's running network and the scripted layer.
class P2PPeerConnectionConcurrency : public ::testing::Test
{
protected:
	// Accepts the connection first, since the peer and its peer connection are looked up from it,
	// and registers the two notifications before a test can raise an ICE event. The event list is
	// static and shared by the tests of this fixture, so it is emptied here.
	P2PPeerConnectionConcurrency()
	{
		GLinkEvents.clear();
		LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		Info = P2P.Accepted("Game", 5);
		Peer = P2P.Client->FindPeer(P2P.Local, P2P.Remote);
		Connection = Peer->PeerConnection;
		const QNV_P2P_SocketId* AnySocket = nullptr;
		// The null socket id does not narrow the notification to one socket; events of "Game"
		// still arrive through it. The client data is null too, which is why the callbacks write
		// to a static list.
		P2P.Client->AddNotifyPeerConnectionEstablished(QNV_P2P_AddNotifyPeerConnectionEstablishedOptions{1, P2P.Local, AnySocket}, nullptr,
			&RecordEstablished);
		P2P.Client->AddNotifyPeerConnectionInterrupted(QNV_P2P_AddNotifyPeerConnectionInterruptedOptions{1, P2P.Local, AnySocket}, nullptr,
			&RecordInterrupted);
	}
	~P2PPeerConnectionConcurrency() override { LogQNVP2P.RestoreDefault(); }

	// The scripted connection created last, or null before the first creation. The answer changes
	// with each new creation, so a test that makes several must keep its own pointer to an earlier
	// one.
	FScriptedPeerConnection* Made() const { return P2P.Factory().Connections.empty() ? nullptr : P2P.Factory().Connections.back().Get(); }

	// A notification as it was received. The interrupted callback carries neither a type nor a
	// network, so both stay at -1 for it.
	struct FLinkEvent
	{
		std::string Kind;
		int32 Type = -1;
		int32 Network = -1;
		std::string Socket;
	};
	static void RecordEstablished(const QNV_P2P_OnPeerConnectionEstablishedInfo* Seen)
	{
		// The socket name is copied into a string, so the record does not depend on the callback's
		// info once the call has returned.
		GLinkEvents.push_back(FLinkEvent{"established", Seen->ConnectionEstablishedType, Seen->NetworkType, Seen->SocketId->SocketName});
	}
	static void RecordInterrupted(const QNV_P2P_OnPeerConnectionInterruptedInfo* Seen)
	{
		GLinkEvents.push_back(FLinkEvent{"interrupted", -1, -1, Seen->SocketId->SocketName});
	}
	static inline std::vector<FLinkEvent> GLinkEvents;

	// Declared first and therefore destroyed last: the shares below are let go while the client
	// they were made with still exists.
	FP2PPlatform P2P;
	TStrongPtr<FRtcPeerConnectionInfo> Info;
	TStrongPtr<FRtcPeer> Peer;
	TStrongPtr<FRtcPeerConnection> Connection;
};

// Follows one connection from creation to traffic: the state before and after the threads have
// run, the settings of the three channels, frames coming in through an observer, and a packet
// going out.
TEST_F(P2PPeerConnectionConcurrency, CreationMakesTheThreeNegotiatedChannelsAndHandsOnTheirFrames)
{
	// Assigning the session is what starts the creation. The state moves to Initializing at once
	// with one operation outstanding; the peer connection itself appears after Settle has let the
	// threads run.
	Connection->AssignSessionGuid(FGlobalId(1, 0, 0, 0));
	EXPECT_EQ(Connection->State, EState::Initializing);
	EXPECT_EQ(Connection->Proxy->OutstandingOperations, 1);
	P2P.Settle();
	ASSERT_NE(Made(), nullptr);
	EXPECT_EQ(Connection->State, EState::Initialized);
	// Still WebRTC's closed value, the one a new connection starts with: creating the peer
	// connection does not move the signalling mirror.
	EXPECT_EQ(Connection->SignalingState, 5);
	EXPECT_EQ(Connection->Proxy->OutstandingOperations, 0);
	EXPECT_TRUE(Connection->Proxy->bHasPeerConnection);
	EXPECT_FALSE(Connection->Proxy->bRtcSideReleased);
	// WebRTC's events go to the proxy, not straight to the connection. The proxy can be held on
	// its own after the connection has let its peer connection go.
	EXPECT_EQ(Made()->Observer, static_cast<LibRtc::PeerConnectionObserver*>(Connection->Proxy.Get()));
	EXPECT_EQ(Made()->MinPort, P2P.Client->GetMinPort());
	EXPECT_EQ(Made()->MaxPort, P2P.Client->GetMaxPort());

	// Created in this order, negotiated with fixed ids; only UU is sent once.
	ASSERT_EQ(Made()->Channels.size(), 3u);
	// What one channel must be created with. An unset Retransmits means no limit on resending,
	// while 0 means a message is sent once and not repeated.
	struct FExpected
	{
		const char* Label;
		bool bOrdered;
		std::optional<int> Retransmits;
		int Id;
		int32 Reliability;
	};
	// The ids run 1, 2, 3 in creation order while the reliabilities run 2, 1, 0. A negotiated
	// channel is not announced to the other side, so both ends must use the same ids or their
	// channels do not meet.
	const FExpected Expected[] = {{"RO", true, std::nullopt, 1, 2}, {"RU", false, std::nullopt, 2, 1}, {"UU", false, 0, 3, 0}};
	for (size_t Index = 0; Index < 3; ++Index)
	{
		const FScriptedDataChannel& Channel = *Made()->Channels[Index];
		EXPECT_EQ(Channel.Label, Expected[Index].Label);
		EXPECT_EQ(Channel.Init.ordered, Expected[Index].bOrdered) << Channel.Label;
		EXPECT_EQ(Channel.Init.maxRetransmits, Expected[Index].Retransmits) << Channel.Label;
		EXPECT_TRUE(Channel.Init.negotiated) << Channel.Label;
		EXPECT_EQ(Channel.Init.id, Expected[Index].Id) << Channel.Label;
		// Each reliability has its own observer, so a frame's reliability is known from the
		// channel that delivered it; the frame's header does not carry it.
		EXPECT_EQ(Channel.Observer, Connection->Proxy->ChannelOf(Expected[Index].Reliability)) << Channel.Label;
	}

	// Frames of 2 to 1202 bytes reach the user's queue, header off; others are dropped.
	const size_t Sizes[] = {1, 2, 1202, 1203};
	// Frames are handed over on the signalling thread. The call blocks, so Sizes and the frames
	// are finished with before the queue is read below.
	P2P.Client->GetSignalingThread()->BlockingCall([this, &Sizes] {
		for (const size_t Size : Sizes)
		{
			std::vector<uint8> Frame(Size, 9);
			// The header is two bytes: route id 5, the remote route the fixture accepted, then
			// channel 3. The one-byte frame has room for the route alone, hence the guard on the
			// second write.
			Frame[0] = 5;
			if (Size > 1)
			{
				Frame[1] = 3;
			}
			Made()->Channel("RU")->Observer->OnMessage(LibRtc::DataBuffer(std::move(Frame), true));
		}
	});
	const TStrongPtr<FP2PLocalPlayerState> State = P2P.Client->FindLocalPlayerState(P2P.Local);
	// Of the four frames, those of 1 and 1203 bytes are dropped before the queue. The other two
	// give payloads of 2 - 2 = 0 and 1202 - 2 = 1200 bytes, so an empty payload is a valid packet.
	EXPECT_EQ(State->ProcessAsyncPackets(10), 2u);
	std::vector<int32> Received;
	for (TMaybe<FP2PReceivedPacket> Packet = State->PopNextPacket(3, true); Packet.HasValue(); Packet = State->PopNextPacket(3, true))
	{
		Received.push_back(Packet.Get().Data.Num());
	}
	EXPECT_EQ(Received, (std::vector<int32>{0, 1200}));

	// Packets go out on the channel of their reliability, framed.
	Connection->State = EState::Connected;
	const QNV_P2P_SocketId Game = Socket("Game");
	const uint8 Payload[3] = {1, 2, 3};
	// Reliable ordered must choose "RO". The socket and user are turned into a route id on the way
	// out, so the receiver gets no socket name in the frame.
	EXPECT_EQ(P2P.Client->SendPacket(
				  QNV_P2P_SendPacketOptions{3, P2P.Local, P2P.Remote, &Game, 4, 3, Payload, QNV_FALSE, QNV_P2PR_ReliableOrdered, QNV_FALSE}),
		QNV_Success);
	P2P.Settle();
	ASSERT_EQ(Made()->Channel("RO")->Sent.size(), 1u);
	// Outgoing frames carry the local route id, whereas the incoming ones above carried the remote
	// route 5. With channel 4 and three payload bytes the frame is 5 bytes long.
	EXPECT_EQ(Made()->Channel("RO")->Sent[0], (std::vector<uint8>{Info->LocalRouteId.Get(), 4, 1, 2, 3}));
	EXPECT_TRUE(Made()->Channel("UU")->Sent.empty());
}

// The later the refused channel comes in the order RO, RU, UU, the more there is to undo: when
// "UU" is refused, "RO" and "RU" exist already and must be closed and have their observers
// unregistered.
TEST_F(P2PPeerConnectionConcurrency, EachRefusedChannelUndoesTheCreationAndClosesWithUnexpectedError)
{
	const char* const Labels[] = {"RO", "RU", "UU"};
	for (const char* Label : Labels)
	{
		P2P.Factory().RefusedChannel = Label;
		// A connection of its own for each label, since a failed creation leaves it in
		// Disconnecting and the next case has to start from a new one.
		const TStrongPtr<FRtcPeerConnection> Fresh =
			MakeStrong<FRtcPeerConnection>(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
		Fresh->SetSelf(Fresh);
		FCapturedLogLines Log;
		Fresh->AssignSessionGuid(FGlobalId(2, 0, 0, 0));
		P2P.Settle();
		const std::string Users = "LocalUserId=[" + Utf8Of(AbbreviateProductUserId(P2P.Local)) + "] RemoteUserId=["
			+ Utf8Of(AbbreviateProductUserId(P2P.Remote)) + "]";
		// One refusal gives two warnings that differ by the quotes round the label, so each text
		// is looked for by itself.
		EXPECT_TRUE(Log.Contains(std::string("LogQNVP2P: Warning: Failed to create '") + Label + "' DataChannel. " + Users)) << Log.Text();
		EXPECT_TRUE(Log.Contains(std::string("LogQNVP2P: Warning: Failed to create ") + Label + " DataChannel. " + Users)) << Log.Text();
		EXPECT_TRUE(Log.HasLineContaining("PeerConnection is being closed. ") && Log.HasLineContaining("Reason=[UnexpectedError]")) << Label;
		// Nothing was kept: the destruction finds no peer connection and the state stays.
		EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Failed to DestroyPeerConnection, we do not have one. " + Users)) << Label;
		EXPECT_EQ(Fresh->State, EState::Disconnecting) << Label;
		EXPECT_TRUE(Fresh->Proxy->bRtcSideReleased) << Label;
		EXPECT_FALSE(Fresh->Proxy->bHasPeerConnection) << Label;
		// The newest scripted connection is the one this round refused. It is still there to
		// inspect because the factory's list keeps a share of it.
		FScriptedPeerConnection* Refused = Made();
		ASSERT_NE(Refused, nullptr);
		EXPECT_TRUE(Refused->bClosed) << Label;
		for (const TStrongPtr<FScriptedDataChannel>& Channel : Refused->Channels)
		{
			EXPECT_EQ(Channel->State, LibRtc::DataChannelInterface::kClosed) << Label << " made " << Channel->Label;
			EXPECT_TRUE(Channel->bUnregistered) << Label << " made " << Channel->Label;
		}
	}
}

// The second request must be refused while the first is still pending, and the close that follows
// must also take down what the first one creates, whichever result arrives first.
TEST_F(P2PPeerConnectionConcurrency, ASecondCreationInFlightIsRefusedAndClosesTheFirst)
{
	// Written directly because AssignSessionGuid would start a creation of its own, and the two
	// calls below are meant to be the first and the second.
	Connection->SessionGuid = FGlobalId(1, 0, 0, 0);
	FCapturedLogLines Log;
	Connection->CreatePeerConnection();
	Connection->CreatePeerConnection();
	// Checked before Settle: the refusal is logged inside the second call, without waiting for a
	// thread.
	EXPECT_TRUE(Log.HasLineStartingWith(
		"LogQNVP2P: Warning: Failed to CreatePeerConnection, we have a request to create a PeerConnection already in flight. "));
	// The refusal's result and the creation's come back from two threads in either order; both
	// end in the close.
	P2P.Settle();
	EXPECT_TRUE(Log.HasLineContaining("Reason=[UnexpectedError]"));
	// The destruction ran after the creation it followed: nothing is left.
	ASSERT_NE(Made(), nullptr);
	EXPECT_TRUE(Made()->bClosed);
	EXPECT_EQ(Connection->State, EState::Disconnected);
	EXPECT_FALSE(Connection->Proxy->bHasPeerConnection);
	EXPECT_TRUE(Connection->Proxy->bRtcSideReleased);
	// The count comes back to 0 with creation, refusal and destruction behind it, so no operation
	// is left looking as if it were in flight.
	EXPECT_EQ(Connection->Proxy->OutstandingOperations, 0);
	// The peer ended its sessions with the remote user.
	EXPECT_FALSE(Peer->FindConnectionBySocket(Socket("Game")));
}

// Drives the observer as WebRTC would and compares the notifications the game receives with the
// states the connection passes through.
TEST_F(P2PPeerConnectionConcurrency, IceEventsReportEstablishedInterruptedAndTheNetworkType)
{
	Connection->AssignSessionGuid(FGlobalId(1, 0, 0, 0));
	P2P.Settle();
	ASSERT_EQ(Connection->State, EState::Initialized);
	// Raises an event on the signalling thread, then settles so the connection has handled it
	// before the caller looks. The references captured here stay valid because the call blocks.
	const auto Fire = [this](TCallable<void(LibRtc::PeerConnectionObserver&)>&& Event) {
		P2P.Client->GetSignalingThread()->BlockingCall([this, &Event] { Event.Invoke(*Made()->Observer); });
		P2P.Settle();
	};
	const auto Ice = [&Fire](LibRtc::PeerConnectionInterface::IceConnectionState State) {
		Fire([State](LibRtc::PeerConnectionObserver& Observer) { Observer.OnStandardizedIceConnectionChange(State); });
	};
	// Reports a newly selected candidate pair. The remote candidate's type is the one field set,
	// and it is what the network type is worked out from.
	const auto Pair = [&Fire](const char* RemoteType) {
		Fire([RemoteType](LibRtc::PeerConnectionObserver& Observer) {
			LibRtc::CandidatePairChangeEvent Event;
			Event.selected_candidate_pair.remote.type = RemoteType;
			Observer.OnIceSelectedCandidatePairChanged(Event);
		});
	};
	using FIce = LibRtc::PeerConnectionInterface;

	// No descriptions were exchanged in this test, so the state that precedes Connected is set by
	// hand.
	Connection->State = EState::Connecting;
	Pair("relay");
	Ice(FIce::kIceConnectionChecking);
	Ice(FIce::kIceConnectionConnected);
	EXPECT_EQ(Connection->State, EState::Connected);
	// The selected pair moving to a direct path while connected: reported again as a reconnection.
	Pair("host");
	// The same path again is no change and must not be reported.
	Pair("host");
	Ice(FIce::kIceConnectionDisconnected);
	EXPECT_EQ(Connection->State, EState::ConnectionLost);
	EXPECT_EQ(Connection->NetworkType, 0);
	// ICE back while the connection is lost: only the mirror and a line; recovery is a restart.
	FCapturedLogLines Log;
	Ice(FIce::kIceConnectionConnected);
	EXPECT_EQ(Connection->State, EState::ConnectionLost);
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Log: PeerConnection has successfully reconnected. "));

	// Seven events were raised and three reported. The relay pair and Checking came before the
	// link was up, the second "host" changed nothing, and the last Connected found the connection
	// lost. That leaves the first Connected, the first "host" and Disconnected.
	ASSERT_EQ(GLinkEvents.size(), 3u);
	EXPECT_EQ(GLinkEvents[0].Kind, "established");
	EXPECT_EQ(GLinkEvents[0].Type, QNV_CET_NewConnection);
	// The pair was selected before ICE connected, so its type was kept and appears in the first
	// report.
	EXPECT_EQ(GLinkEvents[0].Network, QNV_NCT_RelayedConnection);
	EXPECT_EQ(GLinkEvents[0].Socket, "Game");
	EXPECT_EQ(GLinkEvents[1].Kind, "established");
	EXPECT_EQ(GLinkEvents[1].Type, QNV_CET_Reconnection);
	EXPECT_EQ(GLinkEvents[1].Network, QNV_NCT_DirectConnection);
	EXPECT_EQ(GLinkEvents[2].Kind, "interrupted");
	EXPECT_EQ(GLinkEvents[2].Socket, "Game");

	// An event that arrives after the peer connection went is dropped.
	Connection->DestroyPeerConnection(QNV_CCR_ClosedLocally, false);
	P2P.Settle();
	EXPECT_EQ(Connection->State, EState::Disconnected);
	EXPECT_EQ(Connection->ConnectionState, 0);
	const TStrongPtr<FRtcPeerConnectionAsyncProxy> Proxy = Connection->Proxy;
	// The late event goes straight to the proxy, which the test keeps alive with its own share.
	// Checking is not 0, so the check below would show it if it got through.
	P2P.Client->GetSignalingThread()->BlockingCall([&Proxy] { Proxy->OnStandardizedIceConnectionChange(FIce::kIceConnectionChecking); });
	P2P.Settle();
	EXPECT_EQ(Connection->ConnectionState, 0);
}

// The ICE state the connection holds when the failure arrives, and the close reason that must
// follow from it.
struct FFailureCase
{
	LibRtc::PeerConnectionInterface::IceConnectionState Before;
	const char* Reason;
};

// One ICE failure is read in three ways: after Disconnected it is a timeout, after Connected a
// closed connection, and after Checking a connection that never came up.
TEST_F(P2PPeerConnectionConcurrency, IceFailedClosesWithAReasonFromTheStateBefore)
{
	using FIce = LibRtc::PeerConnectionInterface;
	const FFailureCase Cases[] = {{FIce::kIceConnectionDisconnected, "TimedOut"}, {FIce::kIceConnectionConnected, "ConnectionClosed"},
		{FIce::kIceConnectionChecking, "ConnectionFailed"}};
	for (const FFailureCase& Case : Cases)
	{
		const TStrongPtr<FRtcPeerConnection> Fresh =
			MakeStrong<FRtcPeerConnection>(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
		Fresh->SetSelf(Fresh);
		Fresh->AssignSessionGuid(FGlobalId(3, 0, 0, 0));
		P2P.Settle();
		Fresh->State = EState::Connecting;
		// Given through the handler, not by setting a field, so the connection records it as it
		// would a real event and has it to compare with when Failed comes.
		Fresh->HandleIceConnectionChange(Case.Before);
		FCapturedLogLines Log;
		Fresh->HandleIceConnectionChange(FIce::kIceConnectionFailed);
		EXPECT_TRUE(Log.HasLineContaining(std::string("Reason=[") + Case.Reason + "]")) << Case.Reason << "\n" << Log.Text();
		// The close is requested at once, but Disconnected has to wait until the destruction has
		// run, which Settle brings about.
		EXPECT_EQ(Fresh->State, EState::Disconnecting);
		P2P.Settle();
		EXPECT_EQ(Fresh->State, EState::Disconnected) << Case.Reason;
		EXPECT_TRUE(Made()->bClosed) << Case.Reason;
	}
}

// The candidate's text holds an address, so it may appear in the signal to the other user and in
// no log line. The test also covers a candidate without a mid and one that cannot be sent.
TEST_F(P2PPeerConnectionConcurrency, ALocalCandidateGoesOutWithoutItsTextInAnyLine)
{
	Connection->AssignSessionGuid(FGlobalId(1, 0, 0, 0));
	P2P.Settle();
	const std::string Secret = "candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host";
	FCapturedLogLines Log;
	P2P.Client->GetSignalingThread()->BlockingCall([this, &Secret] {
		// The candidate lives on this stack frame, while the signal is read after Settle. Whatever
		// is needed from it has to be taken during the call.
		const LibRtc::IceCandidateInterface Candidate("0", 0, Secret);
		Made()->Observer->OnIceCandidate(&Candidate);
		const LibRtc::IceCandidateInterface NoMid("", 0, Secret);
		Made()->Observer->OnIceCandidate(&NoMid);
	});
	P2P.Settle();
	// Both candidates are counted, including the one without a mid, though just the first becomes
	// a signal.
	EXPECT_EQ(Connection->LocalIceCandidateCount, 2);
	EXPECT_TRUE(Log.HasLineContaining("Candidate=[<Redacted>]"));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Warning: Ignoring invalid Candidate Address. "));
	// Searches the whole captured text, so the warning about the ignored candidate is covered as
	// well as the redacted line.
	EXPECT_EQ(Log.Text().find("127.0.0.1"), std::string::npos) << Log.Text();
	const TArray<FSentSignal> Signals = P2P.Signals();
	ASSERT_EQ(Signals.Num(), 1);
	EXPECT_EQ(Signals[0].Type, EP2PSignalingMessageType::ConnectionCandidateAddresses);
	// Compared as exact text, so key order and spacing are part of what is checked.
	EXPECT_EQ(Utf8Of(Signals[0].Envelope.Payload), "{\"v\":1,\"c\":{\"candidate\":\"" + Secret + "\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}}");

	// A candidate that cannot be sent closes the connection.
	P2P.RefuseSignals(true);
	P2P.Client->GetSignalingThread()->BlockingCall([this, &Secret] {
		const LibRtc::IceCandidateInterface Candidate("0", 0, Secret);
		Made()->Observer->OnIceCandidate(&Candidate);
	});
	P2P.Settle();
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Warning: Closing connection due to being unable to send Candidate Address. "));
	EXPECT_TRUE(Log.HasLineContaining("Reason=[NegotiationError]"));
	P2P.RefuseSignals(false);
}

// Three ways for the last share to go: on the test's thread with the network running, on the
// signalling thread, and after the network has stopped. In each the scripted connection must be
// closed by the time the share is gone.
TEST_F(P2PPeerConnectionConcurrency, GoingAwayReleasesTheWebRtcSideThroughTheThreadOrHereWithoutOne)
{
	Connection->AssignSessionGuid(FGlobalId(1, 0, 0, 0));
	P2P.Settle();
	FScriptedPeerConnection* const First = Made();
	ASSERT_NE(First, nullptr);
	// The network runs: the destructor has the signalling thread release it, and waits for that.
	Info = TStrongPtr<FRtcPeerConnectionInfo>();
	// Not yet the end of the connection: the peer holds a share too, and the local player state
	// holds the peer. The destructor can run once both of those have gone as well.
	Connection = TStrongPtr<FRtcPeerConnection>();
	P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Remove(P2P.Remote);
	Peer = TStrongPtr<FRtcPeer>();
	// No Settle comes before this check, because the destructor has already waited for the
	// release.
	EXPECT_TRUE(First->bClosed);
	EXPECT_TRUE(First->Channel("RO")->bUnregistered);

	// The last share let go on the signalling thread itself: released there, not waited for.
	TStrongPtr<FRtcPeerConnection> OnThread =
		MakeStrong<FRtcPeerConnection>(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
	OnThread->SetSelf(OnThread);
	OnThread->AssignSessionGuid(FGlobalId(6, 0, 0, 0));
	P2P.Settle();
	const TStrongPtr<FScriptedPeerConnection> Third = P2P.Factory().Connections.back();
	// Confirms that there is still something to release; otherwise the check after the share goes
	// would prove nothing.
	ASSERT_FALSE(OnThread->Proxy->bRtcSideReleased);
	// The share is captured by reference and emptied inside the call, so the destructor runs on
	// the signalling thread. Waiting there for work queued to that same thread would never end.
	P2P.Client->GetSignalingThread()->BlockingCall([&OnThread] { OnThread = TStrongPtr<FRtcPeerConnection>(); });
	EXPECT_TRUE(Third->bClosed);

	// The network stopped after the creation: nothing would run the destruction, so it is done
	// on the calling thread, and the destructor returns.
	TStrongPtr<FRtcPeerConnection> Orphan =
		MakeStrong<FRtcPeerConnection>(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
	Orphan->SetSelf(Orphan);
	Orphan->AssignSessionGuid(FGlobalId(4, 0, 0, 0));
	P2P.Settle();
	const TStrongPtr<FScriptedPeerConnection> Second = P2P.Factory().Connections.back();
	ASSERT_FALSE(Orphan->Proxy->bRtcSideReleased);
	// Has to follow the Settle above, so that the peer connection exists when its threads go away.
	P2P.Client->ShutdownP2PNetwork();
	Orphan = TStrongPtr<FRtcPeerConnection>();
	EXPECT_TRUE(Second->bClosed);
	EXPECT_TRUE(Second->Channel("UU")->bUnregistered);
}
} // namespace

namespace
{
// Two users, each on a platform of their own, whose signals the test carries between them.
class P2PNegotiationPair : public ::testing::Test
{
protected:
	P2PNegotiationPair() { LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose)); }
	~P2PNegotiationPair() override { LogQNVP2P.RestoreDefault(); }

	// Runs both sides and carries every new signal across until nothing moves.
	void Pump()
	{
		// Bounded, so two sides that kept answering each other would end the loop instead of
		// hanging the test. An exchange that finishes sooner returns on the first round that
		// carries nothing.
		for (int32 Round = 0; Round < 20; ++Round)
		{
			A.Settle();
			B.Settle();
			// Both directions are carried before the results are joined. Writing the calls into
			// the || itself would skip B's signals whenever A had sent some.
			const bool bFromA = Carry(A, B, CarriedFromA);
			const bool bFromB = Carry(B, A, CarriedFromB);
			const bool bMoved = bFromA || bFromB;
			if (!bMoved)
			{
				return;
			}
		}
	}
	// Delivers the messages not yet carried, in sending order. Carried is the index of the next
	// one in From's list and lives in the fixture, so a message crosses once however often Pump
	// runs.
	static bool Carry(FP2PPlatform& From, FP2PPlatform& To, int32& Carried)
	{
		bool bMoved = false;
		while (Carried < From.Messaging().Sent.Num())
		{
			const FMessagingMessage Message = From.Messaging().Sent[Carried++];
			To.Messaging().Deliver(To.Local, Message);
			bMoved = true;
		}
		return bMoved;
	}
	static std::vector<EP2PSignalingMessageType> Types(const FP2PPlatform& Side)
	{
		std::vector<EP2PSignalingMessageType> Out;
		for (const FSentSignal& Signal : Side.Signals())
		{
			Out.push_back(Signal.Type);
		}
		return Out;
	}
	// Dereferences the peer without a check, so the side must already have one for its remote
	// user.
	static FRtcPeerConnection& Link(const FP2PPlatform& Side) { return *Side.Client->FindPeer(Side.Local, Side.Remote)->PeerConnection; }
	// Raises the event without settling; callers follow it with Pump, which runs both sides.
	static void Ice(const FP2PPlatform& Side, LibRtc::PeerConnectionInterface::IceConnectionState State)
	{
		FScriptedPeerConnection* Made = Side.Factory().Connections.back().Get();
		Side.Client->GetSignalingThread()->BlockingCall([Made, State] { Made->Observer->OnStandardizedIceConnectionChange(State); });
	}

	FP2PPlatform A;
	FP2PPlatform B{u"", true};
	int32 CarriedFromA = 0;
	int32 CarriedFromB = 0;
};

// A full negotiation between two clients: acceptance on both sides, offer and answer, one
// candidate carried across, and ICE reported as connected at both ends.
TEST_F(P2PNegotiationPair, TheOwnerOffersTheOtherAnswersAndBothConnect)
{
	FCapturedLogLines Log;
	const QNV_P2P_SocketId Game = Socket("Game");
	ASSERT_EQ(A.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, A.Local, A.Remote, &Game}), QNV_Success);
	// Carries A's request across before B accepts. The lists of signal types expected below belong
	// to this order.
	Pump();
	ASSERT_EQ(B.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, B.Local, B.Remote, &Game}), QNV_Success);
	Pump();

	// B had no listener, so its acceptance is a request of its own, which A accepts. B's id is the
	// greater: B offers, A answers.
	using EType = EP2PSignalingMessageType;
	EXPECT_TRUE(Link(B).bIsConnectionOwner);
	EXPECT_FALSE(Link(A).bIsConnectionOwner);
	EXPECT_EQ(Types(B), (std::vector<EType>{EType::RequestConnection, EType::ConnectionOffer}));
	EXPECT_EQ(Types(A), (std::vector<EType>{EType::RequestConnection, EType::AcceptConnection, EType::ConnectionAnswer}));
	EXPECT_EQ(Link(A).State, EState::Connecting);
	EXPECT_EQ(Link(B).State, EState::Connecting);
	// 0 is WebRTC's stable state: the offer and the answer have been applied on both sides and no
	// exchange is half done.
	EXPECT_EQ(Link(A).SignalingState, 0);
	EXPECT_EQ(Link(B).SignalingState, 0);
	const std::string Offer = Utf8Of(B.Signals()[1].Envelope.Payload);
	// rfind at position 0 tests the start of the text. The description is JSON placed inside a
	// JSON string, which is why a quote stands before its opening brace.
	EXPECT_EQ(Offer.rfind("{\"v\":1,\"d\":\"{", 0), 0u) << Offer;

	// A candidate of B reaches A's peer connection once both descriptions are set.
	const char* const Candidate = "candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host";
	// Raised on B's observer as if B had gathered it; Pump then carries it to A as a signal.
	B.Client->GetSignalingThread()->BlockingCall([this, Candidate] {
		const LibRtc::IceCandidateInterface Local("0", 0, Candidate);
		B.Factory().Connections.back()->Observer->OnIceCandidate(&Local);
	});
	Pump();
	EXPECT_EQ(A.Factory().Connections.back()->AppliedCandidates, (std::vector<std::string>{Candidate}));
	EXPECT_EQ(Link(A).RemoteIceCandidateCount, 1);

	Ice(A, LibRtc::PeerConnectionInterface::kIceConnectionConnected);
	Ice(B, LibRtc::PeerConnectionInterface::kIceConnectionConnected);
	Pump();
	EXPECT_EQ(Link(A).State, EState::Connected);
	EXPECT_EQ(Link(B).State, EState::Connected);
	EXPECT_TRUE(Log.HasLineContaining("Connection established. LocalUserId=[" + Utf8Of(AbbreviateProductUserId(A.Local))));
	EXPECT_TRUE(Log.HasLineContaining("Connection established. LocalUserId=[" + Utf8Of(AbbreviateProductUserId(B.Local))));

	// Neither the descriptions nor the candidate show in any line.
	EXPECT_EQ(Log.Text().find("scriptedicepassword"), std::string::npos);
	EXPECT_EQ(Log.Text().find("2122252543"), std::string::npos);
}

// Begins with a completed negotiation, then hands the peers signals directly, so that a message
// can break the roles the two sides settled on.
TEST_F(P2PNegotiationPair, DescriptionsThatBreakTheRulesAreDroppedOrClose)
{
	const QNV_P2P_SocketId Game = Socket("Game");
	A.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, A.Local, A.Remote, &Game});
	Pump();
	B.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, B.Local, B.Remote, &Game});
	Pump();
	ASSERT_EQ(Link(A).State, EState::Connecting);
	const TStrongPtr<FRtcPeer> PeerOfA = A.Client->FindPeer(A.Local, A.Remote);
	const FGlobalId Session = Link(A).SessionGuid;
	const auto Description = &DescriptionPayload;

	// An answer to the side that answers: dropped, nothing closes.
	FCapturedLogLines Log;
	// A had reached Connecting. It is put back to Signaling for the answer, and reading Signaling
	// again afterwards shows that the answer was dropped without a close.
	Link(A).State = EState::Signaling;
	// The upper-case type is still recognised as an answer, as the warning below shows, so the
	// case of the type text does not matter.
	PeerOfA->HandleIncomingSignal(Session, EP2PSignalingMessageType::ConnectionAnswer, Description("ANSWER"));
	Pump();
	EXPECT_TRUE(Log.HasLineStartingWith(
		"LogQNVP2P: Warning: Ignoring call to SetRemoteDescription with an answer, we are not the connection owner. "))
		<< Log.Text();
	EXPECT_EQ(Link(A).State, EState::Signaling);

	// An offer to the owner closes with InvalidMessage.
	const TStrongPtr<FRtcPeer> PeerOfB = B.Client->FindPeer(B.Local, B.Remote);
	PeerOfB->HandleIncomingSignal(Link(B).SessionGuid, EP2PSignalingMessageType::ConnectionOffer, Description("offer"));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Log: Ignoring IncomingOffer, we are the connection owner. "));
	EXPECT_TRUE(Log.HasLineContaining("Reason=[InvalidMessage]"));

	// A type text that names no description closes the same way; its data never shows.
	PeerOfA->HandleIncomingSignal(Session, EP2PSignalingMessageType::ConnectionOffer, Description("rollback-ish"));
	EXPECT_TRUE(Log.HasLineContaining("Bad IncomingOffer, unable to parse Session Description due to invalid data. "));
	EXPECT_TRUE(Log.HasLineContaining("OfferData=[<Redacted>]"));
	EXPECT_EQ(Log.Text().find("scriptedicepassword"), std::string::npos);
}
} // namespace

namespace
{
// A connection state and the time spent in it. A null Reason means the tick must leave the
// connection as it is.
struct FTimeoutCase
{
	const char* What;
	EState State;
	bool bLost;
	// Seconds added to the hand-set start of 100.0 to give the time passed to Tick.
	double Elapsed;
	const char* Reason;
};

// Tick is given its time as an argument, so no case waits for real seconds. The pairs 1.99 and
// 2.0, and 2.99 and 3.0, show that a connection closes on reaching its limit, not after passing
// it.
TEST(P2PPeerConnectionTimeouts, LoweredByConfigurationTheyCloseAtTheirSecond)
{
	FP2PPlatform P2P(u"[P2PClient]\nConnectionEstablishedTimeoutSeconds=2\nConnectionInterruptedTimeoutSeconds=3\n");
	const FTimeoutCase Cases[] = {
		{"negotiating, a moment early", EState::Signaling, false, 1.99, nullptr},
		{"negotiating", EState::Signaling, false, 2.0, "TimedOut"},
		{"waiting for ICE", EState::Connecting, false, 2.0, "TimedOut"},
		{"lost, a moment early", EState::ConnectionLost, true, 2.99, nullptr},
		{"lost", EState::ConnectionLost, true, 3.0, "TimedOut"},
		// Connected long after the negotiation began: no timeout applies.
		{"connected", EState::Connected, false, 500.0, nullptr},
	};
	for (const FTimeoutCase& Case : Cases)
	{
		const TStrongPtr<FRtcPeerConnection> Link =
			MakeStrong<FRtcPeerConnection>(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
		Link->SetSelf(Link);
		// Both limits are in place before the session is assigned, so a connection has them from
		// its construction.
		EXPECT_EQ(Link->ConnectionEstablishedTimeoutSeconds, 2);
		EXPECT_EQ(Link->ConnectionInterruptedTimeoutSeconds, 3);
		Link->AssignSessionGuid(FGlobalId(5, 0, 0, 0));
		P2P.Settle();
		Link->State = Case.State;
		// Set in the lost cases too. At 2.99 seconds the 2-second limit for establishing has
		// already passed, yet nothing closes: a lost connection is measured by its own limit
		// alone.
		Link->SignalingStartTime = 100.0;
		if (Case.bLost)
		{
			Link->ConnectionLostTime = 100.0;
		}
		FCapturedLogLines Log;
		Link->Tick(100.0 + Case.Elapsed);
		if (!Case.Reason)
		{
			// An early tick must leave the state untouched, so the case ends here without looking
			// for a warning.
			EXPECT_EQ(Link->State, Case.State) << Case.What;
			continue;
		}
		EXPECT_TRUE(Log.HasLineStartingWith(Case.bLost ? "LogQNVP2P: Warning: Failed to reestablish connection with peer after 3 seconds. "
													   : "LogQNVP2P: Warning: Failed to establish connection with peer after 2 seconds. "))
			<< Case.What;
		EXPECT_TRUE(Log.HasLineContaining(std::string("Reason=[") + Case.Reason + "]")) << Case.What;
		EXPECT_EQ(Link->State, EState::Disconnecting) << Case.What;
		// Lets the requested destruction run before the next case creates a peer connection.
		P2P.Settle();
	}
	// The configured limits land in these globals, which outlive the platform. Without the reset,
	// later tests in the same process would run with 2 and 3 seconds.
	GConnectionEstablishedTimeoutSeconds = 45;
	GConnectionInterruptedTimeoutSeconds = 30;
}
} // namespace
