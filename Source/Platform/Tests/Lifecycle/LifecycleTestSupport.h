// Shared pieces of the lifecycle tests. QNV_Initialize works once per process, so each scenario
// runs in a child process of its own (EXPECT_SCENARIO): a fresh copy of the test program that runs
// only that scenario and exits with 1 when any expectation in it failed. The parent test process
// never initialises the library, so the program passes whether each test runs alone or all run
// in one process.
#pragma once

#include "ScenarioProcess.h"
#include "SdkLifecycle.h"
#include "String/CharConversion.h"
#include "String/FString.h"
#include "TestPlatformOptions.h"
#include "TestText.h"
#include "qnv_init.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

// A settings file of the test's own, in the test's scratch directory, for QNV_CONFIG_FILE.
inline std::string WriteSettingsFile(const std::string& Name, const std::string& Text)
{
	const char* Directory = std::getenv("QNV_TEST_TMP");
	const std::string Path = std::string(Directory ? Directory : "/tmp") + "/" + Name + "-" + std::to_string(getpid()) + ".ini";
	std::ofstream(Path) << Text;
	return Path;
}

// For a scenario whose platforms release with their configuration fetch still pending (nothing
// answers at the addresses these tests use) and that checks nothing of the release's wait for it:
// a settings file that takes the wait away, where the shipped 2 s would pass asleep in each release.
// Before QNV_Initialize, which reads the file.
inline void UseNoShutdownWaitSettings()
{
	const std::string Path = WriteSettingsFile("no-shutdown-wait", "[DEVERE]\nShutdownTimeoutSec=0\n");
	ASSERT_EQ(setenv("QNV_CONFIG_FILE", Path.c_str(), 1), 0);
}

inline Zelk::Farlink::ESdkLifecycle LifecycleState()
{
	return Zelk::Farlink::GetSdkLifecycleState().State.load();
}

// The application's hooks as a test program gives them: each call is written into one event list
// ("begin <scope>", "end <scope>", "started <id> <name>", "ended <id>"), from any thread.
struct FHookRecorder
{
	static std::vector<std::string> Events()
	{
		std::lock_guard<std::mutex> Lock(Mutex());
		return List();
	}
	static void Clear()
	{
		std::lock_guard<std::mutex> Lock(Mutex());
		List().clear();
	}

	static void QNV_CALL BeginScope(const char* Name) { Record("begin " + std::string(Name)); }
	static void QNV_CALL EndScope(const char* Name) { Record("end " + std::string(Name)); }
	static void QNV_CALL ThreadStarted(uint32_t ThreadId, const char* Name)
	{
		Record("started " + std::to_string(ThreadId) + " " + Name);
	}
	static void QNV_CALL ThreadEnded(uint32_t ThreadId) { Record("ended " + std::to_string(ThreadId)); }

private:
	static std::mutex& Mutex()
	{
		static std::mutex Instance;
		return Instance;
	}
	static std::vector<std::string>& List()
	{
		static std::vector<std::string> Instance;
		return Instance;
	}
	static void Record(std::string Event)
	{
		std::lock_guard<std::mutex> Lock(Mutex());
		List().push_back(std::move(Event));
	}
};

// Reserved options carrying every hook of the recorder.
struct FAllHooks
{
	QNV_InitTraceHooks Hooks{2, &FHookRecorder::BeginScope, &FHookRecorder::EndScope, &FHookRecorder::ThreadStarted,
		&FHookRecorder::ThreadEnded};
	QNV_InitReservedOptions Reserved{2, QNV_CL_C, &Hooks};
};
