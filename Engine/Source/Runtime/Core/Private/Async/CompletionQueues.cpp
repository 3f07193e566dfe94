#include "Async/CompletionQueues.h"

#include <utility>

void FCompletionQueues::Push(TCallable<void()>&& Callback)
{
	for (;;)
	{
		const int32 Index = ActiveIndex.load(std::memory_order_acquire);
		PushesInFlight[Index].fetch_add(1, std::memory_order_seq_cst);
		// Either the consumer saw this producer in flight and will not switch to Index, or the
		// switch already happened and this load sees it.
		if (ActiveIndex.load(std::memory_order_seq_cst) == Index)
		{
			Queues[Index].Push(std::move(Callback));
			PushesInFlight[Index].fetch_sub(1, std::memory_order_seq_cst);
			return;
		}
		PushesInFlight[Index].fetch_sub(1, std::memory_order_seq_cst);
	}
}

bool FCompletionQueues::IsIdle(int32 Index) const
{
	return PushesInFlight[Index].load(std::memory_order_seq_cst) == 0 && Queues[Index].IsEmpty();
}

int32 FCompletionQueues::SelectQueueToDrain()
{
	const int32 Active = ActiveIndex.load(std::memory_order_acquire);
	const int32 Inactive = 1 - Active;
	// Switching with nothing to drain would only make producers retry.
	if (!IsIdle(Inactive) || Queues[Active].IsEmpty())
	{
		return Inactive;
	}
	ActiveIndex.store(Inactive, std::memory_order_seq_cst);
	return Active;
}
