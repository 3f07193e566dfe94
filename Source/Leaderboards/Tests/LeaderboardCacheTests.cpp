// The leaderboards component's caches fed by answers read with the service's own readers: repeated
// definition ids, invalid players using up their rank, scores from the wire's numbers, and the
// copies' versions and refusals. Copies are freed through their release functions.
#include "Json/JsonVariant.h"
#include "Leaderboards/LeaderboardsClient.h"
#include "Misc/AccountIdRegistry.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Zelk::Farlink;
using namespace Zelk::Farlink::Leaderboards::Schema;

namespace
{
// Turns JSON text into the schema's models, hands them to a leaderboards client, and checks what
// its caches hold and what its copy calls give back. ReadAnswer checks with EXPECT, so a text that
// fails to read marks the test failed but still returns a model. The fixture makes sure the
// account id registry exists before a test body runs, since the lookups turn id texts into
// handles. A successful copy belongs to the test, which reads its texts and then releases it. The
// last test needs no client and calls the score conversion directly.
template <typename TModel>
TModel ReadAnswer(const std::string& Json)
{
	FJsonVariant Root;
	TModel Answer;
	EXPECT_TRUE(ParseJsonText(FStringOf(Json), Root));
	EXPECT_TRUE(FromJson(Root, Answer)) << Json;
	return Answer;
}

// The arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
// The end time is fixed at half a second before the epoch, which lets any definition built here
// check the rounding.
std::string Descriptor(const std::string& Name, const std::string& Stat, const std::string& Aggregation)
{
	return R"({"name":")" + Name + R"(","rankBy":{"stat":")" + Stat + R"(","aggregation":")" + Aggregation
		+ R"("},"start":"2026-01-01T00:00:00Z","end":"1969-12-31T23:59:59.5Z"})";
}

class LeaderboardCacheTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Nothing here destroys the registry, so it outlives the fixture and is created only if no
		// earlier test has done so.
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
	}

	// GoogleTest builds a new fixture for each test, so each one starts with a client of its own.
	FLeaderboardsClient Client;
};

TEST_F(LeaderboardCacheTest, ARepeatedDefinitionIdKeepsItsFirstPlaceWithTheLaterValues)
{
	// "Weekly" and "WEEKLY" are one id when case is ignored, so three definitions leave two
	// entries: the third's values at index 0 and "daily" at index 1.
	Client.CacheDefinitions(ReadAnswer<FLeaderboardsResult>(R"({"leaderboards":[)" + Descriptor("Weekly", "kills", "MAX") + ","
		+ Descriptor("daily", "wins", "sum") + "," + Descriptor("WEEKLY", "deaths", "latest") + "]}"));
	ASSERT_EQ(Client.GetDefinitions().Num(), 2);
	const FLeaderboardDefinitionEntry* First = Client.GetDefinitions().GetByIndex(0);
	ASSERT_NE(First, nullptr);
	EXPECT_EQ(Utf8Of(First->StatName), "deaths");
	EXPECT_EQ(First->Aggregation, QNV_LeaderboardAggregation_Latest) << "aggregation texts ignore letter case";
	// 2026-01-01T00:00:00Z in Unix seconds.
	EXPECT_EQ(First->StartTime, 1767225600);
	EXPECT_EQ(First->EndTime, 0) << "half a second before the epoch truncates toward zero";
	EXPECT_EQ(Utf8Of(Client.GetDefinitions().GetByIndex(1)->LeaderboardId), "daily");
	EXPECT_EQ(Client.GetDefinitions().GetByIndex(2), nullptr);
	EXPECT_EQ(Client.GetDefinitions().GetByIndex(-1), nullptr);

	QNV_Leaderboards_Definition* Copy = nullptr;
	// A third spelling of the id shows that the lookup ignores case as well. The leading 1 is the
	// options' version; the same call with 2 is refused below.
	const QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions ById = {1, "wEEKLY"};
	ASSERT_EQ(Client.CopyLeaderboardDefinitionByLeaderboardId(ById, &Copy), QNV_Success);
	EXPECT_EQ(std::string(Copy->LeaderboardId), "WEEKLY") << "every field of the later occurrence";
	EXPECT_EQ(std::string(Copy->StatName), "deaths");
	QNV_Leaderboards_Definition_Release(Copy);
	const QNV_Leaderboards_CopyLeaderboardDefinitionByIndexOptions PastTheEnd = {1, 2};
	// The fixture's address is only a non-null marker and is never read through. It makes the null
	// check below prove that a failed copy clears the output.
	Copy = reinterpret_cast<QNV_Leaderboards_Definition*>(this);
	EXPECT_EQ(Client.CopyLeaderboardDefinitionByIndex(PastTheEnd, &Copy), QNV_NotFound);
	EXPECT_EQ(Copy, nullptr);
	const QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions Empty = {1, ""};
	EXPECT_EQ(Client.CopyLeaderboardDefinitionByLeaderboardId(Empty, &Copy), QNV_InvalidParameters);
	const QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions Two = {2, "daily"};
	EXPECT_EQ(Client.CopyLeaderboardDefinitionByLeaderboardId(Two, &Copy), QNV_IncompatibleVersion);

	Client.CacheDefinitions(ReadAnswer<FLeaderboardsResult>(R"({"leaderboards":[]})"));
	EXPECT_EQ(Client.GetDefinitions().Num(), 0) << "an empty answer empties the cache";
}

