// FRunnableThread: the thread object that runs an FRunnable, on a real thread of its own or, when
// the process may not use threads, through its owner's ticks. Whoever creates it owns it and
// destroys it after Kill or WaitForCompletion; the runnable must outlive it. The operations that
// change the thread (priority, suspension, Kill, WaitForCompletion, destruction) belong to the
// owner's thread; the name and id may be read from anywhere once creation has returned.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/PlatformMisc.h"
#include "String/FString.h"

class FRunnable;
class FPooledSyncEvent;

// A thread's scheduling class, as an index into the platform's table of priorities.
enum class EThreadPriority : int32
{
	Normal = 0,
	AboveNormal = 1,
	BelowNormal = 2,
	Highest = 3,
	Lowest = 4,
	SlightlyBelowNormal = 5,
	TimeCritical = 6,
};

// An object the work of a thread leaves behind to be destroyed when that work ends.
class FTlsCleanup
{
public:
	virtual ~FTlsCleanup() = default;
};

class FRunnableThread
{
public:
	// What GetThreadKind answers.
	static constexpr int32 RealThreadKind = 0;
	static constexpr int32 SingleThreadRunnerKind = 1;
	static constexpr int32 PostForkThreadKind = 2;

	// The priority a thread object holds before any has been applied to the platform.
	static constexpr int32 PriorityNotApplied = 7;

	// The name a real thread gets when its creator gives none.
	static constexpr const TCHAR* UnnamedThreadName = QNV_TEXT("Unnamed QD4");

	// Starts Runnable on a new thread with the platform's default stack and returns once its Init
	// has run; when the process may not use threads, makes a thread object that its owner ticks
	// instead, or returns null at once when the runnable has no tick interface. Null also when the
	// thread could not be started (the runnable's Init has then not run). The caller owns the
	// result. Runnable must not be null.
	static FRunnableThread* Create(FRunnable* Runnable, const TCHAR* ThreadName,
		EThreadPriority Priority = EThreadPriority::Normal, uint64 AffinityMask = GetDefaultThreadAffinityMask());

	// The thread object whose runnable's Run or Exit is running on the calling thread; null
	// anywhere else (in Init too).
	static FRunnableThread* GetCurrent();

	virtual void SetThreadPriority(EThreadPriority NewPriority) = 0;
	virtual void Suspend(bool bShouldSuspend) = 0;
	// Asks the work to stop and, with bShouldWait, waits for it to end.
	virtual bool Kill(bool bShouldWait) = 0;
	// Waits for the work to end.
	virtual void WaitForCompletion() = 0;
	virtual ~FRunnableThread();
	// Starts Runnable under ThreadName (null: see the implementations) with a stack of StackSize
	// bytes (0: the platform default), Priority and AffinityMask. Call once, on a new object; true
	// when the work was started.
	virtual bool CreateInternal(FRunnable* Runnable, const TCHAR* ThreadName, uint32 StackSize, EThreadPriority Priority,
		uint64 AffinityMask) = 0;
	// One slice of the work, for thread objects that have no thread of their own.
	virtual void Tick() = 0;
	virtual int32 GetThreadKind() const = 0;
	// Lets a thread object whose start was put off start its real thread now.
	virtual void OnPostFork() = 0;

	const FString& GetThreadName() const { return ThreadName; }
	uint32 GetThreadId() const { return ThreadId; }
	uint64 GetAffinityMask() const { return AffinityMask; }

	// Hands Cleanup to this thread object, which destroys it on the thread right after the
	// runnable's Exit. Call only from the thread's own Run or Exit (through GetCurrent).
	void AddTlsCleanup(FTlsCleanup* Cleanup) { TlsCleanups.Add(Cleanup); }

	FRunnableThread(const FRunnableThread&) = delete;
	FRunnableThread& operator=(const FRunnableThread&) = delete;

protected:
	FRunnableThread();

	// Records (or, with null, clears) the thread object whose work runs on the calling thread.
	static void SetCurrent(FRunnableThread* Thread);

	// Destroys every cleanup object handed over so far.
	void DestroyTlsCleanups();

	FString ThreadName;
	FRunnable* Runnable = nullptr;
	// Held only while CreateInternal waits for the new thread's Init.
	FPooledSyncEvent* StartupEvent = nullptr;
	uint64 AffinityMask;
	TArray<FTlsCleanup*> TlsCleanups;
	// An EThreadPriority, or PriorityNotApplied.
	int32 Priority = PriorityNotApplied;
	uint32 ThreadId = 0;
};
