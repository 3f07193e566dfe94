// Sanctions through the C interface against the emulator, product users logged in through Connect:
// the GET on the wire, the one-target cache with its counts and copies, the answers the reader
// takes (members missing or null, no "elements") and the failures that leave the cache alone, the
// refusals on a later tick, and a dedicated server's query with the client's token. One scenario
// per process.
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "qnv_logging.h"
#include "qnv_sanctions.h"

#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
// The route as a template, which Script uses to choose the requests it answers. The emulator's
// request log shows the path with the real id filled in.
constexpr const char* ActiveRoute = "/sanctions/v1/productUser/{productUserId}/active/";

QNV_HSanctions SanctionsOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetSanctionsInterface(Running.Handle);
}

QNV_ProductUserId LogIn(const FEmulatorPlatform& Running, const std::string& Name)
{
	// The run's id is part of the name, so users from different runs don't meet in the emulator.
	const FConnectRecorder Login = LogInProductUser(Running, Name + "-" + RunId());
	EXPECT_EQ(Login.Result, QNV_Success);
	return Login.User;
}

// A product user known to the emulator but not logged in here.
QNV_ProductUserId Mapped(const FEmulatorPlatform& Running, const std::string& Name)
{
	// Only the emulator's mapping is asked for, without a login through Connect. The handle is
	// valid as a target, but as a local user it counts as unauthenticated.
	const std::string Id = JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":")" + Name + "-" + RunId() + "\"}"), u"user");
	return QNV_ProductUserId_FromString(Id.c_str());
}

// The target's sanctions, placed in Deployment (the platform's when empty).
void Seed(const FEmulatorPlatform& Running, QNV_ProductUserId Target, const std::string& Document, std::string Deployment = std::string())
{
	// Deployment is taken by value so that it can be filled in here when the caller leaves it out.
	if (Deployment.empty())
	{
		Deployment = DeploymentOf(Running);
	}
	// Document goes into the request as raw JSON without quotes, so it must be a complete JSON
	// value, not text.
	ServiceCall(Running, "sanctions/seed",
		R"({"deployment":")" + Deployment + R"(","productUserId":")" + UserText(Target) + R"(","document":)" + Document + "}");
}

struct FCompleted
{
	// Keeps the result of each callback in order, retries included, so a test can check the whole
	// sequence. The two ids are those of the latest callback.
	std::vector<QNV_EResult> Results;
	QNV_ProductUserId TargetUserId = nullptr;
	QNV_ProductUserId LocalUserId = nullptr;
};

void QNV_CALL OnQuery(const QNV_Sanctions_QueryActivePlayerSanctionsCallbackInfo* Info)
{
	FCompleted& Into = *static_cast<FCompleted*>(Info->ClientData);
	Into.Results.push_back(Info->ResultCode);
	Into.TargetUserId = Info->TargetUserId;
	Into.LocalUserId = Info->LocalUserId;
}

// Runs the query to its final result; none of its callbacks may run inside the call.
FCompleted Query(const FEmulatorPlatform& Running, int32_t Version, QNV_ProductUserId Target, QNV_ProductUserId Local)
{
	// Done lives on this stack frame and is handed over as ClientData. The function ticks on to
	// the final result before it returns, so that the callbacks find it alive.
	FCompleted Done;
	const QNV_Sanctions_QueryActivePlayerSanctionsOptions Options = {Version, Target, Local};
	QNV_Sanctions_QueryActivePlayerSanctions(SanctionsOf(Running), &Options, &Done, &OnQuery);
	EXPECT_TRUE(Done.Results.empty()) << "a callback ran inside the call";
	// QNV_OperationWillRetry announces another attempt and is not the end, so ticking goes on past
	// it.
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !Done.Results.empty() && Done.Results.back() != QNV_OperationWillRetry; }));
	return Done;
}

// Version 1 is the one the count accepts. The call has no result code, so a refusal shows up as 0
// and can't be told from an empty list here.
uint32_t Count(const FEmulatorPlatform& Running, QNV_ProductUserId Target, int32_t Version = 1)
{
	const QNV_Sanctions_GetPlayerSanctionCountOptions Options = {Version, Target};
	return QNV_Sanctions_GetPlayerSanctionCount(SanctionsOf(Running), &Options);
}

