// A remote user's peer and its connection, as the ticking thread keeps them: the log names of the
// states, the peer connection's time-outs and state, the per-socket connections with their session
// ids and route ids, and their acceptance and close. Sending is RtcPeerOutgoing.cpp's.
#include "P2P/RtcPeer.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "P2P/P2PClient.h"

#include "Misc/TraceScope.h"

namespace Zelk::Farlink
{
// The names are indexed by the numeric value of ERtcPeerConnectionState, so both must keep the
// same order. Values of 8 and above give an empty text instead of a read past the array.
const TCHAR* PeerConnectionStateName(uint8 State)
{
	static const TCHAR* const Names[] = {u"Disconnected", u"Initializing", u"Initialized", u"Signaling", u"Connecting", u"Connected",
		u"ConnectionLost", u"Disconnecting"};
	return State < 8 ? Names[State] : u"";
}

const TCHAR* SignalingStateName(int32 State)
{
	static const TCHAR* const Names[] = {u"Stable", u"HaveLocalOffer", u"HaveLocalPrAnswer", u"HaveRemoteOffer", u"HaveRemotePrAnswer",
		u"Closed"};
	return State >= 0 && State <= 5 ? Names[State] : u"Unknown";
}

const TCHAR* IceConnectionStateName(int32 State)
{
	static const TCHAR* const Names[] = {u"IceConnectionNew", u"IceConnectionChecking", u"IceConnectionConnected", u"IceConnectionCompleted",
		u"IceConnectionFailed", u"IceConnectionDisconnected", u"IceConnectionClosed", u"IceConnectionMax"};
	return State >= 0 && State <= 7 ? Names[State] : u"Unknown";
}

const TCHAR* IceGatheringStateName(int32 State)
{
	static const TCHAR* const Names[] = {u"IceGatheringNew", u"IceGatheringGathering", u"IceGatheringComplete"};
	return State >= 0 && State <= 2 ? Names[State] : u"Unknown";
}

const TCHAR* ClosedReasonName(int32 Reason)
{
	// The empty slot 6 has to stay: without it ConnectionFailed would move from 7 to 6, and each
	// later name with it.
	static const TCHAR* const Names[] = {u"Unknown", u"ClosedLocally", u"ClosedRemotely", u"TimedOut", u"TooManyConnections",
		u"InvalidMessage", u"", u"ConnectionFailed", u"ConnectionClosed", u"NegotiationError", u"UnexpectedError"};
	return Reason >= 0 && Reason <= 10 ? Names[Reason] : u"";
}

// Folds A-Z to lower case and lets the first difference decide; with none, the longer text is
// greater. For "ab" and "aC" it compares b with c and gives false, and true with the arguments
// swapped. Equal texts give false both ways.
bool TextGreaterCaseless(const FString& A, const FString& B)
{
	const auto Lower = [](TCHAR Char) { return Char >= u'A' && Char <= u'Z' ? static_cast<TCHAR>(Char - u'A' + u'a') : Char; };
	for (int32 Index = 0; Index < A.Len() && Index < B.Len(); ++Index)
	{
		const TCHAR Left = Lower((*A)[Index]);
		const TCHAR Right = Lower((*B)[Index]);
		if (Left != Right)
		{
			return Left > Right;
		}
	}
	return A.Len() > B.Len();
}

// The side whose id text is greater becomes the connection owner. Both sides make the same
// comparison with the arguments swapped, so for ids that differ by more than letter case exactly
// one side gets true; a null id gives false. The time-outs are copied from the globals here, so a
// later store to a global does not alter this connection's copy.
FRtcPeerConnection::FRtcPeerConnection(QNV_ProductUserId InLocalUserId, QNV_ProductUserId InRemoteUserId, FP2PClient* InClient,
	const TStrongPtr<FP2PPacketQueueInfo>& Accounting)
	: LocalUserId(InLocalUserId)
	, RemoteUserId(InRemoteUserId)
	, Client(InClient)
	, bIsConnectionOwner(InLocalUserId && InRemoteUserId
		  && TextGreaterCaseless(ProductUserIdToString(InLocalUserId), ProductUserIdToString(InRemoteUserId)))
	, ConnectionEstablishedTimeoutSeconds(GConnectionEstablishedTimeoutSeconds.load(std::memory_order_relaxed))
	, ConnectionInterruptedTimeoutSeconds(GConnectionInterruptedTimeoutSeconds.load(std::memory_order_relaxed))
	, ConnectionSignalingRestartTimeoutSeconds(GConnectionSignalingRestartTimeoutSeconds.load(std::memory_order_relaxed))
	, Proxy(MakeStrong<FRtcPeerConnectionAsyncProxy>(Accounting))
{
	Proxy->SetSelf(Proxy);
}

// Has to run once a strong share exists, as callbacks reach this object through Self. Without a
// client the proxy gets no platform or poster, and its posts to either thread are dropped.
void FRtcPeerConnection::SetSelf(const TStrongPtr<FRtcPeerConnection>& InSelf)
{
	Self = InSelf;
	if (Client)
	{
		Proxy->SetOwner(Client->GetPlatform(), Self, LocalUserId, RemoteUserId, Client->GetSignalingPoster());
	}
}

// Closes on the first time-out that has run out, which also ends the user's sessions. Signalling
// and connecting share one limit counted from SignalingStartTime, a lost connection has its own,
// and a requested restart has a third that is checked without regard to the state.
void FRtcPeerConnection::Tick(double Now)
{
	FTraceScope Scope("Zelk::Farlink::FRtcPeerConnection::Tick");
	const TStrongPtr<FRtcPeerConnection> Keep = Self.Acquire();
	const auto Expired = [Now](const TMaybe<double>& Start, int32 Timeout) {
		// A time-out of 0 switches the check off, and an unset start does not expire. A start of
		// 100.0 with a time-out of 15 expires at 115.0 exactly.
		return Timeout != 0 && Start.HasValue() && Now >= Start.Get() + Timeout;
	};
	if ((State == ERtcPeerConnectionState::Signaling || State == ERtcPeerConnectionState::Connecting)
		&& Expired(SignalingStartTime, ConnectionEstablishedTimeoutSeconds))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to establish connection with peer after %d seconds. %s", ConnectionEstablishedTimeoutSeconds,
			*Describe());
		ClosePeerConnection(QNV_CCR_TimedOut, true);
		return;
	}
	if (State == ERtcPeerConnectionState::ConnectionLost && Expired(ConnectionLostTime, ConnectionInterruptedTimeoutSeconds))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to reestablish connection with peer after %d seconds. %s", ConnectionInterruptedTimeoutSeconds,
			*Describe());
		ClosePeerConnection(QNV_CCR_TimedOut, true);
		return;
	}
	if (State == ERtcPeerConnectionState::Connected)
	{
		Proxy->KickOutgoingFrames();
	}
	if (Expired(RenegotiationStartTime, ConnectionSignalingRestartTimeoutSeconds))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to restart connection signaling with peer after %d seconds. %s",
			ConnectionSignalingRestartTimeoutSeconds, *Describe());
		ClosePeerConnection(QNV_CCR_NegotiationFailed, true);
	}
}

