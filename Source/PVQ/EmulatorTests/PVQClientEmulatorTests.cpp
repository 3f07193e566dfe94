// PVQ through the C interface against the emulator, product users logged in through Connect: the
// four requests on the wire, the cache and its reads, the refusals in their order on a later tick,
// the service's errors and the reader's edges, and the pushed updates through the emulator's STOMP
// broker, the ones the client must not take among them. One scenario per process.
#include "PVQClientEmulatorSupport.h"

#include <string>
#include <vector>

using namespace PVQClientEmulatorSupport;

namespace
{
// Serves both to check the logged request and to script the emulator's answers, so the two uses
// can't drift apart.
constexpr const char* AgeGatePath = "/pvq/v1/country/ageGateInfo";

// The base of a user's routes: creation and the e-mail update both post to it as it stands, and
// the tests append "/permissions" for the query and "/permissions/request" for the request.
std::string UserPath(QNV_ProductUserId User)
{
	return "/pvq/v1/users/" + UserText(User);
}

// The user info the service answers, with Permissions (a JSON object's members) and IsMinor.
std::string UserInfo(QNV_ProductUserId User, const std::string& Permissions, const std::string& IsMinor = R"(,"isMinor":true)")
{
	// IsMinor brings its own leading comma, so passing an empty text drops the member and still
	// leaves valid JSON. Permissions goes between the braces unchecked, which lets a test put in a
	// value of the wrong type, such as "chat":1.
	return R"({"qnvUserId":")" + UserText(User) + R"(","pvqUserId":"pvq-x","dateOfBirth":"2012-05-17T00:00:00.000Z","permissions":{)"
		+ Permissions + "}" + IsMinor + "}";
}

// Checks only that the headers are there, not their values. The path and header name in the
// message tell which of the requests in a loop failed.
void ExpectDefaultHeaders(const FLoggedRequest& Request)
{
	for (const char* Default : {"X-Zelk-Correlation-ID", "User-Agent", "X-QNV-Version"})
	{
		EXPECT_TRUE(Request.HasHeader(Default)) << Request.Path << " " << Default;
	}
}
} // namespace

