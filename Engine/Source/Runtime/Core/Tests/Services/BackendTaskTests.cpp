/*
 * Exercises the life of a backend task, from its queued start through cancelling or finishing to
 * its destruction, against a fake HTTP request and a fake platform. A task without a request ends
 * directly inside Cancel. With a request, Cancel only passes the wish on, and the request's
 * completion handler then ends the task through FinishRequest. Many checks are about ownership:
 * the task holds its request strongly and its owner weakly, and the handler holds the task weakly.
 * The tests watch this through reference counts and weak references.
 */
#include "Services/BackendTask.h"

#include "FakeHttpRequest.h"
#include "FakePlatformFrame.h"
#include "HAL/PlatformTime.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{
	// A task as a service writes one: it builds a fake request, finishes itself from the
	// request's completion handler and reports whether a cancelled task holds a result.
	class FTestTask final : public FBackendTask
	{
	public:
		explicit FTestTask(const TWeakRef<IPlatformFrame>& InOwner)
			: FBackendTask(InOwner)
		{
		}

		QNV_EResult CreateRequest() override
		{
			// The request gets two strong references, this one and the base's. Tests that need the
			// task to be the only owner reset FakeRequest first.
			FakeRequest = FFakeHttpRequest::Make();
			Request = FakeRequest;
			// The task owns the request and the request owns this handler, so a strong reference
			// here would form a cycle that keeps both alive.
			TWeakRef<FBackendTask> WeakThis = AsWeak();
			FakeRequest->OnProcessRequestComplete().BindLambda(
				[WeakThis](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool) {
					// The acquired reference keeps the task alive until FinishRequest returns; if
					// the task is already gone, the completion is ignored.
					if (TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
					{
						Task->FinishRequest();
					}
				});
			// These handlers do nothing. They are bound so that the unbinding in FinishRequest can
			// be checked for every callback and not just for completion.
			FakeRequest->OnRequestProgress().BindLambda([](TStrongPtr<IHttpRequest>, int32, int32) {});
			FakeRequest->OnRequestWillRetry().BindLambda(
				[](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, float) {});
			FakeRequest->OnHeaderReceived().BindLambda(
				[](TStrongPtr<IHttpRequest>, const FString&, const FString&) {});
			return QNV_Success;
		}

		void TriggerCompletion() override {}

		// Called by Cancel when there is no request. True makes the task end as Finished, false as
		// Cancelled.
		bool CompleteCancelled() override
		{
			++CompleteCancelledCalls;
			return bHasResult;
		}

		const TCHAR* GetTaskName() const override { return u"FTestTask"; }

		void ProcessWithAuthorization(const FString&) override {}

		// The request as the test sees it; the task's own reference is the base's.
		TStrongPtr<FFakeHttpRequest> FakeRequest;
		bool bHasResult = false;
		int32 CompleteCancelledCalls = 0;
	};

	// Adds only the overrides needed to create an object, since the tests look at nothing but the
	// user id kept by the base and the initial state.
	class FTestUserTask final : public FUserBackendTask
	{
	public:
		FTestUserTask(const TWeakRef<IPlatformFrame>& InOwner, QNV_ZelkAccountId InLocalUserId)
			: FUserBackendTask(InOwner, InLocalUserId)
		{
		}
		QNV_EResult CreateRequest() override { return QNV_Success; }
		void TriggerCompletion() override {}
		bool CompleteCancelled() override { return false; }
		const TCHAR* GetTaskName() const override { return u"FTestUserTask"; }
		void ProcessWithAuthorization(const FString&) override {}
	};

	// The same minimal form for the base that keeps a text.
	class FTestTextTask final : public FBackendTaskWithText
	{
	public:
		FTestTextTask(const TWeakRef<IPlatformFrame>& InOwner, const FString& InText)
			: FBackendTaskWithText(InOwner, InText)
		{
		}
		QNV_EResult CreateRequest() override { return QNV_Success; }
		void TriggerCompletion() override {}
		bool CompleteCancelled() override { return false; }
		const TCHAR* GetTaskName() const override { return u"FTestTextTask"; }
		void ProcessWithAuthorization(const FString&) override {}
	};

	class BackendTask : public testing::Test
	{
	protected:
		// The platform is held by two strong references, this one and the interface below. Both
		// must be reset before the owner counts as gone.
		TStrongPtr<FFakePlatformFrame> Platform = MakeStrong<FFakePlatformFrame>();
		TStrongPtr<IPlatformFrame> PlatformInterface = Platform;
	};
} // namespace