FRtcPeerConnection::FRtcPeerConnection(const TStrongPtr<FP2PPacketQueueInfo>& Accounting)
	: FRtcPeerConnection(nullptr, nullptr, nullptr, Accounting)
{
}

// Does nothing when the state is not the expected one, so a late completion cannot overwrite a
// state that has moved on: the step from Initializing to Initialized is skipped if a close has set
// Disconnecting meanwhile.
void FRtcPeerConnection::ChangeState(ERtcPeerConnectionState NewState, TMaybe<ERtcPeerConnectionState> ExpectedState)
{
	if (NewState == State || (ExpectedState.HasValue() && ExpectedState.Get() != State))
	{
		return;
	}
	QNV_LOG(LogQNVP2P, Verbose, u"PeerConnection changing state. %s NewState=[%s] ExpectedState[%s]", *Describe(),
		PeerConnectionStateName(static_cast<uint8>(NewState)),
		ExpectedState.HasValue() ? PeerConnectionStateName(static_cast<uint8>(ExpectedState.Get())) : u"<Unset>");
	State = NewState;
}

// The proxy's flag counts as closing too, because CreatePeerConnection is refused until the
// destruction has been answered on the ticking thread.
bool FRtcPeerConnection::IsClosedOrClosing() const
{
	return State == ERtcPeerConnectionState::Disconnected || State == ERtcPeerConnectionState::Disconnecting
		|| Proxy->bDestroyInFlight.load(std::memory_order_relaxed);
}

