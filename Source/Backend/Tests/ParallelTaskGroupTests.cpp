// The parallel task group over fake sub-tasks that a test ends by hand, driven the way the task
// manager drives a queued task: build, send with the queue's authorisation, tick until done,
// deliver once. Completions are posted; the fake frame runs them when the test drains its queue.
// Every case runs for each kind of group (account, product user, no user): they behave alike.
#include "Backend/ParallelTaskGroup.h"
#include "Async/PostedCompletions.h"
#include "FakePlatformFrame.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/TaskManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// A sub-task whose build result the test chooses and whose end the test decides.
class FFakeSubTask final : public FBackendTask
{
public:
	FFakeSubTask(const TWeakRef<IPlatformFrame>& InOwner, std::string InName, std::vector<std::string>* InDelivered)
		: FBackendTask(InOwner)
		, Name(std::move(InName))
		, Delivered(InDelivered)
	{
	}

	QNV_EResult CreateRequest() override
	{
		++Builds;
		if (BuildResult != QNV_Success)
		{
			FinishWithResult(BuildResult);
		}
		return BuildResult;
	}

	void ProcessWithAuthorization(const FString& Authorization) override
	{
		++Sends;
		if (GetState() != EBackendTaskState::Queued)
		{
			return;
		}
		SetState(EBackendTaskState::Running);
		ReceivedAuthorization = Authorization;
	}

	void Tick(float DeltaSeconds) override
	{
		++Ticks;
		TickedSeconds += DeltaSeconds;
	}

	void TriggerCompletion() override
	{
		const TStrongPtr<IPlatformFrame> Owner = GetOwner().Acquire();
		const std::string Entry = Name + ":" + std::to_string(static_cast<int32>(GetFinishedTaskResultCode(*this)));
		std::vector<std::string>* Log = Delivered;
		PostToCallbackQueue(*Owner, [Log, Entry]() { Log->push_back(Entry); });
	}

	// With bAnswersCancelLater the task stands for one whose request is in flight: asked to cancel,
	// it stays running until its request would answer.
	void Cancel() override
	{
		++Cancels;
		if (!bAnswersCancelLater)
		{
			FBackendTask::Cancel();
		}
	}

	bool CompleteCancelled() override { return false; }
	const TCHAR* GetTaskName() const override { return u"FFakeSubTask"; }

	void Succeed() { SetState(EBackendTaskState::Succeeded); }
	void Fail(QNV_EResult Code) { FinishWithResult(Code); }

	std::string Name;
	std::vector<std::string>* Delivered;
	QNV_EResult BuildResult = QNV_Success;
	bool bAnswersCancelLater = false;
	int32 Cancels = 0;
	FString ReceivedAuthorization;
	int32 Builds = 0;
	int32 Sends = 0;
	int32 Ticks = 0;
	float TickedSeconds = 0.0f;
};

enum class EGroupKind
{
	Account,
	ProductUser,
	NoUser,
};

class ParallelTaskGroup : public ::testing::TestWithParam<EGroupKind>
{
protected:
	void SetUp() override
	{
		Frame = MakeStrong<FFakePlatformFrame>();
		switch (GetParam())
		{
		case EGroupKind::Account:
			Group = MakeBackendTask<FParallelTaskGroup>(Owner(), ZelkAccountIdFromString(FString(u"0123456789abcdef")));
			break;
		case EGroupKind::ProductUser:
			Group = MakeBackendTask<FParallelTaskGroup>(Owner(), ProductUserIdFromString(FString(u"00000000000000000000000000000c03")));
			break;
		case EGroupKind::NoUser:
			Group = MakeBackendTask<FParallelTaskGroup>(Owner());
			break;
		}
		Group->Completion = FParallelTaskGroup::FCompletion([this](QNV_EResult Result) {
			Delivered.push_back("group:" + std::to_string(static_cast<int32>(Result)));
		});
	}

	TWeakRef<IPlatformFrame> Owner() { return TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(Frame, Frame.Get())); }

	TStrongPtr<FFakeSubTask> Add(const char* Name)
	{
		TStrongPtr<FFakeSubTask> Task = MakeBackendTask<FFakeSubTask>(Owner(), Name, &Delivered);
		Group->AddTask(Task);
		return Task;
	}

	// One visit of the task manager's active state: tick while running, deliver once done.
	void Tick(float DeltaSeconds = 0.5f)
	{
		if (bDelivered)
		{
			return;
		}
		if (!Group->IsDone())
		{
			Group->Tick(DeltaSeconds);
		}
		if (Group->IsDone())
		{
			Group->TriggerCompletion();
			bDelivered = true;
		}
	}

	void Start()
	{
		ASSERT_EQ(Group->CreateRequest(), QNV_Success);
		Group->ProcessWithAuthorization(FString(u"Bearer token-a"));
	}

	int32 Drain() { return Frame->TaskManager.DrainCompletions(); }

	TStrongPtr<FFakePlatformFrame> Frame;
	TStrongPtr<FParallelTaskGroup> Group;
	std::vector<std::string> Delivered;
	bool bDelivered = false;
};

