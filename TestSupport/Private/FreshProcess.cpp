/*
 * Runs a scenario in a death-test child process, which exits with 0 only when the scenario returns
 * no mismatches.
 */
#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

void ExpectInFreshProcess(std::string (*Scenario)())
{
	// This style runs the test binary anew for the child instead of only forking, so no state from
	// earlier tests carries over.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			const std::string Mismatches = Scenario();
			std::fputs(Mismatches.c_str(), stderr);
			std::_Exit(Mismatches.empty() ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
}
