#include "Async/CallbackQueue.h"

#include "HAL/Heap.h"

#include <new>
#include <utility>

// Node blocks. Over the library's own allocator a pushing thread carves its nodes in turn out of a
// block of NodesPerBlock that it allocated from FHeap, and the block goes back once every node
// carved from it has been freed, by whichever thread frees the last one. A post therefore costs no
// general allocation, and the consumer, which frees nodes other threads allocated, does no
// cross-thread free per node (the C library's slow path) but one count per node.
//
// Emptied blocks are kept for the next blocks any thread needs, so that a steady stream of posts,
// and the next burst after a burst, reuse the same blocks instead of making the C heap grow, give
// its pages back and fault them in again. An emptied block first goes to one of MaxSpareBlocks
// shared slots, from which any thread takes its next block: a steady stream of posts passes the
// same few blocks round at once. When a burst has filled those, the thread that empties a block
// keeps it on a short list of its own (from which it also takes its own next blocks first) until
// the list reaches BlocksPerBatch; the list then moves whole into one of MaxSpareBatches batch
// slots, and a thread that found no single block takes a whole batch. The slots are thus read
// once per block while they can pass blocks one by one, and once per batch beyond that. With every
// batch slot taken, a full list goes back to FHeap. A slot changes hands only by a single
// compare-exchange (empty to full) or exchange (full to empty), so a block or batch always has one
// owner. A thread's own list and uncarved nodes are given back when the thread ends.
struct FCallbackQueue::FNodeBlock
{
	static constexpr int32 NodesPerBlock = 64;
	static constexpr int32 MaxSpareBlocks = 32;
	static constexpr int32 BlocksPerBatch = 8;
	static constexpr int32 MaxSpareBatches = 32;
	// So about 1.4 MiB of emptied blocks at most in the slots (288 blocks of 5 KiB), plus under 8
	// blocks (about 40 KiB) per thread that empties or takes them: enough for the blocks a burst
	// of about 18,000 queued callables holds.

	// Nodes of the block not yet freed, counting those not carved yet.
	std::atomic<int32> NumLive{NodesPerBlock};
	// The next block on the list the block waits on: a thread's own list, a batch in a slot, or
	// the stranded stack.
	FNodeBlock* NextOnList = nullptr;
	// The nodes, in the order they are carved: the consumer reads each producer's nodes in address
	// order, which the processor can fetch ahead.
	alignas(FNode) unsigned char Nodes[NodesPerBlock][sizeof(FNode)];

	struct FThreadBlock
	{
		// The block being carved.
		FNodeBlock* Block = nullptr;
		int32 NumCarved = 0;
		// Emptied blocks this thread holds, for its own next blocks or for the next batch.
		FNodeBlock* Kept = nullptr;
		int32 NumKept = 0;
		bool bReleaseRegistered = false;
		bool bThreadEnded = false;
	};

	// Gives back the calling thread's uncarved nodes and kept blocks when the thread ends.
	struct FThreadBlockRelease
	{
		~FThreadBlockRelease() { ReleaseThisThread(); }
	};

	static thread_local FThreadBlock ThisThread;

	// Blocks are used only over the library's own allocator: another allocator (the
	// application's, a test's) sees every node come and go.
	static bool IsActive()
	{
		const IAllocator* Allocator = GAllocator;
		return Allocator && Allocator == GHeapFastPath.CLibraryAllocator;
	}

	// False once the thread has ended: what it holds from then on goes straight to the slots.
	static bool RegisterThreadEnd(FThreadBlock& Current)
	{
		if (Current.bThreadEnded)
		{
			return false;
		}
		if (!Current.bReleaseRegistered)
		{
			static thread_local FThreadBlockRelease Release;
			(void)Release;
			Current.bReleaseRegistered = true;
		}
		return true;
	}

