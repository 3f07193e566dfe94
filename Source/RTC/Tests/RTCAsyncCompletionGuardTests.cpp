// The completion guard of multi-step room operations: one completion with the last failure, when
// the last step lets go, and none once the owner is gone.
#include "RTCAsyncCompletionGuard.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Carries no data; its lifetime is what the guard watches.
struct FOwner
{
};

struct FCompletionLog
{
	int Calls = 0;
	// Starts as an error, so a completion that didn't run can't pass for a success.
	QNV_EResult Last = QNV_UnexpectedError;
};

// The returned callable refers to Log, which must outlive every copy of the guard.
auto Recorder(FCompletionLog& Log)
{
	return [&Log](QNV_EResult Result) {
		++Log.Calls;
		Log.Last = Result;
	};
}
} // namespace

TEST(RTCAsyncCompletionGuard, CompletesOnceWithTheLastFailureWhenTheLastStepLetsGo)
{
	struct FCase
	{
		const char* Name;
		std::vector<QNV_EResult> StepResults;
		QNV_EResult Expected;
	};
	const FCase Cases[] = {
		{"no step", {}, QNV_Success},
		{"every step succeeds", {QNV_Success, QNV_Success}, QNV_Success},
		{"one failure", {QNV_Success, QNV_InvalidState, QNV_Success}, QNV_InvalidState},
		{"the last failure wins", {QNV_NotFound, QNV_Success, QNV_TimedOut}, QNV_TimedOut},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FOwner> Owner = MakeStrong<FOwner>();
		FCompletionLog Log;
		auto Guard = MakeCompletionGuard(TWeakRef<FOwner>(Owner), Recorder(Log));
		std::vector<decltype(Guard)> Steps;
		// Each copy of the guard stands for one running step; the "no step" case makes none.
		Steps.resize(Case.StepResults.size(), Guard);
		// Gives up the creator's share, leaving the steps as the holders. With no steps this is
		// the last share, so the completion runs here with QNV_Success.
		Guard.Reset();
		for (size_t Index = 0; Index < Steps.size(); ++Index)
		{
			EXPECT_EQ(Log.Calls, 0) << "completed before step " << Index << " let go";
			// The result is set before the share is released, because the last release reports
			// whatever is stored by then. A later success doesn't erase a failure.
			Steps[Index]->SetResult(Case.StepResults[Index]);
			Steps[Index].Reset();
		}
		EXPECT_EQ(Log.Calls, 1);
		EXPECT_EQ(Log.Last, Case.Expected);
	}
}

TEST(RTCAsyncCompletionGuard, ACompletionWhoseOwnerIsGoneIsDropped)
{
	TStrongPtr<FOwner> Owner = MakeStrong<FOwner>();
	FCompletionLog Log;
	auto Step = MakeCompletionGuard(TWeakRef<FOwner>(Owner), Recorder(Log));
	// The owner goes first; letting go of the last share then finds no owner and skips the
	// recorder.
	Owner.Reset();
	Step.Reset();
	EXPECT_EQ(Log.Calls, 0);
}

TEST(RTCAsyncCompletionGuardConcurrency, StepsLettingGoOnManyThreadsCompleteOnce)
{
	TStrongPtr<FOwner> Owner = MakeStrong<FOwner>();
	// Atomic because the completion runs on whichever thread lets go last.
	std::atomic<int> Calls{0};
	std::atomic<int> Last{-1};
	{
		auto Guard = MakeCompletionGuard(TWeakRef<FOwner>(Owner), [&](QNV_EResult Result) {
			Calls.fetch_add(1);
			Last.store(Result);
		});
		std::vector<std::thread> Threads;
		for (int Index = 0; Index < 8; ++Index)
		{
			Threads.emplace_back([Step = Guard, Index]() mutable {
				// One failing step keeps the expected result independent of the order in which the
				// threads finish.
				Step->SetResult(Index == 3 ? QNV_InvalidState : QNV_Success);
				Step.Reset();
			});
		}
		// May happen before, between or after the threads' releases.
		Guard.Reset();
		for (std::thread& Thread : Threads)
		{
			Thread.join();
		}
	}
	EXPECT_EQ(Calls.load(), 1);
	EXPECT_EQ(Last.load(), QNV_InvalidState);
}
