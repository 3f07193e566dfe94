// What a peer does with its remote user's signals: the two halves of the connection handshake,
// the leave message, and the checks that the negotiation's signals pass before the peer connection
// takes them.
#include "P2P/RtcPeer.h"

#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "P2P/P2PClient.h"
#include "P2P/P2PLocalPlayerState.h"

namespace Zelk::Farlink
{
namespace
{
// The default for a remote user that states no range, too: NegotiateApiVersion and the refusal
// logs put 3 in place of a missing minimum or maximum.
constexpr int32 LocalMinimumApiVersion = 3;
constexpr int32 LocalMaximumApiVersion = 4;
// Received payloads carry session descriptions and addresses: no log line shows them.
constexpr const TCHAR* Redacted = u"<Redacted>";

// Renders a session id for the log lines; lookups and signals use the whole FGlobalId.
FString Short(const FGlobalId& Guid)
{
	return Guid.ToString(EGlobalIdFormat::Base64Url22);
}

// The payload as an object with an integer "v"; false when it is not.
bool ReadVersioned(const FString& Text, TStrongPtr<FJsonObject>& Object, int64& Version)
{
	// The && chain sets the order: Object is dereferenced for "v" after TryGetAlternative4 has
	// filled it, and callers may use Object and Version after a true result. The version's value
	// is left to the caller to judge.
	FJsonVariant Root;
	return !Text.IsEmpty() && ParseJsonText(Text, Root) && FJsonVariant::TryGetAlternative4(Root, Object)
		&& JsonReadInt64(JsonObjectGetField(*Object, u"v"), Version);
}
} // namespace

// Tests whether the two ranges overlap and takes the highest version both have. A remote 4-6
// passes (4 <= 4, 6 >= 3) and gives min(6, 4) = 4; a remote 1-3 gives 3; a remote 5-7 fails on its
// minimum. The result is stored in the connection, so a new record needs its own call.
bool FRtcPeer::NegotiateApiVersion(FRtcPeerConnectionInfo& Connection, const TMaybe<int32>& RemoteMinimum, const TMaybe<int32>& RemoteMaximum)
{
	const int32 Minimum = RemoteMinimum.HasValue() ? RemoteMinimum.Get() : LocalMinimumApiVersion;
	// A missing maximum counts as 3, not 4: a remote user that sends neither bound is taken as 3-3
	// and gets version 3.
	const int32 Maximum = RemoteMaximum.HasValue() ? RemoteMaximum.Get() : LocalMinimumApiVersion;
	if (Minimum <= LocalMaximumApiVersion && Maximum >= LocalMinimumApiVersion)
	{
		Connection.NegotiatedApiVersion = std::min(Maximum, LocalMaximumApiVersion);
		return true;
	}
	// Cleared so that a record which had agreed on a version before does not keep it after a
	// refusal.
	Connection.NegotiatedApiVersion.Unset();
	return false;
}

// Records the remote half of the handshake, from a request as well as from an accept. It restarts
// the acceptance time, so a wait that began with an unanswered invitation does not count against
// the connection now.
void FRtcPeer::SetRemoteRoute(FRtcPeerConnectionInfo& Connection, uint8 RouteId)
{
	Connection.Flags |= FRtcPeerConnectionInfo::AcceptedRemotely;
	Connection.RemoteRouteId = RouteId;
	Connection.AcceptanceStartTime = Client ? Client->Now() : 0.0;
	// Undoes the mark that HandleRequestConnection sets on a request without listeners, now that
	// the request is being taken up.
	Connection.bExpiresSilently = false;
}

// Builds both halves of the handshake: bAccept picks the message type, and its inverse tells
// ToJson that this is a request, matching the flag that the two handlers pass to Read. False means
// there was no client or the send failed, and the caller decides what to close.
bool FRtcPeer::SendHandshake(const FRtcPeerConnectionInfo& Connection, bool bAccept)
{
	FP2PConnectionPayload Handshake;
	Handshake.MinimumApiVersion = LocalMinimumApiVersion;
	Handshake.MaximumApiVersion = LocalMaximumApiVersion;
	// This text travels in the payload, so a change to what ToLogString returns changes the
	// message too, not just the logs.
	Handshake.SocketName = Connection.SocketId.ToLogString();
	Handshake.RouteId = Connection.LocalRouteId.HasValue() ? Connection.LocalRouteId.Get() : 0;
	return Client
		&& Client->SendSignalMessage(LocalUserId, RemoteUserId,
			bAccept ? EP2PSignalingMessageType::AcceptConnection : EP2PSignalingMessageType::RequestConnection, Connection.SessionGuid,
			Handshake.ToJson(!bAccept));
}

// Sorts a signal by type. Handshake halves go to their own handlers, a leave message is checked
// and carried out here, and the four negotiation types share one set of checks before they reach
// the peer connection.
void FRtcPeer::HandleIncomingSignal(const FGlobalId& SessionGuid, EP2PSignalingMessageType Type, const FString& PayloadText)
{
	// Held: a close below may remove the last connection, and the client then the peer.
	const TStrongPtr<FRtcPeer> Pinned = Self.Acquire();
	switch (Type)
	{
	case EP2PSignalingMessageType::RequestConnection:
		HandleRequestConnection(SessionGuid, PayloadText);
		return;
	case EP2PSignalingMessageType::LeaveConnection:
	{
		TStrongPtr<FJsonObject> Object;
		int64 Version = 0;
		if (!ReadVersioned(PayloadText, Object, Version))
		{
			QNV_LOG(LogQNVP2P, Warning, u"Received malformed leave connection message. Payload=[%s]", Redacted);
			return;
		}
		// Malformed means no readable "v"; a readable "v" other than 1 is invalid. Either way the
		// message is dropped and the session stays open.
		if (Version != 1)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Received invalid leave connection message. Payload=[%s]", Redacted);
			return;
		}
		CloseConnection(SessionGuid, false, QNV_CCR_ClosedRemotely);
		return;
	}
	case EP2PSignalingMessageType::AcceptConnection:
		HandleAcceptConnection(SessionGuid, PayloadText);
		return;
	case EP2PSignalingMessageType::ConnectionOffer:
	case EP2PSignalingMessageType::ConnectionAnswer:
	case EP2PSignalingMessageType::ConnectionCandidateAddresses:
	case EP2PSignalingMessageType::ConnectionRenegotiate:
		CheckNegotiationSignal(SessionGuid, Type, PayloadText);
		return;
	// Acknowledgements have no handling here: they leave the switch and end at the Fatal line, as
	// does a value that matches no case. They must be dealt with before this call.
	case EP2PSignalingMessageType::AcknowledgeMessages:
		break;
	}
	QNV_LOG(LogQNVP2P, Fatal, u"Received unhandled signal message %s (%d)", SignalingMessageTypeText(Type), static_cast<int32>(Type));
}

