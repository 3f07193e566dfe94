// The conference task queue on records the tests register: per-session processing, order, results
// that drop, requeue or postpone a task, work queued from inside a task, and a migration holding a
// conference's work back until its snapshot lets go.
#include "Conferences/Conference.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Migration/MigrationSnapshot.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
// Runs a task service over a real storage and records which queued tasks it executes. Queue puts a
// task on a record's own list, ProcessTasks makes one pass over the conferences of a session, and
// a task that runs adds its label to Trace. TakeTrace reads and empties Trace, so a comparison
// covers only the passes since the one before. The number a task returns decides its future: 2
// finishes it, while 0, 1 and 7 keep it queued for a later pass.
class FConferenceTaskServiceTest : public ::testing::Test
{
protected:
	FConferenceTaskServiceTest()
		: Storage(MakeStrong<FConferenceStorage>())
		, Service(Storage)
	{
	}

	TStrongPtr<FConference> Create(uint64 Session, uint64 Id, const char16_t* Name)
	{
		FConferenceSettings Settings;
		Settings.Name = Name;
		return Storage->CreateConference(Session, Id, u"own", Settings, 0, 0, 0, {}, {});
	}

	// A task that records Label and answers the next of Results (the last one repeats).
	void Queue(const TStrongPtr<FConference>& Conference, const char16_t* Name, std::string Label, std::vector<int32> Results)
	{
		// Run lives inside the stored callable, so it counts on from pass to pass as long as the
		// task stays queued. That is why the lambda is mutable.
		FNamedTaskArray::Add(Conference->Tasks, Name, [this, Label, Results, Run = size_t(0)](TStrongPtr<FConference>&) mutable {
			Trace.push_back(Label);
			// With {0, 2} the first run answers 0 and later ones 2. Results needs at least one
			// value, since size() - 1 would wrap around for an empty list.
			const int32 Result = Results[Run < Results.size() ? Run : Results.size() - 1];
			++Run;
			return Result;
		});
	}

	std::vector<std::string> TakeTrace() { return std::exchange(Trace, {}); }

	// Declared ahead of Service because members are initialised in that order and Service is built
	// from it.
	TStrongPtr<FConferenceStorage> Storage;
	FConferenceTaskService Service;
	std::vector<std::string> Trace;
};
} // namespace

TEST_F(FConferenceTaskServiceTest, RunsOnlyTheSessionsConferencesInTheOrderQueued)
{
	TStrongPtr<FConference> A = Create(1, 10, u"a");
	// It shares conference id 10 with A, so only the session keeps the two apart.
	TStrongPtr<FConference> Other = Create(2, 10, u"other");
	TStrongPtr<FConference> B = Create(1, 11, u"b");
	Queue(A, u"JoinConference", "a.join", {2});
	Queue(Other, u"JoinConference", "other.join", {2});
	Queue(B, u"JoinConference", "b.join", {2});
	// Queued after b.join but expected before it: a pass works through one conference's whole list
	// before it goes on to the next, so the order holds within a conference and not across them.
	Queue(A, u"LeaveConference", "a.leave", {2});

	Service.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"a.join", "a.leave", "b.join"}));
	EXPECT_EQ(A->Tasks.Num(), 0);
	EXPECT_EQ(Other->Tasks.Num(), 1);

	Service.ProcessTasks(2);
	EXPECT_EQ(TakeTrace(), std::vector<std::string>{"other.join"});
	Service.ProcessTasks(1);
	Service.ProcessTasks(2);
	EXPECT_TRUE(TakeTrace().empty());
}

