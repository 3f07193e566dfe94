// The queued named tasks of every conference, run per session at the end of the session's tick.
// Until the conference layer brings the queue, a session's tick finds nothing to run here.
// Game thread only.
#pragma once

#include "Conferences/ConferenceStorage.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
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
