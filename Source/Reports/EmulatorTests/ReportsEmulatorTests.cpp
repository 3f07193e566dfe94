// Behaviour reports through the C interface against the emulator, product users logged in through
// Connect: the body as the service takes it (members in order, the texts made ready, the context
// as a string, no reported player's platform), the reporter's token, refusals on a later tick, a
// dedicated server's report with the client token, and the backend's failures and retries. One
// scenario per process.
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "qnv_logging.h"
#include "qnv_reports.h"

#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
// Used both to pick the report requests out of the emulator's log and to script answers for them.
constexpr const char* ReportRoute = "/reports/v1/report/";

// Logs a player in on this platform, so the returned id has an access token here. The run id is
// appended to the name, as in Mapped().
QNV_ProductUserId LogIn(const FEmulatorPlatform& Running, const std::string& Name)
{
	const FConnectRecorder Login = LogInProductUser(Running, Name + "-" + RunId());
	// A non-fatal check, because the fatal form cannot be used in a function that returns a value.
	EXPECT_EQ(Login.Result, QNV_Success);
	return Login.User;
}

// Yields the id of a player the service knows but who has not logged in on this platform, enough
// to be reported but not to report as a client.
QNV_ProductUserId Mapped(const FEmulatorPlatform& Running, const std::string& Name)
{
	const std::string Id = JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":")" + Name + "-" + RunId() + "\"}"), u"user");
	return QNV_ProductUserId_FromString(Id.c_str());
}

// Appends instead of overwriting, so retry announcements and repeated completions stay visible in
// order.
void QNV_CALL OnSent(const QNV_Reports_SendPlayerBehaviorReportCompleteCallbackInfo* Info)
{
	static_cast<std::vector<QNV_EResult>*>(Info->ClientData)->push_back(Info->ResultCode);
}

// The results the report's callback received, up to the final one; none may come inside the call.
std::vector<QNV_EResult> Send(const FEmulatorPlatform& Running, const QNV_Reports_SendPlayerBehaviorReportOptions& Options)
{
	// The callback writes into this local through its address, so Send ticks on until the final
	// result before it returns.
	std::vector<QNV_EResult> Results;
	QNV_Reports_SendPlayerBehaviorReport(QNV_Platform_GetReportsInterface(Running.Handle), &Options, &Results, &OnSent);
	EXPECT_TRUE(Results.empty()) << "a callback ran inside the call";
	// A will-retry result is only an announcement. With {QNV_OperationWillRetry, QNV_Success} the
	// wait goes on past the first entry and ends at the second.
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }));
	return Results;
}

// Counts accumulate over the platform's life. Without analytics or a metric the answer is 0, which
// makes an expectation of a positive count fail.
uint32 UsageCount(const FEmulatorPlatform& Running, EApiUsageKind Kind)
{
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Reports) : nullptr;
	return Metric ? Metric->Count(FString(u"ReportsClient"), FString(u"QNV_Reports_SendPlayerBehaviorReport"), Kind) : 0;
}

FEmulatorPlatform StartReportsPlatform(const std::string& Settings = std::string(), bool bServer = false)
{
	FEmulatorPlatform Running = StartConnectPlatform(Settings, bServer);
	// Resets the service's report state first, so that Received() tells only of this scenario's
	// reports.
	ServiceCall(Running, "reports/reset");
	return Running;
}

// The bodies of the reports the service took (not those a script answered), in order.
std::vector<std::string> Received(const FEmulatorPlatform& Running)
{
	std::vector<std::string> Bodies;
	const std::string Json = ControlCall(Running, "service/reports/received");
	FJsonVariant Root;
	// In this variant alternative 4 is the object and 5 the array. A reply that does not parse, or
	// whose root is no object, ends here.
	if (!ParseJsonUtf8(Json.data(), static_cast<int32>(Json.size()), Root) || !Root.GetIf<4>())
	{
		// Records the failure before returning the empty list, so a test expecting no reports
		// cannot pass on a broken reply.
		ADD_FAILURE() << Json;
		return Bodies;
	}
	if (const auto* List = JsonObjectGetField(**Root.GetIf<4>(), FString(u"reports")).GetIf<5>())
	{
		for (const FJsonVariant& Entry : **List)
		{
			// Entries that are no objects are passed over and so do not count as reports.
			if (const auto* Object = Entry.GetIf<4>())
			{
				Bodies.push_back(ReadText(**Object, u"body"));
			}
		}
	}
	return Bodies;
}

