#include "Services/BackendTask.h"

#include "HAL/PlatformTime.h"

FBackendTask::FBackendTask(const TWeakRef<IPlatformFrame>& InOwner)
	: Owner(InOwner)
	, CreationTime(FPlatformClock::Seconds())
{
}

EBackendTaskState FBackendTask::GetState() const
{
	return State;
}

void FBackendTask::Tick(float)
{
}

void FBackendTask::Cancel()
{
	if (State > EBackendTaskState::Running)
	{
		return;
	}
	if (Request)
	{
		// A request that completes inside the call would finish this task and release its
		// request while the request is still running CancelRequest: hold it until the call returns.
		bCancelRequested = true;
		const TStrongPtr<IHttpRequest> Pinned = Request;
		Pinned->CancelRequest();
		return;
	}
	State = EBackendTaskState::Cancelled;
	if (CompleteCancelled())
	{
		State = EBackendTaskState::Finished;
	}
}

TStrongPtr<IHttpRequest> FBackendTask::GetRequest() const
{
	return Request;
}

void FBackendTask::FinishWithResult(QNV_EResult Result)
{
	FailureResult = bCancelRequested ? QNV_Canceled : Result;
	FinishRequest();
}

void FBackendTask::FinishRequest()
{
	State = EBackendTaskState::Finished;
	if (!Request)
	{
		return;
	}
	// Taken out first, so nothing reached from the calls below finds the task still holding it.
	TStrongPtr<IHttpRequest> Finished = std::move(Request);
	Finished->OnProcessRequestComplete().Unbind();
	Finished->OnRequestProgress().Unbind();
	Finished->OnRequestWillRetry().Unbind();
	Finished->OnHeaderReceived().Unbind();
	Finished->CancelRequest();
	// The task is done with it; when it goes is the platform's choice (the task manager's callback
	// for this task need not wait for the request's teardown).
	if (const TStrongPtr<IPlatformFrame> Platform = Owner.Acquire())
	{
		Platform->RetireRequest(std::move(Finished));
	}
}
