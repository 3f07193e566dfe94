// Stats through the C interface against the emulator, product users logged in through Connect: the
// query's GETs, their split under a lowered budget and their concurrency, the cache and its copies,
// refusals inside the call, ingestion's body and checks on a client and a server platform, and the
// chain from an ingest to the query and to the unlock it pushes. One scenario per process.
#include "Backend/StatsQueryBulkStatsTask.h"
#include "Backend/BackendRequestHelpers.h"
#include "CapturedLogLines.h"
#include "Misc/CalendarTime.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ZelkGamesPlatform.h"
#include "Platform/TaskManager.h"
#include "MessagingEmulatorSupport.h"
#include "qnv_achievements.h"
#include "qnv_logging.h"
#include "qnv_stats.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// The trailing slash lets a test append a player's id to match one GET, or the literal "{puid}" to
// script the emulator's route. The bulk POST uses the same path without the slash and so spells
// its route out.
constexpr const char* StatsGetRoute = "/statsachievements/v1/deployment-1/stats/";

QNV_HStats StatsOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetStatsInterface(Running.Handle);
}

// Drives the emulator's stats and achievements service directly, bypassing the library. The body
// defaults to an empty JSON object for operations such as "reset" that take no arguments.
std::string Achievements(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body = "{}")
{
	return ServiceCall(Running, "statsachievements/" + Operation, Body);
}

// A platform whose stats service knows "kills" (by a definition "killer" of threshold 3) and
// "best" (MAX); Settings go to the settings file.
FEmulatorPlatform StartStatsPlatform(const std::string& Settings = std::string())
{
	// The platform has to exist first, because every setup call below reaches the emulator through
	// it. The resets come before the rules, and the tests' exact request counts and stat values
	// count from here.
	FEmulatorPlatform Running = StartMessagingPlatform(std::string(), Settings);
	Achievements(Running, "reset");
	ServiceCall(Running, "statsingest/reset");
	// Under MAX a smaller later value changes nothing: 7 then 4 reads 7. "kills" gets no rule here
	// and the tests see it add up: 2 then 1 reads 3.
	Achievements(Running, "aggregation", R"({"stat":"best","aggregation":"MAX"})");
	Achievements(Running, "definitions",
		R"({"deployment":"deployment-1","definitions":[{"name":"killer","unlockedDisplayName":{"default":"killer"},)"
		R"("unlockedDescription":{"default":"d"},"lockedDisplayName":{"default":"l"},"lockedDescription":{"default":"l"},"hidden":false,)"
		R"("unlockedIconId":{"default":"i"},"lockedIconId":{"default":"i"},"statThresholds":{"kills":3},"flavorText":{"default":"f"}}]})");
	return Running;
}

// The run's id is joined to the name, so the account belongs to this run. A failed login is
// recorded without stopping the caller: gtest's ASSERT macros can't be used in a function that
// returns a value.
QNV_ProductUserId LogIn(const FEmulatorPlatform& Running, const std::string& Name)
{
	const FConnectRecorder Login = LogInProductUser(Running, Name + "-" + RunId());
	EXPECT_EQ(Login.Result, QNV_Success);
	return Login.User;
}

// Changes the value on the service without going through QNV_Stats_IngestStat, so a query can be
// tested on its own. The player and stat are pasted into the JSON unescaped, so names must hold no
// quotes or backslashes.
void Increment(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::string& Stat, int Amount)
{
	Achievements(Running, "increment", R"({"player":")" + UserText(User) + R"(","stat":")" + Stat + R"(","amount":)" + std::to_string(Amount) + "}");
}

// The outcomes of QNV_Stats_QueryStats of Kind counted in the platform's usage metrics.
uint32 QueryUsage(const FEmulatorPlatform& Running, Zelk::Farlink::EApiUsageKind Kind)
{
	using namespace Zelk::Farlink;
	// Gives 0 both for a count of zero and where the platform, the analytics component or the
	// metric isn't found. An expected 0 therefore means something only next to a nonzero count
	// read the same way.
	const TStrongPtr<FZelkGamesPlatform> Platform = PlatformFromHandle(Running.Handle);
	const IAnalyticsComponent* Analytics = Platform ? dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get()) : nullptr;
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Stats) : nullptr;
	return Metric ? Metric->Count(FString(u"StatsClient"), FString(u"QNV_Stats_QueryStats"), Kind) : 0u;
}

// What one caller heard. Its address travels as ClientData and the callbacks write through it, so
// it has to outlive the last callback. Results keeps every code in order, retry notices included,
// while the two user ids are those of the latest call.
struct FCompleted
{
	int Calls = 0;
	std::vector<QNV_EResult> Results;
	QNV_ProductUserId LocalUserId = nullptr;
	QNV_ProductUserId TargetUserId = nullptr;
};

// Appends instead of overwriting, so a test comparing Results with a one-element list also proves
// that the callback ran exactly once.
void QNV_CALL OnQuery(const QNV_Stats_OnQueryStatsCompleteCallbackInfo* Info)
{
	FCompleted& Into = *static_cast<FCompleted*>(Info->ClientData);
	++Into.Calls;
	Into.Results.push_back(Info->ResultCode);
	Into.LocalUserId = Info->LocalUserId;
	Into.TargetUserId = Info->TargetUserId;
}