// Makes five calls in a fixed order (create, update e-mail, request, query, age gate) and then
// reads the emulator's request log by position. A call added or moved here shifts the indices 0 to
// 4 used in the second half.
TEST(PVQClientAgainstEmulator, TheCallsGoOnTheWireAsTheServiceReadsThemAndFillTheCache)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPVQPlatform();
		const QNV_ProductUserId Kid = LogIn(Running, "kid");
		const std::string Bearer = "Bearer " + AccessTokenOf(Running, Kid);
		// The most detailed level is set before the capture starts, so that the checks at the end,
		// that no token, e-mail or body was logged, also cover lines a lower level would have
		// filtered out.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;

		const FDone Created = CreateUser(Running, Kid, "2012-05-17", "parent@example.test");
		// Comparing the whole list, not just its last entry, also shows that no retry was
		// announced before the success.
		EXPECT_EQ(Created.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Created.LocalUserId, Kid);
		// A backward search from position 0 can match only at the start, so this is a "starts
		// with" test.
		EXPECT_EQ(Created.PVQUserId.rfind("pvq-", 0), 0u) << Created.PVQUserId;
		EXPECT_EQ(Created.Minor, 1);
		EXPECT_EQ(Count(Running, Kid), 0u) << "a new user has no permissions";

		const FDone Updated = UpdateParentEmail(Running, Kid, "other@example.test");
		EXPECT_EQ(Updated.Results, std::vector<QNV_EResult>({QNV_Success}));
		// The order matters twice: the request body is compared as text, and the later query lists
		// voice before chat.
		const char* Keys[] = {"voice", "chat"};
		EXPECT_EQ(RequestPermissions(Running, Kid, Keys, 2).Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Count(Running, Kid), 0u) << "a request does not touch the cache";
		// Changes one of the two requested permissions at the service, so that the query returns
		// two different statuses: chat granted (0) and voice still pending (2).
		ServiceCall(Running, "pvq/permission", R"({"userId":")" + UserText(Kid) + R"(","permission":"chat","status":"GRANTED"})");

		const FDone Queried = QueryPermissions(Running, Kid);
		EXPECT_EQ(Queried.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Queried.PVQUserId, Created.PVQUserId);
		// The creation sends the date as midnight UTC, "2012-05-17T00:00:00.000Z", but the
		// callback hands back the day alone.
		EXPECT_EQ(Queried.DateOfBirth, "2012-05-17");
		EXPECT_EQ(Queried.Minor, 1);
		// Index 0 gives "voice=2 ", index 1 gives "chat=0 ", and index 2, equal to the count, ends
		// the text with QNV_NotFound.
		EXPECT_EQ(Permissions(Running, Kid), "voice=2 chat=0 QNV_NotFound") << "in the answer's member order";
		// The record holds "chat", so this shows that keys are looked up without regard to case.
		EXPECT_EQ(ByKey(Running, Kid, "CHAT"), "QNV_Success 0");
		// ByKey starts its status at -1, so the 2 was written by the call: a failed lookup still
		// sets the output, to the same value as a pending permission.
		EXPECT_EQ(ByKey(Running, Kid, "links"), "QNV_NotFound 2");

		const FDone Gate = QueryAgeGate(Running);
		EXPECT_EQ(Gate.Results, std::vector<QNV_EResult>({QNV_Success}));
		// The country and the age of 16 come from what StartPVQPlatform set at the service.
		EXPECT_EQ(Gate.Country, "DE");
		EXPECT_EQ(Gate.Age, 16u);

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/pvq/");
		// One request for each of the five calls; a repeated or extra request fails here. It is an
		// ASSERT because the lines below index into the list.
		ASSERT_EQ(Sent.size(), 5u);
		const std::string Route = UserPath(Kid);
		EXPECT_EQ(Sent[0].Method + " " + Sent[0].Path, "POST " + Route);
		// Compared as text, so the member order and the date's milliseconds are part of what is
		// checked.
		EXPECT_EQ(Sent[0].Body, R"({"parentEmail":"parent@example.test","dateOfBirth":"2012-05-17T00:00:00.000Z"})");
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");
		EXPECT_EQ(Sent[1].Method + " " + Sent[1].Path, "POST " + Route);
		// The path and method are those of the creation; the body without a dateOfBirth is what
		// tells an update from it.
		EXPECT_EQ(Sent[1].Body, R"({"parentEmail":"other@example.test"})");
		EXPECT_EQ(Sent[2].Method + " " + Sent[2].Path, "POST " + Route + "/permissions/request");
		EXPECT_EQ(Sent[2].Body, R"({"permissions":["voice","chat"]})");
		// The permission request asks for no particular answer type, so both a missing header and
		// the catch-all value pass.
		EXPECT_TRUE(!Sent[2].HasHeader("Accept") || Sent[2].Header("Accept") == "*/*") << Sent[2].Header("Accept");
		for (int Index : {0, 1, 2})
		{
			EXPECT_EQ(Sent[Index].Header("Content-Type"), "application/json");
		}
		EXPECT_EQ(Sent[3].Method + " " + Sent[3].Path, "GET " + Route + "/permissions");
		EXPECT_EQ(Sent[3].Header("Accept"), "application/json");
		// The "?" with nothing after it makes the comparison fail if the call sends any query
		// parameter.
		EXPECT_EQ(Sent[4].Method + " " + Sent[4].Path + "?" + Sent[4].Query, std::string("GET ") + AgeGatePath + "?");
		// The age gate call names no user, so it is authorized with the client's own token; the
		// other four requests carry the user's.
		const TStrongPtr<FConnectAuthToken> ClientToken = Component(Running).GetClientAuthToken();
		ASSERT_TRUE(ClientToken);
		EXPECT_EQ(Sent[4].Header("Authorization"), "Bearer " + Utf8Of(ClientToken->Fields.AccessToken));
		for (int Index : {0, 1, 2, 3})
		{
			EXPECT_EQ(Sent[Index].Header("Authorization"), Bearer);
		}
		for (const FLoggedRequest& Request : Sent)
		{
			ExpectDefaultHeaders(Request);
		}
		for (const std::string& Token : IssuedTokens(Running))
		{
			EXPECT_FALSE(Lines.HasLineContaining(Token)) << "a token reached the log";
		}
		// Both addresses used above end in this domain, so one search covers the creation and the
		// update.
		EXPECT_FALSE(Lines.HasLineContaining("example.test")) << "a parent e-mail reached the log";
		// The quotes matter: a logged route may contain the bare word permissions, while the
		// quoted form is a JSON member of the request and answer bodies.
		EXPECT_FALSE(Lines.HasLineContaining("\"permissions\"")) << "a body reached the log";
		StopPlatform(Running);
	});
}

