/*
 * Starts real threads and follows them from Init through Run, Exit and cleanup to the join and the
 * removal from the registry. An FProbeRunnable counts the steps and notes their threads, while its
 * OnInit and OnRun callbacks look at the system from inside the new thread. Plain locals written
 * by these callbacks are read only after creation has returned or the thread was joined. The
 * runnable is declared before its thread, so it is still alive when the thread's destructor joins.
 */
#include "HAL/RunnableThreadLinux.h"

#include "HAL/RunnableThread.h"
#include "HAL/RunnableThreadPThread.h"
#include "CapturedLogLines.h"
#include "ThreadTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sched.h>
#include <string>

namespace
{
// The caller owns the object that Create returns. Destroying the pointer also stops and joins a
// thread that is still running, so an early exit from a test leaves no thread behind.
std::unique_ptr<FRunnableThread> StartThread(FRunnable& Runnable, const TCHAR* Name,
	EThreadPriority Priority = EThreadPriority::Normal, uint64 AffinityMask = GetDefaultThreadAffinityMask())
{
	return std::unique_ptr<FRunnableThread>(FRunnableThread::Create(&Runnable, Name, Priority, AffinityMask));
}

// Replaces each unit outside ASCII with one question mark, so names can be compared as plain
// strings.
std::string Narrow(const FString& Text)
{
	std::string Result;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Result.push_back(Text[Index] < 0x80 ? static_cast<char>(Text[Index]) : '?');
	}
	return Result;
}

// Counts what reaches the platform's priority call; everything else is the real thread.
class FPriorityCountingThread : public FRunnableThreadLinux
{
public:
	// Joins while this class is still whole. In the base destructor Applied would be gone and a
	// virtual call would no longer reach the override below.
	~FPriorityCountingThread() override { WaitForCompletion(); }

	std::vector<EThreadPriority> Applied;

	int32 HeldPriority() const { return Priority; }

protected:
	void ApplyPriority(pthread_t InThread, EThreadPriority InPriority) override
	{
		Applied.push_back(InPriority);
		FRunnableThreadLinux::ApplyPriority(InThread, InPriority);
	}
};

// A platform that refuses every thread with EAGAIN.
class FRefusedThread : public FRunnableThreadLinux
{
protected:
	// EAGAIN is what pthread_create returns when resources run short. The thread handle is left
	// unwritten, so nothing may join it later.
	int32 CreatePlatformThread(pthread_t*, const pthread_attr_t*, FThreadEntryPoint, void*, const ANSICHAR*) override
	{
		return EAGAIN;
	}
};

class FRecordedCleanup : public FTlsCleanup
{
public:
	FRecordedCleanup(uint32& InDestroyedOn, const FProbeRunnable& InRunnable, int32& InExitsBefore)
		: DestroyedOn(InDestroyedOn)
		, Runnable(InRunnable)
		, ExitsBefore(InExitsBefore)
	{
	}

	// Writes through references to locals of the test, which therefore have to outlive the thread.
	// The exit count is copied here to show whether Exit had already run at this moment.
	~FRecordedCleanup() override
	{
		DestroyedOn = CallingThreadId();
		ExitsBefore = Runnable.ExitCount.load();
	}

private:
	uint32& DestroyedOn;
	const FProbeRunnable& Runnable;
	int32& ExitsBefore;
};
} // namespace

TEST(RunnableThreadConcurrency, CreationReturnsOnlyAfterInitRanOnTheNewThread)
{
	FProbeRunnable Runnable;
	bool bInitFinished = false;
	// The delay gives a creation that did not wait for Init ample time to return too early and be
	// caught.
	Runnable.OnInit = [&bInitFinished] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		bInitFinished = true;
	};
	std::unique_ptr<FRunnableThread> Thread = StartThread(Runnable, QNV_TEXT("ProbeInit"));
	ASSERT_TRUE(Thread);
	// A plain read: the sanitizer reports it unless creation waited for Init.
	EXPECT_TRUE(bInitFinished);
	EXPECT_EQ(Thread->GetThreadKind(), FRunnableThread::RealThreadKind);
	EXPECT_NE(Runnable.InitThreadId, CallingThreadId());
	EXPECT_EQ(Thread->GetThreadId(), Runnable.InitThreadId) << "the id is the system's id of the thread";

	Thread->WaitForCompletion();
	EXPECT_EQ(Runnable.RunCount.load(), 1);
	EXPECT_EQ(Runnable.ExitCount.load(), 1);
	EXPECT_EQ(Runnable.RunThreadId, Runnable.InitThreadId);
}

