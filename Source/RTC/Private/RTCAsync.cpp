/*
 * Runs voice tasks on a chosen thread and lets a new request replace the one before it. Process
 * makes the body and token, cancels the previous token, joins or opens a shared burst state and
 * dispatches the body; the finished task stores its result in that state unless a newer request
 * has come. The scheduler holds the state weakly, and the state's destructor is what completes the
 * future. Cancelling only sets a flag, so a body already running stops early only if it checks its
 * token.
 */
#include "RTCAsync.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "RTCPlatform.h"

namespace Zelk::Farlink
{
namespace RTCAsync
{
	FCancellationTokenBoundToContext::FCancellationTokenBoundToContext(FString InName, TCallable<bool()> InContext)
		: Name(std::move(InName))
		, Context(std::move(InContext))
	{
	}

	void FCancellationTokenBoundToContext::Cancel()
	{
		if (bArmed)
		{
			Canceled.store(1);
		}
	}

	bool FCancellationTokenBoundToContext::IsCanceled() const
	{
		return bArmed && EvaluateCancellation();
	}

	bool FCancellationTokenBoundToContext::EvaluateCancellation() const
	{
		// An unset Context counts as usable. It is asked before the flag, so a token that is both
		// cancelled and without its object returns here and skips the log line.
		if (Context.IsSet() && !Context.Invoke())
		{
			return true;
		}
		const bool bCanceled = Canceled.load() != 0;
		if (bCanceled)
		{
			QNV_LOG(LogQNVRTC, Verbose, u"RTCAsync AsyncTask was canceled. CancellationTokenName=[%s]", *Name);
		}
		return bCanceled;
	}

	TStrongPtr<ICancellationToken> MakeNullCancellationToken()
	{
		return MakeStrong<FNullCancellationToken>();
	}

	TStrongPtr<ICancellationToken> MakeCancellationToken(const TCHAR* Name)
	{
		return MakeStrong<FCancellationTokenBoundToContext>(FString(Name), TCallable<bool()>([] { return true; }));
	}

	TStrongPtr<ICancellationToken> MakeCancellationToken(const TCHAR* Name, TCallable<bool()> Context)
	{
		return MakeStrong<FCancellationTokenBoundToContext>(FString(Name), std::move(Context));
	}
} // namespace RTCAsync

namespace AsyncSequenceHelper
{
	FVoiceTask::FDispatch MakeOnThreadDispatch(EInvokeAsyncModes Mode, FString Name, uint32 Policy, TWeakRef<IRTCPlatform> Platform)
	{
		return FVoiceTask::FDispatch([Mode, Name = std::move(Name), Policy, Platform = std::move(Platform)](
										 FVoiceTask::FBody Body, FVoiceTask::FCompletion Completion) {
			const TStrongPtr<IRTCPlatform> Pinned = Platform.Acquire();
			if (!Pinned)
			{
				return;
			}
			// A settings call on the ticking thread may wait for this task: posting it there when
			// the library's game thread is another thread (or none, the library being stopped)
			// would leave that tick waiting for itself.
			if (Mode == EInvokeAsyncModes::Main && (Policy & TInvokeOnThreadLaunch::Immediate) != 0 && Pinned->IsOnTickingThread())
			{
				Completion.Invoke(Body.Invoke());
				return;
			}
			const TStrongPtr<IRTCAsyncDispatcher> Dispatcher = Pinned->GetAsyncDispatcher();
			if (!Dispatcher)
			{
				return;
			}
			// The work item owns the name's text: the dispatcher reads it while the item lives.
			FString ItemName = Name;
			// Taken before ItemName is moved from; it stays valid only because the move hands the
			// same text buffer to the work item.
			const TCHAR* NameText = *ItemName;
			FRTCAsyncTask Work([ItemName = std::move(ItemName), Body = std::move(Body), Completion = std::move(Completion)]() mutable {
				Completion.Invoke(Body.Invoke());
			});
			if (Mode == EInvokeAsyncModes::Main)
			{
				Dispatcher->InvokeOnMain(NameText, Policy, std::move(Work));
			}
			else
			{
				Dispatcher->InvokeOnSignaling(NameText, Policy, std::move(Work));
			}
		});
	}
} // namespace AsyncSequenceHelper

namespace AsyncPreemptiveSchedulerPrivate
{
	FActualRunningProcess::FActualRunningProcess(FString InName)
		: Name(std::move(InName))
		, Future(Promise.GetFuture())
	{
	}

