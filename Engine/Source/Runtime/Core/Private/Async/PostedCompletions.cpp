/*
 * Carries completions to the platform's callback queue, numbers listener event types, and passes
 * requests on to an integrated platform. The id counter is the only state kept here; the queue
 * belongs to the platform's task manager.
 */
#include "Async/PostedCompletions.h"

#include <atomic>

void PostToCallbackQueue(IPlatformFrame& Platform, TCallable<void()>&& Callback)
{
	Platform.GetTaskManager().GetCompletionQueues().Push(std::move(Callback));
}

void PostCallbackWithResult(IPlatformFrame& Platform, TCallable<void(int32)>&& Completion, int32 Result)
{
	PostToCallbackQueue(Platform, FResultCodeCompletion(std::move(Completion), Result));
}

namespace
{
	std::atomic<uint64> GListenerEventTypeCounter{0};
}

uint64 NewListenerEventTypeId()
{
	uint64 Id = GListenerEventTypeCounter.fetch_add(1, std::memory_order_seq_cst) + 1;
	// Only a wrapped counter gives 0, which is skipped: the id after 2^64 - 1 is 1.
	if (Id == 0)
	{
		Id = GListenerEventTypeCounter.fetch_add(1, std::memory_order_seq_cst) + 1;
	}
	return Id;
}

void ForwardToIntegratedPlatform(IPlatformFrame& Platform, const FIntegratedPlatformRequest& Source, uint64 Argument, TCallable<void(int32)>&& Completion)
{
	const TMaybe<uint64> InCharge = Platform.FindIntegratedPlatformFor(Source, Argument);
	TStrongPtr<IIntegratedPlatform> Integrated = Platform.GetIntegratedPlatform(InCharge.HasValue() ? InCharge.Get() : 0);
	TStrongPtr<IIntegratedPlatformRequests> Requests;
	if (Integrated)
	{
		Requests = Integrated->GetRequestInterface();
	}
	if (Requests)
	{
		FIntegratedPlatformRequest Forwarded;
		Forwarded.Subject = Source.Subject;
		// All three alternatives are uint64, so the index rather than the type picks the third.
		Forwarded.Route = TOneOf<uint64, uint64, uint64>(TOneOfIndex<2>{});
		Requests->SubmitRequest(Forwarded, Argument, FResultAdapter(std::move(Completion)), 0);
	}
	else
	{
		// Without a request interface the completion runs right here, before this call returns.
		Completion.Invoke(CompletionResultCode::Success);
	}
}
