// The futures through which a task's result reaches its waiters: one result per state, the
// continuation run once whether it is attached before or after the result, and the default answer
// of a task thrown away unset. The threaded suite races the setter against waiters and Then.
#include "Async/AsyncTask.h"
#include "Async/AsyncTaskResult.h"
#include "Async/Future.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
using FResult = LibRtc::TAsyncTaskResult<>;
using FValueResult = LibRtc::TAsyncTaskResult<int32>;

// Runs the same steps twice, with Then called before and after SetResult, and expects the same
// outcome: the continuation sees 21 once, and the future made by Then holds 21 * 2 = 42.
TEST(FutureTest, ContinuationRunsOnceWithTheFirstResultWhenAttachedBeforeOrAfter)
{
	for (const bool bAttachFirst : {true, false})
	{
		SCOPED_TRACE(bAttachFirst ? "attached before" : "attached after");
		LibRtc::TPromise<int32> Promise;
		LibRtc::TFuture<int32> Future = Promise.GetFuture();
		EXPECT_FALSE(Promise.GetFuture().IsValid()) << "a promise hands out one future";
		std::vector<int32> Seen;
		LibRtc::TFuture<int32> Next;
		if (bAttachFirst)
		{
			Next = Future.Then([&Seen](const int32& Value) { Seen.push_back(Value); return Value * 2; });
			// With no result yet, Then must only store the continuation; running it here would
			// hand it a value nobody set.
			EXPECT_TRUE(Seen.empty());
		}
		Promise.SetResult(21);
		// The second result must be ignored. If it replaced the first, the pass that attaches
		// afterwards would see 99 and Next would hold 198.
		Promise.SetResult(99);
		if (!bAttachFirst)
		{
			Next = Future.Then([&Seen](const int32& Value) { Seen.push_back(Value); return Value * 2; });
		}
		EXPECT_EQ(Seen, (std::vector<int32>{21}));
		EXPECT_EQ(Future.Get(), 21) << "the first result stays";
		// Checked with ASSERT because Get waits for a result, so a continuation that never ran
		// would hang the test instead of failing it.
		ASSERT_TRUE(Next.IsReady());
		EXPECT_EQ(Next.Get(), 42);
	}
}

