// The telemetry heartbeat's grid: when a tick brings a heartbeat, where the grid stands after it
// (a late tick brings one heartbeat, not one per missed interval), and the interval's floor.
#include "Telemetry/TelemetryClient.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;

TEST(TelemetryHeartbeatGrid, ATickIsDueOnlyPastTheIntervalAndMovesTheGridByWholeIntervals)
{
	struct FRow
	{
		const char* Label;
		double Last;
		double Interval;
		double Now;
		bool bDue;
		double LastAfter;
	};
	const FRow Rows[] = {
		{"before the interval", 0.0, 60.0, 59.0, false, 0.0},
		{"exactly one interval is not past it", 0.0, 60.0, 60.0, false, 0.0},
		{"just past one interval", 0.0, 60.0, 60.5, true, 60.0},
		{"a tick 250 s late", 0.0, 60.0, 250.0, true, 240.0},
		{"a tick on a later grid line", 1000.0, 60.0, 1120.0, true, 1120.0},
		{"the floor interval", 10.0, 0.25, 10.8, true, 10.75},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Label);
		double Last = Row.Last;
		EXPECT_EQ(AdvanceHeartbeatGrid(Last, Row.Interval, Row.Now), Row.bDue);
		EXPECT_DOUBLE_EQ(Last, Row.LastAfter);
	}
}

TEST(TelemetryHeartbeatGrid, TheIntervalNeverGoesBelowATenthOfASecond)
{
	const double Rows[][2] = {{0.01, 0.1}, {0.0, 0.1}, {-5.0, 0.1}, {0.1, 0.1}, {0.5, 0.5}, {60.0, 60.0}};
	for (const auto& Row : Rows)
	{
		EXPECT_DOUBLE_EQ(ClampHeartbeatInterval(Row[0]), Row[1]) << Row[0];
	}
}
