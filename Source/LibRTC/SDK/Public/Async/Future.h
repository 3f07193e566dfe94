// The promise and future through which an asynchronous result reaches whoever waits for it.
//
// One TFutureState is shared by one promise and any number of futures. The promise's holder sets
// the result once, from any thread; a future's holder waits for it, reads it, or attaches one
// continuation with Then. The continuation runs on the thread that sets the result (or inside Then
// when the result is already there), never under the state's lock. TFutureResultTask completes
// its state with a default result when it is destroyed unset, so a waiter is never left hanging by
// a task that was thrown away.
#pragma once

#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "HAL/SyncEventPool.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>

namespace LibRtc
{
// What a continuation that returns nothing leaves in the future Then makes.
struct FFutureVoid
{
	bool operator==(const FFutureVoid&) const = default;
};

template <typename R>
class TFutureState
{
public:
	TFutureState()
		: CompletionEvent(FSyncEventPool::GetEvent(/*bIsManualReset=*/true))
	{
	}
	~TFutureState() { FSyncEventPool::ReturnEvent(CompletionEvent); }
	TFutureState(const TFutureState&) = delete;
	TFutureState& operator=(const TFutureState&) = delete;

	// Stores the result and runs the continuation on this thread. A second result is ignored:
	// the first one is what every waiter has been told.
	void SetResult(R Value)
	{
		TCallable<void(const R&)> Taken;
		{
			FScopedMutexLock Lock(Mutex);
			if (bComplete.load(std::memory_order_acquire) != 0)
			{
				return;
			}
			Result.SetMoved(std::move(Value));
			Taken = std::move(Continuation);
			bComplete.store(1, std::memory_order_release);
		}
		if (CompletionEvent)
		{
			CompletionEvent->Trigger();
		}
		if (Taken.IsSet())
		{
			Taken.Invoke(Result.Get());
		}
	}

	// Runs the continuation with the result once it is there: at once when it already is.
	void SetContinuation(TCallable<void(const R&)> InContinuation)
	{
		if (bComplete.load(std::memory_order_acquire) == 0)
		{
			FScopedMutexLock Lock(Mutex);
			if (bComplete.load(std::memory_order_acquire) == 0)
			{
				Continuation = std::move(InContinuation);
				return;
			}
		}
		InContinuation.Invoke(Result.Get());
	}

	bool IsComplete() const { return bComplete.load(std::memory_order_acquire) != 0; }

	void Wait() const
	{
		while (!IsComplete())
		{
			if (CompletionEvent)
			{
				CompletionEvent->Wait(FSyncEvent::WaitForever);
			}
			else
			{
				std::this_thread::yield();
			}
		}
	}

	// The result; only once IsComplete (it never changes afterwards).
	const R& GetResult() const { return Result.Get(); }

private:
	mutable FRecursiveMutex Mutex;
	TCallable<void(const R&)> Continuation;
	FPooledSyncEvent* CompletionEvent;
	std::atomic<uint8> bComplete{0};
	TMaybe<R> Result;
};

template <typename R>
class TFuture
{
public:
	using FResult = R;

	TFuture() = default;
	explicit TFuture(TStrongPtr<TFutureState<R>> InState)
		: State(std::move(InState))
	{
	}
	TFuture(TFuture&&) noexcept = default;
	TFuture& operator=(TFuture&&) noexcept = default;
	TFuture(const TFuture&) = delete;
	TFuture& operator=(const TFuture&) = delete;

	bool IsValid() const { return State.IsValid(); }
	bool IsReady() const { return State && State->IsComplete(); }
	// Blocks until the result is there (for ever); an empty future returns at once.
	void Wait() const
	{
		if (State)
		{
			State->Wait();
		}
	}
	// Waits, then reads. Only on a valid future.
	const R& Get() const
	{
		State->Wait();
		return State->GetResult();
	}