// "result" for a failed copy, else "timestamp|action|expiration|reference" of the copy (released).
std::string Copy(const FEmulatorPlatform& Running, QNV_ProductUserId Target, int32_t Index, int32_t Version = 1)
{
	const QNV_Sanctions_CopyPlayerSanctionByIndexOptions Options = {Version, Target, Index};
	QNV_Sanctions_PlayerSanction* Out = nullptr;
	const QNV_EResult Result = QNV_Sanctions_CopyPlayerSanctionByIndex(SanctionsOf(Running), &Options, &Out);
	if (Result != QNV_Success)
	{
		// A failed copy must hand out nothing, as the caller would have no reason to release it.
		EXPECT_EQ(Out, nullptr);
		return QNV_EResult_ToString(Result);
	}
	EXPECT_EQ(Out->ApiVersion, 2);
	// The text is built before the release because Action and ReferenceId belong to the copy. A
	// missing reference has to arrive as an empty string, since it is appended without a null
	// check.
	const std::string Text = std::to_string(Out->Timestamp) + "|" + Out->Action + "|" + std::to_string(Out->ExpirationTimestamp) + "|" + Out->ReferenceId;
	QNV_Sanctions_PlayerSanction_Release(Out);
	return Text;
}

uint32 UsageCount(const FEmulatorPlatform& Running, const char16_t* Api, EApiUsageKind Kind)
{
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Sanctions) : nullptr;
	// Without analytics or a metric the count is 0, the same as for a call that was never
	// recorded.
	return Metric ? Metric->Count(FString(u"SanctionsClient"), FString(Api), Kind) : 0;
}

FEmulatorPlatform StartSanctionsPlatform(const std::string& Settings = std::string(), bool bServer = false)
{
	FEmulatorPlatform Running = StartConnectPlatform(Settings, bServer);
	// The reset goes out before a scenario seeds anything, so sanctions left by an earlier one
	// don't leak in.
	ServiceCall(Running, "sanctions/reset");
	return Running;
}
} // namespace

TEST(SanctionsAgainstEmulator, AQueryReadsTheTargetsSanctionsWithTheUsersToken)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartSanctionsPlatform();
		const QNV_ProductUserId Reader = LogIn(Running, "reader");
		const QNV_ProductUserId Target = Mapped(Running, "target");
		// The second element has a null timestamp and reference and no expiration at all. All
		// three must read the same way, as zero or empty.
		Seed(Running, Target,
			R"({"elements":[{"referenceId":"ref-1","timestamp":1700000000123,"action":"CHAT","expirationTimestamp":1800000000000},)"
			R"({"action":"VOICE","timestamp":null,"referenceId":null}],"paging":{"count":2}})");
		// Raised before the query so that the token check at the end covers the most talkative log
		// level. At a quieter level, a line that prints a token might never be written.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;
		const FCompleted Done = Query(Running, 2, Target, Reader);
		EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Done.TargetUserId, Target);
		EXPECT_EQ(Done.LocalUserId, Reader);

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/sanctions/");
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "GET");
		EXPECT_EQ(Sent[0].Path, "/sanctions/v1/productUser/" + UserText(Target) + "/active/");
		EXPECT_EQ(Sent[0].Query, "");
		// An empty body is accepted too; what counts is that the GET carries no content.
		EXPECT_FALSE(Sent[0].bHasBody && !Sent[0].Body.empty());
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");
		EXPECT_EQ(Sent[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, Reader));
		for (const char* Default : {"X-Zelk-Correlation-ID", "User-Agent", "X-QNV-Version"})
		{
			EXPECT_TRUE(Sent[0].HasHeader(Default)) << Default;
		}

		EXPECT_EQ(Count(Running, Target), 2u);
		EXPECT_EQ(Copy(Running, Target, 0), "1700000000123|CHAT|1800000000000|ref-1");
		EXPECT_EQ(Copy(Running, Target, 1), "0|VOICE|0|") << "null members read as absent";
		EXPECT_EQ(Copy(Running, Target, 2), "QNV_NotFound");
		// The index is signed, so a negative one has to be refused as well as one past the end.
		EXPECT_EQ(Copy(Running, Target, -1), "QNV_NotFound");
		// Releasing null must be harmless; this call passes simply by returning.
		QNV_Sanctions_PlayerSanction_Release(nullptr);
		EXPECT_EQ(UsageCount(Running, u"QNV_Sanctions_QueryActivePlayerSanctions", EApiUsageKind::Success), 1u);
		// Looks for each token the emulator issued, not just the reader's, so the client's own
		// would be noticed too.
		for (const std::string& Token : IssuedTokens(Running))
		{
			EXPECT_FALSE(Lines.HasLineContaining(Token)) << "a token reached the log";
		}
		StopPlatform(Running);
	});
}

