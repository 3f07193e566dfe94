// The voice code's asynchronous tasks on a recording dispatcher: which task of a burst gives the
// result, what preemption cancels and logs, the tokens, a platform that goes away, and the tasks
// that run at once on the thread that ticks their platform.
#include "CapturedLogLines.h"
#include "FakeLibRtc.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CommandLine.h"
#include "PlatformTestSupport.h"
#include "RTCAsync.h"
#include "RTCAsyncDispatcher.h"
#include "RTCPlatform.h"
#include "RTCRecordingDispatcher.h"
#include "TestPlatformOptions.h"
#include "TestText.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace Zelk::Farlink;
using RTCTest::FRecordingRTCPlatform;

namespace
{
// One scheduler on a recording platform, with tasks that note what they did.
struct FScenario
{
	// Platform is declared before Scheduler and so exists when the weak reference is taken.
	// Because the scheduler holds it weakly, a script can end the platform with Platform.Reset().
	FScenario()
		: Platform(MakeStrong<FRecordingRTCPlatform>())
		, Scheduler(TWeakRef<IRTCPlatform>(Platform))
	{
	}

	// Starts a task named Label whose token is "<Label>_Cancellation". A task that honours its
	// token skips its work when cancelled; one that does not completes with Code (0: completed).
	FRTCAsyncFuture Start(const std::string& Label, int32 Code = 0, bool bHonoursToken = true, TCallable<bool()> Context = TCallable<bool()>())
	{
		const FString TokenName = FStringOf(Label + "_Cancellation");
		// With a Context the token also asks whether its object still lives: a callable returning
		// false makes it count as cancelled.
		TStrongPtr<RTCAsync::ICancellationToken> Token = Context.IsSet() ? RTCAsync::MakeCancellationToken(*TokenName, std::move(Context))
																		 : RTCAsync::MakeCancellationToken(*TokenName);
		RTCAsync::FAsyncTaskProcessFactory Factory;
		Factory.Name = FString(u"StartTask");
		// The scheduler calls Make to get one attempt: the token it can cancel when a newer
		// request arrives, and the body that goes on the queue. Both share the same token, which
		// is how the body learns of the cancellation.
		Factory.Make = TCallable<RTCAsync::FAsyncTaskProcess()>([this, Label, Code, bHonoursToken, Token] {
			RTCAsync::FAsyncTaskProcess Made;
			Made.Token = Token;
			Made.Body = TCallable<FRTCAsyncResult()>([this, Label, Code, bHonoursToken, Token] {
				if (bHonoursToken && Token->IsCanceled())
				{
					Ran.push_back(Label + " skipped");
					// A default result is not completed and has code 0, so Outcome gives "code 0".
					// The same text appears for tasks that were lost before running.
					return FRTCAsyncResult();
				}
				Ran.push_back(Label);
				return Code == 0 ? FRTCAsyncResult::Completed() : FRTCAsyncResult::Failed(Code);
			});
			return Made;
		});
		return Scheduler.Process(Factory);
	}

	// Widens character by character, which is correct for ASCII names such as the token names
	// here.
	static std::u16string ToTchar(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

	// Goes through Platform, so it can't be used after a script has reset it.
	RTCTest::FRecordingDispatcher& Queue() { return Platform->Recorder(); }

	TStrongPtr<FRecordingRTCPlatform> Platform;
	FAsyncPreemptiveScheduler Scheduler;
	std::vector<std::string> Ran;
	std::vector<FRTCAsyncFuture> Futures;
};

// What a burst's future holds: "completed", "code N", or "pending".
std::string Outcome(const FRTCAsyncFuture& Future)
{
	// Checked first so that Get is reached with a result present; a burst still open gives
	// "pending".
	if (!Future.IsReady())
	{
		return "pending";
	}
	const FRTCAsyncResult& Result = Future.Get();
	return Result.IsCompleted() ? "completed" : "code " + std::to_string(Result.GetCode());
}

// The cancel, ignore and discard messages are logged at Verbose, so the channel is raised for each
// test and restored afterwards.
class RTCAsyncTasksTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Saved = LogQNVRTC.GetVerbosity();
		LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
	}
	void TearDown() override { LogQNVRTC.SetVerbosity(Saved); }
	uint8 Saved = 0;
};

