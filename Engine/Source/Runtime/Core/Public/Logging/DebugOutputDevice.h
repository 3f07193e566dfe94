// The debug device: prints every line to the system log as
// "[YYYY.MM.DD-HH.MM.SS:mmm][frame]Category: Verbosity: text", the time stamp (UTC, and the frame
// counter modulo 1000) only while GLogTimestampsOn is set, the category only when it is not None
// and the verbosity only when it is not Log. Colour-control lines (verbosity 64) print nothing.
// Called on the hub's master thread (or the thread that flushes the hub).
#pragma once

#include "CoreTypes.h"
#include "Logging/OutputDevice.h"
#include "Misc/CalendarTime.h"

#include <atomic>

// Whether debug-device lines carry a time stamp; library initialisation turns it on.
extern std::atomic<bool> GLogTimestampsOn;
// The frame number shown in time stamps; the platform tick advances it once per tick.
extern std::atomic<uint64> GLogFrameCount;

// The clock of the time stamps: the current UTC time. Tests give a fixed one.
using FUtcClock = FCalendarTime (*)();

class FDebugOutputDevice : public FOutputDevice
{
public:
	explicit FDebugOutputDevice(FUtcClock InClock = &FCalendarTime::UtcNow)
		: Clock(InClock)
	{
	}

	void Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category) override;
	void SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time) override;
	bool AcceptsForcedFlush() const override { return true; }

private:
	FUtcClock Clock;
};
