// The asynchronous tasks of the voice code: cancellation tokens, the dispatch that runs a task's
// body on the game thread, and the preemptive scheduler of one named operation (start, stop, a
// device search), through which a new request preempts the previous one and every caller of one
// burst gets the newest task's result.
//
// Threads: the scheduler and stewards on the ticking thread (the thread that ticks the platform),
// where task bodies run at once; a request made on another thread is posted to the completion
// queue and runs on a later tick. Tokens may be cancelled from any thread. Wait blocks: never call
// it on the ticking thread while a task of the same scheduler is queued to it.
#pragma once

#include "Async/AsyncTask.h"
#include "Async/AsyncTaskResult.h"
#include "Async/CancellationToken.h"
#include "Async/Future.h"
#include "String/FString.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "RTCAsyncDispatcher.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <tuple>
#include <utility>

namespace Zelk::Farlink
{
class IRTCPlatform;

using FRTCAsyncResult = LibRtc::TAsyncTaskResult<>;
using FRTCAsyncFuture = LibRtc::TSharedFutureResult<FRTCAsyncResult>;

namespace RTCAsync
{
	class ICancellationToken : public LibRtc::ICancellationToken
	{
	public:
		// Whether the token can be cancelled at all.
		virtual bool IsArmed() const = 0;
		// The check behind IsCanceled.
		virtual bool EvaluateCancellation() const = 0;
	};

	// A token that also counts as cancelled once the object its task works for is gone (Context
	// answers false); that case logs nothing, being no one's request.
	class FCancellationTokenBoundToContext final : public ICancellationToken
	{
	public:
		FCancellationTokenBoundToContext(FString InName, TCallable<bool()> InContext);
		const TCHAR* GetName() const override { return *Name; }
		void Cancel() override;
		bool IsCanceled() const override;
		bool IsArmed() const override { return bArmed; }
		bool EvaluateCancellation() const override;

	private:
		FString Name;
		std::atomic<int32> Canceled{0};
		bool bArmed = true;
		TCallable<bool()> Context;
	};

	// Never cancelled, also after Cancel.
	class FNullCancellationToken final : public ICancellationToken
	{
	public:
		const TCHAR* GetName() const override { return u"Null_Cancellation"; }
		void Cancel() override {}
		bool IsCanceled() const override { return false; }
		bool IsArmed() const override { return false; }
		bool EvaluateCancellation() const override { return false; }
	};

	TStrongPtr<ICancellationToken> MakeNullCancellationToken();
	// A token of the voice code whose context is always usable.
	TStrongPtr<ICancellationToken> MakeCancellationToken(const TCHAR* Name);
	TStrongPtr<ICancellationToken> MakeCancellationToken(const TCHAR* Name, TCallable<bool()> Context);

	struct FAsyncTaskProcess
	{
		TCallable<FRTCAsyncResult()> Body;
		TStrongPtr<ICancellationToken> Token;
	};

	// Makes, when the scheduler asks, the body of one task and the token that cancels it.
	struct FAsyncTaskProcessFactory
	{
		FString Name;
		TCallable<FAsyncTaskProcess()> Make;
	};
} // namespace RTCAsync

namespace AsyncSequenceHelper
{
	// The dispatch of a voice task: Body runs at once when the caller ticks the platform (or is
	// the library's game thread and the policy allows it), else it is posted through the platform's
	// async dispatcher to a later tick. With the platform gone, nothing runs and the completion is
	// destroyed unanswered.
	using FVoiceTask = LibRtc::AsyncSequencePrivate::TAsyncTask<FRTCAsyncResult()>;
	FVoiceTask::FDispatch MakeOnThreadDispatch(EInvokeAsyncModes Mode, FString Name, uint32 Policy, TWeakRef<IRTCPlatform> Platform);
} // namespace AsyncSequenceHelper

namespace AsyncPreemptiveSchedulerPrivate
{
	// One burst of requests of one operation: lives while a task of the burst is in flight or a
	// caller of Process or Wait holds it; its end completes the burst's future.
	class FActualRunningProcess
	{
	public:
		explicit FActualRunningProcess(FString InName);
		~FActualRunningProcess();
		FActualRunningProcess(const FActualRunningProcess&) = delete;
		FActualRunningProcess& operator=(const FActualRunningProcess&) = delete;