// Settles first which session id the socket goes by, then what to do with the invitation. By the
// time the route is stored, the connection found, swapped or created carries the received
// SessionGuid; the branch that keeps our own id returns earlier. A socket open on our side is
// answered at once, otherwise the listeners are told.
void FRtcPeer::HandleRequestConnection(const FGlobalId& SessionGuid, const FString& PayloadText)
{
	const FString Local = AbbreviateProductUserId(LocalUserId);
	const FString Remote = AbbreviateProductUserId(RemoteUserId);
	FP2PConnectionPayload Payload;
	switch (FP2PConnectionPayload::Read(PayloadText, true, Payload))
	{
	case FP2PConnectionPayload::EReadResult::Malformed:
		QNV_LOG(LogQNVP2P, Warning, u"Received malformed connection invitation. LocalUserId=[%s] RemoteUserId=[%s] Payload=[%s]", *Local, *Remote,
			Redacted);
		return;
	case FP2PConnectionPayload::EReadResult::Invalid:
		QNV_LOG(LogQNVP2P, Warning, u"Received invalid connection invitation. LocalUserId=[%s] RemoteUserId=[%s] Payload=[%s]", *Local, *Remote,
			Redacted);
		return;
	case FP2PConnectionPayload::EReadResult::Valid:
		break;
	}
	const FP2PSocketId SocketId = Payload.SocketId();
	// Fills in the same defaults as NegotiateApiVersion, so the logged range is the one that was
	// tested.
	const auto RefuseVersions = [&] {
		QNV_LOG(LogQNVP2P, Warning,
			u"Connection request failed, we do not support the P2P API Versions presented by the remote user. LocalUserId=[%s] RemoteUserId=[%s] LocallySupportedApiVersions=[%u-%u] RemoteSupportedApiVersions=[%u-%u]",
			*Local, *Remote, LocalMinimumApiVersion, LocalMaximumApiVersion,
			static_cast<uint32>(Payload.MinimumApiVersion.HasValue() ? Payload.MinimumApiVersion.Get() : LocalMinimumApiVersion),
			static_cast<uint32>(Payload.MaximumApiVersion.HasValue() ? Payload.MaximumApiVersion.Get() : LocalMinimumApiVersion));
	};
	// A socket new to us, or one whose invitation we dropped for the received id: the connection
	// is made under the received id.
	const auto CreateUnderReceivedId = [&]() -> TStrongPtr<FRtcPeerConnectionInfo> {
		// Created before the versions are compared, because the agreed version is stored in the
		// record. A refusal therefore has to close it again, and the empty pointer tells the
		// caller to stop.
		TStrongPtr<FRtcPeerConnectionInfo> Created = CreateConnection(SocketId, SessionGuid);
		if (!NegotiateApiVersion(*Created, Payload.MinimumApiVersion, Payload.MaximumApiVersion))
		{
			RefuseVersions();
			CloseConnection(SessionGuid, false, QNV_CCR_NegotiationFailed);
			return TStrongPtr<FRtcPeerConnectionInfo>();
		}
		if (PeerConnection)
		{
			PeerConnection->PeerVersion = Created->NegotiatedApiVersion;
		}
		return Created;
	};

	// Set when the id is swapped but acted on at the end, after the accept has gone out and the
	// connection has been started.
	bool bRestart = false;
	// Looked up by socket, not by session id: when both users open the same socket at once, each
	// has made up its own id for it.
	TStrongPtr<FRtcPeerConnectionInfo> Connection = FindConnectionBySocket(SocketId);
	if (!Connection)
	{
		Connection = CreateUnderReceivedId();
		if (!Connection)
		{
			return;
		}
	}
	else
	{
		// Negotiated again on each request, as the remote user may now state another range. A
		// refusal closes the record under its own id, which may differ from the received one.
		if (!NegotiateApiVersion(*Connection, Payload.MinimumApiVersion, Payload.MaximumApiVersion))
		{
			RefuseVersions();
			CloseConnection(Connection->SessionGuid, false, QNV_CCR_NegotiationFailed);
			return;
		}
		// A repeated invitation with the id we already hold skips all of this and goes on to the
		// listener check.
		if (!(Connection->SessionGuid == SessionGuid))
		{
			const FGlobalId Existing = Connection->SessionGuid;
			QNV_LOG(LogQNVP2P, Log,
				u"Received invitation for new Session ID for Socket ID we already know about. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] ExistingSessionGuid=[%s] NewSessionGuid=[%s]",
				*Local, *Remote, *SocketId.ToLogString(), *Short(Existing), *Short(SessionGuid));
			// Both sides compare the same two texts in opposite order, so they agree without
			// another message. If our text is "0002" and theirs "0001", this is true here and
			// false there: we keep our id and they move to it.
			const bool bLocalGreater = TextGreaterCaseless(ProductUserIdToString(LocalUserId), ProductUserIdToString(RemoteUserId));
			if (Connection->IsOpenLocally() && !bLocalGreater)
			{
				// Both sides invented an id: the greater user's id wins, and it is theirs.
				QNV_LOG(LogQNVP2P, Log, u"Swapping to new Session ID. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] NewSessionGuid=[%s]", *Local,
					*Remote, *SocketId.ToLogString(), *Short(SessionGuid));
				ForgetSendRoute();
				// Both maps must follow the id: Connections finds the record by session and
				// SocketSessions gives the session of a socket. The record survives the removal
				// because Connection still holds it.
				Connections.Remove(Existing);
				Connection->SessionGuid = SessionGuid;
				Connections.Put(SessionGuid, Connection);
				SocketSessions.Put(SocketId, SessionGuid);
				if (PeerConnection)
				{
					// The peer connection's signals (the restart below among them) go under the kept id.
					PeerConnection->AssignSessionGuid(SessionGuid);
					PeerConnection->PeerVersion = Connection->NegotiatedApiVersion;
				}
				// A restart is asked for from version 4 on; with version 3 the id is swapped and
				// the peer connection runs on.
				bRestart = Connection->NegotiatedApiVersion.HasValue() && Connection->NegotiatedApiVersion.Get() >= 4;
			}
			else if (Connection->IsOpenLocally())
			{
				// Our id stands and the received one is not taken over. If the remote user had
				// already accepted our session, our request is sent again under our id; if not,
				// nothing is sent here, and the remote side moves to our id by the same comparison
				// when our request reaches it.
				if ((Connection->Flags & FRtcPeerConnectionInfo::AcceptedRemotely) != 0 && Connection->RemoteRouteId.HasValue())
				{
					QNV_LOG(LogQNVP2P, Log,
						u"Sending connection invitation for an existing Session ID, ignoring incoming invitation and resending existing session. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] OurSessionGuid=[%s] TheirSessionGuid=[%s]",
						*Local, *Remote, *SocketId.ToLogString(), *Short(Existing), *Short(SessionGuid));
					if (!SendHandshake(*Connection, false))
					{
						QNV_LOG(LogQNVP2P, Warning,
							u"Failed to send signal message during connection invitation. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local, *Remote,
							*SocketId.ToLogString());
						CloseConnection(SessionGuid, true, QNV_CCR_NegotiationFailed);
					}
				}
				return;
			}
			else
			{
				QNV_LOG(LogQNVP2P, Log,
					u"Removing existing invitation for new Session ID. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] NewSessionGuid=[%s]", *Local, *Remote,
					*SocketId.ToLogString(), *Short(SessionGuid));
				// We have not opened this socket, so no id of ours is at stake. The old invitation
				// is closed and a fresh record made, which keeps its route and acceptance time
				// from carrying over; the version has to be negotiated once more for the new
				// record.
				CloseConnection(Existing, false, QNV_CCR_ClosedRemotely);
				Connection = CreateUnderReceivedId();
				if (!Connection)
				{
					return;
				}
			}
		}
	}

	// Without a client or a state for the local user the count stays 0, and a request for a socket
	// we have not opened is treated as unknown.
	const TStrongPtr<FP2PLocalPlayerState> State = Client ? Client->FindLocalPlayerState(LocalUserId) : TStrongPtr<FP2PLocalPlayerState>();
	int32 Listeners = 0;
	if (State)
	{
		const FP2PListenerTable& Table = State->ListenerTables[static_cast<int32>(EP2PNotification::Request)];
		// Listeners for this socket and listeners for all sockets count alike: two of the first
		// and one of the second make 3, and a single one is enough for the request to go on.
		const TStrongPtr<FP2PConnectionListeners> OfSocket = Table.SocketListeners.FindCopy(SocketId);
		Listeners = (OfSocket ? OfSocket->Num() : 0) + Table.AllSocketsListeners.Num();
	}
	if (!Connection->IsOpenLocally() && Listeners == 0)
	{
		QNV_LOG(LogQNVP2P, Log, u"Received connection invitation request for unknown socket. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]", *Local,
			*Remote, *SocketId.ToLogString());
		// Nobody will answer it: it goes after the acceptance timeout, else every stray request
		// would keep a record for the length of the login.
		if (!Connection->AcceptanceStartTime.HasValue())
		{
			// Started once per record: the same request repeated does not push the timeout back.
			Connection->AcceptanceStartTime = Client ? Client->Now() : 0.0;
			Connection->bExpiresSilently = true;
		}
		return;
	}
	const uint8 RouteId = static_cast<uint8>(Payload.RouteId);
	// Done while the record still holds the old route, which SetRemoteRoute overwrites. Going from
	// route 2 to route 5 without this would leave 2 pointing at the session as well.
	if (Connection->RemoteRouteId.HasValue() && Connection->RemoteRouteId.Get() != RouteId)
	{
		RemoteRoutes.Remove(Connection->RemoteRouteId.Get());
	}
	RemoteRoutes.Put(RouteId, SessionGuid);
	SetRemoteRoute(*Connection, RouteId);
	if (Connection->IsOpenLocally())
	{
		// The accept goes out before the connection starts. The remote side drops offers, answers
		// and candidates for a session it does not yet see as accepted, so starting first could
		// lose them.
		if (!SendHandshake(*Connection, true))
		{
			CloseConnection(SessionGuid, true, QNV_CCR_NegotiationFailed);
			return;
		}
		StartAcceptedConnection(Connection);
		// The connection moved to the peer's session: the running peer connection starts over.
		if (bRestart && PeerConnection)
		{
			PeerConnection->RequestRestart();
		}
		return;
	}
	if (Client)
	{
		// Not open on our side yet: the listeners learn of the request, and no accept is sent from
		// here. The acceptance time set by SetRemoteRoute is already running.
		Client->NotifyConnection(EP2PNotification::Request, LocalUserId, RemoteUserId, SocketId, 0, 0);
	}
}

