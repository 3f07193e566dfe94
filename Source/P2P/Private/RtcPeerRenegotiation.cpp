// The restart of a running peer connection: either side asks (WebRTC's renegotiation request after
// an address change, or the handshake's restart), both restart ICE, and the negotiation starts
// again once both asked and ours restarted. Also the new RTC configuration handed to a running
// peer connection, the tick's kick of waiting frames, and the signalling and connecting analytics.
#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "P2P/P2PClient.h"
#include "P2P/P2PLocalPlayerState.h"
#include "P2P/P2PSignaling.h"
#include "P2P/RtcPeer.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
namespace
{
// The restart request and its answer carry the same payload.
const TCHAR* const RenegotiatePayload = u"{\"v\":1}";
} // namespace

// The restart makes a round trip: the flag is raised here, RestartIce runs on the signalling
// thread, and the game thread lowers the flag and invokes Done. One restart runs at a time.
void FRtcPeerConnectionAsyncProxy::RestartSignaling(TCallable<void(QNV_EResult)>&& Done)
{
	// Refusals travel through PostToGameThread too, the way a finished restart reports. Done is
	// moved out, so Refuse can be used once per call, and each use is followed by a return.
	// OnSignalingRestarted takes every result but QNV_Success as a failure and closes a connection
	// that isn't closing yet.
	const auto Refuse = [this, &Done](QNV_EResult Result) {
		PostToGameThread([Result, Finish = std::move(Done)](FRtcPeerConnectionAsyncProxy&) mutable { Finish.Invoke(Result); }, false);
	};
	if (!bHasPeerConnection.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to RestartSignaling, we have no PeerConnection. LocalUserId=[%s] RemoteUserId=[%s]", *LocalUserIdText,
			*RemoteUserIdText);
		Refuse(QNV_NoChange);
		return;
	}
	if (bDestroyInFlight.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Failed to RestartSignaling, we have a request to destroy our PeerConnection in flight. LocalUserId=[%s] RemoteUserId=[%s]",
			*LocalUserIdText, *RemoteUserIdText);
		Refuse(QNV_TooManyRequests);
		return;
	}
	if (bRestartSignalingInFlight.load(std::memory_order_relaxed))
	{
		Refuse(QNV_TooManyRequests);
		return;
	}
	// Raised before the post, so the completion can't lower it before it is set. While it is up,
	// LinkNode links new frames without posting a run and KickOutgoingFrames returns early, so the
	// frames stay in the list.
	bRestartSignalingInFlight.store(true, std::memory_order_release);
	const bool bPosted = PostToSignalingThread(
		[Finish = std::move(Done)](FRtcPeerConnectionAsyncProxy& Proxy) mutable {
			// The peer connection may have gone between the checks on the calling thread and this
			// task, so the result stays QNV_NoConnection unless RestartIce was really called.
			QNV_EResult Result = QNV_NoConnection;
			if (Proxy.PeerConnection)
			{
				Proxy.PeerConnection->RestartIce();
				Result = QNV_Success;
			}
			Proxy.PostToGameThread(
				[Result, Back = std::move(Finish)](FRtcPeerConnectionAsyncProxy& Here) mutable {
					// The flag must fall before Back runs: Back leads to OnSignalingRestarted,
					// whose IsRestartComplete reads this flag. In the other order a restart both
					// sides had asked for would look unfinished there, and StartConnection
					// wouldn't be called.
					Here.bRestartSignalingInFlight.store(false, std::memory_order_release);
					Back.Invoke(Result);
				},
				true);
		},
		true);
	if (!bPosted)
	{
		// No signalling thread runs it: nothing is in flight, nothing completes.
		bRestartSignalingInFlight.store(false, std::memory_order_release);
	}
}

