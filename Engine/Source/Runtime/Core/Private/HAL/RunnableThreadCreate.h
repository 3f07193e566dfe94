// FRunnableThread::Create with the platform's answer to "may the process use threads" passed in,
// so both of its paths can be exercised on any machine.
#pragma once

#include "CoreTypes.h"
#include "HAL/RunnableThread.h"

FRunnableThread* CreateRunnableThread(bool bSupportsMultithreading, FRunnable* Runnable, const TCHAR* ThreadName,
	EThreadPriority Priority, uint64 AffinityMask);
