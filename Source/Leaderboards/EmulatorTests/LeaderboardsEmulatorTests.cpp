// Leaderboards through the C interface against the emulator, a product user logged in through
// Connect: definitions with their query texts, tokens and a malformed answer that keeps the cache;
// ranks with the players' display names from the emulator's Connect accounts, an invalid player
// using up its rank, and an id that travels as one path segment; user scores cut into bulk reads
// by the configured limits, at most three in flight, a failed read's code beside the others'
// scores, and a throttle below the read count; the chain from a stat's ingestion to its rank and
// score; ranks on a platform without the Connect component; the product document's limits; and
// no token or body in any line. One scenario per process.
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "Leaderboards/LeaderboardsClient.h"
#include "qnv_leaderboards.h"
#include "qnv_logging.h"
#include "qnv_stats.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
// Asks the platform for the interface handle on each use, so no helper keeps a handle beyond
// StopPlatform.
QNV_HLeaderboards LeaderboardsOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetLeaderboardsInterface(Running.Handle);
}

// Resets first, because the tests expect exact counts. "fastest" gives its aggregation in lower
// case and an end time with half a second, which the definitions test reads back as aggregation 3
// and a whole second.
void SeedLeaderboards(const FEmulatorPlatform& Running)
{
	ServiceCall(Running, "leaderboards/reset");
	ServiceCall(Running, "leaderboards/seed",
		R"({"deployment":"deployment-1","leaderboards":[)"
		R"({"name":"weekly","rankBy":{"stat":"score","aggregation":"MAX"},"start":"2026-01-01T00:00:00Z","end":"2026-01-08T00:00:00Z"},)"
		R"({"name":"fastest","rankBy":{"stat":"time","aggregation":"latest"},"start":"2026-02-01T00:00:00Z","end":"2026-03-01T00:00:00.5Z"}]})");
}

// The library's own components with Settings in the settings file and ProductSections (a JSON
// object of sections, "" for none) as the product document's "client".
FEmulatorPlatform StartLeaderboardsPlatform(const std::string& Settings = std::string(), const std::string& ProductSections = std::string())
{
	// This reset needs no platform and comes before the login platform starts. The seeding goes
	// through Running and so has to come after.
	EmulatorControl("service/qnvauth/reset");
	FEmulatorPlatform Running = StartLoginPlatform(Settings, ProductSections);
	SeedLeaderboards(Running);
	return Running;
}

// Neither a token the emulator issued nor a piece of a request or answer body shows in a line.
void ExpectNoTokenOrBodyLogged(const FCapturedLogLines& Lines, const FEmulatorPlatform& Running, const std::vector<std::string>& BodyPieces)
{
	const std::string Text = Lines.Text();
	for (const std::string& Token : IssuedTokens(Running))
	{
		// The message says only that a token was found, so a failing test doesn't print the token
		// itself.
		EXPECT_EQ(Text.find(Token), std::string::npos) << "an issued token";
	}
	for (const std::string& Piece : BodyPieces)
	{
		EXPECT_EQ(Text.find(Piece), std::string::npos) << Piece;
	}
}

// RunId in the name keeps the users of separate runs apart. A failed login is reported but doesn't
// stop the scenario, so the returned user is only good if the expectation held.
QNV_ProductUserId LogIn(const FEmulatorPlatform& Running, const std::string& Name)
{
	const FConnectRecorder Login = LogInProductUser(Running, Name + "-" + RunId());
	EXPECT_EQ(Login.Result, QNV_Success);
	return Login.User;
}

// Collects every code a query's callback delivers. Tests compare the whole vector with one
// expected code, which also proves that the callback ran exactly once. Its address is passed as
// ClientData, so it has to outlive the query.
struct FCompleted
{
	std::vector<QNV_EResult> Results;
};

void QNV_CALL OnDefinitions(const QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallbackInfo* Info)
{
	static_cast<FCompleted*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}

// Each query has its own callback info type and therefore its own function, though all of them do
// the same with the code.
void QNV_CALL OnRanks(const QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallbackInfo* Info)
{
	static_cast<FCompleted*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}

// QNV_OperationWillRetry announces another callback, so a query is finished only when its latest
// code is something else. No code at all also means unfinished.
bool Final(const FCompleted& Done)
{
	return !Done.Results.empty() && Done.Results.back() != QNV_OperationWillRetry;
}

// Starts the query and ticks the platform until its final code is in. Done is a local whose
// address the library holds, so waiting here is what allows it to be returned.
FCompleted QueryDefinitions(const FEmulatorPlatform& Running, const QNV_Leaderboards_QueryLeaderboardDefinitionsOptions& Options)
{
	FCompleted Done;
	QNV_Leaderboards_QueryLeaderboardDefinitions(LeaderboardsOf(Running), &Options, &Done, &OnDefinitions);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Final(Done); }, 20.0));
	return Done;
}

// Works like QueryDefinitions, for the ranks of one leaderboard. Tests that need to see whether a
// refusal came inside the call start the query themselves, since this helper always goes on to
// tick.
FCompleted QueryRanks(const FEmulatorPlatform& Running, const char* Id, QNV_ProductUserId User, int32_t Version = 2)
{
	const QNV_Leaderboards_QueryLeaderboardRanksOptions Options = {Version, Id, User};
	FCompleted Done;
	QNV_Leaderboards_QueryLeaderboardRanks(LeaderboardsOf(Running), &Options, &Done, &OnRanks);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Final(Done); }, 20.0));
	return Done;
}