TEST_P(ParallelTaskGroup, EmptyGroupSucceedsOnTheAuthorisationsTick)
{
	Start();
	EXPECT_EQ(Group->GetState(), EBackendTaskState::Succeeded);
	Tick();
	EXPECT_TRUE(Delivered.empty()) << "posted, not run inside the tick";
	Drain();
	EXPECT_EQ(Delivered, std::vector<std::string>({"group:0"}));
	EXPECT_EQ(FString(Group->GetTaskName()), FString(u"Parallel Tasks"));
}

TEST_P(ParallelTaskGroup, WithoutLimitEverySubTaskStartsWithTheGroupsAuthorisation)
{
	const TStrongPtr<FFakeSubTask> First = Add("a");
	const TStrongPtr<FFakeSubTask> Second = Add("b");
	Start();
	EXPECT_EQ(First->Builds, 1);
	EXPECT_EQ(Second->Builds, 1);
	EXPECT_EQ(Group->GetRunningTasks().Num(), 2);
	EXPECT_EQ(First->ReceivedAuthorization, FString(u"Bearer token-a"));
	EXPECT_EQ(Second->ReceivedAuthorization, FString(u"Bearer token-a"));
	EXPECT_EQ(First->Ticks, 0) << "started sub-tasks are ticked from the next tick on";

	// A second hand-over changes nothing.
	Group->ProcessWithAuthorization(FString(u"Bearer token-b"));
	EXPECT_EQ(Group->GetAuthorization(), FString(u"Bearer token-a"));
	EXPECT_EQ(First->Sends, 1);

	Tick(0.25f);
	EXPECT_EQ(First->Ticks, 1);
	EXPECT_FLOAT_EQ(First->TickedSeconds, 0.25f);
	Second->Succeed();
	First->Succeed();
	Tick();
	EXPECT_EQ(Group->GetState(), EBackendTaskState::Succeeded);
	// Finished in the order they were seen to finish: the walk goes by list order.
	Drain();
	EXPECT_EQ(Delivered, std::vector<std::string>({"a:0", "b:0", "group:0"}));
}

TEST_P(ParallelTaskGroup, LimitOfOneRunsSubTasksOneAfterAnother)
{
	Group->MaxParallel = 1;
	const TStrongPtr<FFakeSubTask> First = Add("a");
	const TStrongPtr<FFakeSubTask> Second = Add("b");
	Start();
	EXPECT_EQ(First->Sends, 1);
	EXPECT_EQ(Second->Sends, 0);
	Tick();
	EXPECT_EQ(Second->Sends, 0);
	First->Succeed();
	Tick();
	EXPECT_EQ(Second->Sends, 1) << "started on the tick its predecessor was seen to finish";
	EXPECT_EQ(Second->Ticks, 0);
	Second->Succeed();
	Tick();
	Drain();
	EXPECT_EQ(Delivered, std::vector<std::string>({"a:0", "b:0", "group:0"}));
}

struct FEndCase
{
	const char* Name;
	// Per sub-task, in finishing order: 0 a value, 17 cancelled, any other a failure code.
	std::vector<QNV_EResult> Ends;
	EBackendTaskState GroupState;
	QNV_EResult Delivered;
};

TEST_P(ParallelTaskGroup, FailureOutweighsCancellation)
{
	const FEndCase Cases[] = {
		{"values", {QNV_Success, QNV_Success}, EBackendTaskState::Succeeded, QNV_Success},
		{"cancel then failure", {QNV_Canceled, QNV_NotFound}, EBackendTaskState::Finished, QNV_Canceled},
		{"failure then cancel", {QNV_NotFound, QNV_Canceled}, EBackendTaskState::Finished, QNV_NotFound},
		{"only cancellations", {QNV_Canceled, QNV_Canceled}, EBackendTaskState::Cancelled, QNV_Canceled},
		{"value then failure", {QNV_Success, QNV_InvalidUser}, EBackendTaskState::Finished, QNV_InvalidUser},
	};
	for (const FEndCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		SetUp();
		Delivered.clear();
		bDelivered = false;
		std::vector<TStrongPtr<FFakeSubTask>> Tasks;
		for (SIZE_T Index = 0; Index < Case.Ends.size(); ++Index)
		{
			Tasks.push_back(Add(Index == 0 ? "a" : "b"));
		}
		Start();
		for (SIZE_T Index = 0; Index < Case.Ends.size(); ++Index)
		{
			const QNV_EResult End = Case.Ends[Index];
			if (End == QNV_Success)
			{
				Tasks[Index]->Succeed();
			}
			else if (End == QNV_Canceled)
			{
				Tasks[Index]->Cancel();
			}
			else
			{
				Tasks[Index]->Fail(End);
			}
			Tick();
		}
		EXPECT_EQ(Group->GetState(), Case.GroupState);
		Drain();
		ASSERT_FALSE(Delivered.empty());
		EXPECT_EQ(Delivered.back(), "group:" + std::to_string(static_cast<int32>(Case.Delivered)));
		EXPECT_EQ(Delivered.size(), Case.Ends.size() + 1);
	}
}