// The body's members after "time" (whose value varies): from "reasonId" on.
std::string AfterTime(const std::string& Body)
{
	// The search includes the comma before the member and the result starts one past it, so
	// {"time":"T","reasonId":1} gives "reasonId":1}. Without a match the whole body comes back,
	// and the failed comparison shows it.
	const size_t At = Body.find(",\"reasonId\"");
	return At == std::string::npos ? Body : Body.substr(At + 1);
}
} // namespace

TEST(ReportsAgainstEmulator, AReportGoesOutOnceWithTheReportersTokenAndItsTextsReady)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartReportsPlatform();
		const QNV_ProductUserId Reporter = LogIn(Running, "reporter");
		const QNV_ProductUserId Reported = Mapped(Running, "reported");
		// The most detailed level, so the checks at the end that tokens and texts stay out of the
		// log cover the verbose lines too.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;
		// The message is wrapped in one pair of quotes that must go while the inner pair stays;
		// the context is a JSON object with a space on either side that must be trimmed.
		const QNV_Reports_SendPlayerBehaviorReportOptions Options = {2, Reporter, Reported, 7, "\"he said \"no\"\"", " {\"match\": 7} "};
		EXPECT_EQ(Send(Running, Options), std::vector<QNV_EResult>({QNV_Success}));

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, ReportRoute);
		// Fatal, since the checks below index the first request.
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "POST");
		EXPECT_EQ(Sent[0].Query, "");
		EXPECT_EQ(Sent[0].Header("Content-Type"), "application/json");
		// No "Accept" of the report's own: at most the transport's default.
		EXPECT_TRUE(!Sent[0].HasHeader("Accept") || Sent[0].Header("Accept") == "*/*") << Sent[0].Header("Accept");
		// A client's report carries the reporter's own token, unlike the dedicated server's, which
		// uses the client token.
		EXPECT_EQ(Sent[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, Reporter));
		for (const char* Default : {"X-Zelk-Correlation-ID", "User-Agent", "X-QNV-Version"})
		{
			EXPECT_TRUE(Sent[0].HasHeader(Default)) << Default;
		}
		// Covers the body up to the value of "time", which differs on each run; AfterTime() covers
		// the rest.
		const std::string Head = R"({"reportingPlayerId":")" + UserText(Reporter) + R"(","reportedPlayerId":")" + UserText(Reported)
			+ R"(","reportingPlayerPlatform":"LINUX","time":")";
		// Searching backwards from position 0 can match only at the very start, so this is a
		// starts-with test.
		EXPECT_EQ(Sent[0].Body.rfind(Head, 0), 0u) << Sent[0].Body;
		// The context object arrives as an escaped string and not as nested JSON, with its inner
		// spacing kept.
		EXPECT_EQ(AfterTime(Sent[0].Body), R"("reasonId":7,"message":"he said \"no\"","context":"{\"match\": 7}"})");
		EXPECT_EQ(Sent[0].Body.find("reportedPlayerPlatform"), std::string::npos);

		// Version 1 reads the same fields; a message of two quotes only is not sent, nor an empty context.
		const QNV_Reports_SendPlayerBehaviorReportOptions Bare = {1, Reporter, Reported, 1, "\"\"", ""};
		EXPECT_EQ(Send(Running, Bare), std::vector<QNV_EResult>({QNV_Success}));
		// A long message is cut, before a pair that the cut would split; a bare number is a context.
		const std::string Long = std::string(511, 'a') + "\xF0\x9F\x98\x80" + std::string(100, 'b');
		// Long counts 613 UTF-16 units: 511 letters, two for the emoji and 100 letters. The limit
		// of 512 would fall between the emoji's two halves, so the cut moves back to 511.
		const QNV_Reports_SendPlayerBehaviorReportOptions Cut = {2, Reporter, Reported, 3, Long.c_str(), "42"};
		EXPECT_EQ(Send(Running, Cut), std::vector<QNV_EResult>({QNV_Success}));
		const std::vector<std::string> Bodies = Received(Running);
		ASSERT_EQ(Bodies.size(), 3u);
		// Neither "message" nor "context" appears, not even as an empty string.
		EXPECT_EQ(AfterTime(Bodies[1]), R"("reasonId":1})");
		EXPECT_EQ(AfterTime(Bodies[2]), R"("reasonId":3,"message":")" + std::string(511, 'a') + R"(","context":"42"})");
		// The warning gives the length before the cut. The report is still sent and counts among
		// the three successes below.
		EXPECT_TRUE(Lines.Contains("LogQNVReports: Warning: QNV_Reports_SendPlayerBehaviorReport called with a report message that exceeds the "
								   "character limit (613/512)"))
			<< Lines.Text();
		EXPECT_EQ(UsageCount(Running, EApiUsageKind::Success), 3u);
		// Checks every token the emulator issued, not only the reporter's.
		for (const std::string& Token : IssuedTokens(Running))
		{
			EXPECT_FALSE(Lines.HasLineContaining(Token)) << "a token reached the log";
		}
		EXPECT_FALSE(Lines.HasLineContaining("he said")) << "a report's text reached the log";
		EXPECT_FALSE(Lines.HasLineContaining("reasonId")) << "a body reached the log";
		StopPlatform(Running);
	});
}

