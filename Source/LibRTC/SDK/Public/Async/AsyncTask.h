// An asynchronous task of the library and of the voice code above it: a body and the dispatch that
// decides on which thread, and when, the body runs. Run hands the body's result to the completion
// on the thread the dispatch chose; a dispatch that gives up on the work destroys the completion
// without calling it (whoever needs an answer then holds a TFutureResultTask in it, which answers
// code 0). A task is a value: copy it freely, run each copy on one thread.
#pragma once

#include "Async/AsyncTaskResult.h"
#include "Templates/Callable.h"

#include <tuple>
#include <type_traits>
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

	// Runs this task, then Next with this task's values once it completed: the order of the thread
	// hops is kept without either step knowing the other's thread. A code (a failed or dropped first
	// step) reaches Completion without running Next.
	template <typename... TNextValues>
	void RunThen(TArgs... Args, TAsyncTask<TAsyncTaskResult<TNextValues...>(TValues...)> Next,
		std::type_identity_t<TCallable<void(TAsyncTaskResult<TNextValues...>)>> Completion) const
	{
		using FNextResult = TAsyncTaskResult<TNextValues...>;
		Run(std::forward<TArgs>(Args)..., FCompletion([Next = std::move(Next), Completion = std::move(Completion)](FResult Result) mutable {
			if (!Result.IsCompleted())
			{
				Completion.Invoke(FNextResult::Failed(Result.GetCode()));
				return;
			}
			std::tuple<TValues...> Values = *Result.GetValues();
			std::apply([&](TValues&... Value) { Next.Run(std::move(Value)..., std::move(Completion)); }, Values);
		}));
	}

	FBody Body;
	FDispatch Dispatch;
	bool bFlag = false;
};

// A dispatch that hands the work to Post (which queues it on some thread) and runs the body and then
// the completion there. A Post that drops the work drops the completion with it, uncalled.
template <typename TResult, typename... TArgs, typename TPost>
typename TAsyncTask<TResult(TArgs...)>::FDispatch MakePostingDispatch(TPost Post)
{
	using FTask = TAsyncTask<TResult(TArgs...)>;
	return [Post = std::move(Post)](typename FTask::FBody Body, TArgs... Args, typename FTask::FCompletion Completion) mutable {
		Post(TCallable<void()>([Body = std::move(Body), ... Args = std::move(Args), Completion = std::move(Completion)]() mutable {
			Completion.Invoke(Body.Invoke(std::move(Args)...));
		}));
	};
}
} // namespace LibRtc::AsyncSequencePrivate
