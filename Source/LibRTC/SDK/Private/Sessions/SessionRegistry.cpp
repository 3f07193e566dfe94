/*
 * Guards one map from session id to tick service with a read-write lock: opening and closing take
 * the write side, lookups share the read side. A lookup hands out a strong pointer, so a caller
 * may still hold a service after its session closed. Stop then makes that service refuse new
 * events.
 */
#include "Sessions/SessionRegistry.h"

namespace LibRtc
{
namespace
{
// Holds a read-write lock for a scope, either side.
class FScopedReadWriteLock
{
public:
	FScopedReadWriteLock(FReadWriteLock& InLock, bool bWrite)
		: Lock(InLock)
	{
		bWrite ? Lock.WriteLock() : Lock.ReadLock();
	}
	~FScopedReadWriteLock() { Lock.Unlock(); }
	FScopedReadWriteLock(const FScopedReadWriteLock&) = delete;
	FScopedReadWriteLock& operator=(const FScopedReadWriteLock&) = delete;

private:
	FReadWriteLock& Lock;
};
} // namespace

template <>
void BuildService<FSessionRegistry>(TStrongPtr<FSessionRegistry>& Slot)
{
	Slot = MakeStrong<FSessionRegistry>();
}

FSessionRegistry::FSessionRegistry()
	: NullTickService(MakeStrong<FNullTickService>())
{
}

FSessionRegistry::~FSessionRegistry() = default;

EResultCode FSessionRegistry::InitSession(uint64 SessionId)
{
	FScopedReadWriteLock Scope(Lock, true);
	if (Sessions.Contains(SessionId))
	{
		return EResultCode::AlreadyInitialized;
	}
	TStrongPtr<ITickService> Service = MakeStrong<FTickService>();
	// Used up by the first call that gets past the duplicate check, so it fails one start; a call
	// for an open id leaves it set.
	const bool bFail = bFailNextStart;
	bFailNextStart = false;
	if (bFail || !Service->Start())
	{
		return EResultCode::UnexpectedError;
	}
	Sessions.Put(SessionId, std::move(Service));
	return EResultCode::Success;
}

EResultCode FSessionRegistry::ShutdownSession(uint64 SessionId)
{
	TStrongPtr<ITickService> Service;
	{
		FScopedReadWriteLock Scope(Lock, true);
		TStrongPtr<ITickService>* Found = Sessions.Find(SessionId);
		if (!Found)
		{
			return EResultCode::UnexpectedError;
		}
		// Moved out first, so the service outlives its map entry and can be stopped after the lock
		// is released.
		Service = std::move(*Found);
		Sessions.Remove(SessionId);
	}
	// Stopped outside the lock: dropping the events runs their owners' destructors, which may look
	// a session up again.
	Service->Stop();
	return EResultCode::Success;
}

TStrongPtr<ITickService> FSessionRegistry::GetTickService(uint64 SessionId)
{
	FScopedReadWriteLock Scope(Lock, false);
	const TStrongPtr<ITickService>* Found = Sessions.Find(SessionId);
	return Found ? *Found : NullTickService;
}
} // namespace LibRtc
