// FCompletionQueues: the pair of completion queues a task manager owns. Producers (any thread)
// push onto the active queue; the consumer (the ticking thread) drains the other one and switches
// producers over once that one is idle, so a drain never runs callables posted during it.
//
// A producer counts itself in flight on a queue before it commits to it and re-reads the active
// index afterwards, and stays counted until it has exchanged the queue's tail; the consumer
// switches producers to a queue only when everything pushed onto it has run (a node exchanged but
// not linked yet included) and no producer is in flight on it. Without that, a producer holding a
// stale index (or halfway through linking its node) could leave an item in a queue the consumer
// has just judged empty, and its next item, posted to the other queue, would run first.
#pragma once

#include "Async/CallbackQueue.h"
#include "CoreTypes.h"
#include "Templates/Callable.h"

#include <atomic>

class FCompletionQueues
{
public:
	FCompletionQueues() = default;
	FCompletionQueues(const FCompletionQueues&) = delete;
	FCompletionQueues& operator=(const FCompletionQueues&) = delete;

	// Any thread. Pushes onto the active queue; the caller's callable is left empty. Lock-free: a
	// producer retries only when the consumer switched queues in between.
	void Push(TCallable<void()>&& Callback);

	// Consumer thread only. When the queue producers do not use is idle and the active one holds
	// something, switches producers to the idle queue and returns the queue they used until now;
	// otherwise returns the inactive queue, whose stragglers must run before anything posted later. The consumer then runs ConsumeOne on the
	// returned queue as its budget allows.
	int32 SelectQueueToDrain();

	// Consumer thread only: everything pushed onto it has run, and no producer is pushing onto it.
	bool IsIdle(int32 Index) const;

	FCallbackQueue& GetQueue(int32 Index) { return Queues[Index]; }
	int32 GetActiveIndex() const { return ActiveIndex.load(std::memory_order_acquire); }

private:
	static constexpr SIZE_T CacheLineBytes = 64;

	FCallbackQueue Queues[2];
	// The queue producers push onto (0 or 1). Every push reads it and only a switch writes it, so
	// it keeps a line apart from the counts that every push writes.
	alignas(CacheLineBytes) std::atomic<int32> ActiveIndex{0};
	// Producers between choosing a queue and finishing their push, per queue, spread over stripes
	// on lines of their own: each thread counts itself on one stripe, so producers on different
	// threads do not write the same line twice per push. A queue has nobody in flight when every
	// stripe of it reads 0.
	static constexpr int32 NumInFlightStripes = 16;
	struct alignas(CacheLineBytes) FInFlightStripe
	{
		std::atomic<int32> Count{0};
	};
	FInFlightStripe PushesInFlight[2][NumInFlightStripes];
};
