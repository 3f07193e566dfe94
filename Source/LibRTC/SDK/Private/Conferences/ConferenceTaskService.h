// The queued named tasks of every conference, run per session at the end of the session's tick, so
// that every change of a conference happens on the game thread in the order the calls were made.
// Game thread only.
#pragma once

#include "Conferences/ConferenceStorage.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
// What a task body answers: finished (dropped), postponed by a migration (queued again, logged);
// any other value queues it again.
inline constexpr int32 FinishedTaskResult = 2;
inline constexpr int32 PostponedTaskResult = 0;

class FConferenceTaskService
{
public:
	explicit FConferenceTaskService(TStrongPtr<FConferenceStorage> InStorage);
	virtual ~FConferenceTaskService() = default;

	// Runs the queued tasks of the session's conferences.
	virtual void ProcessTasks(uint64 SessionId);

	// Test seam: told of every session whose tasks are processed.
	TCallable<void(uint64)> OnProcessTasksForTesting;

private:
	TStrongPtr<FConferenceStorage> Storage;
};

template <>
void BuildService<FConferenceTaskService>(TStrongPtr<FConferenceTaskService>& Slot);
} // namespace LibRtc
