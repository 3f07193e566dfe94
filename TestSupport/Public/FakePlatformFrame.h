// A stand-in for the platform frame as the core's completion, event and integrated-platform
// helpers see it: a task manager that drains its completion queues on demand, a listener
// registry of plain lists, and integrated platforms whose requests a test completes by hand.
// Owned through TStrongPtr (MakeStrong) so that weak references to it behave as to the real one.
#pragma once

#include "Async/PlatformFrame.h"
#include "CoreTypes.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <functional>
#include <map>
#include <vector>

class FFakeTaskManager final : public ITaskManager
{
public:
	FCompletionQueues& GetCompletionQueues() override { return Queues; }

	// One visit of the consumer, as the task manager makes it, without a budget: the queue that
	// FCompletionQueues::SelectQueueToDrain names is run dry. Returns how many ran.
	int32 DrainCompletions();

	FCompletionQueues Queues;
};

// Listeners of one event type, called in the order they were added.
template <typename TEvent>
class TFakeListenerList final : public IListenerList
{
public:
	int32 Dispatch(const void* Event) override
	{
		const TEvent& Typed = *static_cast<const TEvent*>(Event);
		int32 Called = 0;
		for (const std::function<void(const TEvent&)>& Listener : Listeners)
		{
			Listener(Typed);
			++Called;
		}
		return Called;
	}

	std::vector<std::function<void(const TEvent&)>> Listeners;
};

class FFakeListenerRegistry final : public IListenerRegistry
{
public:
	TStrongPtr<IListenerList> FindListenerList(uint64 EventTypeId) override;

	std::map<uint64, TStrongPtr<IListenerList>> Lists;
};

// Keeps every request it is given; the test completes them with Complete.
class FFakeIntegratedPlatformRequests final : public IIntegratedPlatformRequests
{
public:
	struct FSubmitted
	{
		FIntegratedPlatformRequest Request;
		uint64 Argument = 0;
		TCallable<void(int32)> OnComplete;
		uint32 Flags = 0;
	};

	void SubmitRequest(const FIntegratedPlatformRequest& Request, uint64 Argument, TCallable<void(int32)> OnComplete, uint32 Flags) override;

	// Calls the completion of request Index with the result code.
	void Complete(SIZE_T Index, int32 Result);

	std::vector<FSubmitted> Submitted;
};

class FFakeIntegratedPlatform final : public IIntegratedPlatform
{
public:
	TStrongPtr<IIntegratedPlatformRequests> GetRequestInterface() override { return Requests; }

	// Leave empty for an integrated platform that takes no requests.
	TStrongPtr<IIntegratedPlatformRequests> Requests;
};

class FFakePlatformFrame final : public IPlatformFrame
{
public:
	ITaskManager& GetTaskManager() override { return TaskManager; }
	TStrongPtr<IListenerRegistry> GetListenerRegistry() override { return ListenerRegistry; }
	TMaybe<uint64> FindIntegratedPlatformFor(const FIntegratedPlatformRequest& Source, uint64 Argument) override;
	TStrongPtr<IIntegratedPlatform> GetIntegratedPlatform(uint64 IntegratedPlatformId) override;

	FFakeTaskManager TaskManager;
	TStrongPtr<IListenerRegistry> ListenerRegistry;

	// What FindIntegratedPlatformFor answers, and what it was last asked.
	TMaybe<uint64> IntegratedPlatformInCharge;
	uint64 LastAskedSubject = 0;
	uint64 LastAskedArgument = 0;
	// Integrated platforms by id; the id GetIntegratedPlatform was last asked for.
	std::map<uint64, TStrongPtr<IIntegratedPlatform>> IntegratedPlatforms;
	TMaybe<uint64> LastIntegratedPlatformId;
};