TEST_P(ParallelTaskGroup, FailedBuildFailsTheGroupWithItsCode)
{
	const TStrongPtr<FFakeSubTask> First = Add("a");
	const TStrongPtr<FFakeSubTask> Second = Add("b");
	const TStrongPtr<FFakeSubTask> Third = Add("c");
	Second->BuildResult = QNV_InvalidParameters;
	EXPECT_EQ(Group->CreateRequest(), QNV_InvalidParameters);
	EXPECT_EQ(Third->Builds, 0) << "the sub-tasks after the failed one are not built";
	// The task manager cancels a task whose build failed; a finished group stays as it is.
	Group->Cancel();
	EXPECT_EQ(Group->GetState(), EBackendTaskState::Finished);
	Tick();
	Drain();
	// Every sub-task answers, built or not, each before the group.
	EXPECT_EQ(Delivered, std::vector<std::string>({"a:10", "b:10", "c:10", "group:10"}));
}

TEST_P(ParallelTaskGroup, GroupFailedByItsOwnerDeliversTheCode)
{
	const TStrongPtr<FFakeSubTask> First = Add("a");
	const TStrongPtr<FFakeSubTask> Second = Add("b");
	Start();
	First->Succeed();
	Tick();
	Group->FinishWithResult(QNV_NoConnection);
	EXPECT_EQ(Second->GetState(), EBackendTaskState::Finished);
	EXPECT_EQ(Group->GetResultCode(), QNV_NoConnection) << "not the 0 of the sub-task that had finished";
	Group->FinishWithResult(QNV_InvalidUser);
	Tick();
	Drain();
	// The sub-task the failure ended answers with the group's code, before the group.
	EXPECT_EQ(Delivered, std::vector<std::string>({"a:0", "b:1", "group:1"}));
}

TEST_P(ParallelTaskGroup, CancelledGroupDeliversEverySubTaskBeforeItself)
{
	Group->MaxParallel = 2;
	const TStrongPtr<FFakeSubTask> Done = Add("done");
	const TStrongPtr<FFakeSubTask> InFlight = Add("in-flight");
	const TStrongPtr<FFakeSubTask> Running = Add("running");
	const TStrongPtr<FFakeSubTask> Waiting = Add("waiting");
	InFlight->bAnswersCancelLater = true;
	Start();
	Done->Succeed();
	Tick();
	ASSERT_EQ(Group->GetRunningTasks().Num(), 2);
	Group->Cancel();
	EXPECT_EQ(Group->GetState(), EBackendTaskState::Cancelled);
	EXPECT_EQ(InFlight->Cancels, 1);
	EXPECT_TRUE(InFlight->IsDone()) << "ended now, not when its request answers after the group delivered";
	EXPECT_EQ(Waiting->Sends, 0);
	EXPECT_TRUE(Group->GetRunningTasks().IsEmpty());
	EXPECT_TRUE(Group->GetPendingTasks().IsEmpty());
	EXPECT_EQ(Group->GetFinishedTasks().Num(), 4);
	Group->Cancel();
	Tick();
	Drain();
	// Running ones first, in their list's order, then the pending one.
	EXPECT_EQ(Delivered, std::vector<std::string>({"done:0", "in-flight:17", "running:17", "waiting:17", "group:17"}));
}

