// The statistics service behind the conference manager, over a scripted channel service that holds
// the requests back until a test makes the media connection, and a scripted connection whose
// answers a test gives: one completion per request on a later tick, the refusal of a second request
// while one runs (also from inside a completion), and the answers that must be dropped.
#include "Conferences/ConferenceManager.h"
#include "Conferences/ConferenceStorage.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/Rtcp/RtcpStatsReport.h"
#include "Services/ConferenceService.h"
#include "Services/StatisticsService.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
// Follows a statistics request from the conference manager through the statistics service to a
// scripted connection and back. A request passes through the channel service, which runs it at
// once or queues it until MakeConnection; the connection stores the callback, and a test answers
// by invoking it. The answer alone completes nothing: the completion runs in a later Tick of the
// session. The conference's StatsInProgress is nonzero in between and returns to 0 once the
// completion has run, and the tests read it to tell whether a new request may start.
constexpr uint64 StatsSession = 3;
constexpr uint64 StatsConference = 30;
// Compared as a whole line, so the category, the level and the wording all count.
const std::string InProgressLine = "LogQNVRTC: Warning: LibRTCCore: GetConferenceStats. Collecting statistics is already in progress";

// Keeps every statistics request it is asked for; a test answers them.
class FScriptedStatsConnection final : public IRtcpMediaConnection
{
public:
	bool IsStreamPresented(EStreamMedia, const FString&) override { return false; }
	TStrongPtr<FRtcpIncomingAudioChannel> CreateIncomingAudioChannel(const FString&, TCallable<void(const FAudioFrame&)>) override
	{
		return {};
	}
	// Callbacks are appended and stay after being invoked, so an index keeps naming the same
	// request and a test can answer one twice.
	void GetStats(TCallable<void(TStrongPtr<FRtcpStatsReport>)> OnReport) override { Requests.push_back(std::move(OnReport)); }

	std::vector<TCallable<void(TStrongPtr<FRtcpStatsReport>)>> Requests;
};

// Holds the work that waits for the media connection until the test makes it.
class FDeferringChannelService final : public FChannelService
{
public:
	// The base gets no collaborators; the override below works from this class's own members
	// alone.
	FDeferringChannelService()
		: FChannelService(nullptr, nullptr, nullptr, nullptr, nullptr)
	{
	}
	void ExecuteOrDeferRtcpEvent(const TStrongPtr<FConference>&, const TCHAR* Name, FRtcpEvent Event) override
	{
		// Recorded before the branch, so a deferred request leaves its name as well.
		Names.push_back(FString(Name));
		if (Connection)
		{
			Event.Invoke(Connection);
			return;
		}
		Deferred.push_back(std::move(Event));
	}
	void MakeConnection(TStrongPtr<IRtcpMediaConnection> NewConnection)
	{
		// Set before the replay, so an event that asks again while the queue is running goes
		// straight to the connection.
		Connection = std::move(NewConnection);
		// The queue is moved out first, because an event that deferred new work would otherwise
		// grow the vector being iterated. A null connection replays the queue too, and later work
		// is then queued again.
		std::vector<FRtcpEvent> Waiting = std::move(Deferred);
		for (FRtcpEvent& Event : Waiting)
		{
			Event.Invoke(Connection);
		}
	}

	TStrongPtr<IRtcpMediaConnection> Connection;
	std::vector<FRtcpEvent> Deferred;
	std::vector<FString> Names;
};

struct FCompletion
{
	uint64 SessionId;
	uint64 ConferenceId;
	// For comparing identity only; the fixture's Reports holds the owning reference.
	FRtcpStatsReport* Report;
	std::thread::id Thread;
};

class FStatisticsServiceFixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(Sessions->InitSession(StatsSession), EResultCode::Success);
		Conference = Storage->CreateConference(StatsSession, StatsConference, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
		ASSERT_TRUE(Conference);
	}
	void TearDown() override { Sessions->ShutdownSession(StatsSession); }

	EResultCode Request()
	{
		return Manager->GetConferenceStats(StatsSession, StatsConference, [this](uint64 SessionId, uint64 ConferenceId, TStrongPtr<FRtcpStatsReport> Report) {
			// The raw pointer is read before the next line moves the reference away.
			Completions.push_back({SessionId, ConferenceId, Report.Get(), std::this_thread::get_id()});
			Reports.push_back(std::move(Report));
		});
	}
	void Tick() { Sessions->GetTickService(StatsSession)->Tick(0.0f); }
	static TStrongPtr<FRtcpStatsReport> NewReport() { return MakeStrong<FRtcpStatsReport>(nullptr); }

	FRtcpLogLevels Levels;
	TStrongPtr<FSessionRegistry> Sessions = MakeStrong<FSessionRegistry>();
	TStrongPtr<FConferenceStorage> Storage = MakeStrong<FConferenceStorage>();
	TStrongPtr<FDeferringChannelService> Channels = MakeStrong<FDeferringChannelService>();
	TStrongPtr<FScriptedStatsConnection> Connection = MakeStrong<FScriptedStatsConnection>();
	// Members are initialized in declaration order, so Sessions and Channels must stay above this
	// one and Manager below it. The weak self reference is filled in by hand before the service is
	// handed on.
	TStrongPtr<FStatisticsService> Statistics = [this] {
		TStrongPtr<FStatisticsService> Service = MakeStrong<FStatisticsService>(Sessions, Channels);
		Service->WeakSelf = Service;
		return Service;
	}();
	TStrongPtr<FConferenceManager> Manager = MakeStrong<FConferenceManager>(Storage, nullptr, Statistics);
	TStrongPtr<FConference> Conference;
	std::vector<FCompletion> Completions;
	std::vector<TStrongPtr<FRtcpStatsReport>> Reports;
};

TEST_F(FStatisticsServiceFixture, ARequestWaitsForTheConnectionAndCompletesOnceOnALaterTick)
{
	// Success means that the request was accepted; at this point it is only queued.
	ASSERT_EQ(Request(), EResultCode::Success);
	EXPECT_EQ(Channels->Names, std::vector<FString>{FString(u"GetConferenceStats")});
	Tick();
	EXPECT_TRUE(Connection->Requests.empty()) << "no connection yet";

	Channels->MakeConnection(Connection);
	ASSERT_EQ(Connection->Requests.size(), 1u);
	const TStrongPtr<FRtcpStatsReport> Report = NewReport();
	Connection->Requests[0].Invoke(Report);
	EXPECT_TRUE(Completions.empty()) << "never inside the answer";

	FCapturedLogLines Log;
	Tick();
	ASSERT_EQ(Completions.size(), 1u);
	EXPECT_EQ(Completions[0].SessionId, StatsSession);
	EXPECT_EQ(Completions[0].ConferenceId, StatsConference);
	EXPECT_EQ(Completions[0].Report, Report.Get()) << "the report is passed through";
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCCore: FinishGeneratingReport. Process event"));
	EXPECT_EQ(Conference->StatsInProgress.load(), 0);
	EXPECT_FALSE(Conference->OnStatsReport.IsSet()) << "the completion that ran is gone";
	// A further tick must not run the same completion again.
	Tick();
	EXPECT_EQ(Completions.size(), 1u);

	// The next request runs at once on the connection that now exists.
	ASSERT_EQ(Request(), EResultCode::Success);
	// The connection is known by now, so the request reached it without another MakeConnection.
	ASSERT_EQ(Connection->Requests.size(), 2u);
	Connection->Requests[1].Invoke(NewReport());
	Tick();
	EXPECT_EQ(Completions.size(), 2u);
}

