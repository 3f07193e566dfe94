/*
 * Wraps a task in a counter, then runs it at once, posts it to the platform's completion queue or
 * hands it to the library's signalling thread, as the policy bits say. Init builds the state that
 * holds the platform and both counters; without that state both invoke calls drop their task
 * uncounted. Shutdown releases the state, and its destructor logs the counts still above zero.
 */
#include "RTCAsyncDispatcher.h"

#include "Async/CompletionQueues.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "Platform/LibRtcPlatform.h"
#include "Platform/Platform.h"
#include "RTCPlatform.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Counts the task until it has run: a task destroyed without running leaves its count raised,
// which the shutdown report shows.
FRTCAsyncTask Counted(const TStrongPtr<FRTCAsyncDispatcher::FCounter>& Counter, FRTCAsyncTask Task)
{
	// Raised on the calling thread before the task is posted, so a task still waiting in a queue
	// is already counted. The wrapper owns the counter, so a task that runs after the state has
	// gone can still lower it.
	Counter->fetch_add(1);
	return FRTCAsyncTask([Counter, Task = std::move(Task)]() mutable {
		Task.Invoke();
		// Lowered only after the task returns, so one still running at shutdown is reported too.
		Counter->fetch_sub(1);
	});
}

void ExecuteOnMain(const TCHAR* Name, FRTCAsyncTask& Task)
{
	FTraceScope Scope("Zelk::Farlink::RTCAsyncDispatcherPrivate::FRTCAsyncDispatcherInvokeOnMainHelper::ExecuteTask");
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAsync ExecuteInvokeOnMain task. TaskName=[%s]", Name);
	Task.Invoke();
}

void ExecuteOnSignaling(const TCHAR* Name, FRTCAsyncTask& Task)
{
	FTraceScope Scope("Zelk::Farlink::RTCAsyncDispatcherPrivate::FRTCAsyncDispatcherInvokeOnSignalingHelper::ExecuteTask");
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAsync ExecuteInvokeOnSignaling task. TaskName=[%s]", Name);
	Task.Invoke();
}
} // namespace

FRTCAsyncDispatcher::FState::~FState()
{
	const uint64 Signaling = PendingOnSignaling ? PendingOnSignaling->load() : 0;
	if (Signaling != 0)
	{
		QNV_LOG(LogQNVRTC, Error, u"RTCAsync Shutdown has the several(%llu) number of undiscardable 'InvokeOnSignaling' tasks",
			static_cast<unsigned long long>(Signaling));
	}
	const uint64 Main = PendingOnMain ? PendingOnMain->load() : 0;
	if (Main != 0)
	{
		QNV_LOG(LogQNVRTC, Error, u"RTCAsync Shutdown has the several(%llu) number of undiscardable 'InvokeOnMain' tasks",
			static_cast<unsigned long long>(Main));
	}
}

bool FRTCAsyncDispatcher::Init(const TStrongPtr<IRTCPlatform>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FRTCAsyncDispatcher::Init");
	Platform = InPlatform;
	TStrongPtr<FState> Fresh = MakeStrong<FState>();
	Fresh->Platform = InPlatform;
	Fresh->PendingOnMain = MakeStrong<FCounter>(0);
	Fresh->PendingOnSignaling = MakeStrong<FCounter>(0);
	// Replacing an earlier state runs its destructor here, which reports that state's leftover
	// tasks; they go on lowering the old counters, not the new ones.
	State = std::move(Fresh);
	return true;
}

void FRTCAsyncDispatcher::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FRTCAsyncDispatcher::Shutdown");
	State.Reset();
	Platform = nullptr;
}

void FRTCAsyncDispatcher::InvokeOnMain(const TCHAR* Name, uint32 Policy, FRTCAsyncTask Task)
{
	FTraceScope Scope("Zelk::Farlink::RTCAsyncDispatcherPrivate::FRTCAsyncDispatcherInvokeOnMainHelper::Do");
	if (!State)
	{
		return;
	}
	// Policy 3 (Deferrable and Immediate) is counted; policy 5 (Deferrable and Discardable) is
	// not.
	if ((Policy & TInvokeOnThreadLaunch::Discardable) == 0)
	{
		Task = Counted(State->PendingOnMain, std::move(Task));
	}
	if ((Policy & TInvokeOnThreadLaunch::Immediate) != 0 && LibRtc::IsGameThread())
	{
		FTraceScope Direct("Zelk::Farlink::RTCAsyncDispatcherPrivate::FRTCAsyncDispatcherInvokeOnMainHelper::DoTaskDirectly");
		ExecuteOnMain(Name, Task);
		return;
	}
	// Reached when the task did not run in place. Policy 2 from another thread ends here: the task
	// is destroyed unrun and its count stays raised.
	if ((Policy & TInvokeOnThreadLaunch::Deferrable) == 0)
	{
		return;
	}
	FTraceScope Defer("Zelk::Farlink::RTCAsyncDispatcherPrivate::FRTCAsyncDispatcherInvokeOnMainHelper::DeferTaskExecutionOnMain");
	const TStrongPtr<IRTCPlatform> Wrapper = State->Platform.Acquire();
	const TStrongPtr<IPlatformInterface> SdkPlatform = Wrapper ? Wrapper->GetPlatform() : TStrongPtr<IPlatformInterface>();
	if (!SdkPlatform)
	{
		return;
	}
	// Name is captured as a bare pointer, so the text must outlive the queued task.
	SdkPlatform->GetTaskManager().GetCompletionQueues().Push(TCallable<void()>([Name, Task = std::move(Task)]() mutable { ExecuteOnMain(Name, Task); }));
}

void FRTCAsyncDispatcher::InvokeOnSignaling(const TCHAR* Name, uint32 Policy, FRTCAsyncTask Task)
{
	FTraceScope Scope("Zelk::Farlink::RTCAsyncDispatcherPrivate::FRTCAsyncDispatcherInvokeOnSignalingHelper::Do");
	if (!State)
	{
		return;
	}
	// Counted whatever the policy, and never run in place: the Immediate and Discardable bits
	// change nothing on this side.
	Task = Counted(State->PendingOnSignaling, std::move(Task));
	if ((Policy & TInvokeOnThreadLaunch::Deferrable) == 0)
	{
		return;
	}
	FTraceScope Defer("Zelk::Farlink::RTCAsyncDispatcherPrivate::FRTCAsyncDispatcherInvokeOnSignalingHelper::DeferTaskExecutionOnMain");
	if (!IsLibRtcUsable())
	{
		return;
	}
	LibRtc::GetPlatform()->InvokeOnThread(LibRtc::EThreadContext::Signaling,
		TCallable<void()>([Name, Task = std::move(Task)]() mutable { ExecuteOnSignaling(Name, Task); }));
}
} // namespace Zelk::Farlink
