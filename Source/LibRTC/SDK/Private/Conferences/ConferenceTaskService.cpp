/*
 * Runs the work that has been queued on conferences, one session at a time. ProcessTasks walks the
 * conferences held in the shared storage, takes each matching conference's queue away, runs the
 * tasks in order, and puts back those that have not finished. The tasks themselves are queued
 * elsewhere, for example by FConnectionManager, and reach this code through the conference record.
 */
#include "Conferences/ConferenceTaskService.h"

#include "Logging/LibRtcLog.h"
#include "Migration/MigrationSnapshot.h"

#include <utility>

namespace LibRtc
{
template <>
void BuildService<FConferenceTaskService>(TStrongPtr<FConferenceTaskService>& Slot)
{
	Slot = MakeStrong<FConferenceTaskService>(GetService<FConferenceStorage>());
}

FConferenceTaskService::FConferenceTaskService(TStrongPtr<FConferenceStorage> InStorage)
	: Storage(std::move(InStorage))
{
}

void FConferenceTaskService::ProcessTasks(uint64 SessionId)
{
	if (OnProcessTasksForTesting.IsSet())
	{
		OnProcessTasksForTesting.Invoke(SessionId);
	}
	// The loop variable is a strong pointer of its own, so the conference outlives a task that
	// deletes it from the storage.
	for (TStrongPtr<FConference> Conference : Storage->GetConferences())
	{
		if (Conference->SessionId != SessionId)
		{
			continue;
		}
		// A migration into this conference is still running: its work waits untouched.
		if (Conference->MigrationSnapshot && Conference->MigrationSnapshot->OldConference)
		{
			continue;
		}
		// Tasks queued by the tasks themselves land in the emptied queue and wait for the next tick.
		FNamedTaskArray Running = std::move(Conference->Tasks);
		Conference->Tasks = FNamedTaskArray();
		if (Running.Num() == 0)
		{
			continue;
		}
		const FString& Name = Conference->Settings.Name;
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"ConferenceTaskService. Conference {0} - Tasks to process: {1}", Name,
			Running.Num());
		int32 Finished = 0;
		int32 Recurring = 0;
		for (FConferenceTask& Task : Running)
		{
			LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"ConferenceTaskService. Conference {0} - Execute task: {1}",
				Name, Task.Name);
			Task.LastResult = Task.Body.Invoke(Conference);
			if (Task.LastResult == FinishedTaskResult)
			{
				++Finished;
				continue;
			}
			if (Task.LastResult == PostponedTaskResult)
			{
				LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core,
					u"Conference {0} - Task {1} was postponed (due with migration process)", Name, Task.Name);
			}
			++Recurring;
			// Queued again after its body ran, so a task goes behind whatever it queued itself:
			// with A and B queued, if A adds C and recurs while B finishes, the next tick sees C,
			// then A.
			Conference->Tasks.Add(std::move(Task));
		}
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core,
			u"ConferenceTaskService. Conference {0} - Finished tasks: {1}, recurring: {2}", Name, Finished, Recurring);
	}
}
} // namespace LibRtc
