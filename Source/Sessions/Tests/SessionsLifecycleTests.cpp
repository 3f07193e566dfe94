// The session flows with the tasks held and answered by the test: a retry notice reaches the
// caller while the record waits for the final result, a creation whose record was destroyed
// meanwhile still completes, and unregistered players stop advertising the session.
#include "SessionsTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace SessionsTest;

namespace
{
// The callbacks are handed over as plain function pointers, so they can report only through
// globals. Each test clears the vector before its first call; otherwise entries of an earlier case
// would stay in the exact sequences compared later.
std::vector<QNV_EResult> GLifecycleResults;
// Gets one entry per register or unregister callback, retry notices included, so its entries line
// up with the results of a case that makes just one such call.
std::vector<uint32_t> GLifecycleListCounts;
std::string GLifecycleSessionName;

// One instance per callback info type, so its address fits the callback parameter of the matching
// call. The branches use if constexpr because a plain if would need every info type to have the
// counts and the name.
template <typename TInfo>
void QNV_CALL RecordLifecycleResult(const TInfo* Info)
{
	GLifecycleResults.push_back(Info->ResultCode);
	if constexpr (std::is_same_v<TInfo, QNV_Sessions_RegisterPlayersCallbackInfo>)
	{
		GLifecycleListCounts.push_back(Info->RegisteredPlayersCount);
	}
	if constexpr (std::is_same_v<TInfo, QNV_Sessions_UnregisterPlayersCallbackInfo>)
	{
		GLifecycleListCounts.push_back(Info->UnregisteredPlayersCount);
	}
	if constexpr (std::is_same_v<TInfo, QNV_Sessions_UpdateSessionCallbackInfo>)
	{
		// Kept as a copy that outlives the callback; the creation test reads it to see that the
		// name is still reported after the record is gone.
		GLifecycleSessionName = Info->SessionName;
	}
}

// One operation on an owned session "Game" (lock, id, four places, the other user registered when
// bOtherRegistered) whose single request the test holds.
struct FRetryCase
{
	const char* Label;
	// The state the record is added with, which the operation must accept: Pending for start,
	// InProgress for end.
	int32 StartState;
	// Puts the other user on the record beforehand, so that the unregister case has somebody to
	// remove.
	bool bOtherRegistered;
	// Takes the fixture as a parameter because the test builds a new platform for each case, long
	// after this table was made.
	std::function<void(FSessionsPlatform&)> Call;
	// The state at once, and after the final answer.
	int32 StateAfterCall;
	// Start goes Pending, Starting, InProgress and end goes InProgress, Ending, Ended. The two
	// player operations expect Pending throughout.
	int32 FinalState;
	// The API the two outcomes (Retry, then Success) are recorded under.
	const char16_t* UsageApi;
	// Also tells the kinds of case apart: the test takes 200 to mean a player operation with lists
	// and a pending count, and 204 a plain state change. A new row has to keep to that.
	int32 Status;
	const char16_t* Body;
	// The pending count the call raised: add (true) or remove.
	bool bAddCount;
};

std::vector<FRetryCase> RetryCases()
{
	using P = FSessionsPlatform;
	return {
		{"start", QNV_OSS_Pending, false,
			[](P& Fixture) {
				const QNV_Sessions_StartSessionOptions Options{1, "Game"};
				QNV_Sessions_StartSession(Fixture.Handle(), &Options, nullptr, &RecordLifecycleResult<QNV_Sessions_StartSessionCallbackInfo>);
			},
			QNV_OSS_Starting, QNV_OSS_InProgress, u"QNV_Sessions_StartSession", 204, u"", true},
		{"end", QNV_OSS_InProgress, false,
			[](P& Fixture) {
				const QNV_Sessions_EndSessionOptions Options{1, "Game"};
				// The usage of this call is looked up under "QNV_Sessions_End", which is not the
				// function's full name.
				QNV_Sessions_EndSession(Fixture.Handle(), &Options, nullptr, &RecordLifecycleResult<QNV_Sessions_EndSessionCallbackInfo>);
			},
			QNV_OSS_Ending, QNV_OSS_Ended, u"QNV_Sessions_End", 204, u"", true},
		{"register", QNV_OSS_Pending, false,
			[](P& Fixture) {
				// The array and the options end with this lambda, before the test answers the held
				// request.
				QNV_ProductUserId Players[] = {Fixture.Other};
				const QNV_Sessions_RegisterPlayersOptions Options{2, "Game", Players, 1};
				QNV_Sessions_RegisterPlayers(
					Fixture.Handle(), &Options, nullptr, &RecordLifecycleResult<QNV_Sessions_RegisterPlayersCallbackInfo>);
			},
			QNV_OSS_Pending, QNV_OSS_Pending, u"QNV_Sessions_RegisterPlayers", 200,
			u"{\"addedPlayers\":[\"00000000000000000000000000000b02\"],\"removedPlayers\":[],\"sanctionedPlayers\":[]}", true},
		{"unregister", QNV_OSS_Pending, true,
			[](P& Fixture) {
				QNV_ProductUserId Players[] = {Fixture.Other};
				const QNV_Sessions_UnregisterPlayersOptions Options{2, "Game", Players, 1};
				// Here too the usage name differs from the function: it ends in "Player", without
				// the s.
				QNV_Sessions_UnregisterPlayers(
					Fixture.Handle(), &Options, nullptr, &RecordLifecycleResult<QNV_Sessions_UnregisterPlayersCallbackInfo>);
			},
			QNV_OSS_Pending, QNV_OSS_Pending, u"QNV_Sessions_UnregisterPlayer", 200,
			u"{\"addedPlayers\":[],\"removedPlayers\":[\"00000000000000000000000000000b02\"],\"sanctionedPlayers\":[]}", false},
	};
}
} // namespace

