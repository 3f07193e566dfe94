// The tracker's tick and status handling through a tracker that records the requests it starts:
// which record is refreshed or verified and when, what a disabled network or a suspended
// application holds back, how a stored token renews its record, the listener lists, the scope
// test and the client's Basic value. Records are stored through UpdateUserToken, as grants store
// them.
#include "AuthTestSupport.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace AuthTest;
using namespace Zelk::Farlink;

namespace
{
// These expected lines are matched as parts of captured lines, with category and verbosity in
// front of the text. A change of wording or level in the tracker has to be repeated here.
const std::string NetworkDisconnected = "LogQNVAuth: Warning: Refresh Failure NetworkDisconnected";
const std::string VerifyDelayed = "LogQNVAuth: Warning: Verify Auth delayed due to the network in QNV_NS_Disabled state.";
const std::string VerifyResumed =
	"LogQNVAuth: Log: Verify Auth no longer delayed because the network is no longer in QNV_NS_Disabled state.";

// GoogleTest builds a new fixture per test, so a test starts with empty lists and a tracker that
// holds no records of the test before.
struct FTrackerFixture : ::testing::Test
{
	// Before the platform: its release may still tick the listeners.
	std::vector<std::string> Failed;
	// The same order rule as for Failed: members are destroyed in reverse, so both lists outlive
	// the platform whose listeners append to them.
	std::vector<std::string> Refreshed;
	FAuthPlatform Platform;
	// Bound while the members are initialised, which happens in declaration order, so Platform has
	// to stay declared above it.
	FRecordingTracker& Tracker = Platform.Tracker();

