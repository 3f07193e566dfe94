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
// While the installed allocator is the library's own over the C library, a node the consumer is
// done with goes to a per-thread cache instead of back to FHeap, and a push takes its node from the
// cache of the thread that pushes: full batches move from the consumer's cache to the producers'
// through one lock-free stack, so a post in the steady state costs no general allocation and the
// consumer frees no block another thread allocated. The cache keeps a bounded number of nodes
// (32 shared batches of 64, and per thread its list and one batch); what it gives up goes back to
// FHeap. Any other allocator (an application's own, a test's) sees every node.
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

private:
	struct FNode
	{
		std::atomic<FNode*> Next{nullptr};
		// While the node rests in the node cache: the next batch of cached nodes (Next links the
		// nodes of one batch). It fills what would be padding before the callable.
		FNode* NextBatch = nullptr;
		TCallable<void()> Callback;
	};
	struct FNodeCache;

	static FNode* NewNode();
	static void DeleteNode(FNode* Node);

	// Producers exchange Tail while the consumer rewrites Head after every callable: each starts a
	// cache line of its own, so neither side's writes invalidate the other's line, and nothing
	// around the queue (a neighbour in the owner's object or on the stack) shares Tail's line, the
	// one line every push must own.
	static constexpr SIZE_T CacheLineBytes = 64;

	alignas(CacheLineBytes) std::atomic<FNode*> Tail;
	alignas(CacheLineBytes) FNode* Head;
};
