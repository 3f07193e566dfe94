#include "RtcThread.h"

#include "HAL/PlatformMisc.h"
#include "HAL/PlatformProcess.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "String/CharConversion.h"
#include "String/FString.h"

#include <atomic>
#include <optional>
#include <thread>

namespace LibRtc
{
// The runnable behind a Thread: takes tasks off the queue until Stop was asked and the queue is
// empty. Tasks run without the queue's lock, so a task may post further tasks.
class Thread::FRunner final : public FRunnable
{
public:
	explicit FRunner(Thread& InOwner)
		: Owner(InOwner)
	{
	}

	bool Init() override
	{
		std::lock_guard Lock(Owner.Mutex);
		Owner.ThreadId = FPlatformProcess::GetCurrentThreadId();
		return true;
	}

	uint32 Run() override
	{
		// Whether the thread ran a task since it last waited: only the first wait after work lingers.
		bool bWorked = false;
		for (;;)
		{
			TCallable<void()> Task;
			{
				std::unique_lock Lock(Owner.Mutex);
				for (;;)
				{
					const auto Now = std::chrono::steady_clock::now();
					if (!Owner.DelayedTasks.empty() && Owner.DelayedTasks.begin()->first <= Now && !Owner.bStopping)
					{
						Owner.Tasks.push_back(std::move(Owner.DelayedTasks.begin()->second));
						Owner.DelayedTasks.erase(Owner.DelayedTasks.begin());
					}
					if (!Owner.Tasks.empty() || Owner.bStopping)
					{
						break;
					}
					// Right after work that brought unhurried tasks, more of them are likely (a data
					// channel's buffered amount falls once the transport took what was just sent):
					// the wait is bounded so that they need not wake the thread. Once, then the
					// thread sleeps until woken, as an idle thread does.
					Owner.bLingering = bWorked && Now - Owner.LastUnhurriedPost < std::chrono::milliseconds(UnhurriedWindowMs);
					bWorked = false;
					std::optional<std::chrono::steady_clock::time_point> Until;
					if (Owner.bLingering)
					{
						Until = Now + std::chrono::milliseconds(UnhurriedDelayMs);
					}
					if (!Owner.DelayedTasks.empty() && (!Until || Owner.DelayedTasks.begin()->first < *Until))
					{
						Until = Owner.DelayedTasks.begin()->first;
					}
					Owner.bWaiting = true;
					if (Until)
					{
						Owner.Wake.wait_until(Lock, *Until);
					}
					else
					{
						Owner.Wake.wait(Lock);
					}
					Owner.bWaiting = false;
					Owner.bLingering = false;
				}
				if (Owner.Tasks.empty())
				{
					return 0;
				}
				Task = std::move(Owner.Tasks.front());
				Owner.Tasks.pop_front();
			}
			Task.Invoke();
			bWorked = true;
		}
	}

private:
	Thread& Owner;
};

Thread::Thread() = default;

std::unique_ptr<Thread> Thread::Create()
{
	return std::unique_ptr<Thread>(new Thread());
}

std::unique_ptr<Thread> Thread::CreateWithSocketServer()
{
	return Create();
}

Thread::~Thread()
{
	Stop();
}

bool Thread::SetName(const std::string& InName)
{
	std::lock_guard Lock(Mutex);
	if (bRunning)
	{
		return false;
	}
	Name = InName;
	return true;
}

bool Thread::Start()
{
	{
		std::lock_guard Lock(Mutex);
		if (bRunning || Runnable)
		{
			return false;
		}
		bRunning = true;
		bStopping = false;
	}
	Runner = std::make_unique<FRunner>(*this);
	const FUtf8ToWide ThreadName(Name.c_str());
	Runnable.reset(FRunnableThread::Create(Runner.get(), ThreadName.Get()));
	if (!Runnable)
	{
		std::lock_guard Lock(Mutex);
		bRunning = false;
		Runner.reset();
		return false;
	}
	return true;
}

void Thread::Stop()
{
	{
		std::lock_guard Lock(Mutex);
		if (!Runnable)
		{
			return;
		}
		bStopping = true;
	}
	Wake.notify_all();
	Runnable->WaitForCompletion();
	// No poster may still be signalling the condition variable once the owner can destroy it.
	while (Waking.load(std::memory_order_acquire) != 0)
	{
		std::this_thread::yield();
	}
	Runnable.reset();
	Runner.reset();
	// Dropped tasks are destroyed outside the lock: what they hold may post on release.
	std::deque<TCallable<void()>> Dropped;
	std::multimap<std::chrono::steady_clock::time_point, TCallable<void()>> DroppedDelayed;
	{
		std::lock_guard Lock(Mutex);
		bRunning = false;
		ThreadId = 0;
		Dropped.swap(Tasks);
		DroppedDelayed.swap(DelayedTasks);
	}
}

bool Thread::IsCurrent() const
{
	std::lock_guard Lock(Mutex);
	return ThreadId != 0 && ThreadId == FPlatformProcess::GetCurrentThreadId();
}

bool Thread::PostTask(TCallable<void()> Task)
{
	return Queue(std::move(Task), false);
}

bool Thread::PostUnhurriedTask(TCallable<void()> Task)
{
	return Queue(std::move(Task), true);
}

bool Thread::Queue(TCallable<void()> Task, bool bUnhurried)
{
	bool bWake = false;
	{
		std::lock_guard Lock(Mutex);
		if (!bRunning || bStopping)
		{
			return false;
		}
		Tasks.push_back(std::move(Task));
		if (bUnhurried)
		{
			LastUnhurriedPost = std::chrono::steady_clock::now();
		}
		bWake = TakeWakeUnderLock(bUnhurried);
	}
	WakeAfterUnlock(bWake);
	return true;
}

bool Thread::PostDelayedTask(TCallable<void()> Task, uint32 DelayMs)
{
	bool bWake = false;
	{
		std::lock_guard Lock(Mutex);
		if (!bRunning || bStopping)
		{
			return false;
		}
		DelayedTasks.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(DelayMs), std::move(Task));
		bWake = TakeWakeUnderLock();
	}
	WakeAfterUnlock(bWake);
	return true;
}