// The twin of OnQuery for the ingest's own info type. It may run more than once for one call: a
// retried request reports QNV_OperationWillRetry first and its outcome later.
void QNV_CALL OnIngest(const QNV_Stats_IngestStatCompleteCallbackInfo* Info)
{
	FCompleted& Into = *static_cast<FCompleted*>(Info->ClientData);
	++Into.Calls;
	Into.Results.push_back(Info->ResultCode);
	Into.LocalUserId = Info->LocalUserId;
	Into.TargetUserId = Info->TargetUserId;
}

// A retry notice is not the end: {WillRetry} is still waiting, {WillRetry, Success} is done. The
// count is tested first because back() on an empty vector is undefined.
bool IsFinal(const FCompleted& Done)
{
	return Done.Calls > 0 && Done.Results.back() != QNV_OperationWillRetry;
}

// Makes the call and ticks the platform until a final result arrives, for up to 20 seconds;
// running out of time is recorded as a failure. A callback that runs inside the call is picked up
// just as well. Tests of refusals call the C function directly instead, to prove that no tick was
// needed.
FCompleted Query(const FEmulatorPlatform& Running, const QNV_Stats_QueryStatsOptions& Options)
{
	FCompleted Done;
	QNV_Stats_QueryStats(StatsOf(Running), &Options, &Done, &OnQuery);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return IsFinal(Done); }, 20.0));
	return Done;
}

// Waits past retry notices as Query does, and leaves them in Results so that a test can compare
// the whole sequence.
FCompleted Ingest(const FEmulatorPlatform& Running, const QNV_Stats_IngestStatOptions& Options)
{
	FCompleted Done;
	QNV_Stats_IngestStat(StatsOf(Running), &Options, &Done, &OnIngest);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return IsFinal(Done); }, 20.0));
	return Done;
}

// The player's cached stats, by index: "name=value" each.
std::vector<std::string> Cached(const FEmulatorPlatform& Running, QNV_ProductUserId Player)
{
	std::vector<std::string> Out;
	const QNV_Stats_GetStatCountOptions Count = {1, Player};
	const uint32_t Total = QNV_Stats_GetStatsCount(StatsOf(Running), &Count);
	// Runs one index past the last on purpose. With two stats, 0 and 1 are copied and 2 must give
	// QNV_NotFound with a null copy. For a player without a cache entry the count is 0, so index 0
	// takes that path and the list comes back empty.
	for (uint32_t Index = 0; Index <= Total; ++Index)
	{
		const QNV_Stats_CopyStatByIndexOptions Options = {1, Player, Index};
		QNV_Stats_Stat* Copy = nullptr;
		const QNV_EResult Result = QNV_Stats_CopyStatByIndex(StatsOf(Running), &Options, &Copy);
		if (Index == Total)
		{
			EXPECT_EQ(Result, QNV_NotFound) << "the index equal to the count";
			EXPECT_EQ(Copy, nullptr);
			break;
		}
		EXPECT_EQ(Result, QNV_Success);
		if (Copy)
		{
			// The text is built before the release, because the copy belongs to the caller and its
			// name must not be read afterwards.
			Out.push_back(std::string(Copy->Name) + "=" + std::to_string(Copy->Value));
			QNV_Stats_Stat_Release(Copy);
		}
	}
	return Out;
}

