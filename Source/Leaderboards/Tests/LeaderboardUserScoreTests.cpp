// User-score queries cut into chunks by the two limits, and one chunk's answer merged into the
// per-stat cache and sorted by each stat's aggregation.
#include "Json/JsonVariant.h"
#include "Leaderboards/LeaderboardsClient.h"
#include "Misc/AccountIdRegistry.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;
using namespace Zelk::Farlink::StatsAchievements::Schema;

namespace
{
// Builds queries and answers by hand and checks two steps of a user-score query: cutting it into
// chunks and merging an answer into the cache. QueryOfSize makes numbered users and stats with a
// fixed time window, and Shape reduces the resulting chunks to short texts while checking that
// aggregations and window came along. For the merge, Stat writes the JSON entries, BulkAnswer
// reads them, and ScoresOf prints one stat's cached scores in their stored order, so one text
// comparison covers both values and sorting.
FLeaderboardUserScoresQuery QueryOfSize(int32 Users, int32 Stats)
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	FLeaderboardUserScoresQuery Query;
	for (int32 Index = 0; Index < Users; ++Index)
	{
		Query.UserIds.Add(ProductUserIdFromString(FStringOf("pu-" + std::to_string(Index))));
	}
	for (int32 Index = 0; Index < Stats; ++Index)
	{
		Query.StatNames.Add(FStringOf("stat-" + std::to_string(Index)));
		// The values cycle from 0 to 3, so a wrong offset shows: stat 25 has aggregation 1, while
		// a chunk that started again from the front would carry 0.
		Query.Aggregations.Add(static_cast<uint8>(Index % 4));
	}
	// Arbitrary but different values, which Shape looks for in each chunk.
	Query.StartTime = TMaybe<int64>(11);
	Query.EndTime = TMaybe<int64>(22);
	return Query;
}

// "first user index+count/first stat index+count" per chunk.
std::vector<std::string> Shape(const FLeaderboardUserScoresQuery& Query, const TArray<FLeaderboardUserScoresQuery>& Chunks)
{
	std::vector<std::string> Shapes;
	for (const FLeaderboardUserScoresQuery& Chunk : Chunks)
	{
		// The search has no bound: it relies on the chunk's first user being one of the query's.
		// The ids are numbered and so distinct, which makes the index found the right one.
		int32 FirstUser = 0;
		while (Query.UserIds[FirstUser] != Chunk.UserIds[0])
		{
			++FirstUser;
		}
		int32 FirstStat = 0;
		while (!(Query.StatNames[FirstStat] == Chunk.StatNames[0]))
		{
			++FirstStat;
		}
		EXPECT_EQ(Chunk.Aggregations.Num(), Chunk.StatNames.Num());
		EXPECT_EQ(Chunk.Aggregations[0], Query.Aggregations[FirstStat]) << "aggregations travel with their stats";
		EXPECT_TRUE(Chunk.StartTime.HasValue() && Chunk.StartTime.Get() == 11 && Chunk.EndTime.HasValue() && Chunk.EndTime.Get() == 22)
			<< "every chunk carries the window";
		Shapes.push_back(std::to_string(FirstUser) + "+" + std::to_string(Chunk.UserIds.Num()) + "/" + std::to_string(FirstStat) + "+"
			+ std::to_string(Chunk.StatNames.Num()));
	}
	return Shapes;
}

TEST(LeaderboardUserScoreChunks, UsersAndStatsAreCutIntoBlocksUserBlockByUserBlock)
{
	// With 250 users, 30 stats and limits of 100 and 25, the users fall into blocks of 100, 100
	// and 50 and the stats into 25 and 5. That makes six chunks, with both stat blocks of one user
	// block before the next user block.
	const struct
	{
		int32 Users;
		int32 Stats;
		int32 MaxUsers;
		int32 MaxStats;
		std::vector<std::string> Expected;
	} Cases[] = {
		{100, 25, 100, 25, {"0+100/0+25"}},
		{101, 25, 100, 25, {"0+100/0+25", "100+1/0+25"}},
		{1, 26, 100, 25, {"0+1/0+25", "0+1/25+1"}},
		{250, 30, 100, 25, {"0+100/0+25", "0+100/25+5", "100+100/0+25", "100+100/25+5", "200+50/0+25", "200+50/25+5"}},
		{2, 3, 100, 1, {"0+2/0+1", "0+2/1+1", "0+2/2+1"}},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(Case.Users) + " users, " + std::to_string(Case.Stats) + " stats");
		const FLeaderboardUserScoresQuery Query = QueryOfSize(Case.Users, Case.Stats);
		EXPECT_EQ(Shape(Query, SplitUserScoresQuery(Query, Case.MaxUsers, Case.MaxStats)), Case.Expected);
	}
}

