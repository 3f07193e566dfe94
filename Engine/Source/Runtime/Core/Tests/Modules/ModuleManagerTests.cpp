/*
 * Follows modules through registration, loading, shutdown and forgetting, using modules that write
 * each lifecycle call into an event list. Most of the tests use a manager owned by the fixture, so
 * loads and counts start from nothing; the last one uses the process-wide manager and can assume
 * no such clean state. Failures are checked twice, by the result code and by the lines that reach
 * the recording log device.
 */
#include "CapturedLogLines.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/OutputDeviceHub.h"
#include "Modules/ModuleManager.h"
#include "RecordingOutputDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using FEvents = std::vector<std::string>;

// Writes each call into a shared event list as "<call> <name>".
class FRecordingModule : public IEngineModule
{
public:
	// Events is held by reference, so the list must outlive the module, including the entry its
	// destructor writes.
	FRecordingModule(FEvents& InEvents, std::string InName, bool bInUnloadsAtExit = true)
		: Events(InEvents)
		, Name(std::move(InName))
		, bUnloadsAtExit(bInUnloadsAtExit)
	{
	}
	~FRecordingModule() override { Events.push_back("destroy " + Name); }

	void OnStartup() override { Events.push_back("startup " + Name); }
	void OnBeforeUnload() override { Events.push_back("beforeunload " + Name); }
	void OnShutdown() override { Events.push_back("shutdown " + Name); }
	bool UnloadsAtExit() const override { return bUnloadsAtExit; }

private:
	FEvents& Events;
	std::string Name;
	bool bUnloadsAtExit;
};

FInternedName Name(const char* Text)
{
	return FInternedName::FromAnsi(Text);
}

// Widens each char on its own, which gives the right text for ASCII only.
std::u16string Utf16(const std::string& Text)
{
	return std::u16string(Text.begin(), Text.end());
}

// A manager of the test's own, a recording log device on the master thread, and an event list.
class ModuleManagerTest : public ::testing::Test
{
protected:
	// Declared before the manager, which destroys its modules into them.
	FEvents Events;
	// Counts runs of the initializer, which tells a newly made module from one that was returned
	// again.
	int Created = 0;
	FModuleManager Manager;
	FRecordingOutputDevice Device;

	void SetUp() override
	{
		FOutputDeviceHub::Get().MakeCallingThreadMaster();
		// Must come before the device is added, or lines still queued from earlier code could
		// reach it and upset the exact line comparisons.
		DiscardPendingLogLines();
		FOutputDeviceHub::Get().AddOutputDevice(&Device);
	}
	// Device is destroyed before Manager because it is declared later, so the hub has to drop its
	// pointer here, before either goes.
	void TearDown() override { FOutputDeviceHub::Get().RemoveOutputDevice(&Device); }

	void AddRecordingModule(const char* ModuleName, bool bUnloadsAtExit = true)
	{
		FModuleInitializer Initializer;
		// Captures the pointer to the name and not a copy, so the text must last until the module
		// is loaded; the callers pass string literals.
		Initializer.BindLambda([this, ModuleName, bUnloadsAtExit]() -> IEngineModule* {
			++Created;
			return new FRecordingModule(Events, ModuleName, bUnloadsAtExit);
		});
		Manager.AddModuleInitializer(FDeferredName(ModuleName), Initializer);
	}

	std::vector<std::u16string> ModuleManagerLines() const
	{
		std::vector<std::u16string> Result;
		for (const FRecordingOutputDevice::FLine& Line : Device.Lines())
		{
			// The device also receives lines from other channels; dropping them lets the tests
			// compare the whole list.
			if (Line.Category == LogModuleManager.GetName())
			{
				Result.push_back(Line.Text);
			}
		}
		return Result;
	}
};

