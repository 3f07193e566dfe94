// Posts tasks to LibRtc threads and keeps the right to take them back: tasks posted to one thread
// run there in posting order; Clear drops every task that has not started; destruction refuses new
// tasks, drops the pending ones and waits until those already running have finished. A task (and
// what it owns) is destroyed on its target thread, whether it ran or was dropped there; a thread
// that no longer runs destroys it on the poster's thread at once.
//
// Thread::Stop runs what is still queued, so an owner that stops its threads calls Clear first.
// Post and Clear may be called from any thread; destruction from any thread but the targets'
// (a task that destroys its own invoker does not wait for itself).
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"

#include <memory>

namespace LibRtc
{
class Thread;

class AsyncInvoker
{
public:
	AsyncInvoker();
	~AsyncInvoker();
	AsyncInvoker(const AsyncInvoker&) = delete;
	AsyncInvoker& operator=(const AsyncInvoker&) = delete;

	// False when the task was not queued (the invoker is going, or the thread does not run); the
	// task has then been destroyed on the calling thread.
	bool AsyncInvoke(Thread* Target, TCallable<void()> Task);
	// Drops every task posted so far that has not started.
	void Clear();

private:
	struct FState;
	std::shared_ptr<FState> State;
};
} // namespace LibRtc
