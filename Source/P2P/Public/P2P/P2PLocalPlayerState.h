// FP2PLocalPlayerState: what one local product user has of peer-to-peer: its remote peers, the
// queue of received packets that the data channels fill on the RTC thread, and the per-channel
// queues that the application reads. Packets move from the first queue into the channel queues on
// the ticking thread, in batches; every move is counted in the client's FP2PPacketQueueInfo.
//
// Threads: EnqueueReceivedPacket runs on the RTC thread (many producers); everything else on the
// ticking thread. ReceivedPackets is a linked queue with a dummy node: a producer exchanges the
// producer end and then links the previous node with release order; the one consumer reads links.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "P2P/P2PPacketQueueInfo.h"
#include "P2P/P2PSignaling.h"
#include "P2P/P2PSocketId.h"
#include "P2P/RtcPeer.h"
#include "Platform/NotifyRegistry.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <deque>
#include <limits>

namespace Zelk::Farlink
{
// A frame as a data channel hands it over.
struct FP2PAsyncReceivedPacket
{
	QNV_ProductUserId RemoteUserId = nullptr;
	uint8 RouteId = 0;
	uint8 Channel = 0;
	int32 Reliability = 0;
	TArray<uint8> Data;
	double ReceiveTime = 0.0;
};

struct FP2PReceivedPacket
{
	QNV_ProductUserId RemoteUserId = nullptr;
	FP2PSocketId SocketId;
	uint8 Channel = 0;
	TArray<uint8> Data;
	double ReceiveTime = 0.0;
};

// The listeners of one connection notification: (remote user, socket id, two values of the kind:
// the closed reason, or the established connection and network types).
using FP2PConnectionListeners = FNotifyRegistry<QNV_ProductUserId, const QNV_P2P_SocketId*, int32, int32>;

// The listeners of one kind: per socket (an entry only while its list is not empty) and for every
// socket.
struct FP2PListenerTable
{
	THashMap<FP2PSocketId, TStrongPtr<FP2PConnectionListeners>> SocketListeners;
	FP2PConnectionListeners AllSocketsListeners;
};

// The four connection notifications, in the order of the listener tables.
enum class EP2PNotification : int32
{
	Request = 0,
	Established = 1,
	Interrupted = 2,
	Closed = 3,
};

// A user's peers by remote user. Every change through Put, Remove or Clear moves the version on,
// so that the packet path may keep the peer it found while the version stays.
class FP2PPeerMap : public THashMap<QNV_ProductUserId, TStrongPtr<FRtcPeer>>
{
	using FBase = THashMap<QNV_ProductUserId, TStrongPtr<FRtcPeer>>;

public:
	TStrongPtr<FRtcPeer>* Put(QNV_ProductUserId RemoteUserId, const TStrongPtr<FRtcPeer>& Peer)
	{
		++Version;
		return FBase::Put(RemoteUserId, Peer);
	}
	bool Remove(QNV_ProductUserId RemoteUserId)
	{
		++Version;
		return FBase::Remove(RemoteUserId);
	}
	void Clear()
	{
		++Version;
		static_cast<FBase&>(*this) = FBase();
	}
	uint64 GetVersion() const { return Version; }

private:
	uint64 Version = 0;
};

class FP2PLocalPlayerState
{
public:
	static constexpr int32 NumChannels = 256;

	FP2PLocalPlayerState(QNV_ProductUserId InLocalUserId, const TStrongPtr<FP2PPacketQueueInfo>& Accounting);
	~FP2PLocalPlayerState();
	FP2PLocalPlayerState(const FP2PLocalPlayerState&) = delete;
	FP2PLocalPlayerState& operator=(const FP2PLocalPlayerState&) = delete;

	// RTC thread. False when the packet was refused (queue full, or reception closed). Reception
	// closes when the tick drops a packet and when a reliable frame takes the count past the limit.
	bool EnqueueReceivedPacket(FP2PAsyncReceivedPacket&& Packet);
	// Moves at most MaxPackets into the channel queues; stops after a packet received at or after
	// the deadline. Returns how many were taken.
	uint32 ProcessAsyncPackets(uint32 MaxPackets, TMaybe<double> Deadline = TMaybe<double>());
	// Of the channel, or of the channel whose first packet is oldest (ties: the lower channel).
	TMaybe<FP2PReceivedPacket> PopNextPacket(uint8 Channel, bool bUseChannel);
	TMaybe<uint32> PeekNextPacketSize(uint8 Channel, bool bUseChannel) const;
	void ClearPacketQueue(QNV_ProductUserId RemoteUserId, const FP2PSocketId& SocketId);
	// What rode on a network that stopped: the peers (each closes its connections with reason 0)
	// and every received packet. The listeners stay.
	void DiscardPeersAndPackets();

	bool IsIncomingQueueFull() const { return bIncomingQueueFull.load(std::memory_order_acquire); }

	QNV_ProductUserId LocalUserId = nullptr;
	uint64 MessageHandlerId = 0;
	FP2PListenerTable ListenerTables[4];
	int32 ConnectionAcceptanceTimeoutSeconds = 45;
	FP2PPeerMap Peers;
	// The signalling with each remote user, made on first use.
	THashMap<QNV_ProductUserId, TStrongPtr<FP2PSignalingState>> SignalingStates;
	TStrongPtr<FP2PPacketQueueInfo> PacketQueueAccounting;

private:
	struct FAsyncNode
	{
		std::atomic<FAsyncNode*> Next{nullptr};
		FP2PAsyncReceivedPacket Packet;
	};

	int32 ChooseChannel(uint8 Channel, bool bUseChannel) const;
	// After a channel queue's first packet changed (or the queue emptied): its leaf and the path
	// to the root of OldestChannels.
	void RefreshChannel(int32 Channel);
	void ResetOldestChannels();
	// After released incoming bytes: a drop no longer blocks reception once a packet fits again.
	void ClearFullFlagIfRoom();

public:
	// Reception closed by a drop opens again once a packet fits (a raised limit).
	void ReopenReceptionIfRoom() { ClearFullFlagIfRoom(); }

private:

	std::deque<FP2PReceivedPacket> ChannelQueues[NumChannels];
	// A tournament over the channel queues' first packets, so that a read without a filter finds
	// the oldest at the root rather than by looking at all 256 queues: node 1 is the root, node
	// NumChannels + C the leaf of channel C, each node the channel of the older first packet of
	// its two children (the lower channel on a tie), -1 where none holds a packet. FrontTimes holds
	// each busy channel's first receive time.
	int16 OldestChannels[2 * NumChannels];
	double FrontTimes[NumChannels] = {};
	std::atomic<FAsyncNode*> ProducerEnd;
	FAsyncNode* ConsumerEnd = nullptr;
	std::atomic<bool> bIncomingQueueFull{false};
};
} // namespace Zelk::Farlink