FString FRtcPeerConnection::Describe() const
{
	const FString Session = SessionGuid.IsValid() ? SessionGuid.ToString(EGlobalIdFormat::Base64Url22) : FString(u"<Unset>");
	return FString::Printf(u"LocalUserId=[%s] RemoteUserId=[%s] SessionGuid=[%s] State=[%s] SignalingState=[%s] ConnectionState=[%s]",
		*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *Session,
		PeerConnectionStateName(static_cast<uint8>(State)), SignalingStateName(SignalingState), IceConnectionStateName(ConnectionState));
}

bool FRtcPeerConnection::SendSignal(EP2PSignalingMessageType Type, const FString& Payload) const
{
	if (!SessionGuid.IsValid() || !Client)
	{
		return false;
	}
	return Client->SendSignalMessage(LocalUserId, RemoteUserId, Type, SessionGuid, Payload);
}

// InPeer must not be null. The accounting is copied from it so that the destructor can settle the
// waiting packets even when the peer is already gone.
FRtcPeerConnectionInfo::FRtcPeerConnectionInfo(const TStrongPtr<FRtcPeer>& InPeer, const FP2PSocketId& InSocketId,
	const FGlobalId& InSessionGuid)
	: Peer(InPeer)
	, LocalUserId(InPeer->LocalUserId)
	, RemoteUserId(InPeer->RemoteUserId)
	, SocketId(InSocketId)
	, SessionGuid(InSessionGuid)
	, PacketQueueAccounting(InPeer->PacketQueueAccounting)
{
}

// Runs when the last share goes, which can be later than the removal from the peer's maps: whoever
// still holds the connection keeps its route ids taken. If the peer can no longer be pinned, the
// ids are left alone.
FRtcPeerConnectionInfo::~FRtcPeerConnectionInfo()
{
	// Route ids go back to the peer for reuse; what waited to be sent is no longer counted.
	if (const TStrongPtr<FRtcPeer> Pinned = Peer.Acquire())
	{
		if (LocalRouteId.HasValue())
		{
			Pinned->ReleaseRouteId(LocalRouteId.Get());
		}
		if (RemoteRouteId.HasValue())
		{
			Pinned->RemoteRoutes.Remove(RemoteRouteId.Get());
		}
	}
	for (const FP2POutgoingPacket& Packet : PendingOutgoingPackets)
	{
		PacketQueueAccounting->ReleaseOutgoing(1, Packet.Data.Num() + OutgoingPacketOverhead);
	}
}

FRtcPeer::FRtcPeer(QNV_ProductUserId InLocalUserId, QNV_ProductUserId InRemoteUserId, const TStrongPtr<FP2PPacketQueueInfo>& Accounting,
	const TStrongPtr<FP2PHeartbeatData>& InStatistics, FP2PClient* InClient, int32 InAcceptanceTimeoutSeconds)
	: LocalUserId(InLocalUserId)
	, RemoteUserId(InRemoteUserId)
	, PeerConnection(MakeStrong<FRtcPeerConnection>(InLocalUserId, InRemoteUserId, InClient, Accounting))
	, PacketQueueAccounting(Accounting)
	, Statistics(InStatistics)
	, Client(InClient)
	, AcceptanceTimeoutSeconds(InAcceptanceTimeoutSeconds)
{
	// Gives the peer connection its own share and, with a client, connects its proxy. The peer's
	// own Self is not set here, yet CreateConnection depends on it.
	PeerConnection->SetSelf(PeerConnection);
}

