// The signals two product users exchange through their messaging connections until their peer
// connection is up, and later to renegotiate or leave it: the eight message types, the envelope
// that wraps every payload, the readers of what arrives, and the per-peer bookkeeping of numbering,
// acknowledgements, resends and the queue of messages that cannot go out yet.
//
// Ticking thread only. The queue's indexes are atomic, but only the ticking thread moves them.
#pragma once

#include "Containers/Array.h"
#include "Containers/ArrayView.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/GlobalId.h"
#include "P2P/RtcPeer.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

#include <atomic>

namespace Zelk::Farlink
{
// The signal types; the number is the program's, the text the messaging type on the wire.
enum class EP2PSignalingMessageType : int32
{
	RequestConnection = 0,
	LeaveConnection = 1,
	AcceptConnection = 2,
	ConnectionOffer = 3,
	ConnectionAnswer = 4,
	ConnectionCandidateAddresses = 5,
	ConnectionRenegotiate = 6,
	AcknowledgeMessages = 7,
};

// "com.zelkgames.p2p.request_connection" and its siblings.
const TCHAR* SignalingMessageTypeText(EP2PSignalingMessageType Type);
// The type of a messaging type text, compared ignoring case; unset for any other text.
TMaybe<EP2PSignalingMessageType> FindSignalingMessageType(const FString& Text);

// Every signal's envelope: {"v":3,"g":session,"i":message id,"p":payload} in this order, the
// payload embedded as JSON.
struct FP2PSignalEnvelope
{
	static constexpr uint32 CurrentVersion = 3;

	uint32 EnvelopeVersion = CurrentVersion;
	FGlobalId SessionGuid;
	int64 MessageId = -1;
	// Condensed JSON text.
	FString Payload;

	FString ToJson() const;

	enum class EReadResult : int32
	{
		Valid,
		// Not JSON, not an object, or a member missing or of the wrong kind.
		InvalidFormat,
		// A version below 3, or a payload that writes back as nothing.
		Incompatible,
	};
	// Reads a received envelope from its UTF-8 bytes; Out is complete only when the answer is Valid. A session text that
	// does not decode gives the zero id.
	static EReadResult Read(TArrayView<const uint8> Text, FP2PSignalEnvelope& Out);
};

// The handshake payloads of requests (with the socket name) and acceptances.
struct FP2PConnectionPayload
{
	static constexpr int32 MaxSocketNameLength = 32;

	int32 Version = 1;
	TMaybe<int32> MinimumApiVersion;
	TMaybe<int32> MaximumApiVersion;
	// Requests only.
	FString SocketName;
	int64 RouteId = -1;

	// {"v":1,"m":3,"a":4[,"s":name],"r":id}: members in this order, "m" and "a" only when set, "s"
	// only for a request.
	FString ToJson(bool bRequest) const;

	enum class EReadResult : int32
	{
		Valid,
		// Not an object, a required member missing, or a member of the wrong kind.
		Malformed,
		// Well formed but not acceptable: the payload or API versions, the socket name, the route id.
		Invalid,
	};
	// Reads a request's payload (bRequest) or an acceptance's. A socket name longer than a socket
	// id holds is invalid: shortened, it could name another socket.
	static EReadResult Read(const FString& Text, bool bRequest, FP2PConnectionPayload& Out);
	// The socket id of a request's name (valid after a Valid read).
	FP2PSocketId SocketId() const;
};

// A message handed to messaging (or waiting for it), with what its resending needs.
struct FP2PPendingAcknowledgementSignalDataMessage
{
	double LastSendTime = 0.0;
	int32 SendCount = 0;
	FGlobalId SessionGuid;
	int64 MessageId = 0;
	FMessagingMessage Message;
};

// What one session of a remote user has of signalling, one direction's numbering each way.
struct FP2PSessionSignalingState
{
	int64 LastReceivedMessageId = -1;
	double LastActivityTime = 0.0;
	int64 LastSentMessageId = -1;
	TMaybe<double> AcknowledgementDueTime;
};

// The signalling between a local user and one remote user.
class FP2PSignalingState
{
public:
	static constexpr uint32 QueueSlots = 64;
	// The most session records one remote user has: more than a peer's connections can use at once
	// (31 route ids), so that only sessions long over make way.
	static constexpr int32 MaxSessionRecords = 64;

	FP2PSignalingState() = default;
	FP2PSignalingState(const FP2PSignalingState&) = delete;
	FP2PSignalingState& operator=(const FP2PSignalingState&) = delete;

	// Sent and not yet acknowledged, in sending order.
	TArray<FP2PPendingAcknowledgementSignalDataMessage> SentSignals;
	THashMap<FGlobalId, FP2PSessionSignalingState> SessionRecords;
	bool bHandshakeSignalSent = false;

	// The queue of messages that cannot be sent yet: a ring that holds at most QueueSlots - 1.
	bool IsQueueEmpty() const;
	int32 NumQueued() const;
	// False, and the message dropped, when the ring is full.
	bool Enqueue(FP2PPendingAcknowledgementSignalDataMessage&& Message);
	// The oldest queued message; only when the queue is not empty.
	const FP2PPendingAcknowledgementSignalDataMessage& PeekQueued() const;
	FP2PPendingAcknowledgementSignalDataMessage Dequeue();
	// The session's record, made when missing. When the remote user already has MaxSessionRecords,
	// the least recently active one goes first, and OutDropped names it.
	FP2PSessionSignalingState& FindOrAddSession(const FGlobalId& SessionGuid, TMaybe<FGlobalId>& OutDropped);
	// The latest activity of any of its sessions; 0 without one.
	double LastActivityTime() const;
	// How many of SentSignals belong to the session.
	int32 NumSentOfSession(const FGlobalId& SessionGuid) const;
	// Removes the session's sent messages numbered up to LastId, keeping the order of the rest.
	void RemoveAcknowledged(const FGlobalId& SessionGuid, int64 LastId);

private:
	FP2PPendingAcknowledgementSignalDataMessage QueuedSignals[QueueSlots];
	std::atomic<uint32> QueueReadIndex{0};
	std::atomic<uint32> QueueWriteIndex{0};
};
} // namespace Zelk::Farlink
