// The dispatcher's launch policies on the game thread and off it, the deferred tasks that run on
// the platform's next tick, the signalling side, and the shutdown report of undiscardable tasks.
#include "CapturedLogLines.h"
#include "FakeLibRtc.h"
#include "Misc/CommandLine.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"
#include "RTCAsyncDispatcher.h"
#include "RTCPlatform.h"
#include "TestPlatformOptions.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Runs the dispatcher on a real platform with the fake RTC library, whose game thread is the
// test's thread. Tests queue named notes, tick the platform and compare Ran.
class RTCAsyncDispatcherTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		// The library sets the command line while it initialises; these platforms are made without it.
		if (!FProcessCommandLine::IsInitialized())
		{
			FProcessCommandLine::Set(u"");
		}
		Fake = &LibRtc::InstallFakeLibRtc();
		// The fake is shared between tests, so the state left by the previous one is cleared
		// before Init.
		Fake->Platform->Reset();
		// The library started on this thread: this is its game thread.
		ASSERT_EQ(Fake->Platform->Init(LibRtc::FPlatformInitOptions()), LibRtc::EResultCode::Success);
		Platform = PlatformTest::Create(ValidPlatformOptions());
		ASSERT_TRUE(Platform);
		// Kept apart from the wrapper that uses it, so the tests can call the dispatcher directly.
		Dispatcher = MakeStrong<FRTCAsyncDispatcher>();
		Wrapper = MakeStrong<FRTCPlatform>(Dispatcher);
		Wrapper->SetSelf(Wrapper);
		ASSERT_TRUE(Wrapper->Init(Platform));
	}
	void TearDown() override
	{
		Wrapper->Shutdown();
		ReleasePlatform(Platform);
		Fake->Platform->Reset();
	}
	// A task that notes its name when it runs.
	FRTCAsyncTask Note(const char* Name)
	{
		// The task refers to the fixture and keeps the name as a bare pointer, which suits the
		// string literals passed here.
		return FRTCAsyncTask([this, Name] { Ran.push_back(Name); });
	}

	PlatformTest::FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	LibRtc::FFakeLibRtc* Fake = nullptr;
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FRTCAsyncDispatcher> Dispatcher;
	TStrongPtr<FRTCPlatform> Wrapper;
	std::vector<std::string> Ran;
};

TEST_F(RTCAsyncDispatcherTest, PoliciesOnTheGameThread)
{
	struct FCase
	{
		uint32 Policy;
		bool bInsideTheCall;
		bool bOnNextTick;
	};
	// Bit 2 runs the task inside the call on the game thread and wins over bit 1, which leaves it
	// for the next tick. Bit 4 changes neither, so 5 behaves like 1, and 0 and 4 don't run at all.
	const FCase Cases[] = {
		{3, true, false},
		{2, true, false},
		{1, false, true},
		{5, false, true},
		{0, false, false},
		{4, false, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Policy);
		Ran.clear();
		Dispatcher->InvokeOnMain(u"Task", Case.Policy, Note("task"));
		EXPECT_EQ(Ran.size(), Case.bInsideTheCall ? 1u : 0u);
		// Also shows that a task run inside the call isn't run a second time by the tick.
		Platform->Tick();
		EXPECT_EQ(Ran.size(), Case.bInsideTheCall || Case.bOnNextTick ? 1u : 0u);
	}
}

TEST_F(RTCAsyncDispatcherTest, ImmediateOffTheGameThreadIsDropped)
{
	// Immediate without Deferrable has no tick to fall back on when the caller isn't on the game
	// thread.
	std::thread Other([&] { Dispatcher->InvokeOnMain(u"Task", TInvokeOnThreadLaunch::Immediate, Note("dropped")); });
	Other.join();
	Platform->Tick();
	EXPECT_TRUE(Ran.empty());
	FCapturedLogLines Log;
	Dispatcher->Shutdown();
	// The dropped task was not marked discardable, so it stays in the count that Shutdown reports.
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: RTCAsync Shutdown has the several(1) number of undiscardable 'InvokeOnMain' tasks")) << Log.Text();
}

