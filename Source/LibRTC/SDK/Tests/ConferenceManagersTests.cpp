// The conference and connection managers on records the tests register, with the transports
// replaced: a connection service that completes as the test says, a media-service client and a
// channel service that record what reaches them. The client callbacks record (event, key,
// arguments) in order.
#include "Conferences/ConferenceManager.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Conferences/ConnectionManager.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Migration/MigrationManager.h"
#include "RtcpLogLevels.h"
#include "Services/ChannelService.h"
#include "Services/ConferenceService.h"
#include "Services/ConnectionService.h"
#include "Services/StatisticsService.h"
#include "String/CharConversion.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
// The text is copied by its converted length, not up to a terminator. The returned string owns its
// bytes, since the converter and its buffer go away on return.
std::string ManagerTestText(const FString& Text)
{
	const FWideToUtf8 Converted(*Text, Text.Len());
	return std::string(reinterpret_cast<const char*>(Converted.Get()), static_cast<size_t>(Converted.Length()));
}

// The base is built on null pointers, so the tests rely on the one override here. It replaces the
// real block call and sends nothing.
class FRecordingMediaServiceClient final : public FMediaServiceClient
{
public:
	FRecordingMediaServiceClient()
		: FMediaServiceClient(TStrongPtr<FSessionRegistry>(), TStrongPtr<FRtcpClient>(), TStrongPtr<IMediaWebSocketFactory>())
	{
	}
	void ChangeParticipantBlockState(const FConferencePtr&, const FString& Participant, bool bBlock) override
	{
		// std::to_string takes the bool as an int, so blocking "peer" is recorded as "block peer
		// 1" and unblocking it as "block peer 0".
		Trace->push_back("block " + ManagerTestText(Participant) + " " + std::to_string(bBlock));
	}
	// Null until the fixture's constructor body points it at its own trace. The override
	// dereferences it unchecked, so a client made elsewhere needs it set before the first block
	// call.
	std::vector<std::string>* Trace = nullptr;
};

// Each override adds one line and ignores the conference. The order of the lines therefore shows
// in which order the caller checked push and pop audio. The trace is held by reference and must
// outlive the service.
class FRecordingChannelService final : public FChannelService
{
public:
	explicit FRecordingChannelService(std::vector<std::string>& InTrace)
		: FChannelService({}, {}, {}, {}, {})
		, Trace(InTrace)
	{
	}
	void CheckPushAudioStarted(const TStrongPtr<FConference>&) override { Trace.push_back("push started"); }
	void CheckPushAudioStopped(const TStrongPtr<FConference>&) override { Trace.push_back("push stopped"); }
	void CheckPopAudioStarted(const TStrongPtr<FConference>&) override { Trace.push_back("pop started"); }
	void CheckPopAudioStopped(const TStrongPtr<FConference>&) override { Trace.push_back("pop stopped"); }

private:
	std::vector<std::string>& Trace;
};

// Completes a join or a leave at once with the code the test sets.
class FScriptedConnectionService final : public FConnectionService
{
public:
	explicit FScriptedConnectionService(std::vector<std::string>& InTrace)
		: FConnectionService({}, {}, {}, {}, {}, {})
		, Trace(InTrace)
	{
	}
	void JoinConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion) override
	{
		// Recorded before the completion runs, because the completion itself leads to the client
		// events. That is why a trace reads "join" and then "connected (1 5)".
		Trace.push_back("join");
		// The completion runs inside this call, so a whole join, client events included, is over
		// when the tick that started it returns.
		Completion.Invoke(Conference, JoinCode, JoinMessage);
	}
	void LeaveConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion) override
	{
		Trace.push_back("leave");
		// No message can be scripted for a leave, so a failed one reaches the client with an empty
		// text, as in "error (1 5) 6004 ''".
		Completion.Invoke(Conference, LeaveCode, FString());
	}
	// Zero is success and any other code a failure. The codes are read when the call arrives, so a
	// test can change them between two ticks.
	int32 JoinCode = 0;
	FString JoinMessage;
	int32 LeaveCode = 0;