// Refusals: each arrives on a later tick with its result, in the order the checks run, and is
// counted as invalid usage; none sends anything.
TEST(SanctionsAgainstEmulator, RefusedQueriesCompleteOnALaterTickAndSendNothing)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartSanctionsPlatform();
		const QNV_ProductUserId Reader = LogIn(Running, "reader");
		const QNV_ProductUserId Stranger = Mapped(Running, "stranger");
		FCapturedLogLines Lines;
		struct FRow
		{
			const char* Label;
			int32_t Version;
			QNV_ProductUserId Target;
			QNV_ProductUserId Local;
			QNV_EResult Expected;
			std::string Line;
		};
		// The rows show the order of the checks by breaking several at once. Version 1 comes with
		// no users and still reports the version, and a missing target is reported before the
		// missing local user. The last row has a good target and a local user who exists but isn't
		// logged in.
		const FRow Rows[] = {
			{"version 1", 1, nullptr, nullptr, QNV_IncompatibleVersion,
				"LogQNVSanctions: Error: Incompatible QNV_Sanctions_QueryActivePlayerSanctions version specified (1), expected range (2 to 2)"},
			{"version 3", 3, Stranger, Reader, QNV_IncompatibleVersion,
				"LogQNVSanctions: Error: Incompatible QNV_Sanctions_QueryActivePlayerSanctions version specified (3), expected range (2 to 2)"},
			{"no target", 2, nullptr, nullptr, QNV_InvalidUser,
				"LogQNVSanctions: Error: Invalid parameter QNV_Sanctions_QueryActivePlayerSanctionsOptions.TargetUserId reason: must not be null or empty"},
			{"no local user", 2, Stranger, nullptr, QNV_InvalidUser,
				"LogQNVSanctions: Error: Invalid parameter QNV_Sanctions_QueryActivePlayerSanctionsOptions.LocalUserId reason: must not be null or "
				"empty unless acting as dedicated server"},
			{"local user not logged in", 2, Reader, Stranger, QNV_InvalidUser,
				"LogQNVSanctions: Error: QNV_Sanctions_QueryActivePlayerSanctions called with an unauthenticated LocalUserId. UserId: "
					+ UserText(Stranger) + " Result: QNV_InvalidUser."},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			const FCompleted Done = Query(Running, Row.Version, Row.Target, Row.Local);
			EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({Row.Expected}));
			// Lines collects over the whole loop, but the expected texts all differ, so a row
			// can't pass on a line left by an earlier one.
			EXPECT_TRUE(Lines.Contains(Row.Line)) << Lines.Text();
		}
		// One for each of the five rows: a refusal is counted although nothing was sent.
		EXPECT_EQ(UsageCount(Running, u"QNV_Sanctions_QueryActivePlayerSanctions", EApiUsageKind::InvalidUsage), 5u);
		EXPECT_TRUE(LoggedRequests(Running, "/sanctions/").empty());
		StopPlatform(Running);
	});
}

