/*
 * Formats a signed tick count as text, splitting its magnitude into days down to milliseconds by
 * division and remainder. Anything below a millisecond is cut off, not rounded.
 */
#include "Misc/Timespan.h"

#include "Misc/CalendarTime.h"

FString TimespanToString(int64 Ticks)
{
	// The magnitude as unsigned, so the most negative tick count has one too.
	const uint64 Magnitude = Ticks < 0 ? 0 - static_cast<uint64>(Ticks) : static_cast<uint64>(Ticks);
	const TCHAR* const Sign = Ticks < 0 ? u"-" : u"+";
	const int32 Days = static_cast<int32>(Magnitude / FCalendarTime::TicksPerDay);
	const int32 Hours = static_cast<int32>(Magnitude / FCalendarTime::TicksPerHour % 24);
	const int32 Minutes = static_cast<int32>(Magnitude / FCalendarTime::TicksPerMinute % 60);
	const int32 Seconds = static_cast<int32>(Magnitude / FCalendarTime::TicksPerSecond % 60);
	const int32 Milliseconds = static_cast<int32>(Magnitude / FCalendarTime::TicksPerMillisecond % 1000);
	// Days appear only when there are some: 26 hours gives +1.02:00:00.000, minus 90 seconds gives
	// -00:01:30.000, and zero gives +00:00:00.000.
	if (Days != 0)
	{
		return FString::Printf(u"%s%d.%02d:%02d:%02d.%03d", Sign, Days, Hours, Minutes, Seconds, Milliseconds);
	}
	return FString::Printf(u"%s%02d:%02d:%02d.%03d", Sign, Hours, Minutes, Seconds, Milliseconds);
}