		FString Name;
		std::atomic<int64> Generation{0};
		TMaybe<FRTCAsyncResult> SavedResult;
		FRecursiveMutex Mutex;
		LibRtc::TFutureResultTask<FRTCAsyncResult> Promise;
		FRTCAsyncFuture Future;
	};
} // namespace AsyncPreemptiveSchedulerPrivate

class FAsyncPreemptiveScheduler
{
public:
	FAsyncPreemptiveScheduler() = default;
	explicit FAsyncPreemptiveScheduler(TWeakRef<IRTCPlatform> InPlatform)
		: Platform(std::move(InPlatform))
	{
	}

	// Starts the factory's task, cancelling the token of the previous one; the future completes
	// when the burst ends, with the result of the newest task that was still the newest when it
	// finished, else with code 0.
	FRTCAsyncFuture Process(const RTCAsync::FAsyncTaskProcessFactory& Factory);
	// Blocks until the running burst ends; at once when none runs.
	void Wait();
	bool IsRunning() const;

private:
	TWeakRef<IRTCPlatform> Platform;
	TWeakRef<RTCAsync::ICancellationToken> LastToken;
	TWeakRef<AsyncPreemptiveSchedulerPrivate::FActualRunningProcess> Running;
};

// One named operation of a recorder or renderer on its own scheduler. The operation is skipped
// (code 0) when its token is cancelled by the time the task runs.
template <typename... TArgs>
class TAsyncSchedulerSteward
{
public:
	using FOperation = TCallable<FRTCAsyncResult(const TStrongPtr<RTCAsync::ICancellationToken>&, TArgs...)>;

	TAsyncSchedulerSteward(FString InName, TWeakRef<IRTCPlatform> InPlatform, FOperation InOperation)
		: Name(std::move(InName))
		, Operation(std::move(InOperation))
		, Scheduler(std::move(InPlatform))
	{
	}

	FRTCAsyncFuture Process(const TStrongPtr<RTCAsync::ICancellationToken>& Token, TArgs... Args)
	{
		RTCAsync::FAsyncTaskProcessFactory Factory;
		Factory.Name = Name;
		Factory.Make = TCallable<RTCAsync::FAsyncTaskProcess()>([this, Token, Arguments = std::make_tuple(std::move(Args)...)]() {
			RTCAsync::FAsyncTaskProcess Made;
			Made.Token = Token;
			Made.Body = TCallable<FRTCAsyncResult()>([Operation = Operation, Token, Arguments]() {
				if (Token && Token->IsCanceled())
				{
					return FRTCAsyncResult();
				}
				return std::apply([&](const TArgs&... Values) { return Operation.Invoke(Token, Values...); }, Arguments);
			});
			return Made;
		});
		return Scheduler.Process(Factory);
	}

	void Wait() { Scheduler.Wait(); }
	bool IsRunning() const { return Scheduler.IsRunning(); }
	const FString& GetName() const { return Name; }

private:
	FString Name;
	FOperation Operation;
	FAsyncPreemptiveScheduler Scheduler;
};

// A steward operation on Owner while Life lives (the owner holds it); code 0 once it is gone. The
// owner's tasks run on the ticking thread, where the owner is also destroyed.
template <typename... TArgs, typename FOwner, typename FBody>
typename TAsyncSchedulerSteward<TArgs...>::FOperation MakeStewardOperation(FOwner* Owner, const TStrongPtr<uint8>& Life, FBody Body)
{
	return typename TAsyncSchedulerSteward<TArgs...>::FOperation(
		[Owner, Alive = TWeakRef<uint8>(Life), Body](const TStrongPtr<RTCAsync::ICancellationToken>& Token, TArgs... Args) {
			if (!Alive.Acquire())
			{
				return FRTCAsyncResult();
			}
			return Body(*Owner, Token, Args...);
		});
}
} // namespace Zelk::Farlink
