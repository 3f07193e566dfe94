/*
 * Carries signaling messages between a local user and remote users over the messaging component,
 * with numbering, acknowledgement, resending and queuing for each session. SendSignalMessage
 * numbers a message and either sends it and keeps it in SentSignals, or queues it.
 * HandleSignalMessage takes numbered messages strictly in order, notes that an acknowledgement is
 * due and hands the payload to the peer. TickSignaling does what depends on time: resends, queued
 * sends, due acknowledgements and the removal of idle records. They share one FP2PSignalingState
 * per remote user, whose session records hold the last sent and last received numbers.
 */
#include "P2P/P2PClient.h"

#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"

namespace Zelk::Farlink
{
namespace
{
// Received payloads carry session descriptions and addresses: no log line shows them.
constexpr const TCHAR* RedactedPayload = u"<Redacted>";

FString GuidText(const FGlobalId& Guid)
{
	return Guid.ToString(EGlobalIdFormat::Base64Url22);
}

FString TypeText(const FMessagingMessage& Message)
{
	return Message.MessageType;
}

// A connection request whose payload its handler will take: what a sender that is not a peer yet
// sends first.
bool IsValidConnectionRequest(const FMessagingMessage& Message, const FP2PSignalEnvelope& Envelope)
{
	const TMaybe<EP2PSignalingMessageType> Type = FindSignalingMessageType(Message.MessageType);
	FP2PConnectionPayload Payload;
	return Type.HasValue() && Type.Get() == EP2PSignalingMessageType::RequestConnection
		&& FP2PConnectionPayload::Read(Envelope.Payload, true, Payload) == FP2PConnectionPayload::EReadResult::Valid;
}
} // namespace

// Returns the remote user's state, made on first use. Before adding one for a user that is not a
// peer it may drop another stranger's state, so callers must not count on a state they do not
// hold.
TStrongPtr<FP2PSignalingState> FP2PClient::FindOrAddSignalingState(FP2PLocalPlayerState& State, QNV_ProductUserId RemoteUserId)
{
	if (TStrongPtr<FP2PSignalingState> Existing = State.SignalingStates.FindCopy(RemoteUserId))
	{
		return Existing;
	}
	if (!State.Peers.Find(RemoteUserId))
	{
		int32 Strangers = 0;
		QNV_ProductUserId Oldest = nullptr;
		double OldestTime = 0.0;
		for (const auto& Entry : State.SignalingStates)
		{
			// Peers and users this user has sent a request or accept to are no strangers: they
			// neither count towards the limit nor can be dropped for it.
			if (State.Peers.Find(Entry.Key) || Entry.Value->bHandshakeSignalSent)
			{
				continue;
			}
			++Strangers;
			const double Time = Entry.Value->LastActivityTime();
			// The null test takes the first stranger found; after that only a strictly older one
			// replaces it, so of equal times the first met is dropped.
			if (!Oldest || Time < OldestTime)
			{
				Oldest = Entry.Key;
				OldestTime = Time;
			}
		}
		// One is removed for the one about to be added. With a limit of 10 and 10 strangers held,
		// the oldest goes and the new one brings the count back to 10.
		if (Strangers >= MaxStrangersPerUser)
		{
			QNV_LOG(LogQNVP2P, Warning,
				u"Dropped the signaling of the least recently active remote user that is not a peer, too many write to this user. LocalUserId=[%s] RemoteUserId=[%s]",
				*AbbreviateProductUserId(State.LocalUserId), *AbbreviateProductUserId(Oldest));
			State.SignalingStates.Remove(Oldest);
			++SignalingCounters.StrangersDropped;
		}
	}
	TStrongPtr<FP2PSignalingState> Made = MakeStrong<FP2PSignalingState>();
	State.SignalingStates.Put(RemoteUserId, Made);
	return Made;
}

// Leaves the lookup to the signaling state and reports the session it had to drop for room, if
// any. The result is a reference into that state, so both callers hold a strong pointer to it
// meanwhile.
FP2PSessionSignalingState& FP2PClient::FindOrAddSession(
	FP2PLocalPlayerState& State, QNV_ProductUserId RemoteUserId, FP2PSignalingState& Signaling, const FGlobalId& SessionGuid)
{
	TMaybe<FGlobalId> Dropped;
	FP2PSessionSignalingState& Session = Signaling.FindOrAddSession(SessionGuid, Dropped);
	if (Dropped.HasValue())
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Dropped the least recently active signaling session of remote user, it has too many. LocalUserId=[%s] RemoteUserId=[%s] SessionGuid=[%s]",
			*AbbreviateProductUserId(State.LocalUserId), *AbbreviateProductUserId(RemoteUserId), *GuidText(Dropped.Get()));
		++SignalingCounters.SessionsDropped;
	}
	return Session;
}

