// Whether the product may use achievements: the client's Connect token must list "Achievements" among its
// "features"; another feature, or no platform, leaves it off.
#include "ClientFeatureAnswers.h"
#include "Achievements/AchievementsClient.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;

TEST(AchievementsFeature, IsEnabledOnlyWhenTheClientTokenListsIt)
{
	const std::vector<std::string> Expected = {"none=false", "Achievements=true",
		"Leaderboards=false", "Stats=false", "all=true", "no platform=false"};
	EXPECT_EQ(PlatformTest::ClientFeatureAnswers(&FAchievementsClient::IsAchievementsFeatureEnabled), Expected);
}
