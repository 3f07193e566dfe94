/*
 * Reads account ids from JSON strings; false leaves Out untouched, and true means only that a
 * string was read, whatever id it gave.
 */
#include "Json/JsonAccountId.h"

#include "Misc/AccountIdRegistry.h"

bool JsonReadProductUserId(const FJsonVariant& Value, QNV_ProductUserId& Out)
{
	FString Text;
	if (!JsonReadString(Value, Text))
	{
		return false;
	}
	Out = ProductUserIdFromString(Text);
	return true;
}

bool ReadZelkAccountIdField(const FJsonVariant& Value, QNV_ZelkAccountId& Out)
{
	FString Text;
	if (!JsonReadString(Value, Text))
	{
		return false;
	}
	Out = ZelkAccountIdFromString(Text);
	return true;
}
