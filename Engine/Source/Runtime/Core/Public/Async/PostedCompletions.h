// Posting completions to the task manager's completion queue, and the completion functors that
// services post. Posting is allowed from any thread and never runs the callable inside the post:
// every posted callable runs later on the ticking thread, when the task manager drains the queue.
// PublishListenerEvent and ForwardToIntegratedPlatform run on the ticking thread.
#pragma once

#include "Async/PlatformFrame.h"
#include "CoreTypes.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"

#include <utility>

// The result codes these helpers look at (values of QNV_EResult).
namespace CompletionResultCode
{
	inline constexpr int32 Success = 0;
	inline constexpr int32 NotImplemented = 16;
	inline constexpr int32 OperationWillRetry = 19;
}

// The result an asynchronous operation hands to its completion: the operation's payload
// (alternative 0) or a result code (alternative 1).
template <typename TPayload>
class FBackendResult
{
public:
	using FResultUnion = TOneOf<TPayload, int32>;

	FBackendResult() = default;
	explicit FBackendResult(FResultUnion InResult)
		: Result(std::move(InResult))
	{
	}
	FBackendResult(const FBackendResult&) = default;
	FBackendResult(FBackendResult&&) = default;
	FBackendResult& operator=(const FBackendResult&) = default;
	FBackendResult& operator=(FBackendResult&&) = default;
	virtual ~FBackendResult() = default;

	FResultUnion Result;
};

// Any thread. Pushes onto the queue that producers currently use; the caller's callable is left
// empty. The callable runs later on the ticking thread.
void PostToCallbackQueue(IPlatformFrame& Platform, TCallable<void()>&& Callback);

// Posts a call of Completion with Result.
void PostCallbackWithResult(IPlatformFrame& Platform, TCallable<void(int32)>&& Completion, int32 Result);

// Calls the caller's completion with a result code. Owns the completion; never copied.
class FResultCodeCompletion
{
public:
	FResultCodeCompletion(TCallable<void(int32)>&& InCompletion, int32 InResult)
		: Completion(std::move(InCompletion))
		, Result(InResult)
	{
	}
	FResultCodeCompletion(FResultCodeCompletion&&) = default;
	FResultCodeCompletion(const FResultCodeCompletion&) = delete;

	void operator()() { Completion.Invoke(Result); }

private:
	TCallable<void(int32)> Completion;
	int32 Result;
};

// Calls the caller's completion with its own copy of a backend result; the copy is destroyed
// before the completion. Never copied.
template <typename TResultRecord>
class TBackendResultCompletion
{
public:
	TBackendResultCompletion(TCallable<void(const TResultRecord&)>&& InCompletion, const TResultRecord& InResult)
		: Completion(std::move(InCompletion))
		, Result(InResult)
	{
	}
	TBackendResultCompletion(TCallable<void(const TResultRecord&)>&& InCompletion, TResultRecord&& InResult)
		: Completion(std::move(InCompletion))
		, Result(std::move(InResult))
	{
	}
	TBackendResultCompletion(TBackendResultCompletion&&) = default;
	TBackendResultCompletion(const TBackendResultCompletion&) = delete;

	void operator()() { Completion.Invoke(Result); }

private:
	TCallable<void(const TResultRecord&)> Completion;
	TResultRecord Result;
};

// Tells a request's completion that the request will be retried: calls it with a result whose
// alternative 1 is OperationWillRetry. It observes the completion through a weak reference, so a
// notice that runs after the request's owner is gone does nothing. Never copied.
template <typename TResultRecord>
class TRetryNotice
{
public:
	explicit TRetryNotice(const TWeakRef<TCallable<void(const TResultRecord&)>>& InCompletion)
		: Completion(InCompletion)
	{
	}
	TRetryNotice(TRetryNotice&&) = default;
	TRetryNotice(const TRetryNotice&) = delete;

	void operator()()
	{
		TStrongPtr<TCallable<void(const TResultRecord&)>> Pinned = Completion.Acquire();
		if (!Pinned || !Pinned->IsSet())
		{
			return;
		}
		TResultRecord Notice;
		Notice.Result = typename TResultRecord::FResultUnion(TOneOfIndex<1>{}, CompletionResultCode::OperationWillRetry);
		Pinned->Invoke(Notice);
	}

private:
	TWeakRef<TCallable<void(const TResultRecord&)>> Completion;
};

