/*
 * Finds cached keys by id and keeps a running server clock in ticks. A response's date seeds the
 * clock, elapsed seconds move it on, and Unix seconds are read from it; AdvanceClock only adds, so
 * seed first.
 */
#include "JsonWebKeyCache.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/CalendarTime.h"

#include <cmath>

namespace Zelk::Farlink
{
// The result points into Keys and must not be held across a change to them.
const FCachedJsonWebKey* FJsonWebKeyCache::FindKey(const FString& KeyId) const
{
	for (const FCachedJsonWebKey& Key : Keys)
	{
		// FString equality ignores ASCII case; two empty texts are equal.
		if (Key.Kid == KeyId)
		{
			return &Key;
		}
	}
	return nullptr;
}

void FJsonWebKeyCache::SetServerTimeFromDate(const TMaybe<FString>& DateHeader)
{
	if (!DateHeader.HasValue())
	{
		QNV_LOG(LogQNVAuth, Warning, u"JWKS endpoint did not return server date, using local system time");
		ServerTime = FCalendarTime::UtcNow().GetTicks();
	}
	else if (!FCalendarTime::ParseHttpDate(DateHeader.Get(), ServerTime))
	{
		QNV_LOG(LogQNVAuth, Warning, u"Failed to parse response UTC time, using local system time");
		ServerTime = FCalendarTime::UtcNow().GetTicks();
	}
}

// Rounds to the nearest tick, halves upward: 2.5 ticks add 3, -2.5 add -2.
void FJsonWebKeyCache::AdvanceClock(double Seconds)
{
	ServerTime += static_cast<int64>(std::floor(Seconds * static_cast<double>(FCalendarTime::TicksPerSecond) + 0.5));
}

int64 FJsonWebKeyCache::GetServerUnixSeconds() const
{
	return (ServerTime - FCalendarTime::UnixEpoch.GetTicks()) / FCalendarTime::TicksPerSecond;
}

// Clamps before the cast because converting an out-of-range double is undefined. Fractions drop
// toward zero, so -1.5 gives -1; NaN becomes 1e11, as fmin returns its other argument.
int64 ClampedUnixSeconds(double Seconds)
{
	// About 3,000 years either side of the epoch: inside the calendar, far from int64's ends.
	constexpr double FarSeconds = 1.0e11;
	return static_cast<int64>(std::trunc(std::fmax(-FarSeconds, std::fmin(Seconds, FarSeconds))));
}

int64 UnixSecondsToTicks(int64 Seconds)
{
	return FCalendarTime::UnixEpoch.GetTicks() + Seconds * FCalendarTime::TicksPerSecond;
}
} // namespace Zelk::Farlink