TEST_F(BackendTask, StartsQueuedNotDoneWithoutARequestAndKnowsItselfAndItsOwner)
{
	// Reading the clock on both sides brackets the creation time without relying on an exact
	// value.
	const double Before = FPlatformClock::Seconds();
	TStrongPtr<FTestTask> Task = MakeBackendTask<FTestTask>(PlatformInterface);
	const double After = FPlatformClock::Seconds();

	EXPECT_EQ(Task->GetState(), EBackendTaskState::Queued);
	EXPECT_FALSE(Task->IsDone());
	EXPECT_FALSE(Task->GetRequest());
	EXPECT_TRUE(Task->RequiresSdkConfig());
	EXPECT_TRUE(Task->RequiresNetwork());
	EXPECT_GE(Task->GetCreationTime(), Before);
	EXPECT_LE(Task->GetCreationTime(), After);
	// The weak self reference must lead back to this very object, because completion handlers
	// reach the task through it.
	EXPECT_EQ(Task->AsWeak().Acquire().Get(), Task.Get());
	EXPECT_EQ(Task->GetOwner().Acquire().Get(), PlatformInterface.Get());
}

TEST_F(BackendTask, IsDoneExactlyInTheThreeEndStates)
{
	TStrongPtr<FTestTask> Task = MakeBackendTask<FTestTask>(PlatformInterface);
	const std::pair<EBackendTaskState, bool> Cases[] = {
		{EBackendTaskState::Queued, false},
		{EBackendTaskState::Running, false},
		{EBackendTaskState::Succeeded, true},
		{EBackendTaskState::Finished, true},
		{EBackendTaskState::Cancelled, true},
	};
	for (const auto& [State, bDone] : Cases)
	{
		// Sets the state directly, so IsDone is tested apart from the paths that normally lead to
		// each state.
		Task->SetState(State);
		EXPECT_EQ(Task->IsDone(), bDone) << static_cast<int>(State);
	}
}

TEST_F(BackendTask, CancelWithoutARequestEndsTheTaskAsCancelledOrWithItsStoredResult)
{
	// Both states that are not done must behave alike when there is no request to wait for.
	for (const EBackendTaskState Start : {EBackendTaskState::Queued, EBackendTaskState::Running})
	{
		TStrongPtr<FTestTask> Cancelled = MakeBackendTask<FTestTask>(PlatformInterface);
		Cancelled->SetState(Start);
		Cancelled->Cancel();
		EXPECT_EQ(Cancelled->GetState(), EBackendTaskState::Cancelled);
		EXPECT_TRUE(Cancelled->IsDone());
		EXPECT_EQ(Cancelled->CompleteCancelledCalls, 1);

		TStrongPtr<FTestTask> WithResult = MakeBackendTask<FTestTask>(PlatformInterface);
		WithResult->SetState(Start);
		WithResult->bHasResult = true;
		WithResult->Cancel();
		// A stored result gives Finished here, not Succeeded.
		EXPECT_EQ(WithResult->GetState(), EBackendTaskState::Finished);
		EXPECT_EQ(WithResult->CompleteCancelledCalls, 1);
	}
}

TEST_F(BackendTask, CancelOfADoneTaskChangesNothing)
{
	for (const EBackendTaskState Done :
		{EBackendTaskState::Succeeded, EBackendTaskState::Finished, EBackendTaskState::Cancelled})
	{
		TStrongPtr<FTestTask> Task = MakeBackendTask<FTestTask>(PlatformInterface);
		// The request is created so that there is something Cancel could wrongly reach; its cancel
		// count has to stay 0.
		ASSERT_EQ(Task->CreateRequest(), QNV_Success);
		Task->SetState(Done);
		Task->Cancel();
		EXPECT_EQ(Task->GetState(), Done);
		EXPECT_EQ(Task->CompleteCancelledCalls, 0);
		EXPECT_EQ(Task->FakeRequest->CancelCount, 0);
	}
}

TEST_F(BackendTask, CancelWithARequestLeavesTheEndToTheRequestsCompletion)
{
	TStrongPtr<FTestTask> Task = MakeBackendTask<FTestTask>(PlatformInterface);
	ASSERT_EQ(Task->CreateRequest(), QNV_Success);
	Task->SetState(EBackendTaskState::Running);

	Task->Cancel();
	EXPECT_EQ(Task->FakeRequest->CancelCount, 1);
	// The task keeps running and keeps its request, because the end is reported only when the
	// request completes.
	EXPECT_EQ(Task->GetState(), EBackendTaskState::Running);
	EXPECT_EQ(Task->CompleteCancelledCalls, 0);
	EXPECT_EQ(Task->GetRequest().Get(), Task->FakeRequest.Get());

	// The request's cancellation arrives later and finishes the task through its handler.
	Task->FakeRequest->Complete(false);
	// The handler bound in CreateRequest called FinishRequest, which also released the base's
	// reference.
	EXPECT_EQ(Task->GetState(), EBackendTaskState::Finished);
	EXPECT_FALSE(Task->GetRequest());
}

