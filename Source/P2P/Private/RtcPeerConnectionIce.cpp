// ICE on the ticking thread: what the peer connection does with the gathering and connection
// states and the selected candidate pair its observer forwarded, the local candidates it signals to
// the peer, and the established and interrupted notifications each accepted socket gets from them.
#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "P2P/P2PClient.h"
#include "P2P/RtcPeer.h"

namespace Zelk::Farlink
{
namespace
{
// Turns the ICE events of one peer connection into its State and into notifications for the game.
// ConnectionState keeps the ICE state last stored here, while State follows it only as far as
// signalling allows, so an ICE change during signalling is stored here and acted on by
// SignalingComplete. LastNotifiedState remembers what the sockets were last told and keeps a
// notification from being repeated. Candidates take a separate path: each is wrapped in JSON and
// sent as its own signal, and a failed send closes the connection.
const TCHAR* EstablishedTypeName(int32 Type)
{
	return Type == 0 ? u"QNV_CET_NewConnection" : Type == 1 ? u"QNV_CET_Reconnection" : u"";
}

// The sockets of the peer whose sessions both sides accepted, in the peer's order.
TArray<FP2PSocketId> AcceptedSockets(const FRtcPeer& Peer)
{
	// The ids are collected into a new array, so callers loop over a snapshot and not over
	// SocketSessions while the client is being notified.
	TArray<FP2PSocketId> Sockets;
	for (const auto& Entry : Peer.SocketSessions)
	{
		// A socket whose session has no entry in Connections is skipped, just like one that is not
		// accepted yet.
		const TStrongPtr<FRtcPeerConnectionInfo>* Connection = Peer.Connections.Find(Entry.Value);
		if (Connection && (*Connection)->IsAccepted())
		{
			Sockets.Add(Entry.Key);
		}
	}
	return Sockets;
}

const TCHAR* NetworkTypeName(int32 Type)
{
	// The type is the index into this table, so the order must match the network type values; a
	// type outside 0 to 2 gives an empty text.
	static const TCHAR* const Names[] = {u"QNV_NCT_NoConnection", u"QNV_NCT_DirectConnection", u"QNV_NCT_RelayedConnection"};
	return Type >= 0 && Type <= 2 ? Names[Type] : u"";
}
} // namespace

// Gathering progress is logged and nothing more. Candidates go out one at a time through
// HandleIceCandidate, so no step here waits for gathering to finish.
void FRtcPeerConnection::HandleIceGatheringChange(int32 NewState)
{
	QNV_LOG(LogQNVP2P, Verbose, u"OnIceGatheringChange() %s NewIceGatheringState=[%s]", *Describe(), IceGatheringStateName(NewState));
}

void FRtcPeerConnection::HandleIceCandidate(const FIceCandidateRecord& Candidate)
{
	// A candidate carries an address of this host: it never reaches a log.
	QNV_LOG(LogQNVP2P, Verbose, u"HandleIceCandidate() %s Candidate=[%s]", *Describe(), u"<Redacted>");
	// Counted before the checks below, so the total includes candidates that arrive after closing
	// and ones that are dropped as invalid.
	++LocalIceCandidateCount;
	if (IsClosedOrClosing())
	{
		return;
	}
	// A candidate missing either text is dropped on its own; the connection stays open and later
	// candidates are still sent.
	if (Candidate.Candidate.IsEmpty() || Candidate.SdpMid.IsEmpty())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Ignoring invalid Candidate Address. %s", *Describe());
		return;
	}
	// {"v": 1, "c": {candidate, sdpMid, sdpMLineIndex}}: the candidate as an object, not a text.
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteIntField(FString(u"v"), 1);
	Writer.WriteKey(FString(u"c"));
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"candidate"), Candidate.Candidate);
	Writer.WriteStringField(FString(u"sdpMid"), Candidate.SdpMid);
	Writer.WriteUIntField(FString(u"sdpMLineIndex"), static_cast<uint32>(Candidate.SdpMLineIndex));
	Writer.EndObject();
	Writer.EndObject();
	FString Payload;
	Writer.GetOutput(Payload);
	if (!SendSignal(EP2PSignalingMessageType::ConnectionCandidateAddresses, Payload))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Closing connection due to being unable to send Candidate Address. %s", *Describe());
		ClosePeerConnection(QNV_CCR_NegotiationFailed, true);
	}
}