// Each refused call: its result on a later tick and its line, in the order the checks run; nothing
// reaches the service. Then the synchronous reads' refusals.
TEST(PVQClientAgainstEmulator, RefusedCallsCompleteOnALaterTickInTheirChecksOrder)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPVQPlatform();
		const QNV_ProductUserId Kid = LogIn(Running, "kid");
		// Mapping the identity makes the emulator give out a product user id without a login. The
		// id is well formed, so a refusal of it comes from the login check and not from parsing.
		// RunId keeps the identity apart from those of other runs.
		const QNV_ProductUserId Stranger = QNV_ProductUserId_FromString(
			JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":"stranger-)" + RunId() + "\"}"), u"user").c_str());
		const std::string Invalid = "LogQNVPVQ: Error: Invalid parameter QNV_PVQ_";
		const std::string NotIso = "LogQNVPVQ: Warning: Input DateOfBirth not in ISO8601 format";
		// Key lengths on both sides of the limit: 33 units must be refused, 32 must pass further
		// down.
		const std::string LongKey(33, 'k');
		const std::string EdgeKey(32, 'k');
		// All 17 entries are null. If the keys were looked at before the count, the result would
		// be QNV_InvalidParameters instead of QNV_LimitExceeded.
		const char* Seventeen[17] = {};
		// One array serves several rows through the count passed with it: 3 takes only good keys,
		// 5 reaches the null at index 3, and 0 is refused for the count itself.
		const char* NullAtThree[] = {"a", "b", "c", nullptr, "e"};
		const char* TooLong[] = {"a", LongKey.c_str()};
		// Call is deferred so that each row runs under its own log capture. An empty Line means
		// that the row checks no log line.
		struct FRow
		{
			const char* Label;
			std::function<FDone()> Call;
			QNV_EResult Expected;
			std::string Line;
		};
		// Many rows hold a second mistake that belongs to a later check, so the result shows which
		// check ran first. With Stranger and "17/05/2012" the answer is QNV_InvalidParameters, not
		// QNV_InvalidUser: the date is checked before the user. Keep both mistakes when editing
		// such a row. The lambdas capture by reference, so the arrays above must outlive the
		// table.
		const std::vector<FRow> Rows = {
			{"create: version 2", [&] { return CreateUser(Running, Kid, nullptr, nullptr, 2); }, QNV_IncompatibleVersion,
				"LogQNVPVQ: Error: Incompatible QNV_PVQ_CreateUser version specified (2), expected range (1 to 1)"},
			{"create: null date before null e-mail", [&] { return CreateUser(Running, Kid, nullptr, nullptr); }, QNV_InvalidParameters,
				Invalid + "CreateUserOptions.DateOfBirth reason: can't be null or empty"},
			{"create: null e-mail", [&] { return CreateUser(Running, Kid, "2012-05-17", ""); }, QNV_InvalidParameters,
				Invalid + "CreateUserOptions.ParentEmail reason: can't be null or empty"},
			{"create: 30 February", [&] { return CreateUser(Running, Kid, "2012-02-30", "p@example.test"); }, QNV_InvalidParameters, NotIso},
			{"create: day first", [&] { return CreateUser(Running, Stranger, "17/05/2012", "p@example.test"); }, QNV_InvalidParameters, NotIso},
			{"create: a user not logged in", [&] { return CreateUser(Running, Stranger, "2012-05-17T10:00:00Z", "p@example.test"); },
				QNV_InvalidUser, ""},
			{"query: version 2", [&] { return QueryPermissions(Running, Kid, 2); }, QNV_IncompatibleVersion,
				"LogQNVPVQ: Error: Incompatible QNV_PVQ_QueryPermissions version specified (2), expected range (1 to 1)"},
			{"query: no user", [&] { return QueryPermissions(Running, nullptr); }, QNV_InvalidUser, ""},
			{"e-mail: version 2", [&] { return UpdateParentEmail(Running, Kid, "p", 2); }, QNV_IncompatibleVersion,
				"LogQNVPVQ: Error: Incompatible QNV_PVQ_UpdateParentEmail version specified (2), expected range (1 to 1)"},
			{"e-mail: empty before the user", [&] { return UpdateParentEmail(Running, Stranger, ""); }, QNV_InvalidParameters,
				Invalid + "UpdateParentEmailOptions.ParentEmail reason: can't be null or empty"},
			{"request: version 2", [&] { return RequestPermissions(Running, Kid, NullAtThree, 1, 2); }, QNV_IncompatibleVersion,
				"LogQNVPVQ: Error: Incompatible QNV_PVQ_RequestPermissions version specified (2), expected range (1 to 1)"},
			{"request: null keys with count 0", [&] { return RequestPermissions(Running, Kid, nullptr, 0); }, QNV_InvalidParameters,
				Invalid + "RequestPermissionsOptions.PermissionKeys reason: can't be null or empty"},
			{"request: count 0", [&] { return RequestPermissions(Running, Kid, NullAtThree, 0); }, QNV_InvalidParameters,
				Invalid + "RequestPermissionsOptions.PermissionKeyCount reason: can't be zero"},
			{"request: 17 keys before any key", [&] { return RequestPermissions(Running, Kid, Seventeen, 17); }, QNV_LimitExceeded,
				Invalid + "RequestPermissionsOptions.PermissionKeyCount reason: exceeded the maximum number of permissions."},
			{"request: null key at 3", [&] { return RequestPermissions(Running, Kid, NullAtThree, 5); }, QNV_InvalidParameters,
				"LogQNVPVQ: Warning: QNV_PVQ_RequestPermissions contains a null or empty permission at index 3"},
			{"request: 33 units at 1", [&] { return RequestPermissions(Running, Stranger, TooLong, 2); }, QNV_LimitExceeded,
				"LogQNVPVQ: Warning: QNV_PVQ_RequestPermissions exceeds permission length at index 1"},
			{"request: a user not logged in", [&] { return RequestPermissions(Running, Stranger, NullAtThree, 3); }, QNV_InvalidUser, ""},
			{"age gate: version 2", [&] { return QueryAgeGate(Running, 2); }, QNV_IncompatibleVersion,
				"LogQNVPVQ: Error: Incompatible QNV_PVQ_QueryAgeGate version specified (2), expected range (1 to 1)"},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			// A new capture for each row, so that a line logged by an earlier row can't satisfy
			// this one.
			FCapturedLogLines Lines;
			const FDone Done = Row.Call();
			EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({Row.Expected}));
			// "(null)" is FDone's starting value and also what a null text is copied as, so this
			// holds both for callbacks that carry the field and for those that don't.
			EXPECT_EQ(Done.PVQUserId, "(null)");
			EXPECT_EQ(Done.Country, "(null)");
			if (!Row.Line.empty())
			{
				EXPECT_TRUE(Lines.Contains(Row.Line)) << Lines.Text();
			}
		}
		// Has to come before the calls below, which do reach the service and would be in the log.
		EXPECT_TRUE(LoggedRequests(Running, "/pvq/").empty());

		// The edges that pass: 16 keys, a key of exactly 32 units, a date with a time.
		std::vector<std::string> Names;
		std::vector<const char*> Sixteen;
		for (int Index = 0; Index < 16; ++Index)
		{
			Names.push_back("key" + std::to_string(Index));
		}
		// Replaced before any pointer is taken. The second loop is separate for the same reason:
		// growing the vector or assigning a string could leave earlier c_str() pointers dangling.
		Names[15] = EdgeKey;
		for (const std::string& Name : Names)
		{
			Sixteen.push_back(Name.c_str());
		}
		EXPECT_EQ(CreateUser(Running, Kid, "2012-05-17T10:00:00Z", "p@example.test").Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(RequestPermissions(Running, Kid, Sixteen.data(), 16).Results, std::vector<QNV_EResult>({QNV_Success}));

		// The reads: a bad version, the out pointer before it, a user with no record yet.
		FCapturedLogLines Lines;
		EXPECT_EQ(Count(Running, Kid, 2), 0u);
		const QNV_PVQ_AddNotifyPermissionsUpdateReceivedOptions BadNotify = {2};
		FHeard Heard;
		// A refused subscription returns 0, the value that stands for no id.
		EXPECT_EQ(QNV_PVQ_AddNotifyPermissionsUpdateReceived(PVQOf(Running), &BadNotify, &Heard, &OnUpdate), 0u);
		const QNV_PVQ_CopyPermissionByIndexOptions BadCopy = {2, Kid, 0};
		// The version is wrong and the out pointer is null; QNV_InvalidParameters rather than
		// QNV_IncompatibleVersion shows that the pointer is checked first.
		EXPECT_EQ(QNV_PVQ_CopyPermissionByIndex(PVQOf(Running), &BadCopy, nullptr), QNV_InvalidParameters);
		EXPECT_TRUE(Lines.Contains("LogQNVPVQ: Warning: OutPermission can't be null"));
		// The status is set to 2 on refusals too, not left at ByKey's starting -1.
		EXPECT_EQ(ByKey(Running, Kid, "chat", 2), "QNV_IncompatibleVersion 2");
		EXPECT_EQ(ByKey(Running, Kid, ""), "QNV_InvalidParameters 2");
		EXPECT_EQ(ByKey(Running, Stranger, "chat"), "QNV_InvalidUser 2");
		// Kid was created at the service above, so a user with no record needs a separate login.
		const QNV_ProductUserId Fresh = LogIn(Running, "fresh");
		EXPECT_EQ(Count(Running, Fresh), 0u);
		// The count is 0 both for a user with no record and for one not logged in; only the log
		// line tells the two apart.
		EXPECT_TRUE(Lines.Contains("LogQNVPVQ: Warning: QNV_PVQ_GetPermissionsCount mapping not found for local user id"));
		EXPECT_EQ(Count(Running, Stranger), 0u);
		EXPECT_TRUE(Lines.Contains("LogQNVPVQ: Warning: QNV_PVQ_GetPermissionsCount passed an invalid user"));
		EXPECT_EQ(Permissions(Running, Fresh), "QNV_NotFound");
		EXPECT_EQ(ByKey(Running, Fresh, "chat"), "QNV_NotFound 2");
		StopPlatform(Running);
	});
}