TEST(RunnableThreadConcurrency, TheCurrentThreadObjectIsKnownDuringRunAndExitOnly)
{
	FProbeRunnable Runnable;
	std::unique_ptr<FRunnableThread> Thread = StartThread(Runnable, QNV_TEXT("ProbeCurrent"));
	ASSERT_TRUE(Thread);
	Thread->WaitForCompletion();

	// Init runs on the new thread before the current thread object is set, so code in Init cannot
	// use GetCurrent. The thread running the test has no such object either.
	EXPECT_EQ(Runnable.CurrentInInit, nullptr);
	EXPECT_EQ(Runnable.CurrentInRun, Thread.get());
	EXPECT_EQ(Runnable.CurrentInExit, Thread.get());
	EXPECT_EQ(FRunnableThread::GetCurrent(), nullptr);
}

TEST(RunnableThreadConcurrency, InitRefusingSkipsRunAndExitButCreationSucceeds)
{
	FProbeRunnable Runnable;
	Runnable.bInitResult = false;
	std::unique_ptr<FRunnableThread> Thread = StartThread(Runnable, QNV_TEXT("ProbeRefuse"));
	// A valid thread object does not mean that Init succeeded; a caller that needs to know must
	// ask its runnable.
	ASSERT_TRUE(Thread);
	Thread->WaitForCompletion();
	EXPECT_EQ(Runnable.InitCount.load(), 1);
	EXPECT_EQ(Runnable.RunCount.load(), 0);
	EXPECT_EQ(Runnable.ExitCount.load(), 0);
}

TEST(RunnableThreadConcurrency, NamesReachTheSystemCutToFifteenBytes)
{
	struct FCase
	{
		const TCHAR* Name;
		std::string ObjectName;
		std::string SystemName;
	};
	// Linux keeps 15 bytes of a thread name plus the terminator, so the 26 letters of
	// FTitleStorageCacheRegistry are cut to FTitleStorageCa, while the object keeps them all. A
	// null name gets a default, but an empty one stays empty. The euro sign becomes a single
	// question mark in the system name.
	const FCase Cases[] = {
		{nullptr, "Unnamed QD4", "Unnamed QD4"},
		{QNV_TEXT(""), "", ""},
		{QNV_TEXT("FTitleStorageCacheRegistry"), "FTitleStorageCacheRegistry", "FTitleStorageCa"},
		{QNV_TEXT("Exactly15Bytes!"), "Exactly15Bytes!", "Exactly15Bytes!"},
		{QNV_TEXT("Thr\u20ACad"), "Thr?ad", "Thr?ad"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.ObjectName);
		FProbeRunnable Runnable;
		// Tells a callback that never ran from a thread whose system name really is empty.
		std::string SystemName = "not read";
		Runnable.OnInit = [&SystemName] { SystemName = CallingThreadSystemName(); };
		std::unique_ptr<FRunnableThread> Thread = StartThread(Runnable, Case.Name);
		ASSERT_TRUE(Thread);
		EXPECT_EQ(Narrow(Thread->GetThreadName()), Case.ObjectName);
		EXPECT_EQ(SystemName, Case.SystemName);
		Thread->WaitForCompletion();
	}
	EXPECT_EQ(FString(QNV_TEXT("Thr\u20ACad")).Len(), 6) << "the object keeps the unit the system name cannot hold";
}

TEST(RunnableThreadConcurrency, EveryThreadGetsAtLeastHalfAMebibyteOfStack)
{
	struct FCase
	{
		uint32 Requested;
		SIZE_T Expected;
	};
	// Requests below 524288 bytes are raised to it, 0 included; larger ones are passed on.
	const FCase Cases[] = {
		{0, 524288},
		{131072, 524288},
		{524288, 524288},
		{2097152, 2097152},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Requested);
		FProbeRunnable Runnable;
		SIZE_T StackSize = 0;
		Runnable.OnInit = [&StackSize] { StackSize = CallingThreadStackSize(); };
		// Built directly instead of through StartThread, which has no parameter for the stack
		// size.
		FRunnableThreadLinux Thread;
		ASSERT_TRUE(Thread.CreateInternal(&Runnable, QNV_TEXT("ProbeStack"), Case.Requested, EThreadPriority::Normal,
			GetDefaultThreadAffinityMask()));
		// At least: the system may hand over a larger cached stack of an earlier thread.
		EXPECT_GE(StackSize, Case.Expected);
		Thread.WaitForCompletion();
	}
}