	// A new node carved from this thread's block, or null once the thread has ended.
	static FNode* Carve()
	{
		FThreadBlock& Current = ThisThread;
		if (!Current.Block)
		{
			if (!RegisterThreadEnd(Current))
			{
				return nullptr;
			}
			if (!Current.Kept)
			{
				Current.Block = TakeSpare(Spare.Blocks);
			}
			if (!Current.Block && !Current.Kept)
			{
				if ((Current.Kept = TakeSpare(Spare.Batches)))
				{
					for (FNodeBlock* Kept = Current.Kept; Kept; Kept = Kept->NextOnList)
					{
						++Current.NumKept;
					}
				}
			}
			if (Current.Block)
			{
				Current.Block->NumLive.store(NodesPerBlock, std::memory_order_relaxed);
			}
			else if (FNodeBlock* Kept = Current.Kept)
			{
				Current.Kept = Kept->NextOnList;
				--Current.NumKept;
				Kept->NextOnList = nullptr;
				Kept->NumLive.store(NodesPerBlock, std::memory_order_relaxed);
				Current.Block = Kept;
			}
			else
			{
				Current.Block = ::new (FHeap::Malloc(sizeof(FNodeBlock), alignof(FNodeBlock))) FNodeBlock;
			}
			Current.NumCarved = 0;
		}
		FNodeBlock* Block = Current.Block;
		FNode* Node = ::new (static_cast<void*>(Block->Nodes[Current.NumCarved])) FNode();
		Node->Block = Block;
		if (++Current.NumCarved == NodesPerBlock)
		{
			// The block now belongs to its nodes.
			Current.Block = nullptr;
		}
		return Node;
	}

	// Called once per carved node, after the node is destroyed, and once for the nodes a thread
	// did not carve.
	static void Release(FNodeBlock* Block, int32 NumNodes)
	{
		// Acquiring and releasing: the thread that keeps the block has seen every other thread
		// finish with its nodes.
		if (Block->NumLive.fetch_sub(NumNodes, std::memory_order_acq_rel) != NumNodes)
		{
			return;
		}
		Block->NextOnList = nullptr;
		if (PutSpare(Spare.Blocks, Block))
		{
			return;
		}
		FThreadBlock& Current = ThisThread;
		if (!RegisterThreadEnd(Current))
		{
			GiveBackBatch(Block);
			return;
		}
		Block->NextOnList = Current.Kept;
		Current.Kept = Block;
		if (++Current.NumKept == BlocksPerBatch)
		{
			Current.Kept = nullptr;
			Current.NumKept = 0;
			GiveBackBatch(Block);
		}
	}

	// Puts a block or a list of blocks into a free slot of Slots; false when every slot is taken.
	template <int32 NumSlots>
	static bool PutSpare(std::atomic<FNodeBlock*> (&Slots)[NumSlots], FNodeBlock* Blocks)
	{
		// Taken again only while the library's allocator is installed, whose blocks they are.
		for (std::atomic<FNodeBlock*>& Slot : Slots)
		{
			FNodeBlock* Empty = nullptr;
			if (!Slot.load(std::memory_order_relaxed)
				&& Slot.compare_exchange_strong(Empty, Blocks, std::memory_order_release, std::memory_order_relaxed))
			{
				return true;
			}
		}
		return false;
	}

	// What a slot of Slots holds (a block or a list of blocks), or null.
	template <int32 NumSlots>
	static FNodeBlock* TakeSpare(std::atomic<FNodeBlock*> (&Slots)[NumSlots])
	{
		for (std::atomic<FNodeBlock*>& Slot : Slots)
		{
			// Reading first leaves the slots' line shared while they are empty.
			FNodeBlock* Blocks;
			if (Slot.load(std::memory_order_relaxed) && (Blocks = Slot.exchange(nullptr, std::memory_order_acquire)))
			{
				return Blocks;
			}
		}
		return nullptr;
	}