private:
	std::vector<std::string>& Trace;
};

// Records the migrations the connection manager starts.
class FStartedMigrations final : public FMigrationManager
{
public:
	explicit FStartedMigrations(std::vector<std::string>& InTrace)
		: Trace(InTrace)
	{
	}
	// The migration is only written down and never completes. The line holds the conference id
	// without the session, so conference (3 4) shows as "migrate 4 ...".
	void MigrateConference(const TStrongPtr<FConference>& Conference, const FString& Url, const FString& Ticket) override
	{
		Trace.push_back("migrate " + std::to_string(Conference->ConferenceId) + " " + ManagerTestText(Url) + " " + ManagerTestText(Ticket));
	}

private:
	std::vector<std::string>& Trace;
};

// Wires the real managers, storage, notifier and events handler to the recording services. A join
// or leave passes from the connection manager into the conference's task queue, and
// Tasks.ProcessTasks(session) plays the tick that runs it. What the services and the client
// callbacks see ends up in the one shared Trace, which gives their relative order.
class ConferenceManagers : public ::testing::Test
{
protected:
	ConferenceManagers()
		: Storage(MakeStrong<FConferenceStorage>())
		, Notifier(MakeStrong<FConferenceEventNotifier>())
		, Channels(MakeStrong<FRecordingChannelService>(Trace))
		, Connections(MakeStrong<FScriptedConnectionService>(Trace))
		, Tasks(Storage)
	{
		// Has to happen in the body: the client is made by its default member initializer, which
		// passes no trace.
		MediaClient->Trace = &Trace;
		EventsHandler = MakeStrong<FConferenceEventsHandler>(Notifier, Storage, TStrongPtr<FChannelService>(Channels));
		Connection = MakeStrong<FConnectionManager>(Storage, Notifier, TStrongPtr<FConnectionService>(Connections), EventsHandler,
			MakeStrong<FStartedMigrations>(Trace));
		// A weak reference to itself needs a strong one to exist first, so it is filled in after
		// construction and before a test makes any call. The conference manager below gets the
		// same treatment.
		Connection->WeakSelf = Connection;
		ConferenceService = MakeStrong<FConferenceService>(TStrongPtr<FMediaServiceClient>(MediaClient), TStrongPtr<FChannelService>(Channels));
		Conferences = MakeStrong<FConferenceManager>(Storage, ConferenceService, nullptr);
		Conferences->WeakSelf = Conferences;
	}

	// Options whose three connection events record themselves.
	FJoinConferenceOptions Recording()
	{
		FJoinConferenceOptions Options;
		Options.OwnParticipantId = u"own";
		// The callbacks capture the fixture itself, so the options, and a conference that keeps
		// them, must not call back after the test has ended.
		Options.NotifyConnectionEstablished = [this](uint64 Session, uint64 Id) { Record("connected", Session, Id, ""); };
		Options.NotifyConnectionTerminated = [this](uint64 Session, uint64 Id) { Record("disconnected", Session, Id, ""); };
		Options.NotifyError = [this](uint64 Session, uint64 Id, int32 Code, const FString& Message) {
			// The quotes keep an empty message visible: code 9 without text is recorded as "9 ''".
			Record("error", Session, Id, std::to_string(Code) + " '" + ManagerTestText(Message) + "'");
		};
		return Options;
	}
	// Builds lines such as "connected (1 5)", session first and conference second. Without
	// arguments no trailing space is added, so the expected strings must not have one either.
	void Record(const char* Event, uint64 Session, uint64 Id, const std::string& Arguments)
	{
		Trace.push_back(std::string(Event) + " (" + std::to_string(Session) + " " + std::to_string(Id) + ")"
			+ (Arguments.empty() ? "" : " " + Arguments));
	}
	// Hands over the lines and leaves the trace empty, so each comparison covers just what
	// happened since the previous call.
	std::vector<std::string> TakeTrace() { return std::exchange(Trace, {}); }