	// The listeners keep the ids as UTF-8 text, so a test compares them with the literal it gave
	// to AccountId. They capture this, and the lists they write to live as long as the fixture.
	FTrackerFixture()
	{
		Tracker.AddUserAuthFailedListener([this](QNV_ZelkAccountId Id) { Failed.push_back(Utf8Of(ZelkAccountIdToString(Id))); });
		Tracker.AddUserAuthRefreshedListener(
			[this](QNV_ZelkAccountId Id) { Refreshed.push_back(Utf8Of(ZelkAccountIdToString(Id))); });
	}
};

// The comparison is strict: 101 s less a tick of 1 s leaves exactly 100 and starts nothing, while
// 100.5 s leaves 99.5 and refreshes. For the token of 50 s a tenth of its life is 5 s, so a tick
// of 4.5 s is too early and one of 5.5 s is enough.
TEST_F(FTrackerFixture, RefreshStartsBelowTheThresholdAndNotAtIt)
{
	// The default threshold of 100 s. A token that lives no longer than that (Life) is not due
	// before it has lived a tenth of its life, however far inside the threshold it starts.
	struct FCase
	{
		// Seconds left when the record is stored; Life is the token's whole lifetime. With 50 of
		// 7200 the token is old and near its end, with 50 of 50 it is brand new, and the two must
		// be treated differently.
		double AccessSeconds;
		int32 Life;
		float Tick;
		bool bRefreshed;
	};
	const FCase Cases[] = {
		{101.0, 7200, 1.0f, false},
		{100.5, 7200, 1.0f, true},
		{50.0, 7200, 1.0f, true},
		{50.0, 50, 1.0f, false},
		{50.0, 50, 4.5f, false},
		{50.0, 50, 5.5f, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(Case.AccessSeconds) + " of " + std::to_string(Case.Life) + " after " + std::to_string(Case.Tick));
		// A platform per case, because the cases use the same account id and a stored record would
		// otherwise carry over into the next one.
		FAuthPlatform Fresh;
		FRecordingTracker& Own = Fresh.Tracker();
		// The verification is 60 s away and the longest tick is 5.5 s, so no verification can join
		// the recorded calls.
		Own.UpdateUserToken(MakeRecord(AccountId(u"threshold"), Case.AccessSeconds, 500.0, 60.0, Case.Life));
		Own.TickUserTokens(Case.Tick);
		EXPECT_EQ(Own.CallNames(), Case.bRefreshed ? std::vector<std::string>{"Refresh:threshold"} : std::vector<std::string>{});
	}
}

// With 2999 s left after the tick and a threshold of 0, the countdown gives no reason to refresh.
// The recorded call can therefore come only from the empty access token.
TEST_F(FTrackerFixture, AnEmptyAccessTokenIsRefreshedEvenWithoutARefreshToken)
{
	FTrackedUserAuth Record = MakeRecord(AccountId(u"empty"), 3000.0);
	Record.Token.AccessToken = FString();
	Tracker.UpdateUserToken(Record);
	{
		// The inner block limits the changed threshold to this one tick.
		FScopedRefreshThreshold Threshold(0.0f);
		Tracker.TickUserTokens(1.0f);
	}
	ASSERT_EQ(Tracker.CallNames(), std::vector<std::string>{"Refresh:empty"});

	// The backend refuses it: the failed listeners hear of the account.
	FCapturedLogLines Captured;
	// Invoking the recorded completion plays the backend's answer. The code in the log line, 1003,
	// is the number of QNV_Auth_InvalidRefreshToken.
	Tracker.Calls[0].Completion.Invoke(FUserAuthResult(QNV_Auth_InvalidRefreshToken));
	EXPECT_EQ(Failed, std::vector<std::string>{"empty"});
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: Refresh Failure 1003")) << Captured.Text();
}

// The network status is passed as old value, then new value: 2 is online, 1 offline and 0
// disabled. Both records are below the threshold of 100 s, yet only one may fail in the pass.
TEST_F(FTrackerFixture, ADisabledNetworkFailsTheFirstDueRecordAndEndsThePass)
{
	const QNV_ZelkAccountId First = AccountId(u"first-due");
	Tracker.UpdateUserToken(MakeRecord(First, 50.0));
	Tracker.UpdateUserToken(MakeRecord(AccountId(u"second-due"), 60.0));
	Tracker.OnNetworkStatusChanged(2, 0);

	FCapturedLogLines Captured;
	Tracker.TickUserTokens(5.0f);
	EXPECT_TRUE(Tracker.Calls.empty());
	EXPECT_EQ(Failed.size(), 1u);
	EXPECT_TRUE(Captured.Contains(NetworkDisconnected)) << Captured.Text();
	// The pass stopped at the failed record: only that one was counted down.
	ASSERT_EQ(Failed.size(), 1u);
	const struct
	{
		QNV_ZelkAccountId Id;
		double Initial;
	} Records[] = {{First, 50.0}, {AccountId(u"second-due"), 60.0}};
	// Which record the tracker visits first is left open, so the loop takes the failed one from
	// Failed[0]. That one must have lost time and the other must still hold its initial seconds.
	// Both must still be found after the failure, since the result of GetUserAuth is dereferenced.
	for (const auto& Entry : Records)
	{
		const bool bFailedOne = Utf8Of(ZelkAccountIdToString(Entry.Id)) == Failed[0];
		EXPECT_EQ(Tracker.GetUserAuth(Entry.Id)->AccessSecondsLeft < Entry.Initial, bFailedOne);
	}
}

// Status 1 holds nothing back, unlike status 0: the due refresh and the due verification both
// start.
TEST_F(FTrackerFixture, OfflineRefreshesAndVerifiesAsOnline)
{
	Tracker.UpdateUserToken(MakeRecord(AccountId(u"offline-refresh"), 50.0));
	// The verification is due in 0.5 s, so a tick of 1 s passes it, while 3000 s of access time
	// keep this record from being refreshed.
	Tracker.UpdateUserToken(MakeRecord(AccountId(u"offline-verify"), 3000.0, 0.0, 0.5));
	Tracker.OnNetworkStatusChanged(2, 1);
	// Drops whatever the status change itself may have started, so the names below belong to the
	// tick.
	Tracker.Calls.clear();
	Tracker.TickUserTokens(1.0f);
	std::vector<std::string> Names = Tracker.CallNames();
	// Sorted because the order in which the tracker visits its records is not part of the
	// expectation.
	std::sort(Names.begin(), Names.end());
	EXPECT_EQ(Names, (std::vector<std::string>{"Refresh:offline-refresh", "Verify:offline-verify"}));
}

// The first tick brings the 1 s counter to 0 and makes the verification due; the remaining 19
// ticks find it still held back and must not repeat the warning. The access time stays far above
// the threshold, so no refresh failure mixes in.
TEST_F(FTrackerFixture, ADelayedVerificationWarnsOnceAndResumesOnce)
{
	Tracker.UpdateUserToken(MakeRecord(AccountId(u"verify-late"), 3000.0, 0.0, 1.0));
	Tracker.OnNetworkStatusChanged(2, 0);
	FCapturedLogLines Captured;
	for (int Tick = 0; Tick < 20; ++Tick)
	{
		Tracker.TickUserTokens(1.0f);
	}
	EXPECT_TRUE(Tracker.Calls.empty());
	EXPECT_EQ(PlatformTest::CountLinesContaining(Captured, VerifyDelayed), 1) << Captured.Text();

	// The network's return starts the held-back verification at once.
	Tracker.OnNetworkStatusChanged(0, 2);
	EXPECT_EQ(Tracker.CallNames(), std::vector<std::string>{"Verify:verify-late"});
	EXPECT_EQ(PlatformTest::CountLinesContaining(Captured, VerifyResumed), 1) << Captured.Text();
}

// The application status also goes in as old value, then new value, with 2 suspended and 3 in the
// foreground; the last argument is the time away in seconds. Whole seconds are exact in a double,
// which is why the counters can be compared with EXPECT_EQ.
TEST_F(FTrackerFixture, ASuspendedApplicationFreezesTheCountersAndTheReturnCountsTheTimeAway)
{
	// The returned pointer is the tracker's own record, so later reads through it see the counters
	// as the tracker changes them.
	const TStrongPtr<FTrackedUserAuth> Record = Tracker.UpdateUserToken(MakeRecord(AccountId(u"away"), 200.0, 900.0, 300.0));
	Tracker.OnApplicationStatusChanged(3, 2, 0.0);
	for (int Tick = 0; Tick < 10; ++Tick)
	{
		// Goes through Tick, not TickUserTokens as most tests do, because the suspension is
		// expected to hold back the whole tick. Without it these 100 s would be taken off the
		// counters.
		Tracker.Tick(10.0f);
	}
	EXPECT_EQ(Record->AccessSecondsLeft, 200.0);
	EXPECT_EQ(Record->RefreshSecondsLeft, 900.0);
	EXPECT_EQ(Record->VerifySecondsLeft, 300.0);
	EXPECT_TRUE(Tracker.Calls.empty());

	// Only the 120 s handed over here count: 200 becomes 80, 900 becomes 780 and 300 becomes 180.
	// Adding the 100 s ticked during the suspension would have left the access time at -20.
	Tracker.OnApplicationStatusChanged(2, 3, 120.0);
	EXPECT_EQ(Record->AccessSecondsLeft, 80.0);
	EXPECT_EQ(Record->RefreshSecondsLeft, 780.0);
	EXPECT_EQ(Record->VerifySecondsLeft, 180.0);
	// 80 seconds are below the threshold: the refresh starts with the return.
	EXPECT_EQ(Tracker.CallNames(), std::vector<std::string>{"Refresh:away"});
}

// The record is below the threshold from the start, so only its state keeps a refresh from
// starting. A second request for a token already being renewed or verified would compete with the
// first.
TEST_F(FTrackerFixture, RecordsInFlightCountDownButStartNothing)
{
	const TStrongPtr<FTrackedUserAuth> Record = Tracker.UpdateUserToken(MakeRecord(AccountId(u"in-flight"), 50.0));
	// Both states count down: 50 becomes 49 in the first round and 48 in the second.
	for (const EUserAuthState State : {EUserAuthState::Verify_InProgress, EUserAuthState::Refresh_InProgress})
	{
		Record->State = State;
		const double Before = Record->AccessSecondsLeft;
		Tracker.TickUserTokens(1.0f);
		EXPECT_EQ(Record->AccessSecondsLeft, Before - 1.0);
	}
	// InProgress differs from the two states above: the counter stands still too, so it remains at
	// 48.
	Record->State = EUserAuthState::InProgress;
	Tracker.TickUserTokens(1.0f);
	EXPECT_EQ(Record->AccessSecondsLeft, 48.0);
	EXPECT_TRUE(Tracker.Calls.empty());
}

// The status change only posts a check. The check looks at the states when it runs, not at those
// of the moment the network went away, so a request that ends in between is not failed.
TEST_F(FTrackerFixture, DisablingTheNetworkFailsARefreshInFlightOnALaterTick)
{
	// With 3000 s left neither record is due, so the failure of one can come only from the posted
	// check.
	const TStrongPtr<FTrackedUserAuth> Stuck = Tracker.UpdateUserToken(MakeRecord(AccountId(u"stuck"), 3000.0));
	const TStrongPtr<FTrackedUserAuth> Done = Tracker.UpdateUserToken(MakeRecord(AccountId(u"done"), 3000.0));
	Stuck->State = EUserAuthState::Refresh_InProgress;
	Done->State = EUserAuthState::Verify_InProgress;
	FCapturedLogLines Captured;
	Tracker.OnNetworkStatusChanged(2, 0);
	// The listeners must not be called from inside OnNetworkStatusChanged; the state is untouched
	// as well until the platform ticks.
	EXPECT_TRUE(Failed.empty());
	EXPECT_EQ(Stuck->State, EUserAuthState::Refresh_InProgress);

	// The verification ends before the posted check runs.
	Done->State = EUserAuthState::Valid;
	Platform.Tick();
	EXPECT_EQ(Failed, std::vector<std::string>{"stuck"});
	EXPECT_EQ(Stuck->State, EUserAuthState::Failed);
	// Failing a record also clears its access token, so a holder of the record cannot go on using
	// the old one.
	EXPECT_TRUE(Stuck->Token.AccessToken.IsEmpty());
	EXPECT_EQ(Done->State, EUserAuthState::Valid);
	EXPECT_EQ(PlatformTest::CountLinesContaining(Captured, "Refresh in progress failing due to loss of connection"), 1);
}

// One record goes through a successful refresh, a refused verification with its recovery, and a
// verification that fails for another reason. Calls is cleared between the steps so that the
// indices start at 0 again.
TEST_F(FTrackerFixture, TickStartedRefreshAndVerificationReportTheirOutcomes)
{
	const TStrongPtr<FTrackedUserAuth> Record = Tracker.UpdateUserToken(MakeRecord(AccountId(u"outcomes"), 50.0));
	// A tick of 0 s starts what is already due without moving a counter: 50 s are below the
	// threshold as stored.
	Tracker.TickUserTokens(0.0f);
	ASSERT_EQ(Tracker.Calls.size(), 1u);
	Tracker.Calls[0].Completion.Invoke(FUserAuthResult(Record));
	EXPECT_EQ(Refreshed, std::vector<std::string>{"outcomes"});

	// A verification refused as an invalid token tries a recovery refresh.
	Record->AccessSecondsLeft = 3000.0;
	Record->VerifySecondsLeft = 0.0;
	Tracker.Calls.clear();
	FCapturedLogLines Captured;
	Tracker.TickUserTokens(0.0f);
	ASSERT_EQ(Tracker.CallNames(), std::vector<std::string>{"Verify:outcomes"});
	// The recovery refresh starts from within this completion, without another tick, and shows up
	// as the second recorded call.
	Tracker.Calls[0].Completion.Invoke(FUserAuthResult(QNV_Auth_InvalidToken));
	ASSERT_EQ(Tracker.CallNames(), (std::vector<std::string>{"Verify:outcomes", "Refresh:outcomes"}));
	// A failed recovery has a log line of its own, distinct from that of a refresh started by a
	// tick, and tells the failed listeners once.
	Tracker.Calls[1].Completion.Invoke(FUserAuthResult(QNV_Auth_InvalidRefreshToken));
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: Verify Auth Failure 1004")) << Captured.Text();
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Warning: Refresh auth recovery failure 1003")) << Captured.Text();
	EXPECT_EQ(Failed, std::vector<std::string>{"outcomes"});

	// Any other verification failure is left to the verification itself.
	Tracker.Calls.clear();
	Record->VerifySecondsLeft = 0.0;
	Tracker.TickUserTokens(0.0f);
	// A missing connection says nothing about the token, so no recovery refresh follows and the
	// verification remains the only call.
	Tracker.Calls[0].Completion.Invoke(FUserAuthResult(QNV_NoConnection));
	EXPECT_EQ(Tracker.Calls.size(), 1u);
}

// The refusals of the tracker's own refresh (the recording tracker stands in for it on ticks):
// a record being verified or refreshed gives 9, a record of another client 14 with the record's
// id abbreviated; client ids that differ only in letter case match. Every answer on a later tick.
TEST_F(FTrackerFixture, RefreshRefusesARecordInFlightAndAnotherClientsRecord)
{
	struct FCase
	{
		const char16_t* ClientId;
		EUserAuthState State;
		QNV_EResult Expected;
		// Null for the Verbose line, which the captured level leaves out.
		const char* Line;
	};
	// The platform's own client id is "client-id". The abbreviation keeps the first three and the
	// last three characters, so "client-id-1234" gives "cli...234", and a text of one character
	// appears on both sides as "x...x". The last case is in the Failed state, which does not keep
	// the client check from refusing it.
	const FCase Cases[] = {
		{u"client-id", EUserAuthState::Verify_InProgress, QNV_AlreadyPending, nullptr},
		{u"client-id", EUserAuthState::Refresh_InProgress, QNV_AlreadyPending, nullptr},
		{u"client-id-1234", EUserAuthState::Valid, QNV_NotConfigured,
			"LogQNVAuth: Warning: RefreshAuth ignored due to clientid mismatch. cli...234 != client-id"},
		{u"x", EUserAuthState::Failed, QNV_NotConfigured, "LogQNVAuth: Warning: RefreshAuth ignored due to clientid mismatch. x...x != client-id"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.ClientId)));
		// The record is not stored in the tracker; RefreshAuth works on the object it is handed.
		const TStrongPtr<FTrackedUserAuth> Record = MakeStrong<FTrackedUserAuth>(MakeRecord(AccountId(u"refused"), 3000.0, 3000.0));
		Record->Token.ClientId = FString(Case.ClientId);
		Record->State = Case.State;
		FCapturedLogLines Captured;
		std::vector<QNV_EResult> Heard;
		// The qualified name calls the base class's function directly, past the override that only
		// records. The result holds either a record or, as alternative 1, an error code; the
		// lambda turns the former into QNV_Success.
		Tracker.FAuthenticationTracker::RefreshAuth(Record, [&Heard](const FUserAuthResult& Result) {
			Heard.push_back(Result.GetIf<1>() ? *Result.GetIf<1>() : QNV_Success);
		});
		// A caller may rely on not being called back before RefreshAuth returns, even for an
		// immediate refusal. After the tick there must be exactly one answer.
		EXPECT_TRUE(Heard.empty());
		Platform.Tick();
		EXPECT_EQ(Heard, std::vector<QNV_EResult>{Case.Expected});
		// A refusal leaves the state alone; resetting it here would make a request that is still
		// running look finished.
		EXPECT_EQ(Record->State, Case.State);
		if (Case.Line)
		{
			EXPECT_TRUE(Captured.Contains(Case.Line)) << Captured.Text();
		}
	}
	// Only the letter case differs: the grant starts.
	const TStrongPtr<FTrackedUserAuth> Record = MakeStrong<FTrackedUserAuth>(MakeRecord(AccountId(u"accepted"), 3000.0, 3000.0));
	Record->Token.ClientId = FString(u"CLIENT-ID");
	Tracker.FAuthenticationTracker::RefreshAuth(Record, [](const FUserAuthResult&) {});
	// The state changes inside the call, before a tick, so a second RefreshAuth made right away
	// would already be refused as pending.
	EXPECT_EQ(Record->State, EUserAuthState::Refresh_InProgress);
}

