/*
 * Checks that a JSON string read as either kind of account handle gives the handle its own text
 * lookup gives, whatever the ASCII case, and that a value of another kind fails the read.
 */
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

	QNV_ZelkAccountId Account = nullptr;
	ASSERT_TRUE(ReadZelkAccountIdField(FJsonVariant(FString(u"JsonAccountAbc123")), Account));
	EXPECT_EQ(Account, ZelkAccountIdFromString(FString(u"jsonaccountabc123")));
	EXPECT_TRUE(IsValidZelkAccountId(Account));
	// The account and product-user spaces are apart: the same text is two handles.
	EXPECT_NE(static_cast<const void*>(Account), static_cast<const void*>(ProductUserIdFromString(FString(u"JsonAccountAbc123"))));
}

TEST(JsonAccountId, NonStringValueLeavesTheHandleUntouched)
{
	LiveAccountIdRegistry();
	const QNV_ProductUserId Before = ProductUserIdFromString(FString(u"JsonUserKept"));
	const QNV_ZelkAccountId AccountBefore = ZelkAccountIdFromString(FString(u"JsonAccountKept"));
	FJsonVariant Object;
	ASSERT_TRUE(ParseJsonUtf8("{\"id\":\"a\"}", 10, Object));
	FJsonVariant Array;
	ASSERT_TRUE(ParseJsonUtf8("[\"a\"]", 5, Array));
	// The object and the array both hold the string "a", so a reader that looked inside a
	// container for its text would be caught here.
	for (const FJsonVariant& Value : {FJsonVariant(), FJsonVariant(int64(7)), FJsonVariant(2.5), FJsonVariant(true), Object, Array})
	{
		// Each round starts from a handle made from text, not from null, so the comparison also
		// catches a reader that clears its output when it refuses.
		QNV_ProductUserId Read = Before;
		EXPECT_FALSE(JsonReadProductUserId(Value, Read));
		EXPECT_EQ(Read, Before);
		QNV_ZelkAccountId Account = AccountBefore;
		EXPECT_FALSE(ReadZelkAccountIdField(Value, Account));
		EXPECT_EQ(Account, AccountBefore);
	}
}
