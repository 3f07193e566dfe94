/*
 * Makes and destroys events. The pool's two methods keep no spares: GetEvent builds a new event
 * through CreateSyncEvent, and ReturnEvent destroys the one it is given.
 */
#include "HAL/SyncEvent.h"

#include "HAL/NonBlockingEvent.h"
#include "HAL/PlatformProcess.h"
#include "HAL/PosixSyncEvent.h"
#include "HAL/PostForkThread.h"
#include "HAL/SyncEventPool.h"

FSyncEvent* CreateSyncEvent(bool bIsManualReset)
{
	FSyncEvent* Event = nullptr;
	// Threads put off until after a fork still block on their events once they run.
	if (FPlatformProcess::SupportsMultithreading() || IsPostForkThreading())
	{
		Event = new FPosixSyncEvent();
	}
	else
	{
		Event = new FNonBlockingEvent();
	}
	// When Create fails the object is deleted and null returned, which GetEvent passes on.
	if (!Event->Create(bIsManualReset))
	{
		delete Event;
		return nullptr;
	}
	return Event;
}

FPooledSyncEvent* FSyncEventPool::GetEvent(bool bIsManualReset)
{
	FSyncEvent* Inner = CreateSyncEvent(bIsManualReset);
	return Inner ? new FPooledSyncEvent(Inner) : nullptr;
}

void FSyncEventPool::ReturnEvent(FPooledSyncEvent* Event)
{
	if (!Event)
	{
		return;
	}
	// Read before the wrapper holding it is deleted.
	FSyncEvent* Inner = Event->GetInnerEvent();
	delete Event;
	Inner->Reset();
	delete Inner;
}
