// An asynchronous task of the library and of the voice code above it: a body and the dispatch that
// decides on which thread, and when, the body runs. Run hands the body's result to the completion
// on the thread the dispatch chose; a dispatch that gives up on the work destroys the completion
// without calling it (whoever needs an answer then holds a TFutureResultTask in it, which answers
// code 0). A task is a value: copy it freely, run each copy on one thread.
#pragma once

#include "Async/AsyncTaskResult.h"
#include "Templates/Callable.h"

#include <utility>

namespace LibRtc::AsyncSequencePrivate
{
template <typename TSignature>
class TAsyncTask;

template <typename... TValues, typename... TArgs>
class TAsyncTask<TAsyncTaskResult<TValues...>(TArgs...)>
{
public:
	using FResult = TAsyncTaskResult<TValues...>;
	using FBody = TCallable<FResult(TArgs...)>;
	using FCompletion = TCallable<void(FResult)>;
	using FDispatch = TCallable<void(FBody, TArgs..., FCompletion)>;

	TAsyncTask() = default;
	TAsyncTask(FBody InBody, FDispatch InDispatch, bool bInFlag = false)
		: Body(std::move(InBody))
		, Dispatch(std::move(InDispatch))
		, bFlag(bInFlag)
	{
	}

	void Run(TArgs... Args, FCompletion Completion) const
	{
		TAsyncTask Copy(*this);
		// The body's result reaches the completion in the same alternative, with the same code.
		FCompletion Wrapped([Completion = std::move(Completion)](FResult Result) mutable {
			if (Result.IsCompleted())
			{
				Completion.Invoke(std::move(Result));
			}
			else
			{
				Completion.Invoke(FResult::Failed(Result.GetCode()));
			}
		});
		if (!Copy.Dispatch.IsSet())
		{
			return;
		}
		Copy.Dispatch.Invoke(std::move(Copy.Body), std::forward<TArgs>(Args)..., std::move(Wrapped));
	}

	FBody Body;
	FDispatch Dispatch;
	bool bFlag = false;
};
} // namespace LibRtc::AsyncSequencePrivate
