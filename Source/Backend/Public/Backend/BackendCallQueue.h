// Where a service's API call that acts for a logged-in product user, or for the client itself on a
// dedicated server, queues its backend task, and the checks such a call makes last before it makes
// the task. The caller checks the user first (with Connect), as its refusal names the call's own
// field. Ticking thread only.
#pragma once

#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
// The component's rate limiter for OperationName (one token), then the platform's task manager. A
// refusal goes to Refuse (Result, Kind): QNV_TooManyRequests as a throttled use, or
// QNV_UnexpectedError as a failure when there is no task manager; the answer is then null.
template <typename ComponentType, typename RefuseType>
FTaskManager* TaskManagerForCall(
	ComponentType& Component, const TStrongPtr<IPlatformInterface>& Platform, const TCHAR* OperationName, RefuseType&& Refuse)
{
	if (!Component.CheckThrottle(FString(OperationName), 1, true))
	{
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return nullptr;
	}
	FTaskManager* Tasks = TaskManagerOf(Platform);
	if (!Tasks)
	{
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
	}
	return Tasks;
}

// Queues Task with the client's own authentication when bClientAuth (a dedicated server, or a call
// made for no user), else behind UserId's product-user authentication.
inline void AddUserOrServerTask(FTaskManager& Tasks, bool bClientAuth, QNV_ProductUserId UserId, const TStrongPtr<FBackendTask>& Task)
{
	if (bClientAuth)
	{
		Tasks.AddClientAuthTask(Task);
	}
	else
	{
		Tasks.AddProductUserAuthTask(UserId, Task);
	}
}
} // namespace Zelk::Farlink
