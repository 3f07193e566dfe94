/*
 * Wraps a pthread read-write lock, shared by readers and exclusive for a writer; Unlock releases
 * either hold.
 */
#include "HAL/ReadWriteLock.h"

FReadWriteLock::FReadWriteLock()
{
	pthread_rwlock_init(&Lock, nullptr);
}

FReadWriteLock::~FReadWriteLock()
{
	pthread_rwlock_destroy(&Lock);
}

void FReadWriteLock::ReadLock()
{
	pthread_rwlock_rdlock(&Lock);
}

void FReadWriteLock::WriteLock()
{
	pthread_rwlock_wrlock(&Lock);
}

void FReadWriteLock::Unlock()
{
	pthread_rwlock_unlock(&Lock);
}