// Each case runs in three steps: call, retry notice, final answer. After each step the state and
// the in-progress flag are compared, which shows that the notice alone moves nothing on the
// record.
TEST(SessionsLifecycle, ARetryNoticeReachesTheCallerAndTheRecordChangesOnceAtTheFinalResult)
{
	for (const FRetryCase& Case : RetryCases())
	{
		SCOPED_TRACE(Case.Label);
		// A new platform per case makes the held requests, usage counts and sync counters start
		// afresh, so the exact counts below hold for every row.
		FSessionsPlatform Fixture;
		const TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(u"Game", Case.StartState);
		// The lock is what makes these operations send a request; a record without one completes
		// locally, as the next test shows.
		Record->SessionLock = FString(u"the-lock");
		Record->Details.SessionId = FString(u"session-1");
		Record->Details.Settings.NumPublicConnections = 4;
		if (Case.bOtherRegistered)
		{
			// Registered players are kept as id text, unlike PresenceUsers, which takes the user
			// id itself.
			Record->RegisteredPlayers.Add(ProductUserIdToString(Fixture.Other));
		}
		GLifecycleResults.clear();
		GLifecycleListCounts.clear();
		// Reads the record anew at each call, so the same lambda serves before and after the final
		// answer.
		const auto PendingNow = [&] { return Case.bAddCount ? Record->Sync.NumPendingAddRegistrants : Record->Sync.NumPendingRemoveRegistrants; };
		const bool bPlayers = Case.Status == 200;

		Case.Call(Fixture);
		// Fatal, because the steps below take the last held entry and need one to exist.
		ASSERT_EQ(Fixture.Client->Held.Num(), 1);
		EXPECT_EQ(Record->SessionState, Case.StateAfterCall);
		EXPECT_EQ(Record->Sync.bUpdateInProgress, 1);
		AnnounceRetry(*Fixture.Client->Held.Last().Task);
		Fixture.Platform->Tick();
		Fixture.Platform->Tick();

		// Comparing the whole vector also catches a notice delivered twice.
		EXPECT_EQ(GLifecycleResults, std::vector<QNV_EResult>{QNV_OperationWillRetry});
		EXPECT_EQ(Record->SessionState, Case.StateAfterCall);
		EXPECT_EQ(Record->Sync.bUpdateInProgress, 1);
		// Registering or unregistering one player keeps the count at 1 through the retry. Start
		// and end have no players, so their count stays 0.
		EXPECT_EQ(PendingNow(), bPlayers ? 1 : 0);
		EXPECT_EQ(Fixture.Usage(Case.UsageApi, EApiUsageKind::Retry), 1u);

		// The same held task is answered that announced the retry; no second request has to be
		// found.
		AnswerHeldTask(*Fixture.Client->Held.Last().Task, Case.Status, Case.Body);
		Fixture.Platform->Tick();
		Fixture.Platform->Tick();
		EXPECT_EQ(GLifecycleResults, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_Success}));
		EXPECT_EQ(Record->SessionState, Case.FinalState);
		EXPECT_EQ(Record->Sync.bUpdateInProgress, 0);
		// A retry that ends in success must not be counted as a failure.
		EXPECT_EQ(Record->Sync.NumTotalFailures, 0);
		EXPECT_EQ(PendingNow(), 0);
		EXPECT_EQ(Fixture.Usage(Case.UsageApi, EApiUsageKind::Success), 1u);
		if (bPlayers)
		{
			// The notice carries no lists; the final answer the backend's.
			EXPECT_EQ(GLifecycleListCounts, (std::vector<uint32_t>{0u, 1u}));
		}
	}
}

