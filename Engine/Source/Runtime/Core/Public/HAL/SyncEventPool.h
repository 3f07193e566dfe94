// The pool through which short-lived users (thread creation) borrow an event. The pool keeps
// nothing: every GetEvent makes a new event and every ReturnEvent destroys it, so a borrowed
// event never carries state from an earlier user. Any thread may borrow and return.
#pragma once

#include "HAL/SyncEvent.h"

// Forwards to an event owned by the pool; destroying the wrapper leaves that event alone.
class FPooledSyncEvent final : public FSyncEvent
{
public:
	explicit FPooledSyncEvent(FSyncEvent* InInnerEvent)
		: InnerEvent(InInnerEvent)
	{
	}

	~FPooledSyncEvent() override { InnerEvent = nullptr; }

	bool Create(bool bIsManualReset) override { return InnerEvent->Create(bIsManualReset); }
	bool IsManualReset() override { return InnerEvent->IsManualReset(); }
	void Trigger() override { InnerEvent->Trigger(); }
	void Reset() override { InnerEvent->Reset(); }
	bool Wait(uint32 WaitMilliseconds) override { return InnerEvent->Wait(WaitMilliseconds); }

	FSyncEvent* GetInnerEvent() const { return InnerEvent; }

private:
	FSyncEvent* InnerEvent;
};

struct FSyncEventPool
{
	// A new event wrapped for the pool; null when no event could be created.
	static FPooledSyncEvent* GetEvent(bool bIsManualReset);
	// Resets and destroys the event and its wrapper. Null is ignored.
	static void ReturnEvent(FPooledSyncEvent* Event);
};