// The stats ingest requests the emulator took: their bodies and whose token each carried.
std::vector<std::pair<std::string, std::string>> IngestRequests(const FEmulatorPlatform& Running)
{
	std::vector<std::pair<std::string, std::string>> Out;
	const std::string Json = ServiceCall(Running, "statsingest/requests");
	FJsonVariant Root;
	// The variant's alternative 4 is read as an object and 5 as an array. An answer that doesn't
	// parse, or whose root isn't an object, fails the test with its text. A missing "requests"
	// array just gives an empty list, which the callers catch by checking the size.
	if (!ParseJsonUtf8(Json.data(), static_cast<int32>(Json.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Json;
		return Out;
	}
	const FJsonVariant& Requests = JsonObjectGetField(**Root.GetIf<4>(), FString(u"requests"));
	if (const auto* List = Requests.GetIf<5>())
	{
		for (const FJsonVariant& Entry : **List)
		{
			if (const auto* Object = Entry.GetIf<4>())
			{
				Out.emplace_back(ReadText(**Object, u"body"), ReadText(**Object, u"authorization"));
			}
		}
	}
	return Out;
}

// The most GETs of the stats route the emulator held at once.
int PeakStatsGets(const FEmulatorPlatform& Running)
{
	const std::string Json = ControlCall(Running, "in-flight");
	// A plain text search, so the key has to match the emulator's output down to the space after
	// the colon. atoi then reads the digits and stops at the first other character: "...{puid}\":
	// 3," gives 3. A route that isn't listed counts as 0.
	const std::string Key = "\"GET /statsachievements/v1/deployment-1/stats/{puid}\": ";
	const size_t At = Json.find(Key);
	return At == std::string::npos ? 0 : std::atoi(Json.c_str() + At + Key.size());
}

// Finds one parameter of a query string and returns its value still percent-encoded, as in
// "kills%2Cbest". A missing name gives "\x01", which a test can tell from a parameter that is
// present but empty.
std::string QueryValue(const std::string& Query, const std::string& Name)
{
	const std::string Prefix = Name + "=";
	size_t Start = 0;
	while (Start <= Query.size())
	{
		// find gives npos after the last parameter and min turns that into the end of the string.
		// Start then becomes size + 1, which ends the loop. An empty query is looked at once and
		// finds nothing.
		const size_t End = std::min(Query.find('&', Start), Query.size());
		// Compared only at the start of a parameter, so asking for "Time" would not match inside
		// "startTime=".
		if (Query.compare(Start, Prefix.size(), Prefix) == 0)
		{
			return Query.substr(Start + Prefix.size(), End - Start - Prefix.size());
		}
		Start = End + 1;
	}
	return "\x01";
}

TEST(StatsAgainstEmulator, AQueryFillsTheCacheAndALaterOneKeepsWhatItOmits)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartStatsPlatform();
		const QNV_ProductUserId Reader = LogIn(Running, "reader");
		// Set between the two logins so that it applies to the player's, giving it 61 seconds. The
		// 62 second tick at the end of the test relies on this.
		QnvAuth(Running, "answer", R"({"user_expires_in":61})");
		const QNV_ProductUserId Player = LogIn(Running, "player");
		Increment(Running, Player, "kills", 2);
		Increment(Running, Player, "best", 7);
		Increment(Running, Player, "best", 4);
		// Raised to the most verbose level before the capture starts, so that the checks for
		// tokens and answer bodies below also see the detailed lines.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;

		const char* Names[] = {"kills", "best"};
		// The reader and the player are different users so that their roles can be told apart: the
		// path must carry the player's id and the Authorization header the reader's token. Times
		// of -1 leave the window out, so the query string is "stats=" alone.
		QNV_Stats_QueryStatsOptions Options = {2, Reader, -1, -1, Names, 2, Player};
		const FCompleted First = Query(Running, Options);
		EXPECT_EQ(First.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(First.LocalUserId, Reader);
		EXPECT_EQ(First.TargetUserId, Player);
		std::vector<FLoggedRequest> Logged = LoggedRequests(Running, StatsGetRoute);
		ASSERT_EQ(Logged.size(), 1u);
		EXPECT_EQ(Logged[0].Path, StatsGetRoute + UserText(Player));
		EXPECT_EQ(Logged[0].Query, "stats=kills%2Cbest");
		EXPECT_EQ(Logged[0].Header("Accept"), "application/json");
		EXPECT_EQ(Logged[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, Reader));
		EXPECT_EQ(Cached(Running, Player), std::vector<std::string>({"kills=2", "best=7"}));

		// By name ignoring case, the copy carrying the cached spelling and the window of the answer.
		const QNV_Stats_CopyStatByNameOptions ByName = {1, Player, "KILLS"};
		QNV_Stats_Stat* Copy = nullptr;
		ASSERT_EQ(QNV_Stats_CopyStatByName(StatsOf(Running), &ByName, &Copy), QNV_Success);
		EXPECT_STREQ(Copy->Name, "kills");
		const int64_t Now = static_cast<int64_t>(std::time(nullptr));
		EXPECT_LE(Copy->StartTime, Copy->EndTime);
		EXPECT_NEAR(static_cast<double>(Copy->EndTime), static_cast<double>(Now), 60.0);
		QNV_Stats_Stat_Release(Copy);

		// A window in the query, and only "kills" asked: "best" keeps its value.
		Increment(Running, Player, "kills", 1);
		const char* KillsOnly[] = {"kills"};
		Options = {3, Reader, Now - 3600, Now + 3600, KillsOnly, 1, Player};
		EXPECT_EQ(Query(Running, Options).Results, std::vector<QNV_EResult>({QNV_Success}));
		Logged = LoggedRequests(Running, StatsGetRoute);
		ASSERT_EQ(Logged.size(), 2u);
		EXPECT_EQ(Logged[1].Query.find("startTime="), 0u) << Logged[1].Query;
		EXPECT_NE(QueryValue(Logged[1].Query, "endTime"), "\x01");
		EXPECT_EQ(QueryValue(Logged[1].Query, "stats"), "kills");
		// "kills" went from 2 to 3 on the service and was asked for, so it is new. "best" was not
		// in the answer and stays at 7, which shows that an answer is merged into the player's
		// entry and doesn't replace it.
		EXPECT_EQ(Cached(Running, Player), std::vector<std::string>({"kills=3", "best=7"}));
		for (const std::string& Token : IssuedTokens(Running))
		{
			EXPECT_FALSE(Lines.HasLineContaining(Token)) << "no line holds a token";
		}
		EXPECT_FALSE(Lines.HasLineContaining("\"statName\"")) << "no line holds an answer's body";

		// The player's Connect login ends (status 0): its entry is gone.
		FCapturedLogLines Log;
		// One tick with a step of 62 seconds outlasts the 61 second login without the test having
		// to wait. The login status is checked next, so that an empty cache can be put down to the
		// ended login.
		Component(Running).Tick(62.0f);
		ASSERT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), Player), QNV_LS_NotLoggedIn);
		EXPECT_EQ(Cached(Running, Player), std::vector<std::string>());
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVStats: Warning: QNV_Stats_GetStatsCount - User not found.")) << Log.Text();
		StopPlatform(Running);
	});
}

