// The commerce component's frame without a platform: its configuration, its caches per account and
// what a logout does to them.
#include "Ecom/EcomClient.h"
#include "EcomClientTestSupport.h"
#include "Misc/SdkClock.h"
#include "PlatformTestSupport.h"
#include "qnv_auth.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;
using namespace EcomClientTest;

namespace
{
class FEcomSettingsRestore
{
public:
	~FEcomSettingsRestore()
	{
		SetEcomCachedDataTTL(SavedTTL);
		SetEcomCachedDataMaxCount(SavedMax);
	}

private:
	float SavedTTL = GetEcomCachedDataTTL();
	int32 SavedMax = GetEcomCachedDataMaxCount();
};

} // namespace

TEST(EcomClientConfig, TheSettingsFileSetsTheProcessWideValues)
{
	struct FCase
	{
		const char16_t* Ini;
		float TTL;
		int32 MaxCount;
	};
	const FCase Cases[] = {
		{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n", 60.0f, 200},
		{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[EComClient]\nEcomCachedDataTTL=2.5\nEcomCachedDataMaxCount=7\n", 2.5f, 7},
		{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[EComClient]\nEcomCachedDataMaxCount=-5\n", 60.0f, 0},
		// The usage-metric name is not the configuration section.
		{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[EcomClient2]\nEcomCachedDataTTL=1\n", 60.0f, 200},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << "TTL " << Case.TTL << " max " << Case.MaxCount);
		FEcomSettingsRestore Restore;
		SetEcomCachedDataTTL(60.0f);
		SetEcomCachedDataMaxCount(200);
		PlatformTest::FScopedTestConfig Config(Case.Ini);
		ASSERT_TRUE(Config.IsOwned());
		TStrongPtr<FEcomClient> Client = MakeClient();
		EXPECT_FLOAT_EQ(GetEcomCachedDataTTL(), Case.TTL);
		EXPECT_EQ(GetEcomCachedDataMaxCount(), Case.MaxCount);
		Client->Shutdown();
	}
}

TEST(EcomClientConfig, TwoClientsShareTheValueReadLast)
{
	FEcomSettingsRestore Restore;
	TStrongPtr<FEcomClient> First;
	{
		PlatformTest::FScopedTestConfig Config(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[EComClient]\nEcomCachedDataTTL=10\n");
		First = MakeClient();
	}
	{
		PlatformTest::FScopedTestConfig Config(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[EComClient]\nEcomCachedDataTTL=0\n");
		TStrongPtr<FEcomClient> Second = MakeClient();
	}
	EXPECT_FLOAT_EQ(GetEcomCachedDataTTL(), 0.0f);
	// TTL 0: a record stored a moment ago is stale. (Stamped from the SDK clock as the client stamps
	// it; a sample a platform's tick took may lie a few milliseconds off the system clock, so the
	// moment is a second.)
	EXPECT_FALSE(FEcomClient::IsRecordFresh(CachedUtcNowTicks() - 10000000));
}

TEST(EcomClientCaches, ALogoutDropsOnlyThatAccountsCache)
{
	TStrongPtr<FEcomClient> Client = MakeClient();
	EXPECT_EQ(Client->FindUserCache(Account(16)), nullptr);
	FEcomUserCache& Cache = Client->FindOrAddUserCache(Account(16));
	EXPECT_EQ(Cache.EntitlementsState, EEcomEntitlementsState::NeverFilled);
	EXPECT_FALSE(Cache.bOffersValid);
	Cache.bOffersValid = true;
	Client->FindOrAddUserCache(Account(32)).bOffersValid = true;
	EXPECT_EQ(&Client->FindOrAddUserCache(Account(16)), &Cache);

	// Any status but logged out leaves the cache.
	Client->OnAuthLoginStatusChanged(Account(16), QNV_LS_LoggedIn, QNV_LS_UsingLocalProfile);
	ASSERT_NE(Client->FindUserCache(Account(16)), nullptr);

	Client->OnAuthLoginStatusChanged(Account(16), QNV_LS_LoggedIn, QNV_LS_NotLoggedIn);
	EXPECT_EQ(Client->FindUserCache(Account(16)), nullptr);
	ASSERT_NE(Client->FindUserCache(Account(32)), nullptr);
	EXPECT_FALSE(Client->FindOrAddUserCache(Account(16)).bOffersValid);

	Client->Shutdown();
	EXPECT_EQ(Client->FindUserCache(Account(32)), nullptr);
}
