/*
 * Asks for the active sanctions of one user and reads the reply into a model of optional parts.
 * Build puts the user's id into the route; FromJson hands each part to a small reader through
 * ReadOptionalJsonOf and resets the model if either fails.
 */
#include "Backend/SanctionsOperations.h"

#include "Misc/AccountIdRegistry.h"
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

// Gives ReadJsonArrayOf the two-argument form that ReadOptionalJsonOf calls, with ReadSanction
// fixed as the element reader.
bool ReadElements(const FJsonVariant& Value, TArray<FCompactPlayerSanction>& Out)
{
	return ReadJsonArrayOf(Value, Out, &ReadSanction);
}

// A copy of the member map: nested containers stay shared, read-only, with the parsed tree.
bool ReadPaging(const FJsonVariant& Value, FJsonObject& Out)
{
	const FJsonObject* Object = AsObject(Value);
	if (!Object)
	{
		return false;
	}
	Out = *Object;
	return true;
}
} // namespace

bool FromJson(const FJsonVariant& Root, FCompactPlayerSanctionsResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	// Absent or null parts succeed and stay unset, so a missing elements differs from an empty
	// array, which gives a set but empty list.
	if (Object && ReadOptionalJsonOf(Field(*Object, u"elements"), Out.Elements, &ReadElements)
		&& ReadOptionalJsonOf(Field(*Object, u"paging"), Out.Paging, &ReadPaging))
	{
		return true;
	}
	// Needed because elements may already be filled when paging fails.
	Out = FCompactPlayerSanctionsResponse();
	return false;
}
} // namespace Zelk::Farlink::Sanctions::Schema

namespace Zelk::Farlink
{
bool FSanctionsGetActivePlayerSanctionsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSanctionsGetActivePlayerSanctionsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(SanctionsOperations::ServiceName,
		SanctionsOperations::PublicGetCompactPlayerSanctions.OperationName, u"GET", u"/v1/productUser/{productUserId}/active/");
	// The id is turned into text and stored under the name that the route has in braces.
	Shape.Placeholders.Add(FRoutePlaceholder{u"productUserId", ProductUserIdToString(Params.TargetUserId)});
	Shape.bAcceptJson = true;
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