TEST(StatsAgainstEmulator, NamesAreSplitUnderTheBudgetAndAtMostThreeGetsRunAtOnce)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartStatsPlatform("[StatsClient]\nMaxQueryStatsStatNamesStrLength=12\n");
		const QNV_ProductUserId User = LogIn(Running, "splitter");
		// Held answers, so that every GET the group lets out is in flight together.
		std::string Answers = "[";
		// Five answers for the four GETs expected below, so none of them goes past the script to
		// the service. Each is held for a second, long enough for the requests to overlap.
		for (int Index = 0; Index < 5; ++Index)
		{
			Answers += std::string(Index ? "," : "") + R"({"status":200,"json":{"stats":[]},"delay":1.0})";
		}
		Script(Running, "GET", std::string(StatsGetRoute) + "{puid}", Answers + "]");
		// 12: "aaaa,bbbb" is 4 + 4 + 3 = 11, "cccc" would make 8 + 4 + 6 = 18.
		const char* Names[] = {"aaaa", "bbbb", "cccc", "dddd", "eeeeeeeeeeeeeeee", "f", "g", "h"};
		// The sum goes on the same way: "cccc,dddd" is again 11. The 16 characters of "e" exceed
		// 12 by themselves and still go out, alone in their GET. "f,g,h" is 3 + 6 = 9 and shares
		// one. Eight names make four GETs.
		const QNV_Stats_QueryStatsOptions Options = {3, User, -1, -1, Names, 8, User};
		EXPECT_EQ(Query(Running, Options).Results, std::vector<QNV_EResult>({QNV_Success}));
		std::vector<std::string> Stats;
		for (const FLoggedRequest& Request : LoggedRequests(Running, StatsGetRoute))
		{
			Stats.push_back(QueryValue(Request.Query, "stats"));
		}
		// GETs in flight together may be logged in any order, so the values are sorted before the
		// comparison.
		std::sort(Stats.begin(), Stats.end());
		EXPECT_EQ(Stats, std::vector<std::string>({"aaaa%2Cbbbb", "cccc%2Cdddd", "eeeeeeeeeeeeeeee", "f%2Cg%2Ch"}));
		// Four GETs with held answers would peak at 4 if they were all let out together. A peak of
		// 3 means the last one waited for an earlier one to finish.
		EXPECT_EQ(PeakStatsGets(Running), 3);
		StopPlatform(Running);
	});
}

