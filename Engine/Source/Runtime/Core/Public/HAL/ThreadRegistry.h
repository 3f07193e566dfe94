// FThreadRegistry: the process-wide map from thread id to thread object, with notifications when a
// thread enters or leaves it. A real thread registers itself from its own thread before its Init
// runs and is removed by the destructor of its thread object; a substitute thread object registers
// at construction. Any thread may use it: the map is guarded by a recursive mutex, and ThreadAdded
// and ThreadRemoved run after the mutex has been released, on the thread that added or removed
// the entry (for a real thread's ThreadAdded, the new thread itself), possibly on several threads
// at once.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/LockedMultiDelegate.h"
#include "HAL/RecursiveMutex.h"

class FRunnableThread;

class FThreadRegistry
{
public:
	// The one registry, made on first use and kept for the life of the process, so threads that
	// end during exit still find it.
	static FThreadRegistry& Get();

	// Adds the pair and broadcasts ThreadAdded; nothing at all when ThreadId is already present.
	void AddThread(uint32 ThreadId, FRunnableThread* Thread);
	// Removes the entry that holds Thread and broadcasts ThreadRemoved with its id; nothing when
	// Thread is not present.
	void RemoveThread(FRunnableThread* Thread);

	// Called with (thread id, thread object).
	TLockedMultiDelegate<void(uint32, FRunnableThread*)> ThreadAdded;
	TLockedMultiDelegate<void(uint32, FRunnableThread*)> ThreadRemoved;

	FThreadRegistry(const FThreadRegistry&) = delete;
	FThreadRegistry& operator=(const FThreadRegistry&) = delete;

private:
	FThreadRegistry();
	~FThreadRegistry() = delete;

	FRecursiveMutex Mutex;
	// The first 256 threads (and 128 buckets) fit inside the registry; only more go to the heap.
	THashMap<uint32, FRunnableThread*, TKeyTraits<uint32>, 256, 256, 128> Threads;
};