bool Thread::TakeWakeUnderLock(bool bUnhurried)
{
	// A thread that is running tasks finds the new one before it waits again: only a waiting
	// thread is woken, and by one poster only. An unhurried task leaves a bounded wait to its end.
	if (!bWaiting || (bUnhurried && bLingering))
	{
		return false;
	}
	bWaiting = false;
	Waking.fetch_add(1, std::memory_order_relaxed);
	return true;
}

void Thread::WakeAfterUnlock(bool bWake)
{
	if (!bWake)
	{
		return;
	}
	// After the lock is let go: woken under it, the thread often ran at once on the poster's core,
	// found the lock still taken and slept again until the poster let it go (two wakes a task).
	Wake.notify_one();
	Waking.fetch_sub(1, std::memory_order_release);
}

namespace
{
// What a BlockingCall's caller waits on. It settles once: when the task ran, or when the task was
// destroyed without running (refused, or dropped by a thread that ended first), so that the caller
// never waits for a task that will not come.
struct FBlockingCallDone
{
	std::mutex Mutex;
	std::condition_variable Wake;
	bool bSettled = false;
	bool bRan = false;

	void Settle(bool bInRan)
	{
		{
			std::lock_guard Lock(Mutex);
			if (bSettled)
			{
				return;
			}
			bSettled = true;
			bRan = bInRan;
		}
		Wake.notify_all();
	}
};

// Travels with the task: settles the call as not run when the task is destroyed unrun.
class FSettleWhenDropped
{
public:
	explicit FSettleWhenDropped(std::shared_ptr<FBlockingCallDone> InDone)
		: Done(std::move(InDone))
	{
	}
	FSettleWhenDropped(FSettleWhenDropped&&) = default;
	FSettleWhenDropped& operator=(FSettleWhenDropped&&) = delete;
	FSettleWhenDropped(const FSettleWhenDropped&) = delete;
	FSettleWhenDropped& operator=(const FSettleWhenDropped&) = delete;
	~FSettleWhenDropped()
	{
		if (Done)
		{
			Done->Settle(false);
		}
	}
	void Ran()
	{
		Done->Settle(true);
		Done.reset();
	}

private:
	std::shared_ptr<FBlockingCallDone> Done;
};
} // namespace

bool Thread::BlockingCall(TCallable<void()> Task)
{
	if (IsCurrent())
	{
		Task.Invoke();
		return true;
	}
	auto Done = std::make_shared<FBlockingCallDone>();
	if (!PostTask([Settle = FSettleWhenDropped(Done), Work = std::move(Task)]() mutable {
			Work.Invoke();
			Settle.Ran();
		}))
	{
		return false;
	}
	std::unique_lock Lock(Done->Mutex);
	Done->Wake.wait(Lock, [&] { return Done->bSettled; });
	return Done->bRan;
}

bool Thread::SetAffinity(uint64 Mask)
{
	return PostTask([Mask] { SetCurrentThreadAffinityTag(Mask); });
}
} // namespace LibRtc