uint32_t DefinitionCount(const FEmulatorPlatform& Running)
{
	const QNV_Leaderboards_GetLeaderboardDefinitionCountOptions Options = {1};
	return QNV_Leaderboards_GetLeaderboardDefinitionCount(LeaderboardsOf(Running), &Options);
}

// "id stat aggregation start end" of a copy, or "(code)".
std::string DefinitionById(const FEmulatorPlatform& Running, const char* Id)
{
	const QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions Options = {1, Id};
	QNV_Leaderboards_Definition* Copy = nullptr;
	const QNV_EResult Result = QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardId(LeaderboardsOf(Running), &Options, &Copy);
	if (Result != QNV_Success)
	{
		return "(" + std::to_string(Result) + ")";
	}
	// The text is built before the release, because the names are read through pointers in the
	// copy.
	const std::string Text = std::string(Copy->LeaderboardId) + " " + Copy->StatName + " " + std::to_string(Copy->Aggregation) + " "
		+ std::to_string(Copy->StartTime) + " " + std::to_string(Copy->EndTime);
	QNV_Leaderboards_Definition_Release(Copy);
	return Text;
}

// "rank score name" of the record at Index copied with Version; "(null)" for a copy without a name.
std::string RecordAt(const FEmulatorPlatform& Running, uint32_t Index, int32_t Version, QNV_ProductUserId* OutUser = nullptr)
{
	// Version decides what the copy contains: a version-2 copy has a display name, possibly empty,
	// and a version-1 copy has none. The text keeps these apart, as "1 1234 Ann" and "1 1234
	// (null)".
	const QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions Options = {Version, Index};
	QNV_Leaderboards_LeaderboardRecord* Copy = nullptr;
	const QNV_EResult Result = QNV_Leaderboards_CopyLeaderboardRecordByIndex(LeaderboardsOf(Running), &Options, &Copy);
	if (Result != QNV_Success)
	{
		return "(" + std::to_string(Result) + ")";
	}
	EXPECT_EQ(Copy->ApiVersion, Version);
	// The user id is taken out before the copy is released, and the tests go on using it
	// afterwards.
	if (OutUser)
	{
		*OutUser = Copy->UserId;
	}
	// A null name has to be caught here, since building a std::string from a null pointer is
	// undefined.
	const std::string Text = std::to_string(Copy->Rank) + " " + std::to_string(Copy->Score) + " "
		+ (Copy->UserDisplayName ? std::string(Copy->UserDisplayName) : std::string("(null)"));
	QNV_Leaderboards_LeaderboardRecord_Release(Copy);
	return Text;
}

TEST(LeaderboardsAgainstEmulator, DefinitionsCarryTheirWindowAndTokenAndAMalformedAnswerKeepsTheCache)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLeaderboardsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "definitions");
		// Drops the login's requests, so that the exact counts below cover only what the test
		// sends.
		ClearRequestLog(Running);
		// The most detailed level for every category, so the check for tokens and bodies covers
		// the lines that are most likely to hold them.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);

		FCompleted Refused;
		// The two -1 values leave the time window open on both sides. Version 3 is above the
		// range, and nothing is ticked before the check.
		const QNV_Leaderboards_QueryLeaderboardDefinitionsOptions Three = {3, -1, -1, User};
		QNV_Leaderboards_QueryLeaderboardDefinitions(LeaderboardsOf(Running), &Three, &Refused, &OnDefinitions);
		EXPECT_EQ(Refused.Results, std::vector<QNV_EResult>{QNV_IncompatibleVersion}) << "refused inside the call";

		EXPECT_EQ(QueryDefinitions(Running, {2, -1, -1, User}).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(DefinitionCount(Running), 2u);
		// The window comes back as Unix seconds: 1767225600 is 2026-01-01, and 604800 seconds, or
		// seven days, later is 1767830400.
		EXPECT_EQ(DefinitionById(Running, "WEEKLY"), "weekly score 1 1767225600 1767830400") << "ids compare ignoring case";
		EXPECT_EQ(DefinitionById(Running, "fastest"), "fastest time 3 1769904000 1772323200") << "half a second truncates";
		EXPECT_EQ(DefinitionById(Running, "none"), "(" + std::to_string(QNV_NotFound) + ")");

		// Version 1: no user, the warning, the client's token; only the end time travels.
		FCapturedLogLines Lines;
		// The end time equals the end of weekly. The backend is asked for leaderboards ending
		// after it, so weekly drops out, fastest stays, and the new answer replaces the two cached
		// definitions.
		EXPECT_EQ(QueryDefinitions(Running, {1, -1, 1767830400, User}).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_TRUE(Lines.HasLineContaining("Please upgrade to the latest API for QNV_Leaderboards_QueryLeaderboardDefinitions which requires a valid "
								   "LocalUserId."));
		EXPECT_EQ(DefinitionCount(Running), 1u) << "weekly does not end after its own end";

		const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/leaderboards/");
		// Three queries were made but two requests sent: the version-3 call never reached the
		// backend.
		ASSERT_EQ(Logged.size(), 2u);
		EXPECT_EQ(Logged[0].Method, "GET");
		EXPECT_EQ(Logged[0].Path, "/leaderboards/v1/deployment-1/definitions/leaderboards");
		EXPECT_EQ(Logged[0].Query, "") << "no time, no query string";
		EXPECT_EQ(Logged[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, User));
		// The end time travels as an ISO time with milliseconds, its colons percent-encoded. The
		// unset start time adds no parameter.
		EXPECT_EQ(Logged[1].Query, "endsAfter=2026-01-08T00%3A00%3A00.000Z");
		EXPECT_NE(Logged[1].Header("Authorization"), Logged[0].Header("Authorization")) << "the client's token";
		EXPECT_EQ(Logged[0].Header("Accept"), "application/json");

		// One leaderboard without "end" fails the whole answer and leaves the cache as it was.
		Script(Running, "GET", "/leaderboards/v1/{deployment}/definitions/leaderboards",
			R"([{"status": 200, "json": {"leaderboards": [{"name": "x", "rankBy": {"stat": "s", "aggregation": "SUM"},)"
			R"( "start": "2026-01-01T00:00:00Z"}]}}])");
		// The cache still holds the single definition from the version-1 query: x was not added,
		// and fastest was not cleared to make room for an answer that failed.
		EXPECT_EQ(QueryDefinitions(Running, {2, -1, -1, User}).Results, std::vector<QNV_EResult>{QNV_UnrecognizedResponse});
		EXPECT_EQ(DefinitionCount(Running), 1u);
		EXPECT_EQ(DefinitionById(Running, "fastest"), "fastest time 3 1769904000 1772323200");
		EXPECT_FALSE(Lines.HasLineContaining(AccessTokenOf(Running, User))) << "no line holds a token";
		ExpectNoTokenOrBodyLogged(Lines, Running, {"\"rankBy\""});
		StopPlatform(Running);
	});
}