TEST_F(ModuleManagerTest, LoadingTwiceCreatesAndStartsTheModuleOnce)
{
	AddRecordingModule("Alpha");
	std::vector<int32> Reasons;
	FOnModulesChanged::FDelegate Listener;
	Listener.BindLambda([&Reasons](FInternedName Changed, int32 Reason) {
		EXPECT_EQ(Changed, Name("Alpha"));
		Reasons.push_back(Reason);
	});
	Manager.OnModulesChanged().Add(Listener);

	// Starts as a failure so that Loaded can only come from the call itself.
	EModuleLoadResult Result = EModuleLoadResult::InitializerFailed;
	IEngineModule* First = Manager.LoadModuleWithReason(Name("Alpha"), Result);
	EXPECT_EQ(Result, EModuleLoadResult::Loaded);
	IEngineModule* Second = Manager.LoadModuleWithReason(Name("Alpha"), Result);

	ASSERT_NE(First, nullptr);
	EXPECT_EQ(First, Second);
	EXPECT_EQ(Result, EModuleLoadResult::Loaded);
	EXPECT_EQ(Created, 1);
	EXPECT_EQ(Events, FEvents({"startup Alpha"}));
	// Two notifications are all that both loads together produce, with 2 before 0.
	EXPECT_EQ(Reasons, std::vector<int32>({2, 0}));
	EXPECT_TRUE(Manager.HasLoadedModule(Name("Alpha")));
}

TEST_F(ModuleManagerTest, LaterRegistrationOfANameReplacesTheEarlierOne)
{
	AddRecordingModule("Alpha");
	FModuleInitializer Replacement;
	Replacement.BindLambda([]() -> IEngineModule* { return new FDefaultModule(); });
	Manager.AddModuleInitializer(FDeferredName("Alpha"), Replacement);

	EXPECT_NE(Manager.LoadModule(Name("Alpha")), nullptr);
	// The first initializer never ran, so the replacement took its place instead of being queued
	// behind it.
	EXPECT_EQ(Created, 0);
}

TEST_F(ModuleManagerTest, UnknownModuleWarnsOnEveryAttemptAndStaysUnloaded)
{
	// Registers another module so that the lookup fails in a manager that is not empty.
	AddRecordingModule("Alpha");
	const std::u16string Expected =
		u"ModuleManager: Module 'Missing' not found - its StaticallyLinkedModuleInitializers function is null.";
	for (int Attempt = 0; Attempt < 2; ++Attempt)
	{
		EModuleLoadResult Result = EModuleLoadResult::Loaded;
		EXPECT_EQ(Manager.LoadModuleWithReason(Name("Missing"), Result), nullptr);
		EXPECT_EQ(Result, EModuleLoadResult::NoInitializer);
	}
	// The same line appears once for each attempt: the warning is repeated, not limited to the
	// first miss.
	EXPECT_EQ(ModuleManagerLines(), std::vector<std::u16string>({Expected, Expected}));
	EXPECT_EQ(Device.Lines().back().Verbosity, EVerbosity::Warning);
	EXPECT_FALSE(Manager.HasLoadedModule(Name("Missing")));
	EXPECT_EQ(Created, 0);
}

TEST_F(ModuleManagerTest, FailedInitializerIsReportedAndCalledAgainOnTheNextLoad)
{
	int Calls = 0;
	FModuleInitializer Initializer;
	Initializer.BindLambda([&Calls]() -> IEngineModule* {
		++Calls;
		// Fails on the first call only, so the second load succeeds only if the failure was not
		// remembered.
		return Calls == 1 ? nullptr : new FDefaultModule();
	});
	Manager.AddModuleInitializer(FDeferredName("Flaky"), Initializer);

	EModuleLoadResult Result = EModuleLoadResult::Loaded;
	EXPECT_EQ(Manager.LoadModuleWithReason(Name("Flaky"), Result), nullptr);
	EXPECT_EQ(Result, EModuleLoadResult::InitializerFailed);
	EXPECT_FALSE(Manager.HasLoadedModule(Name("Flaky")));
	EXPECT_EQ(ModuleManagerLines(),
		std::vector<std::u16string>(
			{u"ModuleManager: Unable to load module 'Flaky' because InitializeModule function failed (returned nullptr.)"}));

	EXPECT_NE(Manager.LoadModuleWithReason(Name("Flaky"), Result), nullptr);
	EXPECT_EQ(Result, EModuleLoadResult::Loaded);
	EXPECT_EQ(Calls, 2);
}

