// Session searches against the emulator's session service, as one table: each search's request as
// the service logged it (route and filter body) and the sessions it found, by criteria, by id and
// by player, an answer holding a session of another deployment and one holding more sessions than
// asked for. One scenario per process.
#include "MessagingEmulatorSupport.h"
#include "ScenarioProcess.h"
#include "qnv_sessions.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// Find is given no client data below, so the plain C callback has nowhere else to leave its
// result. The vector is cleared before each search.
std::vector<QNV_EResult> GSearched;

void QNV_CALL OnSearched(const QNV_SessionSearch_FindCallbackInfo* Info)
{
	GSearched.push_back(Info->ResultCode);
}

// This player never logs in and exists only as text in the stored sessions and as the target of
// one search.
const std::string OtherPlayer = "00000000000000000000000000000d01";

// Total sets both counts, so a Total of 2 leaves 4 - 2 = 2 open slots, and it should stay within 0
// to 4. Players is separate raw JSON and need not match Total. The level is stored as "LEVEL_l",
// while the searches name it "LEVEL" and expect the suffix to be added.
std::string SearchedSession(const std::string& Id, int Total, int Level, const std::string& Players, bool bAdvertised = true,
	const std::string& Deployment = "deployment-1")
{
	const std::string Advertised = bAdvertised ? "true" : "false";
	return R"({"deployment":")" + Deployment + R"(","id":")" + Id + R"(","bucket":"mode:1","settings":{"maxPublicPlayers":4,)"
		R"("allowInvites":true,"shouldAdvertise":)" + Advertised + R"(,"allowReadById":true,"allowJoinViaPresence":true,)"
		R"("allowJoinInProgress":false,"allowConferenceRoom":false,"checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},)"
		R"("totalPlayers":)" + std::to_string(Total) + R"(,"openPublicPlayers":)" + std::to_string(4 - Total) + R"(,"publicPlayers":)"
		+ Players + R"(,"started":false,"attributes":{"LEVEL_l":)" + std::to_string(Level) + "}}";
}

// Adds one search parameter. Value carries booleans too, as 0 or 1, so the caller must pass the
// Boolean type for them or the number is stored as an integer.
void SetSearched(QNV_HSessionSearch Search, const char* Key, int64_t Value, QNV_EComparisonOp Op, QNV_EAttributeType Type = QNV_AttributeType_Int64)
{
	QNV_Sessions_AttributeData Data{};
	Data.ApiVersion = 1;
	Data.Key = Key;
	Data.ValueType = Type;
	// The value member that is filled must be the one ValueType announces.
	if (Type == QNV_AttributeType_Boolean)
	{
		Data.Value.AsBool = static_cast<QNV_Bool>(Value);
	}
	else
	{
		Data.Value.AsInt64 = Value;
	}
	const QNV_SessionSearch_SetParameterOptions Options{1, &Data, Op};
	EXPECT_EQ(QNV_SessionSearch_SetParameter(Search, &Options), QNV_Success) << Key;
}
} // namespace