void FRtcPeerConnectionAsyncProxy::SetConfiguration(const LibRtc::PeerConnectionInterface::RTCConfiguration& Configuration)
{
	if (bDestroyInFlight.load(std::memory_order_relaxed) || (!bHasPeerConnection.load(std::memory_order_relaxed) && !bCreateInFlight))
	{
		return;
	}
	// Past the check above, a missing peer connection means its creation is still in flight. This
	// configuration isn't kept for it.
	if (!bHasPeerConnection.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to set new PeerConnection configuration, as we have no PeerConnection. LocalUserId=[%s] RemoteUserId=[%s]",
			*LocalUserIdText, *RemoteUserIdText);
		return;
	}
	// The configuration is captured by value because the task may run after the caller's copy is
	// gone: ApplyRtcConfiguration builds it as a local.
	PostToSignalingThread(
		[Configuration](FRtcPeerConnectionAsyncProxy& Proxy) {
			if (!Proxy.PeerConnection)
			{
				QNV_LOG(LogQNVP2P, Warning,
					u"Failed to set new PeerConnection configuration, as we longer have a PeerConnection. LocalUserId=[%s] RemoteUserId=[%s]",
					*Proxy.LocalUserIdText, *Proxy.RemoteUserIdText);
				return;
			}
			const LibRtc::RTCError Error = Proxy.PeerConnection->SetConfiguration(Configuration);
			const FString Message = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Error.message()));
			if (!Error.ok())
			{
				QNV_LOG(LogQNVP2P, Warning, u"Failed to set new PeerConnection configuration. LocalUserId=[%s] RemoteUserId=[%s] Error=[%s]",
					*Proxy.LocalUserIdText, *Proxy.RemoteUserIdText, *Message);
				return;
			}
			QNV_LOG(LogQNVP2P, Warning, u"Successfully update PeerConnection configuration. LocalUserId=[%s] RemoteUserId=[%s] Error=[%s]",
				*Proxy.LocalUserIdText, *Proxy.RemoteUserIdText, *Message);
		},
		false);
}

void FRtcPeerConnectionAsyncProxy::KickOutgoingFrames()
{
	if (!bHasPeerConnection.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to ProcessOutgoingPacketQueue, we have no PeerConnection. LocalUserId=[%s] RemoteUserId=[%s]",
			*LocalUserIdText, *RemoteUserIdText);
		return;
	}
	if (bDestroyInFlight.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Failed to ProcessOutgoingPacketQueue, we have a request to destroy our PeerConnection in flight. LocalUserId=[%s] RemoteUserId=[%s]",
			*LocalUserIdText, *RemoteUserIdText);
		return;
	}
	// Frames pushed during a restart were linked without a post, so a kick or push after the flag
	// falls is what gets them moving. Kick does nothing when the list is empty or a run is already
	// scheduled.
	if (bRestartSignalingInFlight.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Failed to ProcessOutgoingPacketQueue, we have a request to restart signaling in flight. LocalUserId=[%s] RemoteUserId=[%s]",
			*LocalUserIdText, *RemoteUserIdText);
		return;
	}
	Kick();
}

// Two events can complete a restart, in either order, and both handlers ask here. If our restart
// ends first, the peer's request finds all four conditions met in RequestRestart; if the peer asks
// first, OnSignalingRestarted does. Whichever comes last starts the connection.
bool FRtcPeerConnection::IsRestartComplete() const
{
	return bLocalRenegotiationRequested && bPeerRenegotiationRequested && !Proxy->bRestartSignalingInFlight.load(std::memory_order_relaxed)
		&& State == ERtcPeerConnectionState::Initialized;
}

// All three go together: a request flag left set would make the next round's request look like a
// repeat and be ignored, and a start time left set would be kept by RequestLocalRenegotiation.
void FRtcPeerConnection::ClearRenegotiation()
{
	RenegotiationStartTime.Unset();
	bLocalRenegotiationRequested = false;
	bPeerRenegotiationRequested = false;
}

// Acts only on a peer connection that exists and is past Initializing and Initialized without
// closing. It never tests for completion itself, since the restart it begins ends in
// OnSignalingRestarted.
void FRtcPeerConnection::RequestLocalRenegotiation()
{
	if (Proxy->bDestroyInFlight.load(std::memory_order_relaxed) || !Proxy->bHasPeerConnection.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, VeryVerbose, u"Ignoring local connection renegotiation request as we have no established PeerConnection. %s", *Describe());
		return;
	}
	if (IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, VeryVerbose, u"Ignoring local connection renegotiation request as our PeerConnection is being shut down. %s", *Describe());
		return;
	}
	if (State == ERtcPeerConnectionState::Initializing)
	{
		QNV_LOG(LogQNVP2P, VeryVerbose, u"Ignoring local connection renegotiation request as our PeerConnection is still being initialized. %s",
			*Describe());
		return;
	}
	if (State == ERtcPeerConnectionState::Initialized)
	{
		QNV_LOG(LogQNVP2P, VeryVerbose, u"Ignoring local connection renegotiation request as we have active PeerConnection. %s", *Describe());
		return;
	}
	// A peer whose version isn't known yet counts as too old: unset and 3 are refused, 4 passes.
	if (!PeerVersion.HasValue() || PeerVersion.Get() <= 3)
	{
		QNV_LOG(LogQNVP2P, VeryVerbose, u"Ignoring local connection renegotiation request as our peer reported not supporting it. %s", *Describe());
		return;
	}
	if (bLocalRenegotiationRequested)
	{
		return;
	}
	// Held because the log, signal and close calls below may lead to the last other reference
	// being dropped while this method still runs.
	const TStrongPtr<FRtcPeerConnection> Keep = Self.Acquire();
	// Set before anything is sent, so a repeated request stops at the check above.
	bLocalRenegotiationRequested = true;
	// A restart we begin is bounded like one the peer begins: without a start time a peer that
	// never answers would hold the connection in Initializing for good.
	if (!RenegotiationStartTime.HasValue())
	{
		RenegotiationStartTime = Now();
	}
	QNV_LOG(LogQNVP2P, Verbose,
		bPeerRenegotiationRequested ? u"Sending connection renegotiation request answer to peer. %s" : u"Sending connection renegotiation request to peer. %s",
		*Describe());
	if (!SendSignal(EP2PSignalingMessageType::ConnectionRenegotiate, FString(RenegotiatePayload)))
	{
		ClosePeerConnection(QNV_CCR_NegotiationFailed, true);
		return;
	}
	// The state leaves its running value before the restart is asked for, because
	// OnSignalingRestarted names Initializing as the state it moves on from.
	ChangeState(ERtcPeerConnectionState::Initializing);
	// The callback holds only a weak reference: a connection released while the restart is in
	// flight isn't kept alive by it, and the result is then dropped.
	Proxy->RestartSignaling([Weak = Self](QNV_EResult Result) {
		if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
		{
			Pinned->OnSignalingRestarted(Result);
		}
	});
}