// Completes a handshake that our request began. Unlike a request, an accept never creates a
// connection or changes a session id: it must name a session we know and have opened. It ends in
// the same steps as an answered request, but sends nothing back.
void FRtcPeer::HandleAcceptConnection(const FGlobalId& SessionGuid, const FString& PayloadText)
{
	FP2PConnectionPayload Payload;
	switch (FP2PConnectionPayload::Read(PayloadText, false, Payload))
	{
	case FP2PConnectionPayload::EReadResult::Malformed:
		QNV_LOG(LogQNVP2P, Warning, u"Received malformed connection accept notification. Payload=[%s]", Redacted);
		return;
	case FP2PConnectionPayload::EReadResult::Invalid:
		QNV_LOG(LogQNVP2P, Warning, u"Received invalid connection accept notification. Payload=[%s]", Redacted);
		return;
	case FP2PConnectionPayload::EReadResult::Valid:
		break;
	}
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = Connections.FindCopy(SessionGuid);
	if (!Connection)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Received connection accept notification for unknown session id. SessionGuid=[%s] Payload=[%s]",
			*Short(SessionGuid), Redacted);
		return;
	}
	if (!Connection->IsOpenLocally())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Received connection accept notification for session not accepted. SessionGuid=[%s] Payload=[%s]",
			*Short(SessionGuid), Redacted);
		return;
	}
	// Also reached when the two requests crossed: handling theirs already marked the session as
	// accepted and started it, and their accept comes after. Leaving before the negotiation keeps
	// a repeat from changing the version, restarting the acceptance time or starting the
	// connection twice.
	if ((Connection->Flags & FRtcPeerConnectionInfo::AcceptedRemotely) != 0 && Connection->RemoteRouteId.HasValue())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Received connection accept notification for session already accepted. SessionGuid=[%s] Payload=[%s]",
			*Short(SessionGuid), Redacted);
		return;
	}
	if (!NegotiateApiVersion(*Connection, Payload.MinimumApiVersion, Payload.MaximumApiVersion))
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Connection accept notification request failed, we do not support the P2P API Versions presented by the remote user. LocalUserId=[%s] RemoteUserId=[%s] LocallySupportedApiVersions=[%u-%u] RemoteSupportedApiVersions=[%u-%u]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), LocalMinimumApiVersion, LocalMaximumApiVersion,
			static_cast<uint32>(Payload.MinimumApiVersion.HasValue() ? Payload.MinimumApiVersion.Get() : LocalMinimumApiVersion),
			static_cast<uint32>(Payload.MaximumApiVersion.HasValue() ? Payload.MaximumApiVersion.Get() : LocalMinimumApiVersion));
		CloseConnection(SessionGuid, true, QNV_CCR_NegotiationFailed);
		return;
	}
	const uint8 RouteId = static_cast<uint8>(Payload.RouteId);
	RemoteRoutes.Put(RouteId, SessionGuid);
	// The route and the accepted flag are stored before StartAcceptedConnection, so the connection
	// starts with both halves of the handshake on record.
	SetRemoteRoute(*Connection, RouteId);
	StartAcceptedConnection(Connection);
}

