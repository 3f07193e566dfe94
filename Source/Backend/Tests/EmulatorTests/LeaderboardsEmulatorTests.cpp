// The Leaderboards operations against the emulator's leaderboard service: a platform made by
// QNV_Platform_Create with the settings file pointing "Leaderboards" at the emulator, each
// operation run by a backend task, the wire checked in the emulator's request log.
#include "Backend/LeaderboardsOperations.h"
#include "BackendEmulatorSupport.h"
#include "Misc/CalendarTime.h"

#include <gtest/gtest.h>

using namespace BackendEmulatorSupport;
using namespace Zelk::Farlink::Leaderboards::Schema;

namespace
{
// The two windows do not overlap: the first ends on 8 January, the second starts on 1 February, so
// a date filter can pick one. The second name holds a space, slashes and dots to test path
// encoding, and its "min" is in lower case because the reader must accept either case.
const std::string Descriptors = R"([{"name":"weekly","rankBy":{"stat":"score","aggregation":"MAX"},"start":"2026-01-01T00:00:00Z",)"
						  R"("end":"2026-01-08T00:00:00Z"},{"name":"a b/../x","rankBy":{"stat":"time","aggregation":"min"},)"
						  R"("start":"2026-02-01T00:00:00Z","end":"2026-03-01T00:00:00Z"}])";
// One answer without the surrounding brackets. The case loop adds them, since a script is a JSON
// array of answers, while the frame failure helper takes the answer bare.
const std::string GoodState = R"({"json":{"spec":{"name":"n","rankBy":{"stat":"s","aggregation":"SUM"},"start":"2026-01-01T00:00:00Z",)"
							  R"("end":"2026-02-01T00:00:00Z"},"players":[]}})";

// Leaves Start unset, so the request carries no start date unless the caller sets one afterwards.
FLeaderboardsGetLeaderboardStateByNameRequest StateOf(const std::string& Deployment, const char16_t* Name)
{
	FLeaderboardsGetLeaderboardStateByNameRequest Request;
	Request.Deployment = FStringOf(Deployment);
	Request.LeaderboardName = FString(Name);
	return Request;
}
} // namespace