TEST_F(RTCAsyncDispatcherTest, ShutdownReportsUndiscardableTasksThatNeverRan)
{
	Dispatcher->InvokeOnMain(u"First", TInvokeOnThreadLaunch::Deferrable, Note("first"));
	Dispatcher->InvokeOnMain(u"Second", TInvokeOnThreadLaunch::Deferrable, Note("second"));
	// Discardable keeps this third task out of the reported count, which is 2 below.
	Dispatcher->InvokeOnMain(u"Lost", TInvokeOnThreadLaunch::Deferrable | TInvokeOnThreadLaunch::Discardable | TInvokeOnThreadLaunch::Immediate,
		Note("lost"));
	// Removes any note the third task left, so the later comparison covers the two deferred tasks.
	Ran.clear();
	{
		FCapturedLogLines Log;
		// Shutdown reports what hasn't run yet but doesn't take it off the platform's queue.
		Dispatcher->Shutdown();
		EXPECT_EQ(Log.Lines(), (std::vector<std::string>{
								   "LogQNVRTC: Error: RTCAsync Shutdown has the several(2) number of undiscardable 'InvokeOnMain' tasks"}));
	}
	FCapturedLogLines Log;
	Platform->Tick();
	EXPECT_EQ(Ran, (std::vector<std::string>{"first", "second"})) << "queued tasks still run, in order";
	EXPECT_FALSE(Log.HasLineContaining("RTCAsync Shutdown")) << "nothing more is reported";
	// With policy 3 this would run inside the call on the game thread, so an unchanged size shows
	// that the dispatcher refuses it.
	Dispatcher->InvokeOnMain(u"After", 3, Note("after"));
	EXPECT_EQ(Ran.size(), 2u) << "after the shutdown a task is dropped";
}

TEST_F(RTCAsyncDispatcherTest, SignalingTasksGoToTheLibraryThread)
{
	// Policy 3 contains Immediate, yet signalling work is handed to the library and runs when its
	// thread tasks are processed.
	Dispatcher->InvokeOnSignaling(u"Signal", 3, Note("signal"));
	EXPECT_TRUE(Ran.empty()) << "never inside the call";
	EXPECT_EQ(Fake->Platform->RunThreadTasks(), 1);
	EXPECT_EQ(Ran, (std::vector<std::string>{"signal"}));
	FCapturedLogLines Log;
	Dispatcher->Shutdown();
	// The task has run, so the signalling count is back at zero and nothing is reported.
	EXPECT_FALSE(Log.HasLineContaining("RTCAsync Shutdown")) << Log.Text();
}

TEST_F(RTCAsyncDispatcherTest, SignalingWhileTheLibraryIsDownDropsTheTaskAndKeepsItCounted)
{
	// With the library stopped the task can't be handed over. RunThreadTasks finds nothing, and
	// the task remains counted under its own 'InvokeOnSignaling' line.
	ASSERT_EQ(Fake->Platform->Shutdown(), LibRtc::EResultCode::Success);
	Dispatcher->InvokeOnSignaling(u"Signal", 3, Note("signal"));
	EXPECT_EQ(Fake->Platform->RunThreadTasks(), 0);
	FCapturedLogLines Log;
	Dispatcher->Shutdown();
	EXPECT_EQ(Log.Lines(),
		(std::vector<std::string>{"LogQNVRTC: Error: RTCAsync Shutdown has the several(1) number of undiscardable 'InvokeOnSignaling' tasks"}));
	EXPECT_TRUE(Ran.empty());
}

TEST_F(RTCAsyncDispatcherTest, ASecondInitStartsFromFreshCounters)
{
	// Policy 0 neither runs nor may be discarded, so without the second Init the shutdown would
	// report one task.
	Dispatcher->InvokeOnMain(u"Lost", 0, Note("lost"));
	ASSERT_TRUE(Dispatcher->Init(Wrapper));
	FCapturedLogLines Log;
	Dispatcher->Shutdown();
	EXPECT_FALSE(Log.HasLineContaining("RTCAsync Shutdown")) << Log.Text();
}

TEST(RTCPlatformTest, LiveWrappersHaveDistinctSessions)
{
	// Both wrappers are alive at once, which is the condition under which their session ids must
	// differ.
	const TStrongPtr<FRTCPlatform> First = MakeStrong<FRTCPlatform>(MakeStrong<FRTCAsyncDispatcher>());
	const TStrongPtr<FRTCPlatform> Second = MakeStrong<FRTCPlatform>(MakeStrong<FRTCAsyncDispatcher>());
	EXPECT_NE(First->GetSessionId(), Second->GetSessionId());
	EXPECT_FALSE(First->GetPlatform()) << "no platform before Init";
}
} // namespace