TEST(RunnableThreadConcurrency, StackSizeTheSystemRefusesIsLoggedAndTheThreadStillRuns)
{
	// The generic POSIX thread passes any request on; one byte is below every system's minimum.
	FProbeRunnable Runnable;
	FCapturedLogLines Captured;
	bool bCreated = false;
	{
		FRunnableThreadPThread Thread;
		// The refused size is only logged. The thread then starts with the system's default stack,
		// so creation still answers true.
		bCreated = Thread.CreateInternal(&Runnable, QNV_TEXT("ProbeTiny"), 1, EThreadPriority::Normal,
			GetDefaultThreadAffinityMask());
		Thread.WaitForCompletion();
	}
	const std::string Output = Captured.Text();
	EXPECT_TRUE(bCreated);
	EXPECT_EQ(Runnable.RunCount.load(), 1);
	EXPECT_EQ(Output, "LogHAL: Log: Failed to change pthread stack size to 1 bytes\n");
}

TEST(RunnableThreadConcurrency, RefusedCreationIsLoggedAndNeverRunsInit)
{
	FProbeRunnable Runnable;
	// The filter by name keeps other threads of the process out of the recorded events.
	FRegistryRecorder Recorder([](FRunnableThread* Thread) { return Thread->GetThreadName() == QNV_TEXT("ProbeRefused"); });
	FCapturedLogLines Captured;
	// Starts as true, so that false can only come from the call.
	bool bCreated = true;
	{
		FRefusedThread Thread;
		bCreated = Thread.CreateInternal(&Runnable, QNV_TEXT("ProbeRefused"), 0, EThreadPriority::Normal,
			GetDefaultThreadAffinityMask());
		Thread.Kill(true);
	}
	const std::string Output = Captured.Text();
	EXPECT_FALSE(bCreated);
	EXPECT_EQ(Runnable.InitCount.load(), 0);
	EXPECT_EQ(Runnable.StopCount.load(), 0) << "a thread that never started forgets its runnable";
	// On Linux 11 is EAGAIN, the value FRefusedThread returns, followed by the system's text for
	// it.
	EXPECT_EQ(Output, "LogHAL: Log: Failed to create thread! (err=11, Resource temporarily unavailable)\n");
	EXPECT_TRUE(Recorder.AddedEvents().empty());
	EXPECT_TRUE(Recorder.RemovedEvents().empty());
}

TEST(RunnableThreadConcurrency, PriorityReachesThePlatformOnceAtCreationAndThenOnlyOnChange)
{
	FProbeRunnable Runnable;
	// Keeps Run busy, so that the changes of priority below meet a live thread.
	Runnable.bRunUntilStopped = true;
	FPriorityCountingThread Thread;
	ASSERT_TRUE(Thread.CreateInternal(&Runnable, QNV_TEXT("ProbePriority"), 0, EThreadPriority::Normal,
		GetDefaultThreadAffinityMask()));
	EXPECT_EQ(Thread.Applied, std::vector<EThreadPriority>{EThreadPriority::Normal})
		<< "applied at creation although Normal was held before";

	Thread.SetThreadPriority(EThreadPriority::Normal);
	Thread.SetThreadPriority(EThreadPriority::Highest);
	Thread.SetThreadPriority(EThreadPriority::Highest);
	EXPECT_EQ(Thread.Applied, (std::vector<EThreadPriority>{EThreadPriority::Normal, EThreadPriority::Highest}));

	// Has to come before the joining Kill: Run is held until Release, and the join would otherwise
	// never end.
	Runnable.Release();
	Thread.Kill(true);
	// The new value is stored, but the platform call is skipped, because a joined pthread handle
	// must no longer be used.
	Thread.SetThreadPriority(EThreadPriority::Lowest);
	EXPECT_EQ(Thread.HeldPriority(), static_cast<int32>(EThreadPriority::Lowest));
	EXPECT_EQ(Thread.Applied.size(), 2u) << "a joined thread has nothing left to schedule";
}

TEST(RunnableThreadConcurrency, EveryPriorityStartsAThreadWithoutPrivileges)
{
	// The valid priorities are the values 0 to 6; the last test shows 7 and -1 being rejected.
	for (int32 Index = 0; Index <= 6; ++Index)
	{
		SCOPED_TRACE(Index);
		FProbeRunnable Runnable;
		int Policy = -1;
		// An argument of 0 asks about the calling thread, so this has to run inside the new one.
		Runnable.OnRun = [&Policy] { Policy = sched_getscheduler(0); };
		std::unique_ptr<FRunnableThread> Thread =
			StartThread(Runnable, QNV_TEXT("ProbeEachPriority"), static_cast<EThreadPriority>(Index));
		ASSERT_TRUE(Thread);
		Thread->WaitForCompletion();
		EXPECT_EQ(Runnable.RunCount.load(), 1);
		EXPECT_EQ(Policy, SCHED_OTHER) << "the thread keeps the scheduling it was started with";
	}
}