	// Puts the participant straight into the conference's table under its own id, without any
	// event, so nothing is added to the trace.
	TStrongPtr<FParticipant> AddParticipant(const TStrongPtr<FConference>& Conference, const char16_t* Id)
	{
		TStrongPtr<FParticipant> Participant = MakeStrong<FParticipant>();
		Participant->Id = Id;
		Conference->Participants.Put(Participant->Id, Participant);
		return Participant;
	}

	// Must stay the first member. The services below keep a reference or pointer to it, and
	// members are built in declaration order and destroyed in reverse, so it exists before them
	// and outlives them.
	std::vector<std::string> Trace;
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FConferenceEventNotifier> Notifier;
	TStrongPtr<FRecordingChannelService> Channels;
	TStrongPtr<FScriptedConnectionService> Connections;
	TStrongPtr<FRecordingMediaServiceClient> MediaClient = MakeStrong<FRecordingMediaServiceClient>();
	TStrongPtr<FConferenceEventsHandler> EventsHandler;
	TStrongPtr<FConnectionManager> Connection;
	TStrongPtr<FConferenceService> ConferenceService;
	TStrongPtr<FConferenceManager> Conferences;
	// Stands in for the session's tick. It is built from Storage, so it has to be declared after
	// it.
	FConferenceTaskService Tasks;
};
} // namespace

// The refused join must leave no mark on the first one: same record, same settings, one queued
// task and no event.
TEST_F(ConferenceManagers, ASecondJoinWithTheKeyIsRefusedAndLeavesTheFirstAlone)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	FJoinConferenceSettings Settings;
	Settings.Name = u"room";
	EXPECT_EQ(Connection->JoinConference(1, 5, Recording(), Settings), EResultCode::Success);
	// Kept so that the record in storage can be compared by identity after the second attempt; an
	// equal but new record would fail the check.
	const TStrongPtr<FConference> First = Storage->GetConference(1, 5);
	ASSERT_TRUE(First);
	Settings.Name = u"other";
	EXPECT_EQ(Connection->JoinConference(1, 5, Recording(), Settings), EResultCode::AlreadyConnected);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCCore: Connect. Connection to the conference is already established."));
	EXPECT_EQ(Storage->GetConference(1, 5).Get(), First.Get());
	EXPECT_EQ(Storage->GetConferences().Num(), 1);
	// The one task is the first join. A second one would mean that the refused call had queued its
	// own join before it was turned down.
	EXPECT_EQ(First->Tasks.Num(), 1);
	EXPECT_EQ(ManagerTestText(First->Settings.Name), "room");
	EXPECT_TRUE(First->Settings.bAudioEnabled);
	EXPECT_EQ(First->Status, EConferenceStatus::Awaited);
	// Nothing runs before the session's tick.
	EXPECT_TRUE(TakeTrace().empty());
}

