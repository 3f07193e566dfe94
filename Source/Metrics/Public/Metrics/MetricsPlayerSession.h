// FMetricsPlayerSession: one player the game announced to the metrics client, from a successful
// QNV_Metrics_BeginPlayerSession until the matching End. The client's table and the event-stream
// tasks that carry the player share it by TStrongPtr, so it outlives its removal from the table
// while a queued task still sends it. Ticking thread only, but for BackendSessionId, which the
// creation request's completion writes and the heartbeats read under Lock.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

#include <mutex>

namespace Zelk::Farlink
{
struct FMetricsPlayerSession
{
	// The account id's text: a registered account id's, or the game's own external id.
	FString AccountKey;
	FString DisplayName;
	int32 ControllerType = 0;
	FString ServerIp;
	FString GameSessionId;
	// Nothing fills it: the backend still expects the member, so it is sent empty.
	FString MachineId;

	// Empty until the backend answers the player's creation request; never cleared.
	FString GetBackendSessionId() const
	{
		const std::lock_guard<std::recursive_mutex> Guard(Lock);
		return BackendSessionId;
	}
	void SetBackendSessionId(const FString& Id)
	{
		const std::lock_guard<std::recursive_mutex> Guard(Lock);
		BackendSessionId = Id;
	}

private:
	FString BackendSessionId;
	mutable std::recursive_mutex Lock;
};
} // namespace Zelk::Farlink
