// The blocking event: all state lives under its own mutex; waiters block on a condition
// variable that runs on the monotonic clock, so changes of the wall clock do not stretch or cut
// short a timed wait.
#pragma once

#include "HAL/SyncEvent.h"

#include <pthread.h>

class FPosixSyncEvent final : public FSyncEvent
{
public:
	FPosixSyncEvent() = default;
	// Releases every blocked waiter (they return true) and returns only when none is left.
	~FPosixSyncEvent() override;

	FPosixSyncEvent(const FPosixSyncEvent&) = delete;
	FPosixSyncEvent& operator=(const FPosixSyncEvent&) = delete;

	bool Create(bool bInIsManualReset) override;
	bool IsManualReset() override;
	void Trigger() override;
	void Reset() override;
	// A wait whose time runs out returns false without looking at the state again, even when a
	// trigger arrived during its last interval; that trigger stays pending for the next Wait.
	bool Wait(uint32 WaitMilliseconds) override;

	// Threads blocked in Wait right now.
	int32 GetWaitingThreads();

private:
	enum ETriggerState : int32
	{
		Untriggered = 0,
		TriggeredOne = 1,
		TriggeredAll = 2,
	};

	bool bInitialized = false;
	bool bIsManualReset = false;
	int32 TriggerState = Untriggered;
	int32 WaitingThreads = 0;
	pthread_mutex_t Mutex;
	pthread_cond_t Condition;
};