// Totals the records over all local users and their remote users: two remote users with 3 and 1
// sessions give 4.
int32 FP2PClient::NumSignalingSessionRecords() const
{
	int32 Records = 0;
	for (const auto& User : LocalPlayerStates)
	{
		for (const auto& Remote : User.Value->SignalingStates)
		{
			Records += Remote.Value->SessionRecords.Num();
		}
	}
	return Records;
}

// The returned pointer is not owning: it stays good only while the caller keeps Holder. It is null
// when the platform is gone, has no messaging component, or has one of another type.
FMessagingComponent* FP2PClient::Messaging(TStrongPtr<IComponent>& Holder) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	Holder = Pinned ? Pinned->GetConnectMessaging() : TStrongPtr<IComponent>();
	return dynamic_cast<FMessagingComponent*>(Holder.Get());
}

// Looks up only and creates nothing: null when either the local user or the remote user has no
// state.
TStrongPtr<FP2PSignalingState> FP2PClient::FindSignalingState(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId) const
{
	const TStrongPtr<FP2PLocalPlayerState> State = FindLocalPlayerState(LocalUserId);
	return State ? State->SignalingStates.FindCopy(RemoteUserId) : TStrongPtr<FP2PSignalingState>();
}

// True means the message was sent or queued, not that the peer has it. False means it was refused
// or found no room in the queue.
bool FP2PClient::SendSignalMessage(QNV_ProductUserId LocalUserId, QNV_ProductUserId RemoteUserId, EP2PSignalingMessageType Type,
	const FGlobalId& SessionGuid, const FString& Payload)
{
	// The first failed check names the refusal. All checks come before any state is made or number
	// used, so a refused call leaves no trace but its log line.
	const TCHAR* Refusal = nullptr;
	if (!IsValidProductUserId(LocalUserId))
	{
		Refusal = u"Attempted to send signal message with an invalid LocaUserId";
	}
	else if (!IsValidProductUserId(RemoteUserId))
	{
		Refusal = u"Attempted to send signal message with an invalid RemoteUserId";
	}
	else if (!SessionGuid.IsValid())
	{
		Refusal = u"Attempted to send signal message with an invalid SessionGuid";
	}
	else if (bShuttingDown)
	{
		Refusal = u"Attempted to send signal message during the ongoing shutdown process";
	}
	else if (!GetPlatform())
	{
		Refusal = u"Attempted to send signal message while platform is invalid";
	}
	if (Refusal)
	{
		QNV_LOG(LogQNVP2P, Warning, u"%s", Refusal);
		return false;
	}
	const double Time = Now();
	const TStrongPtr<FP2PLocalPlayerState> State = GetOrCreateLocalPlayerState(LocalUserId);
	const TStrongPtr<FP2PSignalingState> Signaling = FindOrAddSignalingState(*State, RemoteUserId);
	FP2PSessionSignalingState& Session = FindOrAddSession(*State, RemoteUserId, *Signaling, SessionGuid);
	Session.LastActivityTime = Time;
	// Set even if the message is only queued. The flag takes the remote user out of the stranger
	// limit, lets TickSignaling acknowledge its messages and gives its idle sessions the longer
	// lifetime.
	if (Type == EP2PSignalingMessageType::RequestConnection || Type == EP2PSignalingMessageType::AcceptConnection)
	{
		Signaling->bHandshakeSignalSent = true;
	}
	// The receiver takes only the number right after its last one, so numbers rise by exactly one
	// per message of a session.
	Session.LastSentMessageId += 1;

	FP2PSignalEnvelope Envelope;
	Envelope.SessionGuid = SessionGuid;
	Envelope.MessageId = Session.LastSentMessageId;
	Envelope.Payload = Payload;
	// Keeps the finished message, envelope included, so that a resend carries the same number and
	// text and the receiver can tell it is a duplicate.
	FP2PPendingAcknowledgementSignalDataMessage Pending;
	Pending.LastSendTime = Time;
	Pending.SessionGuid = SessionGuid;
	Pending.MessageId = Envelope.MessageId;
	Pending.Message.FromId = LocalUserId;
	Pending.Message.ToId = RemoteUserId;
	Pending.Message.MessageType = FString(SignalingMessageTypeText(Type));
	Pending.Message.Payload = Envelope.ToJson();

	TStrongPtr<IComponent> Holder;
	FMessagingComponent* Component = Messaging(Holder);
	const TCHAR* QueueReason = nullptr;
	// The component is tested for null before its connection is asked for. A missing component
	// gives a queue reason whichever branch is taken, so the direct send below has one to call.
	if (RelayControl == QNV_P2PRC_Forced && !HasValidTurnCredentials())
	{
		QueueReason = u"Queuing signaling message for peer while waiting for turn credentials to be ready.";
	}
	else if (!Component || !Component->IsUserConnected(LocalUserId))
	{
		QueueReason = u"Queuing signaling message for peer while waiting for signal service to be ready.";
	}
	else if (!Signaling->IsQueueEmpty())
	{
		// A new message that overtook queued ones of its session would reach the peer as a gap and
		// be dropped there.
		QueueReason = u"Queuing signaling message for peer while waiting for older messages to be sent.";
	}
	else if (Signaling->NumSentOfSession(SessionGuid) >= GSignalMaxUnacknowledgedMessages.load(std::memory_order_relaxed))
	{
		// The limit counts this session's sent but unacknowledged messages. With a limit of 4, the
		// fifth waits in the queue until an acknowledgement makes room.
		QueueReason = u"Queuing signaling message for peer while waiting for message acknowledgment from peer.";
	}
	const FString Ids = FString::Printf(u"LocalUserId=[%s] RemoteUserId=[%s] SessionGuid=[%s] MessageId=[%lld] Type=[%s]",
		*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *GuidText(SessionGuid),
		static_cast<long long>(Envelope.MessageId), SignalingMessageTypeText(Type));
	if (QueueReason)
	{
		QNV_LOG(LogQNVP2P, Verbose, u"%s %s SentTimes=[0/%d]", QueueReason, *Ids, SignalResendMaximumAttempts);
	}
	else if (Component->SendMessage(Pending.Message))
	{
		QNV_LOG(LogQNVP2P, Verbose, u"Sent signaling data message to peer. %s SentTimes=[1/%d]", *Ids, SignalResendMaximumAttempts);
		// The first send counts as an attempt. The message stays in SentSignals until it is
		// acknowledged or its attempts run out.
		Pending.SendCount = 1;
		Signaling->SentSignals.Add(std::move(Pending));
		return true;
	}
	else
	{
		// A failed send is no error for the caller: the message falls through to the queue, and a
		// later tick sends it.
		QNV_LOG(LogQNVP2P, Warning, u"Failed to send signaling message for peer, adding to queue to be sent later. %s SentTimes=[0/%d]", *Ids,
			SignalResendMaximumAttempts);
	}
	// A full queue loses the message; it keeps its number, so the peer sees a gap it cannot close.
	return Signaling->Enqueue(std::move(Pending));
}