TEST(RunnableThreadConcurrency, KillWithoutWaitingStopsTheWorkAndTheDestructorJoins)
{
	FProbeRunnable Runnable;
	Runnable.bRunUntilStopped = true;
	std::unique_ptr<FRunnableThread> Thread = StartThread(Runnable, QNV_TEXT("ProbeKill"));
	ASSERT_TRUE(Thread);

	EXPECT_TRUE(Thread->Kill(false));
	EXPECT_EQ(Runnable.StopCount.load(), 1);
	// Run is held until Release, so Exit has not run: Kill returned without joining.
	EXPECT_EQ(Runnable.ExitCount.load(), 0);

	Runnable.Release();
	// Run was released just before, so the join in the destructor can finish. The destructor calls
	// Kill again, which brings Stop to its second call.
	Thread.reset();
	EXPECT_EQ(Runnable.ExitCount.load(), 1) << "the destructor joined the thread";
	EXPECT_EQ(Runnable.StopCount.load(), 2) << "the destructor kills a thread that was not joined";
}

TEST(RunnableThreadConcurrency, KillWithWaitingJoinsOnceAndTheDestructorAddsNothing)
{
	FProbeRunnable Runnable;
	Runnable.bRunUntilStopped = true;
	// Released before the thread even starts, because the Kill below waits for the end of Run and
	// nothing could release it meanwhile.
	Runnable.Release();
	std::unique_ptr<FRunnableThread> Thread = StartThread(Runnable, QNV_TEXT("ProbeKillWait"));
	ASSERT_TRUE(Thread);

	EXPECT_TRUE(Thread->Kill(true));
	EXPECT_EQ(Runnable.ExitCount.load(), 1);
	Thread.reset();
	EXPECT_EQ(Runnable.StopCount.load(), 1);
}

TEST(RunnableThreadConcurrency, AffinityMaskKeepsTheThreadOnItsCores)
{
	cpu_set_t Allowed;
	CPU_ZERO(&Allowed);
	ASSERT_EQ(sched_getaffinity(0, sizeof(Allowed), &Allowed), 0);
	int FirstCore = -1;
	// The search stops at 64 because the mask passed below has one bit for each of the first 64
	// cores.
	for (int Core = 0; Core < 64 && FirstCore < 0; ++Core)
	{
		if (CPU_ISSET(Core, &Allowed))
		{
			FirstCore = Core;
		}
	}
	// With a single core a restricted thread could not be told from an unrestricted one.
	if (GetNumberOfCores() < 2 || CPU_COUNT(&Allowed) < 2 || FirstCore < 0)
	{
		GTEST_SKIP() << "needs two allowed cores";
	}

	FProbeRunnable Runnable;
	cpu_set_t ThreadCores;
	CPU_ZERO(&ThreadCores);
	// Read during Init, so the mask must already be in force before the runnable's first code
	// runs.
	Runnable.OnInit = [&ThreadCores] { sched_getaffinity(0, sizeof(ThreadCores), &ThreadCores); };
	std::unique_ptr<FRunnableThread> Thread =
		StartThread(Runnable, QNV_TEXT("ProbeAffinity"), EThreadPriority::Normal, uint64(1) << FirstCore);
	ASSERT_TRUE(Thread);
	Thread->WaitForCompletion();
	EXPECT_EQ(Thread->GetAffinityMask(), uint64(1) << FirstCore);
	EXPECT_EQ(CPU_COUNT(&ThreadCores), 1);
	EXPECT_TRUE(CPU_ISSET(FirstCore, &ThreadCores));
}

TEST(RunnableThreadConcurrency, CleanupsAreDestroyedOnTheThreadAfterExit)
{
	FProbeRunnable Runnable;
	uint32 DestroyedOn = 0;
	int32 ExitsBefore = -1;
	Runnable.OnRun = [&] {
		// The thread takes ownership of the cleanup and deletes it, so the test must not.
		FRunnableThread::GetCurrent()->AddTlsCleanup(new FRecordedCleanup(DestroyedOn, Runnable, ExitsBefore));
	};
	std::unique_ptr<FRunnableThread> Thread = StartThread(Runnable, QNV_TEXT("ProbeCleanup"));
	ASSERT_TRUE(Thread);
	Thread->WaitForCompletion();
	EXPECT_EQ(DestroyedOn, Runnable.RunThreadId);
	// 1 means that Exit had finished before the cleanup was destroyed; the initial -1 would mean
	// that it never was.
	EXPECT_EQ(ExitsBefore, 1);
}

