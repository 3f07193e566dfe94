/*
 * Lets threads block until another thread triggers the event, with the trigger state, the reset
 * mode and the waiter count guarded by one mutex. Trigger records the state before it wakes a
 * waiter, and Wait checks that state in a loop, so a trigger that comes before the wait is not
 * lost and a spurious wake-up only goes round again. Create has to succeed before the other
 * methods are called, because it makes the mutex and the condition they use.
 */
#include "HAL/PosixSyncEvent.h"

#include <sched.h>
#include <time.h>

namespace
{
constexpr int64 NanosecondsPerMillisecond = 1000000;
constexpr int64 NanosecondsPerSecond = 1000000000;

timespec MonotonicNow()
{
	timespec Now;
	clock_gettime(CLOCK_MONOTONIC, &Now);
	return Now;
}

int64 WholeMillisecondsBetween(const timespec& Start, const timespec& End)
{
	const int64 Nanoseconds = (static_cast<int64>(End.tv_sec) - Start.tv_sec) * NanosecondsPerSecond
		+ (static_cast<int64>(End.tv_nsec) - Start.tv_nsec);
	return Nanoseconds / NanosecondsPerMillisecond;
}
} // namespace

bool FPosixSyncEvent::Create(bool bInIsManualReset)
{
	TriggerState = Untriggered;
	bIsManualReset = bInIsManualReset;
	if (pthread_mutex_init(&Mutex, nullptr) != 0)
	{
		return false;
	}
	pthread_condattr_t Attributes;
	bool bConditionMade = false;
	if (pthread_condattr_init(&Attributes) == 0)
	{
		// A timed wait measures its deadline on the condition's clock, so this has to be the clock
		// that MonotonicNow reads.
		bConditionMade = pthread_condattr_setclock(&Attributes, CLOCK_MONOTONIC) == 0
			&& pthread_cond_init(&Condition, &Attributes) == 0;
		pthread_condattr_destroy(&Attributes);
	}
	if (!bConditionMade)
	{
		// bInitialized is not set on this path, so the destructor does not destroy the mutex a
		// second time.
		pthread_mutex_destroy(&Mutex);
		return false;
	}
	bInitialized = true;
	return true;
}

FPosixSyncEvent::~FPosixSyncEvent()
{
	if (!bInitialized)
	{
		return;
	}
	pthread_mutex_lock(&Mutex);
	// In manual-reset mode the trigger below wakes all waiters and its state stays set; in
	// auto-reset mode one waiter would consume it and the rest would stay blocked.
	bIsManualReset = true;
	pthread_mutex_unlock(&Mutex);
	Trigger();

	pthread_mutex_lock(&Mutex);
	bInitialized = false;
	while (WaitingThreads > 0)
	{
		// The released waiters need the mutex to leave; give it to them.
		pthread_mutex_unlock(&Mutex);
		sched_yield();
		pthread_mutex_lock(&Mutex);
	}
	pthread_cond_destroy(&Condition);
	pthread_mutex_unlock(&Mutex);
	pthread_mutex_destroy(&Mutex);
}

bool FPosixSyncEvent::IsManualReset()
{
	pthread_mutex_lock(&Mutex);
	const bool bResult = bIsManualReset;
	pthread_mutex_unlock(&Mutex);
	return bResult;
}

void FPosixSyncEvent::Trigger()
{
	pthread_mutex_lock(&Mutex);
	if (bIsManualReset)
	{
		TriggerState = TriggeredAll;
		pthread_cond_broadcast(&Condition);
	}
	else
	{
		// This is a state, not a count: two triggers before a waiter gets to run release one
		// thread.
		TriggerState = TriggeredOne;
		pthread_cond_signal(&Condition);
	}
	pthread_mutex_unlock(&Mutex);
}

int32 FPosixSyncEvent::GetWaitingThreads()
{
	pthread_mutex_lock(&Mutex);
	const int32 Result = WaitingThreads;
	pthread_mutex_unlock(&Mutex);
	return Result;
}

void FPosixSyncEvent::Reset()
{
	pthread_mutex_lock(&Mutex);
	TriggerState = Untriggered;
	pthread_mutex_unlock(&Mutex);
}

bool FPosixSyncEvent::Wait(uint32 WaitMilliseconds)
{
	timespec Start{};
	if (WaitMilliseconds != 0 && WaitMilliseconds != WaitForever)
	{
		Start = MonotonicNow();
	}

	pthread_mutex_lock(&Mutex);
	bool bResult = false;
	for (;;)
	{
		if (TriggerState == TriggeredOne)
		{
			// Consumed while the mutex is held, so no second waiter can pass on the same trigger.
			TriggerState = Untriggered;
			bResult = true;
			break;
		}
		if (TriggerState == TriggeredAll)
		{
			bResult = true;
			break;
		}
		if (WaitMilliseconds == 0)
		{
			break;
		}

		++WaitingThreads;
		if (WaitMilliseconds == WaitForever)
		{
			pthread_cond_wait(&Condition, &Mutex);
		}
		else
		{
			// The wait is added to the millisecond part of Start and the seconds are carried: 10 s
			// 900 ms plus 250 gives 1150, so the deadline is 11 s 150 ms. Dropping the part of
			// Start below a millisecond can make the deadline slightly early; the loop then waits
			// again for what is left.
			const int64 DeadlineMilliseconds = Start.tv_nsec / NanosecondsPerMillisecond + WaitMilliseconds;
			timespec Deadline;
			Deadline.tv_sec = Start.tv_sec + static_cast<time_t>(DeadlineMilliseconds / 1000);
			Deadline.tv_nsec = static_cast<long>((DeadlineMilliseconds % 1000) * NanosecondsPerMillisecond);
			pthread_cond_timedwait(&Condition, &Mutex, &Deadline);

			const timespec Now = MonotonicNow();
			const int64 Elapsed = WholeMillisecondsBetween(Start, Now);
			// The comparison keeps the unsigned subtraction from wrapping after an overrun. Of 100
			// ms with 30 elapsed, 70 remain for the next round; 0 ends the wait below.
			WaitMilliseconds = Elapsed >= static_cast<int64>(WaitMilliseconds)
				? 0
				: WaitMilliseconds - static_cast<uint32>(Elapsed);
			Start = Now;
		}
		--WaitingThreads;

		if (WaitMilliseconds == 0)
		{
			// A one-waiter trigger that arrived as our time ran out may have spent its wake-up on
			// us; pass it on so a waiter that is still blocked sees the pending trigger.
			if (TriggerState == TriggeredOne && WaitingThreads > 0)
			{
				pthread_cond_signal(&Condition);
			}
			break;
		}
	}
	pthread_mutex_unlock(&Mutex);
	return bResult;
}
