#include "Json/JsonAccountId.h"

#include "../Misc/LiveAccountIdRegistry.h"

#include <gtest/gtest.h>

TEST(JsonAccountId, StringValueGivesTheInternedHandle)
{
	LiveAccountIdRegistry();
	QNV_ProductUserId Read = nullptr;
	ASSERT_TRUE(JsonReadProductUserId(FJsonVariant(FString(u"JsonUserAbc123")), Read));
	EXPECT_EQ(Read, ProductUserIdFromString(FString(u"jsonuserabc123")));
	EXPECT_TRUE(IsValidProductUserId(Read));
}

TEST(JsonAccountId, NonStringValueLeavesTheHandleUntouched)
{
	LiveAccountIdRegistry();
	const QNV_ProductUserId Before = ProductUserIdFromString(FString(u"JsonUserKept"));
	for (const FJsonVariant& Value : {FJsonVariant(), FJsonVariant(int64(7)), FJsonVariant(true)})
	{
		QNV_ProductUserId Read = Before;
		EXPECT_FALSE(JsonReadProductUserId(Value, Read));
		EXPECT_EQ(Read, Before);
	}
}