// The rate limiter of "StatsClient" gives one unit: a query without names takes it (its one GET
// goes out without "stats"), so the next is throttled; refusals before the throttle take nothing.
TEST(StatsAgainstEmulator, RefusalsInsideTheCallAndAQueryWithoutNamesCostsOne)
{
	EXPECT_SCENARIO([] {
		// One unit in 600 seconds: no new unit comes back while the test runs, so its result
		// doesn't depend on how fast it is.
		FEmulatorPlatform Running = StartStatsPlatform("[RateLimiter.StatsClient]\nMessageCount=1\nTimeIntervalInSeconds=600\n");
		const QNV_ProductUserId User = LogIn(Running, "refused");
		FCapturedLogLines Log;
		std::vector<const char*> Many(1001, "kills");
		const char* One[] = {"kills"};
		// One refused call: ReportedTarget is the target the callback must name, and Line the
		// start of the log line it must leave. With version 4 the reported target is null although
		// the options hold a user, whereas the checks on names and times report it.
		struct FCase
		{
			const char* Name;
			QNV_Stats_QueryStatsOptions Options;
			QNV_EResult Expected;
			QNV_ProductUserId ReportedTarget;
			const char* Line;
		};
		const FCase Cases[] = {
			{"version 4", {4, User, -1, -1, nullptr, 0, User}, QNV_IncompatibleVersion, nullptr,
				"LogQNVStats: Error: Incompatible QNV_Stats_QueryStats version specified (4), expected range (1 to 3)"},
			{"no target", {2, User, -1, -1, nullptr, 0, nullptr}, QNV_InvalidUser, nullptr,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_QueryStatsOptions.TargetUserId reason: is not a valid account id"},
			{"1001 names", {2, User, -1, -1, Many.data(), 1001, User}, QNV_LimitExceeded, User,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_QueryStatsOptions.StatNamesCount reason: exceeded the maximum number of stats"},
			{"a count without names", {2, User, -1, -1, nullptr, 1, User}, QNV_InvalidParameters, User,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_QueryStatsOptions.StatNames reason: no stat names provided"},
			{"names without a count", {2, User, -1, -1, One, 0, User}, QNV_InvalidParameters, User,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_QueryStatsOptions.StatNamesCount reason: stat names provided but stat names "
				"count is zero"},
			{"start equal to end", {2, User, 1000, 1000, One, 1, User}, QNV_InvalidParameters, User,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_QueryStatsOptions.EndTime reason: end time is the same as start time"},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			FCompleted Done;
			// No tick follows, so the single result compared next must have been delivered inside
			// the call.
			QNV_Stats_QueryStats(StatsOf(Running), &Case.Options, &Done, &OnQuery);
			EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({Case.Expected}));
			EXPECT_EQ(Done.TargetUserId, Case.ReportedTarget);
			EXPECT_TRUE(Log.HasLineStartingWith(Case.Line)) << Log.Text();
		}
		EXPECT_TRUE(LoggedRequests(Running, StatsGetRoute).empty());

		const QNV_Stats_QueryStatsOptions Everything = {2, User, -1, -1, nullptr, 0, User};
		// This query needs the limiter's only unit, so its success also proves that none of the
		// six refusals above took one.
		EXPECT_EQ(Query(Running, Everything).Results, std::vector<QNV_EResult>({QNV_Success}));
		const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, StatsGetRoute);
		ASSERT_EQ(Logged.size(), 1u);
		EXPECT_EQ(Logged[0].Query, "");
		FCompleted Throttled;
		QNV_Stats_QueryStats(StatsOf(Running), &Everything, &Throttled, &OnQuery);
		// Again without a tick: the throttled call answers before it returns, and the unchanged
		// request count below shows that it sent nothing.
		EXPECT_EQ(Throttled.Results, std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVStats: Warning: QNV_Stats_QueryStats called too many times.")) << Log.Text();
		EXPECT_EQ(LoggedRequests(Running, StatsGetRoute).size(), 1u);
		// Each outcome counted once under the component's and the call's names.
		using Zelk::Farlink::EApiUsageKind;
		// The 6 is the number of rows in Cases, so a new row changes it. The throttled call counts
		// under its own kind and not as invalid use.
		EXPECT_EQ(QueryUsage(Running, EApiUsageKind::InvalidUsage), 6u);
		EXPECT_EQ(QueryUsage(Running, EApiUsageKind::Success), 1u);
		EXPECT_EQ(QueryUsage(Running, EApiUsageKind::Throttled), 1u);
		EXPECT_EQ(QueryUsage(Running, EApiUsageKind::Failure), 0u);
		StopPlatform(Running);
	});
}

TEST(StatsAgainstEmulator, AnIngestSendsItsBodyAndSkipsEmptyNames)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartStatsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "ingester");
		const QNV_ProductUserId Other = LogIn(Running, "other");
		FCapturedLogLines Log;
		// Only "kills" and "best" may reach the body, and the negative amount must pass unchanged.
		// The warnings name the positions in this array, 1 for the empty name and 2 for the null
		// one.
		const QNV_Stats_IngestData Entries[] = {{1, "kills", 2}, {1, "", 9}, {1, nullptr, 9}, {1, "best", -5}};
		const QNV_Stats_IngestStatOptions Options = {3, User, Entries, 4, User};
		const int64_t Before = static_cast<int64_t>(std::time(nullptr));
		const FCompleted Done = Ingest(Running, Options);
		EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Done.TargetUserId, User);
		for (const char* Line : {"LogQNVStats: Warning: QNV_Stats_IngestStat called with invalid Stat Name at index: 1",
				 "LogQNVStats: Warning: QNV_Stats_IngestStat called with invalid Stat Name at index: 2"})
		{
			EXPECT_TRUE(Log.HasLineStartingWith(Line)) << Log.Text();
		}
		const std::vector<std::pair<std::string, std::string>> Sent = IngestRequests(Running);
		ASSERT_EQ(Sent.size(), 1u);
		const std::string& Body = Sent[0].first;
		ASSERT_EQ(Body.rfind("{\"timestamp\":", 0), 0u) << Body;
		// The stamp is in Unix seconds, and atoll stops at the comma after it. Five seconds of
		// slack on both sides allow for small clock differences.
		const int64_t Stamp = std::atoll(Body.c_str() + std::string("{\"timestamp\":").size());
		EXPECT_GE(Stamp, Before - 5);
		EXPECT_LE(Stamp, static_cast<int64_t>(std::time(nullptr)) + 5);
		// Compared from the deployment on, because the timestamp before it differs on each run.
		// The rest has to match exactly, including the order of the entries.
		EXPECT_EQ(Body.substr(Body.find(",\"deploymentId\"")),
			R"(,"deploymentId":"deployment-1","stats":[{"playerId":")" + UserText(User)
				+ R"(","stats":[{"statName":"kills","ingestAmount":2},{"statName":"best","ingestAmount":-5}]}]})");
		// The emulator reports the owner of the token: "user:" and an id for a player's, "client:"
		// for the platform's own.
		EXPECT_EQ(Sent[0].second, "user:" + UserText(User));
		EXPECT_EQ(Log.Text().find(AccessTokenOf(Running, User)), std::string::npos);
		EXPECT_EQ(Log.Text().find("ingestAmount"), std::string::npos) << "no body in the log";

		// Refused inside the call, with their lines; nothing more is sent.
		std::vector<QNV_Stats_IngestData> Plenty(3001, QNV_Stats_IngestData{1, "kills", 1});
		// One refused ingest. Each row breaks a single rule and is otherwise acceptable, so the
		// expected code and line can only come from that rule.
		struct FCase
		{
			const char* Name;
			QNV_Stats_IngestStatOptions Options;
			QNV_EResult Expected;
			const char* Line;
		};
		const FCase Cases[] = {
			{"another target in client mode", {2, User, Entries, 1, Other}, QNV_InvalidParameters,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_IngestStatOptions.TargetUserId reason: must be the same as LocalUserId."},
			{"3001 entries", {2, User, Plenty.data(), 3001, User}, QNV_LimitExceeded,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_IngestStatOptions.StatsCount reason: exceeded the maximum number of stats."},
			{"a count of all bits", {2, User, Plenty.data(), 0xFFFFFFFFu, User}, QNV_LimitExceeded,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_IngestStatOptions.StatsCount reason: exceeded the maximum number of stats."},
			{"no entries", {2, User, Entries, 0, User}, QNV_InvalidParameters,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_IngestStatOptions.StatsCount reason: can't be zero"},
			{"null entries", {2, User, nullptr, 1, User}, QNV_InvalidParameters,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_IngestStatOptions.Stats reason: can't be null"},
			{"no target", {2, User, Entries, 1, nullptr}, QNV_InvalidUser,
				"LogQNVStats: Error: Invalid parameter QNV_Stats_IngestStatOptions.TargetUserId reason: is not a valid account id"},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			FCompleted Refused;
			// Not ticked, so the result has to arrive inside the call, as for the refused queries.
			QNV_Stats_IngestStat(StatsOf(Running), &Case.Options, &Refused, &OnIngest);
			EXPECT_EQ(Refused.Results, std::vector<QNV_EResult>({Case.Expected}));
			EXPECT_TRUE(Log.HasLineStartingWith(Case.Line)) << Log.Text();
		}
		// 3000 entries pass the checks: all of empty names, one request with an empty list.
		std::vector<QNV_Stats_IngestData> Empty(3000, QNV_Stats_IngestData{1, "", 1});
		// Version 1 doesn't need the target: it is null here and the body still carries User's id,
		// taken from the local user. The same null under version 2 is refused above with
		// QNV_InvalidUser.
		const QNV_Stats_IngestStatOptions Most = {1, User, Empty.data(), 3000, nullptr};
		EXPECT_EQ(Ingest(Running, Most).Results, std::vector<QNV_EResult>({QNV_Success}));
		const std::vector<std::pair<std::string, std::string>> After = IngestRequests(Running);
		// One request from the first ingest and one from this call, so none of the refused calls
		// sent anything.
		ASSERT_EQ(After.size(), 2u);
		EXPECT_NE(After[1].first.find(R"("stats":[{"playerId":")" + UserText(User) + R"(","stats":[]}])"), std::string::npos) << After[1].first;
		StopPlatform(Running);
	});
}

TEST(StatsAgainstEmulator, OnAServerAnIngestForAnyPlayerGoesOutWithTheClientToken)
{
	EXPECT_SCENARIO([] {
		// The true argument starts the platform as a server. StartStatsPlatform isn't used here,
		// so its resets are repeated, and the aggregation of "kills" is set below.
		FEmulatorPlatform Running = StartConnectPlatform(std::string(), true);
		Achievements(Running, "reset");
		ServiceCall(Running, "statsingest/reset");
		// The emulator maps an outside account to a product user id, giving a player that exists
		// for the service but never logs in on this platform.
		const std::string Player = JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":"served-player"})"), u"user");
		const QNV_ProductUserId Target = QNV_ProductUserId_FromString(Player.c_str());
		Achievements(Running, "aggregation", R"({"stat":"kills","aggregation":"SUM"})");
		const QNV_Stats_IngestData Entries[] = {{1, "kills", 4}};
		// No local user and a target of the caller's choice: a client platform refuses a target
		// other than its local user, a server accepts it. With no player's token to use, the
		// request must go out with the client's.
		const QNV_Stats_IngestStatOptions Options = {2, nullptr, Entries, 1, Target};
		const FCompleted Done = Ingest(Running, Options);
		EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Done.LocalUserId, nullptr);
		EXPECT_EQ(Done.TargetUserId, Target);
		const std::vector<std::pair<std::string, std::string>> Sent = IngestRequests(Running);
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].second.rfind("client:", 0), 0u) << Sent[0].second;
		EXPECT_NE(Sent[0].first.find(R"("playerId":")" + Player + "\""), std::string::npos);

		// Version 1 with no local user passes the checks too: its player is the empty text.
		const QNV_Stats_IngestStatOptions Anonymous = {1, nullptr, Entries, 1, nullptr};
		EXPECT_EQ(Ingest(Running, Anonymous).Results, std::vector<QNV_EResult>({QNV_Success}));
		const std::vector<std::pair<std::string, std::string>> Both = IngestRequests(Running);
		ASSERT_EQ(Both.size(), 2u);
		EXPECT_NE(Both[1].first.find(R"("stats":[{"playerId":"","stats":[{"statName":"kills","ingestAmount":4}]}])"), std::string::npos)
			<< Both[1].first;

		// And its query of that player, with no local user, too.
		const QNV_Stats_QueryStatsOptions ReadAll = {2, nullptr, -1, -1, nullptr, 0, Target};
		EXPECT_EQ(Query(Running, ReadAll).Results, std::vector<QNV_EResult>({QNV_Success}));
		// 4 and not 8: the anonymous ingest carried an empty player id, so its amount was not
		// added to this player.
		EXPECT_EQ(Cached(Running, Target), std::vector<std::string>({"kills=4"}));
		StopPlatform(Running);
	});
}

