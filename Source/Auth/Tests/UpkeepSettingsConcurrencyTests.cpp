// The process-wide upkeep settings (refresh threshold, verification interval, ID-token cache
// minimum) are written by every platform's LoadConfig, on whatever thread ticks that platform,
// while the trackers of other platforms read them on theirs. Run under ThreadSanitizer too.
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace AuthTest;
using namespace Zelk::Farlink;

namespace
{
TEST(AuthUpkeepSettingsConcurrency, LoadConfigRacesOtherThreadsThatSetAndReadTheSettings)
{
	FScopedRefreshThreshold RestoreThreshold(100.0f);
	const float SavedInterval = FAuthenticationTracker::GetVerifyTokenInterval();
	// The configuration names the minimum the process has, so that later tests find it unchanged.
	const double SavedMinimum = FAuthClient::GetIdTokenCacheMinExpirySeconds();
	const std::string Text = "[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[AuthClient]\nRefreshTokenThreshold=5\n"
							 "VerifyTokenInterval=7\nIdTokenCacheMinExpirySeconds="
		+ std::to_string(SavedMinimum) + "\n";
	const std::u16string Wide(Text.begin(), Text.end());
	PlatformTest::FScopedTestConfig Config(Wide.c_str());
	ASSERT_TRUE(Config.IsOwned());
	FAuthPlatform Platform;
	ASSERT_TRUE(Platform.Platform);

	constexpr int32 Rounds = 2000;
	std::atomic<bool> bStart{false};
	std::atomic<int32> Unexpected{0};
	// Another platform's configuration on its own thread (set through the same statics).
	std::thread Writer([&] {
		while (!bStart.load())
		{
		}
		for (int32 Round = 0; Round < Rounds; ++Round)
		{
			FAuthenticationTracker::SetRefreshTokenThreshold(Round % 2 == 0 ? 5.0f : 6.0f);
			FAuthenticationTracker::SetVerifyTokenInterval(Round % 2 == 0 ? 7.0f : 8.0f);
		}
	});
	// Another platform's tracker reading them on its own thread.
	std::thread Reader([&] {
		while (!bStart.load())
		{
		}
		for (int32 Round = 0; Round < Rounds; ++Round)
		{
			const float Threshold = FAuthenticationTracker::GetRefreshTokenThreshold();
			const float Interval = FAuthenticationTracker::GetVerifyTokenInterval();
			const double Minimum = FAuthClient::GetIdTokenCacheMinExpirySeconds();
			const bool bKnown = (Threshold == 100.0f || Threshold == 5.0f || Threshold == 6.0f)
				&& (Interval == SavedInterval || Interval == 7.0f || Interval == 8.0f) && Minimum == SavedMinimum;
			Unexpected.fetch_add(bKnown ? 0 : 1);
		}
	});
	bStart.store(true);
	for (int32 Round = 0; Round < Rounds / 10; ++Round)
	{
		Platform.Auth().LoadConfig();
	}
	Writer.join();
	Reader.join();
	EXPECT_EQ(Unexpected.load(), 0);

	// Whichever write came last is the value every tracker reads now.
	Platform.Auth().LoadConfig();
	EXPECT_EQ(FAuthenticationTracker::GetRefreshTokenThreshold(), 5.0f);
	EXPECT_EQ(FAuthenticationTracker::GetVerifyTokenInterval(), 7.0f);
	EXPECT_EQ(FAuthClient::GetIdTokenCacheMinExpirySeconds(), SavedMinimum);
	FAuthenticationTracker::SetVerifyTokenInterval(SavedInterval);
}
} // namespace