TEST_F(LeaderboardCacheTest, AnInvalidPlayerUsesUpItsRankAndScoresTruncateTowardZero)
{
	const std::string Long(300, 'x');
	// Five players take ranks 1 to 5 in answer order. The second and third are dropped without
	// closing the gap, so the three records have ranks 1, 4 and 5, and "pu-a" stays in twice.
	Client.CacheLeaderboardState(ReadAnswer<FLeaderboardState>(R"({"spec":)" + Descriptor("w", "s", "MAX")
		+ R"(,"players":[{"playerId":"pu-a","value":1234.9},{"playerId":"","value":9},{"playerId":")" + Long
		+ R"(","value":8},{"playerId":"pu-b","value":-1234.9},{"playerId":"pu-a","value":true}]})"));
	const TArray<FLeaderboardRecordEntry>& Records = Client.GetRecords();
	ASSERT_EQ(Records.Num(), 3);
	EXPECT_EQ(Records[0].Rank, 1u);
	EXPECT_EQ(Records[0].Score, 1234);
	EXPECT_EQ(Records[1].Rank, 4u) << "ranks 2 and 3 were an empty and an over-long id";
	EXPECT_EQ(Records[1].Score, -1234);
	EXPECT_EQ(Records[2].Rank, 5u);
	EXPECT_EQ(Records[2].Score, 1) << "true reads as 1";

	const QNV_ProductUserId A = ProductUserIdFromString(FStringOf("pu-a"));
	QNV_Leaderboards_LeaderboardRecord* Copy = nullptr;
	// Version 1 of the options gives a version 1 record, whose display name is null; version 2
	// below gives a text instead.
	const QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions ByUser = {1, A};
	ASSERT_EQ(Client.CopyLeaderboardRecordByUserId(ByUser, &Copy), QNV_Success);
	EXPECT_EQ(Copy->Rank, 1u) << "a user ranked twice gives the first record";
	EXPECT_EQ(Copy->ApiVersion, 1);
	EXPECT_EQ(Copy->UserDisplayName, nullptr);
	QNV_Leaderboards_LeaderboardRecord_Release(Copy);
	// Version 2, index 1: the index counts the kept records, so this is "pu-b" at rank 4.
	const QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions Second = {2, 1};
	ASSERT_EQ(Client.CopyLeaderboardRecordByIndex(Second, &Copy), QNV_Success);
	ASSERT_NE(Copy->UserDisplayName, nullptr);
	EXPECT_EQ(std::string(Copy->UserDisplayName), "") << "no name yet is an empty text";
	QNV_Leaderboards_LeaderboardRecord_Release(Copy);

	// The fixture's address stands for a handle that the registry never gave out.
	const QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions Invalid = {2, reinterpret_cast<QNV_ProductUserId>(this)};
	EXPECT_EQ(Client.CopyLeaderboardRecordByUserId(Invalid, &Copy), QNV_InvalidParameters);
	const QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions Three = {3, 0};
	EXPECT_EQ(Client.CopyLeaderboardRecordByIndex(Three, &Copy), QNV_IncompatibleVersion);
	// The largest unsigned index would be -1 if taken as signed; it must be refused as not found
	// either way.
	const QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions Negative = {1, 0xFFFFFFFFu};
	EXPECT_EQ(Client.CopyLeaderboardRecordByIndex(Negative, &Copy), QNV_NotFound);
	EXPECT_EQ(Copy, nullptr);
}

TEST(LeaderboardScores, AValueBecomesAScoreTruncatedAndClamped)
{
	// An int32 ends at 2147483647, so 3.0e9 and infinity both stop there instead of overflowing.
	// NaN has no order to clamp by and becomes 0.
	const struct
	{
		double Value;
		int32 Score;
	} Cases[] = {
		{1234.9, 1234},
		{-1234.9, -1234},
		{-0.5, 0},
		{3.0e9, std::numeric_limits<int32>::max()},
		{-3.0e9, std::numeric_limits<int32>::min()},
		{std::numeric_limits<double>::infinity(), std::numeric_limits<int32>::max()},
		{std::nan(""), 0},
	};
	for (const auto& Case : Cases)
	{
		EXPECT_EQ(ScoreOfValue(Case.Value), Case.Score) << Case.Value;
	}
}
} // namespace