TEST_F(BackendTask, FinishRequestUnbindsCancelsAndReleasesTheRequest)
{
	TStrongPtr<FTestTask> Task = MakeBackendTask<FTestTask>(PlatformInterface);
	ASSERT_EQ(Task->CreateRequest(), QNV_Success);
	ASSERT_TRUE(Task->FakeRequest->HasAnyBinding());
	// One reference is the task's own and the other is FakeRequest. After FinishRequest only the
	// latter remains, which is how the release is seen.
	ASSERT_EQ(Task->FakeRequest.GetStrongRefCount(), 2);

	Task->FinishRequest();
	EXPECT_EQ(Task->GetState(), EBackendTaskState::Finished);
	EXPECT_FALSE(Task->FakeRequest->HasAnyBinding());
	// Finishing also cancels the request, even though nobody called Cancel on the task.
	EXPECT_EQ(Task->FakeRequest->CancelCount, 1);
	EXPECT_FALSE(Task->GetRequest());
	EXPECT_EQ(Task->FakeRequest.GetStrongRefCount(), 1);

	// Finishing must work with no request to unbind or release as well.
	TStrongPtr<FTestTask> NoRequest = MakeBackendTask<FTestTask>(PlatformInterface);
	NoRequest->FinishRequest();
	EXPECT_EQ(NoRequest->GetState(), EBackendTaskState::Finished);
}

TEST_F(BackendTask, SurvivesARequestThatCompletesInsideItsCancel)
{
	// The task's reference is the only one: finishing from inside CancelRequest releases it while
	// the request is still in that call.
	TStrongPtr<FTestTask> Task = MakeBackendTask<FTestTask>(PlatformInterface);
	ASSERT_EQ(Task->CreateRequest(), QNV_Success);
	Task->FakeRequest->bCompleteInsideCancel = true;
	// Observes the request without keeping it alive, so the last check can tell that it was
	// destroyed once the cancel was over.
	TWeakRef<FFakeHttpRequest> WeakRequest = Task->FakeRequest;
	Task->FakeRequest.Reset();

	Task->Cancel();
	EXPECT_EQ(Task->GetState(), EBackendTaskState::Finished);
	EXPECT_FALSE(Task->GetRequest());
	EXPECT_FALSE(WeakRequest.Acquire());
}

TEST_F(BackendTask, ReleasesItsRequestAndItsOwnerWhenDestroyed)
{
	// Taken as a baseline because the fixture's own references may already show up in this count;
	// only the difference of one matters.
	const int32 PlatformWeakRefs = Platform.GetControlBlock()->GetWeakRefCount();
	TStrongPtr<FTestTask> Task = MakeBackendTask<FTestTask>(PlatformInterface);
	EXPECT_EQ(Platform.GetControlBlock()->GetWeakRefCount(), PlatformWeakRefs + 1);
	// Still just the fixture's two, so the task does not keep its owner alive.
	EXPECT_EQ(Platform.GetStrongRefCount(), 2);
	ASSERT_EQ(Task->CreateRequest(), QNV_Success);
	TWeakRef<FFakeHttpRequest> WeakRequest = Task->FakeRequest;
	Task->FakeRequest.Reset();
	TWeakRef<FTestTask> WeakTask = Task;

	// Drops the only strong reference to the task. The request must go with it, and the weak count
	// of the platform must return to the baseline.
	Task.Reset();
	EXPECT_FALSE(WeakTask.Acquire());
	EXPECT_FALSE(WeakRequest.Acquire());
	EXPECT_EQ(Platform.GetControlBlock()->GetWeakRefCount(), PlatformWeakRefs);
}

TEST_F(BackendTask, AnOwnerThatIsGoneIsSeenAsGone)
{
	TStrongPtr<FTestTask> Task = MakeBackendTask<FTestTask>(PlatformInterface);
	// Both fixture references have to go, as either one alone would keep the platform alive.
	PlatformInterface.Reset();
	Platform.Reset();
	EXPECT_FALSE(Task->GetOwner().Acquire());
}

TEST_F(BackendTask, IntermediateLayersKeepTheirUserOrText)
{
	int AccountStorage = 0;
	// The address of a local serves as a distinct, non-null handle; the test only compares it and
	// never reads through it.
	const QNV_ZelkAccountId Account = reinterpret_cast<QNV_ZelkAccountId>(&AccountStorage);
	TStrongPtr<FTestUserTask> UserTask = MakeBackendTask<FTestUserTask>(PlatformInterface, Account);
	EXPECT_EQ(UserTask->GetLocalUserId(), Account);
	EXPECT_EQ(UserTask->GetState(), EBackendTaskState::Queued);

	FString Authorization(u"Basic abc");
	TStrongPtr<FTestTextTask> TextTask = MakeBackendTask<FTestTextTask>(PlatformInterface, Authorization);
	// Changing the caller's string after creation shows that the task holds a copy of its own.
	Authorization.AppendChar(u'!');
	EXPECT_EQ(std::u16string(*TextTask->GetText()), u"Basic abc");
}