// Serves as our request, as our answer to the peer's, and as the completion test. Called again
// after our request has gone out, it skips the sending and only checks whether both sides are
// done.
void FRtcPeerConnection::RequestRestart()
{
	if (!SessionGuid.IsValid())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Ignoring local restart connection request as we have no session yet. %s", *Describe());
		return;
	}
	if ((PeerVersion.HasValue() ? PeerVersion.Get() : 0) <= 3)
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Ignoring local restart connection request as our peer reported not supporting it. %s", *Describe());
		return;
	}
	const TStrongPtr<FRtcPeerConnection> Keep = Self.Acquire();
	if (!bLocalRenegotiationRequested)
	{
		// The peer asked first, so HandleIncomingRenegotiation has already set the start time. It
		// isn't moved, and the round is timed from the peer's request.
		if (bPeerRenegotiationRequested)
		{
			bLocalRenegotiationRequested = true;
			QNV_LOG(LogQNVP2P, Verbose, u"Sending restart connection request answer to peer. %s", *Describe());
		}
		else
		{
			RenegotiationStartTime = Now();
			bLocalRenegotiationRequested = true;
			QNV_LOG(LogQNVP2P, Verbose, u"Sending restart connection request to peer. %s", *Describe());
		}
		if (!SendSignal(EP2PSignalingMessageType::ConnectionRenegotiate, FString(RenegotiatePayload)))
		{
			ClosePeerConnection(QNV_CCR_NegotiationFailed, true);
			return;
		}
		if (Proxy->bHasPeerConnection.load(std::memory_order_relaxed) && !Proxy->bDestroyInFlight.load(std::memory_order_relaxed))
		{
			QNV_LOG(LogQNVP2P, Verbose, u"Restarting our PeerConnection. %s", *Describe());
			ChangeState(ERtcPeerConnectionState::Initializing);
			Proxy->RestartSignaling([Weak = Self](QNV_EResult Result) {
				if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
				{
					Pinned->OnSignalingRestarted(Result);
				}
			});
		}
	}
	// False right after a restart was posted, as the state is Initializing. It holds when our
	// restart had finished earlier and the peer's request is what brought us here.
	if (IsRestartComplete())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Connection renegotiation completed, starting connection now. %s", *Describe());
		SignalingState = InitialSignalingState;
		ClearRenegotiation();
		StartConnection();
	}
}