// The service's errors reach the caller with their results (the emulator's own 15000 and 15001
// among them), a retry is announced first, an answer the reader refuses is 12, and a failure
// leaves the cache as it was.
TEST(PVQClientAgainstEmulator, TheServicesErrorsAndUnreadableAnswersCacheNothing)
{
	EXPECT_SCENARIO([] {
		// The retry setting is needed by the scripted 503 near the end, which must be announced as
		// a retry and not returned as the final result.
		FEmulatorPlatform Running = StartPVQPlatform(RetryOn503("PVQClient"));
		const QNV_ProductUserId Kid = LogIn(Running, "kid");
		// Two spaces pass the client's null-or-empty check and are sent, so this result is the
		// service's. An empty text would have been refused locally with QNV_InvalidParameters.
		EXPECT_EQ(CreateUser(Running, Kid, "2012-05-17", "  ").Results, std::vector<QNV_EResult>({QNV_PVQ_ParentEmailMissing}));
		EXPECT_EQ(QueryPermissions(Running, Kid).Results, std::vector<QNV_EResult>({QNV_InvalidUser})) << "no user yet: not found";
		// Born in 2000, this user is no longer a minor, which is why the service refuses the
		// e-mail update that follows.
		SeedUser(Running, Kid, R"("dateOfBirth":"2000-01-01T00:00:00Z","permissions":{"chat":"GRANTED"})");
		EXPECT_EQ(UpdateParentEmail(Running, Kid, "new@example.test").Results, std::vector<QNV_EResult>({QNV_PVQ_UserGraduated}));
		EXPECT_EQ(Count(Running, Kid), 0u) << "nothing cached on a failure";
		// This success sets the baseline, chat=0, that every failing query below must leave in
		// place.
		EXPECT_EQ(QueryPermissions(Running, Kid).Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Permissions(Running, Kid), "chat=0 QNV_NotFound");

		// This local hides the helper function of the same name, so the calls after it are written
		// ::Permissions.
		const std::string Permissions = UserPath(Kid) + "/permissions";
		struct FRow
		{
			const char* Code;
			int Status;
			QNV_EResult Expected;
		};
		// The result follows the error code text: two rows with status 400 give different results,
		// and the numeric code is 1 in each. The first code starts with "error.", not "errors.",
		// and must be matched just so.
		const FRow Rows[] = {
			{"error.com.zelkgames.identity.pvq.integration.user_not_found", 404, QNV_InvalidUser},
			{"errors.com.zelkgames.pvq.integration.invalid_permissions_requested", 400, QNV_InvalidParameters},
			{"errors.com.zelkgames.pvq.integration.permissions_request_forbidden", 403, QNV_AccessDenied},
			{"errors.com.zelkgames.pvq.integration.email_update_forbidden", 403, QNV_AccessDenied},
			{"errors.com.zelkgames.pvq.integration.invalid_parameters", 400, QNV_InvalidParameters},
			{"errors.com.zelkgames.pvq.integration.parent_email_missing", 400, QNV_PVQ_ParentEmailMissing},
			{"errors.com.zelkgames.pvq.integration.parent_email_update_conflict", 409, QNV_PVQ_UserGraduated},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Code);
			// Scripts a single answer, which the next query uses up; each pass therefore has to
			// script before it calls.
			Script(Running, "GET", Permissions,
				R"([{"status":)" + std::to_string(Row.Status) + R"(,"json":{"errorCode":")" + Row.Code + R"(","errorMessage":"m","numericErrorCode":1}}])");
			EXPECT_EQ(QueryPermissions(Running, Kid).Results, std::vector<QNV_EResult>({Row.Expected}));
		}
		FCapturedLogLines Lines;
		// All four arrive with status 200 and fail in the reader: an unknown status word, a number
		// in place of a word, a missing isMinor, and an array at the root. In the third, "granted"
		// in lower case is not the cause, as the reader accepts it further down.
		const std::string Unreadable[] = {
			UserInfo(Kid, R"("chat":"ALLOWED")"),
			UserInfo(Kid, R"("chat":1)"),
			UserInfo(Kid, R"("chat":"granted")", ""),
			"[]",
		};
		for (const std::string& Answer : Unreadable)
		{
			SCOPED_TRACE(Answer);
			// Sent as a quoted body, so that the client receives the text exactly as written
			// above.
			Script(Running, "GET", Permissions, R"([{"status":200,"body":)" + JsonQuoted(Answer) + "}]");
			EXPECT_EQ(QueryPermissions(Running, Kid).Results, std::vector<QNV_EResult>({QNV_UnrecognizedResponse}));
		}
		EXPECT_TRUE(Lines.Contains("LogQNVPVQ: Log: Failed to query permissions. Error=QNV_UnrecognizedResponse")) << Lines.Text();
		EXPECT_EQ(::Permissions(Running, Kid), "chat=0 QNV_NotFound") << "the failures kept the record";

		// Two answers for one call: the 503 gives QNV_OperationWillRetry and the retry takes the
		// 200. The mixed case shows that status words are read without regard to case, while the
		// key keeps its spelling, "Chat".
		Script(Running, "GET", Permissions,
			R"([{"status":503,"body":"busy"},{"status":200,"body":)" + JsonQuoted(UserInfo(Kid, R"("Chat":"granted","voice":"Pending")")) + "}]");
		EXPECT_EQ(QueryPermissions(Running, Kid).Results, std::vector<QNV_EResult>({QNV_OperationWillRetry, QNV_Success}));
		EXPECT_EQ(::Permissions(Running, Kid), "Chat=0 voice=2 QNV_NotFound");
		EXPECT_EQ(ByKey(Running, Kid, "chat"), "QNV_Success 0");
		Script(Running, "GET", AgeGatePath, R"([{"status":200,"json":{"country":"","consentAgeForCountry":14}}])");
		const FDone Gate = QueryAgeGate(Running);
		EXPECT_EQ(Gate.Results, std::vector<QNV_EResult>({QNV_Success}));
		// An empty country is accepted and reaches the callback as an empty text, not as null,
		// which would read "(null)".
		EXPECT_EQ(Gate.Country, "");
		EXPECT_EQ(Gate.Age, 14u);
		StopPlatform(Running);
	});
}

