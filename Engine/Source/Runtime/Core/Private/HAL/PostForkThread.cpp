#include "HAL/PostForkThread.h"

#include "HAL/RunnableThreadLinux.h"
#include "HAL/ThreadRegistry.h"

bool IsPostForkThreading()
{
	// The switch is read from the command line once that exists; until then it is not set.
	return false;
}

FPostForkThread::~FPostForkThread()
{
	// Nobody else can reach the real thread, so it goes with this object (joined first).
	delete RealThread;
	RealThread = nullptr;
}

void FPostForkThread::SetThreadPriority(EThreadPriority NewPriority)
{
	DeferredPriority = static_cast<int32>(NewPriority);
	if (RealThread)
	{
		RealThread->SetThreadPriority(NewPriority);
	}
}

void FPostForkThread::Suspend(bool bShouldSuspend)
{
	bSuspended = bShouldSuspend;
	if (RealThread)
	{
		RealThread->Suspend(bShouldSuspend);
	}
}

bool FPostForkThread::Kill(bool bShouldWait)
{
	const bool bResult = RealThread ? RealThread->Kill(bShouldWait) : true;
	FThreadRegistry::Get().RemoveThread(this);
	return bResult;
}

void FPostForkThread::WaitForCompletion()
{
	if (RealThread)
	{
		RealThread->WaitForCompletion();
	}
	FThreadRegistry::Get().RemoveThread(this);
}

bool FPostForkThread::CreateInternal(FRunnable* InRunnable, const TCHAR* InThreadName, uint32 StackSize,
	EThreadPriority InPriority, uint64 InAffinityMask)
{
	DeferredPriority = static_cast<int32>(InPriority);
	DeferredStackSize = StackSize;
	return FSingleThreadRunner::CreateInternal(InRunnable, InThreadName, StackSize, InPriority, InAffinityMask);
}

void FPostForkThread::Tick()
{
	if (!RealThread)
	{
		FSingleThreadRunner::Tick();
	}
}

int32 FPostForkThread::GetThreadKind() const
{
	return PostForkThreadKind;
}

void FPostForkThread::OnPostFork()
{
	// A second start would run the same work twice; without a runnable there is nothing to start.
	if (RealThread || !Runnable)
	{
		return;
	}
	FRunnableThreadLinux* NewThread = new FRunnableThreadLinux();
	if (!NewThread->CreateInternal(Runnable, *ThreadName, DeferredStackSize, static_cast<EThreadPriority>(DeferredPriority),
			AffinityMask))
	{
		delete NewThread;
		return;
	}
	RealThread = NewThread;
	if (bSuspended)
	{
		RealThread->Suspend(true);
	}
}
