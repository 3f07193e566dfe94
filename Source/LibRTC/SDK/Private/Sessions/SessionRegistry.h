// The tick service of every open session of the library, by the caller's 64-bit session id. The
// platform opens and closes sessions on the game thread; any thread may look a session's service
// up (an unknown id gets the null service, which holds and runs nothing).
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/ReadWriteLock.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "Sessions/TickService.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FSessionRegistry
{
public:
	FSessionRegistry();
	virtual ~FSessionRegistry();

	// Creates and starts the session's tick service. 1003 when the id is already open (the first
	// service stays), 0x7fffffff when the new service refuses to start, else 0.
	virtual EResultCode InitSession(uint64 SessionId);
	// Stops and forgets the session's service: 0, or 0x7fffffff for an id that is not open.
	virtual EResultCode ShutdownSession(uint64 SessionId);
	// The session's service, or the null service for an id that is not open.
	virtual TStrongPtr<ITickService> GetTickService(uint64 SessionId);

	// Test seam: the next service made by InitSession refuses to start.
	void FailNextStartForTesting() { bFailNextStart = true; }

private:
	THashMap<uint64, TStrongPtr<ITickService>> Sessions;
	FReadWriteLock Lock;
	TStrongPtr<ITickService> NullTickService;
	bool bFailNextStart = false;
};

template <>
void BuildService<FSessionRegistry>(TStrongPtr<FSessionRegistry>& Slot);
} // namespace LibRtc