TEST(LeaderboardsAgainstEmulator, RanksCarryTheDisplayNamesConnectHoldsAndAnInvalidPlayerUsesUpItsRank)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLeaderboardsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "ranks");
		const std::string Ann = "ann-" + RunId();
		const std::string Bob = "bob-" + RunId();
		// Ann has two linked accounts with different names. The psn one logged in last, in June
		// against January, so its name is the one expected. Bob's only account has no display
		// name.
		QnvAuth(Running, "accounts",
			R"({"user":")" + Ann + R"(","accounts":[{"accountId":"s-ann","identityProviderId":"steam","displayName":"Old Ann",)"
				R"("lastLogin":"2026-01-01T00:00:00Z"},{"accountId":"p-ann","identityProviderId":"psn","displayName":"Ann",)"
				R"("lastLogin":"2026-06-01T00:00:00Z"}]})");
		QnvAuth(Running, "accounts", R"({"user":")" + Bob + R"(","accounts":[{"accountId":"s-bob","identityProviderId":"steam"}]})");
		// The players are sent out of order, and their values are a boolean, an integer and a
		// fraction. By value, Ann's 1234.9 comes first, the empty id's 7 second and Bob's true,
		// counted as 1, third. The score drops the fraction and becomes 1234.
		ServiceCall(Running, "leaderboards/players",
			R"({"deployment":"deployment-1","name":"weekly","players":[{"playerId":")" + Bob
				+ R"(","value":true},{"playerId":"","value":7},{"playerId":")" + Ann + R"(","value":1234.9}]})");
		ClearRequestLog(Running);
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;

		EXPECT_EQ(QueryRanks(Running, "weekly", User).Results, std::vector<QNV_EResult>{QNV_Success});
		const QNV_Leaderboards_GetLeaderboardRecordCountOptions Count = {1};
		// The player with the empty id is not cached, so the indexes run 0 and 1 while the ranks
		// are 1 and 3. Code that takes index + 1 for the rank would be wrong here.
		EXPECT_EQ(QNV_Leaderboards_GetLeaderboardRecordCount(LeaderboardsOf(Running), &Count), 2u);
		QNV_ProductUserId First = nullptr;
		EXPECT_EQ(RecordAt(Running, 0, 2, &First), "1 1234 Ann") << "the latest login's name";
		EXPECT_EQ(UserText(First), Ann);
		EXPECT_EQ(RecordAt(Running, 1, 2), "3 1 ") << "rank 2 was the empty id; true scores 1; no name is an empty text";
		EXPECT_EQ(RecordAt(Running, 0, 1), "1 1234 (null)") << "a version-1 copy has no name";
		EXPECT_EQ(RecordAt(Running, 2, 2), "(" + std::to_string(QNV_NotFound) + ")");

		// The same record is also found by its user, using the id that the copy by index returned.
		const QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions ByUser = {2, First};
		QNV_Leaderboards_LeaderboardRecord* Copy = nullptr;
		ASSERT_EQ(QNV_Leaderboards_CopyLeaderboardRecordByUserId(LeaderboardsOf(Running), &ByUser, &Copy), QNV_Success);
		EXPECT_EQ(Copy->Rank, 1u);
		QNV_Leaderboards_LeaderboardRecord_Release(Copy);

		const std::vector<FLoggedRequest> Ranks = LoggedRequests(Running, "/leaderboards/");
		ASSERT_EQ(Ranks.size(), 1u);
		EXPECT_EQ(Ranks[0].Path, "/leaderboards/v1/deployment-1/leaderboards/weekly");
		EXPECT_EQ(Ranks[0].Query, "");
		EXPECT_EQ(Ranks[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, User));
		const std::vector<FLoggedRequest> Everything = LoggedRequests(Running, "/");
		// The names come from a second request, which goes to Connect and not to the leaderboards
		// service. Both ranked players are in its body.
		const FLoggedRequest* Search = LastRequest(Everything, "POST", "/user/v8/product-users/search");
		ASSERT_NE(Search, nullptr) << "Connect's product-user search for the ranked ids";
		EXPECT_NE(Search->Body.find(Ann), std::string::npos);
		EXPECT_NE(Search->Body.find(Bob), std::string::npos);
		EXPECT_NE(Search->Header("Authorization"), "Bearer " + AccessTokenOf(Running, User)) << "searched with the client's token";
		// The whole body of the search is one of the pieces looked for, next to member names that
		// would show up if an answer were logged.
		ExpectNoTokenOrBodyLogged(Lines, Running, {Search->Body, "\"playerId\"", "\"displayName\""});
		StopPlatform(Running);
	});
}