TEST_F(ModuleManagerTest, ShutdownAllRunsEveryBeforeUnloadThenShutsDownLatestFirst)
{
	// Names are interned process-wide and keep the spelling they were first made with, so the
	// module names are ones no other test spells differently.
	for (const char* ModuleName : {"ShutdownA", "ShutdownB", "ShutdownC"})
	{
		AddRecordingModule(ModuleName);
	}
	AddRecordingModule("Stays", false);
	for (const char* ModuleName : {"ShutdownA", "ShutdownB", "Stays", "ShutdownC"})
	{
		// Load order is A, B, Stays, C, which differs from the order of registration; the expected
		// shutdown order follows from this loop.
		ASSERT_NE(Manager.LoadModule(Name(ModuleName)), nullptr);
	}
	// Drops the startup entries so that the list holds only what shutdown does.
	Events.clear();

	Manager.ShutdownAllModules();

	// Two passes, both latest first: every unloading module hears beforeunload before any is shut
	// down, then each is shut down and destroyed before the next one. Stays appears in neither
	// pass.
	EXPECT_EQ(Events, FEvents({"beforeunload ShutdownC", "beforeunload ShutdownB", "beforeunload ShutdownA",
						  "shutdown ShutdownC", "destroy ShutdownC", "shutdown ShutdownB", "destroy ShutdownB",
						  "shutdown ShutdownA", "destroy ShutdownA"}));
	const std::vector<std::u16string> Lines = ModuleManagerLines();
	ASSERT_EQ(Lines.size(), 3u);
	// Larger than any load order expected here, so the first comparison passes.
	int PreviousOrder = 1 << 30;
	for (size_t Index = 0; Index < Lines.size(); ++Index)
	{
		// Index picks the letter: 0 gives C, 1 gives B, 2 gives A, matching the shutdown order.
		const std::u16string Prefix =
			Utf16(std::string("Shutting down and abandoning module Shutdown") + "CBA"[Index] + " (");
		// Has to stop the test on a mismatch, since the substr below throws if the line is shorter
		// than the prefix.
		ASSERT_EQ(Lines[Index].substr(0, Prefix.size()), Prefix);
		// What remains is the number and one closing character, which the final minus one removes.
		// Only the falling order is checked, not the values.
		const std::u16string Digits = Lines[Index].substr(Prefix.size(), Lines[Index].size() - Prefix.size() - 1);
		const int Order = std::stoi(std::string(Digits.begin(), Digits.end()));
		EXPECT_LT(Order, PreviousOrder);
		PreviousOrder = Order;
	}
	EXPECT_FALSE(Manager.HasLoadedModule(Name("ShutdownA")));
	EXPECT_TRUE(Manager.HasLoadedModule(Name("Stays")));
}

TEST_F(ModuleManagerTest, ForgettingDestroysTheModulesLeftWithoutShutdownAndLoadingMakesThemAnew)
{
	AddRecordingModule("Unloads");
	AddRecordingModule("Stays", /*bUnloadsAtExit=*/false);
	ASSERT_NE(Manager.LoadModule(Name("Unloads")), nullptr);
	ASSERT_NE(Manager.LoadModule(Name("Stays")), nullptr);
	Manager.ShutdownAllModules();
	Events.clear();

	Manager.ForgetModules();

	// Unloads was already destroyed by the shutdown, so only Stays is left, and it goes without a
	// shutdown call.
	EXPECT_EQ(Events, FEvents({"destroy Stays"}));
	EXPECT_FALSE(Manager.HasLoadedModule(Name("Stays")));
	EXPECT_NE(Manager.LoadModule(Name("Stays")), nullptr);
	// One creation for Unloads and two for Stays, the second after it was forgotten.
	EXPECT_EQ(Created, 3);
}

TEST(ModuleManager, ProcessManagerStartsEveryRegisteredModuleOnce)
{
	const char* const Names[] = {"Core", "Analytics", "SSL", "HTTP", "AnalyticsET", "WebSockets",
		"ThreadedTickWebSocket", "Stomp", "PlatformCryptoTypes", "PlatformCryptoOpenSSL", "PlatformCrypto", "PosixShim",
		"QDLibSampleRate", "SignalProcessing", "NetCommon"};
	// Modules may already be loaded here by earlier code, so the test checks for a stable pointer
	// and does not count startups.
	FModuleManager& Manager = FModuleManager::Get();
	for (const char* ModuleName : Names)
	{
		SCOPED_TRACE(ModuleName);
		EModuleLoadResult Result = EModuleLoadResult::NoInitializer;
		IEngineModule* Module = Manager.LoadModuleWithReason(Name(ModuleName), Result);
		ASSERT_NE(Module, nullptr);
		EXPECT_EQ(Result, EModuleLoadResult::Loaded);
		EXPECT_EQ(Manager.LoadModule(Name(ModuleName)), Module);
		EXPECT_TRUE(Module->UnloadsAtExit());
		EXPECT_FALSE(Module->ReservedQuery());
		EXPECT_FALSE(Module->ReservedSecondQuery());
	}
}
} // namespace
