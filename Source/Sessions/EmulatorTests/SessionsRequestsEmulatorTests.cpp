// The sessions component's backend tasks against the emulator's session service, two product users
// logged in through the C interface: each operation's verb, route, headers and body as the
// service received them, scripted failures reaching the completion as their results, the
// deployment check of a returned session, and the heartbeats of a session record end to end.
// One scenario per process.
#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "ScenarioProcess.h"
#include "Sessions/SessionsClient.h"
#include "Sessions/SessionsTasks.h"
#include "qnv_sessions.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// The register and unregister rows below spell out a /sessions/v2/ route themselves, so this base
// fits only the v1 routes.
constexpr const char* SessionsBase = "/sessions/v1/deployment-1";
// A session id that holds both characters a route could be cut at.
constexpr const char16_t* AwkwardId = u"room/1?x";
// AwkwardId as one percent-encoded path segment: "/" becomes %2F and "?" becomes %3F. Sent raw,
// the id would split into two segments and its tail would read as a query string.
constexpr const char* AwkwardSegment = "room%2F1%3Fx";

// Calls the emulator's own control operations, such as put, get, invite and reset, and not the
// routes under test. The tests use it to arrange state and to look at it from outside the client.
std::string SessionsService(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body = "{}")
{
	return ServiceCall(Running, "sessions/" + Operation, Body);
}

// A public part the service takes, advertised, for up to four players.
std::string PublicJson(const std::string& Id, const std::string& Deployment = "deployment-1", const std::string& Players = "[]")
{
	// Players is spliced in as raw JSON, so it must be a complete array. The counts stay at 0
	// total and 4 open whatever Players holds, and the deployment is a parameter so that a
	// scripted answer can name a foreign one.
	return R"({"deployment":")" + Deployment + R"(","id":")" + Id + R"(","bucket":"mode:1","settings":{"maxPublicPlayers":4,)"
		+ R"("allowInvites":true,"shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":true,"allowJoinInProgress":false,)"
		+ R"("allowConferenceRoom":false,"checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},"totalPlayers":0,)"
		+ R"("openPublicPlayers":4,"publicPlayers":)" + Players + R"(,"started":false,"attributes":{"level_l":3}})";
}

// Public goes in unquoted as a JSON object while Lock is quoted, so an empty Lock is stored as
// "lock":"" and not left out.
void PutSession(const FEmulatorPlatform& Running, const std::string& Public, const std::string& Lock, QNV_ProductUserId Owner)
{
	const std::string Answer = SessionsService(Running, "put",
		R"({"document":{"publicData":)" + Public + R"(},"lock":")" + Lock + R"(","owner":")" + UserText(Owner) + R"("})");
	// A refused put only marks the test as failed here and the run goes on, so the answer is
	// printed to explain the row failures that would follow.
	EXPECT_NE(Answer.find("\"session\""), std::string::npos) << Answer;
}

// The client-side counterpart of PublicJson, with the same bucket, settings and open slots but no
// deployment and no attributes. The create row still expects "deployment":"deployment-1" in the
// sent body, so that value has to come from the request path and not from this model.
FSessionModel ModelOf(const char16_t* Id)
{
	FSessionModel Model;
	Model.id = FString(Id);
	Model.bucket = FString(u"mode:1");
	Model.settings.maxPublicPlayers = 4;
	Model.settings.allowInvites = true;
	Model.settings.shouldAdvertise = true;
	Model.settings.allowReadById = true;
	Model.settings.allowJoinViaPresence = true;
	Model.openPublicPlayers = 4;
	return Model;
}