// Each case builds a fresh search, runs it to its callback, then compares the single request it
// sent and the ids it found.
TEST(SessionsSearchAgainstEmulator, EachSearchSendsItsRequestAndCountsWhatItFinds)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		ServiceCall(Running, "sessions/reset");
		const QNV_ProductUserId User = LogInProductUser(Running, "sessions-search-" + RunId()).User;
		const QNV_HSessions Sessions = QNV_Platform_GetSessionsInterface(Running.Handle);
		const std::string Me = UserText(User);
		// The totals are 0, 2, 4 and 1 and the levels 1, 3, 7 and 3. "s-hidden" would fit several
		// searches, such as non-empty, two open slots and the level range, but it is not
		// advertised, so its absence from their results is part of what is tested.
		for (const std::string& Public : {SearchedSession("s-empty", 0, 1, "[]"),
				 SearchedSession("s-two", 2, 3, "[\"" + Me + "\",\"" + OtherPlayer + "\"]"),
				 SearchedSession("s-full", 4, 7, R"(["a","b","c","d"])"), SearchedSession("s-hidden", 1, 3, "[\"" + OtherPlayer + "\"]", false)})
		{
			ServiceCall(Running, "sessions/put", R"({"document":{"publicData":)" + Public + "}}");
		}
		struct FCase
		{
			const char* Label;
			std::function<void(QNV_HSessionSearch)> Prepare;
			// "<verb> <path after the deployment>"
			std::string Request;
			// The filter body; "" for a request without one.
			std::string Body;
			QNV_EResult Expected;
			// Listed in ascending order, because the ids found are sorted before the comparison.
			std::vector<std::string> Found;
			// A scripted filter answer; "" for the service's own.
			std::string Scripted;
		};
		// The keys nonemptyonly, EMPTYONLY and minslotsavailable, whatever their letter case,
		// become fields of their own and leave "criteria" empty. The slot bound is inclusive:
		// asking for 2 finds "s-two" with exactly 2 open and "s-empty" with 4, but not "s-full"
		// with 0.
		const std::vector<FCase> Cases = {
			{"non-empty only", [](QNV_HSessionSearch S) { SetSearched(S, "nonemptyonly", 1, QNV_ComparisonOp_Equal, QNV_AttributeType_Boolean); },
				"POST /filter", R"({"criteria":[],"minCurrentPlayers":1,"maxResults":10})", QNV_Success, {"s-full", "s-two"}, ""},
			{"empty only", [](QNV_HSessionSearch S) { SetSearched(S, "EMPTYONLY", 1, QNV_ComparisonOp_Equal, QNV_AttributeType_Boolean); },
				"POST /filter", R"({"criteria":[],"maxCurrentPlayers":0,"maxResults":10})", QNV_Success, {"s-empty"}, ""},
			{"two open slots", [](QNV_HSessionSearch S) { SetSearched(S, "minslotsavailable", 2, QNV_ComparisonOp_Equal); }, "POST /filter",
				R"({"criteria":[],"openPlayersRequired":2,"maxResults":10})", QNV_Success, {"s-empty", "s-two"}, ""},
			{"a level between bounds",
				[](QNV_HSessionSearch S) {
					// Two conditions on one key must both survive, since the second would
					// otherwise replace the first. Of the levels 1, 3 and 7 only 3 is at least 2
					// and below 5.
					SetSearched(S, "LEVEL", 2, QNV_ComparisonOp_GreaterThanOrEqual);
					SetSearched(S, "LEVEL", 5, QNV_ComparisonOp_LessThan);
				},
				"POST /filter",
				R"({"criteria":[{"key":"attributes.LEVEL_l","op":"GREATER_THAN_OR_EQUAL","value":2},)"
				R"({"key":"attributes.LEVEL_l","op":"LESS_THAN","value":5}],"maxResults":10})",
				QNV_Success, {"s-two"}, ""},
			{"the closest level, one result",
				[](QNV_HSessionSearch S) {
					// Distance sorts and does not filter, so it appears under "sortBy". The levels
					// 1, 3 and 7 lie 5, 3 and 1 away from 6, which puts "s-full" first.
					SetSearched(S, "LEVEL", 6, QNV_ComparisonOp_Distance);
					// Replaces the limit of 10 given at creation, leaving only the closest
					// session.
					const QNV_SessionSearch_SetMaxResultsOptions Max{1, 1};
					QNV_SessionSearch_SetMaxResults(S, &Max);
				},
				"POST /filter", R"({"criteria":[],"sortBy":{"key":"attributes.LEVEL_l","op":"DISTANCE","value":6},"maxResults":1})", QNV_Success,
				{"s-full"}, ""},
			{"by id",
				[](QNV_HSessionSearch S) {
					const QNV_SessionSearch_SetSessionIdOptions Id{1, "s-full"};
					QNV_SessionSearch_SetSessionId(S, &Id);
				},
				"GET /sessions/s-full", "", QNV_Success, {"s-full"}, ""},
			{"by an unknown id",
				[](QNV_HSessionSearch S) {
					// An unknown id ends in QNV_NotFound with no results, unlike a filter, which
					// could succeed with an empty list.
					const QNV_SessionSearch_SetSessionIdOptions Id{1, "s-none"};
					QNV_SessionSearch_SetSessionId(S, &Id);
				},
				"GET /sessions/s-none", "", QNV_NotFound, {}, ""},
			{"by another player",
				[](QNV_HSessionSearch S) {
					// Another player's id becomes a criterion on publicPlayers, whereas the
					// searching user's own id, in the next case, takes the dedicated player route
					// and sends no body.
					const QNV_SessionSearch_SetTargetUserIdOptions Target{1, ProductUserIdFromString(FStringOf(OtherPlayer))};
					QNV_SessionSearch_SetTargetUserId(S, &Target);
				},
				"POST /filter", R"({"criteria":[{"key":"publicPlayers","op":"ONE_OF","value":")" + OtherPlayer + R"("}],"maxResults":10})",
				QNV_Success, {"s-two"}, ""},
			{"by the searching player",
				[User](QNV_HSessionSearch S) {
					const QNV_SessionSearch_SetTargetUserIdOptions Target{1, User};
					QNV_SessionSearch_SetTargetUserId(S, &Target);
				},
				"GET /filter/players/" + Me, "", QNV_Success, {"s-two"}, ""},
			{"another deployment's session is not counted",
				[](QNV_HSessionSearch S) { SetSearched(S, "minslotsavailable", 0, QNV_ComparisonOp_Equal); }, "POST /filter",
				R"({"criteria":[],"openPlayersRequired":0,"maxResults":10})", QNV_Success, {"s-mine"},
				R"({"status":200,"json":{"sessions":[)" + SearchedSession("s-theirs", 1, 1, "[]", true, "deployment-2") + ","
					+ SearchedSession("s-mine", 1, 1, "[]") + R"(],"count":2}})"},
			{"an answer past the maximum keeps the first sessions",
				[](QNV_HSessionSearch S) {
					// A bound of 0 excludes nothing; it only gives the search a parameter to send.
					// The scripted answer holds three sessions against a limit of 2, so the client
					// itself has to drop "s-third".
					SetSearched(S, "minslotsavailable", 0, QNV_ComparisonOp_Equal);
					const QNV_SessionSearch_SetMaxResultsOptions Max{1, 2};
					QNV_SessionSearch_SetMaxResults(S, &Max);
				},
				"POST /filter", R"({"criteria":[],"openPlayersRequired":0,"maxResults":2})", QNV_Success, {"s-first", "s-second"},
				R"({"status":200,"json":{"sessions":[)" + SearchedSession("s-first", 1, 1, "[]") + ","
					+ SearchedSession("s-second", 1, 1, "[]") + "," + SearchedSession("s-third", 1, 1, "[]") + R"(],"count":3}})"},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Label);
			// Only the last two cases script an answer, because they need one with a foreign
			// deployment or with too many sessions.
			if (!Case.Scripted.empty())
			{
				Script(Running, "POST", "/sessions/v1/deployment-1/filter", "[" + Case.Scripted + "]");
			}
			QNV_HSessionSearch Search = nullptr;
			const QNV_Sessions_CreateSessionSearchOptions Create{1, 10};
			ASSERT_EQ(QNV_Sessions_CreateSessionSearch(Sessions, &Create, &Search), QNV_Success);
			Case.Prepare(Search);
			// The log is not cleared between cases, so the count before the search is the
			// baseline: one more entry afterwards shows that exactly one request went out.
			const size_t Before = LoggedRequests(Running, "/sessions/v1/deployment-1/").size();
			// The wait below ends as soon as the vector is non-empty, so a result left from the
			// previous case would end it before this search had finished.
			GSearched.clear();
			const QNV_SessionSearch_FindOptions Find{2, User};
			QNV_SessionSearch_Find(Search, &Find, nullptr, &OnSearched);
			ASSERT_TRUE(TickUntil(Running.Handle, [] { return !GSearched.empty(); }));
			EXPECT_EQ(GSearched, std::vector<QNV_EResult>{Case.Expected});
			const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/sessions/v1/deployment-1/");
			ASSERT_EQ(Sent.size(), Before + 1);
			// Cuts the common prefix, so that "/sessions/v1/deployment-1/filter" compares as
			// "/filter".
			EXPECT_EQ(Sent.back().Method + " " + Sent.back().Path.substr(std::string("/sessions/v1/deployment-1").size()), Case.Request);
			EXPECT_EQ(Sent.back().Body, Case.Body);
			std::vector<std::string> Found;
			const QNV_SessionSearch_GetSearchResultCountOptions Count{1};
			for (uint32_t Index = 0; Index < QNV_SessionSearch_GetSearchResultCount(Search, &Count); ++Index)
			{
				const QNV_SessionSearch_CopySearchResultByIndexOptions Copy{1, Index};
				QNV_HSessionDetails Details = nullptr;
				ASSERT_EQ(QNV_SessionSearch_CopySearchResultByIndex(Search, &Copy, &Details), QNV_Success);
				const QNV_SessionDetails_CopyInfoOptions InfoOptions{1};
				QNV_SessionDetails_Info* Info = nullptr;
				ASSERT_EQ(QNV_SessionDetails_CopyInfo(Details, &InfoOptions, &Info), QNV_Success);
				// The id is copied into a std::string here, before the release below ends the life
				// of Info.
				Found.push_back(Info->SessionId);
				QNV_SessionDetails_Info_Release(Info);
				QNV_SessionDetails_Release(Details);
			}
			// The order of results is not checked, only which sessions came back.
			std::sort(Found.begin(), Found.end());
			EXPECT_EQ(Found, Case.Found);
			QNV_SessionSearch_Release(Search);
		}
		StopPlatform(Running);
	});
}
