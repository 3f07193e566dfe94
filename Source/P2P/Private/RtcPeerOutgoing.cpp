// What a peer sends. FRtcPeer::SendPacket takes a packet out at once on a connected, accepted
// connection, keeps it in the connection's queue until the peer is connected, or refuses it when
// the outgoing queue is full. A packet that goes out becomes a frame (route id, channel, payload)
// on the peer connection's proxy: a lock-free list from the ticking thread to the signalling
// thread, which writes the frames to their data channel as the channel's buffer allows.
#include "P2P/RtcPeer.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"

#include <cstring>

namespace Zelk::Farlink
{
bool FRtcPeerConnectionDataChannel::Send(const uint8* Data, int32 Length)
{
	if (Channel)
	{
		return Channel->Send(LibRtc::DataBuffer(Data, static_cast<size_t>(Length), true));
	}
	if (bRefuseSends)
	{
		return false;
	}
	TArray<uint8> Frame;
	Frame.Append(Data, Length);
	SentFrames.Add(std::move(Frame));
	return true;
}

FRtcPeerConnectionAsyncProxy::FRtcPeerConnectionAsyncProxy(const TStrongPtr<FP2PPacketQueueInfo>& Accounting)
	: PacketQueueAccounting(Accounting)
	, ProducerEnd(new FNode)
	, ConsumerEnd(ProducerEnd)
{
}

FRtcPeerConnectionAsyncProxy::~FRtcPeerConnectionAsyncProxy()
{
	// Frames never sent give back what they counted.
	for (FNode* Node = ConsumerEnd; Node;)
	{
		FNode* Next = Node->Next.load(std::memory_order_acquire);
		if (Node != ConsumerEnd)
		{
			PacketQueueAccounting->ReleaseOutgoing(1, Node->Packet.Frame.Num() + 32);
		}
		delete Node;
		Node = Next;
	}
	for (uint32 Index = SpareRead.load(std::memory_order_acquire); Index != SpareWrite.load(std::memory_order_acquire); ++Index)
	{
		delete Spares[Index % SpareNodes];
	}
}

FRtcPeerConnectionAsyncProxy::FNode* FRtcPeerConnectionAsyncProxy::TakeNode()
{
	const uint32 Read = SpareRead.load(std::memory_order_relaxed);
	if (Read == SpareWrite.load(std::memory_order_acquire))
	{
		return new FNode;
	}
	FNode* Node = Spares[Read % SpareNodes];
	SpareRead.store(Read + 1, std::memory_order_release);
	Node->Next.store(nullptr, std::memory_order_relaxed);
	return Node;
}

void FRtcPeerConnectionAsyncProxy::GiveBackNode(FNode* Node)
{
	const uint32 Write = SpareWrite.load(std::memory_order_relaxed);
	if (Write - SpareRead.load(std::memory_order_acquire) >= SpareNodes)
	{
		delete Node;
		return;
	}
	Node->Packet.Frame.Reset();
	Spares[Write % SpareNodes] = Node;
	SpareWrite.store(Write + 1, std::memory_order_release);
}

void FRtcPeerConnectionAsyncProxy::DrainOutgoingFrames()
{
	while (FNode* Next = ConsumerEnd->Next.load(std::memory_order_acquire))
	{
		PacketQueueAccounting->ReleaseOutgoing(1, Next->Packet.Frame.Num() + 32);
		Next->Packet.Frame.Reset();
		FNode* Done = ConsumerEnd;
		ConsumerEnd = Next;
		GiveBackNode(Done);
	}
}

FRtcPeerConnectionDataChannel* FRtcPeerConnectionAsyncProxy::ChannelOf(int32 Reliability)
{
	switch (Reliability)
	{
	case 0:
		return &UnreliableChannel;
	case 1:
		return &ReliableUnorderedChannel;
	case 2:
		return &ReliableOrderedChannel;
	default:
		return nullptr;
	}
}

void FRtcPeerConnectionAsyncProxy::PushFrame(FRtcOutgoingAsyncPacket&& Packet)
{
	FNode* Node = TakeNode();
	Node->Packet = std::move(Packet);
	LinkNode(Node);
}

void FRtcPeerConnectionAsyncProxy::PushFrame(int32 Reliability, uint8 RouteId, uint8 Channel, const uint8* Data, int32 Length)
{
	FNode* Node = TakeNode();
	Node->Packet.Reliability = Reliability;
	TArray<uint8>& Frame = Node->Packet.Frame;
	Frame.Reserve(Length + 2);
	Frame.AddUninitialized(Length + 2);
	uint8* Bytes = Frame.GetData();
	Bytes[0] = RouteId;
	Bytes[1] = Channel;
	if (Length != 0)
	{
		std::memcpy(Bytes + 2, Data, static_cast<size_t>(Length));
	}
	LinkNode(Node);
}

void FRtcPeerConnectionAsyncProxy::LinkNode(FNode* Node)
{
	FNode* Previous = ProducerEnd;
	ProducerEnd = Node;
	// Setting the flag and the consumer's clearing of it are both exchanges: when this one reads
	// the flag set, the consumer's clearing reads what it wrote and, synchronised with it, its last
	// look at the link sees the frame; when it reads the flag clear, this side posts. One locked
	// instruction per frame, whether a run is pending or not.
	Previous->Next.store(Node, std::memory_order_release);
	if (bRestartSignalingInFlight.load(std::memory_order_acquire))
	{
		return;
	}
	if (!bOutgoingProcessingScheduled.exchange(true, std::memory_order_seq_cst))
	{
		Post();
	}
}

void FRtcPeerConnectionAsyncProxy::Post()
{
	if (!Poster.IsSet())
	{
		return;
	}
	TWeakRef<FRtcPeerConnectionAsyncProxy> Ref = RunRef.GetControlBlock() ? std::move(RunRef) : Self;
	Poster.Invoke([Weak = std::move(Ref)]() mutable {
		if (const TStrongPtr<FRtcPeerConnectionAsyncProxy> Pinned = Weak.Acquire())
		{
			// Handed back before the run can clear the flag: the next post, by whoever sets it,
			// finds it there.
			Pinned->RunRef = std::move(Weak);
			Pinned->ProcessPendingOutgoingPackets();
		}
	});
}

void FRtcPeerConnectionAsyncProxy::ProcessPendingOutgoingPackets()
{
	if (!bHasPeerConnection.load(std::memory_order_acquire))
	{
		return;
	}
	uint64 Sent = 0;
	uint64 Bytes = 0;
	bool bEmptied = false;
	while (true)
	{
		FNode* Next = ConsumerEnd->Next.load(std::memory_order_acquire);
		if (!Next)
		{
			bEmptied = true;
			break;
		}
		FTraceScope Scope("Zelk::Farlink::FRtcPeerConnectionAsyncProxy::ProcessPendingOutgoingPackets::ProcessPacket");
		FRtcPeerConnectionDataChannel* Channel = ChannelOf(Next->Packet.Reliability);
		const int32 FrameSize = Next->Packet.Frame.Num();
		if (!Channel || Channel->ChannelState.load(std::memory_order_acquire) != FRtcPeerConnectionDataChannel::Open)
		{
			break;
		}
		const uint64 Room = Channel->BufferedAmount > FRtcPeerConnectionDataChannel::MaxBufferedAmount
			? 0
			: FRtcPeerConnectionDataChannel::MaxBufferedAmount - Channel->BufferedAmount;
		if (Room < static_cast<uint64>(FrameSize))
		{
			break;
		}
		Channel->BufferedAmount += FrameSize;
		if (!Channel->Send(Next->Packet.Frame.GetData(), FrameSize))
		{
			Channel->BufferedAmount -= FrameSize;
			break;
		}
		// Next is the new dummy: its frame stays until it comes back as a spare.
		FNode* Done = ConsumerEnd;
		ConsumerEnd = Next;
		GiveBackNode(Done);
		++Sent;
		Bytes += FrameSize + 32;
		if (Sent == MaxFramesPerRun)
		{
			FTraceScope MaxBatch("Zelk::Farlink::FRtcPeerConnectionAsyncProxy::ProcessPendingOutgoingPackets::ProcessPacket::MaxBatchHit");
			break;
		}
	}
	if (Sent != 0)
	{
		PacketQueueAccounting->ReleaseOutgoing(Sent, Bytes);
	}
	if (Sent == MaxFramesPerRun && HasOutgoingFrames())
	{
		Post();
		return;
	}
	// Stopped by a closed channel or a full buffer, the frames wait, without a run spinning on
	// them, for the next push or Kick. Emptied, a frame pushed while the flag was still set is
	// picked up here.
	// An exchange, not a store: it reads the value of the producer's last exchange and so sees
	// every frame linked before it.
	bOutgoingProcessingScheduled.exchange(false, std::memory_order_seq_cst);
	bool bExpected = false;
	if (bEmptied && HasOutgoingFrames() && bOutgoingProcessingScheduled.compare_exchange_strong(bExpected, true, std::memory_order_seq_cst))
	{
		Post();
	}
}

void FRtcPeerConnectionAsyncProxy::Kick()
{
	bool bExpected = false;
	if (HasOutgoingFrames() && bOutgoingProcessingScheduled.compare_exchange_strong(bExpected, true, std::memory_order_acq_rel))
	{
		Post();
	}
}

QNV_EResult FRtcPeer::SendPacket(const FP2PSocketId& SocketId, uint8 Channel, const void* Data, int32 Length, bool bQueueUntilConnected,
	int32 Reliability, bool bAutoAccept)
{
	// The common packet, on an open connection of a connected peer whose peer connection is up with
	// nothing waiting before it, goes out from the map's entry without a reference taken: it writes
	// no log line and calls nothing of the application's, so nothing can change the maps meanwhile.
	// SendData can only send it or find the outgoing queue full then.
	const TStrongPtr<FRtcPeerConnectionInfo>* Entry = FindSendRoute(SocketId);
	if (Entry && (*Entry)->IsOpenLocally() && (*Entry)->IsAccepted() && IsConnected() && (*Entry)->PendingOutgoingPackets.empty()
		&& PeerConnection->Proxy->bHasPeerConnection.load(std::memory_order_acquire)
		&& !PeerConnection->Proxy->bDestroyInFlight.load(std::memory_order_acquire))
	{
		const QNV_EResult Sent = SendData(*Entry, Reliability, Channel, Data, Length, false);
		if (Sent == QNV_Success)
		{
			(*Entry)->BytesSent += Length;
			Statistics->BytesSent += Length;
		}
		return Sent;
	}
	// Every other path may log (the application's sink) or tell listeners: the peer and the
	// connection are held, as the application may close either from there.
	const TStrongPtr<FRtcPeer> KeepAlive = Self.Acquire();
	TStrongPtr<FRtcPeerConnectionInfo> Connection = Entry ? *Entry : TStrongPtr<FRtcPeerConnectionInfo>();
	if (!Connection || !Connection->IsOpenLocally())
	{
		if (!bAutoAccept)
		{
			QNV_LOG(LogQNVP2P, Warning,
				u"Unable to send packet, there is no open connection by the provided SocketId. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *SocketId.ToLogString());
			return QNV_NoConnection;
		}
		Connection = AcceptConnectionLocally(SocketId);
		// A failed automatic acceptance leaves nothing to send on: the same answer as a missing
		// connection.
		if (!Connection)
		{
			return QNV_NoConnection;
		}
	}
	const bool bConnected = Connection->IsAccepted() && IsConnected();
	if (!bConnected && !bQueueUntilConnected)
	{
		return QNV_Success;
	}
	if (bConnected && Connection->PendingOutgoingPackets.empty())
	{
		const QNV_EResult Sent = SendData(Connection, Reliability, Channel, Data, Length, false);
		if (Sent == QNV_Success)
		{
			Connection->BytesSent += Length;
			Statistics->BytesSent += Length;
			return QNV_Success;
		}
		if (Sent == QNV_LimitExceeded)
		{
			return Sent;
		}
	}
	if (!PacketQueueAccounting->TryAddOutgoing(Length + OutgoingPacketOverhead, false))
	{
		const FP2PPacketQueueInfo::FSnapshot Counts = PacketQueueAccounting->Read();
		QNV_LOG(LogQNVP2P, Warning, u"Unable to queue outgoing packet, queue is full! QueueSize=[%llu/%llu] NewPacketSize=[%u]",
			static_cast<unsigned long long>(Counts.OutgoingBytes), static_cast<unsigned long long>(Counts.OutgoingMaxBytes),
			static_cast<uint32>(Length + OutgoingPacketOverhead));
		return QNV_LimitExceeded;
	}
	FP2POutgoingPacket Packet;
	Packet.Reliability = Reliability;
	Packet.Channel = Channel;
	Packet.Data.Append(static_cast<const uint8*>(Data), Length);
	Connection->PendingOutgoingPackets.push_back(std::move(Packet));
	return QNV_Success;
}

QNV_EResult FRtcPeer::SendData(const TStrongPtr<FRtcPeerConnectionInfo>& Connection, int32 Reliability, uint8 Channel, const void* Data,
	int32 Length, bool bForce)
{
	if (!Connection->IsOpenLocally())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to SendPacket, provided connection isn't accepted. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *Connection->SocketId.ToLogString());
		return QNV_UnexpectedError;
	}
	if (!IsConnected())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to SendPacket, provided connection isn't connected. LocalUserId=[%s] RemoteUserId=[%s] SocketId=[%s]",
			*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId), *Connection->SocketId.ToLogString());
		return QNV_NoConnection;
	}
	if (!PacketQueueAccounting->TryAddOutgoing(Length + RtcOutgoingPacketOverhead, bForce))
	{
		return QNV_LimitExceeded;
	}
	FRtcPeerConnectionAsyncProxy& Proxy = *PeerConnection->Proxy;
	const bool bNoPeerConnection = !Proxy.bHasPeerConnection.load(std::memory_order_acquire);
	if (bNoPeerConnection || Proxy.bDestroyInFlight.load(std::memory_order_acquire))
	{
		if (bNoPeerConnection)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Failed to SendData, we have no PeerConnection. LocalUserId=[%s] RemoteUserId=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId));
		}
		else
		{
			QNV_LOG(LogQNVP2P, Warning, u"Failed to SendData, we have a request to destroy our PeerConnection in flight. LocalUserId=[%s] RemoteUserId=[%s]",
				*AbbreviateProductUserId(LocalUserId), *AbbreviateProductUserId(RemoteUserId));
		}
		// Nothing can carry the frame: the count comes back and the caller keeps the packet rather
		// than losing it.
		PacketQueueAccounting->ReleaseOutgoing(1, Length + RtcOutgoingPacketOverhead);
		return QNV_NoConnection;
	}
	Proxy.PushFrame(Reliability, Connection->LocalRouteId.Get(), Channel, static_cast<const uint8*>(Data), Length);
	return QNV_Success;
}

void FRtcPeer::DrainPendingOutgoingPackets()
{
	if (!IsConnected())
	{
		return;
	}
	for (auto& Entry : Connections)
	{
		const TStrongPtr<FRtcPeerConnectionInfo> Connection = Entry.Value;
		if (!Connection->IsAccepted())
		{
			continue;
		}
		while (!Connection->PendingOutgoingPackets.empty())
		{
			FP2POutgoingPacket& Packet = Connection->PendingOutgoingPackets.front();
			const int32 Length = Packet.Data.Num();
			if (SendData(Connection, Packet.Reliability, Packet.Channel, Packet.Data.GetData(), Length, true) != QNV_Success)
			{
				break;
			}
			Connection->BytesSent += Length;
			Statistics->BytesSent += Length;
			PacketQueueAccounting->ReleaseOutgoing(1, Length + OutgoingPacketOverhead);
			Connection->PendingOutgoingPackets.pop_front();
		}
	}
}
} // namespace Zelk::Farlink
