#include "AsyncInvoker.h"

#include "RtcThread.h"

#include <condition_variable>
#include <mutex>

namespace LibRtc
{
// Shared by the invoker and every task it posted: a task that reaches the front of its thread's
// queue runs only when no Clear came after it was posted and the invoker is not going.
struct AsyncInvoker::FState
{
	std::mutex Mutex;
	std::condition_variable Idle;
	uint64 Epoch = 0;
	bool bClosing = false;
	int32 Running = 0;
};

namespace
{
// The state of the invoker whose task the current thread runs, so that destruction from inside one
// of its own tasks does not wait for itself.
thread_local const void* RunningInvokerState = nullptr;
} // namespace

AsyncInvoker::AsyncInvoker()
	: State(std::make_shared<FState>())
{
}

AsyncInvoker::~AsyncInvoker()
{
	std::unique_lock Lock(State->Mutex);
	State->bClosing = true;
	const int32 Own = RunningInvokerState == State.get() ? 1 : 0;
	State->Idle.wait(Lock, [&] { return State->Running <= Own; });
}

bool AsyncInvoker::AsyncInvoke(Thread* Target, TCallable<void()> Task)
{
	uint64 Epoch = 0;
	{
		std::lock_guard Lock(State->Mutex);
		if (State->bClosing || !Target)
		{
			return false;
		}
		Epoch = State->Epoch;
	}
	return Target->PostTask([Shared = State, Epoch, Work = std::move(Task)]() mutable {
		{
			std::lock_guard Lock(Shared->Mutex);
			if (Shared->bClosing || Shared->Epoch != Epoch)
			{
				// Dropped: Work is destroyed with this handler, here on the target thread.
				return;
			}
			++Shared->Running;
		}
		const void* Outer = RunningInvokerState;
		RunningInvokerState = Shared.get();
		Work.Invoke();
		RunningInvokerState = Outer;
		std::lock_guard Lock(Shared->Mutex);
		--Shared->Running;
		Shared->Idle.notify_all();
	});
}

void AsyncInvoker::Clear()
{
	std::lock_guard Lock(State->Mutex);
	++State->Epoch;
}
} // namespace LibRtc