TEST_P(ParallelTaskGroup, FailureCancelsPendingSubTasksWhenAsked)
{
	Group->MaxParallel = 1;
	Group->bCancelOnFailure = true;
	const TStrongPtr<FFakeSubTask> First = Add("a");
	const TStrongPtr<FFakeSubTask> Second = Add("b");
	const TStrongPtr<FFakeSubTask> Third = Add("c");
	Start();
	First->Fail(QNV_NotFound);
	Tick();
	EXPECT_EQ(Second->GetState(), EBackendTaskState::Cancelled);
	EXPECT_EQ(Third->GetState(), EBackendTaskState::Cancelled);
	// The cancelled ones pass through the running list one by one, as the limit allows.
	Tick();
	Tick();
	EXPECT_EQ(Group->GetState(), EBackendTaskState::Finished);
	Drain();
	EXPECT_EQ(Delivered, std::vector<std::string>({"a:18", "b:17", "c:17", "group:18"}));
}

TEST_P(ParallelTaskGroup, LimitOfThreeStartsTheFourthOnlyAfterOneOfTheFirstEnds)
{
	Group->MaxParallel = 3;
	std::vector<TStrongPtr<FFakeSubTask>> Tasks;
	for (const char* Name : {"1", "2", "3", "4", "5", "6", "7"})
	{
		Tasks.push_back(Add(Name));
	}
	Start();
	EXPECT_EQ(Group->GetRunningTasks().Num(), 3);
	Tick();
	EXPECT_EQ(Tasks[3]->Sends, 0);
	Tasks[1]->Succeed();
	Tick();
	EXPECT_EQ(Tasks[3]->Sends, 1);
	EXPECT_EQ(Tasks[4]->Sends, 0);
	// Ends in whatever order: never more than three at once, started in the order added.
	for (int32 Round = 0; Round < 8 && !Group->IsDone(); ++Round)
	{
		EXPECT_LE(Group->GetRunningTasks().Num(), 3);
		for (const TStrongPtr<FBackendTask>& Running : Group->GetRunningTasks())
		{
			static_cast<FFakeSubTask&>(*Running).Succeed();
		}
		Tick();
	}
	EXPECT_EQ(Group->GetState(), EBackendTaskState::Succeeded);
	for (SIZE_T Index = 1; Index < Tasks.size(); ++Index)
	{
		EXPECT_EQ(Tasks[Index]->Sends, 1);
	}
}

TEST_P(ParallelTaskGroup, SendOutsideTheQueuedStateDoesNothing)
{
	const TStrongPtr<FFakeSubTask> First = Add("a");
	Group->Tick(1.0f);
	EXPECT_EQ(First->Sends, 0) << "a group is ticked only once it runs";
	Start();
	First->Succeed();
	Tick();
	Group->ProcessWithAuthorization(FString(u"Bearer late"));
	EXPECT_EQ(Group->GetAuthorization(), FString(u"Bearer token-a"));
}
INSTANTIATE_TEST_SUITE_P(Kinds, ParallelTaskGroup,
	::testing::Values(EGroupKind::Account, EGroupKind::ProductUser, EGroupKind::NoUser),
	[](const ::testing::TestParamInfo<EGroupKind>& Info) {
		return Info.param == EGroupKind::Account ? "Account" : Info.param == EGroupKind::ProductUser ? "ProductUser" : "NoUser";
	});

// The made group waits in the queue of its kind: the client-auth queue has no per-user group, a
// product user's queue is a group of its own; neither is started before the task manager ticks.
TEST(ParallelTaskGroupCreation, EachKindIsQueuedWhereItsTokenComesFrom)
{
	const TStrongPtr<FFakePlatformFrame> Frame = MakeStrong<FFakePlatformFrame>();
	const TWeakRef<IPlatformFrame> Owner(TStrongPtr<IPlatformFrame>(Frame, Frame.Get()));
	const QNV_ProductUserId User = ProductUserIdFromString(FString(u"00000000000000000000000000000c04"));

	FTaskManager NoUserManager;
	const TStrongPtr<FParallelTaskGroup> NoUser = CreateParallelTasks(NoUserManager, Owner);
	ASSERT_TRUE(NoUser);
	EXPECT_EQ(NoUser->GetLocalProductUserId(), nullptr);
	EXPECT_EQ(NoUser->GetLocalUserId(), nullptr);
	EXPECT_TRUE(NoUserManager.HasPendingWork());
	EXPECT_EQ(NoUserManager.GetNumGroups(), 0);
	EXPECT_EQ(NoUser->GetState(), EBackendTaskState::Queued);

	FTaskManager UserManager;
	const TStrongPtr<FParallelTaskGroup> OfUser = CreateParallelTasks(UserManager, Owner, User);
	ASSERT_TRUE(OfUser);
	EXPECT_EQ(OfUser->GetLocalProductUserId(), User);
	EXPECT_TRUE(UserManager.HasPendingWork());
	EXPECT_EQ(UserManager.GetNumGroups(), 1);
	EXPECT_EQ(OfUser->GetState(), EBackendTaskState::Queued);
}
} // namespace