	FActualRunningProcess::~FActualRunningProcess()
	{
		// Stays at its default when no task of the burst saved a result, so waiters are still
		// answered. SetResult comes after the lock scope, so nothing it wakes runs under Mutex.
		FRTCAsyncResult Result;
		{
			FScopedMutexLock Lock(Mutex);
			if (SavedResult.HasValue())
			{
				Result = SavedResult.Get();
			}
		}
		Promise.SetResult(std::move(Result));
	}
} // namespace AsyncPreemptiveSchedulerPrivate

FRTCAsyncFuture FAsyncPreemptiveScheduler::Process(const RTCAsync::FAsyncTaskProcessFactory& Factory)
{
	using AsyncPreemptiveSchedulerPrivate::FActualRunningProcess;
	FTraceScope Scope("Zelk::Farlink::FAsyncPreemptiveScheduler::Process");
	RTCAsync::FAsyncTaskProcess Made = Factory.Make.Invoke();

	if (const TStrongPtr<RTCAsync::ICancellationToken> Last = LastToken.Acquire())
	{
		Last->Cancel();
	}
	LastToken = Made.Token;

	TStrongPtr<FActualRunningProcess> State = Running.Acquire();
	if (!State)
	{
		State = MakeStrong<FActualRunningProcess>(Factory.Name);
		Running = State;
	}
	// fetch_add returns the old value, so the first request of a burst gets 1 and the second 2;
	// when task 1 then finishes, 2 != 1 and its result is ignored.
	const int64 Generation = State->Generation.fetch_add(1) + 1;

	bool bDiscarded = false;
	{
		// The generation is raised before this clearing, so an older task either saved already and
		// is wiped here, or sees the new number and saves nothing.
		FScopedMutexLock Lock(State->Mutex);
		bDiscarded = State->SavedResult.HasValue();
		State->SavedResult.Unset();
	}
	if (bDiscarded)
	{
		QNV_LOG(LogQNVRTC, Verbose, u"RTCAsync Discard saved preemptive task result as the new one will be started soon. TaskName=[%s]",
			*State->Name);
	}

	AsyncSequenceHelper::FVoiceTask Task(std::move(Made.Body),
		AsyncSequenceHelper::MakeOnThreadDispatch(EInvokeAsyncModes::Main, Factory.Name,
			TInvokeOnThreadLaunch::Deferrable | TInvokeOnThreadLaunch::Immediate, Platform));

	LibRtc::TFutureResultTask<FRTCAsyncResult> TaskPromise;
	LibRtc::TFutureResult<FRTCAsyncResult> TaskFuture = TaskPromise.GetFuture();
	TaskFuture.Then([State, Generation](const FRTCAsyncResult& Result) {
		if (State->Generation.load() == Generation)
		{
			FScopedMutexLock Lock(State->Mutex);
			// Checked again under the lock, because Process may have raised the generation since
			// the first check.
			if (State->Generation.load() == Generation)
			{
				State->SavedResult = Result;
				return;
			}
		}
		QNV_LOG(LogQNVRTC, Verbose, u"RTCAsync Ignore preemptive task result as the new one has already been started. TaskName=[%s]",
			*State->Name);
	});
	// On the ticking thread the body runs inside this call, so the continuation has to be attached
	// before it.
	Task.Run(AsyncSequenceHelper::FVoiceTask::FCompletion(
		[TaskPromise = std::move(TaskPromise)](FRTCAsyncResult Result) mutable { TaskPromise.SetResult(std::move(Result)); }));
	return State->Future;
}

void FAsyncPreemptiveScheduler::Wait()
{
	FTraceScope Scope("Zelk::Farlink::FAsyncPreemptiveScheduler::Wait");
	FRTCAsyncFuture Future;
	{
		// The strong reference must be dropped before waiting: the future completes only when the
		// state is destroyed, so holding it here would block forever.
		const TStrongPtr<AsyncPreemptiveSchedulerPrivate::FActualRunningProcess> State = Running.Acquire();
		if (!State)
		{
			return;
		}
		Future = State->Future;
	}
	Future.Wait();
}

bool FAsyncPreemptiveScheduler::IsRunning() const
{
	return Running.Acquire().IsValid();
}
} // namespace Zelk::Farlink