// The cache holds one target: a query of B makes A unknown to the counts and copies; an answer
// without "elements" reads as no sanctions; a failed query keeps what the last good one read.
TEST(SanctionsAgainstEmulator, TheCacheHoldsTheLastSuccessfulTargetOnly)
{
	EXPECT_SCENARIO([] {
		// The settings make the client retry on 503, which the scripted answers further down
		// depend on.
		FEmulatorPlatform Running = StartSanctionsPlatform(RetryOn503("SanctionsClient"));
		const QNV_ProductUserId Reader = LogIn(Running, "reader");
		const QNV_ProductUserId First = Mapped(Running, "first");
		const QNV_ProductUserId Second = Mapped(Running, "second");
		Seed(Running, First, R"({"elements":[{"action":"BAN"}]})");
		Seed(Running, Second, R"({})");
		EXPECT_EQ(Count(Running, First), 0u) << "nothing queried yet";
		EXPECT_EQ(Query(Running, 2, First, Reader).Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Copy(Running, First, 0), "0|BAN|0|");
		// The target is cached with one sanction, so this 0 can only come from the refused
		// version.
		EXPECT_EQ(Count(Running, First, 2), 0u) << "the count takes version 1 only";
		EXPECT_EQ(Copy(Running, First, 0, 2), "QNV_IncompatibleVersion");

		EXPECT_EQ(Query(Running, 2, Second, Reader).Results, std::vector<QNV_EResult>({QNV_Success}));
		FCapturedLogLines Lines;
		EXPECT_EQ(Count(Running, First), 0u);
		EXPECT_TRUE(Lines.Contains("LogQNVSanctions: Error: Invalid parameter QNV_Sanctions_GetPlayerSanctionCountOptions.TargetUserId reason: is invalid"));
		EXPECT_TRUE(Lines.Contains("LogQNVSanctions: Error: QNV_Sanctions_GetPlayerSanctionCount called with unknown TargetUserId. Check that "
								   "QNV_Sanctions_QueryActivePlayerSanctions was called first."));
		// The copy tells the two empty cases apart: an unknown target is QNV_InvalidUser, while a
		// known one without sanctions, like Second below, is QNV_NotFound.
		EXPECT_EQ(Copy(Running, First, 0), "QNV_InvalidUser");
		EXPECT_EQ(Count(Running, Second), 0u);
		EXPECT_EQ(Copy(Running, Second, 0), "QNV_NotFound");
		const QNV_Sanctions_CopyPlayerSanctionByIndexOptions NoOut = {1, Second, 0};
		// Version and target are both good here, so the refusal comes from the missing output
		// pointer.
		EXPECT_EQ(QNV_Sanctions_CopyPlayerSanctionByIndex(SanctionsOf(Running), &NoOut, nullptr), QNV_InvalidParameters);

		// Back to the first, then failures of every kind: the first's answer stays readable.
		EXPECT_EQ(Query(Running, 2, First, Reader).Results, std::vector<QNV_EResult>({QNV_Success}));
		// The two answers are used in turn by one query. The 503 leads to the retry notice, and
		// the retry then gets "elements" as an object instead of an array, which the reader
		// refuses.
		Script(Running, "GET", ActiveRoute, R"([{"status":503,"body":"busy"},{"status":200,"body":"{\"elements\":{}}"}])");
		EXPECT_EQ(Query(Running, 2, Second, Reader).Results, std::vector<QNV_EResult>({QNV_OperationWillRetry, QNV_UnrecognizedResponse}));
		// Here the whole body is an array where an object is expected. Unlike an object without
		// "elements", this is not taken as no sanctions.
		Script(Running, "GET", ActiveRoute, R"([{"status":200,"body":"[]"}])");
		EXPECT_EQ(Query(Running, 2, Second, Reader).Results, std::vector<QNV_EResult>({QNV_UnrecognizedResponse}));
		Script(Running, "GET", ActiveRoute,
			R"([{"status":403,"json":{"errorCode":"errors.com.zelkgames.forbidden","errorMessage":"no","numericErrorCode":1023}}])");
		const FCompleted Refused = Query(Running, 2, Second, Reader);
		ASSERT_EQ(Refused.Results.size(), 1u);
		// Only the failure itself is checked, not which code the 403 turns into.
		EXPECT_NE(Refused.Results[0], QNV_Success);
		EXPECT_TRUE(Lines.HasLineStartingWith("LogQNVSanctions: Warning: Failed to query player sanctions. Error=")) << Lines.Text();
		// First is still readable after three failed queries for Second, so the cache is replaced
		// on success and not when a query starts.
		EXPECT_EQ(Count(Running, First), 1u);
		EXPECT_EQ(Copy(Running, First, 0), "0|BAN|0|");
		EXPECT_EQ(UsageCount(Running, u"QNV_Sanctions_QueryActivePlayerSanctions", EApiUsageKind::Retry), 1u);
		// The three are the malformed "elements", the array body and the 403. The 503 is counted
		// as a retry instead.
		EXPECT_EQ(UsageCount(Running, u"QNV_Sanctions_QueryActivePlayerSanctions", EApiUsageKind::Failure), 3u);
		StopPlatform(Running);
	});
}