// A retried request: the ingest's caller hears QNV_OperationWillRetry before the result; the
// query's caller hears only the result, the retry being logged.
TEST(StatsAgainstEmulator, RetriesReachTheIngestCallerButOnlyTheQuerysLog)
{
	EXPECT_SCENARIO([] {
		// Makes a 503 retryable for the stats client. Both halves of the test depend on it.
		FEmulatorPlatform Running = StartStatsPlatform(RetryOn503("StatsClient"));
		const QNV_ProductUserId User = LogIn(Running, "retried");
		// A single scripted answer: the first POST gets the 503 and the retry falls through to the
		// real service, which then records one request.
		Script(Running, "POST", "/statsingest/v1/deployment-1/stats", R"([{"status":503,"body":"busy"}])");
		const QNV_Stats_IngestData Entries[] = {{1, "kills", 1}};
		const QNV_Stats_IngestStatOptions Options = {2, User, Entries, 1, User};
		EXPECT_EQ(Ingest(Running, Options).Results, std::vector<QNV_EResult>({QNV_OperationWillRetry, QNV_Success}));
		EXPECT_EQ(IngestRequests(Running).size(), 1u) << "the 503 was scripted, the retry reached the service";

		FCapturedLogLines Log;
		Script(Running, "GET", std::string(StatsGetRoute) + "{puid}", R"([{"status":503,"body":"busy"}])");
		const QNV_Stats_QueryStatsOptions Read = {2, User, -1, -1, nullptr, 0, User};
		// OnQuery would have stored a retry notice, so a list holding only QNV_Success shows that
		// none was delivered. The warning checked next is the sign that the 503 did happen.
		EXPECT_EQ(Query(Running, Read).Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVStats: Warning: Failed to get player stats. Error=")) << Log.Text();
		EXPECT_EQ(Cached(Running, User), std::vector<std::string>({"kills=1"}));
		StopPlatform(Running);
	});
}

// The bulk read leaderboard user scores run: its body, its user's token, and the answer read into
// the player keys' stats (an invalid handle travels as an empty key).
TEST(StatsAgainstEmulator, TheBulkTaskSendsItsBodyAndReadsEveryPlayer)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartStatsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "bulk");
		Increment(Running, User, "best", 3);
		Increment(Running, User, "best", 8);
		TArray<QNV_ProductUserId> Users;
		Users.Add(User);
		Users.Add(nullptr);
		TArray<FString> Names;
		Names.Add(FString(u"best"));
		Names.Add(FString(u"kills"));
		// The start is given in ticks and the end left unset, so the body must hold "startTime"
		// and no "endTime".
		const TMaybe<int64> Start = DateTimeFromUnixSeconds(static_cast<int64>(std::time(nullptr)) - 3600).GetTicks();
		std::vector<QNV_EResult> Results;
		std::vector<std::string> Read;
		const TStrongPtr<IPlatformInterface> Platform(Running.Platform);
		// The task is built directly, with no C function in front of it. Its completion writes to
		// Results and Read by reference, so both are declared before it and the test ticks until a
		// result is in.
		const TStrongPtr<FStatsQueryBulkStatsTask> Task = MakeBackendTask<FStatsQueryBulkStatsTask>(Platform, Users, Names, Start,
			TMaybe<int64>(), FStatsQueryBulkStatsTask::FCompletion([&](const FStatsQueryBulkPlayerStatsRequest::FHolder& Holder) {
				Results.push_back(Holder.GetResultCode());
				// The model is checked before use, so a failed request still records its code and
				// the test fails on the comparison instead of a null pointer.
				if (const auto* Model = Holder.GetModel())
				{
					for (const auto& Player : Model->Stats)
					{
						std::string Line = "[" + Utf8Of(Player.Key) + "]";
						for (const auto& Stat : Player.Value)
						{
							Line += " " + Utf8Of(Stat.StatName) + "=" + std::to_string(Stat.Value);
						}
						Read.push_back(Line);
					}
				}
			}));
		// Queued under User's login, which is what puts that user's token in the Authorization
		// header checked at the end.
		TaskManagerOf(Platform)->AddProductUserAuthTask(User, Task);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Results.empty(); }, 20.0));
		EXPECT_EQ(Results, std::vector<QNV_EResult>({QNV_Success}));
		std::sort(Read.begin(), Read.end());
		EXPECT_EQ(Read, std::vector<std::string>({"[]", "[" + UserText(User) + "] best=8"}));
		const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/statsachievements/v1/deployment-1/stats");
		ASSERT_EQ(Logged.size(), 1u);
		EXPECT_EQ(Logged[0].Method, "POST");
		EXPECT_EQ(Logged[0].Body, R"({"puids":[")" + UserText(User) + R"(",""],"stats":["best","kills"],"startTime":")"
			+ Utf8Of(BackendDateTimeText(Start.Get())) + R"("})");
		EXPECT_EQ(Logged[0].Header("Content-Type"), "application/json");
		EXPECT_EQ(Logged[0].Header("Accept"), "application/json");
		EXPECT_EQ(Logged[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, User));
		StopPlatform(Running);
	});
}