// A parent's answer at the service reaches the subscribers in id order on a later tick and fills
// the cache with no query; malformed, untrusted and misaddressed pushes change nothing.
TEST(PVQClientAgainstEmulator, PushedUpdatesReachTheSubscribersOnlyFromTheService)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPVQPlatform();
		const QNV_ProductUserId Kid = LogIn(Running, "kid");
		const QNV_ProductUserId Sibling = LogIn(Running, "sibling");
		// A push sent before the subscription is confirmed might reach nobody, and the waits below
		// would then run out.
		ASSERT_TRUE(WaitForSubscription(Running, Kid));
		ASSERT_TRUE(WaitForSubscription(Running, Sibling));
		SeedUser(Running, Kid, R"("dateOfBirth":"2012-05-17T00:00:00Z","permissions":{"voice":"PENDING"})");
		// The address of each object is the client data of its subscription, so both must live as
		// long as callbacks can run.
		FHeard First{{}, "first"};
		FHeard Second{{}, "second"};
		const uint64_t FirstId = Subscribe(Running, First);
		const uint64_t SecondId = Subscribe(Running, Second);
		EXPECT_LT(FirstId, SecondId);

		ServiceCall(Running, "pvq/permission", R"({"userId":")" + UserText(Kid) + R"(","permission":"chat","status":"GRANTED"})");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return First.Calls.size() == 1 && Second.Calls.size() == 1; }));
		EXPECT_EQ(First.Calls[0], "first " + UserText(Kid));
		// Voice was only seeded at the service and never queried, so the push carried the user's
		// whole set of permissions, not just the one that changed.
		EXPECT_EQ(Permissions(Running, Kid), "voice=2 chat=0 QNV_NotFound");
		EXPECT_EQ(ByKey(Running, Kid, "Chat"), "QNV_Success 0");
		EXPECT_TRUE(LoggedRequests(Running, "/pvq/").empty()) << "no query was needed";

		// Pushes the client must drop; a good one after them shows they were all handled.
		FCapturedLogLines Lines;
		// Readable in itself and easy to notice if taken: chat would turn from 0 to 1, and "evil"
		// could show up in the log.
		const std::string Update = R"({"pvqUserId":"evil","dateOfBirth":"2000-01-01T00:00:00Z","isMinor":false,"permissions":{"chat":"REJECTED"}})";
		// This push and the next two can't be read: an array, an empty text, and an object without
		// isMinor. They account for the three warnings counted below.
		ServiceCall(Running, "pvq/push", R"({"userId":")" + UserText(Kid) + R"(","payload":[]})");
		ServiceCall(Running, "pvq/push", R"({"userId":")" + UserText(Kid) + R"(","payload":""})");
		ServiceCall(Running, "pvq/push",
			R"({"userId":")" + UserText(Kid) + R"(","payload":{"pvqUserId":"p","dateOfBirth":"2012-05-17T00:00:00Z","permissions":{}}})");
		// The content is good, but the message has its trusted flag off, so it must be dropped for
		// its source alone.
		Messaging(Running, "push", R"({"user":")" + UserText(Kid) + R"(","type":"pvq_permissionupdate","trusted":false,"payload":)" + Update + "}");
		// The reverse case: the source header is right, but the body names the sibling while the
		// message arrives on the kid's subscription. Neither user's record may change.
		const std::string ToSibling = R"({"payload":)" + Update + R"(,"to":")" + UserText(Sibling) + R"(","type":"pvq_permissionupdate"})";
		Messaging(Running, "push",
			R"({"user":")" + UserText(Kid) + R"(","body":)" + JsonQuoted(ToSibling) + R"(,"headers":{"x-zelk-source":"trusted"}})");
		ServiceCall(Running, "pvq/permission", R"({"userId":")" + UserText(Kid) + R"(","permission":"voice","status":"REJECTED"})");
		// One connection delivers in order: once the last update is in, the others were handled.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return ByKey(Running, Kid, "voice") == "QNV_Success 1"; }));
		// Two calls, for the first and the last permission change; the five pushes between them
		// added none.
		EXPECT_EQ(First.Calls, std::vector<std::string>({"first " + UserText(Kid), "first " + UserText(Kid)}));
		EXPECT_EQ(Second.Calls.size(), 2u);
		EXPECT_EQ(Permissions(Running, Kid), "voice=1 chat=0 QNV_NotFound");
		EXPECT_EQ(Permissions(Running, Sibling), "QNV_NotFound") << "a push to the kid rewrote the sibling";
		const std::string Malformed = "LogQNVPVQ: Warning: Failed to deserialize notification message. Message=[<Redacted>]";
		int Warnings = 0;
		for (const std::string& Line : Lines.Lines())
		{
			// Whole lines are compared, so a warning that showed the message's content in place of
			// the redaction would not be counted.
			Warnings += Line == Malformed ? 1 : 0;
		}
		EXPECT_EQ(Warnings, 3) << Lines.Text();
		EXPECT_FALSE(Lines.HasLineContaining("evil"));

		// A subscriber gone is not called; the other still is.
		QNV_PVQ_RemoveNotifyPermissionsUpdateReceived(PVQOf(Running), FirstId);
		// Removing id 0, which belongs to no subscription, must leave the second subscriber in
		// place.
		QNV_PVQ_RemoveNotifyPermissionsUpdateReceived(PVQOf(Running), 0);
		// With no payload given, the emulator sends an update the client can read, as the second
		// subscriber's third call shows.
		ServiceCall(Running, "pvq/push", R"({"userId":")" + UserText(Kid) + R"("})");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Second.Calls.size() == 3; }));
		EXPECT_EQ(First.Calls.size(), 2u);
		StopPlatform(Running);
	});
}

