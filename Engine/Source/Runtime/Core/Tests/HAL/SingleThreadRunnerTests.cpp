/*
 * Checks how work runs when no thread can be made for it, and how it moves to a real thread after
 * a fork. A probe runnable counts its Init, Run, Stop and Exit calls, while a counting tick it
 * exposes shows which calls to Tick reached the work. Runners are made through the general factory
 * with threading off, or directly and then set up by CreateInternal. The post-fork object is
 * ticked the same way until OnPostFork starts its real thread, after which ticks do nothing.
 * Registry recorders, created before the objects they observe, check when these enter and leave
 * the thread registry.
 */
#include "HAL/SingleThreadRunner.h"

#include "HAL/PostForkThread.h"
#include "HAL/RunnableThreadCreate.h"
#include "HAL/RunnableThreadLinux.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// The count is a plain integer, not an atomic: these tests call Tick only from their own thread.
class FCountingTick : public FSingleThreadTick
{
public:
	int32 Ticks = 0;
	void Tick() override { ++Ticks; }
};

// The leading false asks the factory for an object without a real thread. The caller owns the
// result, which is null when the runnable has no tick interface.
std::unique_ptr<FRunnableThread> CreateWithoutThreads(FRunnable& Runnable, const TCHAR* Name)
{
	return std::unique_ptr<FRunnableThread>(
		CreateRunnableThread(false, &Runnable, Name, EThreadPriority::Normal, GetDefaultThreadAffinityMask()));
}

// Compares the name the object has when called, so an object that registers before it is named
// does not match at that moment.
bool IsNamed(FRunnableThread* Thread, const TCHAR* Name)
{
	return Thread->GetThreadName() == Name;
}
} // namespace

TEST(SingleThreadRunnerTests, WithoutThreadsARunnableThatCannotTickGetsNoThreadObject)
{
	// Matches whatever is not a real thread, so a runner that was made, registered and then
	// discarded would still leave an event.
	FRegistryRecorder Recorder([](FRunnableThread* Thread) { return Thread->GetThreadKind() != FRunnableThread::RealThreadKind; });
	FProbeRunnable Runnable;
	EXPECT_EQ(CreateWithoutThreads(Runnable, QNV_TEXT("NoTick")), nullptr);
	EXPECT_EQ(Runnable.InitCount.load(), 0);
	EXPECT_TRUE(Recorder.AddedEvents().empty()) << "nothing was made";
}

TEST(SingleThreadRunnerTests, WithoutThreadsTheOwnerTicksTheWork)
{
	FCountingTick Tick;
	FProbeRunnable Runnable;
	Runnable.TickInterface = &Tick;
	std::unique_ptr<FRunnableThread> Thread = CreateWithoutThreads(Runnable, QNV_TEXT("Ticked"));
	ASSERT_TRUE(Thread);
	EXPECT_EQ(Thread->GetThreadKind(), FRunnableThread::SingleThreadRunnerKind);
	EXPECT_NE(Thread->GetThreadId() & FSingleThreadRunner::IdTopBit, 0u);
	EXPECT_EQ(Runnable.InitCount.load(), 1);
	EXPECT_EQ(Runnable.RunCount.load(), 0) << "the work runs only through ticks";

	Thread->Tick();
	Thread->Tick();
	// A tick during suspension is dropped, not saved for later: four calls to Tick, one of them
	// suspended, give a count of 3.
	Thread->Suspend(true);
	Thread->Tick();
	Thread->Suspend(false);
	Thread->Tick();
	EXPECT_EQ(Tick.Ticks, 3);
}