	// Calls Function with the result when it arrives and returns the future of what it returns.
	template <typename TFunction>
	auto Then(TFunction&& Function) const
	{
		using FReturned = std::invoke_result_t<std::decay_t<TFunction>&, const R&>;
		using FNext = std::conditional_t<std::is_void_v<FReturned>, FFutureVoid, FReturned>;
		TStrongPtr<TFutureState<FNext>> Next = MakeStrong<TFutureState<FNext>>();
		State->SetContinuation(TCallable<void(const R&)>([Next, Function = std::forward<TFunction>(Function)](const R& Value) mutable {
			if constexpr (std::is_void_v<FReturned>)
			{
				Function(Value);
				Next->SetResult(FFutureVoid{});
			}
			else
			{
				Next->SetResult(Function(Value));
			}
		}));
		return TFuture<FNext>(std::move(Next));
	}

	const TStrongPtr<TFutureState<R>>& GetState() const { return State; }

protected:
	TStrongPtr<TFutureState<R>> State;
};

template <typename R>
class TPromise
{
public:
	TPromise()
		: State(MakeStrong<TFutureState<R>>())
	{
	}
	TPromise(TPromise&&) noexcept = default;
	TPromise& operator=(TPromise&&) noexcept = default;
	TPromise(const TPromise&) = delete;
	TPromise& operator=(const TPromise&) = delete;

	// The one future of this promise; a second call answers an empty future.
	TFuture<R> GetFuture()
	{
		if (bFutureRetrieved || !State)
		{
			return TFuture<R>();
		}
		bFutureRetrieved = true;
		return TFuture<R>(State);
	}
	void SetResult(R Value)
	{
		if (State)
		{
			State->SetResult(std::move(Value));
		}
	}
	bool IsValid() const { return State.IsValid(); }

private:
	TStrongPtr<TFutureState<R>> State;
	bool bFutureRetrieved = false;
};

// The library's future: one holder.
template <typename R>
class TFutureResult : public TFuture<R>
{
public:
	TFutureResult() = default;
	TFutureResult(TFuture<R>&& Future)
		: TFuture<R>(std::move(Future))
	{
	}
};

// A future every copy of which observes the same state (any number of waiters, any threads).
template <typename R>
class TSharedFutureResult
{
public:
	TSharedFutureResult() = default;
	explicit TSharedFutureResult(TStrongPtr<TFutureState<R>> InState)
		: State(std::move(InState))
	{
	}
	TSharedFutureResult(TFutureResult<R>&& Future)
		: State(Future.GetState())
	{
	}

	bool IsValid() const { return State.IsValid(); }
	bool IsReady() const { return State && State->IsComplete(); }
	void Wait() const
	{
		if (State)
		{
			State->Wait();
		}
	}
	const R& Get() const
	{
		State->Wait();
		return State->GetResult();
	}
	template <typename TFunction>
	auto Then(TFunction&& Function) const
	{
		return TFuture<R>(State).Then(std::forward<TFunction>(Function));
	}
	const TStrongPtr<TFutureState<R>>& GetState() const { return State; }

private:
	TStrongPtr<TFutureState<R>> State;
};

// A promise kept for one task: set once with the task's result, or, when the task is thrown away
// without one, completed with the default result (for a task result: no values, code 0).
template <typename R>
class TFutureResultTask
{
public:
	TFutureResultTask()
		: Promise(TPromise<R>())
	{
	}
	TFutureResultTask(TFutureResultTask&& Other) noexcept
		: Promise(std::move(Other.Promise))
	{
		Other.Promise.Unset();
	}
	TFutureResultTask& operator=(TFutureResultTask&& Other) noexcept
	{
		if (this != &Other)
		{
			CompleteUnset();
			Promise = std::move(Other.Promise);
			Other.Promise.Unset();
		}
		return *this;
	}
	TFutureResultTask(const TFutureResultTask&) = delete;
	TFutureResultTask& operator=(const TFutureResultTask&) = delete;
	~TFutureResultTask() { CompleteUnset(); }

	TFutureResult<R> GetFuture() { return Promise.HasValue() ? TFutureResult<R>(Promise.Get().GetFuture()) : TFutureResult<R>(); }

	// Completes the state and lets the promise go; later calls do nothing.
	void SetResult(R Value)
	{
		if (Promise.HasValue())
		{
			TPromise<R> Taken(std::move(Promise.Get()));
			Promise.Unset();
			Taken.SetResult(std::move(Value));
		}
	}

private:
	void CompleteUnset()
	{
		if (Promise.HasValue())
		{
			SetResult(R());
		}
	}

	TMaybe<TPromise<R>> Promise;
};
} // namespace LibRtc
