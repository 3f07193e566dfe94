// The restart of a running peer connection on the scripted layer: what holds a renegotiation
// request back, the restart handshake of two users end to end with the interrupted and
// established reports and the analytics of both exchanges, the failures that close, the restart
// timeout, negotiation signals crossing the close of the session they were sent under; a new RTC
// configuration for running peer connections; the tick's kick of waiting frames.
#include "P2PTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace P2PTest;

namespace
{
using ERestartState = ERtcPeerConnectionState;
using FIce = LibRtc::PeerConnectionInterface;

// One side whose connection on "Game" both users accepted, with a created peer connection that
// agreed version 4 with its peer.
class P2PRestartConcurrency : public ::testing::Test
{
protected:
	// The order matters: FindPeer needs the peer that accepting has set up, assigning the session
	// id gets the peer connection made, and Settle lets that finish so that Made() has something
	// to return. PeerVersion is written by hand, as no second user takes part here. The verbosity
	// goes up because many expected lines are Verbose or VeryVerbose.
	P2PRestartConcurrency()
	{
		LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		Info = P2P.Accepted("Game", 5);
		Peer = P2P.Client->FindPeer(P2P.Local, P2P.Remote);
		Link = Peer->PeerConnection;
		Link->AssignSessionGuid(Info->SessionGuid);
		P2P.Settle();
		Link->PeerVersion = 4;
	}
	// The log channel is shared by the tests of the process, so its level must go back or later
	// tests would run with it.
	~P2PRestartConcurrency() override { LogQNVP2P.RestoreDefault(); }

	// The newest connection of the factory: once a test has had a second one made, this no longer
	// returns the first. At least one must exist.
	FScriptedPeerConnection& Made() const { return *P2P.Factory().Connections.back(); }
	// Counts over the whole list of sent signals, so the tests expect running totals and not the
	// number since the last step.
	int32 Renegotiations() const
	{
		int32 Count = 0;
		for (const FSentSignal& Signal : P2P.Signals())
		{
			Count += Signal.Type == EP2PSignalingMessageType::ConnectionRenegotiate ? 1 : 0;
		}
		return Count;
	}

	// Declared first and so destroyed last: the three pointers below are released while the
	// platform still exists.
	FP2PPlatform P2P;
	TStrongPtr<FRtcPeerConnectionInfo> Info;
	TStrongPtr<FRtcPeer> Peer;
	// Not fixed for the length of a test: one that moves on to a fresh peer assigns it again.
	TStrongPtr<FRtcPeerConnection> Link;
};

// One situation in which a local renegotiation request must do nothing. The rows write the members
// of the peer connection directly, without playing through the events that would lead there.
struct FHeldBackCase
{
	const char* What;
	ERestartState State;
	// Empty when no version has been agreed, which is treated like a peer that does not support
	// restarts.
	TMaybe<int32> Version;
	// Sets bLocalRenegotiationRequested, the mark that our own request is already out.
	bool bAlreadyRequested;
	bool bDestroying;
	// The VeryVerbose line's text after "Ignoring local connection renegotiation request as ",
	// null for none.
	const char* Line;
};

TEST_F(P2PRestartConcurrency, ARenegotiationRequestIsHeldBackUntilANegotiationRunsWithAPeerThatKnowsRestarts)
{
	// Each row spoils one condition and keeps the rest good: "destroying" is Connected with
	// version 4 and is stopped by the destroy flag alone. ConnectionLost in the row without a
	// version is no obstacle in itself, as the request after the loop goes out from that very
	// state.
	const FHeldBackCase Cases[] = {
		{"destroying", ERestartState::Connected, TMaybe<int32>(4), false, true, "we have no established PeerConnection. "},
		{"shutting down", ERestartState::Disconnecting, TMaybe<int32>(4), false, false, "our PeerConnection is being shut down. "},
		{"being created", ERestartState::Initializing, TMaybe<int32>(4), false, false, "our PeerConnection is still being initialized. "},
		{"not negotiating yet", ERestartState::Initialized, TMaybe<int32>(4), false, false, "we have active PeerConnection. "},
		{"a version 3 peer", ERestartState::Connected, TMaybe<int32>(3), false, false, "our peer reported not supporting it. "},
		{"no version agreed", ERestartState::ConnectionLost, TMaybe<int32>(), false, false, "our peer reported not supporting it. "},
		// Asked already: nothing, not even a line.
		{"asked already", ERestartState::Connected, TMaybe<int32>(4), true, false, nullptr},
	};
	for (const FHeldBackCase& Case : Cases)
	{
		Link->State = Case.State;
		Link->PeerVersion = Case.Version;
		Link->bLocalRenegotiationRequested = Case.bAlreadyRequested;
		Link->Proxy->bDestroyInFlight = Case.bDestroying;
		FCapturedLogLines Log;
		Link->RequestLocalRenegotiation();
		// Pending work is let through before the checks, so that a request or an ICE restart
		// started by mistake would be seen.
		P2P.Settle();
		EXPECT_EQ(Link->State, Case.State) << Case.What;
		EXPECT_EQ(Renegotiations(), 0) << Case.What;
		EXPECT_EQ(Made().IceRestarts, 0) << Case.What;
		if (Case.Line)
		{
			EXPECT_TRUE(Log.HasLineStartingWith(std::string("LogQNVP2P: VeryVerbose: Ignoring local connection renegotiation request as ") + Case.Line))
				<< Case.What << Log.Text();
		}
		else
		{
			EXPECT_FALSE(Log.HasLineContaining("renegotiation request")) << Case.What;
		}
		// The rows overwrite both flags themselves. The reset matters after the last one, whose
		// bLocalRenegotiationRequested would otherwise hold back the request below.
		Link->Proxy->bDestroyInFlight = false;
		Link->bLocalRenegotiationRequested = false;
	}

	// A running negotiation with a version 4 peer: the request goes out, ICE restarts, and the
	// connection waits for the peer's request.
	Link->State = ERestartState::ConnectionLost;
	Link->PeerVersion = 4;
	FCapturedLogLines Log;
	Link->RequestLocalRenegotiation();
	// Checked before Settle: the state changes within the call, while the ICE restart is still to
	// come. After Settle the state is Initialized and one restart has been made.
	EXPECT_EQ(Link->State, ERestartState::Initializing);
	ASSERT_EQ(Renegotiations(), 1);
	EXPECT_EQ(Utf8Of(P2P.Signals().Last().Envelope.Payload), "{\"v\":1}");
	EXPECT_EQ(P2P.Signals().Last().Envelope.SessionGuid, Info->SessionGuid);
	EXPECT_TRUE(Link->RenegotiationStartTime.HasValue()) << "a restart we begin is bounded by the restart timeout";
	P2P.Settle();
	EXPECT_EQ(Made().IceRestarts, 1);
	EXPECT_EQ(Link->State, ERestartState::Initialized);
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Verbose: Sending connection renegotiation request to peer. "));
	EXPECT_TRUE(Log.HasLineStartingWith(
		"LogQNVP2P: Verbose: Connection signaling restart locally completed successfully, waiting on peer to finish. "));

	// A second event while ours is pending sends nothing more.
	Link->State = ERestartState::Connected;
	// The state was put to Connected so that the pending request is what stops this call, and not
	// the state. It is set back afterwards, since the peer's request has to find the connection
	// waiting.
	Link->RequestLocalRenegotiation();
	EXPECT_EQ(Renegotiations(), 1);
	Link->State = ERestartState::Initialized;

	// The peer's request completes the handshake: the flags go and the negotiation starts again
	// (this side answers, so it waits for the peer's offer).
	Peer->HandleIncomingSignal(Info->SessionGuid, EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}"));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Verbose: Connection renegotiation completed, starting connection now. "));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Verbose: Waiting for connection offer. "));
	// With the flags cleared a later address change can begin a new restart, and without a start
	// time the restart timeout has nothing to measure.
	EXPECT_FALSE(Link->IsRenegotiating());
	EXPECT_FALSE(Link->RenegotiationStartTime.HasValue());
	EXPECT_EQ(Renegotiations(), 1) << "our request was sent already";
}

