#include "HAL/ReadWriteLock.h"
#include "HAL/RecursiveMutex.h"
#include "HAL/SyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// The owner locks again without blocking itself, and the mutex stays held until each of its locks
// is undone: another thread gets in only after the last Unlock.
TEST(RecursiveMutexConcurrency, OwnerMayLockAgainAndHoldsItUntilTheLastUnlock)
{
	FRecursiveMutex Mutex;
	Mutex.Lock();
	{
		FScopedMutexLock Inner(Mutex);
	}
	Mutex.Lock();
	Mutex.Unlock();
	std::atomic<bool> bOtherGotIn{false};
	std::thread Other([&] {
		FScopedMutexLock Lock(Mutex);
		bOtherGotIn = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(bOtherGotIn) << "the owner still holds its first lock";
	Mutex.Unlock();
	Other.join();
	EXPECT_TRUE(bOtherGotIn);
}

TEST(RecursiveMutexConcurrency, KeepsConcurrentUpdatesWhole)
{
	FRecursiveMutex Mutex;
	int64 Counter = 0;
	constexpr int NumThreads = 4;
	constexpr int NumIncrements = 20000;
	std::vector<std::thread> Threads;
	for (int Index = 0; Index < NumThreads; ++Index)
	{
		Threads.emplace_back([&] {
			for (int Step = 0; Step < NumIncrements; ++Step)
			{
				FScopedMutexLock Lock(Mutex);
				FScopedMutexLock Again(Mutex);
				++Counter;
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_EQ(Counter, int64(NumThreads) * NumIncrements);
}

// The owner holds the mutex once itself; a scoped lock that is unlocked early must not unlock a
// second time at the end of its scope, or the other thread would get in while the owner holds it.
TEST(RecursiveMutexConcurrency, EarlyUnlockIsNotRepeatedAtTheEndOfTheScope)
{
	FRecursiveMutex Mutex;
	Mutex.Lock();
	{
		FScopedMutexLock Lock(Mutex);
		Lock.Unlock();
	}
	std::atomic<bool> bOtherGotIn{false};
	std::thread Other([&] {
		FScopedMutexLock Lock(Mutex);
		bOtherGotIn = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(bOtherGotIn);
	Mutex.Unlock();
	Other.join();
	EXPECT_TRUE(bOtherGotIn);
}

TEST(ReadWriteLockConcurrency, ReadersShareTheLock)
{
	FReadWriteLock Lock;
	std::unique_ptr<FSyncEvent> FirstInside(CreateSyncEvent(true));
	std::unique_ptr<FSyncEvent> SecondInside(CreateSyncEvent(true));
	std::atomic<bool> bBothInside{false};
	// Each reader waits, holding the read lock, until the other is inside too.
	std::thread First([&] {
		Lock.ReadLock();
		FirstInside->Trigger();
		bBothInside = SecondInside->Wait(10000);
		Lock.Unlock();
	});
	Lock.ReadLock();
	SecondInside->Trigger();
	EXPECT_TRUE(FirstInside->Wait(10000));
	Lock.Unlock();
	First.join();
	EXPECT_TRUE(bBothInside);
}

TEST(ReadWriteLockConcurrency, WritersExcludeReadersAndEachOther)
{
	FReadWriteLock Lock;
	int64 Left = 0;
	int64 Right = 0;
	std::atomic<bool> bTorn{false};
	constexpr int NumSteps = 10000;
	std::vector<std::thread> Threads;
	for (int Index = 0; Index < 2; ++Index)
	{
		Threads.emplace_back([&] {
			for (int Step = 0; Step < NumSteps; ++Step)
			{
				Lock.WriteLock();
				++Left;
				++Right;
				Lock.Unlock();
			}
		});
		Threads.emplace_back([&] {
			for (int Step = 0; Step < NumSteps; ++Step)
			{
				Lock.ReadLock();
				if (Left != Right)
				{
					bTorn = true;
				}
				Lock.Unlock();
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_FALSE(bTorn);
	EXPECT_EQ(Left, 2 * NumSteps);
}