// Storing an account again writes into the existing object instead of replacing it. Held was taken
// before the renewal and must show the new token and the new 3600 s; with a second object its
// holders would keep the old token.
TEST_F(FTrackerFixture, ARenewedTokenKeepsTheRecordObject)
{
	const QNV_ZelkAccountId Account = AccountId(u"renewed");
	const TStrongPtr<FTrackedUserAuth> Held = Tracker.UpdateUserToken(MakeRecord(Account, 3000.0));
	FTrackedUserAuth Renewed = MakeRecord(Account, 3600.0);
	Renewed.Token.AccessToken = FString(u"second-access-token");
	const TStrongPtr<FTrackedUserAuth> Stored = Tracker.UpdateUserToken(Renewed);
	EXPECT_EQ(Stored.Get(), Held.Get());
	EXPECT_EQ(Held->Token.AccessToken, FString(u"second-access-token"));
	EXPECT_EQ(Held->AccessSecondsLeft, 3600.0);
	EXPECT_EQ(Tracker.NumTrackedAccounts(), 1);
}

TEST_F(FTrackerFixture, TheNewTokenLineAbbreviatesIdsAndShowsNoToken)
{
	FCapturedLogLines Captured;
	Tracker.UpdateUserToken(MakeRecord(AccountId(u"account-logged-123"), 3000.0, 7200.0));
	// The match ends at "Expires: " because the value after it is not fixed by the test. The
	// account id "account-logged-123" appears as "acc...123".
	ASSERT_TRUE(Captured.HasLineStartingWith("LogQNVAuth: Log: NewUserToken: User ClientId: cli...234 AccountId: acc...123 Access[Expires: "))
		<< Captured.Text();
	EXPECT_FALSE(Captured.HasLineContaining("secret")) << Captured.Text();
	EXPECT_TRUE(Captured.HasLineContaining("State: Valid")) << Captured.Text();
}