// One request of the peer that has to be ignored, with the line that tells why. The level is part
// of the line: an unsupported version is a Warning, the other two cases are Verbose.
struct FIncomingCase
{
	const char* What;
	ERestartState State;
	int32 Version;
	bool bAlreadyReceived;
	const char* Line;
};

// Calls the observer by hand as WebRTC would, once before and once after an exchange of
// descriptions. The first call is dropped and the later one restarts the connection.
TEST_F(P2PRestartConcurrency, WebRtcsRequestCountsOnlyOnceANegotiationBegan)
{
	// The request WebRTC makes for the channels of a new peer connection comes late: the first
	// negotiation is under way by then, and it must not restart it.
	Link->State = ERestartState::Signaling;
	FScriptedPeerConnection* Connection = &Made();
	// WebRTC runs observer callbacks on the signaling thread, so the test calls them there too.
	// BlockingCall returns after the lambda has finished, so whatever the callback posted is there
	// for Settle to process.
	P2P.Client->GetSignalingThread()->BlockingCall([Connection] { Connection->Observer->OnRenegotiationNeeded(); });
	P2P.Settle();
	EXPECT_EQ(Renegotiations(), 0);
	EXPECT_EQ(Link->State, ERestartState::Signaling);

	// Once descriptions were exchanged, a request (the addresses changed) restarts.
	P2P.Client->GetSignalingThread()->BlockingCall([Connection] {
		// Going to kHaveLocalOffer and back to kStable is how a finished offer and answer look to
		// the observer. Without these two calls the third would be dropped like the one above.
		Connection->Observer->OnSignalingChange(FIce::kHaveLocalOffer);
		Connection->Observer->OnSignalingChange(FIce::kStable);
		Connection->Observer->OnRenegotiationNeeded();
	});
	P2P.Settle();
	EXPECT_EQ(Renegotiations(), 1);
	EXPECT_EQ(Made().IceRestarts, 1);
}

TEST_F(P2PRestartConcurrency, ThePeersRequestIsIgnoredWhenClosedRepeatedOrFromAVersion3PeerAndOtherwiseAnswered)
{
	// A single obstacle per row: the closing state, the flag for a request already received, or
	// the peer's version. The other values of the row would let the request through.
	const FIncomingCase Cases[] = {
		{"closed", ERestartState::Disconnecting, 4, false,
			"LogQNVP2P: Verbose: Ignoring IncomingRenegotiationRequest, our connection has been closed. "},
		{"repeated", ERestartState::Connected, 4, true,
			"LogQNVP2P: Verbose: Ignoring IncomingRenegotiationRequest, we have already received this message from our peer. "},
		{"version 3", ERestartState::Connected, 3, false,
			"LogQNVP2P: Warning: Ignoring IncomingRenegotiationRequest, as our peer reported not supporting it. "},
	};
	for (const FIncomingCase& Case : Cases)
	{
		Link->State = Case.State;
		Link->PeerVersion = Case.Version;
		Link->bPeerRenegotiationRequested = Case.bAlreadyReceived;
		FCapturedLogLines Log;
		// Handed straight to the peer under the session in use, as an arriving signal would be.
		Peer->HandleIncomingSignal(Info->SessionGuid, EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}"));
		P2P.Settle();
		EXPECT_TRUE(Log.HasLineStartingWith(Case.Line)) << Case.What << Log.Text();
		EXPECT_EQ(Renegotiations(), 0) << Case.What;
		EXPECT_EQ(Made().IceRestarts, 0) << Case.What;
		// An ignored request must not leave our own flag set, or that flag would hold back the
		// next restart we ask for.
		EXPECT_FALSE(Link->bLocalRenegotiationRequested) << Case.What;
		Link->bPeerRenegotiationRequested = false;
	}

	// Answered: the restart is timed from the request, our answer goes out and ICE restarts.
	Link->State = ERestartState::Connected;
	Link->PeerVersion = 4;
	FCapturedLogLines Log;
	Peer->HandleIncomingSignal(Info->SessionGuid, EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}"));
	// Nothing has been settled yet: marking both requests, starting the clock and sending the
	// answer happen within the call. The answer is itself a ConnectionRenegotiate signal, which is
	// why Renegotiations() is 1.
	EXPECT_TRUE(Link->bPeerRenegotiationRequested);
	EXPECT_TRUE(Link->bLocalRenegotiationRequested);
	EXPECT_TRUE(Link->RenegotiationStartTime.HasValue());
	EXPECT_EQ(Renegotiations(), 1);
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Verbose: Sending restart connection request answer to peer. "));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Verbose: Restarting our PeerConnection. "));
	// Our restart done with both asked: the negotiation starts again.
	P2P.Settle();
	// One ICE restart covers both the peer's request and our answer to it.
	EXPECT_EQ(Made().IceRestarts, 1);
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Verbose: Connection signaling restart completed successfully. "));
	EXPECT_FALSE(Link->IsRenegotiating());
	EXPECT_EQ(Link->State, ERestartState::Initialized);
}