FBulkPlayerStatsResponse BulkAnswer(const std::string& Json)
{
	FJsonVariant Root;
	FBulkPlayerStatsResponse Answer;
	EXPECT_TRUE(ParseJsonText(FStringOf(Json), Root));
	EXPECT_TRUE(FromJson(Root, Answer)) << Json;
	return Answer;
}

// Only the end date varies between entries, as it is what the Latest order is checked by. The name
// goes in unescaped.
std::string Stat(const std::string& Name, int32 Value, const std::string& End)
{
	return R"({"statName":")" + Name + R"(","startDate":"2026-01-01T00:00:00Z","endDate":")" + End + R"(","value":)" + std::to_string(Value)
		+ "}";
}

std::string ScoresOf(const FLeaderboardUserScoreCache& Cache, const char* Name)
{
	// A stat the cache does not hold gives a null pointer, which the loop's condition turns into
	// an empty text.
	const TArray<FLeaderboardUserScoreEntry>* Scores = Cache.Find(FStringOf(Name));
	std::string Text;
	for (int32 Index = 0; Scores && Index < Scores->Num(); ++Index)
	{
		Text += (Index ? " " : "") + Utf8Of(ProductUserIdToString((*Scores)[Index].UserId)) + "=" + std::to_string((*Scores)[Index].Score);
	}
	return Text;
}

TEST(LeaderboardUserScoreMerge, EachStatIsSortedByItsAggregationAndUnaskedStatsAreKept)
{
	// An empty query still brings the window, and the call makes sure the registry exists before
	// the answer's user ids are used.
	FLeaderboardUserScoresQuery Query = QueryOfSize(0, 0);
	const char* Names[] = {"most", "least", "newest", "total"};
	const uint8 Aggregations[] = {QNV_LeaderboardAggregation_Max, QNV_LeaderboardAggregation_Min, QNV_LeaderboardAggregation_Latest,
		QNV_LeaderboardAggregation_Sum};
	for (int32 Index = 0; Index < 4; ++Index)
	{
		Query.StatNames.Add(FStringOf(Names[Index]));
		Query.Aggregations.Add(Aggregations[Index]);
	}
	// Users a, b and c report in an order that fits none of the three sorted results. "MOST" tests
	// the name matching, "unasked" is not in the query, and the user with the empty id has a score
	// of 100 that would come first under "most" if it were kept.
	const std::string Answer = R"({"stats":{"a":[)" + Stat("most", 5, "2026-01-02T00:00:00Z") + "," + Stat("least", 5, "2026-01-02T00:00:00Z")
		+ "," + Stat("newest", 5, "2026-01-03T00:00:00Z") + "," + Stat("total", 5, "2026-01-02T00:00:00Z") + R"(],"b":[)"
		+ Stat("MOST", 9, "2026-01-02T00:00:00Z") + "," + Stat("least", 9, "2026-01-02T00:00:00Z") + ","
		+ Stat("newest", 9, "2026-01-01T00:00:00Z") + "," + Stat("unasked", 1, "2026-01-02T00:00:00Z") + R"(],"c":[)"
		+ Stat("most", 7, "2026-01-02T00:00:00Z") + "," + Stat("least", 7, "2026-01-02T00:00:00Z") + ","
		+ Stat("newest", 7, "2026-01-05T00:00:00Z") + R"(],"":[)" + Stat("most", 100, "2026-01-02T00:00:00Z") + "]}}";
	FLeaderboardUserScoreCache Cache;
	MergeUserScores(Cache, BulkAnswer(Answer), Query);
	EXPECT_EQ(ScoresOf(Cache, "most"), "b=9 c=7 a=5") << "names match ignoring case; the empty id is skipped";
	// Min puts the lowest score first, the reverse of Max on the same three values.
	EXPECT_EQ(ScoresOf(Cache, "least"), "a=5 c=7 b=9");
	EXPECT_EQ(ScoresOf(Cache, "newest"), "c=7 a=5 b=9") << "the newest end date first";
	// Only user a reports this stat, so this checks that it is cached, not how Sum sorts.
	EXPECT_EQ(ScoresOf(Cache, "total"), "a=5");
	EXPECT_EQ(ScoresOf(Cache, "unasked"), "b=1");
	// 2026-01-05T00:00:00Z, the end date of c's entry: four days of 86400 seconds after
	// 1767225600.
	EXPECT_EQ((*Cache.Find(FStringOf("newest")))[0].Time, 1767571200);
}
} // namespace
