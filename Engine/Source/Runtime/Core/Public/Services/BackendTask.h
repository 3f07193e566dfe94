// FBackendTask: the base of every backend HTTP task of the services. A service builds a task with
// MakeBackendTask and queues it with the platform's task manager, which holds it by TStrongPtr,
// moves its state from queued to running, ticks it until it is done, then has it deliver its
// result and drops it. Tasks keep only a weak reference to the platform that owns them, so a task
// outliving its platform does nothing.
//
// Tasks live on the ticking thread: every operation here runs there. Their references use the
// atomic counts of TStrongPtr, so the request may be released from the HTTP layer's side too.
#pragma once

#include "Async/PlatformFrame.h"
#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

#include <type_traits>
#include <utility>

enum class EBackendTaskState : uint8
{
	// Created and waiting in the task manager.
	Queued = 0,
	// The request was sent.
	Running = 1,
	// Done with the operation's value.
	Succeeded = 2,
	// Done with a stored result code (a failure, or a cancellation that the task completed).
	Finished = 3,
	// Cancelled before any request existed.
	Cancelled = 4,
};

class FBackendTask
{
public:
	FBackendTask(const FBackendTask&) = delete;
	FBackendTask& operator=(const FBackendTask&) = delete;

	// Releases the request, then the owner and the self reference.
	virtual ~FBackendTask() = default;

	// Succeeded, Finished or Cancelled. Final: the task manager asks it of every active task on
	// every tick, and a call through the table cost more than the answer.
	virtual bool IsDone() const final
	{
		return State == EBackendTaskState::Succeeded || State == EBackendTaskState::Finished
			|| State == EBackendTaskState::Cancelled;
	}
	virtual EBackendTaskState GetState() const;

	// Whether the task waits for the SDK configuration before it starts.
	virtual bool RequiresSdkConfig() const { return true; }
	// Whether the task waits for the network.
	virtual bool RequiresNetwork() const { return true; }

	// Builds the request (and binds the task's handlers to it): QNV_Success when it exists;
	// otherwise the task is Finished and the failure code is returned.
	virtual QNV_EResult CreateRequest() = 0;

	// Called on every platform tick while the task is not done. Nothing here.
	virtual void Tick(float DeltaSeconds);

	// Run by the task manager once the task is done: posts the result to the caller's completion.
	virtual void TriggerCompletion() = 0;

	// Does nothing for a task that is done already. With a request, asks it to cancel: the request
	// completes later as cancelled through the handler the task bound, which finishes the task
	// (FinishWithResult then stores QNV_Canceled, whatever the cancelled completion reports).
	// Without one, the task becomes Cancelled and CompleteCancelled runs; when that reports a
	// stored result the task becomes Finished instead.
	virtual void Cancel();

	// Completes a task cancelled before it had a request; true when the task holds a result to
	// deliver.
	virtual bool CompleteCancelled() = 0;

	// The task's name for logs ("FAchievementsQueryPlayerAchievementsTask"); static text.
	virtual const TCHAR* GetTaskName() const = 0;

	// A new strong reference to the request; empty before CreateRequest and after FinishRequest.
	virtual TStrongPtr<IHttpRequest> GetRequest() const;

	// Sends the request with the "Authorization" value that the task manager holds for the task's
	// queue.
	virtual void ProcessWithAuthorization(const FString& Authorization) = 0;

	// Ends the task's use of its request: the task becomes Finished and, when it has a request,
	// the request's four delegates are unbound, the request is told to cancel and released (handed
	// to the owning platform's RetireRequest, which decides when it is freed).
	virtual void FinishRequest();

	// Stores Result as the task's failure, then FinishRequest. Once Cancel asked the request to
	// stop, the stored result is QNV_Canceled whatever Result says: the caller who cancelled hears
	// of it exactly once, as cancelled, and not as the lost connection the cancelled request looks
	// like.
	virtual void FinishWithResult(QNV_EResult Result);

	// The failure FinishWithResult stored; unset before.
	const TMaybe<QNV_EResult>& GetFailureResult() const { return FailureResult; }

	// Whether Cancel asked the request to stop; a task's will-retry handler announces nothing then.
	bool WasCancelRequested() const { return bCancelRequested; }

	// The task manager moves the state to Running and Succeeded; the task's own operations move it
	// further.
	void SetState(EBackendTaskState NewState) { State = NewState; }

	// FPlatformClock::Seconds when the task was constructed.
	double GetCreationTime() const { return CreationTime; }

	// FPlatformClock::Seconds when the task manager started the task; 0 before.
	double GetStartTime() const { return StartTime; }
	void SetStartTime(double Seconds) { StartTime = Seconds; }

	// The platform that owns the task (weakly).
	const TWeakRef<IPlatformFrame>& GetOwner() const { return Owner; }

	// The task itself, for handlers that must not keep it alive; set by MakeBackendTask.
	const TWeakRef<FBackendTask>& AsWeak() const { return Self; }

protected:
	explicit FBackendTask(const TWeakRef<IPlatformFrame>& InOwner);

	TStrongPtr<IHttpRequest> Request;

private:
	template <typename TTask, typename... TArgs>
	friend TStrongPtr<TTask> MakeBackendTask(TArgs&&... Args);

	// Declared first so that it is released last.
	TWeakRef<FBackendTask> Self;
	TWeakRef<IPlatformFrame> Owner;
	double CreationTime;
	double StartTime = 0.0;
	EBackendTaskState State = EBackendTaskState::Queued;
	bool bCancelRequested = false;
	TMaybe<QNV_EResult> FailureResult;
};

// Creates a task together with its reference counts and points its self reference at it.
template <typename TTask, typename... TArgs>
TStrongPtr<TTask> MakeBackendTask(TArgs&&... Args)
{
	static_assert(std::is_base_of_v<FBackendTask, TTask>, "MakeBackendTask makes backend tasks");
	TStrongPtr<TTask> Task = MakeStrong<TTask>(std::forward<TArgs>(Args)...);
	FBackendTask& Base = *Task;
	if (!Base.Self.Acquire())
	{
		Base.Self = Task;
	}
	return Task;
}

// A task of a local account, queued behind that account's authorisation.
class FUserBackendTask : public FBackendTask
{
public:
	QNV_ZelkAccountId GetLocalUserId() const { return LocalUserId; }

protected:
	FUserBackendTask(const TWeakRef<IPlatformFrame>& InOwner, QNV_ZelkAccountId InLocalUserId)
		: FBackendTask(InOwner)
		, LocalUserId(InLocalUserId)
	{
	}

private:
	QNV_ZelkAccountId LocalUserId;
};

// A task of a local product user, queued behind that user's authorisation.
class FProductUserBackendTask : public FBackendTask
{
public:
	QNV_ProductUserId GetLocalUserId() const { return LocalUserId; }

protected:
	FProductUserBackendTask(const TWeakRef<IPlatformFrame>& InOwner, QNV_ProductUserId InLocalUserId)
		: FBackendTask(InOwner)
		, LocalUserId(InLocalUserId)
	{
	}

private:
	QNV_ProductUserId LocalUserId;
};

// A task that keeps one text of its client's (the authorisation value of a basic-authorised task,
// under which the task manager also queues it). The text is a copy; it may be a secret, so it is
// never written to a log.
class FBackendTaskWithText : public FBackendTask
{
public:
	const FString& GetText() const { return Text; }

protected:
	FBackendTaskWithText(const TWeakRef<IPlatformFrame>& InOwner, const FString& InText)
		: FBackendTask(InOwner)
		, Text(InText)
	{
	}

private:
	FString Text;
};
