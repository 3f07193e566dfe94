// FRunnableThreadPThread: a real thread over POSIX threads. Creation blocks until the new thread
// has run the runnable's Init; the thread registers itself in the thread registry, runs the work
// and stays joinable until Kill(true), WaitForCompletion or the destructor joins it.
//
// The new thread calls PreRun and PostRun on this object, so a class that derives from this one
// must join the thread in its own destructor (WaitForCompletion) before its part of the object
// goes away. Owner-side operations belong to the owner's thread.
#pragma once

#include "CoreTypes.h"
#include "HAL/RunnableThread.h"

#include <pthread.h>

class FRunnableThreadPThread : public FRunnableThread
{
public:
	using FThreadEntryPoint = void* (*)(void* Argument);

	FRunnableThreadPThread() = default;
	~FRunnableThreadPThread() override;

	// Applies the priority to the running thread unless it is the one held already.
	void SetThreadPriority(EThreadPriority NewPriority) override;
	// Real threads cannot be suspended; nothing happens.
	void Suspend(bool bShouldSuspend) override;
	// Calls the runnable's Stop and, with bShouldWait, joins the thread. Always true.
	bool Kill(bool bShouldWait) override;
	void WaitForCompletion() override;
	// A null name gives "Unnamed QD4"; an empty one stays empty.
	bool CreateInternal(FRunnable* InRunnable, const TCHAR* InThreadName, uint32 StackSize, EThreadPriority InPriority,
		uint64 InAffinityMask) override;
	void Tick() override;
	int32 GetThreadKind() const override;
	void OnPostFork() override;

	// The scheduling priority that stands for Priority on this kind of thread. An index outside
	// EThreadPriority is a fatal error and reads as Normal.
	virtual int32 TranslateThreadPriority(EThreadPriority InPriority) const;
	// The stack size used when the creator asks for 0 (0 here: the system's default).
	virtual uint32 GetDefaultStackSize() const;
	// The stack size a thread gets for a request.
	virtual uint32 ClampStackSize(uint32 RequestedStackSize) const;

protected:
	// Writes the translated priority into the thread's scheduling parameters, keeping its policy.
	// Skipped when the system's range for that policy does not hold the value; a refusal is
	// ignored, so an unprivileged process simply keeps the default scheduling.
	virtual void ApplyPriority(pthread_t InThread, EThreadPriority InPriority);
	// 0 when the thread was created into OutThread, else the system's error number.
	virtual int32 CreatePlatformThread(pthread_t* OutThread, const pthread_attr_t* Attributes, FThreadEntryPoint EntryPoint,
		void* Argument, const ANSICHAR* NarrowName);
	// True when OutAttributes were initialised and are to be used (and destroyed) for the thread.
	virtual bool PrepareThreadAttributes(pthread_attr_t& OutAttributes, uint32 RequestedStackSize);
	virtual FThreadEntryPoint GetThreadEntryPoint() const;
	// Run on the new thread around the work: PreRun before Init, PostRun after everything.
	virtual void PreRun();
	virtual void PostRun();

	pthread_t Thread{};
	// A thread was created and has not been joined yet.
	bool bStarted = false;

private:
	static void* ThreadEntry(void* Argument);
	void RunOnThread();
};
