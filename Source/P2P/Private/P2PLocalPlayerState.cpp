#include "P2P/P2PLocalPlayerState.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"

#include <algorithm>
#include <iterator>

namespace Zelk::Farlink
{
FP2PLocalPlayerState::FP2PLocalPlayerState(QNV_ProductUserId InLocalUserId, const TStrongPtr<FP2PPacketQueueInfo>& Accounting)
	: LocalUserId(InLocalUserId)
	, PacketQueueAccounting(Accounting)
	, ProducerEnd(new FAsyncNode)
{
	ConsumerEnd = ProducerEnd.load(std::memory_order_relaxed);
	ResetOldestChannels();
}

FP2PLocalPlayerState::~FP2PLocalPlayerState()
{
	DiscardPeersAndPackets();
	delete ConsumerEnd;
}

void FP2PLocalPlayerState::DiscardPeersAndPackets()
{
	// The peers first: their connections give back what they hold of the outgoing counts.
	TArray<TStrongPtr<FRtcPeer>> Leaving;
	for (const auto& Entry : Peers)
	{
		Leaving.Add(Entry.Value);
	}
	Peers.Clear();
	for (const TStrongPtr<FRtcPeer>& Peer : Leaving)
	{
		Peer->CloseAllConnections(QNV_CCR_Unknown);
	}
	// What waited to be sent or acknowledged goes unsent with them.
	SignalingStates = THashMap<QNV_ProductUserId, TStrongPtr<FP2PSignalingState>>();
	for (FAsyncNode* Next = ConsumerEnd->Next.load(std::memory_order_acquire); Next; Next = ConsumerEnd->Next.load(std::memory_order_acquire))
	{
		delete ConsumerEnd;
		ConsumerEnd = Next;
		PacketQueueAccounting->ReleaseIncoming(Next->Packet.Data.Num() + AsyncReceivedPacketOverhead);
		Next->Packet.Data = TArray<uint8>();
	}
	for (std::deque<FP2PReceivedPacket>& Queue : ChannelQueues)
	{
		for (const FP2PReceivedPacket& Packet : Queue)
		{
			PacketQueueAccounting->ReleaseIncoming(Packet.Data.Num() + ReceivedPacketOverhead);
		}
		Queue.clear();
	}
	ResetOldestChannels();
}

bool FP2PLocalPlayerState::EnqueueReceivedPacket(FP2PAsyncReceivedPacket&& Packet)
{
	if (bIncomingQueueFull.load(std::memory_order_acquire))
	{
		return false;
	}
	const uint64 Bytes = Packet.Data.Num() + AsyncReceivedPacketOverhead;
	if (Packet.Reliability == 0)
	{
		if (!PacketQueueAccounting->TryAddIncoming(Bytes, false))
		{
			return false;
		}
	}
	else
	{
		// Reliable packets are taken while reception is open (their sender will not resend), but
		// reception closes here, as soon as the count passes the limit: else a peer that sends
		// faster than the game ticks fills memory without bound before the tick's drop closes it.
		bool bPastLimit = false;
		const bool bAdded = PacketQueueAccounting->TryAddReliableIncoming(Bytes, bPastLimit);
		if (bPastLimit)
		{
			bIncomingQueueFull.store(true, std::memory_order_release);
		}
		if (!bAdded)
		{
			return false;
		}
	}
	FAsyncNode* Node = new FAsyncNode;
	Node->Packet = std::move(Packet);
	FAsyncNode* Previous = ProducerEnd.exchange(Node, std::memory_order_acq_rel);
	Previous->Next.store(Node, std::memory_order_release);
	return true;
}

uint32 FP2PLocalPlayerState::ProcessAsyncPackets(uint32 MaxPackets, TMaybe<double> Deadline)
{
	FTraceScope Scope("Zelk::Farlink::FP2PLocalPlayerState::ProcessAsyncPackets");
	const double Until = Deadline.HasValue() ? Deadline.Get() : std::numeric_limits<double>::max();
	uint32 Count = 0;
	bool bStop = false;
	QNV_ProductUserId CachedUser = nullptr;
	uint8 CachedRoute = 0;
	FRtcPeer* CachedPeer = nullptr;
	FRtcPeerConnectionInfo* CachedConnection = nullptr;
	while (Count != MaxPackets)
	{
		FAsyncNode* Next = ConsumerEnd->Next.load(std::memory_order_acquire);
		if (bStop || !Next)
		{
			break;
		}
		delete ConsumerEnd;
		ConsumerEnd = Next;
		FP2PAsyncReceivedPacket Packet = std::move(Next->Packet);
		++Count;
		const uint32 Payload = static_cast<uint32>(Packet.Data.Num());
		bStop = Packet.ReceiveTime >= Until;
		// A packet that goes on to a channel queue gives back its first count and takes its second
		// under one hold of the lock; one dropped on the way gives back the first alone.
		const auto Drop = [this, Payload] { PacketQueueAccounting->ReleaseIncoming(Payload + AsyncReceivedPacketOverhead); };

		// Packets come in runs from one sender on one route: the last packet's peer and connection
		// serve the next while nothing could have changed the maps. Only a log line (whose sink is
		// the application's) or a queue-full handler could, so each of those forgets them.
		if (!CachedConnection || Packet.RemoteUserId != CachedUser || Packet.RouteId != CachedRoute)
		{
			CachedConnection = nullptr;
			const TStrongPtr<FRtcPeer>* Peer = Peers.Find(Packet.RemoteUserId);
			if (!Peer)
			{
				QNV_LOG(LogQNVP2P, Warning,
					u"Received packet with unknown peer. LocalUserId=[%s] RemoteUserId=[%s] RemoteSessionRouteId=[%d] Channel=[%d]",
					*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(Packet.RemoteUserId), Packet.RouteId, Packet.Channel);
				Drop();
				continue;
			}
			const FGlobalId* Guid = (*Peer)->RemoteRoutes.Find(Packet.RouteId);
			if (!Guid)
			{
				QNV_LOG(LogQNVP2P, Warning,
					u"Received packet with unknown remote socket mapping. LocalUserId=[%s] RemoteUserId=[%s] RemoteSessionRouteId=[%d] Channel=[%d]",
					*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(Packet.RemoteUserId), Packet.RouteId, Packet.Channel);
				Drop();
				continue;
			}
			const TStrongPtr<FRtcPeerConnectionInfo>* Connection = (*Peer)->Connections.Find(*Guid);
			if (!Connection)
			{
				QNV_LOG(LogQNVP2P, Warning,
					u"Received packet for session with no session info. LocalUserId=[%s] RemoteUserId=[%s] RemoteSessionRouteId=[%d] Channel=[%d]",
					*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(Packet.RemoteUserId), Packet.RouteId, Packet.Channel);
				Drop();
				continue;
			}
			CachedUser = Packet.RemoteUserId;
			CachedRoute = Packet.RouteId;
			CachedPeer = Peer->Get();
			CachedConnection = Connection->Get();
		}
		FRtcPeerConnectionInfo& Connection = *CachedConnection;
		Connection.BytesReceived += Payload;
		CachedPeer->Statistics->BytesReceived += Payload;
		if (!Connection.IsAccepted())
		{
			CachedConnection = nullptr;
			QNV_LOG(LogQNVP2P, Warning,
				u"Received packet from connection no longer accepted. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] Channel=[%d]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(Packet.RemoteUserId),
				*Connection.SocketId.ToLogString(), Packet.Channel);
			Drop();
			continue;
		}

		FP2PReceivedPacket Received;
		Received.RemoteUserId = Packet.RemoteUserId;
		Received.SocketId = Connection.SocketId;
		Received.Channel = Packet.Channel;
		Received.Data = std::move(Packet.Data);
		Received.ReceiveTime = Packet.ReceiveTime;
		const uint64 Needed = Payload + ReceivedPacketOverhead;
		if (!PacketQueueAccounting->MoveIncoming(Payload + AsyncReceivedPacketOverhead, Needed))
		{
			// The handlers are the application's: they run without the accounting lock, so that a
			// frame the signalling thread counts meanwhile does not wait for them, and a handler
			// that closes the flooding peer's connection does not wait for that thread while the
			// thread waits for the lock. What they are told is read before the first call.
			CachedConnection = nullptr;
			const TArray<FP2PPacketQueueInfo::FQueueFullHandler> Handlers = PacketQueueAccounting->CopyQueueFullHandlers();
			const FP2PPacketQueueInfo::FSnapshot Before = PacketQueueAccounting->Read();
			for (const FP2PPacketQueueInfo::FQueueFullHandler& Handler : Handlers)
			{
				Handler.Handler.Invoke(Before.IncomingMaxBytes, Before.IncomingBytes, LocalUserId, Received.Channel, static_cast<uint32>(Needed));
			}
			if (PacketQueueAccounting->TryAddIncoming(Needed, false))
			{
				QNV_LOG(LogQNVP2P, Verbose, u"Incoming packet queue was full but sufficient room was made in NotifyIncomingPacketQueueFull call");
			}
			else
			{
				const FP2PPacketQueueInfo::FSnapshot After = PacketQueueAccounting->Read();
				QNV_LOG(LogQNVP2P, Warning, u"Unable to queue incoming packet, queue is full! QueueSize=[%llu/%llu] NewPacketSize=[%u]",
					static_cast<unsigned long long>(After.IncomingBytes), static_cast<unsigned long long>(After.IncomingMaxBytes),
					static_cast<uint32>(Needed));
				QNV_LOG(LogQNVP2P, Warning,
					u"Dropped received packet, the packet queue is full! LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s] Channel=[%d]",
					*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(Received.RemoteUserId),
					*Received.SocketId.ToLogString(), Received.Channel);
				bIncomingQueueFull.store(true, std::memory_order_release);
				continue;
			}
		}
		const uint8 Channel = Received.Channel;
		ChannelQueues[Channel].push_back(std::move(Received));
		if (ChannelQueues[Channel].size() == 1)
		{
			RefreshChannel(Channel);
		}
		bIncomingQueueFull.store(false, std::memory_order_release);
	}
	return Count;
}

void FP2PLocalPlayerState::ResetOldestChannels()
{
	std::fill(std::begin(OldestChannels), std::end(OldestChannels), static_cast<int16>(-1));
}

void FP2PLocalPlayerState::RefreshChannel(int32 Channel)
{
	const std::deque<FP2PReceivedPacket>& Queue = ChannelQueues[Channel];
	int32 Node = NumChannels + Channel;
	if (Queue.empty())
	{
		OldestChannels[Node] = -1;
	}
	else
	{
		OldestChannels[Node] = static_cast<int16>(Channel);
		FrontTimes[Channel] = Queue.front().ReceiveTime;
	}
	for (Node >>= 1; Node >= 1; Node >>= 1)
	{
		// The left child's channels are all lower than the right's: the right wins only when older.
		const int16 Left = OldestChannels[2 * Node];
		const int16 Right = OldestChannels[2 * Node + 1];
		const int16 Winner = Left < 0 || (Right >= 0 && FrontTimes[Right] < FrontTimes[Left]) ? Right : Left;
		// Another channel that still wins here has the same first packet as before: nothing above
		// changes (a packet arriving on an idle channel is mostly the newest and stops low).
		if (Winner == OldestChannels[Node] && Winner != Channel)
		{
			break;
		}
		OldestChannels[Node] = Winner;
	}
}

int32 FP2PLocalPlayerState::ChooseChannel(uint8 Channel, bool bUseChannel) const
{
	if (bUseChannel)
	{
		return ChannelQueues[Channel].empty() ? -1 : Channel;
	}
	return OldestChannels[1];
}

void FP2PLocalPlayerState::ClearFullFlagIfRoom()
{
	if (bIncomingQueueFull.load(std::memory_order_acquire) && PacketQueueAccounting->CanFitIncoming(AsyncReceivedPacketOverhead))
	{
		bIncomingQueueFull.store(false, std::memory_order_release);
	}
}

TMaybe<FP2PReceivedPacket> FP2PLocalPlayerState::PopNextPacket(uint8 Channel, bool bUseChannel)
{
	const int32 Chosen = ChooseChannel(Channel, bUseChannel);
	if (Chosen < 0)
	{
		return TMaybe<FP2PReceivedPacket>();
	}
	FP2PReceivedPacket Packet = std::move(ChannelQueues[Chosen].front());
	ChannelQueues[Chosen].pop_front();
	RefreshChannel(Chosen);
	PacketQueueAccounting->ReleaseIncoming(Packet.Data.Num() + ReceivedPacketOverhead);
	ClearFullFlagIfRoom();
	return TMaybe<FP2PReceivedPacket>(std::move(Packet));
}

TMaybe<uint32> FP2PLocalPlayerState::PeekNextPacketSize(uint8 Channel, bool bUseChannel) const
{
	const int32 Chosen = ChooseChannel(Channel, bUseChannel);
	return Chosen < 0 ? TMaybe<uint32>() : TMaybe<uint32>(static_cast<uint32>(ChannelQueues[Chosen].front().Data.Num()));
}

void FP2PLocalPlayerState::ClearPacketQueue(QNV_ProductUserId RemoteUserId, const FP2PSocketId& SocketId)
{
	ProcessAsyncPackets(std::numeric_limits<uint32>::max(), ::MonotonicSeconds());
	for (int32 Channel = 0; Channel < NumChannels; ++Channel)
	{
		std::deque<FP2PReceivedPacket>& Queue = ChannelQueues[Channel];
		const size_t Before = Queue.size();
		for (auto It = Queue.begin(); It != Queue.end();)
		{
			if (It->RemoteUserId == RemoteUserId && It->SocketId == SocketId)
			{
				PacketQueueAccounting->ReleaseIncoming(It->Data.Num() + ReceivedPacketOverhead);
				It = Queue.erase(It);
			}
			else
			{
				++It;
			}
		}
		if (Queue.size() != Before)
		{
			RefreshChannel(Channel);
		}
	}
	ClearFullFlagIfRoom();
	const TStrongPtr<FRtcPeer>* Peer = Peers.Find(RemoteUserId);
	if (!Peer)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Cannot clear outgoing packets. Remote user not found. RemoteUserId=[%s]",
			*ProductUserIdToString(RemoteUserId));
		return;
	}
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = (*Peer)->FindConnectionBySocket(SocketId);
	if (!Connection)
	{
		return;
	}
	QNV_LOG(LogQNVP2P, Log, u"Clearing outgoing packets for session. SocketId=[%s] Session=[%s]", *SocketId.ToLogString(),
		*Connection->SessionGuid.ToString(EGlobalIdFormat::Base64Url22));
	for (const FP2POutgoingPacket& Packet : Connection->PendingOutgoingPackets)
	{
		PacketQueueAccounting->ReleaseOutgoing(1, Packet.Data.Num() + OutgoingPacketOverhead);
	}
	Connection->PendingOutgoingPackets.clear();
}
} // namespace Zelk::Farlink
