// A POSIX read-write lock with default attributes: many readers or one writer. It is not
// recursive: a thread that holds it must not take it again. Any thread may use it; it is neither
// copied nor moved, and must be unlocked when destroyed.
#pragma once

#include "CoreTypes.h"

#include <pthread.h>

class FReadWriteLock
{
public:
	FReadWriteLock();
	~FReadWriteLock();

	FReadWriteLock(const FReadWriteLock&) = delete;
	FReadWriteLock& operator=(const FReadWriteLock&) = delete;

	void ReadLock();
	void WriteLock();
	// Releases whichever lock the calling thread holds.
	void Unlock();

private:
	pthread_rwlock_t Lock;
};