TEST(LeaderboardsAgainstEmulator, AnIdIsOnePathSegmentAndRefusalsCompleteInsideTheCall)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLeaderboardsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "segments");
		ClearRequestLog(Running);

		// A null Path means that no request may leave the client for this case.
		struct FCase
		{
			const char* Id;
			int32_t Version;
			QNV_EResult Expected;
			const char* Path;
		};
		// Slashes and question marks in an id are escaped, so it can't reach another route.
		// Unescaped, "../definitions/leaderboards" would resolve to
		// /leaderboards/v1/deployment-1/definitions/leaderboards. A bare ".." has nothing to
		// escape and would still be removed as a dot segment, so it is refused along with the
		// empty and null ids.
		const FCase Cases[] = {
			{"a/b", 2, QNV_NotFound, "/leaderboards/v1/deployment-1/leaderboards/a%2Fb"},
			{"../definitions/leaderboards", 2, QNV_NotFound,
				"/leaderboards/v1/deployment-1/leaderboards/..%2Fdefinitions%2Fleaderboards"},
			{"a?b", 2, QNV_NotFound, "/leaderboards/v1/deployment-1/leaderboards/a%3Fb"},
			{"..", 2, QNV_InvalidParameters, nullptr},
			{"", 2, QNV_InvalidParameters, nullptr},
			{nullptr, 2, QNV_InvalidParameters, nullptr},
			{"weekly", 3, QNV_IncompatibleVersion, nullptr},
			{"weekly", 0, QNV_IncompatibleVersion, nullptr},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Id ? Case.Id : "(null)");
			// Cleared for each case, because each expects either exactly one request or none.
			ClearRequestLog(Running);
			const QNV_Leaderboards_QueryLeaderboardRanksOptions Options = {Case.Version, Case.Id, User};
			FCompleted Done;
			QNV_Leaderboards_QueryLeaderboardRanks(LeaderboardsOf(Running), &Options, &Done, &OnRanks);
			// Of the cases without a path, this branch picks the version refusals and checks them
			// before any tick. The InvalidParameters cases go on to the wait below, which accepts
			// a code however early it came.
			if (!Case.Path && Case.Expected != QNV_InvalidParameters)
			{
				EXPECT_EQ(Done.Results, std::vector<QNV_EResult>{Case.Expected}) << "inside the call";
				continue;
			}
			EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Final(Done); }, 20.0));
			EXPECT_EQ(Done.Results, std::vector<QNV_EResult>{Case.Expected});
			const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/leaderboards/");
			if (Case.Path)
			{
				ASSERT_EQ(Logged.size(), 1u);
				EXPECT_EQ(Logged[0].Path, Case.Path);
			}
			else
			{
				EXPECT_TRUE(Logged.empty());
			}
		}
		StopPlatform(Running);
	});
}

void QNV_CALL OnUserScores(const QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallbackInfo* Info)
{
	static_cast<FCompleted*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}

// Only starts the query, unlike QueryRanks. Done belongs to the caller, who has to keep it until
// the final code is in. Some callers pass Users and Stats as temporaries, so the array pointers in
// Options are good only during the call.
void QueryUserScores(const FEmulatorPlatform& Running, FCompleted& Done, QNV_ProductUserId Local, const std::vector<QNV_ProductUserId>& Users,
	const std::vector<QNV_Leaderboards_UserScoresQueryStatInfo>& Stats, int64_t Start = -1, int64_t End = -1)
{
	const QNV_Leaderboards_QueryLeaderboardUserScoresOptions Options = {2, Users.data(), static_cast<uint32_t>(Users.size()), Stats.data(),
		static_cast<uint32_t>(Stats.size()), Start, End, Local};
	QNV_Leaderboards_QueryLeaderboardUserScores(LeaderboardsOf(Running), &Options, &Done, &OnUserScores);
}