// Passes an integrated platform's result on to the caller, with NotImplemented reported as
// Success (an integrated platform that does not handle the request does not fail it).
class FResultAdapter
{
public:
	explicit FResultAdapter(TCallable<void(int32)>&& InCompletion)
		: Completion(std::move(InCompletion))
	{
	}

	void operator()(int32 Result) const
	{
		Completion.Invoke(Result == CompletionResultCode::NotImplemented ? CompletionResultCode::Success : Result);
	}

private:
	TCallable<void(int32)> Completion;
};

// A continuation that pins its owner before doing anything and does nothing when the owner is
// gone. A failure code ends the request (OnDone with true); Success hands the pinned owner, the
// request state and OnDone on to the owner's next step.
template <typename TOwner, typename TRequestState, auto NextStep>
class TOwnerPinningContinuation
{
public:
	TOwnerPinningContinuation(const TWeakRef<TOwner>& InOwner, TRequestState&& InState, TCallable<void(bool)>&& InOnDone)
		: Owner(InOwner)
		, State(std::move(InState))
		, OnDone(std::move(InOnDone))
	{
	}

	void operator()(int32 Result)
	{
		TStrongPtr<TOwner> Pinned = Owner.Acquire();
		if (!Pinned)
		{
			return;
		}
		if (Result != CompletionResultCode::Success)
		{
			OnDone.Invoke(true);
			return;
		}
		TOwner* Target = Pinned.Get();
		(Target->*NextStep)(std::move(Pinned), std::move(State), std::move(OnDone));
	}

private:
	TWeakRef<TOwner> Owner;
	TRequestState State;
	TCallable<void(bool)> OnDone;
};

// Posts a call of Completion with a copy of Result.
template <typename TResultRecord>
void PostCallbackWithOneOf(IPlatformFrame& Platform, TCallable<void(const TResultRecord&)>&& Completion, const TResultRecord& Result)
{
	PostToCallbackQueue(Platform, TBackendResultCompletion<TResultRecord>(std::move(Completion), Result));
}

// The same with Result moved into the call: a result its owner lets go of (a model with texts and
// lists) is not copied.
template <typename TResultRecord>
void PostCallbackWithOneOf(IPlatformFrame& Platform, TCallable<void(const TResultRecord&)>&& Completion, TResultRecord&& Result)
{
	PostToCallbackQueue(Platform, TBackendResultCompletion<TResultRecord>(std::move(Completion), std::move(Result)));
}

// When Result says the request will be retried, posts a notice to the request's completion and
// returns true; otherwise posts nothing and returns false. The completion is held weakly: build
// the reference from the request's owner (TWeakRef's sub-object constructor), so a notice that
// runs after the owner is gone does nothing.
template <typename TResultRecord>
bool PostRetryNotice(IPlatformFrame& Platform, const TResultRecord& Result, const TWeakRef<TCallable<void(const TResultRecord&)>>& Completion)
{
	const int32* Code = Result.Result.template GetIf<1>();
	if (!Code || *Code != CompletionResultCode::OperationWillRetry)
	{
		return false;
	}
	PostToCallbackQueue(Platform, TRetryNotice<TResultRecord>(Completion));
	return true;
}

// A new id for an internal event type; never 0. Use GetListenerEventTypeId.
uint64 NewListenerEventTypeId();

// The id of an internal event type: taken once per process, on first use.
template <typename TEvent>
uint64 GetListenerEventTypeId()
{
	static const uint64 Id = NewListenerEventTypeId();
	return Id;
}

// Hands the event to the listeners of its type on the platform's listener registry and returns
// how many were called; 0 when the platform is gone or no one listens.
template <typename TEvent>
int32 PublishListenerEvent(const TWeakRef<IPlatformFrame>& Platform, const TEvent& Event)
{
	TStrongPtr<IPlatformFrame> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return 0;
	}
	TStrongPtr<IListenerRegistry> Registry = Pinned->GetListenerRegistry();
	if (!Registry)
	{
		return 0;
	}
	TStrongPtr<IListenerList> List = Registry->FindListenerList(GetListenerEventTypeId<TEvent>());
	if (!List)
	{
		return 0;
	}
	return List->Dispatch(&Event);
}

// Forwards the request to the integrated platform in charge of it; the completion then arrives
// when that platform completes it. With no integrated platform in charge, or one that takes no
// requests, Completion is called at once, inside this call, with Success.
void ForwardToIntegratedPlatform(IPlatformFrame& Platform, const FIntegratedPlatformRequest& Source, uint64 Argument, TCallable<void(int32)>&& Completion);