std::vector<std::string> RTCAsyncLines(const FCapturedLogLines& Log)
{
	std::vector<std::string> Lines;
	for (const std::string& Line : Log.Lines())
	{
		// Picks the lines beginning "AsyncTask was canceled", "Ignore" and "Discard" after the
		// RTCAsync tag, so unrelated output doesn't disturb the exact comparison.
		if (Line.find("RTCAsync A") != std::string::npos || Line.find("RTCAsync I") != std::string::npos
			|| Line.find("RTCAsync D") != std::string::npos)
		{
			Lines.push_back(Line);
		}
	}
	return Lines;
}

// Ends in StartTask, the factory name set by FScenario::Start. Changing that name means changing
// both texts.
const std::string IgnoreLine = "LogQNVRTC: Verbose: RTCAsync Ignore preemptive task result as the new one has already been started. TaskName=[StartTask]";
const std::string DiscardLine = "LogQNVRTC: Verbose: RTCAsync Discard saved preemptive task result as the new one will be started soon. TaskName=[StartTask]";

TEST_F(RTCAsyncTasksTest, BurstsOfPreemptedTasks)
{
	struct FCase
	{
		const char* Name;
		// Drives the scenario: starts tasks and chooses the order in which the queued ones run.
		std::function<void(FScenario&)> Script;
		// What every caller's future of the burst holds at the end.
		std::string Outcome;
		// Labels in the order the bodies ran, with " skipped" added for those that saw their token
		// cancelled.
		std::vector<std::string> Ran;
		std::vector<std::string> Lines;
		bool bRunningAtEnd = false;
	};
	const FCase Cases[] = {
		{"a second request cancels the queued first one; both callers get the second's result",
			[](FScenario& S) {
				// The second Start cancels the first token. RunAll then runs First, which sees the
				// cancellation, logs it and skips; its result is ignored as outdated. Second fails
				// with 5, and both futures give code 5 because they belong to one burst.
				S.Futures.push_back(S.Start("First"));
				S.Futures.push_back(S.Start("Second", 5));
				S.Queue().RunAll();
			},
			"code 5", {"First skipped", "Second"},
			{"LogQNVRTC: Verbose: RTCAsync AsyncTask was canceled. CancellationTokenName=[First_Cancellation]", IgnoreLine}},
		{"a first task finishing after the second is ignored",
			[](FScenario& S) {
				// Second runs first and its code 7 is saved while First is outstanding; First then
				// ends the burst and its own result is ignored. No cancel line appears although
				// First was superseded, because that line is logged when a task asks its token and
				// First doesn't ask.
				S.Futures.push_back(S.Start("First", 0, /*bHonoursToken=*/false));
				S.Futures.push_back(S.Start("Second", 7));
				S.Queue().RunAt(1);
				S.Queue().RunAt(0);
			},
			"code 7", {"Second", "First"}, {IgnoreLine}},
		{"a saved result still pending when a third task starts is discarded",
			[](FScenario& S) {
				// Second's code 3 is already saved when Third starts, so it is discarded at that
				// moment and logged before anything else runs. First is then ignored, and Third's
				// result reaches all three futures.
				S.Futures.push_back(S.Start("First", 0, false));
				S.Futures.push_back(S.Start("Second", 3));
				S.Queue().RunAt(1);
				S.Futures.push_back(S.Start("Third"));
				S.Queue().RunAll();
			},
			"completed", {"Second", "First", "Third"}, {DiscardLine, IgnoreLine}},
		{"a burst stays open while a task is queued",
			[](FScenario& S) { S.Futures.push_back(S.Start("Only")); }, "pending", {}, {}, true},
		{"a token whose object is gone counts as cancelled, silently",
			[](FScenario& S) {
				// The liveness callable returns false, so the body skips its work without a cancel
				// line, which belongs to an explicit Cancel.
				S.Futures.push_back(S.Start("Orphan", 0, true, TCallable<bool()>([] { return false; })));
				S.Queue().RunAll();
			},
			"code 0", {"Orphan skipped"}, {}},
		{"a platform that goes before its task is dispatched completes the waiters with code 0",
			[](FScenario& S) {
				// Reset before Start, so the scheduler's weak reference finds no platform. The
				// future must still become ready, or its caller would wait for good.
				S.Platform.Reset();
				S.Futures.push_back(S.Start("Orphan"));
			},
			"code 0", {}, {}},
		{"a queue dropped without running its task completes the waiters with code 0",
			[](FScenario& S) {
				// The queued bodies are destroyed without running, so Ran stays empty, and neither
				// token is asked, so there is no cancel line. The burst still ends, with one
				// ignore line for the superseded task.
				S.Futures.push_back(S.Start("Lost"));
				S.Futures.push_back(S.Start("AlsoLost"));
				S.Queue().DropAll();
			},
			"code 0", {}, {IgnoreLine}},
		{"on the ticking thread the task runs inside the request and its burst ends there",
			[](FScenario& S) {
				// Marks the caller as the ticking thread: Start runs the body before it returns,
				// so no queue call is needed for the future to be ready.
				S.Platform->bOnTickingThread = true;
				S.Futures.push_back(S.Start("AtOnce", 9));
			},
			"code 9", {"AtOnce"}, {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Constructed before the scenario, so lines from its first request on are captured.
		FCapturedLogLines Log;
		FScenario Scenario;
		Case.Script(Scenario);
		// Without a future the loop below would check nothing and the case would pass.
		ASSERT_FALSE(Scenario.Futures.empty());
		// Futures of one burst share the outcome, so one expected text serves all callers.
		for (const FRTCAsyncFuture& Future : Scenario.Futures)
		{
			EXPECT_EQ(Outcome(Future), Case.Outcome);
		}
		EXPECT_EQ(Scenario.Ran, Case.Ran);
		EXPECT_EQ(RTCAsyncLines(Log), Case.Lines);
		EXPECT_EQ(Scenario.Scheduler.IsRunning(), Case.bRunningAtEnd);
		// The case that resets the platform has no queue left to look at.
		if (Scenario.Platform)
		{
			for (const RTCTest::FRecordingDispatcher::FPosted& Posted : Scenario.Queue().Posted)
			{
				EXPECT_EQ(Posted.Name, "StartTask");
				EXPECT_EQ(Posted.Policy, 3u);
				EXPECT_FALSE(Posted.bSignaling);
			}
			// The case that stays open still has a task queued. Its body refers to Scenario, so it
			// is released while Scenario exists.
			Scenario.Queue().DropAll();
		}
	}
}

TEST_F(RTCAsyncTasksTest, EveryPostedTaskIsAnUndiscardableGameThreadTaskUnderTheOperationName)
{
	FScenario Scenario;
	FRTCAsyncFuture First = Scenario.Start("First");
	FRTCAsyncFuture Second = Scenario.Start("Second");
	// The superseded task isn't taken off the queue; it runs later and has its result ignored.
	ASSERT_EQ(Scenario.Queue().Posted.size(), 2u);
	for (const RTCTest::FRecordingDispatcher::FPosted& Posted : Scenario.Queue().Posted)
	{
		EXPECT_EQ(Posted.Name, "StartTask");
		// The same value as the 3 in the burst cases: at once if the thread allows it, otherwise
		// on a tick, and counted if lost.
		EXPECT_EQ(Posted.Policy, static_cast<uint32>(TInvokeOnThreadLaunch::Deferrable | TInvokeOnThreadLaunch::Immediate));
		EXPECT_FALSE(Posted.bSignaling);
	}
	Scenario.Queue().RunAll();
	EXPECT_EQ(First.GetState().Get(), Second.GetState().Get()) << "futures of one burst share one state";
}

TEST_F(RTCAsyncTasksTest, WaitWithoutARunningStateReturnsAtOnce)
{
	FScenario Scenario;
	EXPECT_FALSE(Scenario.Scheduler.IsRunning());
	// No burst was ever started, so there is nothing that could wake a waiter; Wait has to return
	// by itself.
	Scenario.Scheduler.Wait();
	Scenario.Platform->bOnTickingThread = true;
	FRTCAsyncFuture Done = Scenario.Start("AtOnce");
	EXPECT_FALSE(Scenario.Scheduler.IsRunning()) << "a burst run at once has ended";
	Scenario.Scheduler.Wait();
	EXPECT_EQ(Outcome(Done), "completed");
	// Code 4 shows that the new request got a state of its own. Reusing the finished one would
	// give "completed" again.
	FRTCAsyncFuture Next = Scenario.Start("Again", 4);
	EXPECT_EQ(Outcome(Next), "code 4") << "the next request starts a new burst";
}

TEST_F(RTCAsyncTasksTest, Tokens)
{
	struct FCase
	{
		const char* Name;
		TStrongPtr<RTCAsync::ICancellationToken> Token;
		bool bCancel;
		const char* TokenName;
		// The null token alone is unarmed: its Cancel has no effect and it isn't reported as
		// cancelled.
		bool bArmed;
		bool bCanceled;
		std::vector<std::string> Lines;
	};
	const FCase Cases[] = {
		{"fresh", RTCAsync::MakeCancellationToken(u"AsyncStartRecordingTask_Cancellation"), false, "AsyncStartRecordingTask_Cancellation", true,
			false, {}},
		{"cancelled", RTCAsync::MakeCancellationToken(u"AsyncStopRenderingTask_Cancellation"), true, "AsyncStopRenderingTask_Cancellation", true,
			true,
			{"LogQNVRTC: Verbose: RTCAsync AsyncTask was canceled. CancellationTokenName=[AsyncStopRenderingTask_Cancellation]"}},
		{"dead context", RTCAsync::MakeCancellationToken(u"RecorderPopulateProcessData_Cancellation", TCallable<bool()>([] { return false; })),
			false, "RecorderPopulateProcessData_Cancellation", true, true, {}},
		{"null", RTCAsync::MakeNullCancellationToken(), true, "Null_Cancellation", false, false, {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		if (Case.bCancel)
		{
			// The cancelled case expects a single log line, although both Cancel and IsCanceled
			// are called on the token.
			Case.Token->Cancel();
		}
		EXPECT_EQ(std::u16string(Case.Token->GetName()), FScenario::ToTchar(Case.TokenName));
		EXPECT_EQ(Case.Token->IsArmed(), Case.bArmed);
		EXPECT_EQ(Case.Token->IsCanceled(), Case.bCanceled);
		// The dead context counts as cancelled but expects no line, because nobody called Cancel
		// on it.
		EXPECT_EQ(RTCAsyncLines(Log), Case.Lines);
	}
}

TEST_F(RTCAsyncTasksTest, StewardSkipsTheOperationOfACancelledTokenAndPassesItsArgument)
{
	const TStrongPtr<FRecordingRTCPlatform> Platform = MakeStrong<FRecordingRTCPlatform>();
	std::vector<std::string> Devices;
	TAsyncSchedulerSteward<FString> Steward(FString(u"OnRecorderDevicesChangedTask"), TWeakRef<IRTCPlatform>(Platform),
		TAsyncSchedulerSteward<FString>::FOperation([&Devices](const TStrongPtr<RTCAsync::ICancellationToken>&, const FString& DeviceId) {
			// An empty device id is noted as "default" so that it is visible in the comparison.
			Devices.push_back(DeviceId.Len() == 0 ? std::string("default") : Utf8Of(DeviceId));
			return FRTCAsyncResult::Completed();
		}));
	// Both tokens carry the same name, so requests are told apart by the token object and not by
	// its name.
	const TStrongPtr<RTCAsync::ICancellationToken> First = RTCAsync::MakeCancellationToken(u"OnRecorderDevicesChangedTask_Cancellation");
	const TStrongPtr<RTCAsync::ICancellationToken> Second = RTCAsync::MakeCancellationToken(u"OnRecorderDevicesChangedTask_Cancellation");
	// Both requests are made before the queue runs, so the first is superseded while still
	// waiting.
	FRTCAsyncFuture A = Steward.Process(First, FString(u"mic-1"));
	FRTCAsyncFuture B = Steward.Process(Second, FString(u""));
	EXPECT_TRUE(Steward.IsRunning());
	EXPECT_TRUE(First->IsCanceled()) << "the newer request cancels the older token";
	// Both posted tasks run. The operation above doesn't look at its token, so it is the steward
	// that leaves out the cancelled call with mic-1.
	Platform->Recorder().RunAll();
	EXPECT_EQ(Devices, (std::vector<std::string>{"default"})) << "only the newest operation ran";
	EXPECT_FALSE(Steward.IsRunning());
	// The first caller gets the newest request's result, as in the bursts above.
	EXPECT_EQ(Outcome(A), "completed");
	EXPECT_EQ(Platform->Recorder().Names, (std::vector<std::string>{"OnRecorderDevicesChangedTask", "OnRecorderDevicesChangedTask"}));

	const TStrongPtr<RTCAsync::ICancellationToken> Null = RTCAsync::MakeNullCancellationToken();
	// Cancelling the null token beforehand must not keep the operation from running with mic-22.
	Null->Cancel();
	FRTCAsyncFuture C = Steward.Process(Null, FString(u"mic-22"));
	Platform->Recorder().RunAll();
	EXPECT_EQ(Devices.back(), "mic-22") << "a null token never stops the operation";
}

// The library stopped (its game thread is no thread at all) while the platform is ticked here: the
// voice task still runs inside the request, so a settings call that waits for it returns.
class RTCAsyncTickingThreadTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		if (!FProcessCommandLine::IsInitialized())
		{
			FProcessCommandLine::Set(u"");
		}
		Fake = &LibRtc::InstallFakeLibRtc();
		// The library is reset and, unlike in the dispatcher's fixture, not initialised, so it has
		// no game thread to recognise.
		Fake->Platform->Reset();
		Platform = PlatformTest::Create(ValidPlatformOptions());
		ASSERT_TRUE(Platform);
		Wrapper = MakeStrong<FRTCPlatform>(MakeStrong<FRTCAsyncDispatcher>());
		Wrapper->SetSelf(Wrapper);
		ASSERT_TRUE(Wrapper->Init(Platform));
	}
	void TearDown() override
	{
		Wrapper->Shutdown();
		ReleasePlatform(Platform);
		Fake->Platform->Reset();
	}

	PlatformTest::FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	LibRtc::FFakeLibRtc* Fake = nullptr;
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FRTCPlatform> Wrapper;
};

TEST_F(RTCAsyncTickingThreadTest, TasksRunAtOnceOnTheTickingThreadWhileTheLibraryIsStopped)
{
	// Precondition: if the library took this thread for its game thread, the task would run at
	// once for another reason and the check would prove nothing.
	ASSERT_FALSE(LibRtc::IsGameThread());
	int Runs = 0;
	TAsyncSchedulerSteward<> Steward(FString(u"AsyncStartRecordingTask"), TWeakRef<IRTCPlatform>(Wrapper),
		TAsyncSchedulerSteward<>::FOperation([&Runs](const TStrongPtr<RTCAsync::ICancellationToken>&) {
			++Runs;
			return FRTCAsyncResult::Completed();
		}));

	// No ticking thread is recorded and the library has no game thread, so the Immediate part
	// can't apply and the task falls back to the next tick.
	FRTCAsyncFuture BeforeAnyTick = Steward.Process(RTCAsync::MakeCancellationToken(u"AsyncStartRecordingTask_Cancellation"));
	EXPECT_EQ(Runs, 0) << "no thread ticks the platform yet: the task waits for a tick";
	Platform->Tick();
	EXPECT_EQ(Runs, 1);
	EXPECT_EQ(Outcome(BeforeAnyTick), "completed");

	// Records this thread as the one that ticks the platform, which is what lets the next request
	// run inside Process.
	Wrapper->RecordTickingThread();
	FRTCAsyncFuture OnTickingThread = Steward.Process(RTCAsync::MakeCancellationToken(u"AsyncStartRecordingTask_Cancellation"));
	// Counted before any further tick, so the second run took place inside the request.
	EXPECT_EQ(Runs, 2);
	EXPECT_EQ(Outcome(OnTickingThread), "completed");
	// This thread is the one that ticks. Had the task been queued, waiting here would hold up the
	// very tick it needs.
	Steward.Wait();
	EXPECT_FALSE(Steward.IsRunning());
}
} // namespace

namespace
{
using RTCAsyncTickingThreadConcurrency = RTCAsyncTickingThreadTest;

// A request made off the ticking thread is posted; the requester's Wait returns once the ticking
// thread has run the task on a tick.
TEST_F(RTCAsyncTickingThreadConcurrency, WaitOffTheTickingThreadEndsWithTheTickThatRunsTheTask)
{
	// Recorded on the main thread, so the requester below is off the ticking thread and its task
	// is posted.
	Wrapper->RecordTickingThread();
	std::atomic<int32> Runs{0};
	std::atomic<bool> bDone{false};
	TAsyncSchedulerSteward<> Steward(FString(u"AsyncStopRenderingTask"), TWeakRef<IRTCPlatform>(Wrapper),
		TAsyncSchedulerSteward<>::FOperation([&Runs](const TStrongPtr<RTCAsync::ICancellationToken>&) {
			Runs.fetch_add(1);
			return FRTCAsyncResult::Completed();
		}));
	// Written by the requester and read after join, so a plain string is enough.
	std::string Seen;
	std::thread Requester([&] {
		FRTCAsyncFuture Future = Steward.Process(RTCAsync::MakeCancellationToken(u"AsyncStopRenderingTask_Cancellation"));
		// Blocks the requester until the main thread's tick has run the task; Seen is then taken
		// from a finished burst.
		Steward.Wait();
		Seen = Outcome(Future);
		bDone.store(true);
	});
	// The main thread has to keep ticking until the requester is done. Joining first would leave
	// both threads waiting, since the task runs on a tick.
	while (!bDone.load())
	{
		Platform->Tick();
		std::this_thread::yield();
	}
	Requester.join();
	// Many ticks may pass, but the task is run by one of them.
	EXPECT_EQ(Runs.load(), 1);
	EXPECT_EQ(Seen, "completed");
}
} // namespace