// Checks in a fixed order: the JSON's shape, its version and content, the session, then its
// acceptance. Failing any of them drops the signal and closes nothing. The handlers get the
// extracted text without the session id, since one peer connection serves all the sessions with
// this remote user.
void FRtcPeer::CheckNegotiationSignal(const FGlobalId& SessionGuid, EP2PSignalingMessageType Type, const FString& PayloadText)
{
	// The four checks' texts by type: malformed, invalid, unknown session, not accepted.
	struct FTexts
	{
		// Malformed and Invalid take one argument, the payload; Unknown and NotAccepted take the
		// session id first and then the payload. A new set of texts must keep these placeholders,
		// as the log calls below pass exactly those.
		const TCHAR* Malformed;
		const TCHAR* Invalid;
		const TCHAR* Unknown;
		const TCHAR* NotAccepted;
	};
	static constexpr FTexts Offer = {u"Received malformed connection session description offer. Payload=[%s]",
		u"Received invalid connection session description offer. Payload=[%s]",
		u"Received connection session description offer for unknown session id. SessionGuid=[%s] Payload=[%s]",
		u"Received connection session description offer for session not accepted. SessionGuid=[%s] Payload=[%s]"};
	static constexpr FTexts Answer = {u"Received malformed connection session description answer. Payload=[%s]",
		u"Received invalid connection session description answer. Payload=[%s]",
		u"Received connection session description answer for unknown session id. SessionGuid=[%s] Payload=[%s]",
		u"Received connection session description answer for session not accepted. SessionGuid=[%s] Payload=[%s]"};
	static constexpr FTexts Candidate = {u"Received malformed connection candidate address. Payload=[%s]",
		u"Received invalid connection candidate address. Payload=[%s]",
		u"Received connection candidate address for unknown session id. SessionGuid=[%s] Payload=[%s]",
		u"Received connection candidate address for session not accepted. SessionGuid=[%s] Payload=[%s]"};
	static constexpr FTexts Renegotiate = {u"Received malformed connection renegotiation request. Payload=[%s]",
		u"Received invalid connection renegotiation request. Payload=[%s]",
		u"Received connection renegotiation request for unknown session id. SessionGuid=[%s] Payload=[%s]",
		u"Received connection renegotiation request for session not accepted. SessionGuid=[%s] Payload=[%s]"};
	// Renegotiate is what remains after the other three; HandleIncomingSignal passes no type
	// beyond these four.
	const FTexts& Texts = Type == EP2PSignalingMessageType::ConnectionOffer ? Offer
		: Type == EP2PSignalingMessageType::ConnectionAnswer                 ? Answer
		: Type == EP2PSignalingMessageType::ConnectionCandidateAddresses     ? Candidate
																			 : Renegotiate;
	TStrongPtr<FJsonObject> Object;
	int64 Version = 0;
	bool bMalformed = !ReadVersioned(PayloadText, Object, Version);
	bool bEmpty = false;
	// The description's text ("d") or the candidate's condensed JSON ("c").
	FString Member;
	if (!bMalformed && (Type == EP2PSignalingMessageType::ConnectionOffer || Type == EP2PSignalingMessageType::ConnectionAnswer))
	{
		// A missing "d" or one that is not a string is malformed; a "d" of "" is read but invalid.
		// A failed read may leave bEmpty set as well, which does not matter because bMalformed is
		// tested first.
		bMalformed = !JsonReadString(JsonObjectGetField(*Object, u"d"), Member);
		bEmpty = Member.IsEmpty();
	}
	else if (!bMalformed && Type == EP2PSignalingMessageType::ConnectionCandidateAddresses)
	{
		// A missing field is told by address, as the lookup then hands back the one shared null.
		// Value must therefore stay a reference: a copy would have its own address and never
		// match.
		const FJsonVariant& Value = JsonObjectGetField(*Object, u"c");
		bMalformed = &Value == &FJsonVariant::SharedNull();
		// Turned back into text because HandleIncomingCandidate takes a string and parses it
		// itself.
		Member = bMalformed ? FString() : FJsonVariant::ToJsonString(Value);
		bEmpty = !bMalformed && Member.IsEmpty();
	}
	if (bMalformed)
	{
		QNV_LOG(LogQNVP2P, Warning, Texts.Malformed, Redacted);
		return;
	}
	// This is the version of the message format, apart from the negotiated 3-4: a "v" of 2 is
	// refused even when the other fields are sound. A renegotiation needs nothing but "v", so
	// bEmpty stays false for it.
	if (Version != 1 || bEmpty)
	{
		QNV_LOG(LogQNVP2P, Warning, Texts.Invalid, Redacted);
		return;
	}
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = Connections.FindCopy(SessionGuid);
	// Applies when no record has this id any more, so there is no acceptance to check and the
	// signal goes straight to its handler. The IsValid test keeps an unset retired id from
	// matching. PeerConnection is used without a null test, so it must be set for as long as
	// RetiredSessionGuid is valid.
	if (!Connection && RetiredSessionGuid.IsValid() && SessionGuid == RetiredSessionGuid && !PeerConnection->IsClosedOrClosing())
	{
		// Sent before the remote user learned that we closed the session the peer connection
		// served: the peer connection is the same one, now serving another session, and the remote
		// side waits for what this signal asks of it. Dropped, a restart would wait for its timeout
		// and a negotiation for its own, and either would close the sessions that remain.
		QNV_LOG(LogQNVP2P, Verbose,
			u"Received negotiation signal for a session closed since, handing it to the connection with peer. Type=[%s] SessionGuid=[%s] %s",
			SignalingMessageTypeText(Type), *Short(SessionGuid), *PeerConnection->Describe());
	}
	else if (!Connection)
	{
		QNV_LOG(LogQNVP2P, Warning, Texts.Unknown, *Short(SessionGuid), Redacted);
		return;
	}
	else if (!Connection->IsAccepted())
	{
		QNV_LOG(LogQNVP2P, Warning, Texts.NotAccepted, *Short(SessionGuid), Redacted);
		return;
	}
	switch (Type)
	{
	case EP2PSignalingMessageType::ConnectionOffer:
		HandleIncomingOffer(Member);
		break;
	case EP2PSignalingMessageType::ConnectionAnswer:
		HandleIncomingAnswer(Member);
		break;
	case EP2PSignalingMessageType::ConnectionCandidateAddresses:
		HandleIncomingCandidate(Member);
		break;
	case EP2PSignalingMessageType::ConnectionRenegotiate:
		HandleIncomingRenegotiation();
		break;
	default:
		break;
	}
}

