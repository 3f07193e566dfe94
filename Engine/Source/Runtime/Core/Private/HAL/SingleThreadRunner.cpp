/*
 * Lets a runnable work without a thread of its own: each Tick that is not suspended runs its tick
 * interface once on the calling thread. CreateInternal refuses a runnable without that interface
 * and otherwise calls Init at once on the caller. The object registers itself on construction and
 * leaves the registry through Kill, WaitForCompletion or the destructor.
 */
#include "HAL/SingleThreadRunner.h"

#include "HAL/ThreadRegistry.h"

#include <atomic>

namespace
{
std::atomic<uint32> GNextRunnerNumber{0};
} // namespace

FSingleThreadRunner::FSingleThreadRunner()
{
	// Relaxed order is enough, as the counter only has to hand out different numbers and publishes
	// no other data.
	ThreadId = IdTopBit | GNextRunnerNumber.fetch_add(1, std::memory_order_relaxed);
	FThreadRegistry::Get().AddThread(ThreadId, this);
}

FSingleThreadRunner::~FSingleThreadRunner()
{
	FThreadRegistry::Get().RemoveThread(this);
}

void FSingleThreadRunner::SetThreadPriority(EThreadPriority)
{
}

void FSingleThreadRunner::Suspend(bool bShouldSuspend)
{
	bSuspended = bShouldSuspend;
}

bool FSingleThreadRunner::Kill(bool)
{
	FThreadRegistry::Get().RemoveThread(this);
	return true;
}

void FSingleThreadRunner::WaitForCompletion()
{
	FThreadRegistry::Get().RemoveThread(this);
}

bool FSingleThreadRunner::CreateInternal(FRunnable* InRunnable, const TCHAR* InThreadName, uint32, EThreadPriority,
	uint64 InAffinityMask)
{
	ThreadName = FString(InThreadName);
	AffinityMask = InAffinityMask;
	TickInterface = InRunnable->GetTickInterface();
	// Checked before Init, so a refused runnable has not been started.
	if (!TickInterface)
	{
		return false;
	}
	InRunnable->Init();
	Runnable = InRunnable;
	return true;
}

void FSingleThreadRunner::Tick()
{
	// Ticks that fall in a suspended period are dropped, not made up later.
	if (TickInterface && !bSuspended)
	{
		TickInterface->Tick();
	}
}

int32 FSingleThreadRunner::GetThreadKind() const
{
	return SingleThreadRunnerKind;
}

void FSingleThreadRunner::OnPostFork()
{
}
