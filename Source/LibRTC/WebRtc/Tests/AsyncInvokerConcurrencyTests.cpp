// The asynchronous invoker over LibRtc threads: posting order per thread, Clear dropping what has
// not started, destruction dropping the pending tasks and waiting for the running one, and every
// task destroyed on its target thread.
#include "AsyncInvoker.h"
#include "RtcThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
// Notes the thread it is destroyed on.
struct FDestroyedOn
{
	explicit FDestroyedOn(std::atomic<Thread*>* InWhere, Thread* InTarget)
		: Where(InWhere)
		, Target(InTarget)
	{
	}
	~FDestroyedOn() { Where->store(Target->IsCurrent() ? Target : nullptr); }
	std::atomic<Thread*>* Where;
	Thread* Target;
};

void WaitFor(const std::atomic<bool>& Flag)
{
	while (!Flag.load())
	{
		std::this_thread::yield();
	}
}

std::unique_ptr<Thread> StartedThread()
{
	std::unique_ptr<Thread> Started = Thread::Create();
	Started->SetName("InvokerTarget");
	Started->Start();
	return Started;
}

TEST(AsyncInvokerConcurrency, TasksRunInPostingOrderAndClearDropsWhatHasNotStarted)
{
	std::unique_ptr<Thread> Target = StartedThread();
	AsyncInvoker Invoker;
	std::vector<int> Order;
	std::atomic<bool> bHolding{false};
	std::atomic<bool> bRelease{false};
	std::atomic<bool> bDropRan{false};
	std::atomic<Thread*> DroppedOn{nullptr};
	for (int Index = 0; Index < 20; ++Index)
	{
		ASSERT_TRUE(Invoker.AsyncInvoke(Target.get(), [&Order, Index] { Order.push_back(Index); }));
	}
	Invoker.AsyncInvoke(Target.get(), [&] {
		bHolding = true;
		WaitFor(bRelease);
	});
	auto Traced = std::make_shared<FDestroyedOn>(&DroppedOn, Target.get());
	Invoker.AsyncInvoke(Target.get(), [&, Traced] { bDropRan = true; });
	Traced.reset();
	WaitFor(bHolding);
	Invoker.Clear();
	bRelease = true;
	std::atomic<bool> bAfter{false};
	Invoker.AsyncInvoke(Target.get(), [&] { bAfter = true; });
	WaitFor(bAfter);
	EXPECT_FALSE(bDropRan.load());
	EXPECT_EQ(DroppedOn.load(), Target.get());
	std::vector<int> Expected;
	for (int Index = 0; Index < 20; ++Index)
	{
		Expected.push_back(Index);
	}
	EXPECT_EQ(Order, Expected);
}

TEST(AsyncInvokerConcurrency, DestructionDropsPendingTasksAndWaitsForTheRunningOne)
{
	std::unique_ptr<Thread> Target = StartedThread();
	auto Invoker = std::make_unique<AsyncInvoker>();
	std::atomic<bool> bHolding{false};
	std::atomic<bool> bRelease{false};
	std::atomic<bool> bFinished{false};
	std::atomic<bool> bPendingRan{false};
	Invoker->AsyncInvoke(Target.get(), [&] {
		bHolding = true;
		WaitFor(bRelease);
		bFinished = true;
	});
	Invoker->AsyncInvoke(Target.get(), [&] { bPendingRan = true; });
	WaitFor(bHolding);
	std::atomic<bool> bFinishedAtDestruction{false};
	AsyncInvoker* Closing = Invoker.get();
	std::thread Destroying([&] {
		Invoker.reset();
		bFinishedAtDestruction = bFinished.load();
	});
	// The running task is released once the invoker refuses new tasks: its destruction has begun
	// (and waits for that task, so the object is still whole).
	std::unique_ptr<Thread> Other = StartedThread();
	while (Closing->AsyncInvoke(Other.get(), [] {}))
	{
		std::this_thread::yield();
	}
	bRelease = true;
	Destroying.join();
	EXPECT_TRUE(bFinishedAtDestruction.load());
	Target->Stop();
	EXPECT_FALSE(bPendingRan.load());
}

TEST(AsyncInvokerConcurrency, ATaskForAThreadThatDoesNotRunIsRefusedAndDestroyedAtOnce)
{
	std::unique_ptr<Thread> Stopped = Thread::Create();
	AsyncInvoker Invoker;
	auto Owned = std::make_shared<int>(1);
	EXPECT_FALSE(Invoker.AsyncInvoke(Stopped.get(), [Owned] {}));
	EXPECT_EQ(Owned.use_count(), 1);
}
} // namespace
