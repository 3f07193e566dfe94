// The checks of the QNV_Sessions_ functions through the C interface: for each refused call its
// result, its Error line and its usage outcome; an asynchronous refusal arrives on a later tick with
// the caller's client data. The flows behind the checks are not built yet and answer
// QNV_NotImplemented, which the tables use to show that a call passed every check; the invite
// operations send their request, which the tables answer.
#include "CapturedLogLines.h"
#include "SessionsTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SessionsTest;

namespace
{
struct FCompletionSeen
{
	QNV_EResult Result = QNV_UnexpectedError;
	void* ClientData = nullptr;
};
// Global because the C callbacks are plain functions and the client data, the other way to reach a
// recorder, is itself under test. It outlives a test, so the tests that use it clear it first.
std::vector<FCompletionSeen> GSessionsCompletions;

// One recorder serves the different calls: it needs only ResultCode and ClientData from the info
// type, and each use instantiates it for the signature of that call. The two values are copied
// inside the callback, so nothing points into Info afterwards.
template <typename TInfo>
void QNV_CALL RecordSessionsCompletion(const TInfo* Info)
{
	GSessionsCompletions.push_back({Info->ResultCode, Info->ClientData});
}

std::string SessionsErrorLine(const std::string& Text)
{
	return "LogQNVSessions: Error: " + Text;
}

// One asynchronous call: Call makes it with the handle and the client data.
struct FAsyncCase
{
	const char* Label;
	// The name the usage count is read under. It has to be the function that Call really makes:
	// another name would read a count that this row does not change.
	const char16_t* Api;
	// Makes the call against a fixture given at run time. The table is built before the fixtures
	// exist, so a row cannot hold a user id or a handle itself.
	std::function<void(FSessionsPlatform&, void*)> Call;
	QNV_EResult Expected;
	// The Error line's text; empty when the refusal writes none.
	std::string ErrorText;
	// Whether the refusal counts as invalid usage.
	bool bInvalidUsage;
};

// One more than the 1000 players a registration accepts. The entries are null, so a call that gets
// past the count check is then refused for its ids with QNV_InvalidParameters, which is how the
// row with 1000 shows that the limit was not hit.
QNV_ProductUserId GPlayers[1001] = {};

// Builds the rows from small factories for the calls that are tested with several arguments. A
// factory returns a closure that fills the options and makes the call later, with the fixture of
// that row. The captured names are string literals, so keeping the bare pointer is enough.
std::vector<FAsyncCase> AsyncCases()
{
	using P = FSessionsPlatform;
	const auto Destroy = [](const char* Name, int32 Version = 1) {
		return [Name, Version](P& Fixture, void* Data) {
			// The options sit on the stack and are gone when the closure returns, while the
			// completion comes on a later tick, so the function has to take over what it needs
			// before returning.
			QNV_Sessions_DestroySessionOptions Options{Version, Name};
			QNV_Sessions_DestroySession(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_DestroySessionCallbackInfo>);
		};
	};
	// The user is passed as a function, as the id is known only once the row's fixture exists.
	const auto Join = [](int32 Version, const char* Name, bool bHandle, QNV_ProductUserId (*User)(P&)) {
		return [=](P& Fixture, void* Data) {
			QNV_HSessionDetails Details = bHandle ? MakeSessionDetailsHandle(MakeStrong<FSessionDetails>()) : nullptr;
			QNV_Sessions_JoinSessionOptions Options{Version, Name, Details, User(Fixture), QNV_TRUE};
			QNV_Sessions_JoinSession(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_JoinSessionCallbackInfo>);
			// The caller's handle is released straight after the call and before the completion
			// arrives, so pending work cannot lean on it.
			QNV_SessionDetails_Release(Details);
		};
	};
	const auto Register = [](int32 Version, const char* Name, bool bArray, uint32 Count) {
		return [=](P& Fixture, void* Data) {
			// The count is passed on even when the array is null. That separates a null array of
			// one, which is refused, from a null array of none, which is accepted and ends in
			// QNV_NoChange.
			QNV_Sessions_RegisterPlayersOptions Options{Version, Name, bArray ? GPlayers : nullptr, Count};
			QNV_Sessions_RegisterPlayers(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_RegisterPlayersCallbackInfo>);
		};
	};
	const auto Unregister = [](int32 Version, const char* Name, bool bArray, uint32 Count) {
		return [=](P& Fixture, void* Data) {
			// Unlike registration, this call does not stop at 1000 players: 1001 null ids are
			// refused for the ids and not with QNV_LimitExceeded.
			QNV_Sessions_UnregisterPlayersOptions Options{Version, Name, bArray ? GPlayers : nullptr, Count};
			QNV_Sessions_UnregisterPlayers(
				Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_UnregisterPlayersCallbackInfo>);
		};
	};
	const auto Send = [](const char* Name, QNV_ProductUserId (*User)(P&), QNV_ProductUserId (*Target)(P&)) {
		return [=](P& Fixture, void* Data) {
			QNV_Sessions_SendInviteOptions Options{1, Name, User(Fixture), Target(Fixture)};
			QNV_Sessions_SendInvite(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_SendInviteCallbackInfo>);
		};
	};
	const auto Reject = [](QNV_ProductUserId (*User)(P&), const char* InviteId) {
		return [=](P& Fixture, void* Data) {
			// The invite id is matched ignoring case: the fixture holds "invite", so "INVITE"
			// passes and "other" answers QNV_NotFound.
			QNV_Sessions_RejectInviteOptions Options{1, User(Fixture), InviteId};
			QNV_Sessions_RejectInvite(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_RejectInviteCallbackInfo>);
		};
	};
	const auto Query = [](int32 Version, QNV_ProductUserId (*User)(P&)) {
		return [=](P& Fixture, void* Data) {
			// A null user and a user without login both end in QNV_InvalidParameters here, where a
			// join answers QNV_InvalidUser for the two; only the null one writes an Error line.
			QNV_Sessions_QueryInvitesOptions Options{Version, User(Fixture)};
			QNV_Sessions_QueryInvites(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_QueryInvitesCallbackInfo>);
		};
	};
	QNV_ProductUserId (*const Nobody)(P&) = [](P&) -> QNV_ProductUserId { return nullptr; };
	QNV_ProductUserId (*const Local)(P&) = [](P& Fixture) { return Fixture.Local; };
	// Registered, without a login record.
	QNV_ProductUserId (*const Stranger)(P&) = [](P& Fixture) { return Fixture.Other; };
	// Its login record says logged out.
	QNV_ProductUserId (*const LoggedOut)(P& Fixture) = [](P& Fixture) {
		// This runs while the row fills its options, so the record is there before the function
		// checks it. The status 0 makes the join end in QNV_InvalidAuth, whereas a user with no
		// record at all gets QNV_InvalidUser.
		Fixture.Connect().SetProductUser(Fixture.Other, u"stale", 3600.0, 0);
		return Fixture.Other;
	};

	// Rows are independent, since each runs on its own fixture. An empty error text does not mean
	// acceptance: an invite for an unknown session is refused without a line, yet counts as
	// invalid usage. A name already taken counts for a join but not for an update. The version
	// rows go one past the range: 2 where it is 1 to 1, and 3 where it is 1 to 2.
	return {
		{"update version 2", u"QNV_Sessions_UpdateSession",
			[](P& Fixture, void* Data) {
				// The null modification is wrong as well, but the version is looked at first, so
				// the result is QNV_IncompatibleVersion.
				QNV_Sessions_UpdateSessionOptions Options{2, nullptr};
				QNV_Sessions_UpdateSession(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_UpdateSessionCallbackInfo>);
			},
			QNV_IncompatibleVersion, "Incompatible QNV_Sessions_UpdateSession version specified (2), expected range (1 to 1)", true},
		{"update without modification", u"QNV_Sessions_UpdateSession",
			[](P& Fixture, void* Data) {
				QNV_Sessions_UpdateSessionOptions Options{1, nullptr};
				QNV_Sessions_UpdateSession(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_UpdateSessionCallbackInfo>);
			},
			QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_UpdateSessionOptions.SessionModificationHandle reason: cannot be null or invalid", true},
		{"update passes, the name taken", u"QNV_Sessions_UpdateSession",
			[](P& Fixture, void* Data) {
				// A modification that creates a session called Game passes the parameter checks
				// and is then refused because the fixture already has that name. This refusal is
				// not counted as invalid usage.
				QNV_HSessionModification Modification = MakeSessionModificationHandle(MakeStrong<FSessionModification>(
					FString(u"Game"), TWeakRef<FActiveSessionDetails>(), FSessionModification::EMode::Creation));
				QNV_Sessions_UpdateSessionOptions Options{1, Modification};
				QNV_Sessions_UpdateSession(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_UpdateSessionCallbackInfo>);
				QNV_SessionModification_Release(Modification);
			},
			QNV_Sessions_SessionAlreadyExists, "", false},
		{"destroy version 2", u"QNV_Sessions_DestroySession", Destroy("Game", 2), QNV_IncompatibleVersion,
			"Incompatible QNV_Sessions_DestroySession version specified (2), expected range (1 to 1)", true},
		{"destroy empty name", u"QNV_Sessions_DestroySession", Destroy(""), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_DestroySessionOptions.SessionName reason: cannot be null or empty", true},
		{"destroy null name", u"QNV_Sessions_DestroySession", Destroy(nullptr), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_DestroySessionOptions.SessionName reason: cannot be null or empty", true},
		{"start empty name", u"QNV_Sessions_StartSession",
			[](P& Fixture, void* Data) {
				QNV_Sessions_StartSessionOptions Options{1, ""};
				QNV_Sessions_StartSession(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_StartSessionCallbackInfo>);
			},
			QNV_InvalidParameters, "Invalid parameter QNV_Sessions_StartSessionOptions.SessionName reason: cannot be null or empty", true},
		{"end version 2", u"QNV_Sessions_EndSession",
			[](P& Fixture, void* Data) {
				QNV_Sessions_EndSessionOptions Options{2, "Game"};
				QNV_Sessions_EndSession(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_EndSessionCallbackInfo>);
			},
			QNV_IncompatibleVersion, "Incompatible QNV_Sessions_EndSession version specified (2), expected range (1 to 1)", true},
		{"end empty name", u"QNV_Sessions_EndSession",
			[](P& Fixture, void* Data) {
				// Null stands for the empty name here, while the start row uses "". Both forms
				// give the same result and reason.
				QNV_Sessions_EndSessionOptions Options{1, nullptr};
				QNV_Sessions_EndSession(Fixture.Handle(), &Options, Data, &RecordSessionsCompletion<QNV_Sessions_EndSessionCallbackInfo>);
			},
			QNV_InvalidParameters, "Invalid parameter QNV_Sessions_EndSessionOptions.SessionName reason: cannot be null or empty", true},
		{"join version 3", u"QNV_Sessions_JoinSession", Join(3, "Game", true, Local), QNV_IncompatibleVersion,
			"Incompatible QNV_Sessions_JoinSession version specified (3), expected range (1 to 2)", true},
		{"join empty name", u"QNV_Sessions_JoinSession", Join(2, "", true, Local), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_JoinSessionOptions.SessionName reason: cannot be null or empty", true},
		{"join without details", u"QNV_Sessions_JoinSession", Join(2, "Game", false, Local), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_JoinSessionOptions.SessionHandle reason: cannot be null or invalid", true},
		{"join without user", u"QNV_Sessions_JoinSession", Join(2, "Game", true, Nobody), QNV_InvalidUser, "LocalUserId must be valid", true},
		{"join user without login", u"QNV_Sessions_JoinSession", Join(2, "Game", true, Stranger), QNV_InvalidUser, "", true},
		{"join user logged out", u"QNV_Sessions_JoinSession", Join(2, "Game", true, LoggedOut), QNV_InvalidAuth, "", true},
		{"join version 2 passes, the name taken", u"QNV_Sessions_JoinSession", Join(2, "Game", true, Local), QNV_Sessions_SessionAlreadyExists,
			"", true},
		{"register version 3", u"QNV_Sessions_RegisterPlayers", Register(3, "Game", true, 1), QNV_IncompatibleVersion,
			"Incompatible QNV_Sessions_RegisterPlayers version specified (3), expected range (1 to 2)", true},
		{"register empty name", u"QNV_Sessions_RegisterPlayers", Register(2, "", true, 1), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_RegisterPlayersOptions.SessionName reason: cannot be null or empty", true},
		{"register 1001 players", u"QNV_Sessions_RegisterPlayers", Register(2, "Game", true, 1001), QNV_LimitExceeded,
			"Invalid parameter QNV_Sessions_RegisterPlayersOptions.PlayersToRegisterCount reason: exceeded the maximum player count", true},
		{"register 1000 players passes, the ids refused", u"QNV_Sessions_RegisterPlayers", Register(2, "Game", true, 1000),
			QNV_InvalidParameters, "", true},
		{"register null array", u"QNV_Sessions_RegisterPlayers", Register(2, "Game", false, 1), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_RegisterPlayersOptions.PlayersToRegister reason: cannot be null", true},
		{"register null array of none passes", u"QNV_Sessions_RegisterPlayers", Register(1, "Game", false, 0), QNV_NoChange, "", false},
		{"unregister empty name", u"QNV_Sessions_UnregisterPlayers", Unregister(2, nullptr, true, 1), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_UnregisterPlayersOptions.SessionName reason: cannot be null or empty", true},
		{"unregister null array", u"QNV_Sessions_UnregisterPlayers", Unregister(2, "Game", false, 2), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_UnregisterPlayersOptions.PlayersToUnregister reason: cannot be null", true},
		{"unregister 1001 players passes, the ids refused", u"QNV_Sessions_UnregisterPlayers", Unregister(2, "Game", true, 1001),
			QNV_InvalidParameters, "", true},
		{"send empty name", u"QNV_Sessions_SendInvite", Send("", Local, Stranger), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_SendInviteOptions.SessionName reason: cannot be null or empty", true},
		{"send without user", u"QNV_Sessions_SendInvite", Send("Game", Nobody, Stranger), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_SendInviteOptions.LocalUserId reason: cannot be null", true},
		{"send without target", u"QNV_Sessions_SendInvite", Send("Game", Local, Nobody), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_SendInviteOptions.TargetUserId reason: cannot be null", true},
		{"send user without login", u"QNV_Sessions_SendInvite", Send("Game", Stranger, Local), QNV_InvalidUser, "", true},
		{"send unknown session", u"QNV_Sessions_SendInvite", Send("Elsewhere", Local, Stranger), QNV_NotFound, "", true},
		{"send invites not allowed", u"QNV_Sessions_SendInvite", Send("Closed", Local, Stranger), QNV_AccessDenied, "", true},
		{"send passes, name in another case", u"QNV_Sessions_SendInvite", Send("gAME", Local, Stranger), QNV_Success, "", false},
		{"reject without user", u"QNV_Sessions_RejectInvite", Reject(Nobody, "invite"), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_RejectInviteOptions.LocalUserId reason: cannot be null", true},
		{"reject empty invite id", u"QNV_Sessions_RejectInvite", Reject(Local, ""), QNV_InvalidParameters, "", true},
		{"reject user without login", u"QNV_Sessions_RejectInvite", Reject(Stranger, "invite"), QNV_InvalidUser, "", true},
		{"reject unknown invite", u"QNV_Sessions_RejectInvite", Reject(Local, "other"), QNV_NotFound, "", true},
		{"reject passes, id in another case", u"QNV_Sessions_RejectInvite", Reject(Local, "INVITE"), QNV_Success, "", false},
		{"query version 2", u"QNV_Sessions_QueryInvites", Query(2, Local), QNV_IncompatibleVersion,
			"Incompatible QNV_Sessions_QueryInvites version specified (2), expected range (1 to 1)", true},
		{"query without user", u"QNV_Sessions_QueryInvites", Query(1, Nobody), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_QueryInvitesOptions.LocalUserId reason: cannot be null", true},
		{"query user without login", u"QNV_Sessions_QueryInvites", Query(1, Stranger), QNV_InvalidParameters, "", true},
		{"query passes", u"QNV_Sessions_QueryInvites", Query(1, Local), QNV_Success, "", false},
	};
}

TEST(SessionsInterface, AsynchronousChecksCompleteOnALaterTickWithTheirResultLineAndUsage)
{
	for (const FAsyncCase& Case : AsyncCases())
	{
		SCOPED_TRACE(Case.Label);
		// A new fixture for each row, so the usage counts start from 0 and a session or login
		// record made for one row cannot reach the next.
		FSessionsPlatform Fixture;
		// Setup shared by the rows: Game is the name already taken and the session invites are
		// sent for, Closed is there for the QNV_AccessDenied row, and the reject rows look up the
		// invite.
		Fixture.AddSession(u"Game")->Details.SessionId = FString(u"game-1");
		Fixture.AddSession(u"Closed")->Details.Settings.bInvitesAllowed = false;
		Fixture.AddInvite(u"invite", Fixture.Local, u"session-1");
		GSessionsCompletions.clear();
		FCapturedLogLines Log;
		int ClientData = 0;

		Case.Call(Fixture, &ClientData);
		// Even a refusal found at once has to wait for a tick, so that a caller's callback does
		// not run while the caller is still inside the call.
		EXPECT_TRUE(GSessionsCompletions.empty()) << "completed inside the call";
		// A call that passed every check sent its request: the service answers it (an empty
		// invite list where a list is read).
		for (const FTestSessionsClient::FHeldTask& Held : Fixture.Client->Held)
		{
			// A refused call holds no task, so the loop does nothing for it. The same body also
			// answers the send and reject requests, which succeed with it.
			AnswerHeldTask(*Held.Task, 200, u"{\"invites\":[]}");
		}
		Fixture.Platform->Tick();
		// A query's completion is posted from its request's completion.
		if (Fixture.Client->Held.Num() > 0)
		{
			// Held still lists a task after it was answered, so its count tells whether this row
			// sent a request and may need the second tick.
			Fixture.Platform->Tick();
		}

		// Exactly one: the extra tick must not deliver a second completion, and the checks below
		// need the first entry to exist.
		ASSERT_EQ(GSessionsCompletions.size(), 1u);
		EXPECT_EQ(GSessionsCompletions[0].Result, Case.Expected) << QNV_EResult_ToString(GSessionsCompletions[0].Result);
		EXPECT_EQ(GSessionsCompletions[0].ClientData, &ClientData);
		// An empty text is a check of its own: the row then requires that no sessions Error line
		// was written.
		if (!Case.ErrorText.empty())
		{
			EXPECT_TRUE(Log.Contains(SessionsErrorLine(Case.ErrorText))) << Log.Text();
		}
		else
		{
			EXPECT_FALSE(Log.HasLineStartingWith("LogQNVSessions: Error:")) << Log.Text();
		}
		EXPECT_EQ(Fixture.Usage(Case.Api, EApiUsageKind::InvalidUsage), Case.bInvalidUsage ? 1u : 0u);
	}
}

// Each of the three invite operations asks the limiter under its own label; a refusal completes
// with QNV_TooManyRequests and counts as throttled, not as invalid usage.
TEST(SessionsInterface, InviteOperationsRefusedByTheRateLimiterCountAsThrottled)
{
	// Allows one message per operation in 3600 seconds, far longer than the test should run, so
	// the second call of each kind is over the limit.
	FSessionsPlatform Fixture(u"[RateLimiter.SessionsClient.Invites]\nMessageCount=1\nTimeIntervalInSeconds=3600\n"
							  u"Operation=SendInvite\nOperation=RejectInvite\nOperation=QueryInvites\n");
	Fixture.AddSession(u"Game")->Details.SessionId = FString(u"game-1");
	Fixture.AddInvite(u"invite", Fixture.Local, u"s1");
	GSessionsCompletions.clear();
	for (int Round = 0; Round < 2; ++Round)
	{
		QNV_Sessions_SendInviteOptions Send{1, "Game", Fixture.Local, Fixture.Other};
		QNV_Sessions_SendInvite(Fixture.Handle(), &Send, nullptr, &RecordSessionsCompletion<QNV_Sessions_SendInviteCallbackInfo>);
	}
	// The task of the first send is held and not answered, so the completion that this tick brings
	// is that of the refused second call.
	Fixture.Platform->Tick();
	// The first was sent.
	EXPECT_EQ(Fixture.Client->Held.Num(), 1);
	ASSERT_EQ(GSessionsCompletions.size(), 1u);
	EXPECT_EQ(GSessionsCompletions[0].Result, QNV_TooManyRequests);
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_SendInvite", EApiUsageKind::Throttled), 1u);
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_SendInvite", EApiUsageKind::InvalidUsage), 0u);

	GSessionsCompletions.clear();
	// Reject and query take turns, and the first call of both goes through although the one send
	// is already spent: each operation has its own allowance.
	for (int Round = 0; Round < 2; ++Round)
	{
		QNV_Sessions_RejectInviteOptions Reject{1, Fixture.Local, "invite"};
		QNV_Sessions_RejectInvite(Fixture.Handle(), &Reject, nullptr, &RecordSessionsCompletion<QNV_Sessions_RejectInviteCallbackInfo>);
		QNV_Sessions_QueryInvitesOptions Query{1, Fixture.Local};
		QNV_Sessions_QueryInvites(Fixture.Handle(), &Query, nullptr, &RecordSessionsCompletion<QNV_Sessions_QueryInvitesCallbackInfo>);
	}
	Fixture.Platform->Tick();
	// The send held from before plus the first reject and the first query make 3; the refused
	// calls sent nothing.
	EXPECT_EQ(Fixture.Client->Held.Num(), 3);
	ASSERT_EQ(GSessionsCompletions.size(), 2u);
	EXPECT_EQ(GSessionsCompletions[0].Result, QNV_TooManyRequests);
	EXPECT_EQ(GSessionsCompletions[1].Result, QNV_TooManyRequests);
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_RejectInvite", EApiUsageKind::Throttled), 1u);
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_QueryInvites", EApiUsageKind::Throttled), 1u);
}

// The exception to completing on a later tick. Without a handle there is no platform whose tick
// could deliver the result, and missing options are treated the same way even with a good handle.
// The test makes no tick, so the completions have to come from inside the calls.
TEST(SessionsInterface, NullHandleOrOptionsCompleteInsideTheCall)
{
	FSessionsPlatform Fixture;
	GSessionsCompletions.clear();
	int ClientData = 0;
	QNV_Sessions_DestroySession(nullptr, nullptr, &ClientData, &RecordSessionsCompletion<QNV_Sessions_DestroySessionCallbackInfo>);
	QNV_Sessions_QueryInvites(Fixture.Handle(), nullptr, &ClientData, &RecordSessionsCompletion<QNV_Sessions_QueryInvitesCallbackInfo>);
	ASSERT_EQ(GSessionsCompletions.size(), 2u);
	for (const FCompletionSeen& Seen : GSessionsCompletions)
	{
		EXPECT_EQ(Seen.Result, QNV_InvalidParameters);
		EXPECT_EQ(Seen.ClientData, &ClientData);
	}
}

// One synchronous call; it returns its result.
struct FSyncCase
{
	const char* Label;
	const char16_t* Api;
	// Returns the result of the call. A closure may also check its out handle and release it, so
	// the test below only has to compare the returned value.
	std::function<QNV_EResult(FSessionsPlatform&)> Call;
	QNV_EResult Expected;
	std::string ErrorText;
	// Independent of the result: the dump rows are refused three times without counting, and
	// asking whether a user is in an unknown session does not count either.
	bool bInvalidUsage;
};

// As in the asynchronous table, factories return closures that run on the row's own fixture. The
// out handle is what is new: closures whose rows can succeed release the handle they get before
// returning, so that no row leaves one behind.
std::vector<FSyncCase> SyncCases()
{
	using P = FSessionsPlatform;
	const auto CreateModification = [](int32 Version, const char* Name, const char* Bucket, bool bUser, bool bOut) {
		return [=](P& Fixture) {
			// Starts as a non-null value that is no real handle, so that a function that leaves
			// the pointer alone can be told from one that clears it. It is used as a handle only
			// after a success.
			QNV_HSessionModification Out = reinterpret_cast<QNV_HSessionModification>(&Fixture);
			QNV_Sessions_CreateSessionModificationOptions Options{Version, Name, Bucket, 4, bUser ? Fixture.Local : nullptr, QNV_FALSE, nullptr, QNV_FALSE};
			const QNV_EResult Result = QNV_Sessions_CreateSessionModification(Fixture.Handle(), &Options, bOut ? &Out : nullptr);
			// Fails in one case only: an out pointer was given, the call was refused and the
			// pointer still is not null.
			EXPECT_TRUE(!bOut || Out == nullptr || Result == QNV_Success) << "the out pointer is cleared";
			if (Result == QNV_Success)
			{
				EXPECT_TRUE(SessionModificationOf(Out));
				QNV_SessionModification_Release(Out);
			}
			return Result;
		};
	};
	// The rows made with this are refusals (version, empty name, unknown session), so there is no
	// handle to release. A row that succeeds would need a release here, as in the other factories.
	const auto UpdateModification = [](int32 Version, const char* Name) {
		return [=](P& Fixture) {
			QNV_HSessionModification Out = nullptr;
			QNV_Sessions_UpdateSessionModificationOptions Options{Version, Name};
			return QNV_Sessions_UpdateSessionModification(Fixture.Handle(), &Options, &Out);
		};
	};
	// The rows test both ends of the range 1 to 200: 0 and 201 are refused with the value in the
	// message, while 1 and 200 pass.
	const auto Search = [](uint32 MaxResults) {
		return [=](P& Fixture) {
			QNV_HSessionSearch Out = nullptr;
			QNV_Sessions_CreateSessionSearchOptions Options{1, MaxResults};
			const QNV_EResult Result = QNV_Sessions_CreateSessionSearch(Fixture.Handle(), &Options, &Out);
			QNV_SessionSearch_Release(Out);
			return Result;
		};
	};
	const auto CopyActive = [](const char* Name) {
		return [=](P& Fixture) {
			QNV_HActiveSession Out = nullptr;
			QNV_Sessions_CopyActiveSessionHandleOptions Options{1, Name};
			const QNV_EResult Result = QNV_Sessions_CopyActiveSessionHandle(Fixture.Handle(), &Options, &Out);
			// Ties the handle to the result in both directions: a refusal that hands out a handle
			// fails here, and so does a success without one.
			EXPECT_EQ(Out != nullptr, Result == QNV_Success);
			QNV_ActiveSession_Release(Out);
			return Result;
		};
	};
	const auto ByInvite = [](const char* InviteId) {
		return [=](P& Fixture) {
			QNV_HSessionDetails Out = nullptr;
			QNV_Sessions_CopySessionHandleByInviteIdOptions Options{1, InviteId};
			const QNV_EResult Result = QNV_Sessions_CopySessionHandleByInviteId(Fixture.Handle(), &Options, &Out);
			EXPECT_EQ(Out != nullptr, Result == QNV_Success);
			QNV_SessionDetails_Release(Out);
			return Result;
		};
	};
	// Id 0 is refused as not being a valid event id, 8 is well formed but unknown, and 7 is the
	// event the test stores.
	const auto ByUiEvent = [](QNV_UI_EventId Id) {
		return [=](P& Fixture) {
			QNV_HSessionDetails Out = nullptr;
			QNV_Sessions_CopySessionHandleByUiEventIdOptions Options{1, Id};
			const QNV_EResult Result = QNV_Sessions_CopySessionHandleByUiEventId(Fixture.Handle(), &Options, &Out);
			QNV_SessionDetails_Release(Out);
			return Result;
		};
	};
	// Chooses between Local, who is logged in and in Game's presence set, and Other, who has no
	// login and is refused for that.
	const auto ForPresence = [](bool bLocal) {
		return [=](P& Fixture) {
			QNV_HSessionDetails Out = nullptr;
			QNV_Sessions_CopySessionHandleForPresenceOptions Options{1, bLocal ? Fixture.Local : Fixture.Other};
			const QNV_EResult Result = QNV_Sessions_CopySessionHandleForPresence(Fixture.Handle(), &Options, &Out);
			QNV_SessionDetails_Release(Out);
			return Result;
		};
	};
	// Target is an index into the array below: 0 is no user, 1 the registered user, 2 a user who
	// is not registered and 3 a pointer that is no user id.
	const auto InSession = [](const char* Name, int Target) {
		return [=](P& Fixture) {
			// Static, so that its address belongs to a real object that outlives the call, but one
			// of another type. The function has to notice that the pointer is no product user id
			// and answer QNV_Invalid_ProductUserID.
			static int NotAnId = 0;
			QNV_ProductUserId Targets[] = {nullptr, Fixture.Local, Fixture.Other, reinterpret_cast<QNV_ProductUserId>(&NotAnId)};
			QNV_Sessions_IsUserInSessionOptions Options{1, Name, Targets[Target]};
			return QNV_Sessions_IsUserInSession(Fixture.Handle(), &Options);
		};
	};
	const auto Dump = [](int32 Version, const char* Name) {
		return [=](P& Fixture) {
			QNV_Sessions_DumpSessionStateOptions Options{Version, Name};
			return QNV_Sessions_DumpSessionState(Fixture.Handle(), &Options);
		};
	};
	const std::string ModificationOptions = "Invalid parameter QNV_Sessions_CreateSessionModificationOptions.";
	// For the modification calls a missing out pointer, a missing user and an unknown name are
	// refused without an Error line but still count as invalid usage. The bucket row gets past the
	// version check with 2 and the passing row uses 1, so versions below the newest stay accepted.
	// The range messages for the search end in a space that is part of the expected text.
	return {
		{"create modification null out", u"QNV_Sessions_CreateSessionModification", CreateModification(4, "Game", "b", true, false),
			QNV_InvalidParameters, "", true},
		{"create modification version 5", u"QNV_Sessions_CreateSessionModification", CreateModification(5, "Game", "b", true, true),
			QNV_IncompatibleVersion, "Incompatible QNV_Sessions_CreateSessionModification version specified (5), expected range (1 to 4)", true},
		{"create modification without user", u"QNV_Sessions_CreateSessionModification", CreateModification(4, "Game", "b", false, true),
			QNV_InvalidUser, "", true},
		{"create modification empty name", u"QNV_Sessions_CreateSessionModification", CreateModification(4, "", "b", true, true),
			QNV_InvalidParameters, ModificationOptions + "SessionName reason: cannot be null or empty", true},
		{"create modification empty bucket", u"QNV_Sessions_CreateSessionModification", CreateModification(2, "Game", nullptr, true, true),
			QNV_InvalidParameters, ModificationOptions + "BucketId reason: cannot be null or empty", true},
		{"create modification passes", u"QNV_Sessions_CreateSessionModification", CreateModification(1, "New", "b", true, true),
			QNV_Success, "", false},
		{"update modification version 2", u"QNV_Sessions_UpdateSessionModification", UpdateModification(2, "Game"), QNV_IncompatibleVersion,
			"Incompatible QNV_Sessions_UpdateSessionModification version specified (2), expected range (1 to 1)", true},
		{"update modification empty name", u"QNV_Sessions_UpdateSessionModification", UpdateModification(1, ""), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_UpdateSessionModificationOptions.SessionName reason: cannot be null or empty", true},
		{"update modification unknown", u"QNV_Sessions_UpdateSessionModification", UpdateModification(1, "Elsewhere"), QNV_NotFound, "", true},
		{"search 0 results", u"QNV_Sessions_CreateSessionSearch", Search(0), QNV_InvalidParameters,
			"Invalid parameter range QNV_Sessions_CreateSessionSearchOptions.MaxSearchResults (0), expected (1) to (200) ", true},
		{"search 201 results", u"QNV_Sessions_CreateSessionSearch", Search(201), QNV_InvalidParameters,
			"Invalid parameter range QNV_Sessions_CreateSessionSearchOptions.MaxSearchResults (201), expected (1) to (200) ", true},
		{"search 1 result passes", u"QNV_Sessions_CreateSessionSearch", Search(1), QNV_Success, "", false},
		{"search 200 results passes", u"QNV_Sessions_CreateSessionSearch", Search(200), QNV_Success, "", false},
		{"active handle empty name", u"QNV_Sessions_CopyActiveSessionHandle", CopyActive(""), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_CopyActiveSessionHandleOptions.SessionName reason: cannot be null or empty", true},
		{"active handle unknown", u"QNV_Sessions_CopyActiveSessionHandle", CopyActive("Elsewhere"), QNV_NotFound, "", true},
		{"active handle, name in another case", u"QNV_Sessions_CopyActiveSessionHandle", CopyActive("GAME"), QNV_Success, "", false},
		{"invite handle empty id", u"QNV_Sessions_CopySessionHandleByInviteId", ByInvite(nullptr), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_CopySessionHandleByInviteIdOptions.InviteId reason: cannot be null or empty", true},
		{"invite handle unknown", u"QNV_Sessions_CopySessionHandleByInviteId", ByInvite("other"), QNV_NotFound, "", true},
		{"invite handle", u"QNV_Sessions_CopySessionHandleByInviteId", ByInvite("invite"), QNV_Success, "", false},
		{"UI event 0", u"QNV_Sessions_CopySessionHandleByUiEventId", ByUiEvent(0), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_CopySessionHandleByUiEventIdOptions.UiEventId reason: must be valid QNV_UI_EventId", true},
		{"UI event unknown", u"QNV_Sessions_CopySessionHandleByUiEventId", ByUiEvent(8), QNV_NotFound, "", true},
		{"UI event", u"QNV_Sessions_CopySessionHandleByUiEventId", ByUiEvent(7), QNV_Success, "", false},
		{"presence user without login", u"QNV_Sessions_CopySessionHandleForPresence", ForPresence(false), QNV_InvalidUser,
			"Invalid parameter QNV_Sessions_CopySessionHandleForPresenceOptions.LocalUserId reason: must be a logged in user.", true},
		{"presence session", u"QNV_Sessions_CopySessionHandleForPresence", ForPresence(true), QNV_Success, "", false},
		{"in session empty name", u"QNV_Sessions_IsUserInSession", InSession(nullptr, 1), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_IsUserInSessionOptions.SessionName reason: cannot be null or empty", true},
		{"in session without target", u"QNV_Sessions_IsUserInSession", InSession("Game", 0), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_IsUserInSessionOptions.TargetUserId reason: cannot be null", true},
		{"in session target no product user", u"QNV_Sessions_IsUserInSession", InSession("Game", 3), QNV_Invalid_ProductUserID, "", true},
		{"in session unknown session", u"QNV_Sessions_IsUserInSession", InSession("Elsewhere", 1), QNV_Sessions_InvalidSession, "", false},
		{"in session registered", u"QNV_Sessions_IsUserInSession", InSession("game", 1), QNV_Success, "", false},
		{"in session not registered", u"QNV_Sessions_IsUserInSession", InSession("Game", 2), QNV_NotFound, "", false},
		{"dump version 2", u"QNV_Sessions_DumpSessionState", Dump(2, "Game"), QNV_IncompatibleVersion,
			"Incompatible QNV_Sessions_DumpSessionState version specified (2), expected range (1 to 1)", false},
		{"dump empty name", u"QNV_Sessions_DumpSessionState", Dump(1, ""), QNV_InvalidParameters,
			"Invalid parameter QNV_Sessions_DumpSessionStateOptions.SessionName reason: cannot be null or empty", false},
		{"dump unknown", u"QNV_Sessions_DumpSessionState", Dump(1, "Elsewhere"), QNV_NotFound, "", false},
		{"dump", u"QNV_Sessions_DumpSessionState", Dump(1, "Game"), QNV_Success, "", false},
	};
}

TEST(SessionsInterface, SynchronousChecksReturnTheirResultLineAndUsage)
{
	for (const FSyncCase& Case : SyncCases())
	{
		SCOPED_TRACE(Case.Label);
		FSessionsPlatform Fixture;
		// Local becomes a registered player and a presence user of Game and gets the invite and
		// event 7. Other gets none of these, and the rows rely on that difference.
		const TStrongPtr<FActiveSessionDetails> Game = Fixture.AddSession(u"Game");
		Game->RegisteredPlayers.Add(ProductUserIdToString(Fixture.Local));
		Game->PresenceUsers.Add(Fixture.Local);
		Fixture.AddInvite(u"invite", Fixture.Local, u"session-1");
		Fixture.Client->StoreUiEventSession(Fixture.Local, 7, MakeStrong<FSessionDetails>());
		FCapturedLogLines Log;

		EXPECT_EQ(Case.Call(Fixture), Case.Expected);
		if (!Case.ErrorText.empty())
		{
			EXPECT_TRUE(Log.Contains(SessionsErrorLine(Case.ErrorText))) << Log.Text();
		}
		else
		{
			EXPECT_FALSE(Log.HasLineStartingWith("LogQNVSessions: Error:")) << Log.Text();
		}
		EXPECT_EQ(Fixture.Usage(Case.Api, EApiUsageKind::InvalidUsage), Case.bInvalidUsage ? 1u : 0u);
	}
}

TEST(SessionsInterface, InviteCountAndIdsOfTheLocalUser)
{
	FSessionsPlatform Fixture;
	QNV_Sessions_GetInviteCountOptions Count{1, Fixture.Local};
	EXPECT_EQ(QNV_Sessions_GetInviteCount(Fixture.Handle(), &Count), 0u);
	QNV_Sessions_GetInviteIdByIndexOptions ByIndex{1, Fixture.Local, 0};
	char Buffer[QNV_SESSIONS_INVITEID_MAX_LENGTH + 1] = {};
	// Length goes in as the size of the buffer and comes back as the size the id needs.
	int32_t Length = sizeof(Buffer);
	EXPECT_EQ(QNV_Sessions_GetInviteIdByIndex(Fixture.Handle(), &ByIndex, Buffer, &Length), QNV_NotFound);

	Fixture.AddInvite(u"first-invite", Fixture.Local, u"s1");
	// Belongs to another user, so it must appear neither in Local's count nor under one of Local's
	// indexes.
	Fixture.AddInvite(u"not-mine", Fixture.Other, u"s2");
	EXPECT_EQ(QNV_Sessions_GetInviteCount(Fixture.Handle(), &Count), 1u);
	EXPECT_EQ(QNV_Sessions_GetInviteIdByIndex(Fixture.Handle(), &ByIndex, Buffer, &Length), QNV_Success);
	EXPECT_STREQ(Buffer, "first-invite");
	// "first-invite" has 12 characters, and the terminator makes 13.
	EXPECT_EQ(Length, 13);
	// Four bytes are too few. The call then reports the 13 it needs, so that a caller can try
	// again with a buffer of that size.
	Length = 4;
	EXPECT_EQ(QNV_Sessions_GetInviteIdByIndex(Fixture.Handle(), &ByIndex, Buffer, &Length), QNV_LimitExceeded);
	EXPECT_EQ(Length, 13);
	// The client holds two invites, but only one is Local's, so index 1 is past the end.
	ByIndex.Index = 1;
	Length = sizeof(Buffer);
	EXPECT_EQ(QNV_Sessions_GetInviteIdByIndex(Fixture.Handle(), &ByIndex, Buffer, &Length), QNV_NotFound);
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_GetInviteIdByIndex", EApiUsageKind::InvalidUsage), 0u);

	// Every refusal answers 0 and nothing else.
	FCapturedLogLines Log;
	QNV_Sessions_GetInviteCountOptions Refused[] = {{2, Fixture.Local}, {1, nullptr}, {1, Fixture.Other}};
	for (const QNV_Sessions_GetInviteCountOptions& Options : Refused)
	{
		// The return value cannot tell a refusal from an empty list; the usage count below is what
		// shows that three calls were refused.
		EXPECT_EQ(QNV_Sessions_GetInviteCount(Fixture.Handle(), &Options), 0u);
	}
	EXPECT_TRUE(Log.Contains(SessionsErrorLine("Invalid parameter QNV_Sessions_GetInviteCountOptions.LocalUserId reason: cannot be null")));
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_GetInviteCount", EApiUsageKind::InvalidUsage), 3u);
}

TEST(SessionsInterface, HandlesKeepTheirObjectAliveAndUiEventHandlesShareTheStoredDetails)
{
	FSessionsPlatform Fixture;
	const TStrongPtr<FSessionDetails> Stored = MakeStrong<FSessionDetails>();
	Stored->SessionId = FString(u"ui-session");
	Fixture.Client->StoreUiEventSession(Fixture.Local, 7, Stored);
	QNV_HSessionDetails ByEvent = nullptr;
	QNV_Sessions_CopySessionHandleByUiEventIdOptions EventOptions{1, 7};
	ASSERT_EQ(QNV_Sessions_CopySessionHandleByUiEventId(Fixture.Handle(), &EventOptions, &ByEvent), QNV_Success);
	// The same object and not a copy: a later change to the stored details would be seen through
	// the handle.
	EXPECT_EQ(SessionDetailsOf(ByEvent).Get(), Stored.Get());

	Fixture.AddInvite(u"invite", Fixture.Local, u"invited-session");
	QNV_HSessionDetails ByInvite = nullptr;
	QNV_Sessions_CopySessionHandleByInviteIdOptions InviteOptions{1, "INVITE"};
	ASSERT_EQ(QNV_Sessions_CopySessionHandleByInviteId(Fixture.Handle(), &InviteOptions, &ByInvite), QNV_Success);
	EXPECT_EQ(Utf8Of(SessionDetailsOf(ByInvite)->SessionId), "invited-session");

	Fixture.AddSession(u"Game");
	QNV_HActiveSession Active = nullptr;
	QNV_Sessions_CopyActiveSessionHandleOptions ActiveOptions{1, "Game"};
	ASSERT_EQ(QNV_Sessions_CopyActiveSessionHandle(Fixture.Handle(), &ActiveOptions, &Active), QNV_Success);
	// Removed from the client, the record lives on behind the handle.
	Fixture.Client->RemoveNamedSession(FString(u"game"));
	// The test kept no pointer from AddSession, so the checks below reach the removed record
	// through the handle alone.
	EXPECT_FALSE(Fixture.Client->FindNamedSession(FString(u"Game")));
	ASSERT_TRUE(ActiveSessionOf(Active));
	EXPECT_EQ(Utf8Of(ActiveSessionOf(Active)->SessionName), "Game");

	// Forgetting the event leaves the handle's object.
	Fixture.Client->RemoveUiEvent(7);
	EXPECT_FALSE(Fixture.Client->FindSessionByUiEventId(7));
	EXPECT_EQ(Utf8Of(SessionDetailsOf(ByEvent)->SessionId), "ui-session");

	// A successful copy gives the caller a handle to release, whatever has happened to the
	// client's own entry in the meantime.
	QNV_SessionDetails_Release(ByEvent);
	QNV_SessionDetails_Release(ByInvite);
	QNV_ActiveSession_Release(Active);
}

TEST(SessionsInterface, NotificationsReachTheirSubscribersUntilRemoved)
{
	FSessionsPlatform Fixture;
	struct FSeen
	{
		std::vector<std::string> Lines;
	};
	// Static, so it is still there if a callback comes after the test body has ended. It also
	// keeps its lines if the test is run again, hence the clear.
	static FSeen Seen;
	Seen.Lines.clear();
	QNV_Sessions_AddNotifySessionInviteReceivedOptions Received{1};
	const uint64 ReceivedId = QNV_Sessions_AddNotifySessionInviteReceived(Fixture.Handle(), &Received, &Seen,
		[](const QNV_Sessions_SessionInviteReceivedCallbackInfo* Info) {
			// The pointer given at subscription comes back as ClientData, which lets a callback
			// without captures reach the list.
			static_cast<FSeen*>(Info->ClientData)->Lines.push_back(std::string("received ") + Info->InviteId);
		});
	QNV_Sessions_AddNotifySessionInviteAcceptedOptions Accepted{1};
	const uint64 AcceptedId = QNV_Sessions_AddNotifySessionInviteAccepted(Fixture.Handle(), &Accepted, &Seen,
		[](const QNV_Sessions_SessionInviteAcceptedCallbackInfo* Info) {
			static_cast<FSeen*>(Info->ClientData)->Lines.push_back(std::string("accepted ") + Info->SessionId + " " + Info->InviteId);
		});
	QNV_Sessions_AddNotifyJoinSessionAcceptedOptions Joined{1};
	const uint64 JoinedId = QNV_Sessions_AddNotifyJoinSessionAccepted(Fixture.Handle(), &Joined, &Seen,
		[](const QNV_Sessions_JoinSessionAcceptedCallbackInfo* Info) {
			static_cast<FSeen*>(Info->ClientData)->Lines.push_back("joined " + std::to_string(Info->UiEventId));
		});
	ASSERT_NE(ReceivedId, 0u);
	ASSERT_NE(AcceptedId, 0u);
	ASSERT_NE(JoinedId, 0u);
	// Version 1 was accepted above and 2 is refused: the id is 0 and one invalid use is counted.
	QNV_Sessions_AddNotifyJoinSessionAcceptedOptions Version2{2};
	EXPECT_EQ(QNV_Sessions_AddNotifyJoinSessionAccepted(Fixture.Handle(), &Version2, nullptr,
				  [](const QNV_Sessions_JoinSessionAcceptedCallbackInfo*) {}),
		0u);
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_AddNotifyJoinSessionAccepted", EApiUsageKind::InvalidUsage), 1u);

	// The client is told directly, with no message or request involved, and the callbacks run
	// inside these calls: no tick is needed before the list is compared.
	Fixture.Client->NotifyInviteReceived(Fixture.Local, Fixture.Other, FString(u"inv"));
	Fixture.Client->NotifyInviteAccepted(Fixture.Local, Fixture.Other, FString(u"sess"), FString(u"inv"));
	Fixture.Client->NotifyJoinAccepted(Fixture.Local, 42);
	EXPECT_EQ(Seen.Lines, (std::vector<std::string>{"received inv", "accepted sess inv", "joined 42"}));

	// An unknown id, and the same id twice, change nothing.
	QNV_Sessions_RemoveNotifySessionInviteReceived(Fixture.Handle(), JoinedId + 1000);
	QNV_Sessions_RemoveNotifySessionInviteReceived(Fixture.Handle(), ReceivedId);
	QNV_Sessions_RemoveNotifySessionInviteReceived(Fixture.Handle(), ReceivedId);
	// Shutdown ends the accepted subscriptions only.
	Fixture.Client->Shutdown();
	Seen.Lines.clear();
	Fixture.Client->NotifyInviteReceived(Fixture.Local, Fixture.Other, FString(u"inv"));
	Fixture.Client->NotifyInviteAccepted(Fixture.Local, Fixture.Other, FString(u"sess"), FString(u"inv"));
	// The join subscription was neither removed nor ended by the shutdown, so 43 still arrives.
	Fixture.Client->NotifyJoinAccepted(Fixture.Local, 43);
	EXPECT_EQ(Seen.Lines, (std::vector<std::string>{"joined 43"}));
	// Still active after the shutdown, so it has to be removed by its id.
	QNV_Sessions_RemoveNotifyJoinSessionAccepted(Fixture.Handle(), JoinedId);
}
} // namespace
