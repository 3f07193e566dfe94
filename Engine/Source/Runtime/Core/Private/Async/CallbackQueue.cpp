#include "Async/CallbackQueue.h"

#include "HAL/Heap.h"

#include <new>
#include <utility>

// The node cache. Each thread keeps a list of spare nodes (linked through Next) and at most one
// full batch beside it; the consumer's list fills as it finishes callables, producers' lists empty
// as they push. A thread whose list reaches a full batch while it already keeps one hands the
// batch to a shared lock-free stack; a thread out of nodes takes the whole stack at once (one
// exchange, so no thread ever pops a node another thread may be reusing), keeps one batch and
// pushes the rest back. The shared stack keeps a bounded number of batches, a thread at most its
// list and one batch, and a thread's cache goes back when the thread ends.
struct FCallbackQueue::FNodeCache
{
	// Nodes that move between threads in one step.
	static constexpr int32 BatchNodes = 64;
	// Batches the shared stack keeps at most (with 80-byte nodes about 160 KiB); more go back to
	// FHeap.
	static constexpr int32 MaxSharedBatches = 32;

	struct FThreadCache
	{
		FNode* Nodes = nullptr;
		int32 NumNodes = 0;
		// One full batch kept beside the list (its first node's NextBatch is null).
		FNode* Batch = nullptr;
		bool bReleaseRegistered = false;
		bool bThreadEnded = false;
	};

	// Gives the calling thread's cache back when the thread ends.
	struct FThreadCacheRelease
	{
		~FThreadCacheRelease() { ReleaseThisThread(); }
	};

	static thread_local FThreadCache ThisThread;
	static std::atomic<FNode*> SharedBatches;
	// About the number of batches on the shared stack: a take sets it to 0 while pushes may be
	// halfway, so it can be off by the pushes in progress, never by more.
	static std::atomic<int32> NumSharedBatches;

	// Nodes are cached only over the library's own allocator: another allocator (the
	// application's, a test's) sees every node come and go.
	static bool IsActive()
	{
		const IAllocator* Allocator = GAllocator;
		return Allocator && Allocator == GHeapFastPath.CLibraryAllocator;
	}

	static void RegisterRelease(FThreadCache& Cache)
	{
		static thread_local FThreadCacheRelease Release;
		(void)Release;
		Cache.bReleaseRegistered = true;
	}

	// A node with Next and NextBatch null and no callable, or null when the cache has none.
	static FNode* Take()
	{
		FThreadCache& Cache = ThisThread;
		if (!Cache.Nodes)
		{
			if (Cache.Batch)
			{
				Cache.Nodes = Cache.Batch;
				Cache.Batch = nullptr;
				Cache.NumNodes = BatchNodes;
			}
			else if (!TakeShared(Cache))
			{
				return nullptr;
			}
		}
		FNode* Node = Cache.Nodes;
		Cache.Nodes = Node->Next.load(std::memory_order_relaxed);
		// A batch a thread gave up when it ended may be short; the count only says when the list
		// makes a batch again.
		Cache.NumNodes = Cache.Nodes ? Cache.NumNodes - 1 : 0;
		Node->Next.store(nullptr, std::memory_order_relaxed);
		if (Cache.Nodes)
		{
			// The next push writes that node, last written on the consumer's core: ask for its
			// lines now rather than wait for them then.
			__builtin_prefetch(Cache.Nodes, 1);
			__builtin_prefetch(reinterpret_cast<const char*>(Cache.Nodes) + sizeof(FNode) - 1, 1);
		}
		return Node;
	}

	static bool TakeShared(FThreadCache& Cache)
	{
		if (Cache.bThreadEnded || !SharedBatches.load(std::memory_order_relaxed))
		{
			return false;
		}
		FNode* Taken = SharedBatches.exchange(nullptr, std::memory_order_acquire);
		if (!Taken)
		{
			return false;
		}
		NumSharedBatches.store(0, std::memory_order_relaxed);
		if (!Cache.bReleaseRegistered)
		{
			RegisterRelease(Cache);
		}
		// One batch is enough for now; the others go back for the other producers, so no thread
		// sits on more than its list and one batch.
		FNode* Rest = Taken->NextBatch;
		Taken->NextBatch = nullptr;
		Cache.Nodes = Taken;
		Cache.NumNodes = BatchNodes;
		if (Rest)
		{
			Share(Rest);
		}
		return true;
	}

