// LibRtc::Thread: a named thread of ours that runs posted tasks in posting order, one at a time.
// The real-time layer runs every peer-connection and data-channel call and delivers every observer
// event on the signalling thread given to its factory; GStreamer's and libnice's own threads only
// post to it. Whoever creates a Thread owns it; Stop (or destruction) runs the tasks already posted,
// then ends the thread. PostTask and IsCurrent may be called from any thread, Start, Stop and
// destruction from the owner's thread only (never from the thread itself).
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class FRunnableThread;

namespace LibRtc
{
class Thread
{
public:
	// A thread object without a socket server. The thread starts with Start.
	static std::unique_ptr<Thread> Create();
	// The same; the layer's sockets live in GStreamer, so the network thread needs no server of its own.
	static std::unique_ptr<Thread> CreateWithSocketServer();

	~Thread();
	Thread(const Thread&) = delete;
	Thread& operator=(const Thread&) = delete;

	// Before Start only; false once started.
	bool SetName(const std::string& Name);
	const std::string& name() const { return Name; }
	// False when the thread could not be started (or was started already).
	bool Start();
	// Runs what is queued, then ends the thread and waits for it. Tasks posted later are dropped.
	void Stop();
	bool IsCurrent() const;
	// Queues Task; false (and the task dropped) when the thread is not running.
	bool PostTask(TCallable<void()> Task);
	// Queues Task as PostTask does, for work that may wait a little: a thread that did work lately
	// and now waits is not woken for it. The task then runs with the next task posted, or at the
	// latest UnhurriedDelayMs after that wait began; a thread idle for longer is woken at once.
	bool PostUnhurriedTask(TCallable<void()> Task);
	// Queues Task to run once DelayMs milliseconds have passed (after the tasks due before it);
	// false when the thread is not running. Stop drops delayed tasks that are not yet due.
	bool PostDelayedTask(TCallable<void()> Task, uint32 DelayMs);
	// Runs Task on this thread and waits for it; runs it at once on the thread itself. False when
	// the task did not run: the thread does not run, or it ended before the task's turn (the caller
	// is woken then, never left waiting). Never call it from a GStreamer callback.
	bool BlockingCall(TCallable<void()> Task);
	// The affinity of the running thread; false when it does not run.
	bool SetAffinity(uint64 Mask);

	// How long an unhurried task may wait for the thread; and for how long after one was posted the
	// thread waits in that way once it ran out of tasks (it then waits once, no more).
	static constexpr uint32 UnhurriedDelayMs = 4;
	static constexpr uint32 UnhurriedWindowMs = 100;

private:
	class FRunner;
	Thread();
	// PostTask and PostUnhurriedTask.
	bool Queue(TCallable<void()> Task, bool bUnhurried);
	// Under Mutex, after queueing a task: whether this poster wakes the thread (it then counts in
	// Waking), and WakeAfterUnlock does so once Mutex is let go.
	bool TakeWakeUnderLock(bool bUnhurried = false);
	void WakeAfterUnlock(bool bWake);

	std::string Name;
	std::unique_ptr<FRunner> Runner;
	std::unique_ptr<FRunnableThread> Runnable;
	mutable std::mutex Mutex;
	std::condition_variable Wake;
	std::deque<TCallable<void()>> Tasks;
	std::multimap<std::chrono::steady_clock::time_point, TCallable<void()>> DelayedTasks;
	bool bRunning = false;
	bool bStopping = false;
	// Under Mutex: the thread waits on Wake and no poster has taken it upon itself to wake it yet.
	bool bWaiting = false;
	// Under Mutex: the wait has a bound of UnhurriedDelayMs, so an unhurried task need not end it;
	// and when the last unhurried task was posted.
	bool bLingering = false;
	std::chrono::steady_clock::time_point LastUnhurriedPost{};
	// Posters signalling Wake after letting go of Mutex; Stop waits for them before it returns.
	std::atomic<int32> Waking{0};
	uint32 ThreadId = 0;
};
} // namespace LibRtc