// Follows one peer connection from Game's session to Spare's. Signals may still arrive under the
// old id, because the peer can have sent them before it learned of the close. They must reach the
// connection, and what is sent back must carry the current id.
TEST_F(P2PRestartConcurrency, NegotiationSignalsUnderTheSessionJustHandedOverReachThePeerConnection)
{
	// Game's connection closes and Spare's takes the peer connection over.
	const TStrongPtr<FRtcPeerConnectionInfo> Spare = P2P.Accepted("Spare", 6, 2);
	Link->State = ERestartState::Connected;
	Peer->CloseConnection(Info->SessionGuid, false, QNV_CCR_ClosedRemotely);
	// The rest of the test means nothing unless Spare's session took over, hence an ASSERT.
	ASSERT_EQ(Link->SessionGuid, Spare->SessionGuid);

	// A session the peer connection never served stays unknown.
	const struct
	{
		EP2PSignalingMessageType Type;
		FString Payload;
		const char* Line;
	} Unknown[] = {
		{EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}"),
			"LogQNVP2P: Warning: Received connection renegotiation request for unknown session id. SessionGuid=["},
		{EP2PSignalingMessageType::ConnectionOffer, DescriptionPayload("offer"),
			"LogQNVP2P: Warning: Received connection session description offer for unknown session id. SessionGuid=["},
	};
	for (const auto& Case : Unknown)
	{
		FCapturedLogLines Log;
		// Neither Game's id nor Spare's. Besides the warning nothing may happen: no flag is set
		// and no answer goes out.
		Peer->HandleIncomingSignal(FGlobalId(7, 0, 0, 0), Case.Type, Case.Payload);
		EXPECT_TRUE(Log.HasLineStartingWith(Case.Line)) << Case.Line << Log.Text();
		EXPECT_FALSE(Link->IsRenegotiating()) << Case.Line;
		EXPECT_EQ(Renegotiations(), 0) << Case.Line;
	}

	// The restart request under the handed-over session is answered under the current one, and
	// the offer that follows it is applied.
	FCapturedLogLines Log;
	// Info belongs to Game, so this id was in use until the close above.
	Peer->HandleIncomingSignal(Info->SessionGuid, EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}"));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Verbose: Received negotiation signal for a session closed since, handing it to the "
										"connection with peer. Type=[com.zelkgames.p2p.connection_renegotiate] SessionGuid=["))
		<< Log.Text();
	EXPECT_TRUE(Link->bPeerRenegotiationRequested);
	EXPECT_TRUE(Link->bLocalRenegotiationRequested);
	ASSERT_EQ(Renegotiations(), 1);
	// Game's id came in and Spare's goes out: the peer connection answers under the session it
	// serves now.
	EXPECT_EQ(P2P.Signals().Last().Envelope.SessionGuid, Spare->SessionGuid);
	P2P.Settle();
	EXPECT_EQ(Made().IceRestarts, 1);
	EXPECT_FALSE(Link->IsRenegotiating());
	// With the restart done the connection is waiting again, which is the state in which the offer
	// that follows is applied.
	ASSERT_EQ(Link->State, ERestartState::Initialized);
	// The offer still carries Game's id and is handed over the same way; the answer to it goes out
	// under Spare's.
	Peer->HandleIncomingSignal(Info->SessionGuid, EP2PSignalingMessageType::ConnectionOffer, DescriptionPayload("offer"));
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Verbose: Starting connection, applying connection offer sent by our peer. ")) << Log.Text();
	P2P.Settle();
	EXPECT_EQ(P2P.Signals().Last().Type, EP2PSignalingMessageType::ConnectionAnswer);
	EXPECT_EQ(P2P.Signals().Last().Envelope.SessionGuid, Spare->SessionGuid);

	// The last session closes the peer connection: nothing is handed over any more.
	Peer->CloseConnection(Spare->SessionGuid, false, QNV_CCR_ClosedRemotely);
	FCapturedLogLines Closed;
	// No session is left to take the peer connection over, so unlike Game's id before, this one is
	// reported as unknown.
	Peer->HandleIncomingSignal(Spare->SessionGuid, EP2PSignalingMessageType::ConnectionRenegotiate, FString(u"{\"v\":1}"));
	EXPECT_TRUE(Closed.HasLineStartingWith("LogQNVP2P: Warning: Received connection renegotiation request for unknown session id. SessionGuid=["))
		<< Closed.Text();
	// Still the one answer from before the last close.
	EXPECT_EQ(Renegotiations(), 1);
}

// Calls RequestRestart itself, not RequestLocalRenegotiation, to show that it checks for a session
// and a version on its own. When it refuses, nothing is sent and the request flag stays clear.
TEST_F(P2PRestartConcurrency, TheRestartRequestNeedsASessionAndAVersion4Peer)
{
	Link->State = ERestartState::Connected;
	const struct
	{
		bool bSession;
		int32 Version;
		const char* Line;
	} Cases[] = {
		{false, 4, "LogQNVP2P: Verbose: Ignoring local restart connection request as we have no session yet. "},
		{true, 3, "LogQNVP2P: Verbose: Ignoring local restart connection request as our peer reported not supporting it. "},
	};
	// Kept because the first case clears the id on the peer connection and the second needs it
	// back.
	const FGlobalId Session = Link->SessionGuid;
	for (const auto& Case : Cases)
	{
		Link->SessionGuid = Case.bSession ? Session : FGlobalId();
		Link->PeerVersion = Case.Version;
		FCapturedLogLines Log;
		Link->RequestRestart();
		EXPECT_TRUE(Log.HasLineStartingWith(Case.Line)) << Case.Line;
		EXPECT_EQ(Renegotiations(), 0);
		EXPECT_FALSE(Link->bLocalRenegotiationRequested);
	}
}

TEST_F(P2PRestartConcurrency, ARequestThatCannotBeSentOrARestartRefusedClosesTheConnection)
{
	// The request cannot go out: NegotiationError.
	Link->State = ERestartState::Connected;
	// Signals are turned away from here until the matching call below, so the request fails at the
	// moment it is sent.
	P2P.RefuseSignals(true);
	FCapturedLogLines Log;
	Link->RequestLocalRenegotiation();
	EXPECT_TRUE(Log.HasLineContaining("PeerConnection is being closed. ")) << Log.Text();
	EXPECT_TRUE(Log.HasLineContaining("Reason=[NegotiationError]"));
	// The connection is already closing when the call returns, before anything has been settled.
	EXPECT_EQ(Link->State, ERestartState::Disconnecting);
	// Sending has to work again, and the old connection has to finish closing, before the next one
	// is accepted.
	P2P.RefuseSignals(false);
	P2P.Settle();

	// A fresh peer whose restart the proxy refuses (one already in flight): the restart's
	// bookkeeping goes and the connection closes with UnexpectedError.
	const TStrongPtr<FRtcPeerConnectionInfo> Again = P2P.Accepted("Again", 6, 2);
	// Looked up again, because the peer connection used so far is closing.
	Link = P2P.Client->FindPeer(P2P.Local, P2P.Remote)->PeerConnection;
	// Dropping the session id and then assigning one gets the peer connection made afresh; the
	// ASSERT on Initialized confirms that it is ready.
	Link->AssignSessionGuid(FGlobalId());
	Link->AssignSessionGuid(Again->SessionGuid);
	P2P.Settle();
	ASSERT_EQ(Link->State, ERestartState::Initialized);
	// A state and a version that allow a restart, so that the proxy's flag below is what refuses
	// it.
	Link->State = ERestartState::Connected;
	Link->PeerVersion = 4;
	Link->Proxy->bRestartSignalingInFlight = true;
	FCapturedLogLines Refused;
	Link->RequestRestart();
	P2P.Settle();
	EXPECT_TRUE(Refused.HasLineStartingWith("LogQNVP2P: Warning: Failed to restart connection for requested Signal Renegotiation. "))
		<< Refused.Text();
	EXPECT_TRUE(Refused.HasLineContaining("Reason=[UnexpectedError]"));
	EXPECT_FALSE(Link->IsRenegotiating());
	EXPECT_FALSE(Link->RenegotiationStartTime.HasValue());
	// Lowered by hand, because no restart is really running that would clear it.
	Link->Proxy->bRestartSignalingInFlight = false;
}