// "user=score ..." of the stat's cached scores, users as their texts.
std::string ScoresOf(const FEmulatorPlatform& Running, const char* StatName)
{
	// Walks the stat's scores in cached order, so the returned text also shows how they were
	// sorted. A stat with nothing cached has a count of 0 and gives an empty text.
	const QNV_Leaderboards_GetLeaderboardUserScoreCountOptions Count = {1, StatName};
	const uint32_t Total = QNV_Leaderboards_GetLeaderboardUserScoreCount(LeaderboardsOf(Running), &Count);
	std::string Text;
	for (uint32_t Index = 0; Index < Total; ++Index)
	{
		const QNV_Leaderboards_CopyLeaderboardUserScoreByIndexOptions Options = {1, Index, StatName};
		QNV_Leaderboards_LeaderboardUserScore* Copy = nullptr;
		if (QNV_Leaderboards_CopyLeaderboardUserScoreByIndex(LeaderboardsOf(Running), &Options, &Copy) != QNV_Success)
		{
			return "(copy failed)";
		}
		Text += (Index ? " " : "") + UserText(Copy->UserId) + "=" + std::to_string(Copy->Score);
		QNV_Leaderboards_LeaderboardUserScore_Release(Copy);
	}
	return Text;
}

// Two users and one stat per read make small queries split into several reads. The limiter allows
// five messages in 600 seconds, a window long enough that a scenario doesn't get its allowance
// back while it runs. Each query that uses these settings needs four reads, so one fits and a
// second doesn't.
constexpr const char* SmallChunks = "[LeaderboardsClient]\nMaxUserScoresQueryUserIds=2\nMaxUserScoresQueryStats=1\n"
									"[RateLimiter.LeaderboardsClient]\nMessageCount=5\nTimeIntervalInSeconds=600\n";

TEST(LeaderboardsAgainstEmulator, UserScoresAreReadInChunksOfTheLimitsAndSortedByEachStatsAggregation)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLeaderboardsPlatform(SmallChunks);
		const QNV_ProductUserId Local = LogIn(Running, "scores");
		// Stats live in another service than leaderboards, so the reset in SeedLeaderboards
		// doesn't cover them.
		ServiceCall(Running, "statsachievements/reset");
		ServiceCall(Running, "statsachievements/aggregation", R"({"stat":"best","aggregation":"MAX"})");
		const std::string A = "sa-" + RunId(), B = "sb-" + RunId(), C = "sc-" + RunId();
		// "kills" has no aggregation set and adds up, so A gets 3 + 4 = 7. "best" keeps the
		// maximum, but has one value per player here.
		const std::pair<std::string, std::pair<const char*, int>> Increments[] = {
			{A, {"kills", 3}}, {A, {"kills", 4}}, {B, {"kills", 9}}, {C, {"kills", 1}}, {A, {"best", 10}}, {B, {"best", 30}}, {C, {"best", 20}}};
		for (const auto& [Player, Increment] : Increments)
		{
			ServiceCall(Running, "statsachievements/increment",
				R"({"player":")" + Player + R"(","stat":")" + Increment.first + R"(","amount":)" + std::to_string(Increment.second) + "}");
		}
		ClearRequestLog(Running);
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;

		// These players never log in; their ids are made from the texts the increments used. Only
		// Local needs a token, and every read is sent with it.
		const std::vector<QNV_ProductUserId> Users = {QNV_ProductUserId_FromString(A.c_str()), QNV_ProductUserId_FromString(B.c_str()),
			QNV_ProductUserId_FromString(C.c_str())};
		// "best" asks for aggregation 7, which sorts as Min.
		const std::vector<QNV_Leaderboards_UserScoresQueryStatInfo> Stats = {{1, "kills", QNV_LeaderboardAggregation_Sum}, {1, "best", 7}};
		// Refusals complete inside the call and send nothing.
		const QNV_Leaderboards_QueryLeaderboardUserScoresOptions Refusals[] = {
			{2, nullptr, 3, Stats.data(), 2, -1, -1, Local},
			{2, Users.data(), 0, Stats.data(), 2, -1, -1, Local},
			{2, Users.data(), 3, nullptr, 2, -1, -1, Local},
			{2, Users.data(), 3, Stats.data(), 0, -1, -1, Local},
			{3, Users.data(), 3, Stats.data(), 2, -1, -1, Local},
		};
		FCompleted Refused;
		// All five calls report into the same vector and nothing is ticked between them, so the
		// codes must come in the order of the array and from inside the calls.
		for (const QNV_Leaderboards_QueryLeaderboardUserScoresOptions& Options : Refusals)
		{
			QNV_Leaderboards_QueryLeaderboardUserScores(LeaderboardsOf(Running), &Options, &Refused, &OnUserScores);
		}
		EXPECT_EQ(Refused.Results, (std::vector<QNV_EResult>{QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters,
									   QNV_InvalidParameters, QNV_IncompatibleVersion}));
		EXPECT_TRUE(LoggedRequests(Running, "/statsachievements/").empty());

		FCompleted Done;
		// Three users at two per read make the groups {A, B} and {C}; each group is asked once for
		// "kills" and once for "best", which gives four reads.
		QueryUserScores(Running, Done, Local, Users, Stats);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Final(Done); }, 20.0));
		EXPECT_EQ(Done.Results, std::vector<QNV_EResult>{QNV_Success});
		// Sum sorts from the highest score down. The stat is asked for as "KILLS" to show that its
		// name is matched ignoring case.
		EXPECT_EQ(ScoresOf(Running, "KILLS"), B + "=9 " + A + "=7 " + C + "=1");
		// The order follows the aggregation in the query and not the backend's: the service keeps
		// the maximum for "best", yet the lowest score comes first.
		EXPECT_EQ(ScoresOf(Running, "best"), A + "=10 " + C + "=20 " + B + "=30");
		EXPECT_EQ(ScoresOf(Running, "deaths"), "") << "a stat the backend did not return";

		std::vector<std::string> Bodies;
		for (const FLoggedRequest& Request : LoggedRequests(Running, "/statsachievements/"))
		{
			EXPECT_EQ(Request.Method + " " + Request.Path, "POST /statsachievements/v1/deployment-1/stats");
			EXPECT_EQ(Request.Header("Authorization"), "Bearer " + AccessTokenOf(Running, Local));
			Bodies.push_back(Request.Body);
		}
		// Several reads run at once and may arrive in any order, so both lists are sorted before
		// they are compared. Expected has to be sorted in code too, because its ids contain the
		// run's own id.
		std::sort(Bodies.begin(), Bodies.end());
		std::vector<std::string> Expected = {R"({"puids":[")" + A + R"(",")" + B + R"("],"stats":["kills"]})",
			R"({"puids":[")" + A + R"(",")" + B + R"("],"stats":["best"]})", R"({"puids":[")" + C + R"("],"stats":["kills"]})",
			R"({"puids":[")" + C + R"("],"stats":["best"]})"};
		std::sort(Expected.begin(), Expected.end());
		EXPECT_EQ(Bodies, Expected) << "users 0-1 and 2, each with stat 0 and stat 1";

		// Four more reads would pass the five the limiter allows: refused inside the call, nothing sent.
		ClearRequestLog(Running);
		// The first query used four of the five messages. One is left, but the query is refused as
		// a whole instead of sending the one read that would still fit.
		FCompleted Throttled;
		QueryUserScores(Running, Throttled, Local, Users, Stats);
		EXPECT_EQ(Throttled.Results, std::vector<QNV_EResult>{QNV_TooManyRequests});
		EXPECT_TRUE(LoggedRequests(Running, "/statsachievements/").empty());
		EXPECT_EQ(ScoresOf(Running, "best"), A + "=10 " + C + "=20 " + B + "=30") << "the cache stays";
		ExpectNoTokenOrBodyLogged(Lines, Running, {"\"puids\"", "\"statName\""});
		StopPlatform(Running);
	});
}