// At a Connect logout the user's record and message handler go: a push reaches no subscriber, and
// after the next login the reads find nothing until a query or an update.
TEST(PVQClientAgainstEmulator, ALoggedOutUserKeepsNoRecordAndNoHandler)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPVQPlatform();
		// Held so that the login's age moves by the Connect ticks made below and not by how long
		// the test takes.
		HoldPlatformClock(Running);
		const std::string Name = "expiring-" + RunId();
		QnvAuth(Running, "map", R"({"provider":"openid","id":")" + Name + "\"}");
		// Has to be set before the login, whose answer carries the lifetime.
		QnvAuth(Running, "answer", R"({"user_expires_in":61})");
		FConnectRecorder Login;
		ASSERT_TRUE(ConnectLogin(Running, Login, QNV_ECT_OpenIdAccessToken, Name.c_str()));
		const QNV_ProductUserId Kid = Login.User;
		ASSERT_TRUE(WaitForSubscription(Running, Kid));
		// Seeded without permissions, so the query stores an empty record. Through the copies that
		// reads the same as no record, which is why the logout is checked with FindRecord.
		SeedUser(Running, Kid, R"("dateOfBirth":"2012-05-17T00:00:00Z")");
		EXPECT_EQ(QueryPermissions(Running, Kid).Results, std::vector<QNV_EResult>({QNV_Success}));
		// Kept because the client forgets the id at logout, and messaging must still be asked
		// about it afterwards.
		const uint64 HandlerId = Client(Running).GetHandlerId(Kid);
		ASSERT_NE(HandlerId, 0u);
		EXPECT_TRUE(UserMessaging(Running).HasHandlerRecord(HandlerId));
		FHeard Heard{{}, "heard"};
		Subscribe(Running, Heard);

		FConnectClient& Connect = Component(Running);
		Connect.Tick(2.5f);
		// 2.5 + 59 = 61.5 seconds, just past the 61 the login was given.
		Connect.Tick(59.0f);
		ASSERT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), Kid), QNV_LS_NotLoggedIn);
		EXPECT_EQ(Client(Running).FindRecord(Kid), nullptr);
		EXPECT_EQ(Client(Running).GetHandlerId(Kid), 0u);
		// Checked on the messaging side too: clearing only the client's id would leave a handler
		// behind for a user who is gone.
		EXPECT_FALSE(UserMessaging(Running).HasHandlerRecord(HandlerId));
		ServiceCall(Running, "pvq/push", R"({"userId":")" + UserText(Kid) + R"("})");
		// There is no event to wait for when nothing should happen, so a fixed number of ticks
		// gives a wrong delivery time to show itself.
		for (int Tick = 0; Tick < 20; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_TRUE(Heard.Calls.empty());

		// Restores a long lifetime so that the second login doesn't run out during the last reads.
		QnvAuth(Running, "answer", R"({"user_expires_in":3600})");
		ASSERT_TRUE(ConnectLogin(Running, Login, QNV_ECT_OpenIdAccessToken, Name.c_str()));
		// The same identity gives the same user id, so the empty reads that follow are about the
		// user who had a record before.
		EXPECT_EQ(Login.User, Kid);
		EXPECT_EQ(Permissions(Running, Kid), "QNV_NotFound");
		EXPECT_EQ(ByKey(Running, Kid, "chat"), "QNV_NotFound 2");
		StopPlatform(Running);
	});
}

