// Events: one thread signals, others wait. An automatic-reset event releases one waiter per
// Trigger and resets itself; a manual-reset event releases every waiter until Reset.
// Every operation may be called from any thread; the creator owns the event and destroys it,
// which releases any thread still blocked in Wait.
#pragma once

#include "CoreTypes.h"

class FSyncEvent
{
public:
	// Wait time meaning "no limit".
	static constexpr uint32 WaitForever = 0xFFFFFFFFu;

	virtual bool Create(bool bIsManualReset) = 0;
	virtual bool IsManualReset() = 0;
	virtual void Trigger() = 0;
	virtual void Reset() = 0;
	// True when the event was triggered, false when the time ran out. 0 only tests the event;
	// WaitForever waits without limit.
	virtual bool Wait(uint32 WaitMilliseconds) = 0;
	virtual ~FSyncEvent() = default;
};

// Makes and creates an event: a blocking one when the process may use threads, otherwise one
// that never blocks. Null when the event could not be created. The caller owns the result.
FSyncEvent* CreateSyncEvent(bool bIsManualReset);
