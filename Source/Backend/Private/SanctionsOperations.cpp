#include "Backend/SanctionsOperations.h"

#include "SchemaJsonAccess.h"

namespace Zelk::Farlink::Sanctions::Schema
{
namespace
{
bool ReadSanction(const FJsonVariant& Value, FCompactPlayerSanction& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonValueToMaybeString(Field(*Object, u"referenceId"), Out.ReferenceId)
		&& JsonReadOptionalInt64(Field(*Object, u"timestamp"), Out.Timestamp) && JsonValueToMaybeString(Field(*Object, u"action"), Out.Action)
		&& JsonReadOptionalInt64(Field(*Object, u"expirationTimestamp"), Out.ExpirationTimestamp);
}

bool ReadElements(const FJsonVariant& Value, TMaybe<TArray<FCompactPlayerSanction>>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	TArray<FCompactPlayerSanction> Elements;
	if (!ReadJsonArrayOf(Value, Elements, &ReadSanction))
	{
		return false;
	}
	Out.SetMoved(std::move(Elements));
	return true;
}

bool ReadPaging(const FJsonVariant& Value, TMaybe<FJsonObject>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	const FJsonObject* Object = AsObject(Value);
	if (!Object)
	{
		return false;
	}
	// A copy of the member map: nested containers stay shared, read-only, with the parsed tree.
	Out = *Object;
	return true;
}
} // namespace

bool FromJson(const FJsonVariant& Root, FCompactPlayerSanctionsResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	if (Object && ReadElements(Field(*Object, u"elements"), Out.Elements) && ReadPaging(Field(*Object, u"paging"), Out.Paging))
	{
		return true;
	}
	Out = FCompactPlayerSanctionsResponse();
	return false;
}
} // namespace Zelk::Farlink::Sanctions::Schema
