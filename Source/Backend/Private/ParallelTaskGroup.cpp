#include "Backend/ParallelTaskGroup.h"

#include "Async/PostedCompletions.h"
#include "Platform/TaskManager.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// A sub-task cancelled in flight ends Finished with QNV_Canceled under the task base; it counts as
// cancelled, not as failed.
bool IsCancelledTask(const FBackendTask& Task)
{
	return Task.GetState() == EBackendTaskState::Cancelled
		|| (Task.GetState() == EBackendTaskState::Finished && GetFinishedTaskResultCode(Task) == QNV_Canceled);
}

bool IsFailedTask(const FBackendTask& Task)
{
	return Task.GetState() == EBackendTaskState::Finished && !IsCancelledTask(Task);
}
} // namespace

QNV_EResult GetFinishedTaskResultCode(const FBackendTask& Task)
{
	switch (Task.GetState())
	{
	case EBackendTaskState::Succeeded:
		return QNV_Success;
	case EBackendTaskState::Cancelled:
		return QNV_Canceled;
	case EBackendTaskState::Finished:
		return Task.GetFailureResult().HasValue() ? Task.GetFailureResult().Get() : QNV_UnexpectedError;
	default:
		return QNV_Success;
	}
}

TStrongPtr<FParallelTaskGroup> CreateParallelTasks(FTaskManager& TaskManager, const TWeakRef<IPlatformFrame>& Owner)
{
	TStrongPtr<FParallelTaskGroup> Group = MakeBackendTask<FParallelTaskGroup>(Owner);
	TaskManager.AddClientAuthTask(Group);
	return Group;
}

TStrongPtr<FParallelTaskGroup> CreateParallelTasks(
	FTaskManager& TaskManager, const TWeakRef<IPlatformFrame>& Owner, QNV_ProductUserId LocalProductUserId)
{
	TStrongPtr<FParallelTaskGroup> Group = MakeBackendTask<FParallelTaskGroup>(Owner, LocalProductUserId);
	TaskManager.AddProductUserAuthTask(LocalProductUserId, Group);
	return Group;
}

QNV_EResult FParallelTaskGroup::CreateRequest()
{
	for (int32 Index = 0; Index < PendingTasks.Num(); ++Index)
	{
		// Pinned: a build may run code that changes the lists (a failure fails the whole group).
		const TStrongPtr<FBackendTask> Task = PendingTasks[Index];
		const QNV_EResult Result = Task->CreateRequest();
		if (Result != QNV_Success)
		{
			// Failed with the code, so the group delivers it rather than the cancellation the task
			// manager answers a failed build with.
			FinishWithResult(Result);
			return Result;
		}
	}
	SetState(EBackendTaskState::Queued);
	return QNV_Success;
}

void FParallelTaskGroup::ProcessWithAuthorization(const FString& InAuthorization)
{
	if (GetState() != EBackendTaskState::Queued)
	{
		return;
	}
	Authorization = InAuthorization;
	SetState(EBackendTaskState::Running);
	Tick(0.0f);
}