FRtcPeer::~FRtcPeer()
{
	// The next heartbeat still counts this remote user.
	if (Statistics)
	{
		Statistics->RemovedPeerUsers.AddUnique(RemoteUserId);
	}
}

TStrongPtr<FRtcPeerConnectionInfo> FRtcPeer::FindConnectionBySocket(const FP2PSocketId& SocketId) const
{
	const TStrongPtr<FRtcPeerConnectionInfo>* Connection = FindConnectionEntry(SocketId);
	return Connection ? *Connection : TStrongPtr<FRtcPeerConnectionInfo>();
}

// Goes from socket to session id and from there to the connection. The result points into
// Connections and holds only until that map next changes; to keep a connection longer, take the
// strong share, as FindConnectionBySocket does.
const TStrongPtr<FRtcPeerConnectionInfo>* FRtcPeer::FindConnectionEntry(const FP2PSocketId& SocketId) const
{
	const FGlobalId* Guid = SocketSessions.Find(SocketId);
	return Guid ? Connections.Find(*Guid) : nullptr;
}

const TStrongPtr<FRtcPeerConnectionInfo>* FRtcPeer::FindSendRoute(const FP2PSocketId& SocketId)
{
	// The same socket under the maps' own equality is the same entry: the maps have not changed
	// since it was found. The same bytes, as a game sends them, need no caseless walk of the name.
	if (SendRouteEntry && (SendRouteSocket.SameBytes(SocketId) || SendRouteSocket == SocketId))
	{
		return SendRouteEntry;
	}
	const TStrongPtr<FRtcPeerConnectionInfo>* Entry = FindConnectionEntry(SocketId);
	// A miss is not remembered, so a connection added later is found by the next call.
	if (Entry)
	{
		SendRouteSocket = SocketId;
		SendRouteEntry = Entry;
	}
	return Entry;
}

TMaybe<FGlobalId> FRtcPeer::FindSessionGuidBySocket(const FP2PSocketId& SocketId) const
{
	const FGlobalId* Guid = SocketSessions.Find(SocketId);
	return Guid ? TMaybe<FGlobalId>(*Guid) : TMaybe<FGlobalId>();
}

bool FRtcPeer::IsSocketOpenLocally(const FP2PSocketId& SocketId) const
{
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = FindConnectionBySocket(SocketId);
	return Connection && Connection->IsOpenLocally();
}

// Self must be set, as the new connection reads its ids from the acquired peer. Flags and route
// ids are left to the callers, AddConnection and AcceptConnectionLocally.
TStrongPtr<FRtcPeerConnectionInfo> FRtcPeer::CreateConnection(const FP2PSocketId& SocketId, const FGlobalId& SessionGuid)
{
	TStrongPtr<FRtcPeerConnectionInfo> Connection = MakeStrong<FRtcPeerConnectionInfo>(Self.Acquire(), SocketId, SessionGuid);
	Connection->AcceptanceTimeoutSeconds = AcceptanceTimeoutSeconds;
	Connection->CreationTime = Client ? Client->Now() : 0.0;
	// The remembered entry points into Connections, and adding to the map may move what it points
	// at, so it is dropped before the change.
	ForgetSendRoute();
	SocketSessions.Put(SocketId, SessionGuid);
	Connections.Put(SessionGuid, Connection);
	return Connection;
}