TEST(RunnableThreadConcurrency, RegistryHearsOfTheThreadOnceFromItAndOnceAtDestruction)
{
	// Created before the thread, so that the registration raised during start is not missed.
	FRegistryRecorder Recorder([](FRunnableThread* Thread) { return Thread->GetThreadName() == QNV_TEXT("ProbeRegistry"); });
	FProbeRunnable Runnable;
	std::unique_ptr<FRunnableThread> Thread = StartThread(Runnable, QNV_TEXT("ProbeRegistry"));
	ASSERT_TRUE(Thread);
	// The address and the id are kept for comparison with the removal event, which arrives when
	// the object no longer exists.
	FRunnableThread* const Object = Thread.get();
	const uint32 Id = Thread->GetThreadId();

	const std::vector<FRegistryRecorder::FEvent> Added = Recorder.AddedEvents();
	ASSERT_EQ(Added.size(), 1u) << "the thread registered itself before Init";
	EXPECT_EQ(Added[0].ThreadId, Id);
	EXPECT_EQ(Added[0].Thread, Object);
	EXPECT_EQ(Added[0].RaisedOn, Id) << "the new thread raised it";

	Thread->WaitForCompletion();
	EXPECT_TRUE(Recorder.RemovedEvents().empty()) << "a finished thread stays registered until destroyed";
	Thread.reset();
	const std::vector<FRegistryRecorder::FEvent> Removed = Recorder.RemovedEvents();
	ASSERT_EQ(Removed.size(), 1u);
	EXPECT_EQ(Removed[0].ThreadId, Id);
	EXPECT_EQ(Removed[0].Thread, Object);
	// Unlike the registration, the removal is raised by whichever thread destroys the object, here
	// the one running the test.
	EXPECT_EQ(Removed[0].RaisedOn, CallingThreadId());
	EXPECT_EQ(Recorder.AddedEvents().size(), 1u);
}

TEST(ThreadPriorityTests, BothPriorityTablesAreReadable)
{
	struct FRow
	{
		EThreadPriority Priority;
		int32 PThread;
		int32 Linux;
	};
	// The generic POSIX values lie between 1 and 30, the Linux ones between 20 and 47. Highest and
	// TimeCritical share 30 in the first table but stay apart as 45 and 47 in the second.
	const FRow Rows[] = {
		{EThreadPriority::Normal, 15, 31},
		{EThreadPriority::AboveNormal, 25, 37},
		{EThreadPriority::BelowNormal, 5, 25},
		{EThreadPriority::Highest, 30, 45},
		{EThreadPriority::Lowest, 1, 20},
		{EThreadPriority::SlightlyBelowNormal, 14, 30},
		{EThreadPriority::TimeCritical, 30, 47},
	};
	// Translation needs no running thread, so objects that were never started are enough.
	const FRunnableThreadPThread PThread;
	const FRunnableThreadLinux Linux;
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(static_cast<int32>(Row.Priority));
		EXPECT_EQ(PThread.TranslateThreadPriority(Row.Priority), Row.PThread);
		EXPECT_EQ(Linux.TranslateThreadPriority(Row.Priority), Row.Linux);
	}
}

TEST(ThreadPriorityTests, UnknownPriorityIsFatalAndReadsAsNormal)
{
	const FRunnableThreadPThread PThread;
	const FRunnableThreadLinux Linux;
	testing::internal::CaptureStderr();
	// 7 and -1 lie just outside the valid range on either side. Despite the fatal report the calls
	// return, with the values of Normal: 15 here and 31 for Linux.
	const int32 PThreadValue = PThread.TranslateThreadPriority(static_cast<EThreadPriority>(7));
	const int32 LinuxValue = Linux.TranslateThreadPriority(static_cast<EThreadPriority>(-1));
	const std::string Output = testing::internal::GetCapturedStderr();
	EXPECT_EQ(PThreadValue, 15);
	EXPECT_EQ(LinuxValue, 31);
	// Fatal lines go to the system log (stderr) as fatal reports, not to the log devices.
	EXPECT_THAT(Output, testing::HasSubstr("Fatal error: [File:] [Line: 0] \nUnknown Priority passed to FRunnableThreadPThread::TranslateThreadPriority()\n"));
	EXPECT_THAT(Output, testing::HasSubstr("Fatal error: [File:] [Line: 0] \nUnknown Priority passed to FRunnableThreadLinux::TranslateThreadPriority()\n"));
	EXPECT_LT(Output.find("FRunnableThreadPThread"), Output.find("FRunnableThreadLinux"));
}
