// FPostForkThread: a thread object that is ticked like FSingleThreadRunner until OnPostFork, when
// it starts the real thread it put off, with the stack size and priority given at creation. After
// that, Tick does nothing and priority, suspension, Kill and WaitForCompletion go to the real
// thread. It owns that real thread: destroying it joins and destroys the real thread too.
// Everything belongs to the owner's thread.
#pragma once

#include "CoreTypes.h"
#include "HAL/SingleThreadRunner.h"

class FRunnableThreadLinux;

// Whether the command line holds the switch "PostForkThreading", under which threads that cannot
// start at once are put off until OnPostFork and events block even when the process may not use
// threads otherwise.
bool IsPostForkThreading();

class FPostForkThread : public FSingleThreadRunner
{
public:
	FPostForkThread() = default;
	~FPostForkThread() override;

	// Kept for the real thread and passed on to it once it runs.
	void SetThreadPriority(EThreadPriority NewPriority) override;
	void Suspend(bool bShouldSuspend) override;
	// Kill of the real thread (true without one), then leaves the registry.
	bool Kill(bool bShouldWait) override;
	void WaitForCompletion() override;
	// As FSingleThreadRunner, also keeping the stack size and priority for the real thread.
	bool CreateInternal(FRunnable* InRunnable, const TCHAR* InThreadName, uint32 StackSize, EThreadPriority InPriority,
		uint64 InAffinityMask) override;
	// Works only until the real thread runs.
	void Tick() override;
	int32 GetThreadKind() const override;
	// Starts the real thread once: nothing happens when it already runs or when CreateInternal
	// did not succeed. When it cannot start, the object stays ticked as before.
	void OnPostFork() override;

	// The real thread, null until OnPostFork started it.
	FRunnableThreadLinux* GetRealThread() const { return RealThread; }

private:
	FRunnableThreadLinux* RealThread = nullptr;
	int32 DeferredPriority = static_cast<int32>(EThreadPriority::Normal);
	uint32 DeferredStackSize = 0;
};