// Finds or creates the connection, gets it a route id and tells the remote side. A repeated call
// for a socket already open returns the same connection and sends nothing. Null means that the
// connection was closed again, for want of a route id or because the message could not be sent.
TStrongPtr<FRtcPeerConnectionInfo> FRtcPeer::AcceptConnectionLocally(const FP2PSocketId& SocketId)
{
	TStrongPtr<FRtcPeerConnectionInfo> Connection = FindConnectionBySocket(SocketId);
	if (!Connection)
	{
		Connection = CreateConnection(SocketId, FGlobalId::NewGuid());
	}
	if (Connection->IsOpenLocally())
	{
		return Connection;
	}
	if (Client)
	{
		Client->RecordConnectionStarted(*Connection);
	}
	// A route id that the connection already has is kept, so another attempt does not use up a
	// second one.
	const TMaybe<uint8> RouteId = Connection->LocalRouteId.HasValue() ? Connection->LocalRouteId : TakeRouteId();
	if (!RouteId.HasValue())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Unable to create connection, there are no unused channels. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *SocketId.ToLogString());
		CloseConnection(Connection->SessionGuid, false, QNV_CCR_TooManyConnections);
		return TStrongPtr<FRtcPeerConnectionInfo>();
	}
	// An answer needs both the remote's acceptance and its route id. If either is missing, this
	// side sends a request instead and the peer connection is not started yet.
	const bool bAnswer = (Connection->Flags & FRtcPeerConnectionInfo::AcceptedRemotely) != 0 && Connection->RemoteRouteId.HasValue();
	FP2PConnectionPayload Handshake;
	Handshake.MinimumApiVersion = 3;
	Handshake.MaximumApiVersion = 4;
	Handshake.SocketName = SocketId.ToLogString();
	Handshake.RouteId = RouteId.Get();
	const FString Payload = Handshake.ToJson(!bAnswer);
	const bool bSent = Client && Client->SendSignalMessage(LocalUserId, RemoteUserId, bAnswer ? EP2PSignalingMessageType::AcceptConnection
																								: EP2PSignalingMessageType::RequestConnection,
														Connection->SessionGuid, Payload);
	if (!bSent)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Unable to create new connection, unable to send signaling message. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *SocketId.ToLogString());
		// The id goes back with the connection only once it is the connection's.
		Connection->LocalRouteId = RouteId;
		CloseConnection(Connection->SessionGuid, false, QNV_CCR_NegotiationFailed);
		return TStrongPtr<FRtcPeerConnectionInfo>();
	}
	// Set only after the message has gone out, so a failed send leaves no mark of acceptance.
	// Client needs no test from here on, because bSent is false without one.
	Connection->Flags |= FRtcPeerConnectionInfo::AcceptedLocally;
	Connection->LocalRouteId = RouteId;
	Connection->AcceptanceStartTime = Client->Now();
	if (bAnswer)
	{
		StartAcceptedConnection(Connection);
	}
	return Connection;
}

void FRtcPeer::StartAcceptedConnection(const TStrongPtr<FRtcPeerConnectionInfo>& Connection)
{
	// A peer connection already in use keeps serving the session it has.
	if (!PeerConnection->IsClosedOrClosing())
	{
		return;
	}
	const TStrongPtr<FRtcPeerConnection> Keep = PeerConnection;
	RetiredSessionGuid = FGlobalId();
	// The id comes first, as assigning one where there was none can already begin the creation
	// that the start relies on.
	PeerConnection->AssignSessionGuid(Connection->SessionGuid);
	PeerConnection->PeerVersion = Connection->NegotiatedApiVersion;
	PeerConnection->StartConnection();
}

