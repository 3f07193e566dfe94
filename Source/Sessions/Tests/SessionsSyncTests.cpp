// Keeping owned sessions alive, on a clock the test moves: heartbeats one interval apart, the
// back-off of connection failures, the full update that recovers a lost session, and which records
// take part at all. The test holds the tasks and answers their requests.
#include "CapturedLogLines.h"
#include "SessionsTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace SessionsTest;

namespace
{
using PlatformFakes::FFakeClock;

// Step moves time and ticks the client, which may start tasks; AnswerLast completes the newest
// task and ticks the platform so its result reaches the record. Answered tasks stay in Held, so
// tests recognise a new request by a rising NumHeld.
class SessionsSyncTest : public ::testing::Test
{
protected:
	explicit SessionsSyncTest(const char16_t* Config = u"")
		: Fixture(Config)
	{
		// The clock is static and shared by all tests, so it is reset for each one. It is
		// installed before any session is added, so the records' times are measured on it.
		FFakeClock::Seconds = 1000.0;
		Fixture.Client->SetClock(&FFakeClock::Read);
	}

	// An owned session (with a lock) of the local user, pending.
	TStrongPtr<FActiveSessionDetails> Owned(const char16_t* Name = u"Game", const char16_t* Lock = u"the-lock")
	{
		const TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(Name);
		// The lock is what marks the session as owned; tests pass an empty one to get a record
		// that takes no part. The session id is the same for each record, only the name differs.
		Record->SessionLock = FString(Lock);
		Record->Details.SessionId = FString(u"session-1");
		return Record;
	}

	// Moves the clock and ticks the client once.
	void Step(double Seconds)
	{
		// Time moves first, so the tick already sees the new time. Step(0.0) is a plain tick that
		// shows what is due right now.
		FFakeClock::Advance(Seconds);
		Fixture.Client->Tick(0.0f);
	}

	int32 NumHeld() const { return Fixture.Client->Held.Num(); }
	std::string LastTaskName() const { return Utf8Of(FString(Fixture.Client->Held.Last().Task->GetTaskName())); }
	// Answers the last held task and runs its completion.
	void AnswerLast(int32 Status, const char16_t* Body = u"")
	{
		// Status 0 plays a connection failure, with no answer from the backend.
		AnswerHeldTask(*Fixture.Client->Held.Last().Task, Status, Body);
		Fixture.Platform->Tick();
	}