// Every result the task delivered, retry notices included, once the final one came.
template <typename TRequest>
std::vector<QNV_EResult> RunTask(const FEmulatorPlatform& Running, QNV_ProductUserId User, TRequest Request)
{
	// The results and the flag are shared with the completion because the wait below can give up
	// after 30 seconds without leaving the process. A completion arriving later then still writes
	// to live memory and not to a dead stack frame.
	auto Results = std::make_shared<std::vector<QNV_EResult>>();
	auto bFinal = std::make_shared<bool>(false);
	const TStrongPtr<IPlatformInterface> Platform = Running.Platform->AsShared();
	auto Task = MakeSessionsTask(Platform, std::move(Request),
		typename TBackendOperationTask<TRequest>::FCompletion([Results, bFinal](const typename TRequest::FHolder& Holder) {
			// Each delivery is recorded, but only a code other than QNV_OperationWillRetry ends
			// the wait. A 503 followed by a lock error therefore yields two entries, the retry
			// notice and then QNV_Sessions_InvalidLock.
			Results->push_back(Holder.GetResultCode());
			*bFinal = Holder.GetResultCode() != QNV_OperationWillRetry;
		}));
	// Queuing under a user decides whose access token the request carries, which the first test
	// checks through the Authorization header.
	EXPECT_TRUE(QueueSessionsTask(Platform, User, Task));
	// The platform moves only while it is ticked, so the wait drives the task as well as watching
	// it. On a timeout the expectation fails and whatever was gathered so far is returned.
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return *bFinal; }, 30.0));
	return *Results;
}

// Works for any request type with SessionId and Lock members. Passing u"" still assigns the lock,
// and the rows that do so expect the lock header to be present with an empty value.
template <typename TRequest>
TRequest LockedRequest(const char16_t* Lock)
{
	TRequest Request;
	Request.SessionId = FString(AwkwardId);
	Request.Lock = FString(Lock);
	return Request;
}

// The common start of both tests: a running platform, an emptied session service and two logged-in
// users, with P1 acting as the owner and P2 as the guest.
struct FTwoUsers
{
	// Declared before the users because the constructor's initializer starts the platform, and
	// both logins in its body need it running.
	FEmulatorPlatform Running;
	QNV_ProductUserId P1 = nullptr;
	QNV_ProductUserId P2 = nullptr;

	explicit FTwoUsers(const std::string& Settings = std::string())
		: Running(StartMessagingPlatform(std::string(), Settings))
	{
		// Session ids in these tests are fixed text, unlike the account names, which carry RunId,
		// so sessions kept by the service from earlier use are dropped first.
		SessionsService(Running, "reset");
		P1 = LogInProductUser(Running, "sessions-p1-" + RunId()).User;
		P2 = LogInProductUser(Running, "sessions-p2-" + RunId()).User;
		// Clearing comes after the logins so that their traffic is not in the log when the first
		// row reads it.
		ClearRequestLog(Running);
	}
};

// What a row expects the service to have received; "\x01" for a header that must be absent.
struct FExpectedRequest
{
	const char* Name;
	// Whether the task ran on the second user's queue (else the owner's).
	bool bByGuest;
	// Picks the user and builds the request itself. bByGuest does not steer it but only selects
	// the token to compare with, so the two must agree in each row.
	std::function<std::vector<QNV_EResult>(FTwoUsers&)> Run;
	std::string Method;
	std::string Path;
	// Written without the leading "?", and empty when the route has no query.
	std::string Query;
	// An empty string means the header was sent with no value, which differs from the absent
	// marker. The two invite rows differ in just this.
	std::string Lock;
	std::string ContentType;
	std::string Accept;
	// Empty means the body is not compared at all, not that it must be empty: the upsert row sends
	// JSON and still leaves this blank.
	std::string Body;
};
} // namespace