// Both calls only queue work, so the leave is accepted although the join has not run yet. One tick
// then runs the two tasks in the order they were queued.
TEST_F(ConferenceManagers, JoinAndLeaveInOneTickRunInOrderOnTheNext)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	ASSERT_EQ(Connection->JoinConference(1, 5, Recording(), FJoinConferenceSettings()), EResultCode::Success);
	ASSERT_EQ(Connection->LeaveConference(1, 5), EResultCode::Success);
	// Held here because the leave takes the record out of the storage during the tick, and the
	// status and gate are read afterwards.
	const TStrongPtr<FConference> Conference = Storage->GetConference(1, 5);
	// A tick of session 2 must not run the tasks of a conference that belongs to session 1.
	Tasks.ProcessTasks(2);
	EXPECT_TRUE(TakeTrace().empty());
	Tasks.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"join", "connected (1 5)", "leave", "disconnected (1 5)"}));
	EXPECT_FALSE(Storage->Contains(1, 5));
	// A leave keeps the status as it was.
	EXPECT_EQ(Conference->Status, EConferenceStatus::Involved);
	// The gate refuses entry once the conference has ended, which keeps later frame callbacks out
	// even while somebody still holds the record.
	EXPECT_FALSE(Conference->FrameCallbackGate->TryEnter());
	EXPECT_EQ(LinesWith(Log, "LibRTCCore: Conference close"),
		(std::vector<std::string>{"LogQNVRTC: Log: LibRTCCore: Conference close has been requested."}));
	const std::vector<std::string> Expected = {"LogQNVRTC: Log: LibRTCCore: Connection to the conference succeeded.",
		"LogQNVRTC: Verbose: LibRTCCore: New conference status: Involved",
		"LogQNVRTC: Verbose: LibRTCCore: The conference connection has been established",
		"LogQNVRTC: Verbose: LibRTCCore: The conference connection has been terminated"};
	// Keeps the wanted lines in the order the log has them and drops the rest. Comparing the
	// result with Expected checks order and count together: a line logged twice would appear twice
	// in Seen and fail.
	std::vector<std::string> Seen;
	for (const std::string& Line : Log.Lines())
	{
		for (const std::string& Wanted : Expected)
		{
			if (Line == Wanted)
			{
				Seen.push_back(Line);
			}
		}
	}
	EXPECT_EQ(Seen, Expected);
}

// Two runs over the same key (1 5). In the first the join fails, in the second the join succeeds
// and the leave fails. Each ends with an error event and the key free again.
TEST_F(ConferenceManagers, AFailedJoinReportsItsCodeFreesTheKeyAndAFailedLeaveIsAnError)
{
	Connections->JoinCode = 6007;
	Connections->JoinMessage = u"denied";
	ASSERT_EQ(Connection->JoinConference(1, 5, Recording(), FJoinConferenceSettings()), EResultCode::Success);
	// Fetched before the tick, since the failed join removes the record and a later lookup would
	// find nothing.
	const TStrongPtr<FConference> Failed = Storage->GetConference(1, 5);
	Tasks.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"join", "error (1 5) 6007 'denied'"}));
	EXPECT_FALSE(Storage->Contains(1, 5));
	// The join never succeeded, so the record did not become Involved and the error had no status
	// to take back.
	EXPECT_EQ(Failed->Status, EConferenceStatus::Awaited);
	EXPECT_FALSE(Failed->FrameCallbackGate->TryEnter());

	Connections->JoinCode = 0;
	Connections->LeaveCode = 6004;
	// Succeeds only because the failed join freed the key; otherwise the answer would be
	// AlreadyConnected.
	ASSERT_EQ(Connection->JoinConference(1, 5, Recording(), FJoinConferenceSettings()), EResultCode::Success);
	Tasks.ProcessTasks(1);
	ASSERT_EQ(Connection->LeaveConference(1, 5), EResultCode::Success);
	// The leave is queued but has not run, so the storage still has the record at this point.
	const TStrongPtr<FConference> Joined = Storage->GetConference(1, 5);
	Tasks.ProcessTasks(1);
	EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"join", "connected (1 5)", "leave", "error (1 5) 6004 ''"}));
	// A failed leave ends the conference as a successful one does; what differs is the event the
	// client gets.
	EXPECT_FALSE(Storage->Contains(1, 5));
	// The error event takes an Involved conference back to Awaited.
	EXPECT_EQ(Joined->Status, EConferenceStatus::Awaited);
}

