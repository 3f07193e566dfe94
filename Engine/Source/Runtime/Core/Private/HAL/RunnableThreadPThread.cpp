/*
 * Runs a runnable on a pthread of its own. CreateInternal stores the settings, starts the thread
 * and blocks on a pooled event until Init has returned there, then applies the priority. On the
 * new thread, RunOnThread registers the object and calls Init; if that succeeds, Run, Exit and the
 * thread-local cleanups follow. bStarted marks a handle that can still be joined, and whichever
 * call joins it clears the flag.
 */
#include "HAL/RunnableThreadPThread.h"

#include "HAL/Linux/LinuxPlatform.h"
#include "HAL/Runnable.h"
#include "HAL/SyncEventPool.h"
#include "HAL/ThreadLog.h"
#include "HAL/ThreadRegistry.h"
#include "Logging/CoreLogChannels.h"
#include "String/CharConversion.h"

#include <cstring>
#include <sched.h>

FRunnableThreadPThread::~FRunnableThreadPThread()
{
	if (bStarted)
	{
		// The thread works on this object's members, so it has to be finished before they go away.
		Kill(true);
	}
	ThreadId = 0;
	FThreadRegistry::Get().RemoveThread(this);
}

void FRunnableThreadPThread::SetThreadPriority(EThreadPriority NewPriority)
{
	if (static_cast<int32>(NewPriority) == Priority)
	{
		return;
	}
	Priority = static_cast<int32>(NewPriority);
	// A handle that was never created, or has been joined, names no thread any more.
	if (bStarted)
	{
		ApplyPriority(Thread, NewPriority);
	}
}

// Does nothing, as pthreads offers no call that pauses another thread.
void FRunnableThreadPThread::Suspend(bool)
{
}

bool FRunnableThreadPThread::Kill(bool bShouldWait)
{
	// Stop is only a request: the join below blocks until Run and Exit have returned. Runnable
	// stays set after the join, so a later Kill calls Stop again and needs the runnable alive.
	if (Runnable)
	{
		Runnable->Stop();
	}
	if (bShouldWait && bStarted)
	{
		pthread_join(Thread, nullptr);
		// A pthread may be joined only once; this keeps WaitForCompletion and the destructor from
		// doing it again.
		bStarted = false;
	}
	return true;
}

void FRunnableThreadPThread::WaitForCompletion()
{
	if (bStarted)
	{
		pthread_join(Thread, nullptr);
		bStarted = false;
	}
}

bool FRunnableThreadPThread::CreateInternal(FRunnable* InRunnable, const TCHAR* InThreadName, uint32 StackSize,
	EThreadPriority InPriority, uint64 InAffinityMask)
{
	// The new thread reads these members as soon as it starts, so they are filled in before it is
	// created.
	Runnable = InRunnable;
	StartupEvent = FSyncEventPool::GetEvent(true);
	ThreadName = InThreadName ? FString(InThreadName) : FString(UnnamedThreadName);
	Priority = static_cast<int32>(InPriority);
	AffinityMask = InAffinityMask;
	bStarted = false;

	// Without an event there is no way to wait for Init, so no thread is started.
	if (StartupEvent)
	{
		pthread_attr_t Attributes;
		// False means there are no initialised attributes: the thread takes the system defaults,
		// and nothing is destroyed afterwards.
		const bool bUseAttributes = PrepareThreadAttributes(Attributes, StackSize);
		const FWideToNarrow NarrowName(*ThreadName);
		const int32 Error = CreatePlatformThread(
			&Thread, bUseAttributes ? &Attributes : nullptr, GetThreadEntryPoint(), this, NarrowName.Get());
		bStarted = Error == 0;
		if (bUseAttributes)
		{
			pthread_attr_destroy(&Attributes);
		}
		if (!bStarted)
		{
			ANSICHAR ErrorText[256];
			ErrorText[0] = '\0';
			// The GNU form may return a static text instead of filling the buffer.
			const ANSICHAR* Message = strerror_r(Error, ErrorText, sizeof(ErrorText));
			QNV_LOG(LogHAL, Log, ThreadLogText::FailedToCreateThread, Error, FNarrowToWide(Message ? Message : "").Get());
		}
	}

	if (bStarted)
	{
		// Returns once Init is over, whatever its result, so an Init that waits for the creating
		// thread would hang both.
		StartupEvent->Wait(FSyncEvent::WaitForever);
		// Forget what was held, so the requested priority reaches the platform even when it is
		// the value set above.
		Priority = PriorityNotApplied;
		SetThreadPriority(InPriority);
	}
	else
	{
		// No thread will use the runnable, so a later Kill must not call Stop on it.
		Runnable = nullptr;
	}

	FSyncEventPool::ReturnEvent(StartupEvent);
	StartupEvent = nullptr;
	return bStarted;
}