void FParallelTaskGroup::Tick(float DeltaSeconds)
{
	if (GetState() != EBackendTaskState::Running)
	{
		return;
	}
	// The group may be cancelled or failed from inside a sub-task's call: every step re-checks.
	for (int32 Index = 0; Index < RunningTasks.Num() && GetState() == EBackendTaskState::Running;)
	{
		const TStrongPtr<FBackendTask> Task = RunningTasks[Index];
		if (!Task->IsDone())
		{
			Task->Tick(DeltaSeconds);
		}
		if (!Task->IsDone())
		{
			++Index;
			continue;
		}
		FinishedTasks.Add(Task);
		RunningTasks.RemoveAt(Index);
		if (bCancelOnFailure && IsFailedTask(*Task))
		{
			// Cancelled sub-tasks stay pending and pass through the running list like any other.
			const TArray<TStrongPtr<FBackendTask>> Pending = PendingTasks;
			for (const TStrongPtr<FBackendTask>& Waiting : Pending)
			{
				Waiting->Cancel();
			}
		}
	}

	const int32 Limit = MaxParallel > 0 ? MaxParallel : PendingTasks.Num();
	while (GetState() == EBackendTaskState::Running && RunningTasks.Num() < Limit && !PendingTasks.IsEmpty())
	{
		TStrongPtr<FBackendTask> Task = PendingTasks[0];
		PendingTasks.RemoveAt(0);
		RunningTasks.Add(Task);
		Task->ProcessWithAuthorization(Authorization);
	}

	if (GetState() != EBackendTaskState::Running || !RunningTasks.IsEmpty() || !PendingTasks.IsEmpty())
	{
		return;
	}
	// A failure outweighs a cancellation; a group whose sub-tasks all gave a value succeeds.
	EBackendTaskState Outcome = EBackendTaskState::Succeeded;
	for (const TStrongPtr<FBackendTask>& Task : FinishedTasks)
	{
		if (IsFailedTask(*Task))
		{
			Outcome = EBackendTaskState::Finished;
			break;
		}
		if (IsCancelledTask(*Task))
		{
			Outcome = EBackendTaskState::Cancelled;
		}
	}
	SetState(Outcome);
}

QNV_EResult FParallelTaskGroup::GetResultCode() const
{
	if (GetFailureResult().HasValue())
	{
		return GetFailureResult().Get();
	}
	for (const TStrongPtr<FBackendTask>& Task : FinishedTasks)
	{
		const QNV_EResult Code = GetFinishedTaskResultCode(*Task);
		if (Code != QNV_Success)
		{
			return Code;
		}
	}
	return QNV_Success;
}

void FParallelTaskGroup::TriggerCompletion()
{
	const QNV_EResult Result = GetState() == EBackendTaskState::Cancelled ? QNV_Canceled
		: GetState() == EBackendTaskState::Finished                      ? GetResultCode()
																		  : QNV_Success;
	for (const TStrongPtr<FBackendTask>& Task : FinishedTasks)
	{
		Task->TriggerCompletion();
	}
	const TStrongPtr<IPlatformFrame> Platform = GetOwner().Acquire();
	if (!Platform || !Completion.IsSet())
	{
		return;
	}
	PostToCallbackQueue(*Platform, [Callback = std::move(Completion), Result]() mutable { Callback.Invoke(Result); });
}

TArray<TStrongPtr<FBackendTask>> FParallelTaskGroup::TakeUnfinishedTasks()
{
	TArray<TStrongPtr<FBackendTask>> Taken = std::move(RunningTasks);
	for (TStrongPtr<FBackendTask>& Task : PendingTasks)
	{
		Taken.Add(std::move(Task));
	}
	PendingTasks.Clear();
	RunningTasks.Clear();
	return Taken;
}

void FParallelTaskGroup::Cancel()
{
	if (IsDone())
	{
		return;
	}
	const TArray<TStrongPtr<FBackendTask>> Unfinished = TakeUnfinishedTasks();
	SetState(EBackendTaskState::Cancelled);
	for (const TStrongPtr<FBackendTask>& Task : Unfinished)
	{
		Task->Cancel();
		// A request asked to cancel answers on a later tick, after the group has delivered: the
		// sub-task is ended now, with the cancellation it would have reported.
		if (!Task->IsDone())
		{
			Task->FinishWithResult(QNV_Canceled);
		}
		FinishedTasks.Add(Task);
	}
}

void FParallelTaskGroup::FinishWithResult(QNV_EResult Result)
{
	if (IsDone())
	{
		return;
	}
	const TArray<TStrongPtr<FBackendTask>> Unfinished = TakeUnfinishedTasks();
	FBackendTask::FinishWithResult(Result);
	for (const TStrongPtr<FBackendTask>& Task : Unfinished)
	{
		// A sub-task whose own build failed has ended already, with its own code.
		if (!Task->IsDone())
		{
			Task->FinishWithResult(Result);
		}
		FinishedTasks.Add(Task);
	}
}
} // namespace Zelk::Farlink
