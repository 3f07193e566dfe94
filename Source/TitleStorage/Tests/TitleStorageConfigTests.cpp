// The title storage client's four configuration keys: which readings start again from the default,
// which keep what was read before, and which refuse a value that is not positive.
#include "PlatformTestSupport.h"
#include "TitleStorage/TitleStorageClient.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// Reads the client's configuration from Ini as its whole configuration.
void LoadFrom(FTitleStorageClient& Client, const char16_t* Ini)
{
	const std::u16string Text = std::u16string(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n") + Ini;
	PlatformTest::FScopedTestConfig Config{Text.c_str()};
	ASSERT_TRUE(Config.IsOwned());
	Client.LoadConfig();
}
} // namespace

TEST(TitleStorageConfig, EachKeyFollowsItsOwnRuleAcrossReloads)
{
	FTitleStorageClient Client;
	EXPECT_EQ(Client.GetName(), FString(u"TitleStorageClient"));
	LoadFrom(Client, u"[TitleStorageClient]\nUnusedCachedFileDaysToLive=-3\nClearInvalidFileCacheFrequencyDays=9\n"
					 u"AccessLinkDurationSeconds=60\nMaxSimultaneousReads=0\n");
	EXPECT_EQ(Client.GetUnusedCachedFileDaysToLive(), -3) << "no range check";
	EXPECT_EQ(Client.GetClearInvalidFileCacheFrequencyDays(), 9);
	EXPECT_EQ(Client.GetAccessLinkDurationSeconds(), 60);
	EXPECT_EQ(Client.GetMaxSimultaneousReads(), 5) << "0 keeps the current value";

	LoadFrom(Client, u"[TitleStorageClient]\nMaxSimultaneousReads=8\n");
	EXPECT_EQ(Client.GetMaxSimultaneousReads(), 8);
	LoadFrom(Client, u"[TitleStorageClient]\nMaxSimultaneousReads=-1\n");
	EXPECT_EQ(Client.GetMaxSimultaneousReads(), 8) << "a negative value keeps the current value";
	// Keys gone: the days start again from their defaults, the link lifetime keeps its last value.
	EXPECT_EQ(Client.GetUnusedCachedFileDaysToLive(), 7);
	EXPECT_EQ(Client.GetClearInvalidFileCacheFrequencyDays(), 2);
	EXPECT_EQ(Client.GetAccessLinkDurationSeconds(), 60);
}
