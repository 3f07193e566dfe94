#include "HttpRetryDelay.h"

#include "Misc/CalendarTime.h"
#include "String/GenericWidePlatformString.h"

#include <cmath>

namespace
{
	// In double: a far-off date saturates to the ends of the tick range, and the difference of two
	// such 64-bit values could overflow.
	double SecondsBetween(int64 FromTicks, int64 ToTicks)
	{
		return (static_cast<double>(ToTicks) - static_cast<double>(FromTicks))
			/ static_cast<double>(FCalendarTime::TicksPerSecond);
	}
} // namespace

TMaybe<double> ServerRetryDelaySeconds(const FString& RetryAfter, const FString& RateLimitReset, int64 UtcNowTicks)
{
	if (!RetryAfter.IsEmpty())
	{
		if (RetryAfter.IsNumeric())
		{
			const double Seconds = FGenericWidePlatformString::ToFloat(*RetryAfter);
			if (std::isnan(Seconds))
			{
				return TMaybe<double>();
			}
			return Seconds;
		}
		int64 DateTicks = 0;
		if (FCalendarTime::ParseHttpDate(RetryAfter, DateTicks))
		{
			return SecondsBetween(UtcNowTicks, DateTicks);
		}
		return TMaybe<double>();
	}
	if (!RateLimitReset.IsEmpty())
	{
		const int64 UnixSeconds = FGenericWidePlatformString::ToInt64(*RateLimitReset);
		return SecondsBetween(UtcNowTicks, DateTimeFromUnixSeconds(UnixSeconds).GetTicks());
	}
	return TMaybe<double>();
}
