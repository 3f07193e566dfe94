#include "Async/CompletionQueues.h"

#include <utility>

namespace
{
// The in-flight stripe of the calling thread: threads take stripes in turn as they first push, so
// up to that many producers each count on a line of their own. 0 means not chosen yet.
constinit thread_local uint32 TInFlightStripePlusOne = 0;
constinit std::atomic<uint32> GNextInFlightStripe{0};

int32 InFlightStripeOfThisThread(int32 NumStripes)
{
	uint32 PlusOne = TInFlightStripePlusOne;
	if (PlusOne == 0)
	{
		PlusOne = GNextInFlightStripe.fetch_add(1, std::memory_order_relaxed) % static_cast<uint32>(NumStripes) + 1;
		TInFlightStripePlusOne = PlusOne;
	}
	return static_cast<int32>(PlusOne - 1);
}
} // namespace

void FCompletionQueues::Push(TCallable<void()>&& Callback)
{
	// The node is filled before this thread counts itself in flight: the count's locked add waits
	// for this thread's earlier stores (the previous push's link among them) to reach memory, and
	// the stores of filling the node then wait alongside that link instead of after it.
	FCallbackQueue::FNode* Node = FCallbackQueue::MakeNode(std::move(Callback));
	const int32 Stripe = InFlightStripeOfThisThread(NumInFlightStripes);
	for (;;)
	{
		const int32 Index = ActiveIndex.load(std::memory_order_acquire);
		std::atomic<int32>& InFlight = PushesInFlight[Index][Stripe].Count;
		InFlight.fetch_add(1, std::memory_order_seq_cst);
		// Either the consumer reads this count after its switch away from Index and waits for this
		// push, or the switch already happened and this load sees it.
		if (ActiveIndex.load(std::memory_order_seq_cst) == Index)
		{
			FCallbackQueue& Queue = Queues[Index];
			FCallbackQueue::FNode* Previous = Queue.ExchangeTail(Node);
			// Once Tail is exchanged the queue itself shows the node (IsIdle asks IsDrained), so
			// the count can drop before the link: releasing, a consumer that reads the count back
			// at 0 also sees the exchange. The link's store then leaves this thread's store buffer
			// while it goes on, rather than holding up a locked count operation here.
			InFlight.fetch_sub(1, std::memory_order_release);
			FCallbackQueue::Link(Previous, Node);
			return;
		}
		InFlight.fetch_sub(1, std::memory_order_release);
	}
}

bool FCompletionQueues::IsIdle(int32 Index) const
{
	// Something queued already answers; otherwise every count first, then the queue: a producer
	// that counts itself after its stripe was read here sees the switch and goes to the other
	// queue, and one that finished counting has exchanged Tail, which IsDrained sees even before
	// the node is linked.
	if (!Queues[Index].IsEmpty())
	{
		return false;
	}
	for (const FInFlightStripe& Stripe : PushesInFlight[Index])
	{
		if (Stripe.Count.load(std::memory_order_seq_cst) != 0)
		{
			return false;
		}
	}
	return Queues[Index].IsDrained();
}

int32 FCompletionQueues::SelectQueueToDrain()
{
	const int32 Active = ActiveIndex.load(std::memory_order_acquire);
	const int32 Inactive = 1 - Active;
	// Switching with nothing to drain would only make producers retry.
	if (Queues[Active].IsEmpty() || !IsIdle(Inactive))
	{
		return Inactive;
	}
	ActiveIndex.store(Inactive, std::memory_order_seq_cst);
	return Active;
}