void FRtcPeerConnection::HandleIceConnectionChange(int32 NewState)
{
	// Closing or notifying below can release other references to this connection, so one is held
	// until the method returns.
	const TStrongPtr<FRtcPeerConnection> Keep = Self.Acquire();
	QNV_LOG(LogQNVP2P, Verbose, u"OnIceConnectionChange() %s NewIceConnectionState=[%s]", *Describe(), IceConnectionStateName(NewState));
	// Read before the switch overwrites ConnectionState; the reconnected wording and the close
	// reason both depend on the state that came before.
	const int32 Previous = ConnectionState;
	switch (NewState)
	{
	case LibRtc::PeerConnectionInterface::kIceConnectionChecking:
		ConnectionState = NewState;
		if (IsClosedOrClosing())
		{
			QNV_LOG(LogQNVP2P, Verbose, u"PeerConnection Event IceStateChecking occurred, but our connection is closed. %s", *Describe());
		}
		else if (!IceCheckingStartTime.HasValue())
		{
			// Set once: a later round of checking leaves the first start time in place.
			IceCheckingStartTime = Now();
		}
		break;
	case LibRtc::PeerConnectionInterface::kIceConnectionConnected:
	{
		// Stored before the early exits, because SignalingComplete reads it to find out that ICE
		// connected while signalling was still running.
		ConnectionState = NewState;
		const TCHAR* const How = Previous == LibRtc::PeerConnectionInterface::kIceConnectionDisconnected ? u"reconnected" : u"connected";
		if (IsClosedOrClosing())
		{
			QNV_LOG(LogQNVP2P, Verbose, u"PeerConnection has successfully %s, but our connection is closed. %s", How, *Describe());
			break;
		}
		QNV_LOG(LogQNVP2P, Log, u"PeerConnection has successfully %s. %s", How, *Describe());
		// ICE can connect before the last description is set. State is then still Signaling, and
		// SignalingComplete makes the move to Connected.
		if (State != ERtcPeerConnectionState::Connecting)
		{
			break;
		}
		ChangeState(ERtcPeerConnectionState::Connected, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Connecting));
		// Taken before LastNotifiedState is overwritten below. If the sockets last heard
		// ConnectionLost, they are told of a reconnection; if they have heard nothing yet, of a
		// new connection.
		const bool bWasLost = LastNotifiedState.HasValue() && LastNotifiedState.Get() == ERtcPeerConnectionState::ConnectionLost;
		QNV_LOG(LogQNVP2P, Verbose, u"Signaling complete and our connection is %s. %s", bWasLost ? u"reestablished" : u"established",
			*Describe());
		if (SessionGuid.IsValid())
		{
			RecordConnectingAnalytics();
		}
		if (SessionGuid.IsValid() && !(LastNotifiedState.HasValue() && LastNotifiedState.Get() == ERtcPeerConnectionState::Connected))
		{
			if (Peer.Acquire())
			{
				NotifyEstablished(bWasLost ? QNV_CET_Reconnection : QNV_CET_NewConnection);
			}
			LastNotifiedState = ERtcPeerConnectionState::Connected;
		}
		break;
	}
	case LibRtc::PeerConnectionInterface::kIceConnectionFailed:
		ConnectionState = NewState;
		if (!IsClosedOrClosing())
		{
			RecordSignalingAnalytics();
			RecordConnectingAnalytics();
			// The reason follows from the state before the failure: Connected gives
			// ConnectionClosed, Disconnected gives TimedOut, and another one, such as Checking,
			// gives ConnectionFailed because no link was up.
			const int32 Reason = Previous == LibRtc::PeerConnectionInterface::kIceConnectionConnected	   ? QNV_CCR_ConnectionClosed
				: Previous == LibRtc::PeerConnectionInterface::kIceConnectionDisconnected ? QNV_CCR_TimedOut
																						  : QNV_CCR_ConnectionFailed;
			ClosePeerConnection(Reason, true);
		}
		break;
	case LibRtc::PeerConnectionInterface::kIceConnectionDisconnected:
		ConnectionState = NewState;
		// A loss during signalling is stored in ConnectionState alone; SignalingComplete finds it
		// there and moves to ConnectionLost itself.
		if (!IsClosedOrClosing() && State == ERtcPeerConnectionState::Connected)
		{
			ChangeState(ERtcPeerConnectionState::ConnectionLost, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Connected));
			ConnectionLostTime = Now();
			// HandleSelectedCandidatePair produces either relayed or direct, so after this reset
			// the next selected pair always counts as a change.
			NetworkType = QNV_NCT_NoConnection;
			// Sockets that were never told of a connection are not told of its interruption.
			if (LastNotifiedState.HasValue() && LastNotifiedState.Get() == ERtcPeerConnectionState::Connected && Peer.Acquire())
			{
				NotifyInterrupted();
				LastNotifiedState = ERtcPeerConnectionState::ConnectionLost;
			}
		}
		break;
	case LibRtc::PeerConnectionInterface::kIceConnectionClosed:
		ConnectionState = NewState;
		break;
	// Other states leave ConnectionState untouched, so a later failure is still judged by the last
	// state stored above.
	default:
		break;
	}
}

