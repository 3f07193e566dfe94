#include "Conferences/ConferenceTaskService.h"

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
}
} // namespace LibRtc