TEST(SingleThreadRunnerTests, RunnersHaveDistinctIdsAndAreRegisteredFromConstruction)
{
	// Selects by kind because these runners are never given a name to select by.
	FRegistryRecorder Recorder([](FRunnableThread* Thread) { return Thread->GetThreadKind() == FRunnableThread::SingleThreadRunnerKind; });
	FSingleThreadRunner First;
	FSingleThreadRunner Second;
	EXPECT_NE(First.GetThreadId(), Second.GetThreadId());
	EXPECT_NE(First.GetThreadId() & FSingleThreadRunner::IdTopBit, 0u);
	EXPECT_NE(Second.GetThreadId() & FSingleThreadRunner::IdTopBit, 0u);
	ASSERT_EQ(Recorder.AddedEvents().size(), 2u);
	EXPECT_EQ(Recorder.AddedEvents()[0].Thread, &First);
	// The event must carry the final id, so a runner needs its id before it registers.
	EXPECT_EQ(Recorder.AddedEvents()[0].ThreadId, First.GetThreadId());
}

TEST(SingleThreadRunnerTests, KillLeavesTheRegistryOnceWithoutStoppingTheWork)
{
	FCountingTick Tick;
	FProbeRunnable Runnable;
	Runnable.TickInterface = &Tick;
	FRegistryRecorder Recorder([](FRunnableThread* Thread) { return IsNamed(Thread, QNV_TEXT("Killed")); });
	{
		FSingleThreadRunner Runner;
		ASSERT_TRUE(Runner.CreateInternal(&Runnable, QNV_TEXT("Killed"), 0, EThreadPriority::Normal, 0));
		EXPECT_TRUE(Runner.Kill(true));
		EXPECT_EQ(Runnable.StopCount.load(), 0);
		EXPECT_EQ(Recorder.RemovedEvents().size(), 1u);
	}
	EXPECT_EQ(Recorder.RemovedEvents().size(), 1u) << "the destructor finds nothing left to remove";
}

TEST(SingleThreadRunnerTests, CreationWithoutATickInterfaceFailsAndANullNameIsEmpty)
{
	FProbeRunnable WithoutTick;
	FSingleThreadRunner Refused;
	EXPECT_FALSE(Refused.CreateInternal(&WithoutTick, QNV_TEXT("Refused"), 0, EThreadPriority::Normal, 0));
	EXPECT_EQ(WithoutTick.InitCount.load(), 0);
	// A runner whose creation was refused has no work to tick; the call must simply return.
	Refused.Tick();

	FCountingTick Tick;
	FProbeRunnable WithTick;
	WithTick.TickInterface = &Tick;
	WithTick.bInitResult = false;
	FSingleThreadRunner Runner;
	EXPECT_TRUE(Runner.CreateInternal(&WithTick, nullptr, 0, EThreadPriority::Normal, 0x3))
		<< "Init's answer is not used";
	EXPECT_TRUE(Runner.GetThreadName().IsEmpty());
	EXPECT_EQ(Runner.GetAffinityMask(), 0x3u);
	Runner.Tick();
	EXPECT_EQ(Tick.Ticks, 1);
}

TEST(PostForkThreadTests, IsTickedUntilStartedAndStartsNothingWithoutARunnable)
{
	FCountingTick Tick;
	FProbeRunnable Runnable;
	Runnable.TickInterface = &Tick;
	FPostForkThread Thread;
	EXPECT_EQ(Thread.GetThreadKind(), FRunnableThread::PostForkThreadKind);
	Thread.OnPostFork();
	EXPECT_EQ(Thread.GetRealThread(), nullptr) << "nothing to start before CreateInternal succeeded";

	ASSERT_TRUE(Thread.CreateInternal(&Runnable, QNV_TEXT("Deferred"), 0, EThreadPriority::Normal, 0));
	Thread.Tick();
	EXPECT_EQ(Tick.Ticks, 1);
	EXPECT_TRUE(Thread.Kill(true)) << "true without a real thread";
	EXPECT_EQ(Runnable.StopCount.load(), 0);
}