// Runs in two halves: first against seeded data that the emulator's service answers itself, then
// against scripted answers on the same paths. The first three operations must stay in their order,
// because the log checks address them by index.
TEST(LeaderboardsAgainstEmulator, DefinitionsRankingsAndTheirEdges)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"Leaderboards=/leaderboards"}, RetryOn503("LeaderboardsClient"));
		ASSERT_TRUE(Running.Platform);
		ResetEmulatorLog(Running);
		FLoopbackRequests Requests;
		// The seeds, the token's claim and every path share this one value, so filtering the log
		// by it finds this run's requests.
		const std::string Deployment = RunId();
		const std::string Bearer = MintBearer(Running, "client", "\"deployment\":\"" + Deployment + "\"");
		ServiceCall(Running, "leaderboards/seed", R"({"deployment":")" + Deployment + R"(","leaderboards":)" + Descriptors + "}");
		// Seeded with the higher value first, so the order read back below shows the service's
		// ranking and not the order of insertion.
		ServiceCall(Running, "leaderboards/players",
			R"({"deployment":")" + Deployment + R"(","name":"a b/../x","players":[{"playerId":"p1","value":12.5},{"playerId":"p2","value":3}]})");

		FLeaderboardsGetAllLeaderboardsRequest All;
		All.Deployment = FStringOf(Deployment);
		const auto Definitions = RunOperation(Running, All, Bearer);
		ASSERT_TRUE(Definitions.IsSuccess()) << Definitions.GetResultCode();
		ASSERT_EQ(Definitions.GetModel()->Leaderboards.Num(), 2);
		const FLeaderboardDescriptor& Weekly = Definitions.GetModel()->Leaderboards[0];
		EXPECT_EQ(Utf8Of(Weekly.Name), "weekly");
		EXPECT_EQ(Weekly.RankBy.Aggregation, ELeaderboardAggregation::Max);
		EXPECT_EQ(Weekly.End, FCalendarTime(2026, 1, 8).GetTicks());
		EXPECT_EQ(Definitions.GetModel()->Leaderboards[1].RankBy.Aggregation, ELeaderboardAggregation::Min);
		// Neither date set: no "?".
		EXPECT_EQ(BuiltUrl(Running, All), Running.Base + "/leaderboards/v1/" + Deployment + "/definitions/leaderboards");

		// A window: the dates travel as their ISO texts, ":" encoded.
		FLeaderboardsGetAllLeaderboardsRequest Window = All;
		// Weekly starts on 1 January and passes this bound; the other leaderboard starts on 1
		// February and drops out.
		Window.StartsBefore = FCalendarTime(2026, 1, 15).GetTicks();
		// Weekly ends on 8 January, after this moment. Each time field has a different value so
		// that a swapped or lost one would show in the query; the 6 milliseconds must come out
		// padded, as ".006Z".
		Window.EndsAfter = FCalendarTime(2026, 1, 2, 3, 4, 5, 6).GetTicks();
		const auto InWindow = RunOperation(Running, Window, Bearer);
		ASSERT_TRUE(InWindow.IsSuccess()) << InWindow.GetResultCode();
		ASSERT_EQ(InWindow.GetModel()->Leaderboards.Num(), 1);
		EXPECT_EQ(Utf8Of(InWindow.GetModel()->Leaderboards[0].Name), "weekly");

		// A name holding a space, "/" and ".." is the one segment that names the leaderboard.
		FLeaderboardsGetLeaderboardStateByNameRequest ByName = StateOf(Deployment, u"a b/../x");
		ByName.Start = FCalendarTime(2026, 2, 1).GetTicks();
		const auto State = RunOperation(Running, ByName, Bearer);
		ASSERT_TRUE(State.IsSuccess()) << State.GetResultCode();
		EXPECT_EQ(Utf8Of(State.GetModel()->Descriptor.Name), "a b/../x");
		ASSERT_EQ(State.GetModel()->Players.Num(), 2);
		// This leaderboard aggregates by minimum, so the lowest value leads: p2 with 3 comes
		// before p1 with 12.5.
		EXPECT_EQ(Utf8Of(State.GetModel()->Players[0].PlayerId), "p2");
		EXPECT_EQ(State.GetModel()->Players[1].Value, 12.5);
		EXPECT_EQ(RunOperation(Running, StateOf(Deployment, u"none"), Bearer)
					  .GetResultCode(),
			QNV_NotFound);
		EXPECT_EQ(RunOperation(Running, All, "").GetResultCode(), QNV_InvalidCredentials);

		// Index 0 is the plain list, 1 the window and 2 the state by name. Building the URL above
		// adds no entry. Later requests are logged too, hence a lower bound and not an exact
		// count.
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/leaderboards/v1/" + Deployment + "/");
		ASSERT_GE(Sent.size(), 3u);
		EXPECT_EQ(Sent[0].Query, "");
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");
		EXPECT_EQ(Sent[1].Query, "startsBefore=2026-01-15T00%3A00%3A00.000Z&endsAfter=2026-01-02T03%3A04%3A05.006Z");
		// The space becomes %20 and each slash %2F, while the dots stay. With its slashes encoded,
		// ".." is no segment of its own and cannot shift the path.
		EXPECT_EQ(Sent[2].Path, "/leaderboards/v1/" + Deployment + "/leaderboards/a%20b%2F..%2Fx");
		EXPECT_EQ(Sent[2].Query, "start=2026-02-01T00%3A00%3A00.000Z");

		// The edges, on the completions of scripted answers.
		const std::string AllPath = "/leaderboards/v1/" + Deployment + "/definitions/leaderboards";
		// No leaderboard called "edge" is seeded; its answers come from the scripts.
		const std::string StatePath = "/leaderboards/v1/" + Deployment + "/leaderboards/edge";
		const FLeaderboardsGetLeaderboardStateByNameRequest Edge = StateOf(Deployment, u"edge");
		struct FCase
		{
			const char* Name;
			bool bState;
			std::string Answer;
			QNV_EResult Expected;
		};
		// An empty list is a valid result, but a missing list is not. Likewise "sum" reads as the
		// upper-case form does, while an aggregation outside the known set rejects the whole
		// answer.
		const FCase Cases[] = {
			{"no definitions", false, R"({"json":{"leaderboards":[]}})", QNV_Success},
			{"definitions absent", false, R"({"json":{}})", QNV_UnrecognizedResponse},
			{"sum in lower case", false,
				R"({"json":{"leaderboards":[{"name":"n","rankBy":{"stat":"s","aggregation":"sum"},"start":"2026-01-01T00:00:00Z","end":"2026-02-01T00:00:00Z"}]}})",
				QNV_Success},
			{"aggregation unknown", false,
				R"({"json":{"leaderboards":[{"name":"n","rankBy":{"stat":"s","aggregation":"MEAN"},"start":"2026-01-01T00:00:00Z","end":"2026-02-01T00:00:00Z"}]}})",
				QNV_UnrecognizedResponse},
			{"definition without end", false,
				R"({"json":{"leaderboards":[{"name":"n","rankBy":{"stat":"s","aggregation":"MAX"},"start":"2026-01-01T00:00:00Z"}]}})",
				QNV_UnrecognizedResponse},
			{"no players", true, GoodState, QNV_Success},
			{"state without its descriptor member", true, R"({"json":{"players":[]}})", QNV_UnrecognizedResponse},
		};
		for (const FCase& Case : Cases)
		{
			if (Case.bState)
			{
				Script(Running, "GET", StatePath, "[" + Case.Answer + "]");
				const auto Got = RunOperation(Running, Edge, Bearer);
				EXPECT_EQ(Got.GetResultCode(), Case.Expected) << Case.Name;
				// A failed result has no model, so the rows expecting an error end with the code
				// check.
				if (Got.GetModel())
				{
					EXPECT_EQ(Got.GetModel()->Players.Num(), 0) << Case.Name;
				}
				continue;
			}
			Script(Running, "GET", AllPath, "[" + Case.Answer + "]");
			const auto Got = RunOperation(Running, All, Bearer);
			EXPECT_EQ(Got.GetResultCode(), Case.Expected) << Case.Name;
			// The empty list also succeeds, so the count guards the index. Only the lower-case
			// "sum" row gets past it; a new row that succeeds with one leaderboard of another
			// aggregation would fail here.
			if (Got.GetModel() && Got.GetModel()->Leaderboards.Num() == 1)
			{
				EXPECT_EQ(Got.GetModel()->Leaderboards[0].RankBy.Aggregation, ELeaderboardAggregation::Sum) << Case.Name;
			}
		}

		ExpectFrameFailurePaths(Running, "GET", AllPath, All, Bearer, R"({"json":{"leaderboards":[]}})");
		ExpectFrameFailurePaths(Running, "GET", StatePath, Edge, Bearer, GoodState);

		// Skips the seven characters of "Bearer " so that the token is found even where a line
		// holds it without its scheme.
		EXPECT_FALSE(Requests.Captured.HasLineContaining(Bearer.substr(7)));
		Requests.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}