TEST(LeaderboardsAgainstEmulator, AFailedReadGivesItsCodeWhileTheOtherReadsAreCachedWithAtMostThreeInFlight)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLeaderboardsPlatform(SmallChunks);
		const QNV_ProductUserId Local = LogIn(Running, "failed-read");
		ClearRequestLog(Running);
		// Every answer is held until three reads are in flight, however slowly the client starts
		// them, then for a moment more, in which a fourth would show.
		const auto Scores = [](const char* Player, int Value) {
			return R"({"status":200,"in_flight":3,"delay":0.3,"json":{"stats":{")" + std::string(Player)
				+ R"(":[{"statName":"kills","startDate":"2026-01-01T00:00:00Z","endDate":"2026-01-02T00:00:00Z","value":)"
				+ std::to_string(Value) + "}]}}}";
		};
		// The first read to arrive gets the 403 and the others one score each. The answers name
		// players p2 to p4 instead of the users asked for, so the result is the same whichever
		// read gets which answer.
		Script(Running, "POST", "/statsachievements/v1/{deployment}/stats",
			R"([{"status":403,"in_flight":3,"delay":0.3,"json":{"errorCode":"errors.com.zelkgames.common.forbidden","errorMessage":"no",)"
			R"("numericErrorCode":1023}},)" + Scores("p2", 2) + "," + Scores("p3", 3) + "," + Scores("p4", 4) + "]");
		std::vector<QNV_ProductUserId> Users;
		// Eight users at two per read and one stat make four reads, one more than may run at once.
		for (const char* Text : {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8"})
		{
			Users.push_back(QNV_ProductUserId_FromString(Text));
		}
		FCompleted Done;
		// Max sorts from the highest score down, which gives p4, p3, p2 below regardless of the
		// order in which the answers came.
		QueryUserScores(Running, Done, Local, Users, {{1, "kills", QNV_LeaderboardAggregation_Max}}, 1767225600, 1767830400);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Final(Done); }, 20.0));
		// Four reads still end in a single callback, and one failure among them decides its code.
		ASSERT_EQ(Done.Results.size(), 1u);
		EXPECT_NE(Done.Results[0], QNV_Success) << "the failed read's code";
		EXPECT_EQ(ScoresOf(Running, "kills"), "p4=4 p3=3 p2=2") << "the three other reads, merged";
		const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/statsachievements/");
		// Exactly four: the failure neither held back the remaining read nor caused the failed one
		// to be sent again.
		ASSERT_EQ(Logged.size(), 4u);
		for (const FLoggedRequest& Request : Logged)
		{
			EXPECT_NE(Request.Body.find(R"("startTime":"2026-01-01T00:00:00.000Z","endTime":"2026-01-08T00:00:00.000Z")"), std::string::npos)
				<< Request.Body << ": every read carries the window";
		}
		// The emulator reports the highest number of requests it held at once, and the text is
		// searched for the number. Finding 3 shows that the reads do overlap, and the missing 4
		// that the limit holds.
		const std::string Peaks = ControlCall(Running, "in-flight");
		EXPECT_NE(Peaks.find(": 3"), std::string::npos) << Peaks << ": three reads at once, never four";
		EXPECT_EQ(Peaks.find(": 4"), std::string::npos) << Peaks;
		StopPlatform(Running);
	});
}