// The cached entry has a countdown of its own, which starts at the record's 30 s of access time.
// An expired entry is removed by the lookup that finds it.
TEST_F(FTrackerFixture, IdTokensAreCachedUnderTheSelectedAccountAndDroppedWhenStale)
{
	FTrackedUserAuth Record = MakeRecord(AccountId(u"with-id-token"), 30.0);
	Record.Token.IdToken = FString(u"id.token.text");
	Tracker.UpdateUserToken(Record);
	// No "selected_account_id": the entry sits under the empty id.
	ASSERT_TRUE(Tracker.GetIdToken(nullptr));
	EXPECT_EQ(Tracker.FindAccountIdByIdToken(FString(u"ID.TOKEN.TEXT")), nullptr);
	EXPECT_EQ(Tracker.GetIdToken(nullptr)->SecondsLeft, 30.0);

	// Takes the 30 s down to exactly 0, which already counts as stale.
	Tracker.Tick(30.0f);
	// Raised before the capture begins, so that the line about a missing token, left out at the
	// usual level, can be seen.
	PlatformTest::FScopedVerbosity Verbose(LogQNVAuth, EVerbosity::Verbose);
	FCapturedLogLines Captured;
	// The first lookup finds the stale entry, drops it and returns nothing without the line. The
	// second finds no entry at all and writes it; the empty id is abbreviated to the bare dots.
	EXPECT_FALSE(Tracker.GetIdToken(nullptr));
	EXPECT_FALSE(Captured.HasLineContaining("No valid Id Token"));
	EXPECT_FALSE(Tracker.GetIdToken(nullptr));
	EXPECT_TRUE(Captured.HasLineContaining("No valid Id Token for accountid = ...")) << Captured.Text();
}