// Every final outcome is counted under the component and the call's API name.
TEST(PVQClientAgainstEmulator, OutcomesAreCountedAndTheRateLimitRefusesAsThrottled)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		// Four calls in 600 seconds are allowed. The age gate, the first query, the creation and
		// the second query use them up, and the third query is refused. The age gate's retry and
		// the creation refused for its null e-mail take no place; if either did, the second query
		// would already fail.
		FEmulatorPlatform Running = StartConnectPlatform(RetryOn503("PVQClient") + "[RateLimiter.PVQClient]\nMessageCount=4\nTimeIntervalInSeconds=600\n");
		ServiceCall(Running, "pvq/reset");
		const QNV_ProductUserId Kid = LogIn(Running, "kid");
		// Only the first attempt is scripted; the retry gets the service's own answer.
		Script(Running, "GET", AgeGatePath, R"([{"status":503,"body":"busy"}])");
		EXPECT_EQ(QueryAgeGate(Running).Results, std::vector<QNV_EResult>({QNV_OperationWillRetry, QNV_Success}));
		// Kid has no user at the service yet, so this is the query counted as a failure below.
		EXPECT_EQ(QueryPermissions(Running, Kid).Results, std::vector<QNV_EResult>({QNV_InvalidUser}));
		EXPECT_EQ(CreateUser(Running, Kid, "2012-05-17", "p@example.test").Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(CreateUser(Running, Kid, "2012-05-17", nullptr).Results, std::vector<QNV_EResult>({QNV_InvalidParameters}));
		EXPECT_EQ(QueryPermissions(Running, Kid).Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(QueryPermissions(Running, Kid).Results, std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_EQ(Count(Running, Kid, 3), 0u);
		// The age gate's outcomes are counted under this name, which differs from that of the C
		// function. The retry and the final success of the one call are counted separately.
		EXPECT_EQ(UsageCount(Running, u"QNV_PVQ_QueryAgeThreshold", EApiUsageKind::Retry), 1u);
		EXPECT_EQ(UsageCount(Running, u"QNV_PVQ_QueryAgeThreshold", EApiUsageKind::Success), 1u);
		// The three queries split into one failure, one success and one throttled, so a throttled
		// call is not counted as a failure as well.
		EXPECT_EQ(UsageCount(Running, u"QNV_PVQ_QueryPermissions", EApiUsageKind::Failure), 1u);
		EXPECT_EQ(UsageCount(Running, u"QNV_PVQ_QueryPermissions", EApiUsageKind::Success), 1u);
		EXPECT_EQ(UsageCount(Running, u"QNV_PVQ_QueryPermissions", EApiUsageKind::Throttled), 1u);
		EXPECT_EQ(UsageCount(Running, u"QNV_PVQ_CreateUser", EApiUsageKind::Success), 1u);
		EXPECT_EQ(UsageCount(Running, u"QNV_PVQ_CreateUser", EApiUsageKind::InvalidUsage), 1u);
		// The synchronous reads are counted too: the version 3 passed to the count above is this
		// misuse.
		EXPECT_EQ(UsageCount(Running, u"QNV_PVQ_GetPermissionsCount", EApiUsageKind::InvalidUsage), 1u);
		StopPlatform(Running);
	});
}

