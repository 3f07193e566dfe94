// FP2PPacketQueueInfo: the byte and packet counts of every packet queue of every local user of one
// P2P client, with the two limits and the incoming-queue-full subscriptions. Counts are memory, not
// payload: each packet is counted with the size of the record holding it. A limit of 0 means no
// limit. The one lock of the subsystem: the RTC thread counts received packets under it too. The
// outgoing counts are atomics outside it: the ticking thread adds, any thread (the RTC thread for
// sent frames) releases. Nothing else runs under the lock: the queue-full handlers are the
// application's and run on a copy, without the lock.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Templates/Callable.h"
#include "qnv_common.h"

#include <atomic>
#include <mutex>

namespace Zelk::Farlink
{
// The bytes a packet is counted with in each queue: payload plus the record that holds it.
inline constexpr uint64 AsyncReceivedPacketOverhead = 40;
inline constexpr uint64 ReceivedPacketOverhead = 80;
inline constexpr uint64 OutgoingPacketOverhead = 24;
// Two frame-header bytes and the record.
inline constexpr uint64 RtcOutgoingPacketOverhead = 34;
inline constexpr uint64 DefaultPacketQueueMaxBytes = 5242880;

// (limit, counted bytes, local user, channel, the bytes the packet would take).
using FIncomingQueueFullHandler = TCallable<void(uint64, uint64, QNV_ProductUserId, uint8, uint32)>;

class FP2PPacketQueueInfo
{
public:
	struct FQueueFullHandler
	{
		uint64 Id = 0;
		FIncomingQueueFullHandler Handler;
	};

	struct FSnapshot
	{
		uint64 IncomingMaxBytes = 0;
		uint64 IncomingBytes = 0;
		uint64 IncomingPackets = 0;
		uint64 OutgoingMaxBytes = 0;
		uint64 OutgoingBytes = 0;
		uint64 OutgoingPackets = 0;
	};

	bool CanFitIncoming(uint64 Bytes);
	bool TryAddIncoming(uint64 Bytes, bool bForce);
	// A received reliable frame, which its sender will not send again: taken beyond the limit, but
	// only while the count has not passed it, so that what waits between two ticks stays within the
	// limit and one frame however fast the peer sends. bOutPastLimit: the count is past the limit
	// now, with or without this frame.
	bool TryAddReliableIncoming(uint64 Bytes, bool& bOutPastLimit);
	void ReleaseIncoming(uint64 Bytes);
	// ReleaseIncoming(ReleasedBytes) then TryAddIncoming(NeededBytes, false) under one hold of the
	// lock: a packet moving from one incoming queue to the next. The release stands either way.
	bool MoveIncoming(uint64 ReleasedBytes, uint64 NeededBytes);
	// Ticking thread only.
	bool TryAddOutgoing(uint64 Bytes, bool bForce);
	// Any thread, for packets added before.
	void ReleaseOutgoing(uint64 Packets, uint64 Bytes);

	void SetLimits(uint64 IncomingMax, uint64 OutgoingMax);
	void SetIncomingMaxBytes(uint64 Bytes);
	void SetOutgoingMaxBytes(uint64 Bytes);
	// Each value read on its own: the incoming ones under the lock, the outgoing ones as they stand.
	FSnapshot Read();

	uint64 AddQueueFullHandler(FIncomingQueueFullHandler&& Handler);
	// False when no handler has the id.
	bool RemoveQueueFullHandler(uint64 Id);
	TArray<FQueueFullHandler> CopyQueueFullHandlers();

private:
	bool CanFitIncomingLocked(uint64 Bytes) const;
	bool TryAddIncomingLocked(uint64 Bytes, bool bForce);

	std::mutex Mutex;
	uint64 IncomingMaxBytes = DefaultPacketQueueMaxBytes;
	uint64 IncomingBytes = 0;
	uint64 IncomingPackets = 0;
	// The outgoing counts take no lock and nothing reads two of them as one. Each is the running
	// total added less the running total released: the adding side, one thread, stores its totals
	// without a read-modify-write on every packet sent; the releasing side adds to its own.
	std::atomic<uint64> OutgoingMaxBytes{DefaultPacketQueueMaxBytes};
	std::atomic<uint64> AddedBytes{0};
	std::atomic<uint64> AddedPackets{0};
	std::atomic<uint64> ReleasedBytes{0};
	std::atomic<uint64> ReleasedPackets{0};
	TArray<FQueueFullHandler> QueueFullHandlers;
};
} // namespace Zelk::Farlink