// Judges the route by the remote candidate alone: "relay" is a relayed connection, and any other
// type, such as "host" or "srflx", is a direct one.
void FRtcPeerConnection::HandleSelectedCandidatePair(const FString& RemoteCandidateType)
{
	const int32 NewType = RemoteCandidateType == FString(u"relay") ? QNV_NCT_RelayedConnection : QNV_NCT_DirectConnection;
	if (NewType == NetworkType)
	{
		return;
	}
	NetworkType = NewType;
	// If the sockets already know of the connection, a changed route is announced as a
	// reconnection, for example when direct turns into relayed. Otherwise the type is just stored,
	// and the next established notification carries it.
	if (LastNotifiedState.HasValue() && LastNotifiedState.Get() == ERtcPeerConnectionState::Connected && Peer.Acquire())
	{
		NotifyEstablished(QNV_CET_Reconnection);
	}
}

// Sends one notification per accepted socket and does nothing once the peer or the client is gone.
// LastNotifiedState is not touched here; the callers keep it up to date.
void FRtcPeerConnection::NotifyEstablished(int32 EstablishedType)
{
	const TStrongPtr<FRtcPeer> Owner = Peer.Acquire();
	if (!Owner || !Client)
	{
		return;
	}
	const FString Local = AbbreviateProductUserId(LocalUserId);
	const FString Remote = AbbreviateProductUserId(RemoteUserId);
	for (const FP2PSocketId& Socket : AcceptedSockets(*Owner))
	{
		const FString SocketText = Socket.ToLogString();
		QNV_LOG(LogQNVP2P, Log,
			u"Connection with peer established. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] ConnectionEstablishedType=[%s] NetworkType=[%s]",
			*Local, *Remote, *SocketText, EstablishedTypeName(EstablishedType), NetworkTypeName(NetworkType));
		QNV_LOG(LogQNVP2P, Log, u"Connection established. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] ConnectionType=[%s] NetworkType=[%s]",
			*Local, *Remote, *SocketText, EstablishedTypeName(EstablishedType), NetworkTypeName(NetworkType));
		Client->NotifyConnection(EP2PNotification::Established, LocalUserId, RemoteUserId, Socket, EstablishedType, NetworkType);
	}
}

void FRtcPeerConnection::NotifyInterrupted()
{
	// The strong reference keeps the peer alive while the client is called in the loop.
	const TStrongPtr<FRtcPeer> Owner = Peer.Acquire();
	if (!Owner || !Client)
	{
		return;
	}
	const FString Local = AbbreviateProductUserId(LocalUserId);
	const FString Remote = AbbreviateProductUserId(RemoteUserId);
	for (const FP2PSocketId& Socket : AcceptedSockets(*Owner))
	{
		const FString SocketText = Socket.ToLogString();
		QNV_LOG(LogQNVP2P, Log, u"Connection with peer interrupted. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local, *Remote,
			*SocketText);
		QNV_LOG(LogQNVP2P, Log, u"Connection interrupted. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local, *Remote, *SocketText);
		// An interruption has no established type or network type to report, so both are passed as
		// 0.
		Client->NotifyConnection(EP2PNotification::Interrupted, LocalUserId, RemoteUserId, Socket, 0, 0);
	}
}
} // namespace Zelk::Farlink