void QNV_CALL OnIngested(const QNV_Stats_IngestStatCompleteCallbackInfo* Info)
{
	static_cast<FCompleted*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}

TEST(LeaderboardsAgainstEmulator, AnIngestedStatRanksThePlayerWithItsDisplayNameAndGivesItsScore)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLeaderboardsPlatform();
		ServiceCall(Running, "statsachievements/reset");
		ServiceCall(Running, "statsachievements/aggregation", R"({"stat":"kills","aggregation":"SUM"})");
		// The window runs from 2020 to 2099 so that a stat ingested at the time of the run falls
		// inside it.
		ServiceCall(Running, "leaderboards/seed",
			R"({"deployment":"deployment-1","leaderboards":[{"name":"chain","rankBy":{"stat":"kills","aggregation":"SUM"},)"
			R"("start":"2020-01-01T00:00:00Z","end":"2099-01-01T00:00:00Z"}]})");
		const QNV_ProductUserId User = LogIn(Running, "chain");
		// Done after the login, because the display name is attached to the id that the login
		// returned.
		QnvAuth(Running, "accounts",
			R"({"user":")" + UserText(User) + R"(","accounts":[{"accountId":"s-chain","identityProviderId":"steam","displayName":"Chained",)"
				R"("lastLogin":"2026-01-01T00:00:00Z"}]})");

		// The same stat twice in one call; both amounts have to count, giving the 7 that is
		// checked in the rank and in the score.
		const QNV_Stats_IngestData Data[] = {{1, "kills", 3}, {1, "kills", 4}};
		const QNV_Stats_IngestStatOptions Ingest = {3, User, Data, 2, User};
		FCompleted Ingested;
		QNV_Stats_IngestStat(QNV_Platform_GetStatsInterface(Running.Handle), &Ingest, &Ingested, &OnIngested);
		// The ranks are asked for only after the ingestion has completed; otherwise they could be
		// read before the stat is stored.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Final(Ingested); }, 20.0));
		ASSERT_EQ(Ingested.Results, std::vector<QNV_EResult>{QNV_Success});

		EXPECT_EQ(QueryRanks(Running, "chain", User).Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(RecordAt(Running, 0, 2), "1 7 Chained") << "ranked where the store's sum puts the player, with its name";
		EXPECT_EQ(RecordAt(Running, 0, 1), "1 7 (null)");

		FCompleted Scored;
		// The score is read from the stats service and not from the ranks cached above, so the
		// same 7 arrives by two separate paths.
		QueryUserScores(Running, Scored, User, {User}, {{1, "kills", QNV_LeaderboardAggregation_Sum}});
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Final(Scored); }, 20.0));
		EXPECT_EQ(Scored.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(ScoresOf(Running, "kills"), UserText(User) + "=7");
		StopPlatform(Running);
	});
}
// A platform whose Connect is the fakes' stand-in, not the library's component: the ranks are
// cached without names and the query ends in QNV_UnexpectedError with its warning.
TEST(LeaderboardsAgainstEmulator, WithoutTheConnectComponentRanksAreCachedWithoutNames)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		// Started directly and not through StartLeaderboardsPlatform, whose login platform has the
		// real Connect component. The definitions are therefore seeded by hand on the next line.
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"});
		SeedLeaderboards(Running);
		const std::string Local = "lone-" + RunId();
		const std::string Ann = "lone-ann-" + RunId();
		ServiceCall(Running, "leaderboards/players",
			R"({"deployment":"deployment-1","name":"weekly","players":[{"playerId":")" + Ann + R"(","value":20},{"playerId":")" + Local
				+ R"(","value":10}]})");
		const QNV_ProductUserId User = QNV_ProductUserId_FromString(Local.c_str());
		const std::string Token = JsonMember(ServiceCall(Running, "tokens/mint", R"({"kind":"user","deployment":"deployment-1","user":")" + Local + R"("})"), u"token");
		PlatformFakes::FFakeConnectClient* Stand = ComponentAs<PlatformFakes::FFakeConnectClient>(Running.Platform->GetConnect());
		ASSERT_NE(Stand, nullptr);
		const FString Access = FStringOf(Token);
		Stand->SetProductUser(User, *Access, 3600.0);
		ClearRequestLog(Running);
		FCapturedLogLines Lines;

		// The query reports an error although the ranks arrived and were cached. A caller that
		// stops at the code would miss records that can be read, as the checks below do.
		EXPECT_EQ(QueryRanks(Running, "weekly", User).Results, std::vector<QNV_EResult>{QNV_UnexpectedError});
		// Pins the number as well as the name, since programs built against a C interface have the
		// value compiled in.
		EXPECT_EQ(static_cast<uint32_t>(QNV_UnexpectedError), 0x7FFFFFFFu);
		EXPECT_TRUE(Lines.Contains("LogQNVLeaderboards: Warning: Failed to get Leaderboards ranking display names. Connect Interface Not Found"))
			<< Lines.Text();
		const QNV_Leaderboards_GetLeaderboardRecordCountOptions Count = {1};
		EXPECT_EQ(QNV_Leaderboards_GetLeaderboardRecordCount(LeaderboardsOf(Running), &Count), 2u);
		QNV_ProductUserId First = nullptr;
		// Even without any lookup, a version-2 copy gives an empty text for the name; the null
		// name below belongs to version 1.
		EXPECT_EQ(RecordAt(Running, 0, 2, &First), "1 20 ") << "cached, with no name";
		EXPECT_EQ(UserText(First), Ann);
		EXPECT_EQ(RecordAt(Running, 1, 1), "2 10 (null)");

		const std::vector<FLoggedRequest> Everything = LoggedRequests(Running, "/");
		const FLoggedRequest* Ranks = LastRequest(Everything, "GET", "/leaderboards/v1/deployment-1/leaderboards/weekly");
		ASSERT_NE(Ranks, nullptr);
		EXPECT_EQ(Ranks->Header("Authorization"), "Bearer " + Token);
		EXPECT_EQ(LastRequest(Everything, "POST", "/user/v8/product-users/search"), nullptr) << "no name lookup";
		ExpectNoTokenOrBodyLogged(Lines, Running, {"\"playerId\""});
		StopPlatform(Running);
	});
}

