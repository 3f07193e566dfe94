// An asynchronous step: a body and the dispatch that decides where and when the body runs (the RTCP
// signalling thread, the session's tick). Two steps chain so that the second is dispatched with the
// first one's result once the first has completed: the order of thread hops is kept without either
// step knowing the other's thread.
//
// Threads: Run from any thread; the body and the completion run wherever the dispatch puts them. A
// dispatch that drops the body (its thread is gone) drops the completion with it, uncalled.
#pragma once

#include "Templates/Callable.h"

#include <utility>

namespace LibRtc::AsyncSequencePrivate
{
template <typename TSignature>
class TAsyncTask;

template <typename TResult, typename TArg>
class TAsyncTask<TResult(TArg)>
{
public:
	using FBody = TCallable<TResult(TArg)>;
	using FCompletion = TCallable<void(TResult)>;
	// Receives the body, the argument and the completion; runs the body (now or later, here or on
	// another thread) and hands its result to the completion.
	using FDispatch = TCallable<void(FBody, TArg, FCompletion)>;

	TAsyncTask(FBody InBody, FDispatch InDispatch)
		: Body(std::move(InBody))
		, Dispatch(std::move(InDispatch))
	{
	}

	// Consumes the task.
	void Run(TArg Arg, FCompletion Completion)
	{
		FDispatch Dispatcher = std::move(Dispatch);
		Dispatcher.Invoke(std::move(Body), std::move(Arg), std::move(Completion));
	}

	// The second step is dispatched with this step's result; Completion receives the second's.
	template <typename TNextResult>
	void RunThen(TArg Arg, TAsyncTask<TNextResult(TResult)> Next, TCallable<void(TNextResult)> Completion)
	{
		Run(std::move(Arg), [Second = std::move(Next), Done = std::move(Completion)](TResult Result) mutable {
			Second.Run(std::move(Result), std::move(Done));
		});
	}

private:
	FBody Body;
	FDispatch Dispatch;
};

// A dispatch that hands the work to Post (which queues it on some thread) and runs the body and the
// completion there, one after the other.
template <typename TResult, typename TArg, typename TPost>
TCallable<void(TCallable<TResult(TArg)>, TArg, TCallable<void(TResult)>)> MakePostingDispatch(TPost Post)
{
	return [Post = std::move(Post)](TCallable<TResult(TArg)> Body, TArg Arg, TCallable<void(TResult)> Completion) mutable {
		Post(TCallable<void()>([Body = std::move(Body), Arg = std::move(Arg), Completion = std::move(Completion)]() mutable {
			Completion.Invoke(Body.Invoke(std::move(Arg)));
		}));
	};
}
} // namespace LibRtc::AsyncSequencePrivate