void FRunnableThreadPThread::Tick()
{
}

int32 FRunnableThreadPThread::GetThreadKind() const
{
	return RealThreadKind;
}

void FRunnableThreadPThread::OnPostFork()
{
}

int32 FRunnableThreadPThread::TranslateThreadPriority(EThreadPriority InPriority) const
{
	switch (InPriority)
	{
	case EThreadPriority::Normal:
		return 15;
	case EThreadPriority::AboveNormal:
		return 25;
	case EThreadPriority::BelowNormal:
		return 5;
	case EThreadPriority::Highest:
		return 30;
	case EThreadPriority::Lowest:
		return 1;
	case EThreadPriority::SlightlyBelowNormal:
		return 14;
	case EThreadPriority::TimeCritical:
		return 30;
	}
	QNV_LOG(LogHAL, Fatal, u"%s", ThreadLogText::UnknownPriorityPThread);
	return 15;
}

uint32 FRunnableThreadPThread::GetDefaultStackSize() const
{
	// With 0 here, a request of 0 builds no attributes and the system chooses the stack size.
	return 0;
}

uint32 FRunnableThreadPThread::ClampStackSize(uint32 RequestedStackSize) const
{
	return RequestedStackSize == 0 ? GetDefaultStackSize() : RequestedStackSize;
}

void FRunnableThreadPThread::ApplyPriority(pthread_t InThread, EThreadPriority InPriority)
{
	int Policy = 0;
	sched_param Parameters;
	std::memset(&Parameters, 0, sizeof(Parameters));
	if (pthread_getschedparam(InThread, &Policy, &Parameters) != 0)
	{
		return;
	}
	// On Linux the time-shared policy has the range 0 to 0, so the values of the table above are
	// skipped; under SCHED_FIFO, with 1 to 99, Highest is applied as 30.
	const int32 SchedulingPriority = TranslateThreadPriority(InPriority);
	// Time-shared threads only have priority 0; writing anything else would be refused.
	if (SchedulingPriority < sched_get_priority_min(Policy) || SchedulingPriority > sched_get_priority_max(Policy))
	{
		return;
	}
	Parameters.sched_priority = SchedulingPriority;
	pthread_setschedparam(InThread, Policy, &Parameters);
}

int32 FRunnableThreadPThread::CreatePlatformThread(pthread_t* OutThread, const pthread_attr_t* Attributes,
	FThreadEntryPoint EntryPoint, void* Argument, const ANSICHAR*)
{
	// The name reaches the system from the new thread itself (PreRun).
	return pthread_create(OutThread, Attributes, EntryPoint, Argument);
}

bool FRunnableThreadPThread::PrepareThreadAttributes(pthread_attr_t& OutAttributes, uint32 RequestedStackSize)
{
	const uint32 StackSize = ClampStackSize(RequestedStackSize);
	if (StackSize == 0)
	{
		return false;
	}
	if (pthread_attr_init(&OutAttributes) != 0)
	{
		QNV_LOG(LogHAL, Log, u"%s", ThreadLogText::FailedToInitThreadAttr);
		return false;
	}
	if (pthread_attr_setstacksize(&OutAttributes, StackSize) != 0)
	{
		// Not a reason to give up: the attributes keep their default size and the thread still
		// starts. A size below PTHREAD_STACK_MIN, for example, is refused.
		QNV_LOG(LogHAL, Log, ThreadLogText::FailedToChangeStackSize, static_cast<int32>(StackSize));
	}
	return true;
}

FRunnableThreadPThread::FThreadEntryPoint FRunnableThreadPThread::GetThreadEntryPoint() const
{
	return &FRunnableThreadPThread::ThreadEntry;
}

void FRunnableThreadPThread::PreRun()
{
}

void FRunnableThreadPThread::PostRun()
{
}

void* FRunnableThreadPThread::ThreadEntry(void* Argument)
{
	static_cast<FRunnableThreadPThread*>(Argument)->RunOnThread();
	return nullptr;
}

void FRunnableThreadPThread::RunOnThread()
{
	ThreadId = FLinuxPlatform::GetCurrentThreadId();
	FThreadRegistry::Get().AddThread(ThreadId, this);
	SetCurrentThreadAffinityTag(AffinityMask);
	PreRun();

	const bool bInitialized = Runnable->Init();
	// From here on the creator may go on; the event is not touched again.
	StartupEvent->Trigger();
	if (bInitialized)
	{
		// Set only after Init, so code called from Init cannot rely on GetCurrent to find this
		// object.
		SetCurrent(this);
		Runnable->Run();
		Runnable->Exit();
		SetCurrent(nullptr);
		// Done here so the cleanups are deleted on the thread that used them, after Exit; any left
		// over would be deleted by the base destructor on whichever thread destroys the object.
		DestroyTlsCleanups();
	}

	PostRun();
}