// Runs the rows one after another against one service and compares the last logged request with
// each row's expectations.
TEST(SessionsRequestsAgainstEmulator, EachOperationSendsItsVerbRouteHeadersAndBody)
{
	EXPECT_SCENARIO([] {
		FTwoUsers Users;
		FEmulatorPlatform& Running = Users.Running;
		const std::string P1 = UserText(Users.P1);
		const std::string P2 = UserText(Users.P2);
		// The owner's session with an empty lock, which the owner's requests still carry.
		PutSession(Running, PublicJson("room/1?x"), "", Users.P1);
		// Plants an invite under a known id that itself needs escaping, so that the "session via
		// invite" row can ask for it by name.
		SessionsService(Running, "invite",
			R"({"deployment":"deployment-1","sessionId":"room/1?x","toAccountId":")" + P2 + R"(","fromAccountId":")" + P1
				+ R"(","inviteId":"inv/1?"})");
		const std::string Session = std::string(SessionsBase) + "/sessions/" + AwkwardSegment;
		const std::string Json = "application/json";
		// Expected on the POST rows that carry no JSON, such as heartbeat, start, invite and join.
		// The GET and DELETE rows expect no content type at all.
		const std::string Form = "application/x-www-form-urlencoded";
		const std::string None = "\x01";
		// What the transport sends where a request names no "Accept".
		const std::string AnyAccept = "*/*";

		// The rows share the service's state, so their order counts. Most of them address the
		// session put above, and "delete" stands last because none of them could use that session
		// afterwards; the closing check then expects a null document.
		const std::vector<FExpectedRequest> Rows = {
			{"create", false, [](FTwoUsers& U) {
				 // The model's id is left empty and the id is given on the request. The expected
				 // body holds "made-here", so the request's id has to end up in the JSON. A
				 // separate id also keeps this row off the session the later rows use.
				 FSessionsCreateSessionRequest Request;
				 Request.Session = ModelOf(u"");
				 Request.SessionId = FString(u"made-here");
				 return RunTask(U.Running, U.P1, std::move(Request));
			 },
				"POST", std::string(SessionsBase) + "/sessions", "", None, Json, Json,
				R"({"deployment":"deployment-1","id":"made-here","bucket":"mode:1","settings":{"maxPublicPlayers":4,"allowInvites":true,)"
				R"("shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":true,"allowJoinInProgress":false,"allowConferenceRoom":false,)"
				R"("checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},"totalPlayers":0,"openPublicPlayers":4,"publicPlayers":[],)"
				R"("started":false,"attributes":{}})"},
			{"upsert", false, [](FTwoUsers& U) {
				 // No lock is assigned here, yet the row expects the lock header with an empty
				 // value, whereas create expects none.
				 FSessionsUpsertSessionRequest Request;
				 Request.SessionId = FString(AwkwardId);
				 Request.Session = ModelOf(AwkwardId);
				 return RunTask(U.Running, U.P1, std::move(Request));
			 },
				"PUT", Session, "", "", Json, Json, ""},
			{"heartbeat", false, [](FTwoUsers& U) { return RunTask(U.Running, U.P1, LockedRequest<FSessionsHeartbeatSessionRequest>(u"")); },
				"POST", Session + "/lastupdated", "", "", Form, AnyAccept, ""},
			{"start", false, [](FTwoUsers& U) { return RunTask(U.Running, U.P1, LockedRequest<FSessionsStartSessionRequest>(u"")); },
				"POST", Session + "/started", "", "", Form, AnyAccept, ""},
			{"stop", false, [](FTwoUsers& U) { return RunTask(U.Running, U.P1, LockedRequest<FSessionsStopSessionRequest>(u"")); },
				"DELETE", Session + "/started", "", "", None, AnyAccept, ""},
			{"register", false, [](FTwoUsers& U) {
				 // bAddPlayers is left at its default, which the expected "addPlayers":true shows
				 // to be true.
				 auto Request = LockedRequest<FSessionsModifyPlayersRequest>(u"");
				 Request.Players.Add(FString(u"0002cccc0000000000000000000000c3"));
				 return RunTask(U.Running, U.P1, std::move(Request));
			 },
				"POST", "/sessions/v2/deployment-1/sessions/" + std::string(AwkwardSegment) + "/publicplayers", "", "", Json, Json,
				R"({"addPlayers":true,"players":["0002cccc0000000000000000000000c3"]})"},
			{"unregister", false, [](FTwoUsers& U) {
				 auto Request = LockedRequest<FSessionsModifyPlayersRequest>(u"");
				 // Removing players uses the same verb and route as adding them; only this flag in
				 // the body tells the two apart.
				 Request.bAddPlayers = false;
				 Request.Players.Add(FString(u"0002cccc0000000000000000000000c3"));
				 return RunTask(U.Running, U.P1, std::move(Request));
			 },
				"POST", "/sessions/v2/deployment-1/sessions/" + std::string(AwkwardSegment) + "/publicplayers", "", "", Json, Json,
				R"({"addPlayers":false,"players":["0002cccc0000000000000000000000c3"]})"},
			{"get", true, [](FTwoUsers& U) {
				 FSessionsGetSessionRequest Request;
				 Request.SessionId = FString(AwkwardId);
				 return RunTask(U.Running, U.P2, std::move(Request));
			 },
				"GET", Session, "", None, None, Json, ""},
			{"invite without a lock", false, [](FTwoUsers& U) {
				 // Lock stays unset, so the header must be missing altogether.
				 FSessionsInvitePlayerRequest Request;
				 Request.SessionId = FString(AwkwardId);
				 Request.From = U.P1;
				 Request.To = U.P2;
				 return RunTask(U.Running, U.P1, std::move(Request));
			 },
				"POST", Session + "/invites/" + P2, "from=" + P1, None, Form, AnyAccept, ""},
			{"invite with the empty lock", false, [](FTwoUsers& U) {
				 FSessionsInvitePlayerRequest Request;
				 Request.SessionId = FString(AwkwardId);
				 // Assigning an empty string makes the lock set but empty, and the header must
				 // then go out with no value. Code that tested for emptiness instead of presence
				 // would fail this row.
				 Request.Lock = FString();
				 Request.From = U.P1;
				 Request.To = U.P2;
				 return RunTask(U.Running, U.P1, std::move(Request));
			 },
				"POST", Session + "/invites/" + P2, "from=" + P1, "", Form, AnyAccept, ""},
			{"all invites", true, [](FTwoUsers& U) {
				 FSessionsGetAllInvitesRequest Request;
				 Request.UserId = U.P2;
				 return RunTask(U.Running, U.P2, std::move(Request));
			 },
				"GET", std::string(SessionsBase) + "/invites/" + P2, "", None, None, Json, ""},
			{"session via invite", true, [](FTwoUsers& U) {
				 FSessionsGetSessionViaInviteRequest Request;
				 Request.UserId = U.P2;
				 // The planted id, which must reach the service as the single segment inv%2F1%3F.
				 Request.InviteId = FString(u"inv/1?");
				 return RunTask(U.Running, U.P2, std::move(Request));
			 },
				"GET", std::string(SessionsBase) + "/invites/" + P2 + "/inv%2F1%3F", "", None, None, Json, ""},
			{"decline", true, [](FTwoUsers& U) {
				 FSessionsDeclineInviteRequest Request;
				 Request.SessionId = FString(AwkwardId);
				 Request.UserId = U.P2;
				 return RunTask(U.Running, U.P2, std::move(Request));
			 },
				"DELETE", Session + "/invites/" + P2, "", None, None, AnyAccept, ""},
			{"join", true, [](FTwoUsers& U) {
				 FSessionsJoinSessionRequest Request;
				 Request.SessionId = FString(AwkwardId);
				 Request.UserId = U.P2;
				 return RunTask(U.Running, U.P2, std::move(Request));
			 },
				"POST", Session + "/publicplayers/" + P2, "", None, Form, AnyAccept, ""},
			{"filter", true, [](FTwoUsers& U) {
				 FSessionsFilterSessionsRequest Request;
				 // The filter text is handed over ready-made and is expected on the wire character
				 // for character.
				 Request.Body = FString(u"{\"criteria\":[{\"key\":\"attributes.level_l\",\"op\":\"EQUAL\",\"value\":3}],\"maxResults\":5}");
				 return RunTask(U.Running, U.P2, std::move(Request));
			 },
				"POST", std::string(SessionsBase) + "/filter", "", None, Json, Json,
				R"({"criteria":[{"key":"attributes.level_l","op":"EQUAL","value":3}],"maxResults":5})"},
			{"filter by player", true, [](FTwoUsers& U) {
				 FSessionsFilterByPlayerRequest Request;
				 Request.UserId = U.P2;
				 return RunTask(U.Running, U.P2, std::move(Request));
			 },
				"GET", std::string(SessionsBase) + "/filter/players/" + P2, "", None, None, Json, ""},
			{"delete", false, [](FTwoUsers& U) { return RunTask(U.Running, U.P1, LockedRequest<FSessionsDeleteSessionRequest>(u"")); },
				"DELETE", Session, "", "", None, AnyAccept, ""},
		};
		for (const FExpectedRequest& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			const std::vector<QNV_EResult> Results = Row.Run(Users);
			// Exactly one success is allowed, so a retry notice ahead of it fails the row as well.
			EXPECT_EQ(Results, std::vector<QNV_EResult>({QNV_Success}));
			const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/sessions/");
			// Guards the call to back() below, which is undefined on an empty vector.
			ASSERT_FALSE(Logged.empty());
			const FLoggedRequest& Sent = Logged.back();
			EXPECT_EQ(Sent.Method, Row.Method);
			EXPECT_EQ(Sent.Path, Row.Path);
			EXPECT_EQ(Sent.Query, Row.Query);
			EXPECT_EQ(Sent.Header("x-zelk-locks"), Row.Lock);
			EXPECT_EQ(Sent.Header("Content-Type"), Row.ContentType);
			EXPECT_EQ(Sent.Header("Accept"), Row.Accept);
			// Ties the request to the right account: a task queued for P2 but sent with P1's token
			// would fail here.
			EXPECT_EQ(Sent.Header("Authorization"), "Bearer " + AccessTokenOf(Running, Row.bByGuest ? Users.P2 : Users.P1));
			if (!Row.Body.empty())
			{
				EXPECT_EQ(Sent.Body, Row.Body);
			}
			// Without this, a row that sent nothing would find the previous row's request and pass
			// the emptiness check above.
			ClearRequestLog(Running);
		}
		// The join and the decline changed the service's session as asked.
		EXPECT_EQ(SessionsService(Running, "get", R"({"deployment":"deployment-1","sessionId":"room/1?x"})"), R"({"document": null})");
		StopPlatform(Running);
	});
}

