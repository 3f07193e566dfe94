// The event used when the process runs without threads: nobody could ever trigger it while a
// caller waits, so Wait never blocks and reports the event as triggered.
#pragma once

#include "HAL/SyncEvent.h"

class FNonBlockingEvent final : public FSyncEvent
{
public:
	bool Create(bool bInIsManualReset) override
	{
		bIsManualReset = bInIsManualReset;
		return true;
	}

	bool IsManualReset() override { return bIsManualReset; }
	void Trigger() override { bTriggered = true; }
	void Reset() override { bTriggered = false; }

	bool Wait(uint32 /*WaitMilliseconds*/) override
	{
		bTriggered = bIsManualReset;
		return true;
	}

private:
	bool bTriggered = false;
	bool bIsManualReset = false;
};
