// The engine side of the real-time library: loads the engine modules it needs, applies the
// options of Init to the library settings and puts them back at Shutdown, and reads the clock that
// measures the sessions' ticks. Game thread.
#pragma once

#include "CoreTypes.h"
#include "Logging/Logger.h"
#include "Platform/PlatformInitOptions.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FCoreAdapter
{
public:
	explicit FCoreAdapter(TStrongPtr<FLogger> InLogger);
	virtual ~FCoreAdapter();

	// Loads the "WebSockets" engine module; answers true.
	virtual bool StartCore();
	// Copies a set IceServerUrl into the library settings.
	virtual void ApplyOptions(const FPlatformInitOptions& Options);
	// Puts the built-in ICE server URL back.
	virtual void ResetOptions();
	// The core's monotonic clock in seconds (MonotonicSeconds), or the clock a test set.
	virtual double GetCurrentTime();
	virtual void StopCore();

	// Test seams: a clock of the test's own (an empty callable restores the core's), and a
	// StartCore that answers false once.
	void SetClockForTesting(TCallable<double()> InClock) { Clock = std::move(InClock); }
	void FailNextStartForTesting() { bFailNextStart = true; }

private:
	// Only kept alive: the log object reaches the logger through the registry.
	TStrongPtr<FLogger> Logger;
	TCallable<double()> Clock;
	bool bFailNextStart = false;
};
} // namespace LibRtc
