// Moves a named task of the RTC code to the game thread (the thread that ticks the platform and that
// the real-time library took as its game thread) or to the library's signalling thread. Each RTC
// client has one, owned by its FRTCPlatform. Tasks that may not be lost are counted until they run;
// the shutdown reports, at Error, how many never did.
//
// Threads: Init, Shutdown and the two Invoke calls on the game thread; a task runs on its side's
// thread and lowers its counter there (atomics).
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <atomic>

namespace Zelk::Farlink
{
class IRTCPlatform;

namespace TInvokeOnThreadLaunch
{
	// Bits of a launch policy.
	enum EPolicy : uint32
	{
		// The task may be posted to run later.
		Deferrable = 1,
		// The task may run inside the call when the caller is on the game thread.
		Immediate = 2,
		// The task may be lost: it is not counted (game-thread side only).
		Discardable = 4,
	};
} // namespace TInvokeOnThreadLaunch

enum class EInvokeAsyncModes : int32
{
	Main = 0,
	Signaling = 1,
};

using FRTCAsyncTask = TCallable<void()>;

class IRTCAsyncDispatcher
{
public:
	virtual ~IRTCAsyncDispatcher() = default;
	virtual bool Init(const TStrongPtr<IRTCPlatform>& InPlatform) = 0;
	virtual void Shutdown() = 0;
	// Name is a static text (log lines and trace scopes); the caller learns nothing of whether or
	// when the task ran.
	virtual void InvokeOnMain(const TCHAR* Name, uint32 Policy, FRTCAsyncTask Task) = 0;
	virtual void InvokeOnSignaling(const TCHAR* Name, uint32 Policy, FRTCAsyncTask Task) = 0;
};

class FRTCAsyncDispatcher final : public IRTCAsyncDispatcher
{
public:
	// Always true; a second Init starts from fresh counters.
	bool Init(const TStrongPtr<IRTCPlatform>& InPlatform) override;
	void Shutdown() override;
	void InvokeOnMain(const TCHAR* Name, uint32 Policy, FRTCAsyncTask Task) override;
	void InvokeOnSignaling(const TCHAR* Name, uint32 Policy, FRTCAsyncTask Task) override;

	using FCounter = std::atomic<uint64>;
	// Shared with the tasks in flight, which keep their counter alive; the last owner reports.
	struct FState
	{
		~FState();
		TWeakRef<IRTCPlatform> Platform;
		TStrongPtr<FCounter> PendingOnMain;
		TStrongPtr<FCounter> PendingOnSignaling;
	};

private:
	TWeakRef<IRTCPlatform> Platform;
	TStrongPtr<FState> State;
};
} // namespace Zelk::Farlink