// A restart we began waits for the peer's request, which is not delivered here, so the tick has to
// end the wait.
TEST_F(P2PRestartConcurrency, APeerThatNeverAnswersOurRestartIsClosedByTheRestartTimeout)
{
	Link->State = ERestartState::Connected;
	Link->RequestLocalRenegotiation();
	P2P.Settle();
	ASSERT_TRUE(Link->RenegotiationStartTime.HasValue());
	// Tick takes the time as an argument, so nothing has to be waited for: the test reads when the
	// restart began and passes times relative to it. With the 30 seconds named in the line, 29.99
	// must change nothing and exactly 30 must close.
	const double Start = Link->RenegotiationStartTime.Get();
	FCapturedLogLines Log;
	Link->Tick(Start + Link->ConnectionSignalingRestartTimeoutSeconds - 0.01);
	EXPECT_EQ(Link->State, ERestartState::Initialized);
	Link->Tick(Start + Link->ConnectionSignalingRestartTimeoutSeconds);
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Warning: Failed to restart connection signaling with peer after 30 seconds. "));
	EXPECT_TRUE(Log.HasLineContaining("Reason=[NegotiationError]"));
	EXPECT_EQ(Link->State, ERestartState::Disconnecting);
}

// Hands over a configuration while the peer connection runs, when the layer refuses it, while the
// connection is going, when it is gone and before a new one is made. At the end new relay
// credentials lead to the same step through the client.
TEST_F(P2PRestartConcurrency, ANewConfigurationReachesOnlyARunningPeerConnection)
{
	using FRtc = LibRtc::PeerConnectionInterface;
	FRtc::RTCConfiguration Relayed;
	Relayed.type = FRtc::kRelay;
	const std::string Users =
		"LocalUserId=[" + Utf8Of(AbbreviateProductUserId(P2P.Local)) + "] RemoteUserId=[" + Utf8Of(AbbreviateProductUserId(P2P.Remote)) + "]";
	// The relay credentials' reply may have set one already.
	const int Before = Made().ConfigurationsSet;
	{
		FCapturedLogLines Log;
		Link->SetPeerConnectionConfiguration(Relayed);
		P2P.Settle();
		EXPECT_EQ(Made().ConfigurationsSet, Before + 1);
		EXPECT_EQ(Made().Configuration.type, FRtc::kRelay);
		// Success is written at Warning too, with an empty Error: the two outcomes differ in their
		// text and not in their level.
		EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Successfully update PeerConnection configuration. " + Users + " Error=[]"));
	}
	{
		// Scripts a refusal by the layer; its message must appear unchanged in the line.
		Made().ConfigurationError = "not now";
		FCapturedLogLines Log;
		Link->SetPeerConnectionConfiguration(Relayed);
		P2P.Settle();
		EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Failed to set new PeerConnection configuration. " + Users + " Error=[not now]"));
		Made().ConfigurationError.clear();
	}
	// Going, gone, or not made yet: nothing reaches the layer.
	Link->ClosePeerConnection(QNV_CCR_ClosedLocally, false);
	{
		// Two calls for two moments: the first right after the close began, the second after
		// Settle has let it finish. Neither may write a line about the configuration.
		FCapturedLogLines Log;
		Link->SetPeerConnectionConfiguration(Relayed);
		P2P.Settle();
		Link->SetPeerConnectionConfiguration(Relayed);
		EXPECT_FALSE(Log.HasLineContaining("PeerConnection configuration"));
	}
	{
		FCapturedLogLines Log;
		// There is no Settle between assigning the session and setting the configuration, so the
		// new peer connection does not exist yet. This moment does get a warning, unlike the two
		// before.
		Link->AssignSessionGuid(FGlobalId());
		Link->AssignSessionGuid(Info->SessionGuid);
		Link->SetPeerConnectionConfiguration(Relayed);
		EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Failed to set new PeerConnection configuration, as we have no PeerConnection. " + Users));
		P2P.Settle();
	}
	// The peer connection that was closed and the one made after it.
	EXPECT_EQ(P2P.Factory().Connections.size(), 2u);
	// One more than at the start, although four calls were made while this was the newest
	// connection: the refused one is not counted, and the two after the close did not reach the
	// layer.
	EXPECT_EQ(P2P.Factory().Connections[0]->ConfigurationsSet, Before + 1);
	const int BeforeReply = Made().ConfigurationsSet;

	// New relay credentials reach every running peer connection.
	P2P.Client->SetRelayControl(QNV_P2P_SetRelayControlOptions{1, QNV_P2PRC_Forced});
	QNVAuth::Schema::FTurnCredentialsResponse Reply{FString(u"9:user"), FString(u"secret"), 600000, TMaybe<TArray<FString>>()};
	// The reply is handed to the client directly. Relay control was set to forced before it, so
	// the configuration that reaches the peer connection can be checked for kRelay, and the count
	// must rise by exactly one.
	P2P.Client->OnTurnCredentialsReceived(&Reply, QNV_Success);
	P2P.Settle();
	EXPECT_EQ(Made().ConfigurationsSet, BeforeReply + 1);
	EXPECT_EQ(Made().Configuration.type, FRtc::kRelay);
}

