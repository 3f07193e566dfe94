// The calendar clock on Linux: the real-time clock broken down by the C library as UTC or as the
// process's local time, kept to whole milliseconds.
#include "Misc/CalendarTime.h"

#include <time.h>

namespace
{
FCalendarTime ReadSystemClock(bool bLocalTime)
{
	timespec Now{};
	clock_gettime(CLOCK_REALTIME, &Now);
	tm Fields{};
	const time_t Seconds = Now.tv_sec;
	if (!(bLocalTime ? localtime_r(&Seconds, &Fields) : gmtime_r(&Seconds, &Fields)))
	{
		return FCalendarTime();
	}
	const int32 Microseconds = static_cast<int32>(Now.tv_nsec / 1000);
	return FCalendarTime(Fields.tm_year + 1900, Fields.tm_mon + 1, Fields.tm_mday, Fields.tm_hour, Fields.tm_min,
		Fields.tm_sec, Microseconds / 1000);
}
} // namespace

FCalendarTime FCalendarTime::UtcNow()
{
	return ReadSystemClock(false);
}

FCalendarTime FCalendarTime::Now()
{
	return ReadSystemClock(true);
}