TEST_F(ConferenceManagers, UnknownConferencesForceReconnectAndTheEndInfo)
{
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	EXPECT_EQ(Connection->LeaveConference(3, 4), EResultCode::UnknownConference);
	EXPECT_EQ(Connection->ForceReconnect(3, 4, FForceReconnectTarget()), EResultCode::UnknownConference);
	// The result holds one of two alternatives: index 0 is the end info, index 1 a result code.
	// Dereferencing index 1 relies on the lookup having failed.
	EXPECT_EQ(*Connection->GetConferenceEndInfo(3, 4).GetIf<1>(), EResultCode::UnknownConference);
	// One line from each of the three calls above, so none of them fails silently or logs twice.
	EXPECT_EQ(LinesWith(Log, "does not exist").size(), 3u);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCCore: GetConference. The conference with ID: (3 4) does not exist"));

	FJoinConferenceSettings Settings;
	Settings.MediaServerUrl = u"wss://127.0.0.1:4443/media/room";
	// No tick follows in this test, so the join stays queued and the queries below see a
	// conference that has not connected.
	ASSERT_EQ(Connection->JoinConference(3, 4, Recording(), Settings), EResultCode::Success);
	const auto Info = Connection->GetConferenceEndInfo(3, 4);
	ASSERT_NE(Info.GetIf<0>(), nullptr);
	EXPECT_TRUE(Info.GetIf<0>()->bUseLocalPeerAddress);
	// Nothing has connected yet, so the region and the address states are unset rather than filled
	// with a default value.
	EXPECT_FALSE(Info.GetIf<0>()->RegionName.HasValue());
	EXPECT_FALSE(Info.GetIf<0>()->LocalPeerAddressStatus.HasValue());
	EXPECT_FALSE(Info.GetIf<0>()->MediaServerIpv4Status.HasValue());
	EXPECT_FALSE(Info.GetIf<0>()->MediaServerIpv6Status.HasValue());

	EXPECT_EQ(Connection->ForceReconnect(3, 4, FForceReconnectTarget()), EResultCode::Transferring);
	// Set by hand to let one reconnect through. Without it the same conference has just answered
	// Transferring.
	Storage->GetConference(3, 4)->bForceReconnectPending = true;
	FForceReconnectTarget Target;
	Target.MediaServerUrl = u"wss://other";
	Target.Ticket = u"t";
	// Empties the trace so that the comparison at the end sees only what the two calls below add.
	TakeTrace();
	EXPECT_EQ(Connection->ForceReconnect(3, 4, Target), EResultCode::Success);
	EXPECT_EQ(Connection->ForceReconnect(3, 4, Target), EResultCode::Transferring);
	// One line for two calls: the repeated request was refused without starting a second
	// migration.
	EXPECT_EQ(TakeTrace(), std::vector<std::string>{"migrate 4 wss://other t"});
}

