// The mutex every subsystem of the library uses for its own data: a POSIX mutex of recursive
// type, so the owning thread may lock it again (each Lock needs its Unlock). Any thread may use
// it; it is neither copied nor moved, and must be unlocked when destroyed.
#pragma once

#include "CoreTypes.h"

#include <pthread.h>

class FRecursiveMutex
{
public:
	FRecursiveMutex();
	~FRecursiveMutex();

	FRecursiveMutex(const FRecursiveMutex&) = delete;
	FRecursiveMutex& operator=(const FRecursiveMutex&) = delete;

	void Lock();
	// Takes the mutex only when that needs no wait (a real-time thread's way in); true when taken.
	bool TryLock();
	void Unlock();

private:
	pthread_mutex_t Mutex;
};

// Holds a mutex locked for a scope. Unlock may be called early; the end of the scope then does
// not unlock a second time.
class FScopedMutexLock
{
public:
	explicit FScopedMutexLock(FRecursiveMutex& InMutex)
		: Mutex(&InMutex)
	{
		Mutex->Lock();
	}

	~FScopedMutexLock() { Unlock(); }

	FScopedMutexLock(const FScopedMutexLock&) = delete;
	FScopedMutexLock& operator=(const FScopedMutexLock&) = delete;

	void Unlock()
	{
		if (Mutex)
		{
			Mutex->Unlock();
			Mutex = nullptr;
		}
	}

private:
	FRecursiveMutex* Mutex;
};