TEST_F(P2PRestartConcurrency, TheTickKicksFramesWaitingOnAConnectedPeerConnectionAndWarnsWhileItCannot)
{
	Link->State = ERestartState::Connected;
	const std::string Users =
		"LocalUserId=[" + Utf8Of(AbbreviateProductUserId(P2P.Local)) + "] RemoteUserId=[" + Utf8Of(AbbreviateProductUserId(P2P.Remote)) + "]";
	struct
	{
		bool bDestroying;
		bool bRestarting;
		bool bNoPeerConnection;
		const char* Line;
	} const Cases[] = {
		{false, false, true, "we have no PeerConnection. "},
		{true, false, false, "we have a request to destroy our PeerConnection in flight. "},
		{false, true, false, "we have a request to restart signaling in flight. "},
	};
	for (const auto& Case : Cases)
	{
		// One obstacle per case, written straight into the proxy, while the state of the peer
		// connection stays Connected.
		Link->Proxy->bDestroyInFlight = Case.bDestroying;
		Link->Proxy->bRestartSignalingInFlight = Case.bRestarting;
		Link->Proxy->bHasPeerConnection = !Case.bNoPeerConnection;
		FCapturedLogLines Log;
		// No frame has been pushed in this test yet, and still both ticks warn: the warning does
		// not wait for a frame, and repeating it is not held back.
		Link->Tick(P2P.Client->Now());
		Link->Tick(P2P.Client->Now());
		const std::string Line = std::string("LogQNVP2P: Warning: Failed to ProcessOutgoingPacketQueue, ") + Case.Line + Users;
		// Every tick while it lasts.
		const std::vector<std::string> Lines = Log.Lines();
		// Compares whole lines, user ids included, so a warning with another reason or for other
		// users would not be counted.
		EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Line), 2) << Line << Log.Text();
	}
	Link->Proxy->bDestroyInFlight = false;
	Link->Proxy->bRestartSignalingInFlight = false;
	Link->Proxy->bHasPeerConnection = true;

	// A frame held by a closed channel goes with the first tick after the channel opened, without
	// a push or an event of the channel.
	FRtcPeerConnectionAsyncProxy& Proxy = *Link->Proxy;
	// Closing the channel before the push makes the frame wait. This changes what the proxy holds
	// about the channel and leaves the scripted channel itself alone.
	Proxy.ReliableOrderedChannel.ChannelState = FRtcPeerConnectionDataChannel::Closed;
	FRtcOutgoingAsyncPacket Frame;
	Frame.Frame.Append(std::vector<uint8>{0, 1, 42}.data(), 3);
	Frame.Reliability = 2;
	// The frame is pushed into the proxy directly, so the test books it with the queue accounting
	// itself: 3 bytes plus 32 make 35.
	P2P.Client->GetPacketQueueAccounting()->TryAddOutgoing(Frame.Frame.Num() + 32, true);
	Proxy.PushFrame(std::move(Frame));
	P2P.Settle();
	FScriptedDataChannel* Ordered = Made().Channel("RO");
	ASSERT_NE(Ordered, nullptr);
	// Held back and not dropped, as the tick further down shows.
	EXPECT_TRUE(Ordered->Sent.empty());
	// Writes the state without an event of the channel, so nothing prompts the proxy to look at
	// its queue. The Settle that follows confirms that the frame stays where it is.
	Proxy.ReliableOrderedChannel.ChannelState = FRtcPeerConnectionDataChannel::Open;
	P2P.Settle();
	EXPECT_TRUE(Ordered->Sent.empty()) << "nothing kicks it but the tick";
	FCapturedLogLines Quiet;
	// The channel is open and the proxy's flags are clear, so this tick starts the sending and
	// Settle completes it. The frame must arrive once, with its bytes unchanged and without the
	// warning.
	Link->Tick(P2P.Client->Now());
	P2P.Settle();
	ASSERT_EQ(Ordered->Sent.size(), 1u);
	EXPECT_EQ(Ordered->Sent[0], (std::vector<uint8>{0, 1, 42}));
	EXPECT_FALSE(Quiet.HasLineContaining("ProcessOutgoingPacketQueue"));
}
} // namespace

namespace
{
// What a listener reported, with its type or reason as a number. The user tells the two sides
// apart, since their reports go into the same list.
struct FLinkReport
{
	QNV_ProductUserId User = nullptr;
	std::string Kind;
	// -1 means that the report has no number, as for "interrupted"; Reports() then leaves it out.
	int32 Type = -1;
};
// Global because the listeners are plain functions registered with null client data, so they have
// no other place to write to. It outlives a test and must be cleared before new listeners are
// added.
std::vector<FLinkReport> GRestartReports;

void RecordRestartEstablished(const QNV_P2P_OnPeerConnectionEstablishedInfo* Seen)
{
	GRestartReports.push_back(FLinkReport{Seen->LocalUserId, "established", Seen->ConnectionEstablishedType});
}
void RecordRestartInterrupted(const QNV_P2P_OnPeerConnectionInterruptedInfo* Seen)
{
	GRestartReports.push_back(FLinkReport{Seen->LocalUserId, "interrupted", -1});
}
void RecordRestartClosed(const QNV_P2P_OnRemoteConnectionClosedInfo* Seen)
{
	GRestartReports.push_back(FLinkReport{Seen->LocalUserId, "closed", Seen->Reason});
}

// Two users, each on a platform of their own, whose signals the test carries, connected on "Game".
struct FRestartPair
{
	// Brings both sides to Connected. The listeners come first so that the first "established" is
	// recorded. A accepts and its signals are carried before B accepts, so B already knows of A's
	// request; accepting on both sides at once takes another course, which has a test of its own.
	FRestartPair()
	{
		GRestartReports.clear();
		for (FP2PPlatform* Side : {&A, &B})
		{
			// Null subscribes to all sockets of the user, so a test that opens a second socket
			// needs no further listener.
			const QNV_P2P_SocketId* AnySocket = nullptr;
			Side->Client->AddNotifyPeerConnectionEstablished(QNV_P2P_AddNotifyPeerConnectionEstablishedOptions{1, Side->Local, AnySocket}, nullptr,
				&RecordRestartEstablished);
			Side->Client->AddNotifyPeerConnectionInterrupted(QNV_P2P_AddNotifyPeerConnectionInterruptedOptions{1, Side->Local, AnySocket}, nullptr,
				&RecordRestartInterrupted);
			Side->Client->AddNotifyPeerConnectionClosed(QNV_P2P_AddNotifyPeerConnectionClosedOptions{1, Side->Local, AnySocket}, nullptr,
				&RecordRestartClosed);
		}
		const QNV_P2P_SocketId Game = Socket("Game");
		A.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, A.Local, A.Remote, &Game});
		Pump();
		B.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, B.Local, B.Remote, &Game});
		Pump();
		Ice(A, FIce::kIceConnectionChecking);
		Ice(B, FIce::kIceConnectionChecking);
		Ice(A, FIce::kIceConnectionConnected);
		Ice(B, FIce::kIceConnectionConnected);
		Pump();
	}

	// Runs both users until neither has anything left to deliver. Settle comes before carrying, as
	// it lets a delivered signal lead to the next one. The limit of 20 rounds keeps two sides that
	// go on answering each other from hanging the test.
	void Pump()
	{
		for (int32 Round = 0; Round < 20; ++Round)
		{
			A.Settle();
			B.Settle();
			// Both directions are carried before the results are looked at. Joining the two calls
			// with || would skip the second whenever the first had moved something.
			const bool bFromA = Carry(A, B, CarriedFromA);
			const bool bFromB = Carry(B, A, CarriedFromB);
			if (!bFromA && !bFromB)
			{
				return;
			}
		}
	}
	// Delivers what From has sent since the last call. Carried is the caller's index into the
	// growing Sent list: at 3 with 5 entries sent, it delivers entries 3 and 4 and ends at 5.
	// Called without Pump, it lets a test stop while signals are under way in one direction.
	static bool Carry(FP2PPlatform& From, FP2PPlatform& To, int32& Carried)
	{
		bool bMoved = false;
		while (Carried < From.Messaging().Sent.Num())
		{
			To.Messaging().Deliver(To.Local, From.Messaging().Sent[Carried++]);
			bMoved = true;
		}
		return bMoved;
	}
	// Dereferences what FindPeer returns at once, so the side must already have its peer.
	static FRtcPeerConnection& Link(const FP2PPlatform& Side) { return *Side.Client->FindPeer(Side.Local, Side.Remote)->PeerConnection; }
	static FScriptedPeerConnection& Made(const FP2PPlatform& Side) { return *Side.Factory().Connections.back(); }
	// The scripted layer is told its ICE states by the test, on the signaling thread. What a state
	// leads to elsewhere still needs a Settle or a Pump.
	static void Ice(const FP2PPlatform& Side, FIce::IceConnectionState State)
	{
		FScriptedPeerConnection* Connection = &Made(Side);
		Side.Client->GetSignalingThread()->BlockingCall([Connection, State] { Connection->Observer->OnStandardizedIceConnectionChange(State); });
	}
	static void AddressesChanged(const FP2PPlatform& Side)
	{
		FScriptedPeerConnection* Connection = &Made(Side);
		Side.Client->GetSignalingThread()->BlockingCall([Connection] { Connection->Observer->OnRenegotiationNeeded(); });
	}
	// The signal types a side sent after its first renegotiation request.
	static std::vector<EP2PSignalingMessageType> SinceRestart(const FP2PPlatform& Side)
	{
		std::vector<EP2PSignalingMessageType> Out;
		for (const FSentSignal& Signal : Side.Signals())
		{
			// The first ConnectionRenegotiate makes Out non-empty, and from then on the left
			// condition holds, so that signal and the ones after it are taken. From offer,
			// renegotiate, offer the result is renegotiate, offer.
			if (!Out.empty() || Signal.Type == EP2PSignalingMessageType::ConnectionRenegotiate)
			{
				Out.push_back(Signal.Type);
			}
		}
		return Out;
	}
	std::vector<std::string> Reports(const FP2PPlatform& Side) const
	{
		std::vector<std::string> Out;
		for (const FLinkReport& Report : GRestartReports)
		{
			if (Report.User == Side.Local)
			{
				// Gives "established 1" for type 1 and plain "interrupted" for -1.
				Out.push_back(Report.Kind + (Report.Type >= 0 ? " " + std::to_string(Report.Type) : std::string()));
			}
		}
		return Out;
	}
	// Counts events by name and does not look at their attributes, so an unsuccessful one would
	// count as well.
	static int32 Recorded(const FP2PPlatform& Side, const char* Name)
	{
		int32 Count = 0;
		for (const PlatformFakes::FRecordingAnalytics::FEvent& Event :
			PlatformFakes::ComponentAs<PlatformFakes::FRecordingAnalytics>(Side.Platform->GetAnalytics())->Events)
		{
			Count += Utf8Of(Event.Name) == Name ? 1 : 0;
		}
		return Count;
	}

	FP2PPlatform A;
	// The "b02" user: its id is the greater, so B offers.
	FP2PPlatform B{u"", true};
	// How far each side's Sent list has been delivered. The counts are kept between pumps, so a
	// signal is not delivered twice.
	int32 CarriedFromA = 0;
	int32 CarriedFromB = 0;
};

