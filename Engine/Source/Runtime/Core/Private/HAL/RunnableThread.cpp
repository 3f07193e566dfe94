#include "HAL/RunnableThread.h"

#include "HAL/PlatformProcess.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThreadCreate.h"
#include "HAL/RunnableThreadLinux.h"
#include "HAL/SingleThreadRunner.h"
#include "HAL/ThreadLocalSlot.h"

namespace
{
// The thread object whose work runs on the current thread. Made while the library loads and kept
// to the end of the process: threads may still be ending while exit-time destructors run.
constinit FThreadLocalSlot GCurrentThreadSlot;

struct FCurrentThreadSlotSetup
{
	FCurrentThreadSlotSetup() { GCurrentThreadSlot.Create(); }
} GCurrentThreadSlotSetup;
} // namespace

FRunnableThread* CreateRunnableThread(bool bSupportsMultithreading, FRunnable* Runnable, const TCHAR* ThreadName,
	EThreadPriority Priority, uint64 AffinityMask)
{
	FRunnableThread* Thread = nullptr;
	if (bSupportsMultithreading)
	{
		Thread = new FRunnableThreadLinux();
	}
	else
	{
		if (!Runnable->GetTickInterface())
		{
			return nullptr;
		}
		Thread = new FSingleThreadRunner();
	}
	if (!Thread->CreateInternal(Runnable, ThreadName, 0, Priority, AffinityMask))
	{
		delete Thread;
		return nullptr;
	}
	return Thread;
}

FRunnableThread* FRunnableThread::Create(FRunnable* Runnable, const TCHAR* ThreadName, EThreadPriority Priority,
	uint64 AffinityMask)
{
	return CreateRunnableThread(FPlatformProcess::SupportsMultithreading(), Runnable, ThreadName, Priority, AffinityMask);
}

FRunnableThread* FRunnableThread::GetCurrent()
{
	return static_cast<FRunnableThread*>(GCurrentThreadSlot.GetValue());
}

void FRunnableThread::SetCurrent(FRunnableThread* Thread)
{
	GCurrentThreadSlot.SetValue(Thread);
}

FRunnableThread::FRunnableThread()
	: AffinityMask(GetDefaultThreadAffinityMask())
{
}

FRunnableThread::~FRunnableThread()
{
	// Whatever is still held belongs to this object.
	DestroyTlsCleanups();
}

void FRunnableThread::DestroyTlsCleanups()
{
	// By index: a cleanup's destructor may hand over another one.
	for (int32 Index = 0; Index < TlsCleanups.Num(); ++Index)
	{
		FTlsCleanup* Cleanup = TlsCleanups[Index];
		TlsCleanups[Index] = nullptr;
		delete Cleanup;
	}
}