TEST_F(ConferenceManagers, StateQueriesReadTheRecord)
{
	// Created directly in the storage, so there is no join, no queued task and no tick; the
	// queries answer within the call.
	const TStrongPtr<FConference> Conference = Storage->CreateConference(1, 5, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
	// Collected in vectors rather than single values, so a callable invoked twice or not at all
	// fails the comparison as well.
	std::vector<int32> Statuses;
	std::vector<int32> Counts;
	EXPECT_EQ(Conferences->GetConferenceState(1, 5,
				  [&](uint64 Session, uint64 Id, const FConferenceState& State) {
					  EXPECT_EQ(Session, 1u);
					  EXPECT_EQ(Id, 5u);
					  Statuses.push_back(State.Status);
					  Counts.push_back(State.Participants.Num());
				  }),
		EResultCode::Success);
	EXPECT_EQ(Statuses, (std::vector<int32>{2}));
	EXPECT_EQ(Counts, (std::vector<int32>{0}));
	// With an unknown conference the callable must not run at all; the result code is the only
	// answer.
	EXPECT_EQ(Conferences->GetConferenceState(1, 6, [&](uint64, uint64, const FConferenceState&) { ADD_FAILURE(); }),
		EResultCode::UnknownConference);

	// Open channel states are 0 and 1; 2 is none.
	struct FCase
	{
		int32 Audio;
		int32 Data;
		int32 Video;
		bool bHasAudio;
		bool bHasData;
		bool bHasVideo;
	};
	// Across the three rows each medium takes each state once: audio goes 0, 1, 2, data 2, 0, 1
	// and video 1, 2, 0. A flag read from the wrong medium's state would therefore show up in some
	// row.
	const FCase Cases[] = {{0, 2, 1, true, false, true}, {1, 0, 2, true, true, false}, {2, 1, 0, false, true, true}};
	const TStrongPtr<FParticipant> Participant = AddParticipant(Conference, u"Player-One");
	for (const FCase& Case : Cases)
	{
		// The same record is rewritten for each case, so the query has to read the current states
		// and cannot rely on an earlier answer.
		Participant->AudioState = Case.Audio;
		Participant->DataState = Case.Data;
		Participant->VideoState = Case.Video;
		int32 Calls = 0;
		// The id differs from the participant's only in letter case.
		EXPECT_EQ(Conferences->GetParticipantState(1, 5, u"pLAYER-one",
					  [&](uint64, uint64, const FParticipantState& State) {
						  ++Calls;
						  EXPECT_EQ(ManagerTestText(State.Id), "Player-One");
						  EXPECT_EQ(State.bHasAudio, Case.bHasAudio);
						  EXPECT_EQ(State.bHasData, Case.bHasData);
						  EXPECT_EQ(State.bHasVideo, Case.bHasVideo);
					  }),
			EResultCode::Success);
		EXPECT_EQ(Calls, 1);
	}
	EXPECT_EQ(Conferences->GetParticipantState(1, 5, u"nobody", [](uint64, uint64, const FParticipantState&) { ADD_FAILURE(); }),
		EResultCode::UnknownParticipant);
	EXPECT_EQ(Conferences->GetParticipantState(1, 6, u"Player-One", [](uint64, uint64, const FParticipantState&) { ADD_FAILURE(); }),
		EResultCode::UnknownConference);

	// The callable may change the participants: it works on a copy.
	AddParticipant(Conference, u"second");
	int32 Listed = 0;
	Conferences->GetConferenceState(1, 5, [&](uint64, uint64, const FConferenceState& State) {
		// Clearing before the count is taken is what gives the check its value. The state still
		// lists "Player-One" and "second", so 2 is expected although the table is already empty.
		Conference->Participants.Clear();
		Listed = State.Participants.Num();
	});
	EXPECT_EQ(Listed, 2);
}

// Covers when the completion runs, which code it gets, and that a request that changes nothing
// reaches no service.
TEST_F(ConferenceManagers, BlockingRunsAsTheConferencesTaskAndSendsOnlyChanges)
{
	const TStrongPtr<FConference> Conference = Storage->CreateConference(1, 5, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
	const TStrongPtr<FParticipant> Participant = AddParticipant(Conference, u"peer");
	std::vector<int32> Done;
	// Writes into a local vector by reference, so the queued requests have to be ticked before the
	// test returns.
	auto OnDone = [&Done](EResultCode Result) { Done.push_back(static_cast<int32>(Result)); };

	// There is no conference 9 to queue a task on, so the completion gets 6001 at once, without a
	// tick.
	Conferences->ChangeParticipantBlockState(OnDone, 1, 9, u"peer", true);
	EXPECT_EQ(Done, (std::vector<int32>{6001}));

	Conferences->ChangeParticipantBlockState(OnDone, 1, 5, u"peer", true);
	// The same participant in other letter case. By the time this task runs the first has already
	// blocked it, so it succeeds without sending anything.
	Conferences->ChangeParticipantBlockState(OnDone, 1, 5, u"PEER", true);
	Conferences->ChangeParticipantBlockState(OnDone, 1, 5, u"nobody", true);
	EXPECT_EQ(Done.size(), 1u);
	EXPECT_FALSE(Participant->bBlocked);
	Tasks.ProcessTasks(1);
	// The old 6001, then one code for each queued request in order: 0 for the change, 0 for the
	// repeated block and 5001 for the participant that is not there.
	EXPECT_EQ(Done, (std::vector<int32>{6001, 0, 0, 5001}));
	EXPECT_TRUE(Participant->bBlocked);
	// Three lines for three requests: only the first one changed something. The media service is
	// told first, then pop and push audio are checked.
	EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"block peer 1", "pop stopped", "push stopped"}));

	Conferences->ChangeParticipantBlockState(OnDone, 1, 5, u"peer", false);
	Tasks.ProcessTasks(1);
	EXPECT_FALSE(Participant->bBlocked);
	EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"block peer 0", "pop started", "push started"}));
}