// The two orders in which ICE and the new negotiation can finish after the path was lost. Both end
// in the same state, but with a different report.
struct FReconnectCase
{
	const char* What;
	// ICE is connected again before the new negotiation completes.
	bool bIceFirst;
	const char* Reestablished;
};

TEST(P2PRestartPairConcurrency, AnAddressChangeInterruptsBothRestartsBothAndEstablishesAgainOnTheSameConnection)
{
	LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	const FReconnectCase Cases[] = {
		// The restarted ICE checks, the negotiation completes, then ICE connects: a reconnection.
		{"ICE after the negotiation", false, "established 1"},
		// ICE connected before the negotiation completed: its completion reports a new connection.
		{"ICE before the negotiation", true, "established 0"},
	};
	for (const FReconnectCase& Case : Cases)
	{
		FRestartPair Pair;
		FP2PPlatform& A = Pair.A;
		FP2PPlatform& B = Pair.B;
		ASSERT_EQ(FRestartPair::Link(A).State, ERestartState::Connected) << Case.What;
		ASSERT_EQ(FRestartPair::Link(B).State, ERestartState::Connected) << Case.What;
		ASSERT_EQ(FRestartPair::Recorded(A, "ConnectionSignalingComplete"), 1) << Case.What;
		// One signaling and one connecting event so far; the counts at the end of the case are
		// measured against these.
		ASSERT_EQ(FRestartPair::Recorded(A, "ConnectionConnectingComplete"), 1) << Case.What;

		// The path goes: both are interrupted.
		FRestartPair::Ice(A, FIce::kIceConnectionDisconnected);
		FRestartPair::Ice(B, FIce::kIceConnectionDisconnected);
		Pair.Pump();
		// An interruption does not close: the peer connection is kept, and ConnectionLost is a
		// state from which a restart may begin.
		EXPECT_EQ(FRestartPair::Link(A).State, ERestartState::ConnectionLost) << Case.What;
		EXPECT_EQ(FRestartPair::Link(B).State, ERestartState::ConnectionLost) << Case.What;

		// The addresses changed under both: each asks, each restarts ICE once, the owner offers
		// again and the other answers.
		FRestartPair::AddressesChanged(A);
		// Both sides ask before anything is carried, so their requests cross. A side takes the
		// other's request as the answer to its own, which is why one ConnectionRenegotiate from
		// each is enough.
		FRestartPair::AddressesChanged(B);
		FRestartPair::Ice(A, FIce::kIceConnectionChecking);
		FRestartPair::Ice(B, FIce::kIceConnectionChecking);
		if (Case.bIceFirst)
		{
			// Settled without carrying: both sides have dealt with their own restart, but no
			// signal has crossed by the time ICE reports connected.
			A.Settle();
			B.Settle();
			FRestartPair::Ice(A, FIce::kIceConnectionConnected);
			FRestartPair::Ice(B, FIce::kIceConnectionConnected);
		}
		Pair.Pump();
		using EType = EP2PSignalingMessageType;
		EXPECT_EQ(FRestartPair::SinceRestart(B), (std::vector<EType>{EType::ConnectionRenegotiate, EType::ConnectionOffer})) << Case.What;
		EXPECT_EQ(FRestartPair::SinceRestart(A), (std::vector<EType>{EType::ConnectionRenegotiate, EType::ConnectionAnswer})) << Case.What;
		// One restart on each side, although each has both asked and been asked.
		EXPECT_EQ(FRestartPair::Made(A).IceRestarts, 1) << Case.What;
		EXPECT_EQ(FRestartPair::Made(B).IceRestarts, 1) << Case.What;
		if (!Case.bIceFirst)
		{
			// The negotiation is complete, but the last ICE state reported was checking, so the
			// connection goes no further than Connecting until connected arrives.
			EXPECT_EQ(FRestartPair::Link(A).State, ERestartState::Connecting) << Case.What;
			FRestartPair::Ice(A, FIce::kIceConnectionConnected);
			FRestartPair::Ice(B, FIce::kIceConnectionConnected);
			Pair.Pump();
		}
		for (FP2PPlatform* Side : {&A, &B})
		{
			const FRtcPeerConnection& Link = FRestartPair::Link(*Side);
			EXPECT_EQ(Link.State, ERestartState::Connected) << Case.What;
			EXPECT_FALSE(Link.IsRenegotiating()) << Case.What;
			EXPECT_FALSE(Link.RenegotiationStartTime.HasValue()) << Case.What;
			// The same peer connection and the same accepted socket: nothing closed.
			EXPECT_EQ(Side->Factory().Connections.size(), 1u) << Case.What;
			EXPECT_TRUE(Side->Client->FindPeer(Side->Local, Side->Remote)->FindConnectionBySocket(Socket("Game"))->IsAccepted()) << Case.What;
			// The whole list is compared, so a "closed" or a second "interrupted" would fail as
			// well as a wrong type.
			EXPECT_EQ(Pair.Reports(*Side), (std::vector<std::string>{"established 0", "interrupted", Case.Reestablished})) << Case.What;
			// A second signalling exchange, recorded again; connecting once per connection.
			EXPECT_EQ(FRestartPair::Recorded(*Side, "ConnectionSignalingComplete"), 2) << Case.What;
			EXPECT_EQ(FRestartPair::Recorded(*Side, "ConnectionConnectingComplete"), 1) << Case.What;
		}
	}
	LogQNVP2P.RestoreDefault();
}