// ClientData is the test's list of strings. push_back builds a std::string from the id, so the
// text stays valid after the callback returns.
void QNV_CALL OnUnlockV2(const QNV_Achievements_OnAchievementsUnlockedCallbackV2Info* Info)
{
	static_cast<std::vector<std::string>*>(Info->ClientData)->push_back(Info->AchievementId);
}

// The chain's first half: an ingest crossing a threshold, the query showing the new value, and the
// unlock's V2 notification.
TEST(StatsAgainstEmulator, AnIngestShowsInTheQueryAndUnlocksItsAchievement)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartStatsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "chain");
		FStompMessaging& Messaging = UserMessaging(Running);
		// The unlock is pushed over this subscription, so the ingest must wait until it is active
		// or the message could be missed. FindSubscription may find nothing at first, which is why
		// the pointer is tested before its state.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const TStrongPtr<FStompSubscription> Subscription = Messaging.FindSubscription(User);
			return Subscription && Subscription->GetState() == EStompSubscriptionState::Subscribed;
		}, 20.0));
		std::vector<std::string> Unlocked;
		const QNV_Achievements_AddNotifyAchievementsUnlockedV2Options Notify = {2};
		// Registered before the ingest, since the unlock may arrive at any tick after it. An id of
		// 0 would mean that the registration failed.
		ASSERT_NE(QNV_Achievements_AddNotifyAchievementsUnlockedV2(QNV_Platform_GetAchievementsInterface(Running.Handle), &Notify, &Unlocked,
					  &OnUnlockV2),
			0u);

		// 3 is exactly the threshold of "killer", so reaching it is enough to unlock and it need
		// not be exceeded.
		const QNV_Stats_IngestData Entries[] = {{1, "kills", 3}};
		const QNV_Stats_IngestStatOptions Options = {3, User, Entries, 1, User};
		EXPECT_EQ(Ingest(Running, Options).Results, std::vector<QNV_EResult>({QNV_Success}));
		const char* Names[] = {"kills"};
		const QNV_Stats_QueryStatsOptions Read = {3, User, -1, -1, Names, 1, User};
		EXPECT_EQ(Query(Running, Read).Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Cached(Running, User), std::vector<std::string>({"kills=3"}));
		// The push travels separately from the ingest's and the query's answers and may come after
		// both, so it gets its own wait.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Unlocked.empty(); }, 20.0));
		EXPECT_EQ(Unlocked, std::vector<std::string>({"killer"}));
		StopPlatform(Running);
	});
}
} // namespace

