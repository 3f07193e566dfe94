/*
 * Reads the purchaseToken string from a raw JSON body, failing when the body yields no object.
 */
#include "Backend/PaymentOperations.h"

#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
bool ReadPurchaseTokenBody(const char* Bytes, int32 Length, FString& Out)
{
	// Declared outside the parse because Object points into this tree.
	FJsonVariant Root;
	const FJsonObject* Object = ParseBodyObject(Bytes, Length, Root);
	return Object && JsonReadString(Field(*Object, u"purchaseToken"), Out);
}
} // namespace Zelk::Farlink