TEST(PostForkThreadConcurrency, OnPostForkStartsTheRealThreadOnceWithTheDeferredSettings)
{
	FCountingTick Tick;
	FProbeRunnable Runnable;
	Runnable.TickInterface = &Tick;
	Runnable.bRunUntilStopped = true;
	SIZE_T StackSize = 0;
	std::string SystemName;
	// Runs on the real thread and writes to locals of the test. They are read only after
	// Kill(true) has waited for that thread, so they need no lock.
	Runnable.OnRun = [&] {
		StackSize = CallingThreadStackSize();
		SystemName = CallingThreadSystemName();
	};
	FRegistryRecorder Recorder([](FRunnableThread* Thread) { return IsNamed(Thread, QNV_TEXT("PostForkStarted")); });

	FPostForkThread Thread;
	ASSERT_TRUE(Thread.CreateInternal(&Runnable, QNV_TEXT("PostForkStarted"), 131072, EThreadPriority::BelowNormal,
		GetDefaultThreadAffinityMask()));
	Thread.Suspend(true);
	Thread.OnPostFork();
	FRunnableThreadLinux* RealThread = Thread.GetRealThread();
	ASSERT_NE(RealThread, nullptr);
	Thread.OnPostFork();
	EXPECT_EQ(Thread.GetRealThread(), RealThread) << "started once";
	// Read straight after OnPostFork, so the count relies on the real thread's Init having
	// finished before that call returns.
	EXPECT_EQ(Runnable.InitCount.load(), 2) << "once by the substitute, once on the real thread";

	// Lifted before the tick, so that a count of 0 shows the hand-over to the real thread and not
	// a tick lost to suspension.
	Thread.Suspend(false);
	Thread.Tick();
	EXPECT_EQ(Tick.Ticks, 0) << "the real thread does the work now";

	Runnable.Release();
	EXPECT_TRUE(Thread.Kill(true));
	EXPECT_EQ(Runnable.StopCount.load(), 1);
	EXPECT_EQ(Runnable.ExitCount.load(), 1) << "Kill waited for the real thread";
	// The request was for 131072 bytes, yet the thread has at least 524288: a small stack request
	// is raised, not passed on as it is.
	EXPECT_GE(StackSize, 524288u);
	// The name has 15 characters, the longest Linux keeps for a thread, so it arrives uncut.
	EXPECT_EQ(SystemName, "PostForkStarted");

	// Both objects carry the name: the substitute left at Kill, the real thread stays until
	// destroyed with the substitute.
	std::vector<FRegistryRecorder::FEvent> Removed = Recorder.RemovedEvents();
	ASSERT_EQ(Removed.size(), 1u);
	EXPECT_EQ(Removed[0].Thread, &Thread);
}

TEST(PostForkThreadConcurrency, DestroyingItJoinsAndDestroysTheRealThread)
{
	FCountingTick Tick;
	FProbeRunnable Runnable;
	Runnable.TickInterface = &Tick;
	Runnable.bRunUntilStopped = true;
	// Declared outside the scope below, like the runnable and its tick, so that they outlive both
	// threads and can be checked after the destructor.
	FRegistryRecorder Recorder([](FRunnableThread* Thread) { return IsNamed(Thread, QNV_TEXT("PostForkDropped")); });
	{
		FPostForkThread Thread;
		ASSERT_TRUE(Thread.CreateInternal(&Runnable, QNV_TEXT("PostForkDropped"), 0, EThreadPriority::Normal,
			GetDefaultThreadAffinityMask()));
		Thread.OnPostFork();
		ASSERT_NE(Thread.GetRealThread(), nullptr);
		Runnable.Release();
	}
	// Nothing here calls Kill: the one Stop and the finished Exit come from the destructor, which
	// has to wait for the real thread before returning.
	EXPECT_EQ(Runnable.StopCount.load(), 1);
	EXPECT_EQ(Runnable.ExitCount.load(), 1);
	// The substitute registered at construction, before it had the name the recorder looks for.
	EXPECT_EQ(Recorder.AddedEvents().size(), 1u);
	EXPECT_EQ(Recorder.RemovedEvents().size(), 2u) << "the real thread left the registry too";
}