TEST_F(FConferenceTaskServiceTest, ResultsDecideWhetherATaskRunsAgain)
{
	TStrongPtr<FConference> A = Create(1, 10, u"room");
	// Pass one answers 1 and pass two 7, both of which keep the task; pass three answers 2 and
	// ends it.
	Queue(A, u"SubscribeAudio", "recurring", {1, 7, 2});
	Queue(A, u"JoinConference", "done", {2});
	Queue(A, u"PublishAudio", "postponed", {0, 2});
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;

	Service.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"recurring", "done", "postponed"}));
	// Of three tasks only "done" finished. The other two keep their relative order and remember
	// their last answer.
	ASSERT_EQ(A->Tasks.Num(), 2);
	EXPECT_EQ(A->Tasks[0].LastResult, 1);
	EXPECT_EQ(A->Tasks[1].LastResult, 0);
	// The postponed task gets a line of its own and is still counted under recurring in the
	// summary, which makes 2.
	EXPECT_EQ(LinesWith(Log, "Conference room"),
		(std::vector<std::string>{"LogQNVRTC: Verbose: LibRTCCore: ConferenceTaskService. Conference room - Tasks to process: 3",
			"LogQNVRTC: VeryVerbose: LibRTCCore: ConferenceTaskService. Conference room - Execute task: SubscribeAudio",
			"LogQNVRTC: VeryVerbose: LibRTCCore: ConferenceTaskService. Conference room - Execute task: JoinConference",
			"LogQNVRTC: VeryVerbose: LibRTCCore: ConferenceTaskService. Conference room - Execute task: PublishAudio",
			"LogQNVRTC: VeryVerbose: LibRTCCore: Conference room - Task PublishAudio was postponed (due with migration process)",
			"LogQNVRTC: Verbose: LibRTCCore: ConferenceTaskService. Conference room - Finished tasks: 1, recurring: 2"}));

	Service.ProcessTasks(1);
	// In this pass "recurring" answers 7 and stays, while "postponed" answers 2 and is gone before
	// the third pass.
	EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"recurring", "postponed"}));
	Service.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), std::vector<std::string>{"recurring"});
	EXPECT_EQ(A->Tasks.Num(), 0);
}

TEST_F(FConferenceTaskServiceTest, WorkQueuedByATaskWaitsForTheNextTick)
{
	TStrongPtr<FConference> A = Create(1, 10, u"room");
	FNamedTaskArray::Add(A->Tasks, u"JoinConference", [this](TStrongPtr<FConference>& Conference) {
		Trace.push_back("join");
		// This adds to the list of the very conference being processed. A pass covers only the
		// tasks that were there when it began, so the new one is not run until the next call.
		Queue(Conference, u"PublishAudio", "publish", {2});
		return 2;
	});
	Service.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), std::vector<std::string>{"join"});
	Service.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), std::vector<std::string>{"publish"});
}

TEST_F(FConferenceTaskServiceTest, AMigrationHoldsTheTargetsWorkBackUntilItsSnapshotLetsGo)
{
	TStrongPtr<FConference> Previous = Create(1, 10, u"old");
	TStrongPtr<FConference> Target = Create(1, 11, u"new");
	Target->MigrationSnapshot = MakeStrong<FMigrationSnapshot>();
	// The hold depends on this reference: while the snapshot names the old conference, the
	// target's tasks are left untouched in its list.
	Target->MigrationSnapshot->OldConference = Previous;
	Queue(Target, u"PublishAudio", "publish", {2});
	Queue(Previous, u"LeaveConference", "leave", {2});

	Service.ProcessTasks(1);
	// Only the target is held back. The old conference in the same session still gets its work
	// done.
	EXPECT_EQ(TakeTrace(), std::vector<std::string>{"leave"});
	EXPECT_EQ(Target->Tasks.Num(), 1);

	// A snapshot that no longer names its predecessor holds nothing back.
	Target->MigrationSnapshot->OldConference.Reset();
	Service.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), std::vector<std::string>{"publish"});
}

TEST_F(FConferenceTaskServiceTest, ARunningTaskKeepsItsConferenceAfterItLeftTheStorage)
{
	TStrongPtr<FConference> A = Create(1, 10, u"room");
	TWeakRef<FConference> Weak = A;
	// The lambda uses the conference it is passed and does not capture A. A strong capture would
	// make the record own itself through its task list, and the last check would fail.
	FNamedTaskArray::Add(A->Tasks, u"LeaveConference", [this](TStrongPtr<FConference>& Conference) {
		EXPECT_TRUE(Storage->DeleteConference(Conference));
		// By now the storage has dropped the record and the test holds only a weak reference, so
		// reading the name relies on the reference the running pass keeps.
		Trace.push_back(Conference->Settings.Name == FString(u"room") ? "left" : "lost");
		return 2;
	});
	A.Reset();
	Service.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), std::vector<std::string>{"left"});
	// Once the pass is over nothing holds the record any longer.
	EXPECT_FALSE(Weak.Acquire());
}
