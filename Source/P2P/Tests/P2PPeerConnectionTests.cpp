// The peer connection's state machine on the ticking thread: who owns the negotiation, the state
// change rule, the description every line about a connection carries, and signals sent for its
// session.
#include "P2PTestSupport.h"

using namespace P2PTest;

namespace
{
using EState = ERtcPeerConnectionState;

struct FOwnerCase
{
	const char16_t* Local;
	const char16_t* Remote;
	bool bLocalOwns;
	bool bRemoteOwns;
};

TEST(P2PPeerConnection, TheGreaterIdIgnoringCaseOwnsTheNegotiation)
{
	PlatformTest::FScopedTestConfig Config;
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

struct FChangeCase
{
	EState From;
	EState To;
	TMaybe<EState> Expected;
	EState After;
	bool bLogged;
};

TEST(P2PPeerConnection, ChangeStateMovesOnlyFromTheExpectedState)
{
	FP2PPlatform P2P;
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
		Connection.State = Case.From;
		FCapturedLogLines Log;
		Connection.ChangeState(Case.To, Case.Expected);
		EXPECT_EQ(Connection.State, Case.After) << static_cast<int>(Case.From) << " -> " << static_cast<int>(Case.To);
		EXPECT_EQ(Log.HasLineStartingWith("LogQNVP2P: Verbose: PeerConnection changing state. "), Case.bLogged)
			<< static_cast<int>(Case.From) << " -> " << static_cast<int>(Case.To);
	}

	FRtcPeerConnection Connection(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
	FCapturedLogLines Log;
	Connection.ChangeState(EState::Initializing, TMaybe<EState>(EState::Disconnected));
	Connection.ChangeState(EState::Signaling);
	EXPECT_TRUE(Log.HasLineContaining(" NewState=[Initializing] ExpectedState[Disconnected]"));
	EXPECT_TRUE(Log.HasLineContaining(" NewState=[Signaling] ExpectedState[<Unset>]"));
	LogQNVP2P.RestoreDefault();
}

TEST(P2PPeerConnection, DescriptionAndClosedStates)
{
	FP2PPlatform P2P;
	FRtcPeerConnection Connection(P2P.Local, P2P.Remote, P2P.Client.Get(), P2P.Client->GetPacketQueueAccounting());
	const std::string Users = "LocalUserId=[" + Utf8Of(AbbreviateProductUserId(P2P.Local)) + "] RemoteUserId=["
		+ Utf8Of(AbbreviateProductUserId(P2P.Remote)) + "]";
	EXPECT_EQ(Utf8Of(Connection.Describe()),
		Users + " SessionGuid=[<Unset>] State=[Disconnected] SignalingState=[Closed] ConnectionState=[IceConnectionNew]");

	Connection.SessionGuid = FGlobalId(1, 2, 3, 4);
	Connection.State = EState::ConnectionLost;
	Connection.SignalingState = 6;
	Connection.ConnectionState = 8;
	EXPECT_EQ(Utf8Of(Connection.Describe()), Users + " SessionGuid=[" + Utf8Of(FGlobalId(1, 2, 3, 4).ToString(EGlobalIdFormat::Base64Url22))
		+ "] State=[ConnectionLost] SignalingState=[Unknown] ConnectionState=[Unknown]");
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
	Connection.Proxy->bDestroyInFlight = true;
	EXPECT_TRUE(Connection.IsClosedOrClosing());
}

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
	EXPECT_EQ(P2P.Signals()[0].Envelope.SessionGuid, FGlobalId(7, 0, 0, 0));

	// A client that refuses the signal (its queue full) makes the send fail.
	P2P.RefuseSignals(true);
	EXPECT_FALSE(Connection.SendSignal(EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}")));
	P2P.RefuseSignals(false);
}
} // namespace