TEST_F(FStatisticsServiceFixture, ASecondRequestWhileOneRunsAnswers1005AndOnlyTheFirstCompletes)
{
	Channels->MakeConnection(Connection);
	ASSERT_EQ(Request(), EResultCode::Success);
	{
		FCapturedLogLines Log;
		bool bSecondRan = false;
		EXPECT_EQ(Manager->GetConferenceStats(StatsSession, StatsConference,
					  [&bSecondRan](uint64, uint64, TStrongPtr<FRtcpStatsReport>) { bSecondRan = true; }),
			EResultCode::AlreadyInProgress);
		// Equality with a one-element list also rules out any further line with this prefix.
		EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "), std::vector<std::string>{InProgressLine});
		EXPECT_EQ(Connection->Requests.size(), 1u) << "nothing asked of the connection";
		Connection->Requests[0].Invoke(NewReport());
		Tick();
		EXPECT_FALSE(bSecondRan);
	}
	EXPECT_EQ(Completions.size(), 1u);
	// Conference 99 was never created, which is reported differently from a request that is
	// already running.
	EXPECT_EQ(Manager->GetConferenceStats(StatsSession, 99, [](uint64, uint64, TStrongPtr<FRtcpStatsReport>) {}),
		EResultCode::UnknownConference);
}

TEST_F(FStatisticsServiceFixture, ARequestFromInsideTheCompletionFindsThePreviousOneRunning)
{
	Channels->MakeConnection(Connection);
	// Starts as a value that the check below rejects, so the test also fails if the completion
	// never runs.
	EResultCode Inner = EResultCode::Success;
	ASSERT_EQ(Manager->GetConferenceStats(StatsSession, StatsConference,
				  [this, &Inner](uint64, uint64, TStrongPtr<FRtcpStatsReport>) {
					  // The outer request still counts as running while its completion executes;
					  // it is cleared only after this callback returns.
					  Inner = Manager->GetConferenceStats(StatsSession, StatsConference, [](uint64, uint64, TStrongPtr<FRtcpStatsReport>) {});
				  }),
		EResultCode::Success);
	Connection->Requests[0].Invoke(NewReport());
	Tick();
	EXPECT_EQ(Inner, EResultCode::AlreadyInProgress);
	EXPECT_EQ(Conference->StatsInProgress.load(), 0);
	EXPECT_EQ(Connection->Requests.size(), 1u);
}

TEST_F(FStatisticsServiceFixture, AnswersThatNoLongerBelongToARunningRequestAreDropped)
{
	Channels->MakeConnection(Connection);
	{
		SCOPED_TRACE("an answer of an earlier request");
		ASSERT_EQ(Request(), EResultCode::Success);
		Connection->Requests[0].Invoke(NewReport());
		Tick();
		ASSERT_EQ(Request(), EResultCode::Success);
		// Replays the first request's callback while the second is outstanding. It must neither
		// complete the second request nor clear its progress mark.
		Connection->Requests[0].Invoke(NewReport());
		Tick();
		EXPECT_EQ(Completions.size(), 1u) << "the second request is still waiting for its own answer";
		EXPECT_NE(Conference->StatsInProgress.load(), 0);
		Connection->Requests[1].Invoke(NewReport());
		Tick();
		EXPECT_EQ(Completions.size(), 2u);
	}
	{
		SCOPED_TRACE("the conference deleted before the answer is handed over");
		ASSERT_EQ(Request(), EResultCode::Success);
		// Answered before the deletion, so a completion is already pending when the conference
		// goes away.
		Connection->Requests[2].Invoke(NewReport());
		ASSERT_TRUE(Storage->DeleteConference(Conference));
		const TWeakRef<FConference> Weak = Conference;
		// Gives up the fixture's own reference; if the pending completion owned the record, the
		// weak reference could still be acquired.
		Conference.Reset();
		EXPECT_FALSE(Weak.Acquire()) << "nothing pending holds the record";
		Tick();
		EXPECT_EQ(Completions.size(), 2u);
	}
}