// Filters in a fixed order: sender, envelope, right to a record, message number, type, and only
// then the peer. Each step may end the handling, and the number is settled before the type is
// looked at.
void FP2PClient::HandleSignalMessage(QNV_ProductUserId LocalUserId, const FMessagingMessage& Message)
{
	FTraceScope Scope("Zelk::Farlink::FP2PClient::HandleSignalMessage");
	// The recipient is the user whose handler this is, whatever the message names; a sender that is
	// no product user, or the user itself, would make state for nobody.
	const QNV_ProductUserId RemoteUserId = Message.FromProductUser();
	if (!IsValidProductUserId(RemoteUserId) || RemoteUserId == LocalUserId)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Received signaling message with an invalid sender. LocalUserId=[%s] Type=[%s]",
			*AbbreviateProductUserId(LocalUserId), *TypeText(Message));
		return;
	}
	FP2PSignalEnvelope Envelope;
	switch (FP2PSignalEnvelope::Read(Message.Payload.GetBytes(), Envelope))
	{
	case FP2PSignalEnvelope::EReadResult::InvalidFormat:
		QNV_LOG(LogQNVP2P, Warning,
			u"Received signaling message with an invalid payload format. LocalUserId=[%s] RemoteUserId=[%s] Type=[%s] Payload=[%s]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *TypeText(Message), RedactedPayload);
		return;
	case FP2PSignalEnvelope::EReadResult::Incompatible:
		QNV_LOG(LogQNVP2P, Warning,
			u"Received signaling message that is incompatible. LocalUserId=[%s] RemoteUserId=[%s] Type=[%s] Payload=[%s]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *TypeText(Message), RedactedPayload);
		return;
	case FP2PSignalEnvelope::EReadResult::Valid:
		break;
	}

	const double Time = Now();
	const TStrongPtr<FP2PLocalPlayerState> State = GetOrCreateLocalPlayerState(LocalUserId);
	// Held: the handing-on below may change the map.
	TStrongPtr<FP2PSignalingState> Signaling = State->SignalingStates.FindCopy(RemoteUserId);
	if ((!Signaling || !Signaling->SessionRecords.Find(Envelope.SessionGuid)) && !State->Peers.Find(RemoteUserId)
		&& !IsValidConnectionRequest(Message, Envelope))
	{
		// Anyone can write to the user: a sender that is no peer gets a record only by asking for a
		// connection, else every message of a new session id would keep one.
		++SignalingCounters.StrangerMessagesDropped;
		// The message is dropped whatever its type; the type only decides the log line. Leave and
		// acknowledgement messages go without one, as they can still arrive after this side has
		// removed its records.
		const TMaybe<EP2PSignalingMessageType> Type = FindSignalingMessageType(Message.MessageType);
		if (!Type.HasValue())
		{
			QNV_LOG(LogQNVP2P, Warning,
				u"Received signaling message with an invalid message type from peer. LocalUserId=[%s] RemoteUserId=[%s] Type=[%s] Payload=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *TypeText(Message), RedactedPayload);
		}
		else if (Type.Get() != EP2PSignalingMessageType::LeaveConnection && Type.Get() != EP2PSignalingMessageType::AcknowledgeMessages)
		{
			QNV_LOG(LogQNVP2P, Warning,
				u"Dropping peer session signal message from unknown peer. LocalUserId=[%s] RemoteUserId=[%s] Type=[%s] Payload=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *TypeText(Message), RedactedPayload);
		}
		return;
	}
	if (!Signaling)
	{
		Signaling = FindOrAddSignalingState(*State, RemoteUserId);
	}
	FP2PSessionSignalingState& Session = FindOrAddSession(*State, RemoteUserId, *Signaling, Envelope.SessionGuid);
	Session.LastActivityTime = Time;
	// Negative numbers mark messages outside the sequence, such as the acknowledgements
	// TickSignaling sends with -1: they are neither ordered nor acknowledged.
	if (Envelope.MessageId >= 0)
	{
		// If 4 was the last number taken, 5 is new, 4 and below are duplicates, and 6 and above
		// leave a gap. A gap returns before an acknowledgement is scheduled, so the sender goes on
		// resending.
		if (Envelope.MessageId > Session.LastReceivedMessageId + 1)
		{
			// A gap: its predecessor's resend brings this one back later.
			return;
		}
		const bool bNew = Envelope.MessageId == Session.LastReceivedMessageId + 1;
		if (bNew)
		{
			// Taken before the type is checked: a message of unknown type is still acknowledged
			// and does not hold up the ones after it.
			Session.LastReceivedMessageId = Envelope.MessageId;
		}
		// The first message of a batch sets the time and later ones leave it alone, so steady
		// traffic cannot put the acknowledgement off. Duplicates set it too, since a resend may
		// mean the last acknowledgement was lost.
		if (!Session.AcknowledgementDueTime.HasValue())
		{
			Session.AcknowledgementDueTime = Time + SignalMessageAcknowledgementBatchTime;
		}
		if (!bNew)
		{
			return;
		}
	}

	const TMaybe<EP2PSignalingMessageType> Type = FindSignalingMessageType(Message.MessageType);
	if (!Type.HasValue())
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Received signaling message with an invalid message type from peer. LocalUserId=[%s] RemoteUserId=[%s] Type=[%s] Payload=[%s]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *TypeText(Message), RedactedPayload);
		return;
	}
	QNV_LOG(LogQNVP2P, Verbose, u"Received signaling message from peer. LocalUserId=[%s] RemoteUserId=[%s] Type=[%s]",
		*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *TypeText(Message));

	// Handled before the peer is looked up, so an acknowledgement counts even when no peer exists
	// for the sender. Its payload is an object such as {"v":1,"i":7}.
	if (Type.Get() == EP2PSignalingMessageType::AcknowledgeMessages)
	{
		FTraceScope AcknowledgeScope("Zelk::Farlink::FP2PClient::HandleSignalMessage_AcknowledgeMessages");
		FJsonVariant Root;
		TStrongPtr<FJsonObject> Object;
		int64 Version = 0;
		int64 LastId = 0;
		if (!ParseJsonText(Envelope.Payload, Root) || !FJsonVariant::TryGetAlternative4(Root, Object)
			|| !JsonReadInt64(JsonObjectGetField(*Object, u"v"), Version) || !JsonReadInt64(JsonObjectGetField(*Object, u"i"), LastId))
		{
			QNV_LOG(LogQNVP2P, Warning, u"Received signaling acknowledgment message with an invalid payload. LocalUserId=[%s] RemoteUserId=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId));
			return;
		}
		if (Version != 1 || LastId < 0)
		{
			QNV_LOG(LogQNVP2P, Warning,
				u"Received signaling acknowledgment message with invalid or missing values. LocalUserId=[%s] RemoteUserId=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId));
			return;
		}
		// Numbers are taken only in order, so the one id also speaks for those before it. Fewer
		// unacknowledged messages in SentSignals let TickSignaling send more of the queue.
		Signaling->RemoveAcknowledged(Envelope.SessionGuid, LastId);
		return;
	}

	FTraceScope PeerScope("Zelk::Farlink::FP2PClient::HandleSignalMessage_Peer");
	// Session is not used from here on: adding a peer or handing on the message may change the
	// records it refers to. Only a connection request may create a peer; other types need one that
	// exists.
	TStrongPtr<FRtcPeer> Peer = State->Peers.FindCopy(RemoteUserId);
	if (!Peer && Type.Get() == EP2PSignalingMessageType::RequestConnection)
	{
		Peer = AddPeer(LocalUserId, RemoteUserId);
		if (!Peer)
		{
			QNV_LOG(LogQNVP2P, Warning,
				u"Unable to process signal message from peer, unable to add peers at this time. LocalUserId=[%s] RemoteUserId=[%s] Type=[%s] Payload=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId),
				SignalingMessageTypeText(EP2PSignalingMessageType::RequestConnection), RedactedPayload);
			return;
		}
	}
	if (!Peer)
	{
		if (Type.Get() != EP2PSignalingMessageType::LeaveConnection)
		{
			QNV_LOG(LogQNVP2P, Warning,
				u"Dropping peer session signal message from unknown peer. LocalUserId=[%s] RemoteUserId=[%s] Type=[%s] Payload=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *TypeText(Message), RedactedPayload);
		}
		return;
	}
	Peer->HandleIncomingSignal(Envelope.SessionGuid, Type.Get(), Envelope.Payload);
}

// Time must come from the same clock as Now(), whose values are stored as send, activity and due
// times. While the user is not connected only the idle removal runs, so no send attempts are used
// up.
void FP2PClient::TickSignaling(FP2PLocalPlayerState& State, double Time)
{
	TStrongPtr<IComponent> Holder;
	FMessagingComponent* Component = Messaging(Holder);
	const bool bConnected = Component && Component->IsUserConnected(State.LocalUserId);
	const bool bWaitForTurn = RelayControl == QNV_P2PRC_Forced && !HasValidTurnCredentials();
	// The users' log names are built for a line that is written only: this runs every tick, and
	// mostly nothing is due.
	const auto Local = [&State] { return AbbreviateProductUserId(State.LocalUserId); };
	// Read once, so all remote users of this tick are held to the same limit even if the setting
	// changes meanwhile.
	const int32 MaxUnacknowledged = GSignalMaxUnacknowledgedMessages.load(std::memory_order_relaxed);
	// States to remove are collected here and removed after the loop, which is still walking the
	// map they are in.
	TArray<QNV_ProductUserId> Finished;
	for (auto& Entry : State.SignalingStates)
	{
		FP2PSignalingState& Signaling = *Entry.Value;
		const auto Remote = [&Entry] { return AbbreviateProductUserId(Entry.Key); };
		if (bConnected)
		{
			for (int32 Index = 0; Index < Signaling.SentSignals.Num();)
			{
				FP2PPendingAcknowledgementSignalDataMessage& Sent = Signaling.SentSignals[Index];
				// The first message not yet due ends the pass. With a wait of 2 seconds, one sent
				// at 10 is due from 12 on; those behind it are not looked at before then.
				if (Sent.LastSendTime + SignalResendWaitTimeSeconds > Time)
				{
					break;
				}
				Sent.LastSendTime = Time;
				Sent.SendCount += 1;
				QNV_LOG(LogQNVP2P, Verbose,
					u"Resending signaling message for peer. LocalUserId=[%s] RemoteUserId=[%s] MessageId=[%lld] Type=[%s] SentTimes=[%d/%d]", *Local(),
					*Remote(), static_cast<long long>(Sent.MessageId), *Sent.Message.MessageType, Sent.SendCount, SignalResendMaximumAttempts);
				// The result is not used: a failed resend counts as an attempt, and the next one
				// follows after the usual wait.
				Component->SendMessage(Sent.Message);
				// The first send is included: a maximum of 5 means one send and four resends.
				if (Sent.SendCount >= SignalResendMaximumAttempts)
				{
					QNV_LOG(LogQNVP2P, Warning,
						u"Reached maximum send attempts for signal message, will not try further. LocalUserId=[%s] RemoteUserId=[%s] MessageId=[%lld] Type=[%s] SentTimes=[%d/%d]",
						*Local(), *Remote(), static_cast<long long>(Sent.MessageId), *Sent.Message.MessageType, Sent.SendCount,
						SignalResendMaximumAttempts);
					// Removal moves the next message to this index, so the loop goes on without
					// stepping.
					Signaling.SentSignals.RemoveAt(Index);
					continue;
				}
				++Index;
			}
			// With relays forced, what waits for credentials keeps waiting until they arrive.
			while (!bWaitForTurn && !Signaling.IsQueueEmpty() && Signaling.NumSentOfSession(Signaling.PeekQueued().SessionGuid) < MaxUnacknowledged)
			{
				// Only the head of the queue is considered, which keeps the order but makes other
				// sessions wait behind a full one. With a limit of 4 and 2 unacknowledged, two
				// messages of that session go out and the third stays.
				FP2PPendingAcknowledgementSignalDataMessage Queued = Signaling.Dequeue();
				QNV_LOG(LogQNVP2P, Verbose, u"Sending queued signaling message for peer. LocalUserId=[%s] RemoteUserId=[%s] MessageId=[%lld] Type=[%s]",
					*Local(), *Remote(), static_cast<long long>(Queued.MessageId), *Queued.Message.MessageType);
				Component->SendMessage(Queued.Message);
				// Stamped and counted whether or not the send worked: from here on the resend loop
				// above looks after the message.
				Queued.LastSendTime = Time;
				Queued.SendCount += 1;
				Signaling.SentSignals.Add(std::move(Queued));
			}
			// A remote user that was sent neither a request nor an accept gets no acknowledgement.
			// The due time stays set, so it goes out on the first connected tick after such a
			// message.
			if (Signaling.bHandshakeSignalSent)
			{
				for (auto& SessionEntry : Signaling.SessionRecords)
				{
					++SignalingCounters.RecordsWalkedLastTick;
					FP2PSessionSignalingState& Session = SessionEntry.Value;
					if (!Session.AcknowledgementDueTime.HasValue() || Session.AcknowledgementDueTime.Get() > Time)
					{
						continue;
					}
					FP2PSignalEnvelope Envelope;
					Envelope.SessionGuid = SessionEntry.Key;
					// Unnumbered, so the receiver does not acknowledge it in turn; otherwise each
					// acknowledgement would cause another.
					Envelope.MessageId = -1;
					Envelope.Payload = FString::Printf(u"{\"v\":1,\"i\":%lld}", static_cast<long long>(Session.LastReceivedMessageId));
					FMessagingMessage Acknowledgement;
					Acknowledgement.FromId = State.LocalUserId;
					Acknowledgement.ToId = Entry.Key;
					Acknowledgement.MessageType = FString(SignalingMessageTypeText(EP2PSignalingMessageType::AcknowledgeMessages));
					Acknowledgement.Payload = Envelope.ToJson();
					// If the send fails the due time stays, and the next tick tries again with
					// whatever number is the last by then.
					if (Component->SendMessage(Acknowledgement))
					{
						Session.AcknowledgementDueTime.Unset();
						Session.LastActivityTime = Time;
					}
				}
			}
		}
		// Idle sessions are removed only for remote users that are not peers; a peer's records
		// stay however long they are quiet.
		if (!State.Peers.Find(Entry.Key))
		{
			// A stranger's sessions go within seconds; one this user signalled keeps them long
			// enough to recognise a late resend.
			const double Lifetime = Signaling.bHandshakeSignalSent ? SignalSessionIdleLifetimeSeconds : StrangerSessionIdleLifetimeSeconds;
			TArray<FGlobalId> Idle;
			for (const auto& SessionEntry : Signaling.SessionRecords)
			{
				++SignalingCounters.RecordsWalkedLastTick;
				// With a lifetime of 30 seconds, a session last active at 100 goes on the first
				// tick at 130 or later. The ids are gathered first because the records are being
				// walked.
				if (SessionEntry.Value.LastActivityTime + Lifetime <= Time)
				{
					Idle.Add(SessionEntry.Key);
				}
			}
			for (const FGlobalId& Guid : Idle)
			{
				Signaling.SessionRecords.Remove(Guid);
			}
			// The sender's state goes with its last session: else every stranger who ever wrote
			// would keep one for the user's whole session.
			if (!Idle.IsEmpty() && Signaling.SessionRecords.Num() == 0)
			{
				Finished.Add(Entry.Key);
			}
		}
	}
	for (const QNV_ProductUserId Remote : Finished)
	{
		State.SignalingStates.Remove(Remote);
	}
}
} // namespace Zelk::Farlink
