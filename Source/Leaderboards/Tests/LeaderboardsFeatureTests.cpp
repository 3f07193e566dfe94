// Whether the product may use leaderboards: the client's Connect token must list "Leaderboards" among its
// "features"; another feature, or no platform, leaves it off.
#include "ClientFeatureAnswers.h"
#include "Leaderboards/LeaderboardsClient.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;

TEST(LeaderboardsFeature, IsEnabledOnlyWhenTheClientTokenListsIt)
{
	const std::vector<std::string> Expected = {"none=false", "Achievements=false",
		"Leaderboards=true", "Stats=false", "all=true", "no platform=false"};
	EXPECT_EQ(PlatformTest::ClientFeatureAnswers(&FLeaderboardsClient::IsLeaderboardsFeatureEnabled), Expected);
}
