#include "HttpManager.h"
#include "HttpModule.h"

#include <gtest/gtest.h>

TEST(HttpManager, DefaultCorrelationIdIsANewHexGuid)
{
	FHttpManager Manager;
	const FString First = Manager.CreateCorrelationId();
	EXPECT_EQ(First.Len(), 32);
	EXPECT_FALSE(First == Manager.CreateCorrelationId());
}

TEST(HttpManager, InstalledGeneratorIsUsedAndAnUnboundOneRestoresTheDefault)
{
	FHttpManager Manager;
	Manager.SetCorrelationIdGenerator([] { return FString(u"fixed"); });
	EXPECT_TRUE(Manager.CreateCorrelationId() == u"fixed");
	Manager.SetCorrelationIdGenerator(TCallable<FString()>());
	EXPECT_EQ(Manager.CreateCorrelationId().Len(), 32);
}

TEST(HttpModule, GetHttpModuleLoadsTheModuleWithItsManager)
{
	EXPECT_NE(GetHttpModule().GetHttpManager(), nullptr);
}
