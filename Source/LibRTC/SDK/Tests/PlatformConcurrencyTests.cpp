// The platform root on a clock of the test's own (the RTCP client's threads run, so the suites are
// threaded): its failure table row by row, each result with its line as the log receives it; the
// game thread before, during and after; the first tick measured from InitSession; re-entry from a
// tick event; sessions and their conferences closed by ShutdownSession and Shutdown; the ICE server
// option and its restoration; a second Init after Shutdown.
#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Events/ConferenceEventsHandler.h"
#include "Events/NotificationBridge.h"
#include "Logging/LibRtcLog.h"
#include "Platform/CoreAdapter.h"
#include "Platform/LibrarySettings.h"
#include "Platform/Platform.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Registry/ClientSetupHelper.h"
#include "WebSocketsModule.h"
#include "RtcpLogLevels.h"
#include "Sessions/SessionRegistry.h"

#include "CapturedLogLines.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
// The LibRtc lines among the captured ones.
std::vector<std::string> LibRtcLines(const FCapturedLogLines& Log)
{
	std::vector<std::string> Lines;
	for (const std::string& Line : Log.Lines())
	{
		// Searching backwards from position 0 can only match at the very start, so a line that
		// merely mentions the tag further in is not taken.
		if (Line.rfind("LogQNVRTC: ", 0) == 0)
		{
			Lines.push_back(Line);
		}
	}
	return Lines;
}

// The platform and its services are reached through shared getters and outlive a test, so each
// test has to hand them back as it found them: uninitialised, on their own clock and with no
// hooks. SetUp checks the first of these and TearDown restores them all.
class FPlatformTest : public ::testing::Test
{
public:
	void SetUp() override
	{
		Platform = GetPlatform();
		ASSERT_TRUE(Platform);
		ASSERT_FALSE(Platform->IsInitialized());
		// The clock reads the member of this fixture, so it has to be taken out again before the
		// fixture is destroyed; TearDown does that.
		Platform->GetCoreAdapter().SetClockForTesting([this] { return Now; });
	}

	void TearDown() override
	{
		// This runs after the test body's locals are gone and before the hooks are cleared. A test
		// whose failure or teardown hook captures locals therefore shuts the platform down in its
		// own body.
		if (Platform->IsInitialized())
		{
			EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
		}
		Platform->GetCoreAdapter().SetClockForTesting(TCallable<double()>());
		// An empty callable removes the hook. One left in place would write into the dead locals
		// of this test when a later test ticks or shuts down.
		GetService<FConferenceTaskService>()->OnProcessTasksForTesting = TCallable<void(uint64)>();
		GetService<FConferenceEventsHandler>()->OnConferenceFailedForTesting = TCallable<void(const FConference&, EResultCode, const FString&)>();
		GetService<FNotificationBridge>()->OnTeardownForTesting = TCallable<void()>();
	}

	// Runs Action from inside a tick event of an open session and answers what it answered.
	EResultCode FromInsideATick(const std::function<EResultCode()>& Action)
	{
		// The re-entry cases name this session, 900, themselves. As it is open, they are refused
		// because a tick is running and not because the session is unknown.
		constexpr uint64 TickingSession = 900;
		EXPECT_EQ(Platform->InitSession(TickingSession), EResultCode::Success);
		EResultCode Answer = EResultCode::Success;
		// Capturing by reference works because the task runs inside the Tick call below, before
		// this method returns.
		GetService<FSessionRegistry>()->GetTickService(TickingSession)->AddTask([&] {
			Answer = Action();
			return true;
		});
		// The outer tick succeeds although the call made from inside it was refused: a refusal
		// does not disturb the tick that is running.
		EXPECT_EQ(Platform->Tick(TickingSession), EResultCode::Success);
		return Answer;
	}

	TStrongPtr<FPlatform> Platform;
	// Moves only when a test adds to it. Starting at 1000 and not at 0 makes a first tick wrongly
	// measured from zero stand out, as 1001 where 1 is expected.
	double Now = 1000.0;
};