// Each refusal arrives on a later tick with its result and line, in the order the checks run, is
// counted as invalid usage, and sends nothing.
TEST(ReportsAgainstEmulator, RefusedReportsCompleteOnALaterTickAndSendNothing)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartReportsPlatform();
		const QNV_ProductUserId Reporter = LogIn(Running, "reporter");
		const QNV_ProductUserId Reported = Mapped(Running, "reported");
		// A valid, mapped id without a login on this platform, which passes as a reported player
		// but not as a reporter.
		const QNV_ProductUserId Stranger = Mapped(Running, "stranger");
		int NotAnId = 0;
		// The address of a local variable posing as an id handle; it was never registered as one.
		const QNV_ProductUserId Unregistered = reinterpret_cast<QNV_ProductUserId>(&NotAnId);
		// 4095 letters and two quotes make 4097 characters, one over the limit of 4096. The quotes
		// keep it a valid JSON string, so only its length is wrong.
		const std::string OverLimit = "\"" + std::string(4095, 'x') + "\"";
		const std::string Invalid = "LogQNVReports: Error: Invalid parameter QNV_Reports_SendPlayerBehaviorReportOptions.";
		struct FRow
		{
			const char* Label;
			QNV_Reports_SendPlayerBehaviorReportOptions Options;
			QNV_EResult Expected;
			std::string Line;
		};
		// Some rows carry two faults to pin the order of the checks: version before category,
		// category before reported player, context before reporter. Categories 0 and 8 lie just
		// outside the accepted range, as 7 is sent successfully in the test above.
		const FRow Rows[] = {
			{"version 3", {3, Reporter, Reported, 1, nullptr, nullptr}, QNV_IncompatibleVersion,
				"LogQNVReports: Error: Incompatible QNV_Reports_SendPlayerBehaviorReport version specified (3), expected range (1 to 2)"},
			{"version 0 before the category", {0, Reporter, Reported, 0, nullptr, nullptr}, QNV_IncompatibleVersion,
				"LogQNVReports: Error: Incompatible QNV_Reports_SendPlayerBehaviorReport version specified (0), expected range (1 to 2)"},
			{"category 0", {2, Reporter, Reported, 0, nullptr, nullptr}, QNV_InvalidParameters, Invalid + "Category reason: is invalid"},
			{"category 8 before the reported player", {2, Reporter, nullptr, 8, nullptr, nullptr}, QNV_InvalidParameters,
				Invalid + "Category reason: is invalid"},
			{"an unregistered reported player", {2, Reporter, Unregistered, 2, nullptr, nullptr}, QNV_InvalidUser,
				Invalid + "ReportedUserId reason: is invalid"},
			{"a context over the limit", {2, Reporter, Reported, 2, nullptr, OverLimit.c_str()}, QNV_InvalidParameters,
				"LogQNVReports: Warning: QNV_Reports_SendPlayerBehaviorReport called with a report context that exceeds the character limit "
				"(4097/4096)"},
			{"a context of spaces before the reporter", {2, nullptr, Reported, 2, nullptr, "   "}, QNV_InvalidParameters,
				Invalid + "Context reason: is invalid"},
			{"no reporter", {2, nullptr, Reported, 2, "m", nullptr}, QNV_InvalidUser,
				"LogQNVReports: Error: QNV_Reports_SendPlayerBehaviorReport called with an unauthenticated ReporterUserId. UserId:  Result: "
				"QNV_InvalidUser."},
			{"a reporter not logged in here", {2, Stranger, Reported, 2, nullptr, nullptr}, QNV_InvalidUser,
				"LogQNVReports: Error: QNV_Reports_SendPlayerBehaviorReport called with an unauthenticated ReporterUserId. UserId: "
					+ UserText(Stranger) + " Result: QNV_InvalidUser."},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			// A capture for each row, so a line logged by an earlier refusal cannot stand in for
			// this one.
			FCapturedLogLines Lines;
			// Send() itself checks that nothing completes inside the call; this adds that the
			// refusal comes exactly once.
			EXPECT_EQ(Send(Running, Row.Options), std::vector<QNV_EResult>({Row.Expected}));
			EXPECT_TRUE(Lines.Contains(Row.Line)) << Lines.Text();
		}
		// One for each row of the table, so a row added there must raise this number.
		EXPECT_EQ(UsageCount(Running, EApiUsageKind::InvalidUsage), 9u);
		EXPECT_TRUE(Received(Running).empty());
		StopPlatform(Running);
	});
}

