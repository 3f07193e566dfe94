// Runs a scenario in a freshly started copy of the test program (gtest's "threadsafe" death-test
// style re-executes the binary), for state a process has once: the account-id registry, the log
// bridge, the library's initialisation. The scenario returns its mismatches, one line each; the
// test fails when there are any, and gtest prints them from the child's stderr.
#pragma once

#include <string>

// Collects the failed expectations of a scenario that runs outside gtest's reach.
struct FMismatches
{
	std::string Lines;

	void Expect(bool bHeld, const char* What)
	{
		if (!bHeld)
		{
			Lines += What;
			Lines += '\n';
		}
	}
};

// Must be called from a TEST body (it expands gtest's EXPECT_EXIT).
void ExpectInFreshProcess(std::string (*Scenario)());
