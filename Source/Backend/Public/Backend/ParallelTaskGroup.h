// FParallelTaskGroup: a backend task that runs other backend tasks of one local user side by side
// under the authorisation the task manager hands to the group, and reports one result once all of
// them have ended. The user is an account (the group is queued with AddUserAuthTask), a product
// user (queued with AddProductUserAuthTask) or none (queued with AddClientAuthTask: the group runs
// with the client's own token). The owner adds sub-tasks with AddTask, sets the completion (and
// MaxParallel, bCancelOnFailure when wanted) and queues the group under that user, or has
// CreateParallelTasks make and queue it and fills it on the same tick; the group then drives its
// sub-tasks through the same operations the task manager calls on a queued task.
//
// The group owns its sub-tasks until the task manager releases it after delivery. Every sub-task
// ends in FinishedTasks, also when the group is cancelled or failed, and delivery posts each
// finished sub-task's own completion first and the group's completion after them: an owner that
// counts its sub-tasks' answers always hears all of them before the group's. Ticking thread only.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Services/BackendTask.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class FParallelTaskGroup final : public FBackendTask
{
public:
	using FCompletion = TCallable<void(QNV_EResult)>;

	// A group of tasks that run with the client's token, of no user.
	explicit FParallelTaskGroup(const TWeakRef<IPlatformFrame>& InOwner)
		: FBackendTask(InOwner)
	{
	}
	// A group of an account's tasks.
	FParallelTaskGroup(const TWeakRef<IPlatformFrame>& InOwner, QNV_ZelkAccountId InLocalUserId)
		: FBackendTask(InOwner)
		, LocalUserId(InLocalUserId)
	{
	}
	// A group of a product user's tasks.
	FParallelTaskGroup(const TWeakRef<IPlatformFrame>& InOwner, QNV_ProductUserId InLocalProductUserId)
		: FBackendTask(InOwner)
		, LocalProductUserId(InLocalProductUserId)
	{
	}

	// The account of an account's group, else null.
	QNV_ZelkAccountId GetLocalUserId() const { return LocalUserId; }
	// The product user of a product user's group, else null.
	QNV_ProductUserId GetLocalProductUserId() const { return LocalProductUserId; }

	// Before the group is queued: the sub-task waits in PendingTasks until the group starts it.
	void AddTask(TStrongPtr<FBackendTask> Task) { PendingTasks.Add(std::move(Task)); }

	// Builds every pending sub-task in order. The first that fails fails the group with its code
	// (every sub-task ends failed with it, see FinishWithResult) and that code is returned.
	QNV_EResult CreateRequest() override;
	// Once, while queued: keeps the value for the sub-tasks and starts the first of them at once.
	void ProcessWithAuthorization(const FString& InAuthorization) override;
	// While running: ticks the running sub-tasks, starts pending ones up to the limit and ends the
	// group once none is left.
	void Tick(float DeltaSeconds) override;
	// Posts every finished sub-task's completion, then the group's result to Completion (once).
	void TriggerCompletion() override;
	// Cancels the running and pending sub-tasks and moves them to FinishedTasks, each ended at once
	// (one whose request is in flight is finished with QNV_Canceled rather than left to its request's
	// later answer); the group completes with QNV_Canceled after they have delivered.
	void Cancel() override;
	bool CompleteCancelled() override { return false; }
	// Fails the running and pending sub-tasks with Result and moves them to FinishedTasks; the group
	// keeps Result and delivers it after they have delivered theirs.
	void FinishWithResult(QNV_EResult Result) override;
	const TCHAR* GetTaskName() const override { return u"Parallel Tasks"; }

	// The code the group delivers once finished: its own failure code when it was failed, else the
	// first non-zero code of its finished sub-tasks in finishing order; 0 when there is none.
	QNV_EResult GetResultCode() const;

	const TArray<TStrongPtr<FBackendTask>>& GetFinishedTasks() const { return FinishedTasks; }
	const TArray<TStrongPtr<FBackendTask>>& GetRunningTasks() const { return RunningTasks; }
	const TArray<TStrongPtr<FBackendTask>>& GetPendingTasks() const { return PendingTasks; }
	const FString& GetAuthorization() const { return Authorization; }

	FCompletion Completion;
	// Most sub-tasks running at once; 0 or less: no limit.
	int32 MaxParallel = 0;
	// A failed sub-task cancels the sub-tasks still pending.
	bool bCancelOnFailure = false;

private:
	// Empties the running and pending lists (the group's end): what they held, running first.
	TArray<TStrongPtr<FBackendTask>> TakeUnfinishedTasks();

	QNV_ZelkAccountId LocalUserId = nullptr;
	QNV_ProductUserId LocalProductUserId = nullptr;

	TArray<TStrongPtr<FBackendTask>> FinishedTasks;
	TArray<TStrongPtr<FBackendTask>> RunningTasks;
	TArray<TStrongPtr<FBackendTask>> PendingTasks;
	FString Authorization;
};

class FTaskManager;

// Makes a group of no user and queues it at once as a client-auth task, or of the product user and
// queues it as that user's task. The caller fills it (sub-tasks, completion, limit) before the task
// manager next ticks: the group is not started before then.
TStrongPtr<FParallelTaskGroup> CreateParallelTasks(FTaskManager& TaskManager, const TWeakRef<IPlatformFrame>& Owner);
TStrongPtr<FParallelTaskGroup> CreateParallelTasks(
	FTaskManager& TaskManager, const TWeakRef<IPlatformFrame>& Owner, QNV_ProductUserId LocalProductUserId);

// How a finished backend task ended, read through the base alone: 0 for a value, QNV_Canceled for
// a task cancelled before it had a request, else its stored failure code (QNV_Canceled for one
// cancelled in flight). QNV_UnexpectedError for a finished task without a stored code.
QNV_EResult GetFinishedTaskResultCode(const FBackendTask& Task);
} // namespace Zelk::Farlink