// Takes an offer on the side that does not own the connection. The role and the content are
// checked before the state, so a bad offer closes the connection even at a time when a good one
// would have been queued. A good one is applied in the Initialized state and queued in the others.
void FRtcPeer::HandleIncomingOffer(const FString& DescriptionText)
{
	FRtcPeerConnection& Link = *PeerConnection;
	// Link is a bare reference: Keep holds the object until the end of the method, even if closing
	// it makes the peer let go of PeerConnection.
	const TStrongPtr<FRtcPeerConnection> Keep = PeerConnection;
	// The owner is the side that makes offers, so one arriving here means the two sides disagree
	// about the roles. The connection is closed for it.
	if (Link.bIsConnectionOwner)
	{
		QNV_LOG(LogQNVP2P, Log, u"Ignoring IncomingOffer, we are the connection owner. %s", *Link.Describe());
		Link.ClosePeerConnection(QNV_CCR_InvalidMessage, true);
		return;
	}
	// The description holds the peer's addresses and ICE password: "OfferData" is never written.
	FRtcSessionDescriptionMessage Offer;
	if (!FRtcSessionDescriptionMessage::Read(DescriptionText, Offer))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Bad IncomingOffer, unable to parse Session Description due to invalidly formatted data. %s OfferData=[%s]",
			*Link.Describe(), Redacted);
		Link.ClosePeerConnection(QNV_CCR_InvalidMessage, true);
		return;
	}
	// Well-formed JSON is not enough: an empty type or description, or a type that ParseType does
	// not know, ends the connection as unreadable text does.
	if (Offer.Type.IsEmpty() || Offer.Data.IsEmpty() || !Offer.ParseType().HasValue())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Bad IncomingOffer, unable to parse Session Description due to invalid data. %s OfferData=[%s]",
			*Link.Describe(), Redacted);
		Link.ClosePeerConnection(QNV_CCR_InvalidMessage, true);
		return;
	}
	if (Link.State == ERtcPeerConnectionState::Initializing || Link.IsRenegotiating() || Link.IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Log, u"IncomingOffer has been queued as we are not yet ready to start our connection. %s", *Link.Describe());
		// QueuedStart is an optional inside an optional: the outer one says that a start is
		// waiting, the inner one whether it brings an offer. A later offer replaces the one queued
		// before it.
		Link.QueuedStart = TMaybe<FRtcSessionDescriptionMessage>(Offer);
		if (Link.State == ERtcPeerConnectionState::Disconnected)
		{
			// Called after the queue is filled, so the offer is already there when the connection
			// starts.
			Link.StartConnection();
		}
		return;
	}
	if (Link.State != ERtcPeerConnectionState::Initialized)
	{
		QNV_LOG(LogQNVP2P, Log, u"IncomingOffer has been queued as we are not yet ready to receive it. %s", *Link.Describe());
		Link.QueuedStart = TMaybe<FRtcSessionDescriptionMessage>(Offer);
		return;
	}
	// Ready now, so the new offer outranks whatever was waiting. A start queued without an offer
	// goes without a warning, and the queue is emptied before the apply so that an old offer
	// cannot be used later.
	if (Link.QueuedStart.HasValue())
	{
		if (Link.QueuedStart.Get().HasValue())
		{
			QNV_LOG(LogQNVP2P, Warning, u"Discarding existing pending offer, as we have received a new one and are ready to connect. %s",
				*Link.Describe());
		}
		Link.QueuedStart.Unset();
	}
	QNV_LOG(LogQNVP2P, Verbose, u"Starting connection, applying connection offer sent by our peer. %s", *Link.Describe());
	Link.ApplyRemoteOffer(Offer);
}