// The account must be known before flags matter, and then the asked flags must all be granted. The
// record holds 1 | 4, so 4 passes, while 4 | 8 fails because 8 is missing although 4 is there.
// Asking for 0 passes for the known account and fails for the unknown one.
TEST_F(FTrackerFixture, HasScopesWithNoFlagsAsksOnlyForTheAccount)
{
	FTrackedUserAuth Record = MakeRecord(AccountId(u"scoped"), 3000.0);
	Record.ScopeFlags = 1 | 4;
	Tracker.UpdateUserToken(Record);
	const int32 None = 0;
	const int32 Granted = 4;
	const int32 Missing = 4 | 8;
	EXPECT_TRUE(Tracker.HasScopes(AccountId(u"scoped"), &None));
	EXPECT_TRUE(Tracker.HasScopes(AccountId(u"scoped"), &Granted));
	EXPECT_FALSE(Tracker.HasScopes(AccountId(u"scoped"), &Missing));
	EXPECT_FALSE(Tracker.HasScopes(AccountId(u"unknown-scoped"), &None));
}

TEST_F(FTrackerFixture, AListenerThatRemovesItselfLeavesTheOthersOfTheCall)
{
	std::vector<int> Heard;
	FNotificationId SelfRemoving = 0;
	// The lambda reads SelfRemoving by reference when it runs, by which time the assignment has
	// stored the id; a copy captured here would still be 0. Removal also sets the variable back to
	// 0 through the pointer.
	SelfRemoving = Tracker.AddUserAuthFailedListener([&](QNV_ZelkAccountId) {
		Heard.push_back(1);
		Tracker.RemoveUserAuthFailedListener(&SelfRemoving);
	});
	Tracker.AddUserAuthFailedListener([&](QNV_ZelkAccountId) { Heard.push_back(2); });
	const TStrongPtr<FTrackedUserAuth> Record = Tracker.UpdateUserToken(MakeRecord(AccountId(u"listened"), 3000.0));
	Tracker.FailUserAuth(Record);
	Tracker.FailUserAuth(Record);
	// The first failure reaches both listeners, the second only the one that stayed. A missing
	// first 2 would mean that the removal made the running loop skip its neighbour. The fixture's
	// own listener hears both failures.
	EXPECT_EQ(Heard, (std::vector<int>{1, 2, 2}));
	EXPECT_EQ(SelfRemoving, 0u);
	EXPECT_EQ(Failed.size(), 2u);
}