	// Puts a list of emptied blocks into a free batch slot, or gives its blocks back.
	static void GiveBackBatch(FNodeBlock* Batch)
	{
		if (PutSpare(Spare.Batches, Batch))
		{
			return;
		}
		const bool bFree = IsActive();
		while (FNodeBlock* Block = Batch)
		{
			Batch = Block->NextOnList;
			if (bFree)
			{
				Block->~FNodeBlock();
				FHeap::Free(Block);
				continue;
			}
			FNodeBlock* Top = Stranded.load(std::memory_order_relaxed);
			do
			{
				Block->NextOnList = Top;
			} while (!Stranded.compare_exchange_weak(Top, Block, std::memory_order_release, std::memory_order_relaxed));
		}
	}

	// Eight slots to a line: threads touch them once per block or batch, not once per node.
	struct alignas(CacheLineBytes) FSpareSlots
	{
		std::atomic<FNodeBlock*> Blocks[MaxSpareBlocks];
		std::atomic<FNodeBlock*> Batches[MaxSpareBatches];
	};
	static FSpareSlots Spare;
	// Blocks emptied while another allocator is installed (a test's, for a while) and no slot was
	// free: they are blocks of the C library's allocator, which must not be handed to another one,
	// so they are kept here instead (pushed only, never taken).
	static std::atomic<FNodeBlock*> Stranded;

	static void ReleaseThisThread()
	{
		FThreadBlock& Current = ThisThread;
		Current.bThreadEnded = true;
		if (FNodeBlock* Kept = Current.Kept)
		{
			Current.Kept = nullptr;
			Current.NumKept = 0;
			GiveBackBatch(Kept);
		}
		if (FNodeBlock* Block = Current.Block)
		{
			Current.Block = nullptr;
			Release(Block, NodesPerBlock - Current.NumCarved);
		}
	}
};

constinit thread_local FCallbackQueue::FNodeBlock::FThreadBlock FCallbackQueue::FNodeBlock::ThisThread;
constinit FCallbackQueue::FNodeBlock::FSpareSlots FCallbackQueue::FNodeBlock::Spare{};
constinit std::atomic<FCallbackQueue::FNodeBlock*> FCallbackQueue::FNodeBlock::Stranded{nullptr};

FCallbackQueue::FNode* FCallbackQueue::NewNode()
{
	if (FNodeBlock::IsActive())
	{
		if (FNode* Node = FNodeBlock::Carve())
		{
			return Node;
		}
	}
	return ::new (FHeap::Malloc(sizeof(FNode), alignof(FNode))) FNode();
}

void FCallbackQueue::DeleteNode(FNode* Node)
{
	FNodeBlock* Block = Node->Block;
	Node->~FNode();
	if (Block)
	{
		FNodeBlock::Release(Block, 1);
		return;
	}
	FHeap::Free(Node);
}

FCallbackQueue::FCallbackQueue()
{
	FNode* Stub = NewNode();
	Head = Stub;
	Tail.store(Stub, std::memory_order_relaxed);
}

FCallbackQueue::~FCallbackQueue()
{
	FNode* Node = Head;
	while (Node)
	{
		FNode* Next = Node->Next.load(std::memory_order_acquire);
		DeleteNode(Node);
		Node = Next;
	}
}

FCallbackQueue::FNode* FCallbackQueue::MakeNode(TCallable<void()>&& Callback)
{
	FNode* Node = NewNode();
	Node->Callback = std::move(Callback);
	return Node;
}

bool FCallbackQueue::Push(TCallable<void()>&& Callback)
{
	FNode* Node = MakeNode(std::move(Callback));
	Link(ExchangeTail(Node), Node);
	return true;
}

bool FCallbackQueue::ConsumeOne()
{
	FNode* Next = Head->Next.load(std::memory_order_acquire);
	if (!Next)
	{
		return false;
	}
	TCallable<void()> Callback(std::move(Next->Callback));
	FNode* OldHead = Head;
	Head = Next;
	DeleteNode(OldHead);
	// Run after the queue is consistent again: the callable may push onto this very queue. An
	// empty callable posted by mistake is dropped rather than called.
	if (Callback.IsSet())
	{
		Callback.Invoke();
	}
	return true;
}

bool FCallbackQueue::IsEmpty() const
{
	return Head->Next.load(std::memory_order_acquire) == nullptr;
}