// Here the state is checked before the text is parsed, the reverse of HandleIncomingOffer: an
// answer that comes too late or during a restart is dropped unread, and cannot close the
// connection however bad its content.
void FRtcPeer::HandleIncomingAnswer(const FString& DescriptionText)
{
	FRtcPeerConnection& Link = *PeerConnection;
	const TStrongPtr<FRtcPeerConnection> Keep = PeerConnection;
	if (Link.IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Ignoring IncomingAnswer, our connection has been closed. %s", *Link.Describe());
		return;
	}
	if (Link.IsRenegotiating())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Ignoring IncomingAnswer, pending Signaling Restart. %s", *Link.Describe());
		return;
	}
	// An answer makes sense while one is awaited or the link is still being set up; in the other
	// states it is dropped with a warning.
	if (Link.State != ERtcPeerConnectionState::Signaling && Link.State != ERtcPeerConnectionState::Connecting)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Ignoring IncomingAnswer due to being in the incorrect local state. %s", *Link.Describe());
		return;
	}
	FRtcSessionDescriptionMessage Answer;
	if (!FRtcSessionDescriptionMessage::Read(DescriptionText, Answer))
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Bad IncomingAnswer, unable to parse Session Description message due to invalidly formatted data. %s AnswerData=[%s]", *Link.Describe(),
			Redacted);
		Link.ClosePeerConnection(QNV_CCR_InvalidMessage, true);
		return;
	}
	if (Answer.Type.IsEmpty() || Answer.Data.IsEmpty() || !Answer.ParseType().HasValue())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Bad IncomingAnswer, unable to parse Session Description message due to invalid data. %s AnswerData=[%s]",
			*Link.Describe(), Redacted);
		Link.ClosePeerConnection(QNV_CCR_InvalidMessage, true);
		return;
	}
	Link.ApplyRemoteDescription(Answer);
}