// Ends one session: tells the remote if asked, takes it out of both maps, decides what becomes of
// the peer connection and notifies the client last. An unknown id is only logged, so a second
// close of the same session does nothing more.
void FRtcPeer::CloseConnection(const FGlobalId& SessionGuid, bool bSendLeave, int32 Reason)
{
	// The copied share keeps the connection alive after its removal from the map, as its socket is
	// still read at the end.
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = Connections.FindCopy(SessionGuid);
	if (!Connection)
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Attempted to leave session that we do not belong to. LocalUserId=[%s] RemoteUserId=[%s] SessionGuid=[%s]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *SessionGuid.ToString(EGlobalIdFormat::Base64Url22));
		return;
	}
	const bool bWasOpen = Connection->IsOpenLocally();
	if (bWasOpen && bSendLeave && Client)
	{
		Client->SendSignalMessage(LocalUserId, RemoteUserId, EP2PSignalingMessageType::LeaveConnection, SessionGuid, FString(u"{\"v\":1}"));
	}
	ForgetSendRoute();
	Connections.Remove(SessionGuid);
	if (Client)
	{
		Client->RecordConnectionEnd(*Connection, Reason);
	}
	SocketSessions.Remove(Connection->SocketId);
	// The peer connection served this session: another accepted one takes it over, or it closes.
	const TStrongPtr<FRtcPeerConnection> Link = PeerConnection;
	// Only the session whose id the peer connection carries matters to it. With sessions 1 and 2
	// open and the id of 1 in use, closing 2 leaves it alone, while closing 1 passes it to 2 if
	// that one is accepted, and closes it otherwise.
	if (!Link->IsClosedOrClosing() && Link->SessionGuid == SessionGuid)
	{
		const TStrongPtr<FRtcPeerConnectionInfo>* First = nullptr;
		for (const auto& Entry : Connections)
		{
			First = &Entry.Value;
			break;
		}
		if (First && (*First)->IsAccepted())
		{
			QNV_LOG(LogQNVP2P, Log, u"Using new Session ID for connection with peer. RemoteUserId=[%s] OldSessionGuid=[%s] NewSessionGuid=[%s]",
				*AbbreviateProductUserId(RemoteUserId), *SessionGuid.ToString(EGlobalIdFormat::Base64Url22),
				*(*First)->SessionGuid.ToString(EGlobalIdFormat::Base64Url22));
			Link->AssignSessionGuid((*First)->SessionGuid);
			RetiredSessionGuid = SessionGuid;
		}
		else
		{
			RetiredSessionGuid = FGlobalId();
			QNV_LOG(LogQNVP2P, Log, u"Closing connection with peer, as there are no longer any accepted connections. RemoteUserId=[%s]",
				*AbbreviateProductUserId(RemoteUserId));
			// Closed before the id is cleared, so the log still shows the session. Once the id is
			// empty, the next one assigned counts as a first and can begin a new creation. The
			// false keeps the peer connection from calling back to end the other sessions.
			Link->ClosePeerConnection(Reason, false);
			Link->AssignSessionGuid(FGlobalId());
		}
	}
	if (bWasOpen && Client)
	{
		Client->NotifyConnectionClosed(LocalUserId, RemoteUserId, Connection->SocketId, Reason);
	}
}

void FRtcPeer::CloseAllConnections(int32 Reason)
{
	const TStrongPtr<FRtcPeerConnection> Keep = PeerConnection;
	if (!PeerConnection->IsClosedOrClosing())
	{
		// Closed first, so that CloseConnection finds it closing and does not pass it from one
		// session to the next while they all end.
		PeerConnection->ClosePeerConnection(Reason, false);
	}
	// The ids are copied out because CloseConnection removes entries from the map walked here.
	TArray<FGlobalId> Ids;
	for (const auto& Entry : Connections)
	{
		Ids.Add(Entry.Key);
	}
	for (const FGlobalId& Id : Ids)
	{
		CloseConnection(Id, true, Reason);
	}
}

