/*
 * Fakes for the platform frame that leave timing to the test: queued completions run when
 * DrainCompletions is called, and submitted requests wait until Complete delivers a result.
 * Lookups by an unknown id give an empty pointer, and the frame remembers what it was last asked.
 */
#include "FakePlatformFrame.h"

#include <atomic>
#include <utility>

int32 FFakeTaskManager::DrainCompletions()
{
	// The queue is chosen once, so a call drains a single queue.
	FCallbackQueue& Queue = Queues.GetQueue(Queues.SelectQueueToDrain());
	int32 Ran = 0;
	while (Queue.ConsumeOne())
	{
		++Ran;
	}
	return Ran;
}

TStrongPtr<IListenerList> FFakeListenerRegistry::FindListenerList(uint64 EventTypeId)
{
	auto Found = Lists.find(EventTypeId);
	return Found != Lists.end() ? Found->second : TStrongPtr<IListenerList>();
}

void FFakeIntegratedPlatformRequests::SubmitRequest(const FIntegratedPlatformRequest& Request, uint64 Argument, TCallable<void(int32)> OnComplete, uint32 Flags)
{
	Submitted.push_back(FSubmitted{Request, Argument, std::move(OnComplete), Flags});
}

void FFakeIntegratedPlatformRequests::Complete(SIZE_T Index, int32 Result)
{
	// Index follows the order of submission and must be below Submitted.size(). The entry stays in
	// the list, so later indexes do not shift.
	Submitted[Index].OnComplete.Invoke(Result);
}

TMaybe<uint64> FFakePlatformFrame::FindIntegratedPlatformFor(const FIntegratedPlatformRequest& Source, uint64 Argument)
{
	LastAskedSubject = Source.Subject;
	LastAskedArgument = Argument;
	return IntegratedPlatformInCharge;
}

TStrongPtr<IIntegratedPlatform> FFakePlatformFrame::GetIntegratedPlatform(uint64 IntegratedPlatformId)
{
	LastIntegratedPlatformId = IntegratedPlatformId;
	auto Found = IntegratedPlatforms.find(IntegratedPlatformId);
	return Found != IntegratedPlatforms.end() ? Found->second : TStrongPtr<IIntegratedPlatform>();
}
