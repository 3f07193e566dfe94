/*
 * Counts the bytes and packets waiting in the incoming and outgoing queues and decides whether
 * another one fits; the packets themselves are held elsewhere. The incoming counts and the handler
 * list are guarded by one mutex, while the outgoing side keeps growing totals of what was added
 * and released in atomics. In both directions a limit of 0 means no limit. A successful add must
 * be matched later by a release of the same number of bytes, since the releases check nothing.
 */
#include "P2P/P2PPacketQueueInfo.h"

#include "Platform/NotifyRegistry.h"

#include <limits>

namespace Zelk::Farlink
{
namespace
{
constexpr uint64 MaxCount = std::numeric_limits<uint64>::max();

bool AddOverflows(uint64 A, uint64 B)
{
	// Written as a subtraction because A + B could itself wrap, while MaxCount - B cannot.
	return A > MaxCount - B;
}
} // namespace

bool FP2PPacketQueueInfo::CanFitIncomingLocked(uint64 Bytes) const
{
	// The overflow test comes first, so the sum compared with the limit is exact. A packet that
	// fills the queue to exactly the limit still fits.
	return !AddOverflows(IncomingBytes, Bytes) && (IncomingMaxBytes == 0 || IncomingMaxBytes >= IncomingBytes + Bytes);
}

// The caller holds Mutex. Forcing skips the limit only: a count that would overflow is refused
// even then, and a refusal changes nothing.
bool FP2PPacketQueueInfo::TryAddIncomingLocked(uint64 Bytes, bool bForce)
{
	if ((!bForce && !CanFitIncomingLocked(Bytes)) || IncomingPackets == MaxCount || AddOverflows(IncomingBytes, Bytes))
	{
		return false;
	}
	IncomingBytes += Bytes;
	++IncomingPackets;
	return true;
}

// The answer holds only while the lock does, so it is a hint. To take the room, call
// TryAddIncoming, which tests and adds under one hold.
bool FP2PPacketQueueInfo::CanFitIncoming(uint64 Bytes)
{
	std::lock_guard Lock(Mutex);
	return CanFitIncomingLocked(Bytes);
}

bool FP2PPacketQueueInfo::TryAddIncoming(uint64 Bytes, bool bForce)
{
	std::lock_guard Lock(Mutex);
	return TryAddIncomingLocked(Bytes, bForce);
}

bool FP2PPacketQueueInfo::TryAddReliableIncoming(uint64 Bytes, bool& bOutPastLimit)
{
	std::lock_guard Lock(Mutex);
	// Past means strictly above the limit. With a limit of 1000 and 950 bytes counted, a packet of
	// 100 is added and leaves 1050, reported as past; the next one is refused, and is reported as
	// past too. At exactly 1000 one more would still be taken.
	const bool bAlreadyPast = IncomingMaxBytes != 0 && IncomingBytes > IncomingMaxBytes;
	const bool bAdded = !bAlreadyPast && TryAddIncomingLocked(Bytes, true);
	bOutPastLimit = IncomingMaxBytes != 0 && IncomingBytes > IncomingMaxBytes;
	return bAdded;
}

void FP2PPacketQueueInfo::ReleaseIncoming(uint64 Bytes)
{
	std::lock_guard Lock(Mutex);
	IncomingBytes -= Bytes;
	--IncomingPackets;
}

bool FP2PPacketQueueInfo::MoveIncoming(uint64 ReleasedBytes, uint64 NeededBytes)
{
	std::lock_guard Lock(Mutex);
	// The release stands even when the add below fails. After a false result the packet is not
	// counted at all, so the caller must either add it anew or drop it without another release.
	IncomingBytes -= ReleasedBytes;
	--IncomingPackets;
	return TryAddIncomingLocked(NeededBytes, false);
}

bool FP2PPacketQueueInfo::TryAddOutgoing(uint64 Bytes, bool bForce)
{
	// Only the ticking thread adds: its running totals are its own and are stored, not exchanged. A
	// release on the RTC thread meanwhile only makes room; one not seen yet is seen by the next add.
	const uint64 AddedCount = AddedPackets.load(std::memory_order_relaxed);
	const uint64 AddedSize = AddedBytes.load(std::memory_order_relaxed);
	if (AddedCount - ReleasedPackets.load(std::memory_order_acquire) == MaxCount)
	{
		return false;
	}
	// The difference of the two totals is what is queued now: 500 added and 200 released leave
	// 300, so under a limit of 350 a packet of 60 is refused unless forced. Unsigned arithmetic
	// keeps the difference right even if a total wraps.
	const uint64 Current = AddedSize - ReleasedBytes.load(std::memory_order_acquire);
	if (AddOverflows(Current, Bytes))
	{
		return false;
	}
	const uint64 Max = OutgoingMaxBytes.load(std::memory_order_relaxed);
	if (!bForce && Max != 0 && Max < Current + Bytes)
	{
		return false;
	}
	AddedBytes.store(AddedSize + Bytes, std::memory_order_release);
	AddedPackets.store(AddedCount + 1, std::memory_order_release);
	return true;
}

void FP2PPacketQueueInfo::ReleaseOutgoing(uint64 Packets, uint64 Bytes)
{
	// Releases are atomic additions, unlike the plain stores of TryAddOutgoing, because they can
	// come from more than one thread.
	ReleasedPackets.fetch_add(Packets, std::memory_order_acq_rel);
	ReleasedBytes.fetch_add(Bytes, std::memory_order_acq_rel);
}

void FP2PPacketQueueInfo::SetLimits(uint64 IncomingMax, uint64 OutgoingMax)
{
	std::lock_guard Lock(Mutex);
	IncomingMaxBytes = IncomingMax;
	OutgoingMaxBytes.store(OutgoingMax, std::memory_order_relaxed);
}

void FP2PPacketQueueInfo::SetIncomingMaxBytes(uint64 Bytes)
{
	// Lowering the limit below the current count drops nothing; unforced adds fail until enough
	// has been released.
	std::lock_guard Lock(Mutex);
	IncomingMaxBytes = Bytes;
}

void FP2PPacketQueueInfo::SetOutgoingMaxBytes(uint64 Bytes)
{
	OutgoingMaxBytes.store(Bytes, std::memory_order_relaxed);
}

FP2PPacketQueueInfo::FSnapshot FP2PPacketQueueInfo::Read()
{
	FSnapshot Snapshot;
	// The member is passed by reference so that it is loaded inside the lock, not when the
	// argument is formed.
	auto ReadOne = [this](const uint64& Member) {
		std::lock_guard Lock(Mutex);
		return Member;
	};
	Snapshot.IncomingMaxBytes = ReadOne(IncomingMaxBytes);
	Snapshot.IncomingBytes = ReadOne(IncomingBytes);
	Snapshot.IncomingPackets = ReadOne(IncomingPackets);
	Snapshot.OutgoingMaxBytes = OutgoingMaxBytes.load(std::memory_order_acquire);
	// What was released was added before: the released totals read first, each count is at least
	// zero on any thread.
	const uint64 ReleasedCount = ReleasedPackets.load(std::memory_order_acquire);
	const uint64 ReleasedSize = ReleasedBytes.load(std::memory_order_acquire);
	Snapshot.OutgoingBytes = AddedBytes.load(std::memory_order_acquire) - ReleasedSize;
	Snapshot.OutgoingPackets = AddedPackets.load(std::memory_order_acquire) - ReleasedCount;
	return Snapshot;
}

uint64 FP2PPacketQueueInfo::AddQueueFullHandler(FIncomingQueueFullHandler&& Handler)
{
	std::lock_guard Lock(Mutex);
	const uint64 Id = NewNotificationId();
	int32 Index = 0;
	// Keeps the list in ascending id order, which is also the order of the calls: with ids 3 and 7
	// present, 5 goes in at index 1.
	while (Index < QueueFullHandlers.Num() && QueueFullHandlers[Index].Id < Id)
	{
		++Index;
	}
	QueueFullHandlers.Insert(FQueueFullHandler{Id, std::move(Handler)}, Index);
	return Id;
}

bool FP2PPacketQueueInfo::RemoveQueueFullHandler(uint64 Id)
{
	std::lock_guard Lock(Mutex);
	for (int32 Index = 0; Index < QueueFullHandlers.Num(); ++Index)
	{
		if (QueueFullHandlers[Index].Id == Id)
		{
			QueueFullHandlers.RemoveAt(Index);
			return true;
		}
	}
	return false;
}

// The copy lets the caller invoke the handlers without holding Mutex. A handler removed after the
// copy was taken can therefore still be called once more from it.
TArray<FP2PPacketQueueInfo::FQueueFullHandler> FP2PPacketQueueInfo::CopyQueueFullHandlers()
{
	std::lock_guard Lock(Mutex);
	return QueueFullHandlers;
}
} // namespace Zelk::Farlink