void FRtcPeer::Tick(double Now, TArray<FP2PSocketId>& OutTimedOut)
{
	FTraceScope Scope("Zelk::Farlink::FRtcPeer::Tick");
	PeerConnection->Tick(Now);
	// Expired connections are gathered first, since removing them changes the map being walked. An
	// acceptance begun at 50.0 with a time-out of 30 is gathered from 80.0 on; a time-out of 0 or
	// an unset start leaves it out.
	TArray<TStrongPtr<FRtcPeerConnectionInfo>> TimedOut;
	for (const auto& Entry : Connections)
	{
		const FRtcPeerConnectionInfo& Connection = *Entry.Value;
		if (!Connection.IsAccepted() && Connection.AcceptanceTimeoutSeconds != 0 && Connection.AcceptanceStartTime.HasValue()
			&& Now - Connection.AcceptanceStartTime.Get() >= Connection.AcceptanceTimeoutSeconds)
		{
			TimedOut.Add(Entry.Value);
		}
	}
	for (const TStrongPtr<FRtcPeerConnectionInfo>& Connection : TimedOut)
	{
		// A silent one goes without an end record and without an entry in OutTimedOut, so the
		// caller does not hear of it.
		if (Connection->bExpiresSilently)
		{
			QNV_LOG(LogQNVP2P, Verbose, u"Removing connection request that was not taken. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *Connection->SocketId.ToLogString());
			RemoveConnection(Connection->SessionGuid);
			continue;
		}
		if (Client)
		{
			Client->RecordConnectionEnd(*Connection, QNV_CCR_TimedOut);
		}
		QNV_LOG(LogQNVP2P, Warning, u"Removing connection that has timed out. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] SessionGuid=[%s]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *Connection->SocketId.ToLogString(),
			*Connection->SessionGuid.ToString(EGlobalIdFormat::Base64Url22));
		OutTimedOut.Add(Connection->SocketId);
		ForgetSendRoute();
		SocketSessions.Remove(Connection->SocketId);
		Connections.Remove(Connection->SessionGuid);
	}
	DrainPendingOutgoingPackets();
}

// Registers a connection with flags and route ids as given; no id is taken from the pool and
// nothing is sent. The RemoteRoutes entry leads from the remote's id to the session and is removed
// by the connection's destructor.
TStrongPtr<FRtcPeerConnectionInfo> FRtcPeer::AddConnection(const FP2PSocketId& SocketId, const FGlobalId& SessionGuid, uint8 Flags,
	TMaybe<uint8> LocalRouteId, TMaybe<uint8> RemoteRouteId)
{
	TStrongPtr<FRtcPeerConnectionInfo> Connection = CreateConnection(SocketId, SessionGuid);
	Connection->Flags = Flags;
	Connection->LocalRouteId = LocalRouteId;
	Connection->RemoteRouteId = RemoteRouteId;
	if (RemoteRouteId.HasValue())
	{
		RemoteRoutes.Put(RemoteRouteId.Get(), SessionGuid);
	}
	return Connection;
}

// Takes a connection out of both maps without a signal, a record or a notice, and leaves the peer
// connection alone. CloseConnection is the one that does all of that.
void FRtcPeer::RemoveConnection(const FGlobalId& SessionGuid)
{
	TStrongPtr<FRtcPeerConnectionInfo> Connection = Connections.FindCopy(SessionGuid);
	if (!Connection)
	{
		return;
	}
	ForgetSendRoute();
	Connections.Remove(SessionGuid);
	SocketSessions.Remove(Connection->SocketId);
}

// Hands out returned ids first, in the order they came back, and fresh ones from NextRouteId only
// when the ring is empty. The result is empty once the fresh ones have run out as well.
TMaybe<uint8> FRtcPeer::TakeRouteId()
{
	const uint32 Read = FreeReadIndex.load(std::memory_order_acquire);
	if (Read != FreeWriteIndex.load(std::memory_order_acquire))
	{
		const uint8 RouteId = FreeRouteIds[Read];
		// The mask stands in for a modulo and needs MaxRouteIds to be a power of two: in a ring of
		// 8, index 7 goes on to (7 + 1) & 7 = 0. The slot is read before the index moves, because
		// afterwards it may be overwritten.
		FreeReadIndex.store((Read + 1) & (MaxRouteIds - 1), std::memory_order_release);
		UsedRouteIds.Add(RouteId);
		return RouteId;
	}
	if (NextRouteId >= MaxRouteIds)
	{
		return TMaybe<uint8>();
	}
	const uint8 RouteId = NextRouteId++;
	UsedRouteIds.Add(RouteId);
	return RouteId;
}

// An id that is not in use is ignored, so releasing one twice cannot put it in the ring twice and
// give it to two connections.
void FRtcPeer::ReleaseRouteId(uint8 RouteId)
{
	if (!UsedRouteIds.RemoveSingle(RouteId))
	{
		return;
	}
	const uint32 Write = FreeWriteIndex.load(std::memory_order_acquire);
	const uint32 Next = (Write + 1) & (MaxRouteIds - 1);
	// One slot stays empty: a ring that is full does not take the id, which is then never reused.
	if (Next == FreeReadIndex.load(std::memory_order_acquire))
	{
		return;
	}
	// The slot is written before the index is published, so a reader that sees the new index also
	// sees the id.
	FreeRouteIds[Write] = RouteId;
	FreeWriteIndex.store(Next, std::memory_order_release);
}
} // namespace Zelk::Farlink
