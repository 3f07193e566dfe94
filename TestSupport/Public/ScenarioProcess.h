// Runs a test's scenario in a child process of its own (EXPECT_SCENARIO): a fresh copy of the test
// program that runs only that test and exits with 1 when any expectation of the scenario failed.
// For state a process has once (the library's initialisation, a module's thread, an installed
// allocator) and for measurements of the whole process that earlier tests must not disturb.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

// Children start as new programs rather than forks: some scenarios start threads. Set once the
// framework has read its flags, which a static initialiser may not touch yet.
class FThreadsafeDeathTests : public ::testing::Environment
{
public:
	void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

inline ::testing::Environment* const GThreadsafeDeathTests =
	::testing::AddGlobalTestEnvironment(new FThreadsafeDeathTests);

// In the child, failures go to stderr, which the parent shows with the child's exit status. The
// framework forwards no events to listeners inside a death-test child, so the scenario's results
// are intercepted (on every thread) and written out here.
[[noreturn]] inline void RunScenarioAndExit(const std::function<void()>& Scenario)
{
	::testing::TestPartResultArray Results;
	{
		const ::testing::ScopedFakeTestPartResultReporter Reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,
			&Results);
		Scenario();
	}
	bool bFailed = ::testing::Test::HasFailure();
	for (int Index = 0; Index < Results.size(); ++Index)
	{
		const ::testing::TestPartResult& Result = Results.GetTestPartResult(Index);
		if (Result.failed())
		{
			bFailed = true;
			std::fprintf(stderr, "%s:%d: %s\n", Result.file_name() ? Result.file_name() : "?", Result.line_number(), Result.message());
		}
	}
	std::fflush(stdout);
	std::fflush(stderr);
	std::exit(bFailed ? 1 : 0);
}

#define EXPECT_SCENARIO(...) EXPECT_EXIT(RunScenarioAndExit(__VA_ARGS__), ::testing::ExitedWithCode(0), "")
