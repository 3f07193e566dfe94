/*
 * Keeps the process-wide map from thread ids to thread objects, guarded by a mutex. Each change is
 * broadcast after unlocking, so a handler may call the registry again.
 */
#include "HAL/ThreadRegistry.h"

#include <mutex>
#include <new>

namespace
{
// Placement new into static storage means the destructor never runs, even at exit.
alignas(FThreadRegistry) unsigned char GRegistryStorage[sizeof(FThreadRegistry)];
FThreadRegistry* GRegistry = nullptr;
std::once_flag GRegistryOnce;
} // namespace

FThreadRegistry& FThreadRegistry::Get()
{
	std::call_once(GRegistryOnce, [] { GRegistry = ::new (static_cast<void*>(GRegistryStorage)) FThreadRegistry(); });
	return *GRegistry;
}

FThreadRegistry::FThreadRegistry() = default;

void FThreadRegistry::AddThread(uint32 ThreadId, FRunnableThread* Thread)
{
	FScopedMutexLock Lock(Mutex);
	// The first registration of an id wins; a duplicate is dropped without a broadcast.
	if (Threads.Contains(ThreadId))
	{
		return;
	}
	Threads.Put(ThreadId, Thread);
	Lock.Unlock();
	ThreadAdded.Broadcast(ThreadId, Thread);
}

void FThreadRegistry::RemoveThread(FRunnableThread* Thread)
{
	FScopedMutexLock Lock(Mutex);
	bool bFound = false;
	uint32 ThreadId = 0;
	// The map is keyed by id, so finding a pointer takes a walk.
	for (const auto& Pair : Threads)
	{
		if (Pair.Value == Thread)
		{
			ThreadId = Pair.Key;
			bFound = true;
			break;
		}
	}
	if (!bFound)
	{
		return;
	}
	Threads.Remove(ThreadId);
	Lock.Unlock();
	ThreadRemoved.Broadcast(ThreadId, Thread);
}
