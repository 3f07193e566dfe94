// The once-only completion of a multi-step room operation.
//
// Every asynchronous step of the operation holds a strong reference to the guard and writes its
// failure into it; when the last reference goes, the guard completes its caller once with the last
// failure written (QNV_Success when none was), provided the guard's owner still lives. An operation
// that starts no step therefore completes as soon as its own reference goes. A completion whose
// owner is gone by then is dropped without a call.
//
// Threads: steps may write their results and let go of the guard on any thread; the completion
// runs on the thread that lets go last.
#pragma once

#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

#include <atomic>
#include <utility>

namespace Zelk::Farlink
{
// FCompletion is called with the operation's QNV_EResult: an internal completion, or a callable
// that builds an application callback's info from it.
template <typename FCompletion>
class TAsyncCompletionGuard
{
public:
	TAsyncCompletionGuard(FCompletion InCompletion, TCallable<bool()> InIsOwnerAlive)
		: Completion(std::move(InCompletion))
		, IsOwnerAlive(std::move(InIsOwnerAlive))
	{
	}

	TAsyncCompletionGuard(const TAsyncCompletionGuard&) = delete;
	TAsyncCompletionGuard& operator=(const TAsyncCompletionGuard&) = delete;

	~TAsyncCompletionGuard()
	{
		if (IsOwnerAlive.IsSet() && !IsOwnerAlive.Invoke())
		{
			return;
		}
		const QNV_EResult Final = GetResult();
		if constexpr (requires { Completion.Invoke(Final); })
		{
			Completion.Invoke(Final);
		}
		else
		{
			Completion(Final);
		}
	}

	// A step's answer: a failure replaces the result, a success leaves it as it is.
	void SetResult(QNV_EResult StepResult)
	{
		if (StepResult != QNV_Success)
		{
			Result.store(static_cast<int32_t>(StepResult), std::memory_order_release);
		}
	}

	QNV_EResult GetResult() const { return static_cast<QNV_EResult>(Result.load(std::memory_order_acquire)); }

private:
	FCompletion Completion;
	TCallable<bool()> IsOwnerAlive;
	std::atomic<int32_t> Result{static_cast<int32_t>(QNV_Success)};
};

// A guard whose completion runs only while Owner still lives.
template <typename FOwner, typename FCompletion>
TStrongPtr<TAsyncCompletionGuard<FCompletion>> MakeCompletionGuard(const TWeakRef<FOwner>& Owner, FCompletion Completion)
{
	return MakeStrong<TAsyncCompletionGuard<FCompletion>>(
		std::move(Completion), TCallable<bool()>([Owner] { return Owner.Acquire().IsValid(); }));
}
} // namespace Zelk::Farlink