void QNV_CALL OnStatsQueried(const QNV_Stats_OnQueryStatsCompleteCallbackInfo* Info)
{
	static_cast<FCompleted*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}

// The product document's sections reach the stats and leaderboards limits after the components'
// Init has read the settings file: the name budget splits a stats query, the user-score limits cut
// the bulk reads.
TEST(LeaderboardsAgainstEmulator, LimitsFromTheProductDocumentApplyToStatsAndLeaderboards)
{
	EXPECT_SCENARIO([] {
		// The settings text is empty, so the limits checked below can only have come from the
		// product document.
		FEmulatorPlatform Running = StartLeaderboardsPlatform(std::string(),
			R"({"StatsClient":{"MaxQueryStatsStatNamesStrLength":12},)"
			R"("LeaderboardsClient":{"MaxUserScoresQueryUserIds":2,"MaxUserScoresQueryStats":1}})");
		const QNV_ProductUserId Local = LogIn(Running, "remote-limits");
		ClearRequestLog(Running);

		// "aaaa,bbbb" is 11 of the 12; "cccc" would make 18.
		const char* Names[] = {"aaaa", "bbbb", "cccc"};
		// Three names are asked for in one call; the split into requests is the client's own
		// doing.
		const QNV_Stats_QueryStatsOptions Query = {3, Local, -1, -1, Names, 3, Local};
		FCompleted Queried;
		QNV_Stats_QueryStats(QNV_Platform_GetStatsInterface(Running.Handle), &Query, &Queried, &OnStatsQueried);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Final(Queried); }, 20.0));
		// The two requests end in one callback with one code.
		EXPECT_EQ(Queried.Results, std::vector<QNV_EResult>{QNV_Success});
		std::vector<std::string> Gets;
		for (const FLoggedRequest& Request : LoggedRequests(Running, "/statsachievements/v1/deployment-1/stats/"))
		{
			Gets.push_back(Request.Query);
		}
		std::sort(Gets.begin(), Gets.end());
		// The budget counts the separator in its escaped form: 4 + 3 + 4 = 11 fits into 12, and
		// another "%2Ccccc" would add 7 and reach 18. The third name therefore travels alone.
		EXPECT_EQ(Gets, (std::vector<std::string>{"stats=aaaa%2Cbbbb", "stats=cccc"}));

		ClearRequestLog(Running);
		// Only the way the reads are cut matters here, so the ids are plain texts that were given
		// no scores.
		const std::vector<QNV_ProductUserId> Users = {QNV_ProductUserId_FromString("r1"), QNV_ProductUserId_FromString("r2"),
			QNV_ProductUserId_FromString("r3")};
		FCompleted Scored;
		// Three users at two per read and two stats at one per read again make four reads, this
		// time without any settings file entry.
		QueryUserScores(Running, Scored, Local, Users, {{1, "kills", QNV_LeaderboardAggregation_Sum}, {1, "best", QNV_LeaderboardAggregation_Max}});
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Final(Scored); }, 20.0));
		EXPECT_EQ(Scored.Results, std::vector<QNV_EResult>{QNV_Success});
		std::vector<std::string> Bodies;
		for (const FLoggedRequest& Request : LoggedRequests(Running, "/statsachievements/"))
		{
			Bodies.push_back(Request.Body);
		}
		std::sort(Bodies.begin(), Bodies.end());
		// The expected bodies are written in sorted order to match the sort above: "r1" before
		// "r3", and "best" before "kills" within each group.
		EXPECT_EQ(Bodies, (std::vector<std::string>{R"({"puids":["r1","r2"],"stats":["best"]})", R"({"puids":["r1","r2"],"stats":["kills"]})",
							  R"({"puids":["r3"],"stats":["best"]})", R"({"puids":["r3"],"stats":["kills"]})"}))
			<< "two users and one stat a read";
		StopPlatform(Running);
	});
}
} // namespace
