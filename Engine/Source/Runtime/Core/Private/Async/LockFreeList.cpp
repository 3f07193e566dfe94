#include "Async/LockFreeList.h"

#include "Async/LockFreeLinkPool.h"
#include "HAL/Heap.h"
#include "HAL/PlatformProcess.h"
#include "HAL/ThreadLocalSlot.h"
#include "Logging/CoreLogChannels.h"

#include <cstdlib>
#include <new>

namespace
{
constinit FLockFreeLinkPool GLinkPool;
constinit TThreadLocalRecord<FLockFreeLinkCache> GLinkCacheRecord;

struct FLinkCacheSlotLifetime
{
	FLinkCacheSlotLifetime() { GLinkCacheRecord.Create(); }
	~FLinkCacheSlotLifetime() { GLinkCacheRecord.Delete(); }
} GLinkCacheSlotLifetime;

// The link of a non-zero index whose block exists.
FLockFreeLink* LinkAt(uint32 Index)
{
	FLockFreeLink* Block = GLinkPool.Blocks[Index / FLockFreeLinkAllocator::LinksPerBlock].load(std::memory_order_acquire);
	return Block + Index % FLockFreeLinkAllocator::LinksPerBlock;
}

void EnsureBlock(uint32 BlockIndex)
{
	std::atomic<FLockFreeLink*>& Slot = GLinkPool.Blocks[BlockIndex];
	if (Slot.load(std::memory_order_acquire))
	{
		return;
	}
	void* Memory = FHeap::Malloc(sizeof(FLockFreeLink) * FLockFreeLinkAllocator::LinksPerBlock, alignof(FLockFreeLink));
	FLockFreeLink* Block = new (Memory) FLockFreeLink[FLockFreeLinkAllocator::LinksPerBlock];
	FLockFreeLink* Expected = nullptr;
	if (!Slot.compare_exchange_strong(Expected, Block, std::memory_order_acq_rel, std::memory_order_acquire))
	{
		// Another thread installed the block first; its block is the one everybody uses.
		FHeap::Free(Memory);
	}
}

// Takes 64 fresh indices from the pool and chains them into a bundle headed by the lowest.
uint32 MakeFreshBundle()
{
	constexpr uint32 BundleSize = FLockFreeLinkAllocator::LinksPerBundle;
	const uint32 First = GLinkPool.NumLinks.fetch_add(BundleSize, std::memory_order_relaxed);
	if (First > FLockFreeLinkAllocator::MaxLinks - BundleSize)
	{
		// Indices past the table would address memory that is not ours: report, then stop, since a
		// fatal report alone does not end the process.
		QNV_LOG(LogTemp, Fatal, u"Consumed %d lock free links; there are no more.",
			static_cast<int32>(FLockFreeLinkAllocator::MaxLinks));
		std::abort();
	}
	for (uint32 Index = First; Index < First + BundleSize; ++Index)
	{
		EnsureBlock(Index / FLockFreeLinkAllocator::LinksPerBlock);
	}
	uint32 Head = 0;
	for (uint32 Index = First + BundleSize; Index-- > First;)
	{
		FLockFreeLink* Link = LinkAt(Index);
		Link->SingleNext.store(0, std::memory_order_relaxed);
		Link->Payload.store(Head, std::memory_order_relaxed);
		Head = Index;
	}
	return Head;
}

uint32 TakeLink(FLockFreeLinkCache& Cache)
{
	const uint32 Index = Cache.CurrentBundle;
	FLockFreeLink* Link = LinkAt(Index);
	Cache.CurrentBundle = static_cast<uint32>(Link->Payload.load(std::memory_order_relaxed));
	Link->Payload.store(0, std::memory_order_relaxed);
	--Cache.NumLeft;
	return Index;
}

// A head whose tag would wrap is harmless (the tag only has to differ from recent ones); wait a
// moment so that a reader that loaded the old head long ago cannot see the same word again.
void WaitWhenTagWraps(uint64 Head)
{
	if (Head + FTaggedIndex::TagIncrement < Head)
	{
		FPlatformProcess::Sleep(0.001f);
	}
}
} // namespace

FLockFreeLinkPool& GetLockFreeLinkPool()
{
	return GLinkPool;
}

FLockFreeLinkCache* FLockFreeLinkCache::GetForCurrentThread()
{
	return GLinkCacheRecord.Get();
}

FLockFreeLink* FLockFreeLinkAllocator::IndexToLink(uint32 Index)
{
	return Index == 0 ? nullptr : LinkAt(Index);
}

uint32 FLockFreeLinkAllocator::Alloc()
{
	FLockFreeLinkCache LoadOrExitCache;
	FLockFreeLinkCache* Cache = FLockFreeLinkCache::GetForCurrentThread();
	if (!Cache)
	{
		// No per-thread record while the library loads or exits: the rest of the bundle is lost.
		Cache = &LoadOrExitCache;
	}
	if (Cache->CurrentBundle == 0)
	{
		if (Cache->SpareBundle != 0)
		{
			Cache->CurrentBundle = Cache->SpareBundle;
			Cache->SpareBundle = 0;
		}
		else if (const uint32 Recycled = FLockFreeStack::Pop(GLinkPool.RecycledBundles))
		{
			Cache->CurrentBundle = Recycled;
		}
		else
		{
			Cache->CurrentBundle = MakeFreshBundle();
		}
		Cache->NumLeft = LinksPerBundle;
	}
	return TakeLink(*Cache);
}

void FLockFreeStack::Push(FTaggedIndex& Head, uint32 Index)
{
	FLockFreeLink* Link = LinkAt(Index);
	uint64 Current = Head.Word.load();
	for (;;)
	{
		WaitWhenTagWraps(Current);
		Link->SingleNext.store(static_cast<uint32>(Current & FTaggedIndex::IndexMask), std::memory_order_relaxed);
		const uint64 Next = Index | ((Current + FTaggedIndex::TagIncrement) & ~FTaggedIndex::IndexMask);
		if (Head.Word.compare_exchange_weak(Current, Next))
		{
			return;
		}
	}
}

uint32 FLockFreeStack::Pop(FTaggedIndex& Head)
{
	uint64 Current = Head.Word.load();
	for (;;)
	{
		const uint32 Index = static_cast<uint32>(Current & FTaggedIndex::IndexMask);
		if (Index == 0)
		{
			return 0;
		}
		WaitWhenTagWraps(Current);
		FLockFreeLink* Link = LinkAt(Index);
		const uint64 Next = ((Current + FTaggedIndex::TagIncrement) & ~FTaggedIndex::IndexMask)
			| Link->SingleNext.load(std::memory_order_relaxed);
		if (Head.Word.compare_exchange_weak(Current, Next))
		{
			Link->SingleNext.store(0, std::memory_order_relaxed);
			return Index;
		}
	}
}

void FLockFreePointerStack::Push(FTaggedIndex& List, void* Pointer)
{
	const uint32 Index = FLockFreeLinkAllocator::Alloc();
	LinkAt(Index)->Payload.store(reinterpret_cast<UPTRINT>(Pointer), std::memory_order_relaxed);
	FLockFreeStack::Push(List, Index);
}