TEST(SanctionsAgainstEmulator, ADedicatedServerQueriesWithTheClientTokenAndNoLocalUser)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartSanctionsPlatform(std::string(), true);
		const QNV_ProductUserId Target = Mapped(Running, "served");
		Seed(Running, Target, R"({"elements":[{"referenceId":"r","action":"CHAT","timestamp":5,"expirationTimestamp":9}]})");
		const QNV_ProductUserId Stranger = Mapped(Running, "stranger");
		// The cast gives both list members the same type, which the braces need. On a server a
		// stranger who isn't logged in is accepted as local user, although a game client refuses
		// the same user.
		for (const QNV_ProductUserId Local : {static_cast<QNV_ProductUserId>(nullptr), Stranger})
		{
			EXPECT_EQ(Query(Running, 2, Target, Local).Results, std::vector<QNV_EResult>({QNV_Success}));
		}
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/sanctions/");
		ASSERT_EQ(Sent.size(), 2u);
		const TStrongPtr<FConnectAuthToken> Client = Component(Running).GetClientAuthToken();
		ASSERT_TRUE(Client);
		for (const FLoggedRequest& Request : Sent)
		{
			// Both requests carry the client's token, so naming a local user does not change who
			// the server asks as.
			EXPECT_EQ(Request.Header("Authorization"), "Bearer " + Utf8Of(Client->Fields.AccessToken));
		}
		EXPECT_EQ(Copy(Running, Target, 0), "5|CHAT|9|r");
		StopPlatform(Running);
	});
}

TEST(SanctionsAgainstEmulator, AQueryOverTheRateLimitIsRefusedAsThrottled)
{
	EXPECT_SCENARIO([] {
		// One query is allowed in ten minutes, so the second one below is bound to go over the
		// limit.
		FEmulatorPlatform Running = StartSanctionsPlatform("[RateLimiter.SanctionsClient]\nMessageCount=1\nTimeIntervalInSeconds=600\n");
		const QNV_ProductUserId Reader = LogIn(Running, "reader");
		// The reader is also the target here. Nothing was seeded for that user, and the query
		// still succeeds.
		EXPECT_EQ(Query(Running, 2, Reader, Reader).Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Query(Running, 2, Reader, Reader).Results, std::vector<QNV_EResult>({QNV_TooManyRequests}));
		// The throttled query never reached the emulator, and it is counted under its own kind and
		// not as a failure.
		EXPECT_EQ(LoggedRequests(Running, "/sanctions/").size(), 1u);
		EXPECT_EQ(UsageCount(Running, u"QNV_Sanctions_QueryActivePlayerSanctions", EApiUsageKind::Throttled), 1u);
		EXPECT_EQ(UsageCount(Running, u"QNV_Sanctions_QueryActivePlayerSanctions", EApiUsageKind::Success), 1u);
		StopPlatform(Running);
	});
}

// Sanctions are placed in a deployment: a reader whose token is good for another deployment, or
// sanctions placed in another one, are refused as the game hears it, and the cache keeps nothing.
TEST(SanctionsAgainstEmulator, ATokenOfAnotherDeploymentIsRefused)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartSanctionsPlatform();
		// Changes the deployment in tokens issued from now on. The first login must come after
		// this and the second after the null below, which puts the normal answer back.
		QnvAuth(Running, "answer", R"({"token_deployment": "deployment-elsewhere"})");
		const QNV_ProductUserId Elsewhere = LogIn(Running, "reader-elsewhere");
		QnvAuth(Running, "answer", R"({"token_deployment": null})");
		const QNV_ProductUserId Here = LogIn(Running, "reader-here");
		const QNV_ProductUserId Target = Mapped(Running, "target");
		const QNV_ProductUserId Foreign = Mapped(Running, "foreign");
		Seed(Running, Target, R"({"elements":[{"action":"CHAT"}]})");
		// Seeded under a deployment that isn't the platform's, so the reader is good and only the
		// sanctions are out of place.
		Seed(Running, Foreign, R"({"elements":[{"action":"VOICE"}]})", "deployment-other");
		struct FRow
		{
			const char* Label;
			QNV_ProductUserId Reader;
			QNV_ProductUserId Target;
			QNV_EResult Expected;
			uint32_t Count;
		};
		// The order of the rows matters. The first and last share a target, and a refused query
		// leaves the cache alone, so if the good row ran first its sanction would still be counted
		// in the refused one.
		const FRow Rows[] = {
			{"a reader whose token is good for another deployment", Elsewhere, Target, QNV_AccessDenied, 0u},
			{"sanctions placed in another deployment", Here, Foreign, QNV_AccessDenied, 0u},
			{"the platform's deployment on both sides", Here, Target, QNV_Success, 1u},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Label);
			EXPECT_EQ(Query(Running, 2, Row.Target, Row.Reader).Results, std::vector<QNV_EResult>({Row.Expected}));
			EXPECT_EQ(Count(Running, Row.Target), Row.Count);
		}
		StopPlatform(Running);
	});
}