TEST(FutureTest, TaskPromiseThrownAwayUnsetAnswersCodeZero)
{
	struct FCase
	{
		const char* Name;
		bool bSet;
		bool bMoveAway;
		bool bCompleted;
		int32 Code;
	};
	const FCase Cases[] = {
		{"set", true, false, true, 0},
		{"destroyed unset", false, false, false, 0},
		{"moved, then the new owner destroyed unset", false, true, false, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		LibRtc::TFutureResult<FResult> Future;
		int32 Continuations = 0;
		{
			// The task lives only in this inner block. Future and the counter are declared
			// outside, so they can be checked after the task's destruction has given the answer in
			// the unset rows.
			LibRtc::TFutureResultTask<FResult> Task;
			Future = Task.GetFuture();
			Future.Then([&Continuations](const FResult&) { ++Continuations; });
			if (Case.bSet)
			{
				Task.SetResult(FResult::Completed());
			}
			if (Case.bMoveAway)
			{
				// Moved dies at the end of this branch and answers. The emptied Task dies just
				// after it, and the count of one continuation below shows that it gives no second
				// answer.
				LibRtc::TFutureResultTask<FResult> Moved(std::move(Task));
				EXPECT_FALSE(Future.IsReady()) << "moving the promise does not answer";
			}
		}
		ASSERT_TRUE(Future.IsReady());
		EXPECT_EQ(Continuations, 1);
		// Code 0 is expected in every row, so only IsCompleted tells a task that was set from one
		// that was dropped.
		EXPECT_EQ(Future.Get().IsCompleted(), Case.bCompleted);
		EXPECT_EQ(Future.Get().GetCode(), Case.Code);
	}
}

// The body multiplies a non-negative argument by 10 and turns a negative one into a failure code,
// so 5 gives the value 50 and -3 gives code 3. The dispatch alone decides whether the body runs at
// all.
TEST(FutureTest, TaskHandsTheBodysResultToTheCompletionThroughItsDispatch)
{
	using FTask = LibRtc::AsyncSequencePrivate::TAsyncTask<FValueResult(int32)>;
	struct FCase
	{
		const char* Name;
		bool bDispatchRuns;
		int32 Argument;
		bool bCompleted;
		int32 Value;
		int32 Code;
	};
	const FCase Cases[] = {
		{"values pass through", true, 5, true, 50, 0},
		{"a code passes through", true, -3, false, 0, 3},
		{"a dispatch that drops the work answers code 0", false, 5, false, 0, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const bool bRuns = Case.bDispatchRuns;
		FTask Task(FTask::FBody([](int32 Argument) { return Argument < 0 ? FValueResult::Failed(-Argument) : FValueResult::Completed(Argument * 10); }),
			FTask::FDispatch([bRuns](FTask::FBody Body, int32 Argument, FTask::FCompletion Completion) {
				// When the work is dropped, Completion is destroyed uncalled. It owns the promise,
				// and a promise destroyed unset answers not completed with code 0.
				if (bRuns)
				{
					Completion.Invoke(Body.Invoke(Argument));
				}
			}));
		LibRtc::TFutureResultTask<FValueResult> Promise;
		LibRtc::TFutureResult<FValueResult> Future = Promise.GetFuture();
		// The promise moves into the completion, so the test keeps only the future. The lambda is
		// mutable because SetResult changes the captured promise.
		Task.Run(Case.Argument, FTask::FCompletion([Promise = std::move(Promise)](FValueResult Result) mutable { Promise.SetResult(std::move(Result)); }));
		ASSERT_TRUE(Future.IsReady());
		EXPECT_EQ(Future.Get().IsCompleted(), Case.bCompleted);
		EXPECT_EQ(Future.Get().GetCode(), Case.Code);
		if (Case.bCompleted)
		{
			// The values are read only for a completed result; the failed rows have none to
			// compare.
			EXPECT_EQ(std::get<0>(*Future.Get().GetValues()), Case.Value);
		}
	}
}

// Each round builds a fresh state with four waiters, one thread attaching a continuation and one
// setting the result. Twenty rounds give the threads different chances to interleave.
TEST(FutureConcurrency, EveryWaiterOnEveryThreadSeesTheOneResult)
{
	for (int Round = 0; Round < 20; ++Round)
	{
		LibRtc::TFutureResultTask<FValueResult> Task;
		const LibRtc::TSharedFutureResult<FValueResult> Shared(Task.GetFuture());
		std::atomic<int32> Continuations{0};
		std::atomic<int32> Agreed{0};
		std::vector<std::thread> Waiters;
		for (int Index = 0; Index < 4; ++Index)
		{
			// Each thread holds its own copy of the shared future, while Agreed is captured by
			// reference, which works because all threads are joined before the round ends.
			Waiters.emplace_back([Shared, &Agreed] {
				const FValueResult& Result = Shared.Get();
				if (Result.IsCompleted() && std::get<0>(*Result.GetValues()) == 7)
				{
					Agreed.fetch_add(1);
				}
			});
		}
		// Then races the setter: the continuation must run exactly once, whichever wins.
		std::thread Attacher([Shared, &Continuations] { Shared.Then([&Continuations](const FValueResult&) { Continuations.fetch_add(1); }); });
		std::thread Setter([&Task] { Task.SetResult(FValueResult::Completed(7)); });
		// The continuation runs on the setting or the attaching thread, whichever comes second, so
		// both must be joined before the count is read.
		Setter.join();
		Attacher.join();
		for (std::thread& Waiter : Waiters)
		{
			Waiter.join();
		}
		EXPECT_EQ(Agreed.load(), 4);
		EXPECT_EQ(Continuations.load(), 1);
	}
}

TEST(FutureConcurrency, TaskDestroyedOnAnotherThreadReleasesTheWaiter)
{
	LibRtc::TFutureResultTask<FResult> Task;
	const LibRtc::TSharedFutureResult<FResult> Shared(Task.GetFuture());
	// The task travels into the thread and then into Gone, which dies at the end of the lambda.
	// That destruction is what releases Wait below; without an answer from it the test would hang.
	std::thread Dropper([Task = std::move(Task)]() mutable { LibRtc::TFutureResultTask<FResult> Gone(std::move(Task)); });
	Shared.Wait();
	Dropper.join();
	EXPECT_FALSE(Shared.Get().IsCompleted());
	EXPECT_EQ(Shared.Get().GetCode(), 0);
}
} // namespace