struct FCrossedCloseCase
{
	const char* What;
	// The sender closes before the answer reaches it, rather than the receiver before the request
	// reaches it.
	bool bSenderCloses;
};

// The restart handshake needs one request from each side, and either can arrive after its session
// was closed by the side it reaches. The two cases close Game at these two points. Spare keeps the
// peer connection alive and must carry the handshake to its end.
TEST(P2PRestartPairConcurrency, SignalsCrossingTheCloseOfTheSessionTheyWereSentUnderCompleteTheRestartOnTheSessionThatRemains)
{
	LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	const FCrossedCloseCase Cases[] = {
		{"the receiver closed it first", false},
		{"the sender closed it first", true},
	};
	for (const FCrossedCloseCase& Case : Cases)
	{
		// "Game" and "Spare" accepted on both, one peer connection serving Game's session.
		FRestartPair Pair;
		FP2PPlatform& A = Pair.A;
		FP2PPlatform& B = Pair.B;
		const QNV_P2P_SocketId Game = Socket("Game");
		const QNV_P2P_SocketId Spare = Socket("Spare");
		// Spare is accepted on both sides before Game goes; without another session, closing Game
		// would close the peer connection with it.
		A.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, A.Local, A.Remote, &Spare});
		Pair.Pump();
		B.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, B.Local, B.Remote, &Spare});
		Pair.Pump();
		const TStrongPtr<FRtcPeer> PeerOfA = A.Client->FindPeer(A.Local, A.Remote);
		const FGlobalId GameSession = PeerOfA->FindSessionGuidBySocket(FP2PSocketId(Game)).Get();
		const FGlobalId SpareSession = PeerOfA->FindSessionGuidBySocket(FP2PSocketId(Spare)).Get();
		ASSERT_TRUE(PeerOfA->FindConnectionBySocket(FP2PSocketId(Spare))->IsAccepted()) << Case.What;
		// Accepting a second socket does not move the peer connection: it goes on serving Game's
		// session until that one closes.
		ASSERT_EQ(FRestartPair::Link(A).SessionGuid, GameSession) << Case.What;
		ASSERT_EQ(FRestartPair::Link(A).State, ERestartState::Connected) << Case.What;

		FCapturedLogLines Log;
		// A's addresses change: its restart request goes under Game's session.
		FRestartPair::AddressesChanged(A);
		// A alone is settled and nothing is carried, so the request waits in A's sent list as if
		// still on its way to B.
		A.Settle();
		ASSERT_EQ(A.Signals().Last().Type, EP2PSignalingMessageType::ConnectionRenegotiate) << Case.What;
		ASSERT_EQ(A.Signals().Last().Envelope.SessionGuid, GameSession) << Case.What;
		if (Case.bSenderCloses)
		{
			// B answers under Game's session; A closes Game before the answer arrives.
			FRestartPair::Carry(A, B, Pair.CarriedFromA);
			// B has handled the request, but its answer and offer are not carried yet. They remain
			// on their way while A closes Game.
			B.Settle();
			// B restarts at once and, as the owner, offers under Game's session too.
			using EType = EP2PSignalingMessageType;
			ASSERT_EQ(FRestartPair::SinceRestart(B), (std::vector<EType>{EType::ConnectionRenegotiate, EType::ConnectionOffer})) << Case.What;
			A.Client->CloseConnection(QNV_P2P_CloseConnectionOptions{1, A.Local, A.Remote, &Game});
		}
		else
		{
			// B closes Game before the request arrives.
			B.Client->CloseConnection(QNV_P2P_CloseConnectionOptions{1, B.Local, B.Remote, &Game});
		}
		// The signals held back are delivered now, together with those that the close itself
		// caused.
		Pair.Pump();
		EXPECT_FALSE(Log.HasLineContaining("for unknown session id")) << Case.What << Log.Text();
		FRestartPair::Ice(A, FIce::kIceConnectionConnected);
		FRestartPair::Ice(B, FIce::kIceConnectionConnected);
		Pair.Pump();

		// Both restarted once and negotiated again on Spare's session; only Game closed.
		const std::vector<std::string> GameClosed[2] = {{Case.bSenderCloses ? "closed 1" : "closed 2"},
			{Case.bSenderCloses ? "closed 2" : "closed 1"}};
		// Walks GameClosed alongside the sides: entry 0 is A's, entry 1 is B's. The side that
		// closes sees "closed 1" and the other "closed 2", so when A, the sender, closes, A
		// expects "closed 1" and B "closed 2".
		int32 Index = 0;
		for (FP2PPlatform* Side : {&A, &B})
		{
			const FRtcPeerConnection& Link = FRestartPair::Link(*Side);
			EXPECT_EQ(Link.State, ERestartState::Connected) << Case.What;
			EXPECT_FALSE(Link.IsRenegotiating()) << Case.What;
			EXPECT_FALSE(Link.RenegotiationStartTime.HasValue()) << Case.What;
			EXPECT_EQ(Link.SessionGuid, SpareSession) << Case.What;
			EXPECT_EQ(FRestartPair::Made(*Side).IceRestarts, 1) << Case.What;
			EXPECT_EQ(Side->Factory().Connections.size(), 1u) << Case.What;
			std::vector<std::string> Closed;
			for (const std::string& Report : Pair.Reports(*Side))
			{
				// A backward search from position 0 can match at the start alone, so this tests
				// for the prefix.
				if (Report.rfind("closed", 0) == 0)
				{
					Closed.push_back(Report);
				}
			}
			EXPECT_EQ(Closed, GameClosed[Index++]) << Case.What;
		}
		// Nothing is left for the restart timeout to end.
		FRtcPeerConnection& LinkOfA = FRestartPair::Link(A);
		// One second past the restart timeout, measured from now and so later than the limit of a
		// start time left over from the restart. If one had been left, this tick would close the
		// connection.
		LinkOfA.Tick(A.Client->Now() + LinkOfA.ConnectionSignalingRestartTimeoutSeconds + 1);
		EXPECT_EQ(LinkOfA.State, ERestartState::Connected) << Case.What;
		EXPECT_TRUE(PeerOfA->FindConnectionBySocket(FP2PSocketId(Spare))->IsAccepted()) << Case.What;
	}
	LogQNVP2P.RestoreDefault();
}
} // namespace