// Scripts the answers to one GET route and compares the whole list of delivered results, so the
// number and order of retry notices count as much as the final code.
TEST(SessionsRequestsAgainstEmulator, ScriptedFailuresReachTheCompletionAsTheirResults)
{
	EXPECT_SCENARIO([] {
		// The setting makes the client retry on a 503, which the last failure row relies on.
		FTwoUsers Users(RetryOn503("SessionsClient"));
		FEmulatorPlatform& Running = Users.Running;
		struct FFailure
		{
			// The scripted answers, in order, as one JSON array's elements.
			std::string Answer;
			std::vector<QNV_EResult> Expected;
		};
		// numericErrorCode is 0 in each of these answers, so the result can depend only on the
		// error name and the status. The name has to win: invite_not_found and session_not_found
		// both come with 404 but give different results.
		const auto Tracker = [](const std::string& Name, int Status = 409) {
			return R"({"status":)" + std::to_string(Status) + R"(,"json":{"errorCode":"errors.com.zelkgames.sessiontracker.)" + Name
				+ R"(","errorMessage":"scripted","numericErrorCode":0}})";
		};
		// The status line says 200, but the connection closes inside the body, so the client must
		// report a lost connection and not a success.
		const std::string Drop = R"({"status":200,"json":{"publicData":{}},"action":"close_mid_body","cut_after":3})";
		// Four drops give three retry notices and then QNV_NoConnection, so the first try is
		// followed by three more. The named errors, aggregation_failed with its 500 included, must
		// arrive at once with no retry.
		const std::vector<FFailure> Failures = {
			{Tracker("session_in_progress"), {QNV_Sessions_SessionInProgress}},
			{Tracker("too_many_players"), {QNV_Sessions_TooManyPlayers}},
			{Tracker("not_allowed_to_modify_players", 403), {QNV_Sessions_NoPermission}},
			{Tracker("session_exists"), {QNV_Sessions_SessionAlreadyExists}},
			{Tracker("invalid_lock"), {QNV_Sessions_InvalidLock}},
			{Tracker("invalid_session", 400), {QNV_Sessions_InvalidSession}},
			{Tracker("sandbox_not_allowed", 403), {QNV_Sessions_SandboxNotAllowed}},
			{Tracker("invite_failed", 400), {QNV_Sessions_InviteFailed}},
			{Tracker("invite_not_found", 404), {QNV_Sessions_InviteNotFound}},
			{Tracker("upsert_not_allowed", 403), {QNV_Sessions_UpsertNotAllowed}},
			{Tracker("aggregation_failed", 500), {QNV_Sessions_AggregationFailed}},
			{Tracker("host_at_capacity"), {QNV_Sessions_HostAtCapacity}},
			{Tracker("sandbox_at_capacity"), {QNV_Sessions_SandboxAtCapacity}},
			{Tracker("too_many_invites"), {QNV_Sessions_TooManyInvites}},
			{Tracker("deployment_at_capacity"), {QNV_Sessions_DeploymentAtCapacity}},
			{Tracker("operation_not_allowed", 403), {QNV_Sessions_NotAllowed}},
			{Tracker("players_sanctioned", 403), {QNV_Sessions_PlayerSanctioned}},
			{Tracker("session_not_found", 404), {QNV_NotFound}},
			{Tracker("player_id_invalid", 400), {QNV_InvalidUser}},
			{Tracker("bad_request", 400), {QNV_InvalidRequest}},
			{Tracker("session_ask_timeout", 408), {QNV_TimedOut}},
			{R"({"status":404,"body":"no such page"})", {QNV_NotFound}},
			{R"({"status":304})", {QNV_NoChange}},
			// A dropped connection is retried like a 503; the last drop is the result.
			{Drop + "," + Drop + "," + Drop + "," + Drop, {QNV_OperationWillRetry, QNV_OperationWillRetry, QNV_OperationWillRetry, QNV_NoConnection}},
			{R"({"status":503,"body":"busy","headers":{"Retry-After":"0"}},)" + Tracker("invalid_lock"), {QNV_OperationWillRetry, QNV_Sessions_InvalidLock}},
		};
		for (const FFailure& Failure : Failures)
		{
			SCOPED_TRACE(Failure.Answer);
			// The brackets turn the row's comma-joined answers into the array the script takes,
			// with one answer for each attempt.
			Script(Running, "GET", "/sessions/v1/deployment-1/sessions/{id}", "[" + Failure.Answer + "]");
			FSessionsGetSessionRequest Request;
			Request.SessionId = FString(u"scripted");
			EXPECT_EQ(RunTask(Running, Users.P1, std::move(Request)), Failure.Expected);
		}

		// A returned session of the platform's deployment in other letter case is taken; one of
		// another deployment is not.
		for (const auto& [Deployment, Expected] : std::vector<std::pair<std::string, QNV_EResult>>{
				 {"DEPLOYMENT-1", QNV_Success}, {"deployment-2", QNV_Invalid_Deployment}, {"", QNV_Invalid_Deployment}})
		{
			SCOPED_TRACE(Deployment);
			// The route is that of deployment-1 in each case; only the deployment inside the
			// returned session changes. An empty one counts as a mismatch, not as unknown, and the
			// 200 status does not rescue it.
			Script(Running, "GET", "/sessions/v1/deployment-1/sessions/{id}",
				R"([{"status":200,"json":{"publicData":)" + PublicJson("elsewhere", Deployment) + "}}]");
			FSessionsGetSessionRequest Request;
			Request.SessionId = FString(u"elsewhere");
			EXPECT_EQ(RunTask(Running, Users.P1, std::move(Request)), std::vector<QNV_EResult>({Expected}));
		}
		StopPlatform(Running);
	});
}