using FPlatformConcurrency = FPlatformTest;
} // namespace

// Each row brings the platform to its State, runs Action under a log capture, compares the answer
// and the last line written, and shuts down again. The rows thus do not depend on one another.
TEST_F(FPlatformConcurrency, EachRefusalAnswersItsCodeWithItsLine)
{
	// The loop makes the Init for the second state itself, before the capture starts, so its lines
	// are not counted as the action's.
	enum class EState
	{
		Built,
		Initialized,
	};
	struct FCase
	{
		const char* Name;
		EState State;
		std::function<EResultCode(FPlatformTest&)> Action;
		EResultCode Expected;
		// The one LibRtc line of the action, or "" for none.
		const char* Line;
	};
	// The texts must match the log letter for letter. Before Init, Shutdown warns while
	// InitSession, Tick, ShutdownSession and InvokeOnThread log the same sentence as an error. Two
	// refusals are expected to write nothing.
	const FCase Cases[] = {
		{"Init when already initialised", EState::Initialized, [](FPlatformTest& T) { return T.Platform->Init({}); },
			EResultCode::AlreadyInitialized, "LogQNVRTC: Warning: LibRTCCore: LibRTC is already initialized."},
		{"Init inside the tick", EState::Initialized, [](FPlatformTest& T) { return T.FromInsideATick([&T] { return T.Platform->Init({}); }); },
			EResultCode::WrongUsage, "LogQNVRTC: Warning: LibRTCCore: LibRTC initialize invoked during the LibRTC tick"},
		{"the engine module fails to start", EState::Built,
			[](FPlatformTest& T) {
				// Arms a failure for the start that the next Init makes. That Init must leave the
				// platform uninitialised, which the end of the loop checks for each row.
				T.Platform->GetCoreAdapter().FailNextStartForTesting();
				return T.Platform->Init({});
			},
			EResultCode::UnexpectedError, "LogQNVRTC: Error: LibRTCCore: Failed to update the QD core."},
		{"the RTCP client fails to start", EState::Built,
			[](FPlatformTest& T) {
				// Fails the Worker thread; the test after this one fails Network in the same way,
				// and Init answers RtcpFailure for both.
				FRtcpClient::FailThreadStartForTesting(static_cast<int32>(EThreadContext::Worker));
				return T.Platform->Init({});
			},
			EResultCode::RtcpFailure, "LogQNVRTC: Error: LibRTCRTCP: Failed to initialize RTCP."},
		{"Shutdown before Init", EState::Built, [](FPlatformTest& T) { return T.Platform->Shutdown(); }, EResultCode::NotInitialized,
			"LogQNVRTC: Warning: LibRTCCore: LibRTC is not initialized."},
		{"Shutdown inside the tick", EState::Initialized,
			[](FPlatformTest& T) { return T.FromInsideATick([&T] { return T.Platform->Shutdown(); }); }, EResultCode::WrongUsage,
			"LogQNVRTC: Warning: LibRTCCore: LibRTC shutdown invoked during the LibRTC tick"},
		{"the RTCP client fails to stop", EState::Initialized,
			[](FPlatformTest& T) {
				// Takes the log sink away behind the client's back, so that the client's stop
				// fails and Shutdown has a failure to report. The flag is cleared together with
				// the removal, so the holder still describes what is installed.
				FWebRtcLogSinkHolder& Sink = GetWebRtcLogSink();
				{
					// The lock lives in a block of its own and is released before Shutdown is
					// called.
					std::lock_guard Lock(Sink.Mutex);
					RemoveWebRtcLogSink(Sink);
					Sink.bInstalled = false;
				}
				const EResultCode Result = T.Platform->Shutdown();
				// A failed stop keeps the platform initialised and ends the shutdown in progress,
				// so Shutdown can be tried again. The end of the loop does so and expects it to
				// succeed.
				EXPECT_TRUE(T.Platform->IsInitialized());
				EXPECT_FALSE(T.Platform->IsShutdownInProgress());
				return Result;
			},
			EResultCode::RtcpFailure, "LogQNVRTC: Error: LibRTCRTCP: Failed to uninitialize RTCP."},
		{"InitSession before Init", EState::Built, [](FPlatformTest& T) { return T.Platform->InitSession(1); }, EResultCode::NotInitialized,
			"LogQNVRTC: Error: LibRTCCore: LibRTC is not initialized."},
		{"Tick before Init", EState::Built, [](FPlatformTest& T) { return T.Platform->Tick(1); }, EResultCode::NotInitialized,
			"LogQNVRTC: Error: LibRTCCore: LibRTC is not initialized."},
		{"ShutdownSession before Init", EState::Built, [](FPlatformTest& T) { return T.Platform->ShutdownSession(1); },
			EResultCode::NotInitialized, "LogQNVRTC: Error: LibRTCCore: LibRTC is not initialized."},
		{"InvokeOnThread before Init", EState::Built,
			[](FPlatformTest& T) { return T.Platform->InvokeOnThread(EThreadContext::Signaling, [] {}); }, EResultCode::NotInitialized,
			"LogQNVRTC: Error: LibRTCCore: LibRTC is not initialized."},
		{"InitSession inside the tick", EState::Initialized,
			[](FPlatformTest& T) { return T.FromInsideATick([&T] { return T.Platform->InitSession(2); }); }, EResultCode::WrongUsage,
			"LogQNVRTC: Warning: LibRTCCore: LibRTC initialize session invoked during the LibRTC tick"},
		{"Tick inside the tick", EState::Initialized,
			[](FPlatformTest& T) { return T.FromInsideATick([&T] { return T.Platform->Tick(900); }); }, EResultCode::WrongUsage,
			"LogQNVRTC: Warning: LibRTCCore: LibRTC tick invoked during the LibRTC tick"},
		{"ShutdownSession inside the tick", EState::Initialized,
			[](FPlatformTest& T) { return T.FromInsideATick([&T] { return T.Platform->ShutdownSession(900); }); },
			EResultCode::WrongUsage, "LogQNVRTC: Warning: LibRTCCore: LibRTC shurdown session invoked during the LibRTC tick"},
		{"a session already open", EState::Initialized,
			[](FPlatformTest& T) {
				// The largest 64-bit session id: it is accepted like any other, and the expected
				// line shows it printed unsigned, where a signed conversion would give -1.
				EXPECT_EQ(T.Platform->InitSession(18446744073709551615ull), EResultCode::Success);
				return T.Platform->InitSession(18446744073709551615ull);
			},
			EResultCode::AlreadyInitialized, "LogQNVRTC: Warning: LibRTCCore: LibRTC session (18446744073709551615) is already initialized."},
		{"the tick service fails to start", EState::Initialized,
			[](FPlatformTest& T) {
				GetService<FSessionRegistry>()->FailNextStartForTesting();
				const EResultCode Result = T.Platform->InitSession(5);
				// A session whose tick service did not start must not stay registered, or later
				// ticks would find it valid.
				EXPECT_FALSE(T.Platform->IsSessionValid(5));
				return Result;
			},
			EResultCode::UnexpectedError, "LogQNVRTC: Error: LibRTCCore: Failed to initialize TickService."},
		{"Tick of an unknown session", EState::Initialized, [](FPlatformTest& T) { return T.Platform->Tick(77); }, EResultCode::InvalidSession,
			""},
		{"ShutdownSession of an unknown session", EState::Initialized, [](FPlatformTest& T) { return T.Platform->ShutdownSession(77); },
			EResultCode::InvalidSession, "LogQNVRTC: Warning: LibRTCCore: LibRTC session (77) is unknown."},
		{"InvokeOnThread with another context", EState::Initialized,
			[](FPlatformTest& T) { return T.Platform->InvokeOnThread(EThreadContext::Worker, [] {}); }, EResultCode::UnexpectedError, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		if (Case.State == EState::Initialized)
		{
			ASSERT_EQ(Platform->Init({}), EResultCode::Success);
		}
		EResultCode Result;
		std::vector<std::string> Lines;
		{
			// The capture ends with this block, so nothing logged by the checks or the closing
			// Shutdown gets into the row's lines.
			FCapturedLogLines Log;
			Result = Case.Action(*this);
			Lines = LibRtcLines(Log);
		}
		EXPECT_EQ(Result, Case.Expected);
		// The platform's own line ends what the action wrote (the RTCP client names its failing step
		// before it).
		if (*Case.Line)
		{
			// Fatal, because calling back() on an empty vector is undefined.
			ASSERT_FALSE(Lines.empty());
			EXPECT_EQ(Lines.back(), Case.Line);
		}
		else
		{
			// The streamed text is evaluated only when the check fails, that is when there is a
			// line, so front() is not called on an empty vector.
			EXPECT_TRUE(Lines.empty()) << Lines.front();
		}
		// Skipped for the rows that never got initialised. For the others this brings the platform
		// back to the state the next row starts from.
		if (Platform->IsInitialized())
		{
			EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
		}
		EXPECT_FALSE(Platform->IsInitialized());
		// No row may leave this thread marked as the game thread, neither a failed Init nor a
		// Shutdown after a failed one.
		EXPECT_FALSE(IsGameThread());
	}
}

TEST_F(FPlatformConcurrency, TheGameThreadIsTheInitialisingThreadWhileInitialised)
{
	// Starts from true, so a false answer must have been written by the other thread. Joining
	// before the return orders that write ahead of the read.
	auto OnOtherThread = [] {
		bool bGame = true;
		std::thread([&bGame] { bGame = IsGameThread(); }).join();
		return bGame;
	};
	EXPECT_FALSE(IsGameThread());
	EXPECT_FALSE(OnOtherThread());
	// A failed Init leaves no game thread behind.
	FRtcpClient::FailThreadStartForTesting(static_cast<int32>(EThreadContext::Network));
	EXPECT_EQ(Platform->Init({}), EResultCode::RtcpFailure);
	EXPECT_FALSE(IsGameThread());
	// The failed Init left the platform as if it had not been called: sessions are refused with
	// the same code as before a first Init.
	EXPECT_EQ(Platform->InitSession(1), EResultCode::NotInitialized);

	ASSERT_EQ(Platform->Init({}), EResultCode::Success);
	EXPECT_TRUE(IsGameThread());
	EXPECT_FALSE(OnOtherThread());
	EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
	EXPECT_FALSE(IsGameThread());
	EXPECT_FALSE(OnOtherThread());
	// Started again after a Shutdown.
	ASSERT_EQ(Platform->Init({}), EResultCode::Success);
	EXPECT_TRUE(IsGameThread());
}

TEST_F(FPlatformConcurrency, ATickPassesTheTimeSinceTheLastTickOfItsSession)
{
	ASSERT_EQ(Platform->Init({}), EResultCode::Success);
	ASSERT_EQ(Platform->InitSession(1), EResultCode::Success);
	std::vector<float> Deltas;
	// Returning true keeps the ticker, which is why it records both ticks below.
	GetService<FSessionRegistry>()->GetTickService(1)->AddTicker([&Deltas](float Delta) {
		Deltas.push_back(Delta);
		return true;
	}, 0.0f);
	std::vector<uint64> Processed;
	GetService<FConferenceTaskService>()->OnProcessTasksForTesting = [&Processed](uint64 SessionId) { Processed.push_back(SessionId); };
	// The session was opened at 1000. The first tick comes at 1001 and passes 1.0, measured from
	// InitSession; the second comes at 1001.25 and passes 0.25, measured from the first.
	Now += 1.0;
	EXPECT_EQ(Platform->Tick(1), EResultCode::Success);
	Now += 0.25;
	EXPECT_EQ(Platform->Tick(1), EResultCode::Success);
	// Exact comparison works here because 1 and 0.25 have exact binary values.
	EXPECT_EQ(Deltas, (std::vector<float>{1.0f, 0.25f}));
	EXPECT_EQ(Processed, (std::vector<uint64>{1, 1}));
	// A session never opened runs no tick service and no conference task.
	EXPECT_EQ(Platform->Tick(2), EResultCode::InvalidSession);
	EXPECT_EQ(Deltas.size(), 2u);
	// The refused tick stopped before both stages: neither the ticker nor the hook was called
	// again.
	EXPECT_EQ(Processed.size(), 2u);
}

// Within one platform tick the session's tick events come first and its conference tasks second,
// so what an event queues does not wait for the next tick. Other sessions are left untouched.
TEST_F(FPlatformConcurrency, ATickRunsItsSessionsConferenceTasksAfterItsTickEvents)
{
	ASSERT_EQ(Platform->Init({}), EResultCode::Success);
	ASSERT_EQ(Platform->InitSession(1), EResultCode::Success);
	ASSERT_EQ(Platform->InitSession(2), EResultCode::Success);
	const TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	std::vector<std::string> Trace;
	for (uint64 Session : {1, 2})
	{
		TStrongPtr<FConference> Conference = Storage->CreateConference(Session, 10, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
		ASSERT_TRUE(Conference);
		// The session's tick event queues the task: it still runs in the same platform tick.
		GetService<FSessionRegistry>()->GetTickService(Session)->AddTicker([&Trace, Session, Weak = TWeakRef<FConference>(Conference)](float) {
			Trace.push_back("tick " + std::to_string(Session));
			// The ticker holds the conference weakly, so the tick service does not keep it alive;
			// it is pinned just for the time it takes to queue the task.
			if (TStrongPtr<FConference> Pinned = Weak.Acquire())
			{
				FNamedTaskArray::Add(Pinned->Tasks, u"JoinConference", [&Trace, Session](TStrongPtr<FConference>&) {
					Trace.push_back("task " + std::to_string(Session));
					return 2;
				});
			}
			return false;
		}, 0.0f);
	}
	Now += 0.5;
	// Session 2 goes first although it was opened second: the order comes from the Tick calls, and
	// session 1 has left no trace by then.
	EXPECT_EQ(Platform->Tick(2), EResultCode::Success);
	EXPECT_EQ(Trace, (std::vector<std::string>{"tick 2", "task 2"}));
	EXPECT_EQ(Platform->Tick(1), EResultCode::Success);
	EXPECT_EQ(Trace, (std::vector<std::string>{"tick 2", "task 2", "tick 1", "task 1"}));
	// Shut down in the body, while Trace is still alive; the tickers and tasks refer to it.
	EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
}

TEST_F(FPlatformConcurrency, ShuttingASessionDownEndsItsConferencesOnly)
{
	ASSERT_EQ(Platform->Init({}), EResultCode::Success);
	ASSERT_EQ(Platform->InitSession(1), EResultCode::Success);
	ASSERT_EQ(Platform->InitSession(2), EResultCode::Success);
	const TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	// Conferences 11 and 12 belong to session 1 and are created around 21 of session 2, so ending
	// the right ones depends on the session and not on the order of creation.
	for (const auto& [Session, Id] : std::vector<std::pair<uint64, uint64>>{{1, 11}, {2, 21}, {1, 12}})
	{
		ASSERT_TRUE(Storage->CreateConference(Session, Id, u"own", FConferenceSettings(), 0, 0, 0, {}, {}));
	}
	std::vector<uint64> Ended;
	// Called once for each conference that a shutdown ends. Ended is never cleared, so the list at
	// the end of the test covers both shutdowns and would show a conference reported twice.
	GetService<FConferenceEventsHandler>()->OnConferenceFailedForTesting = [&Ended](const FConference& Conference, EResultCode Result,
																			 const FString& Message) {
		EXPECT_EQ(Result, EResultCode::ShutdownInvoked);
		EXPECT_TRUE(Message.IsEmpty());
		Ended.push_back(Conference.ConferenceId);
	};
	{
		FRtcpLogLevels Levels;
		FCapturedLogLines Log;
		EXPECT_EQ(Platform->ShutdownSession(1), EResultCode::Success);
		// The number is that of all stored conferences, 3, although only the two of session 1 are
		// ended.
		EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCCore: The number of available conferences: 3 which are being removed")) << Log.Text();
	}
	// The storage hands its conferences out in no set order.
	std::sort(Ended.begin(), Ended.end());
	EXPECT_EQ(Ended, (std::vector<uint64>{11, 12}));
	EXPECT_FALSE(Platform->IsSessionValid(1));
	EXPECT_TRUE(Platform->IsSessionValid(2));
	ASSERT_EQ(Storage->GetConferences().Num(), 1);

	// Shutdown closes the other session, and it does so before the RTCP client stops.
	bool bSeenBeforeStop = false;
	// Samples the state in the middle of Shutdown, because afterwards the order can no longer be
	// seen. It is true only if session 2 is closed, the RTCP client still runs and the shutdown is
	// in progress, all at the same moment.
	GetService<FNotificationBridge>()->OnTeardownForTesting = [&] {
		bSeenBeforeStop = !Platform->IsSessionValid(2) && GetService<FRtcpClient>()->IsInitialized() && Platform->IsShutdownInProgress();
	};
	// A link whose channel record outlives the shutdown: the clean-up drops it all the same.
	const TStrongPtr<FChannelLinkHandle> Handle = GetService<FDataChannelLinks>()->AddLink(EChannelDirection::Outgoing, 2, 21, FString(), {});
	ASSERT_TRUE(Handle);
	{
		FRtcpLogLevels Levels;
		FCapturedLogLines Log;
		EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
		const std::string Prefix = "LogQNVRTC: VeryVerbose: LibRTCCore: The number of channel(";
		// Compared as a whole list, which fixes the order of the four link kinds too. Data has the
		// one link added above.
		EXPECT_EQ(LinesWith(Log, Prefix), (std::vector<std::string>{Prefix + "Audio) links: 0 which are being removed",
												 Prefix + "Data) links: 1 which are being removed",
												 Prefix + "Speech-to-text) links: 0 which are being removed",
												 Prefix + "Video) links: 0 which are being removed"}));
	}
	EXPECT_TRUE(bSeenBeforeStop);
	// Conference 21 was appended after the two earlier ones, and 11 and 12 were not reported
	// again.
	EXPECT_EQ(Ended, (std::vector<uint64>{11, 12, 21}));
	EXPECT_FALSE(Platform->IsShutdownInProgress());
	EXPECT_EQ(Storage->GetConferences().Num(), 0);
	// The test still holds the handle, yet the link can no longer be found: holding one does not
	// keep the link alive.
	EXPECT_FALSE(GetService<FDataChannelLinks>()->FindLink(EChannelDirection::Outgoing, 2, 21, FString()).HasValue());
}

// The platform is not initialised here, and the status change still succeeds: it works on the
// stored conferences and needs neither Init nor an open session.
TEST_F(FPlatformConcurrency, ReturningToTheForegroundStoresTheBackgroundTimeInTheSessionsConferences)
{
	const TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	TStrongPtr<FConference> Mine = Storage->CreateConference(1, 11, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
	TStrongPtr<FConference> Theirs = Storage->CreateConference(2, 21, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
	struct FCase
	{
		int32 Old;
		int32 New;
		double Stored;
	};
	// The move from 1 to 3 is the one that stores the 12.5 passed in. The way back, no change at
	// all, and the move from 2 to 1 leave the time at 0.
	for (const FCase& Case : {FCase{1, 3, 12.5}, FCase{3, 1, 0.0}, FCase{3, 3, 0.0}, FCase{2, 1, 0.0}})
	{
		SCOPED_TRACE(std::to_string(Case.Old) + " to " + std::to_string(Case.New));
		// Reset for each row, so that the value stored by the first cannot pass for a result of
		// the next.
		Mine->BackgroundTime = 0.0;
		EXPECT_EQ(Platform->ApplicationStatusChanged(1, Case.Old, Case.New, 12.5), EResultCode::Success);
		EXPECT_EQ(Mine->BackgroundTime, Case.Stored);
		// Belongs to session 2, so a change reported for session 1 must not reach it.
		EXPECT_EQ(Theirs->BackgroundTime, 0.0);
	}
	// Deleted by hand: without an Init, TearDown makes no Shutdown that would clear them out of
	// the shared storage.
	EXPECT_TRUE(Storage->DeleteConference(Mine));
	EXPECT_TRUE(Storage->DeleteConference(Theirs));
}

TEST_F(FPlatformConcurrency, TheIceServerOptionHoldsUntilShutdown)
{
	const TStrongPtr<FLibrarySettings> Settings = GetLibrarySettings();
	// Taken before Init to have something to compare with after Shutdown, which must bring back
	// this value and not merely clear the option.
	const FString Default = Settings->GetIceServerUrl();
	FPlatformInitOptions Options;
	Options.IceServerUrl = FString(u"stun:127.0.0.1:3478");
	ASSERT_EQ(Platform->Init(Options), EResultCode::Success);
	EXPECT_EQ(Utf8Of(Settings->GetIceServerUrl()), "stun:127.0.0.1:3478");
	// Unset in a refused Init: the setting stays.
	EXPECT_EQ(Platform->Init({}), EResultCode::AlreadyInitialized);
	EXPECT_EQ(Utf8Of(Settings->GetIceServerUrl()), "stun:127.0.0.1:3478");
	EXPECT_EQ(Platform->Shutdown(), EResultCode::Success);
	EXPECT_EQ(Utf8Of(Settings->GetIceServerUrl()), Utf8Of(Default));
}

TEST_F(FPlatformConcurrency, TheWebSocketsOfTheLibraryComeFromTheModuleInitLoads)
{
	ASSERT_EQ(Platform->Init({}), EResultCode::Success);
	FWebSocketsModule* Module = GetWebSocketsModule();
	ASSERT_NE(Module, nullptr);
	std::vector<std::string> Protocols;
	std::string Url;
	FWebSocketCreatedEvent::FDelegate Watcher;
	// Records what the module is asked for when a socket is created. If the library made its
	// sockets elsewhere, both records would stay empty and the checks below would fail.
	Watcher.BindLambda([&Protocols, &Url](const TStrongPtr<IWebSocket>&, const TArray<FString>& Offered, const FString& Address) {
		for (const FString& Protocol : Offered)
		{
			Protocols.push_back(Utf8Of(Protocol));
		}
		Url = Utf8Of(Address);
	});
	const FDelegateId Watch = Module->OnWebSocketCreated().Add(Watcher);
	const TStrongPtr<IWebSocket> Socket = GetService<FClientSetupHelper>()->CreateWebSocket(u"wss://127.0.0.1:9/media", u"wss");
	// Removed before the first check, because a failing ASSERT returns from the test and would
	// leave the module with a watcher that writes into dead locals.
	Module->OnWebSocketCreated().Remove(Watch);
	ASSERT_TRUE(Socket);
	// Creating the socket does not connect it, so no server has to answer for this test.
	EXPECT_FALSE(Socket->IsConnected());
	EXPECT_EQ(Protocols, std::vector<std::string>{"wss"});
	EXPECT_EQ(Url, "wss://127.0.0.1:9/media");
}
