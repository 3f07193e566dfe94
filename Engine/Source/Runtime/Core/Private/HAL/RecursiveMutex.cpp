/*
 * Wraps a pthread mutex that its owning thread may lock again without deadlock; each successful
 * Lock or TryLock needs its own Unlock.
 */
#include "HAL/RecursiveMutex.h"

FRecursiveMutex::FRecursiveMutex()
{
	pthread_mutexattr_t Attributes;
	pthread_mutexattr_init(&Attributes);
	pthread_mutexattr_settype(&Attributes, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&Mutex, &Attributes);
	pthread_mutexattr_destroy(&Attributes);
}

FRecursiveMutex::~FRecursiveMutex()
{
	pthread_mutex_destroy(&Mutex);
}

void FRecursiveMutex::Lock()
{
	pthread_mutex_lock(&Mutex);
}

bool FRecursiveMutex::TryLock()
{
	return pthread_mutex_trylock(&Mutex) == 0;
}

void FRecursiveMutex::Unlock()
{
	pthread_mutex_unlock(&Mutex);
}
