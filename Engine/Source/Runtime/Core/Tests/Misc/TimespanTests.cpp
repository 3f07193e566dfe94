/*
 * Pins the text form of a tick count at its edges: zero, fractions of a millisecond, the step to a
 * full day, and both ends of int64.
 */
#include "Misc/Timespan.h"

#include "Misc/CalendarTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(TimespanText, DaysAppearFromOneDayOnAndTheSignIsAlwaysWritten)
{
	constexpr int64 Day = FCalendarTime::TicksPerDay;
	constexpr int64 Hour = FCalendarTime::TicksPerHour;
	constexpr int64 Minute = FCalendarTime::TicksPerMinute;
	constexpr int64 Second = FCalendarTime::TicksPerSecond;
	constexpr int64 Millisecond = FCalendarTime::TicksPerMillisecond;
	struct FCase
	{
		int64 Ticks;
		const char16_t* Expected;
	};
	// Ticks below a millisecond are cut off, not rounded. LLONG_MIN has no positive counterpart,
	// so the formatter cannot simply negate it; it prints the same digits as LLONG_MAX because the
	// two magnitudes differ by one tick.
	const FCase Cases[] = {
		{0, u"+00:00:00.000"},
		{Millisecond - 1, u"+00:00:00.000"},
		{Millisecond, u"+00:00:00.001"},
		{-Millisecond, u"-00:00:00.001"},
		{Day - Millisecond, u"+23:59:59.999"},
		{Day, u"+1.00:00:00.000"},
		{Day + 2 * Hour + 3 * Minute + 4 * Second + 5 * Millisecond, u"+1.02:03:04.005"},
		{-(Day + 2 * Hour + 3 * Minute + 4 * Second + 5 * Millisecond), u"-1.02:03:04.005"},
		{-(Day - Millisecond), u"-23:59:59.999"},
		{123 * Day + 45 * Minute, u"+123.00:45:00.000"},
		{LLONG_MAX, u"+10675199.02:48:05.477"},
		{LLONG_MIN, u"-10675199.02:48:05.477"},
	};
	for (const FCase& Case : Cases)
	{
		const FString Text = TimespanToString(Case.Ticks);
		EXPECT_EQ(std::u16string(*Text, static_cast<SIZE_T>(Text.Len())), Case.Expected) << Case.Ticks;
	}
}
