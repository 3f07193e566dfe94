// The library's locks and events against the standard library's: the recursive mutex against
// std::recursive_mutex, the read-write lock against std::shared_mutex (alone and with 4 threads
// on one lock), and an event ping-pong between two threads against a condition-variable pair.
#include "HAL/ReadWriteLock.h"
#include "HAL/RecursiveMutex.h"
#include "HAL/SyncEvent.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace
{
// The lock benchmarks take and release one global lock per iteration around a tiny access to
// GGuarded, so the figure is nearly all locking cost. The locks are global because the threads of
// a multi-threaded run must contend for the same object. The ping-pong benchmarks instead keep two
// local events and a partner thread, and pass control back and forth once per iteration. They end
// by setting a stop flag, waking the partner once more and joining it.
FRecursiveMutex GRecursiveMutex;
std::recursive_mutex GStdRecursiveMutex;
FReadWriteLock GReadWriteLock;
std::shared_mutex GStdSharedMutex;
int64 GGuarded = 0;

void BM_RecursiveMutex(benchmark::State& State)
{
	for (auto _ : State)
	{
		GRecursiveMutex.Lock();
		benchmark::DoNotOptimize(++GGuarded);
		GRecursiveMutex.Unlock();
	}
}

void BM_StdRecursiveMutex(benchmark::State& State)
{
	for (auto _ : State)
	{
		GStdRecursiveMutex.lock();
		benchmark::DoNotOptimize(++GGuarded);
		GStdRecursiveMutex.unlock();
	}
}

void BM_ReadWriteLockRead(benchmark::State& State)
{
	for (auto _ : State)
	{
		GReadWriteLock.ReadLock();
		// Only reads the value: several threads may hold the lock in this mode at once, and an
		// increment here would be a data race.
		benchmark::DoNotOptimize(GGuarded);
		GReadWriteLock.Unlock();
	}
}

void BM_StdSharedMutexRead(benchmark::State& State)
{
	for (auto _ : State)
	{
		GStdSharedMutex.lock_shared();
		benchmark::DoNotOptimize(GGuarded);
		GStdSharedMutex.unlock_shared();
	}
}

void BM_ReadWriteLockWrite(benchmark::State& State)
{
	for (auto _ : State)
	{
		GReadWriteLock.WriteLock();
		benchmark::DoNotOptimize(++GGuarded);
		GReadWriteLock.Unlock();
	}
}

void BM_StdSharedMutexWrite(benchmark::State& State)
{
	for (auto _ : State)
	{
		GStdSharedMutex.lock();
		benchmark::DoNotOptimize(++GGuarded);
		GStdSharedMutex.unlock();
	}
}

// One iteration is one round trip: ping to the partner thread and pong back.
void BM_SyncEventPingPong(benchmark::State& State)
{
	std::unique_ptr<FSyncEvent> Ping(CreateSyncEvent(false));
	std::unique_ptr<FSyncEvent> Pong(CreateSyncEvent(false));
	bool bStop = false;
	std::thread Partner([&] {
		for (;;)
		{
			Ping->Wait(FSyncEvent::WaitForever);
			if (bStop)
			{
				return;
			}
			Pong->Trigger();
		}
	});
	for (auto _ : State)
	{
		Ping->Trigger();
		Pong->Wait(FSyncEvent::WaitForever);
	}
	// The flag must be set before the trigger. In the other order the partner could wake, still
	// see false, answer and wait again, and the join would hang. The flag is a plain bool because
	// the event orders the write before the partner's read.
	bStop = true;
	Ping->Trigger();
	Partner.join();
}

// The flag remembers a trigger that comes before the wait, so no wake-up is lost. Two triggers
// without a wait between them count as one.
struct FStdEvent
{
	std::mutex Mutex;
	std::condition_variable Condition;
	bool bTriggered = false;

	void Trigger()
	{
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			bTriggered = true;
		}
		// Notifies after the mutex is released, so the woken thread need not block on it at once.
		Condition.notify_one();
	}

	void Wait()
	{
		std::unique_lock<std::mutex> Lock(Mutex);
		// The predicate lets an already set flag through without sleeping and sends a spurious
		// wake-up back to waiting.
		Condition.wait(Lock, [this] { return bTriggered; });
		// Cleared while the mutex is still held, so one trigger releases one wait.
		bTriggered = false;
	}
};

void BM_StdConditionVariablePingPong(benchmark::State& State)
{
	FStdEvent Ping;
	FStdEvent Pong;
	bool bStop = false;
	std::thread Partner([&] {
		for (;;)
		{
			Ping.Wait();
			if (bStop)
			{
				return;
			}
			Pong.Trigger();
		}
	});
	for (auto _ : State)
	{
		Ping.Trigger();
		Pong.Wait();
	}
	bStop = true;
	Ping.Trigger();
	Partner.join();
}
} // namespace

// One thread shows the uncontended cost, four the contended one. Wall time is used because a
// blocked thread consumes little CPU time, which would hide the waiting.
BENCHMARK(BM_RecursiveMutex)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StdRecursiveMutex)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ReadWriteLockRead)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StdSharedMutexRead)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ReadWriteLockWrite)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StdSharedMutexWrite)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SyncEventPingPong)->UseRealTime();
BENCHMARK(BM_StdConditionVariablePingPong)->UseRealTime();