TEST(ReportsAgainstEmulator, ADedicatedServerSendsWithTheClientTokenAndAnyReporter)
{
	EXPECT_SCENARIO([] {
		// The second argument starts the platform as a dedicated server. The override's mixed case
		// is deliberate: the body below must carry it as ARCADE-X1.
		FEmulatorPlatform Running = StartReportsPlatform("[DEVERE]\nPlatformNameOverride=Arcade-x1\n", true);
		const QNV_ProductUserId Reported = Mapped(Running, "reported");
		// The null reporter that a client is refused for with QNV_InvalidUser is accepted here and
		// sent as an empty reportingPlayerId.
		const QNV_Reports_SendPlayerBehaviorReportOptions Options = {2, nullptr, Reported, 5, "spam", nullptr};
		EXPECT_EQ(Send(Running, Options), std::vector<QNV_EResult>({QNV_Success}));
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, ReportRoute);
		ASSERT_EQ(Sent.size(), 1u);
		const TStrongPtr<FConnectAuthToken> Client = Component(Running).GetClientAuthToken();
		// Fatal, because the token is dereferenced next.
		ASSERT_TRUE(Client);
		EXPECT_EQ(Sent[0].Header("Authorization"), "Bearer " + Utf8Of(Client->Fields.AccessToken));
		EXPECT_EQ(Sent[0].Body.rfind(R"({"reportingPlayerId":"","reportedPlayerId":")" + UserText(Reported)
									  + R"(","reportingPlayerPlatform":"ARCADE-X1","time":")",
					  0),
			0u)
			<< Sent[0].Body;
		StopPlatform(Running);
	});
}

TEST(ReportsAgainstEmulator, ARetryIsAnnouncedAndAFailureReachesTheCaller)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartReportsPlatform(RetryOn503("ReportsClient"));
		const QNV_ProductUserId Reporter = LogIn(Running, "reporter");
		const QNV_ProductUserId Reported = Mapped(Running, "reported");
		const QNV_Reports_SendPlayerBehaviorReportOptions Options = {2, Reporter, Reported, 4, nullptr, nullptr};
		// Only one answer is scripted, so the first attempt gets the 503 and the retry reaches the
		// service itself.
		Script(Running, "POST", ReportRoute, R"([{"status":503,"body":"busy"}])");
		EXPECT_EQ(Send(Running, Options), std::vector<QNV_EResult>({QNV_OperationWillRetry, QNV_Success}));
		FCapturedLogLines Lines;
		Script(Running, "POST", ReportRoute,
			R"([{"status":403,"json":{"errorCode":"errors.com.zelkgames.forbidden","errorMessage":"no","numericErrorCode":1023}}])");
		// This time the result is final at once: a 403 is not retried, so no announcement comes
		// before it.
		const std::vector<QNV_EResult> Refused = Send(Running, Options);
		ASSERT_EQ(Refused.size(), 1u);
		// The exact code is left open; the log line below must name whichever one the caller
		// received.
		EXPECT_NE(Refused[0], QNV_Success);
		EXPECT_TRUE(Lines.Contains(std::string("LogQNVReports: Error: Failed to send a player behavior report. Error=") + QNV_EResult_ToString(Refused[0])))
			<< Lines.Text();
		// The retry and the success both belong to the first report, the failure to the second. A
		// report that is retried and then accepted does not count as failed.
		EXPECT_EQ(UsageCount(Running, EApiUsageKind::Retry), 1u);
		EXPECT_EQ(UsageCount(Running, EApiUsageKind::Success), 1u);
		EXPECT_EQ(UsageCount(Running, EApiUsageKind::Failure), 1u);
		// Three requests went out and the script answered two of them, which leaves the first
		// report's retry.
		EXPECT_EQ(Received(Running).size(), 1u) << "the scripted answers stood in for the service";
		StopPlatform(Running);
	});
}