TEST(AuthenticationTracker, TheBasicValueEncodesClientIdColonSecret)
{
	struct FCase
	{
		const char16_t* ClientId;
		const char16_t* Secret;
		const char* Expected;
	};
	// The colon is written even when one side is empty: ":xyz" is 4 bytes and gives "Onh5eg==". In
	// the last case the first character fits one byte, E9, the second becomes 3F for "?", and the
	// colon is 3A; these three bytes encode to "6T86" without padding.
	const FCase Cases[] = {
		{u"abc", u"xyz", "Basic YWJjOnh5eg=="},
		{u"", u"xyz", "Basic Onh5eg=="},
		// One byte per character: past 8 bits a character is sent as "?".
		{u"\u00e9\u4e2d", u"", "Basic 6T86"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Expected);
		EXPECT_EQ(Utf8Of(FAuthenticationTracker::MakeBasicAuthorization(FString(Case.ClientId), FString(Case.Secret))),
			Case.Expected);
	}
	// The tracker's value comes from the platform's options.
	QNV_Platform_Options Options = ValidPlatformOptions();
	Options.ClientId = "abc";
	Options.ClientSecret = "xyz";
	FAuthPlatform Platform(Options);
	ASSERT_TRUE(Platform.Platform);
	EXPECT_EQ(Utf8Of(Platform.Tracker().GetClientBasicAuthorization()), "Basic YWJjOnh5eg==");
}

TEST(AuthenticationTracker, StatesPrintTheirNames)
{
	EXPECT_EQ(Utf8Of(FString(LexToString(EUserAuthState::Verify_InProgress))), "Verify_InProgress");
	// 9 is outside the named states; the conversion must still return a text for it.
	EXPECT_EQ(Utf8Of(FString(LexToString(static_cast<EUserAuthState>(9)))), "Unknown");
}
} // namespace
