// FCallbackQueue: the lock-free queue that carries completion callables from any thread to the
// ticking thread. Any number of threads may Push at once; ConsumeOne and IsEmpty belong to one
// consumer thread (the task manager on the ticking thread). Callables run in the order their
// pushes swapped Tail, on the consumer, never inside Push.
//
// The queue always holds a stub node (the one consumed last, whose callable is already taken):
// producers swap Tail and then link the previous tail to their node; the consumer follows Head's
// Next. A node is freed only once its Next is set, and producers only ever write the Next of the
// node they replaced as Tail, so no producer touches freed memory. Nodes come from FHeap.
//
// While the installed allocator is the library's own over the C library, a pushing thread carves
// its nodes in turn out of a block of 64 it allocated from FHeap, and the block goes back to FHeap
// once every node carved from it has been freed (emptied blocks, up to about 1.4 MiB, are kept for
// the next blocks any thread needs, so a burst does not make the C heap grow and shrink again). A
// post then costs no general allocation, the consumer gives back one block per 64 nodes rather than
// freeing every node another thread allocated, and it reads each producer's nodes in address
// order. Any other allocator (an application's own, a test's) sees every node.
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"

#include <atomic>

class FCallbackQueue
{
public:
	FCallbackQueue();
	// Destroys every callable still queued without running it and frees the nodes.
	~FCallbackQueue();

	FCallbackQueue(const FCallbackQueue&) = delete;
	FCallbackQueue& operator=(const FCallbackQueue&) = delete;

	// Any thread. Takes the callable (leaving the caller's empty); two atomic exchanges, no lock.
	bool Push(TCallable<void()>&& Callback);

	// Consumer thread only. Runs the oldest callable and returns true; false when the queue is
	// empty. A node pushed but not yet linked counts as not there yet.
	bool ConsumeOne();

	// Consumer thread only.
	bool IsEmpty() const;

	// Consumer thread only: every node pushed so far has been consumed. Unlike IsEmpty, a node
	// whose push swapped Tail but has not linked it yet counts as pushed.
	bool IsDrained() const { return Tail.load(std::memory_order_acquire) == Head; }

private:
	// The queue pair splits a push around its in-flight count.
	friend class FCompletionQueues;

	struct FNodeBlock;
	struct FNode
	{
		std::atomic<FNode*> Next{nullptr};
		// The block the node was carved from, or null when the node is a block of its own.
		FNodeBlock* Block = nullptr;
		TCallable<void()> Callback;
	};

	static FNode* NewNode();
	static void DeleteNode(FNode* Node);

	// The three steps of Push: a node holding the callable, the exchange of Tail that fixes the
	// node's place in the queue, and the link from the previous tail that lets the consumer reach it.
	static FNode* MakeNode(TCallable<void()>&& Callback);
	FNode* ExchangeTail(FNode* Node)
	{
		// Sequentially consistent, so every push's exchange falls in one order with the in-flight
		// counts of the queue pair (on x86 the same locked exchange as an acquiring and releasing
		// one). Acquiring: the previous tail may be another producer's node, whose Next was cleared
		// before its own exchange. Releasing: the next producer links to this node the same way.
		return Tail.exchange(Node, std::memory_order_seq_cst);
	}
	static void Link(FNode* Previous, FNode* Node)
	{
		// Until this link is written the consumer sees the queue end at Previous. A releasing store
		// publishes the node's callable to the consumer's acquiring load of Next; an exchange would
		// also wait for the line (which the consumer or another producer holds) before going on.
		Previous->Next.store(Node, std::memory_order_release);
	}

	// Producers exchange Tail while the consumer rewrites Head after every callable: each starts a
	// cache line of its own, so neither side's writes invalidate the other's line, and nothing
	// around the queue (a neighbour in the owner's object or on the stack) shares Tail's line, the
	// one line every push must own.
	static constexpr SIZE_T CacheLineBytes = 64;

	alignas(CacheLineBytes) std::atomic<FNode*> Tail;
	alignas(CacheLineBytes) FNode* Head;
};