TEST(ReportsAgainstEmulator, AReportOverTheRateLimitIsRefusedAsThrottled)
{
	EXPECT_SCENARIO([] {
		// One report in 600 seconds, a window long enough not to reopen while the test runs.
		FEmulatorPlatform Running = StartReportsPlatform("[RateLimiter.ReportsClient]\nMessageCount=1\nTimeIntervalInSeconds=600\n");
		const QNV_ProductUserId Reporter = LogIn(Running, "reporter");
		const QNV_ProductUserId Reported = Mapped(Running, "reported");
		const QNV_Reports_SendPlayerBehaviorReportOptions Options = {2, Reporter, Reported, 2, nullptr, nullptr};
		EXPECT_EQ(Send(Running, Options), std::vector<QNV_EResult>({QNV_Success}));
		// Refused by the limiter as the only result, with no retry announced; the count of
		// received reports below shows that it never reached the service.
		EXPECT_EQ(Send(Running, Options), std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_EQ(Received(Running).size(), 1u);
		EXPECT_EQ(UsageCount(Running, EApiUsageKind::Throttled), 1u);
		StopPlatform(Running);
	});
}

// What the service refuses reaches the game as a failed report, kept nowhere: a player reporting
// itself, a reported player it does not know, and a reporter whose token is good for another
// deployment than the platform's. (A report
// dated in the future cannot come from the library: it dates each report itself.)
TEST(ReportsAgainstEmulator, ReportsTheServiceRefusesFailWithItsResult)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartReportsPlatform();
		const QNV_ProductUserId Reporter = LogIn(Running, "reporter");
		// Affects tokens issued from now on. Reporter logged in before this line and keeps a token
		// for the platform's own deployment.
		QnvAuth(Running, "answer", R"({"token_deployment": "deployment-elsewhere"})");
		const QNV_ProductUserId Elsewhere = LogIn(Running, "elsewhere");
		// Set back straight after the one login that needed it.
		QnvAuth(Running, "answer", R"({"token_deployment": null})");
		const QNV_ProductUserId Reported = Mapped(Running, "reported");
		// Well formed but made from text and not through Mapped(), so the service was never told
		// of this player.
		const QNV_ProductUserId Unknown = QNV_ProductUserId_FromString("0002ffffffffffffffffffffffff9999");
		struct FRow
		{
			const char* Label;
			QNV_Reports_SendPlayerBehaviorReportOptions Options;
			QNV_EResult Expected;
		};
		// All rows pass the library's own checks, so the refusals come from the service. The last
		// row uses the same reporter and succeeds, which shows that the setup is not what makes
		// the others fail.
		const FRow Rows[] = {
			{"a player reporting itself", {2, Reporter, Reporter, 2, nullptr, nullptr}, QNV_InvalidRequest},
			{"a player the service does not know", {2, Reporter, Unknown, 2, nullptr, nullptr}, QNV_InvalidRequest},
			{"a token of another deployment", {2, Elsewhere, Reported, 2, nullptr, nullptr}, QNV_AccessDenied},
			{"the platform's deployment", {2, Reporter, Reported, 2, nullptr, nullptr}, QNV_Success},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			FCapturedLogLines Lines;
			EXPECT_EQ(Send(Running, Row.Options), std::vector<QNV_EResult>({Row.Expected}));
			if (Row.Expected != QNV_Success)
			{
				EXPECT_TRUE(Lines.Contains(std::string("LogQNVReports: Error: Failed to send a player behavior report. Error=")
								+ QNV_EResult_ToString(Row.Expected)))
					<< Lines.Text();
			}
		}
		// Only the last row's report was kept.
		EXPECT_EQ(Received(Running).size(), 1u);
		// Refusals by the service count as failures, whereas those of the library's own checks
		// count as invalid usage.
		EXPECT_EQ(UsageCount(Running, EApiUsageKind::Failure), 3u);
		StopPlatform(Running);
	});
}