// Takes one network address of the remote side. Candidates that come at the wrong moment are
// dropped, not queued as offers are; one that arrives in time but cannot be read closes the
// connection.
void FRtcPeer::HandleIncomingCandidate(const FString& CandidateText)
{
	FRtcPeerConnection& Link = *PeerConnection;
	const TStrongPtr<FRtcPeerConnection> Keep = PeerConnection;
	if (Link.IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Ignoring IncomingCandidate, our connection has been closed. %s", *Link.Describe());
		return;
	}
	if (Link.IsRenegotiating())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Ignoring IncomingCandidate, pending Signaling Restart. %s", *Link.Describe());
		return;
	}
	// A creation under way blocks the candidate unless a destruction is under way too. The relaxed
	// load is enough to read the flag, but it orders no other memory: nothing else written with
	// the flag may be relied on here.
	if ((Link.Proxy->bCreateInFlight && !Link.Proxy->bDestroyInFlight.load(std::memory_order_relaxed))
		|| Link.State == ERtcPeerConnectionState::Initializing)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Ignoring IncomingCandidate, incorrect local state. %s", *Link.Describe());
		return;
	}
	// The candidate names an address of the peer: "CandidateData" is never written.
	FJsonVariant Root;
	TStrongPtr<FJsonObject> Object;
	FIceCandidateRecord Candidate;
	int64 Index = -1;
	// All three fields must be present with the right type, and the order matters: Object is
	// dereferenced once it has been filled.
	if (!ParseJsonText(CandidateText, Root) || !FJsonVariant::TryGetAlternative4(Root, Object)
		|| !JsonReadString(JsonObjectGetField(*Object, u"candidate"), Candidate.Candidate)
		|| !JsonReadString(JsonObjectGetField(*Object, u"sdpMid"), Candidate.SdpMid)
		|| !JsonReadInt64(JsonObjectGetField(*Object, u"sdpMLineIndex"), Index))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Bad IncomingCandidate, unable to parse message due to invalidly formatted data. %s CandidateData=[%s]",
			*Link.Describe(), Redacted);
		Link.ClosePeerConnection(QNV_CCR_InvalidMessage, true);
		return;
	}
	// WebRTC can signal the end of gathering with an empty candidate text. Such a marker would
	// close the connection here, so a sender must not pass it on.
	if (Candidate.Candidate.IsEmpty() || Candidate.SdpMid.IsEmpty())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Bad IncomingCandidate, unable to parse message due to invalid data. %s CandidateData=[%s]", *Link.Describe(),
			Redacted);
		Link.ClosePeerConnection(QNV_CCR_InvalidMessage, true);
		return;
	}
	Candidate.SdpMLineIndex = static_cast<int32>(Index);
	// Counts the candidates handed to the proxy; those dropped or refused above are left out.
	++Link.RemoteIceCandidateCount;
	Link.Proxy->AddRemoteCandidate(Candidate);
}
} // namespace Zelk::Farlink