	FSessionsPlatform Fixture;
};

class SessionsShortIntervalTest : public SessionsSyncTest
{
protected:
	SessionsShortIntervalTest()
		: SessionsSyncTest(u"[SessionsClient]\nHeartbeatIntervalSecs=2\n")
	{
	}
};

const char16_t* const SessionNotFound = u"{\"errorCode\":\"errors.com.zelkgames.sessiontracker.session_not_found\",\"errorMessage\":\"gone\"}";

TEST_F(SessionsSyncTest, HeartbeatsOneIntervalApartWithTheLockForTheRecordsUser)
{
	Owned();
	Step(29.5);
	EXPECT_EQ(NumHeld(), 0);
	// 29.5 + 0.5 makes exactly 30 seconds, the interval without configuration: a heartbeat is due
	// when the interval is reached, not only once it has passed.
	Step(0.5);
	ASSERT_EQ(NumHeld(), 1);
	EXPECT_EQ(LastTaskName(), "SessionHeartbeatTask");
	EXPECT_EQ(Fixture.Client->Held.Last().UserId, Fixture.Local);
	EXPECT_EQ(Utf8Of(Fixture.Client->Held.Last().Task->GetRequest()->GetHeader(FString(u"x-zelk-locks"))), "the-lock");
	// In flight: skipped however long the answer takes.
	Step(120.0);
	EXPECT_EQ(NumHeld(), 1);
	// The next interval counts from this answer and not from the sending 120 seconds earlier:
	// nothing is sent after 29 seconds, the second heartbeat goes out at 30.
	AnswerLast(204);
	Step(29.0);
	EXPECT_EQ(NumHeld(), 1);
	Step(1.0);
	EXPECT_EQ(NumHeld(), 2);
}

TEST_F(SessionsSyncTest, OnlyLockHoldersInKeptStatesAreHeartbeated)
{
	// Four records but one heartbeat: this one has no lock, the next two are in states that are
	// left out, and an ended session is still kept alive.
	Owned(u"NoLock", u"");
	Owned(u"Creating")->SessionState = QNV_OSS_Creating;
	Owned(u"Destroying")->SessionState = QNV_OSS_Destroying;
	Owned(u"Ended")->SessionState = QNV_OSS_Ended;
	Step(30.0);
	ASSERT_EQ(NumHeld(), 1);
}

TEST_F(SessionsSyncTest, ConnectionFailuresBackOffFiveTwelveTwentySevenThenTheInterval)
{
	Owned();
	Step(30.0);
	ASSERT_EQ(NumHeld(), 1);
	// Each pass fails the heartbeat in flight, then checks that the next goes out at the delay and
	// not a quarter second earlier. The waits grow 5, 12, 27 and then stay at the interval of 30.
	for (const double Delay : {5.0, 12.0, 27.0, 30.0, 30.0})
	{
		AnswerLast(0);
		const int32 Before = NumHeld();
		Step(Delay - 0.25);
		EXPECT_EQ(NumHeld(), Before) << Delay;
		Step(0.25);
		ASSERT_EQ(NumHeld(), Before + 1) << Delay;
		EXPECT_EQ(LastTaskName(), "SessionHeartbeatTask");
	}
	const FBackendDetails& Sync = Fixture.Client->FindNamedSession(FString(u"Game"))->Sync;
	// Five answers failed; the sixth heartbeat, sent by the last pass, is still unanswered and not
	// counted.
	EXPECT_EQ(Sync.NumConsecutiveConnectionFailures, 5);
	EXPECT_EQ(Sync.NumTotalFailures, 5);
}

TEST_F(SessionsShortIntervalTest, AnIntervalBelowFiveStillWaitsFiveAfterTheFirstConnectionFailure)
{
	Owned();
	Step(2.0);
	ASSERT_EQ(NumHeld(), 1);
	AnswerLast(0);
	// 4.75 + 0.25 makes 5 seconds, although the interval is 2: the first wait is not shortened to
	// the interval. After the second failure the wait is 1.75 + 0.25, so there the interval of 2
	// replaces the 12.
	Step(4.75);
	EXPECT_EQ(NumHeld(), 1);
	Step(0.25);
	ASSERT_EQ(NumHeld(), 2);
	AnswerLast(0);
	Step(1.75);
	EXPECT_EQ(NumHeld(), 2);
	Step(0.25);
	EXPECT_EQ(NumHeld(), 3);
}

TEST_F(SessionsSyncTest, ANotFoundHeartbeatAsksForAFullUpdateOneSecondLater)
{
	const TStrongPtr<FActiveSessionDetails> Record = Owned();
	Step(30.0);
	FFakeClock::Advance(2.5);
	FCapturedLogLines Log;
	AnswerLast(404, SessionNotFound);
	// The age runs from the last success, here the making of the record: 30 seconds to the
	// heartbeat plus 2.5 until its answer.
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Requesting full update to recover from session not found last: 32.50s")) << Log.Text();
	EXPECT_TRUE(Record->Sync.bFullUpdateRequired);
	// The failed heartbeat must release the record, or the tick would skip it as in flight and the
	// update would never go out.
	EXPECT_EQ(Record->Sync.bUpdateInProgress, 0);
	Step(0.75);
	EXPECT_EQ(NumHeld(), 1);
	Step(0.25);
	ASSERT_EQ(NumHeld(), 2);
	EXPECT_EQ(LastTaskName(), "UpdateSessionTask");
	EXPECT_EQ(Record->Sync.bUpdateInProgress, 1);
	// Only this successful answer clears the request for a full update; until then the flag set by
	// the lost heartbeat stands.
	AnswerLast(200, *FStringOf("{\"publicData\":{\"deployment\":\"" + Utf8Of(Fixture.Platform->GetDeploymentId())
								   + "\",\"id\":\"session-1\",\"bucket\":\"\",\"settings\":{\"maxPublicPlayers\":0,\"allowInvites\":true,"
									 "\"shouldAdvertise\":true,\"allowReadById\":true,\"allowJoinViaPresence\":true,\"allowJoinInProgress\":false,"
									 "\"allowConferenceRoom\":false,\"checkSanctions\":false,\"allowMigration\":false,\"rejoinAfterKick\":\"\"},"
									 "\"totalPlayers\":0,\"openPublicPlayers\":0,\"publicPlayers\":[],\"started\":false,\"attributes\":{}}}"));
	EXPECT_FALSE(Record->Sync.bFullUpdateRequired);
	EXPECT_EQ(Record->Sync.bUpdateInProgress, 0);
	// Back to heartbeats, one interval after the update.
	Step(30.0);
	ASSERT_EQ(NumHeld(), 3);
	EXPECT_EQ(LastTaskName(), "SessionHeartbeatTask");
}

TEST_F(SessionsSyncTest, ASuccessAfterConnectionFailuresRecoversWithAFullUpdate)
{
	const TStrongPtr<FActiveSessionDetails> Record = Owned();
	Step(30.0);
	AnswerLast(0);
	Step(5.0);
	AnswerLast(0);
	Step(12.0);
	ASSERT_EQ(NumHeld(), 3);
	FCapturedLogLines Log;
	// The third heartbeat succeeds after two connection failures. Any such gap leads to a full
	// update instead of a plain return to heartbeats. The time in the line is 30 + 5 + 12 = 47.
	AnswerLast(204);
	// The last success was the record's making, 47 seconds ago.
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Requesting full update to recover from 2 failures over 47.00s")) << Log.Text();
	EXPECT_EQ(Record->Sync.NumConsecutiveConnectionFailures, 0);
	Step(1.0);
	ASSERT_EQ(NumHeld(), 4);
	EXPECT_EQ(LastTaskName(), "UpdateSessionTask");
}

TEST_F(SessionsSyncTest, OtherFailuresCountButLeaveTheHeartbeatDue)
{
	const TStrongPtr<FActiveSessionDetails> Record = Owned();
	Step(30.0);
	AnswerLast(403, u"{\"errorCode\":\"errors.com.zelkgames.sessiontracker.invalid_lock\",\"errorMessage\":\"no\"}");
	EXPECT_EQ(Record->Sync.NumConsecutiveFailures, 1);
	EXPECT_EQ(Record->Sync.NumConsecutiveConnectionFailures, 0);
	// No time has passed, yet the heartbeat is sent again: only connection failures start a
	// back-off.
	Step(0.0);
	EXPECT_EQ(NumHeld(), 2);
}

TEST_F(SessionsSyncTest, ARetryNoticeLeavesTheRecordAloneAndReachesOnlyTheContinuation)
{
	const TStrongPtr<FActiveSessionDetails> Record = Owned();
	std::vector<QNV_EResult> Seen;
	// The lambda writes to Seen by reference, so Seen must outlive the task.
	Fixture.Client->SendFullUpdate(Record, [&Seen](const FString&, const FString&, QNV_EResult Result) { Seen.push_back(Result); });
	ASSERT_EQ(NumHeld(), 1);
	EXPECT_EQ(Record->Sync.bUpdateInProgress, 1);
	AnnounceRetry(*Fixture.Client->Held.Last().Task);
	AnnounceRetry(*Fixture.Client->Held.Last().Task);
	Fixture.Platform->Tick();
	EXPECT_EQ(Seen, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_OperationWillRetry}));
	// A retry notice is not a final result. Releasing the record here would let the tick send a
	// second request beside the one still being retried.
	EXPECT_EQ(Record->Sync.bUpdateInProgress, 1);
	EXPECT_EQ(Record->Sync.NumTotalFailures, 0);
	// Still in flight: the tick sends nothing more.
	Step(60.0);
	EXPECT_EQ(NumHeld(), 1);
	AnswerLast(0);
	EXPECT_EQ(Seen.back(), QNV_NoConnection);
	EXPECT_EQ(Record->Sync.bUpdateInProgress, 0);
	EXPECT_EQ(Record->Sync.NumConsecutiveConnectionFailures, 1);
	// The direct accounting ignores the notice too.
	Record->Sync.bUpdateInProgress = 1;
	// Calls the accounting directly, with the flag set by hand, to show that it ignores the notice
	// itself and does not depend on its callers to filter it.
	Fixture.Client->RecordBackendResult(*Record, QNV_OperationWillRetry);
	EXPECT_EQ(Record->Sync.bUpdateInProgress, 1);
}