// The connection went between the request and its run: WebRTC was never asked. The request still
// ends, once, with a report of no statistics, and the conference can ask again.
TEST_F(FStatisticsServiceFixture, ARequestWhoseConnectionWentCompletesWithAnEmptyReport)
{
	struct FCase
	{
		const char* Name;
		bool bNoConnection;
	};
	const FCase Cases[] = {
		{"the connection answers without a report", false},
		{"the waiting task is handed no connection", true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Completions.clear();
		Reports.clear();
		// Restarts the indices, so the first request of each case is again number 0.
		Connection->Requests.clear();
		ASSERT_EQ(Request(), EResultCode::Success);
		if (Case.bNoConnection)
		{
			// Nothing is connected at the start of a case, so the request is waiting in the queue
			// and is replayed here with a null connection.
			Channels->MakeConnection(nullptr);
			EXPECT_TRUE(Connection->Requests.empty());
		}
		else
		{
			Channels->MakeConnection(Connection);
			ASSERT_EQ(Connection->Requests.size(), 1u);
			Connection->Requests[0].Invoke(TStrongPtr<FRtcpStatsReport>());
		}
		EXPECT_TRUE(Completions.empty()) << "never inside the answer";
		Tick();
		ASSERT_EQ(Completions.size(), 1u);
		// Ends the test on a null report, because the lines below dereference it.
		ASSERT_TRUE(Reports[0]) << "never an empty report";
		EXPECT_EQ(Reports[0]->GetDataChannelStats().MessagesSent, 0u);
		EXPECT_EQ(Reports[0]->GetMediaStats().Num(), 0);
		EXPECT_EQ(Reports[0]->GetLocalCandidateStats().CandidateType, FString());
		EXPECT_EQ(Conference->StatsInProgress.load(), 0);
		Tick();
		EXPECT_EQ(Completions.size(), 1u);
		EXPECT_EQ(Request(), EResultCode::Success) << "the conference can ask again";
		Channels->MakeConnection(Connection);
		// The last entry is number 1 in the first case, where the connection was already asked
		// once, and number 0 in the second.
		Connection->Requests.back().Invoke(NewReport());
		Tick();
		EXPECT_EQ(Completions.size(), 2u);
		// Without this the next case's request would run at once on the old connection, and
		// nothing would be left in the queue for the null connection.
		Channels->Connection = nullptr;
	}
}

TEST_F(FStatisticsServiceFixture, AConferenceDeletedWhileItsRequestWaitsIsNotKeptAlive)
{
	ASSERT_EQ(Request(), EResultCode::Success);
	ASSERT_TRUE(Storage->DeleteConference(Conference));
	const TWeakRef<FConference> Weak = Conference;
	Conference.Reset();
	EXPECT_FALSE(Weak.Acquire()) << "the waiting request holds the record weakly";
	// The replayed request finds its conference gone and ends without asking the connection.
	Channels->MakeConnection(Connection);
	EXPECT_TRUE(Connection->Requests.empty());
	Tick();
	EXPECT_TRUE(Completions.empty());
}

// WebRTC answers on its own thread while the game thread ticks.
class FStatisticsServiceConcurrency : public FStatisticsServiceFixture
{
};

TEST_F(FStatisticsServiceConcurrency, AReportAnsweredOnAWebRtcThreadCompletesOnTheGameThread)
{
	Channels->MakeConnection(Connection);
	ASSERT_EQ(Request(), EResultCode::Success);
	ASSERT_EQ(Connection->Requests.size(), 1u);
	// While this thread runs, the main thread only ticks and issues no request, so the vector
	// being read does not change.
	std::thread Answer([this] { Connection->Requests[0].Invoke(NewReport()); });
	for (int Index = 0; Index < 100 && Completions.empty(); ++Index)
	{
		Tick();
	}
	Answer.join();
	// The loop may use up its 100 ticks before the answer arrives. After the join the answer has
	// been given, so this tick completes it if the loop did not.
	Tick();
	ASSERT_EQ(Completions.size(), 1u);
	EXPECT_EQ(Completions[0].Thread, std::this_thread::get_id());
}
} // namespace
