// Whether the product may use stats: the client's Connect token must list "Stats" among its
// "features"; another feature, or no platform, leaves it off.
#include "ClientFeatureAnswers.h"
#include "Stats/StatsClient.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;

TEST(StatsFeature, IsEnabledOnlyWhenTheClientTokenListsIt)
{
	const std::vector<std::string> Expected = {"none=false", "Achievements=false",
		"Leaderboards=false", "Stats=true", "all=true", "no platform=false"};
	EXPECT_EQ(PlatformTest::ClientFeatureAnswers(&FStatsClient::IsStatsFeatureEnabled), Expected);
}