void FRtcPeerConnection::OnSignalingRestarted(QNV_EResult Result)
{
	// On a connection already closing there is nothing left to undo, so the failure is only
	// logged. Otherwise the round is cleared before the close.
	if (Result != QNV_Success)
	{
		if (IsClosedOrClosing())
		{
			QNV_LOG(LogQNVP2P, Verbose, u"SignalRestart failed, but our connection is closed. %s ErrorResult=[%s]", *Describe(),
				*ResultCodeToString(Result));
			return;
		}
		ClearRenegotiation();
		QNV_LOG(LogQNVP2P, Warning, u"Failed to restart connection for requested Signal Renegotiation. %s ErrorResult=[%s]", *Describe(),
			*ResultCodeToString(Result));
		ClosePeerConnection(QNV_CCR_UnexpectedError, true);
		return;
	}
	if (IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"SignalRestart was successful, but our connection is closed. %s", *Describe());
		return;
	}
	ChangeState(ERtcPeerConnectionState::Initialized, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Initializing));
	// A new signalling exchange follows, with analytics of its own.
	bSignalingAnalyticsRecorded = false;
	// Without a start time both analytics methods return early, so nothing is measured from the
	// previous exchange's start.
	SignalingStartTime.Unset();
	SignalingState = InitialSignalingState;
	if (IsRestartComplete())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Connection signaling restart completed successfully. %s", *Describe());
		ClearRenegotiation();
		StartConnection();
		return;
	}
	// Nothing more happens here until the peer's request arrives; HandleIncomingRenegotiation then
	// calls RequestRestart, which starts the connection.
	QNV_LOG(LogQNVP2P, Verbose, u"Connection signaling restart locally completed successfully, waiting on peer to finish. %s", *Describe());
}

void FRtcPeerConnection::SetPeerConnectionConfiguration(const LibRtc::PeerConnectionInterface::RTCConfiguration& Configuration)
{
	Proxy->SetConfiguration(Configuration);
}

void FRtcPeerConnection::RecordSignalingAnalytics()
{
	if (bSignalingAnalyticsRecorded || !SessionGuid.IsValid() || !SignalingStartTime.HasValue() || !Client)
	{
		return;
	}
	// Set only once every check has passed, so a call that comes too early doesn't use up the one
	// record. OnSignalingRestarted clears it for the next exchange.
	bSignalingAnalyticsRecorded = true;
	Client->RecordConnectionSignalingComplete(SessionGuid, SignalingState == LibRtc::PeerConnectionInterface::kStable,
		Now() - SignalingStartTime.Get());
}

void FRtcPeerConnection::RecordConnectingAnalytics()
{
	if (bConnectingAnalyticsRecorded || !SessionGuid.IsValid() || !SignalingStartTime.HasValue() || !Client)
	{
		return;
	}
	bConnectingAnalyticsRecorded = true;
	const double Time = Now();
	// Both durations end at the same Time. With signalling started at 10.0, ICE checking at 10.4
	// and Time 11.0, they are 1.0 and 0.6; if checking never began, the second is left unset.
	Client->RecordConnectionConnectingComplete(SessionGuid, ConnectionState == LibRtc::PeerConnectionInterface::kIceConnectionConnected,
		LocalIceCandidateCount, RemoteIceCandidateCount, Time - SignalingStartTime.Get(),
		IceCheckingStartTime.HasValue() ? TMaybe<double>(Time - IceCheckingStartTime.Get()) : TMaybe<double>());
}

void FRtcPeer::HandleIncomingRenegotiation()
{
	FRtcPeerConnection& Link = *PeerConnection;
	// Link is a plain reference, so this keeps its object alive even if a close inside
	// RequestRestart leads to the peer letting go of it.
	const TStrongPtr<FRtcPeerConnection> Keep = PeerConnection;
	if (Link.IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Ignoring IncomingRenegotiationRequest, our connection has been closed. %s", *Link.Describe());
		return;
	}
	if (Link.bPeerRenegotiationRequested)
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Ignoring IncomingRenegotiationRequest, we have already received this message from our peer. %s",
			*Link.Describe());
		return;
	}
	// Tested before the peer's flag is set: RequestRestart refuses the same versions, and the flag
	// would otherwise stay set with no answer sent.
	if ((Link.PeerVersion.HasValue() ? Link.PeerVersion.Get() : 0) < 4)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Ignoring IncomingRenegotiationRequest, as our peer reported not supporting it. %s", *Link.Describe());
		return;
	}
	// If we asked first, the round keeps the start time of our own request.
	if (!Link.bLocalRenegotiationRequested)
	{
		Link.RenegotiationStartTime = Client ? Client->Now() : 0.0;
	}
	// Must precede RequestRestart, which reads it to choose between answering and asking, and to
	// tell whether the restart is complete.
	Link.bPeerRenegotiationRequested = true;
	Link.RequestRestart();
}

void FP2PClient::ApplyRtcConfiguration()
{
	// Built once, so every running peer connection of every local player gets the same settings.
	// Peers without a peer connection are passed over.
	const LibRtc::PeerConnectionInterface::RTCConfiguration Configuration = BuildRtcConfiguration();
	for (const auto& State : LocalPlayerStates)
	{
		for (const auto& Peer : State.Value->Peers)
		{
			if (Peer.Value->PeerConnection)
			{
				Peer.Value->PeerConnection->SetPeerConnectionConfiguration(Configuration);
			}
		}
	}
}
} // namespace Zelk::Farlink