TEST_F(ConferenceManagers, ASessionsFailedConferenceHearsTheErrorAndLeavesTheStorage)
{
	FJoinConferenceOptions Options = Recording();
	ASSERT_EQ(Connection->JoinConference(1, 5, Options, FJoinConferenceSettings()), EResultCode::Success);
	Tasks.ProcessTasks(1);
	const TStrongPtr<FConference> Conference = Storage->GetConference(1, 5);
	// Called directly instead of through a task, so the error event arrives without another tick.
	EventsHandler->HandleConferenceFailed(Conference, EResultCode::ShutdownInvoked, FString());
	// The 9 is the numeric value of ShutdownInvoked; the handler passes the given code on with its
	// empty message.
	EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"join", "connected (1 5)", "error (1 5) 9 ''"}));
	EXPECT_FALSE(Storage->Contains(1, 5));
	EXPECT_FALSE(Conference->FrameCallbackGate->TryEnter());
	EXPECT_EQ(Conference->Status, EConferenceStatus::Awaited);
}

namespace
{
// Completes every join and leave at once with a failure of its own.
class FFailingMediaServiceClient final : public FMediaServiceClient
{
public:
	FFailingMediaServiceClient()
		: FMediaServiceClient(TStrongPtr<FSessionRegistry>(), TStrongPtr<FRtcpClient>(), TStrongPtr<IMediaWebSocketFactory>())
	{
	}
	// Codes and texts differ between join and leave, so the test can tell which of them the
	// service let through.
	void JoinConference(const FConferencePtr& Conference, FJoinCompletion Completion) override
	{
		Completion.Invoke(Conference, 6008, u"full");
	}
	void LeaveConference(const FConferencePtr& Conference, FJoinCompletion Completion) override
	{
		Completion.Invoke(Conference, 6004, u"gone");
	}
};
} // namespace

TEST(ConnectionService, AJoinPassesTheClientsOutcomeAndALeaveAlwaysSucceeds)
{
	// Only the media-service client is supplied, so the calls made here must work without the
	// other five dependencies.
	FConnectionService Service({}, {}, MakeStrong<FFailingMediaServiceClient>(), {}, {}, {});
	const TStrongPtr<FConference> Conference = MakeConference(1, 2, u"own", FConferenceSettings());
	std::vector<std::string> Outcomes;
	auto Record = [&Outcomes](const TStrongPtr<FConference>&, int32 Code, const FString& Message) {
		Outcomes.push_back(std::to_string(Code) + " '" + ManagerTestText(Message) + "'");
	};
	Service.JoinConference(Conference, Record);
	Service.LeaveConference(Conference, Record);
	bool bCalled = false;
	Service.PublishStt(Conference, [&bCalled](const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingConnection>&, EResultCode) {
		bCalled = true;
	});
	Service.UnpublishStt(Conference, [&bCalled](const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingConnection>&, EResultCode) {
		bCalled = true;
	});
	// The join hands on 6008 and "full" untouched. The client's 6004 and "gone" for the leave are
	// replaced by 0 and an empty text.
	EXPECT_EQ(Outcomes, (std::vector<std::string>{"6008 'full'", "0 ''"}));
	EXPECT_FALSE(bCalled);
}
