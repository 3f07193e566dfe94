// FOutputDevice: the base of everything that receives log lines (the log hub, the debug and error
// devices, the application's log device). A device that answers AcceptsAnyThread false is called
// only on the hub's master thread, or by the thread that flushes the hub; one that answers true
// must accept concurrent calls from any thread.
#pragma once

#include "CoreTypes.h"
#include "Logging/LogVerbosity.h"
#include "Misc/InternedName.h"

class FOutputDevice
{
public:
	virtual ~FOutputDevice() = default;

	virtual void Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category) = 0;
	// Time is in seconds since the process started; -1 means now. By default the time is dropped.
	virtual void SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time);
	virtual void Flush() {}
	virtual void TearDown() {}
	// Whether lines buffered from other threads reach this device in deliveries that are not forced.
	virtual bool AcceptsForcedFlush() const { return false; }
	virtual bool AcceptsAnyThread() const { return false; }

	// Serialize with the calling thread's log context (verbosity Log, category None unless changed).
	void Log(const TCHAR* Text);
	// The same for a UTF-16 printf pattern, formatted as log lines are; a line that cannot be
	// formatted for want of memory is dropped.
	void LogFormatted(const TCHAR* Pattern, ...);
};

// The per-thread log context that Log and LogFormatted hand to the device.
struct FThreadLogContext
{
	int32 Verbosity = static_cast<int32>(EVerbosity::Log);
	FInternedName Category;

	static void OnThreadExit(FThreadLogContext&) {}

	// The calling thread's context, made on first use; null only when no thread-local key exists.
	static FThreadLogContext* Get();
};