// What the service refuses reaches the game with its result and caches nothing: a date of birth in
// the future, a parent e-mail that is no address, and every call of a user whose token is good for
// another deployment than the user's. A key of 100,000 characters never leaves the client.
TEST(PVQClientAgainstEmulator, WhatTheServiceRefusesReachesTheGameAndCachesNothing)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPVQPlatform();
		const QNV_ProductUserId Kid = LogIn(Running, "kid");
		// Applies to logins made after it, so Kid keeps a token for the right deployment; the null
		// below ends it.
		QnvAuth(Running, "answer", R"({"token_deployment": "deployment-elsewhere"})");
		const QNV_ProductUserId Elsewhere = LogIn(Running, "elsewhere");
		QnvAuth(Running, "answer", R"({"token_deployment": null})");
		// Gives the user a record in the platform's own deployment, so that the refusals come from
		// the token and not from a missing user.
		SeedUser(Running, Elsewhere, R"("dateOfBirth":"2012-05-17T00:00:00Z","permissions":{"chat":"GRANTED"})");
		const std::string Huge(100000, 'k');
		const char* HugeKey[] = {Huge.c_str()};
		const char* Chat[] = {"chat"};
		struct FRow
		{
			const char* Label;
			std::function<FDone()> Call;
			QNV_EResult Expected;
		};
		// "2999-01-01" is a well-formed date and "parent" is not empty, so both pass the client's
		// own checks and it is the service that refuses them. The long key fails the client's
		// limit of 32 units.
		const std::vector<FRow> Rows = {
			{"a date of birth in the future", [&] { return CreateUser(Running, Kid, "2999-01-01", "p@example.test"); }, QNV_InvalidParameters},
			{"a parent e-mail that is no address", [&] { return CreateUser(Running, Kid, "2012-05-17", "parent"); }, QNV_InvalidParameters},
			{"a key of 100,000 characters", [&] { return RequestPermissions(Running, Kid, HugeKey, 1); }, QNV_LimitExceeded},
			{"a query with another deployment's token", [&] { return QueryPermissions(Running, Elsewhere); }, QNV_AccessDenied},
			{"a request with another deployment's token", [&] { return RequestPermissions(Running, Elsewhere, Chat, 1); }, QNV_AccessDenied},
			{"an e-mail with another deployment's token", [&] { return UpdateParentEmail(Running, Elsewhere, "q@example.test"); },
				QNV_AccessDenied},
			{"a creation with another deployment's token", [&] { return CreateUser(Running, Elsewhere, "2012-05-17", "q@example.test"); },
				QNV_AccessDenied},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			const FDone Done = Row.Call();
			EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({Row.Expected}));
			EXPECT_EQ(Done.PVQUserId, "(null)");
		}
		EXPECT_EQ(Permissions(Running, Kid), "QNV_NotFound");
		EXPECT_EQ(Permissions(Running, Elsewhere), "QNV_NotFound");
		// Reads the service's own list of users, since an empty client cache alone would not show
		// that nothing was stored there.
		const std::string Users = ControlCall(Running, "service/pvq/users");
		EXPECT_EQ(Users.find(UserText(Kid)), std::string::npos) << "a refused creation made a user: " << Users;
		// The search text includes the space after the colon, as the emulator writes it in this
		// list.
		EXPECT_NE(Users.find(R"("chat": "GRANTED")"), std::string::npos) << "a refused request changed the permissions: " << Users;
		// The same user with good values now succeeds, so the earlier refusals came from the
		// values and left nothing behind that blocks a creation.
		EXPECT_EQ(CreateUser(Running, Kid, "2012-05-17", "p@example.test").Results, std::vector<QNV_EResult>({QNV_Success}));
		StopPlatform(Running);
	});
}
