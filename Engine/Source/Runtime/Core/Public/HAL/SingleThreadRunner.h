// FSingleThreadRunner: the thread object that stands in for a real thread when the process may not
// use threads. It starts nothing: its owner calls Tick from its own tick and each Tick does one
// slice of the runnable's work through the runnable's tick interface. Its id is 0x80000000 with a
// process-wide sequence number, so it never clashes with a real thread's id, and it is in the
// thread registry from construction to Kill, WaitForCompletion or destruction. Everything runs on
// the owner's thread.
#pragma once

#include "CoreTypes.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"

class FSingleThreadRunner : public FRunnableThread
{
public:
	static constexpr uint32 IdTopBit = 0x80000000u;

	FSingleThreadRunner();
	~FSingleThreadRunner() override;

	// Ignored: there is no thread to schedule.
	void SetThreadPriority(EThreadPriority NewPriority) override;
	// While suspended, Tick does nothing.
	void Suspend(bool bShouldSuspend) override;
	// Leaves the registry; the runnable's Stop is not called. Always true.
	bool Kill(bool bShouldWait) override;
	// Leaves the registry.
	void WaitForCompletion() override;
	// False, without calling anything else, when the runnable has no tick interface; otherwise
	// calls the runnable's Init (its answer is not used) and returns true. A null name gives the
	// empty name. Priority and stack size are not used.
	bool CreateInternal(FRunnable* InRunnable, const TCHAR* InThreadName, uint32 StackSize, EThreadPriority InPriority,
		uint64 InAffinityMask) override;
	// One slice of the work, unless suspended.
	void Tick() override;
	int32 GetThreadKind() const override;
	void OnPostFork() override;

protected:
	bool bSuspended = false;
	// Not owned.
	FSingleThreadTick* TickInterface = nullptr;
};