namespace
{
// Flattens the attributes of the events with this name into one list of "name=value". The events
// are not separated, so a second one would lengthen the list; the size checks below use this to
// show that there was one.
std::vector<std::string> RestartEventPairs(const FP2PPlatform& Side, const char* Name)
{
	std::vector<std::string> Out;
	for (const PlatformFakes::FRecordingAnalytics::FEvent& Event :
		PlatformFakes::ComponentAs<PlatformFakes::FRecordingAnalytics>(Side.Platform->GetAnalytics())->Events)
	{
		if (Utf8Of(Event.Name) != Name)
		{
			continue;
		}
		for (const FEventAttribute& Attribute : Event.Attributes)
		{
			Out.push_back(Utf8Of(Attribute.Name) + "=" + Utf8Of(Attribute.Value));
		}
	}
	return Out;
}

TEST_F(P2PRestartConcurrency, ClosingMidNegotiationRecordsBothEventsOnceUnsuccessfulAndWithoutAConnectingTime)
{
	// Sets up a negotiation under way by writing the members: an offer is out, signaling began 2
	// seconds ago, and 3 local and 1 remote candidates were counted. No ICE state is reported, so
	// there is no start for a connecting time.
	Link->State = ERestartState::Signaling;
	Link->SignalingState = FIce::kHaveLocalOffer;
	Link->SignalingStartTime = P2P.Client->Now() - 2.0;
	Link->LocalIceCandidateCount = 3;
	Link->RemoteIceCandidateCount = 1;
	Link->ClosePeerConnection(QNV_CCR_TimedOut, false);
	// Closing again must record nothing; a second record of both events would make the lists below
	// 6 and 10 entries long instead of 3 and 5.
	Link->ClosePeerConnection(QNV_CCR_TimedOut, false);
	const std::string Guid = "SessionGuid=" + Utf8Of(Info->SessionGuid.ToString(EGlobalIdFormat::Base64Url22));
	const std::vector<std::string> Signaling = RestartEventPairs(P2P, "ConnectionSignalingComplete");
	ASSERT_EQ(Signaling.size(), 3u);
	EXPECT_EQ(Signaling[0], Guid);
	EXPECT_EQ(Signaling[1], "WasSuccessful=false");
	// Compared as a prefix, because the clock moves on between setting the start time and closing:
	// the value is 2 seconds and a little more.
	EXPECT_EQ(Signaling[2].rfind("SignalingTimeSeconds=2", 0), 0u) << Signaling[2];
	// ICE never began checking: five attributes, no "ConnectionTimeSeconds".
	const std::vector<std::string> Connecting = RestartEventPairs(P2P, "ConnectionConnectingComplete");
	ASSERT_EQ(Connecting.size(), 5u);
	EXPECT_EQ(Connecting[0], Guid);
	EXPECT_EQ(Connecting[1], "WasSuccessful=false");
	EXPECT_EQ(Connecting[2], "LocalIceCandidateCount=3");
	EXPECT_EQ(Connecting[3], "RemoteIceCandidateCount=1");
	EXPECT_EQ(Connecting[4].rfind("SignalingTimeSeconds=2", 0), 0u) << Connecting[4];
}
} // namespace

namespace
{
// Both users accept before a signal has crossed, so each has a session of its own for "Game" and
// they must come down to one. FRestartPair is not used as a whole, because its constructor carries
// A's signals before B accepts.
TEST(P2PRestartPairConcurrency, BothAcceptingAtOnceTheLesserSwapsToTheGreatersSessionRestartsAndBothConnect)
{
	LogQNVP2P.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	FP2PPlatform A;
	FP2PPlatform B{u"", true};
	// Done by FRestartPair's constructor in the tests above; here it has to be explicit, or
	// reports of an earlier test would turn up in Seen.
	GRestartReports.clear();
	for (FP2PPlatform* Side : {&A, &B})
	{
		const QNV_P2P_SocketId* AnySocket = nullptr;
		Side->Client->AddNotifyPeerConnectionEstablished(QNV_P2P_AddNotifyPeerConnectionEstablishedOptions{1, Side->Local, AnySocket}, nullptr,
			&RecordRestartEstablished);
		Side->Client->AddNotifyPeerConnectionClosed(QNV_P2P_AddNotifyPeerConnectionClosedOptions{1, Side->Local, AnySocket}, nullptr,
			&RecordRestartClosed);
	}
	FCapturedLogLines Log;
	const QNV_P2P_SocketId Game = Socket("Game");
	ASSERT_EQ(A.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, A.Local, A.Remote, &Game}), QNV_Success);
	ASSERT_EQ(B.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, B.Local, B.Remote, &Game}), QNV_Success);
	// Read before anything is carried, so it is B's own session id and not one that the exchange
	// has settled on.
	const FGlobalId Kept = B.Client->FindPeer(B.Local, B.Remote)->FindSessionGuidBySocket(FP2PSocketId(Game)).Get();
	int32 FromA = 0;
	int32 FromB = 0;
	// The same loop as FRestartPair::Pump, with the two counters above in place of its members.
	const auto Pump = [&] {
		for (int32 Round = 0; Round < 20; ++Round)
		{
			A.Settle();
			B.Settle();
			const bool bFromA = FRestartPair::Carry(A, B, FromA);
			const bool bFromB = FRestartPair::Carry(B, A, FromB);
			if (!bFromA && !bFromB)
			{
				return;
			}
		}
	};
	Pump();
	// A's id is the lesser: A moves to B's session, which both keep.
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVP2P: Log: Swapping to new Session ID. LocalUserId=[" + Utf8Of(AbbreviateProductUserId(A.Local))));
	// The comparison with Kept shows that B's session survived on A's side; the check on the links
	// further down shows the same for both peer connections.
	EXPECT_EQ(A.Client->FindPeer(A.Local, A.Remote)->FindSessionGuidBySocket(FP2PSocketId(Game)).Get(), Kept);
	using EType = EP2PSignalingMessageType;
	// Version 4 on both: A's answer to the request under the new session comes with a restart
	// request, which B answers; then B offers.
	EXPECT_EQ(FRestartPair::SinceRestart(A), (std::vector<EType>{EType::ConnectionRenegotiate, EType::ConnectionAnswer}));
	EXPECT_EQ(FRestartPair::SinceRestart(B), (std::vector<EType>{EType::ConnectionRenegotiate, EType::ConnectionOffer}));
	// ICE is reported connected for the first time here, after the swap and the restart are
	// through, so both sides report type 0, a new connection.
	FRestartPair::Ice(A, FIce::kIceConnectionConnected);
	FRestartPair::Ice(B, FIce::kIceConnectionConnected);
	Pump();
	for (FP2PPlatform* Side : {&A, &B})
	{
		EXPECT_EQ(FRestartPair::Link(*Side).State, ERestartState::Connected);
		EXPECT_FALSE(FRestartPair::Link(*Side).IsRenegotiating());
		EXPECT_EQ(FRestartPair::Link(*Side).SessionGuid, Kept);
	}
	std::vector<std::string> Seen;
	for (const FLinkReport& Report : GRestartReports)
	{
		// The user is left out, since both sides are to report the same. A "closed" for the
		// session A gave up would appear here and fail the comparison: to the application the swap
		// must not look like a close.
		Seen.push_back(Report.Kind + " " + std::to_string(Report.Type));
	}
	EXPECT_EQ(Seen, (std::vector<std::string>{"established 0", "established 0"}));
	LogQNVP2P.RestoreDefault();
}
} // namespace