// A window that starts after it ends passes the library's checks (only equal times are refused
// there); the service refuses it and the game hears QNV_InvalidRequest, its cache untouched.
TEST(StatsAgainstEmulator, AWindowStartingAfterItsEndIsRefusedByTheService)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartStatsPlatform();
		const QNV_ProductUserId Player = LogIn(Running, "player");
		Increment(Running, Player, "kills", 2);
		const char* Names[] = {"kills"};
		const QNV_Stats_QueryStatsOptions Reversed = {2, Player, 2000000000, 1000000000, Names, 1, Player};
		EXPECT_EQ(Query(Running, Reversed).Results, std::vector<QNV_EResult>({QNV_InvalidRequest}));
		const QNV_Stats_GetStatCountOptions Count = {1, Player};
		// The service holds "kills" as 2, but the refused query was the first one for this player,
		// so nothing has been cached yet.
		EXPECT_EQ(QNV_Stats_GetStatsCount(StatsOf(Running), &Count), 0u);
		// The same two times in the right order succeed, which pins the refusal on their order and
		// not on the values.
		const QNV_Stats_QueryStatsOptions Ordered = {2, Player, 1000000000, 2000000000, Names, 1, Player};
		EXPECT_EQ(Query(Running, Ordered).Results, std::vector<QNV_EResult>({QNV_Success}));
		StopPlatform(Running);
	});
}