TEST(SessionsLifecycle, UnregisteredPlayersStopAdvertisingTheSessionButItsOwnUserKeepsIt)
{
	FSessionsPlatform Fixture;
	const TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(u"Game");
	// Four places make the arithmetic visible: two players registered leave 4 - 2 = 2 open, and
	// removing both brings back 4.
	Record->Details.Settings.NumPublicConnections = 4;
	// The local user advertises the session before registering, so the test can tell this entry
	// from one that registration adds.
	Record->PresenceUsers.Add(Fixture.Local);
	GLifecycleResults.clear();
	QNV_ProductUserId Both[] = {Fixture.Local, Fixture.Other};
	const QNV_Sessions_RegisterPlayersOptions Register{2, "Game", Both, 2};
	QNV_Sessions_RegisterPlayers(Fixture.Handle(), &Register, nullptr, &RecordLifecycleResult<QNV_Sessions_RegisterPlayersCallbackInfo>);
	EXPECT_TRUE(Record->PresenceUsers.Contains(Fixture.Other));
	EXPECT_EQ(Record->Details.NumOpenPublicConnections, 2u);

	const QNV_Sessions_UnregisterPlayersOptions Unregister{2, "Game", Both, 2};
	// Called before any tick, so the results of both calls are collected by the single tick below.
	QNV_Sessions_UnregisterPlayers(Fixture.Handle(), &Unregister, nullptr, &RecordLifecycleResult<QNV_Sessions_UnregisterPlayersCallbackInfo>);
	Fixture.Platform->Tick();

	// No lock: no request, both complete at once.
	EXPECT_EQ(Fixture.Client->Held.Num(), 0);
	EXPECT_EQ(GLifecycleResults, (std::vector<QNV_EResult>{QNV_Success, QNV_Success}));
	EXPECT_EQ(Record->RegisteredPlayers.Num(), 0);
	// Together with the next check this means exactly the local user is left, although both users
	// were unregistered.
	EXPECT_EQ(Record->PresenceUsers.Num(), 1);
	EXPECT_TRUE(Record->PresenceUsers.Contains(Fixture.Local));
	EXPECT_EQ(Record->Details.NumOpenPublicConnections, 4u);
	EXPECT_EQ(Record->Sync.bUpdateInProgress, 0);
	// The lookup through the client has to agree with the record's own set.
	EXPECT_FALSE(Fixture.Client->GetPresenceSession(Fixture.Other));
}

// The order matters: the creation request is held first, the record is destroyed while it waits,
// and only then is the answer given.
TEST(SessionsLifecycle, ACreationDestroyedBeforeItsAnswerCompletesWithNotFound)
{
	FSessionsPlatform Fixture;
	QNV_HSessionModification Modification = nullptr;
	const QNV_Sessions_CreateSessionModificationOptions Create{4, "Game", "mode:1", 4, Fixture.Local, QNV_FALSE, nullptr, QNV_FALSE};
	ASSERT_EQ(QNV_Sessions_CreateSessionModification(Fixture.Handle(), &Create, &Modification), QNV_Success);
	GLifecycleResults.clear();
	const QNV_Sessions_UpdateSessionOptions Update{1, Modification};
	QNV_Sessions_UpdateSession(Fixture.Handle(), &Update, nullptr, &RecordLifecycleResult<QNV_Sessions_UpdateSessionCallbackInfo>);
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);
	// The record exists under its name as soon as the request is out, which is what lets the
	// destroy call find it.
	EXPECT_EQ(Fixture.Client->FindNamedSession(FString(u"Game"))->SessionState, QNV_OSS_Creating);
	// Not created yet, so it has no lock: destroyed at once without a request.
	const QNV_Sessions_DestroySessionOptions Destroy{1, "Game"};
	QNV_Sessions_DestroySession(Fixture.Handle(), &Destroy, nullptr, &RecordLifecycleResult<QNV_Sessions_DestroySessionCallbackInfo>);
	Fixture.Platform->Tick();
	// Only the destroy call has completed here. The creation must stay open until its own answer
	// arrives.
	ASSERT_EQ(GLifecycleResults, std::vector<QNV_EResult>{QNV_Success});

	// The answer is a complete, successful session, so the NotFound below comes from the destroyed
	// record and not from the backend.
	AnswerHeldTask(*Fixture.Client->Held.Last().Task, 200,
		u"{\"publicData\":{\"deployment\":\"deployment-1\",\"id\":\"made-1\",\"bucket\":\"mode:1\",\"settings\":{\"maxPublicPlayers\":4,"
		u"\"allowInvites\":true,\"shouldAdvertise\":true,\"allowReadById\":true,\"allowJoinViaPresence\":true,\"allowJoinInProgress\":false,"
		u"\"allowConferenceRoom\":false,\"checkSanctions\":false,\"allowMigration\":false,\"rejoinAfterKick\":\"\"},\"totalPlayers\":0,"
		u"\"openPublicPlayers\":4,\"publicPlayers\":[],\"started\":false,\"attributes\":{}},\"privateData\":{\"lock\":\"l\"}}");
	Fixture.Platform->Tick();
	Fixture.Platform->Tick();
	EXPECT_EQ(GLifecycleResults, (std::vector<QNV_EResult>{QNV_Success, QNV_NotFound}));
	EXPECT_EQ(GLifecycleSessionName, "Game");
	// A late answer must not bring the record back.
	EXPECT_FALSE(Fixture.Client->FindNamedSession(FString(u"Game")));
	// The modification handle belongs to the test and is released once both callbacks have run.
	QNV_SessionModification_Release(Modification);
}