TEST_F(SessionsSyncTest, AHeartbeatOfARemovedSessionIsIgnored)
{
	Owned();
	Step(30.0);
	ASSERT_EQ(NumHeld(), 1);
	// Added as Game and removed as game, so session names match regardless of letter case. The
	// answer then arrives for a record that can no longer be found.
	Fixture.Client->RemoveNamedSession(FString(u"game"));
	FCapturedLogLines Log;
	AnswerLast(404, SessionNotFound);
	EXPECT_FALSE(Log.HasLineContaining("Requesting full update")) << Log.Text();
}

TEST_F(SessionsSyncTest, AFullUpdateWithoutALockSendsNothing)
{
	const TStrongPtr<FActiveSessionDetails> Record = Owned(u"Joined", u"");
	Record->Sync.bFullUpdateRequired = true;
	std::vector<QNV_EResult> Seen;
	Fixture.Client->SendFullUpdate(Record, [&Seen](const FString&, const FString&, QNV_EResult Result) { Seen.push_back(Result); });
	EXPECT_EQ(NumHeld(), 0);
	// The continuation has run without a platform tick: with nothing to send, success is reported
	// at once and the flag is cleared, so the update does not stay due.
	EXPECT_EQ(Seen, std::vector<QNV_EResult>{QNV_Success});
	EXPECT_FALSE(Record->Sync.bFullUpdateRequired);
	EXPECT_EQ(Record->Sync.bUpdateInProgress, 0);
}
} // namespace