	// Keeps a node (Next and NextBatch null, no callable); false when the caller must free it.
	static bool Give(FNode* Node)
	{
		FThreadCache& Cache = ThisThread;
		if (Cache.bThreadEnded)
		{
			return false;
		}
		if (!Cache.bReleaseRegistered)
		{
			RegisterRelease(Cache);
		}
		Node->Next.store(Cache.Nodes, std::memory_order_relaxed);
		Cache.Nodes = Node;
		if (++Cache.NumNodes == BatchNodes)
		{
			FNode* Batch = Cache.Nodes;
			Cache.Nodes = nullptr;
			Cache.NumNodes = 0;
			if (!Cache.Batch)
			{
				Cache.Batch = Batch;
			}
			else
			{
				ShareOrFree(Batch);
			}
		}
		return true;
	}

	// Cached nodes are blocks of the C library's allocator: while another allocator is installed
	// (a test's, for a while) they are kept rather than handed to it.
	static void ShareOrFree(FNode* Batch)
	{
		if (NumSharedBatches.load(std::memory_order_relaxed) >= MaxSharedBatches && IsActive())
		{
			FreeChain(Batch);
			return;
		}
		Share(Batch);
	}

	// Pushes batches (one, or several linked through NextBatch) that this thread owns. A push only
	// ever swaps in nodes nobody else can reach, so it needs no guard against reuse.
	static void Share(FNode* First)
	{
		FNode* Last = First;
		int32 NumBatches = 1;
		while (Last->NextBatch)
		{
			Last = Last->NextBatch;
			++NumBatches;
		}
		NumSharedBatches.fetch_add(NumBatches, std::memory_order_relaxed);
		FNode* Top = SharedBatches.load(std::memory_order_relaxed);
		do
		{
			Last->NextBatch = Top;
		} while (!SharedBatches.compare_exchange_weak(Top, First, std::memory_order_release, std::memory_order_relaxed));
	}

	static void FreeChain(FNode* Node)
	{
		while (Node)
		{
			FNode* Next = Node->Next.load(std::memory_order_relaxed);
			Node->~FNode();
			FHeap::Free(Node);
			Node = Next;
		}
	}

	// The thread's full batches go to the shared stack (within its bound) for the threads that go
	// on posting; its partial list goes back to FHeap.
	static void ReleaseThisThread()
	{
		FThreadCache& Cache = ThisThread;
		Cache.bThreadEnded = true;
		if (Cache.Nodes)
		{
			if (IsActive())
			{
				FreeChain(Cache.Nodes);
			}
			else
			{
				Share(Cache.Nodes);
			}
		}
		Cache.Nodes = nullptr;
		Cache.NumNodes = 0;
		if (FNode* Batch = Cache.Batch)
		{
			Cache.Batch = nullptr;
			ShareOrFree(Batch);
		}
	}
};

constinit thread_local FCallbackQueue::FNodeCache::FThreadCache FCallbackQueue::FNodeCache::ThisThread;
constinit std::atomic<FCallbackQueue::FNode*> FCallbackQueue::FNodeCache::SharedBatches{nullptr};
constinit std::atomic<int32> FCallbackQueue::FNodeCache::NumSharedBatches{0};

FCallbackQueue::FNode* FCallbackQueue::NewNode()
{
	if (FNodeCache::IsActive())
	{
		if (FNode* Node = FNodeCache::Take())
		{
			return Node;
		}
	}
	return ::new (FHeap::Malloc(sizeof(FNode), alignof(FNode))) FNode();
}

void FCallbackQueue::DeleteNode(FNode* Node)
{
	Node->~FNode();
	if (FNodeCache::IsActive())
	{
		FNode* Spare = ::new (Node) FNode();
		if (FNodeCache::Give(Spare))
		{
			return;
		}
		Spare->~FNode();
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

bool FCallbackQueue::Push(TCallable<void()>&& Callback)
{
	FNode* Node = NewNode();
	Node->Callback = std::move(Callback);
	// Acquiring: the previous tail may be another producer's node, whose Next was cleared before
	// its own exchange. Releasing: the next producer links to this node the same way.
	FNode* Previous = Tail.exchange(Node, std::memory_order_acq_rel);
	// Until this link is written the consumer sees the queue end at Previous. A releasing store
	// publishes the node's callable to the consumer's acquiring load of Next; an exchange would
	// also wait for the line (which the consumer or another producer holds) before going on.
	Previous->Next.store(Node, std::memory_order_release);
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
