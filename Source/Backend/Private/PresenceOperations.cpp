#include "Backend/PresenceOperations.h"

#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
// In the order of EPresenceDocumentStatus.
constexpr const TCHAR* StatusTexts[] = {u"online", u"dnd", u"away", u"xa", u"offline"};

// Words up to Last are accepted; FString comparison folds ASCII letters.
bool ReadStatus(const FJsonVariant& Value, EPresenceDocumentStatus Last, EPresenceDocumentStatus& Out)
{
	FString Text;
	if (!JsonReadString(Value, Text))
	{
		return false;
	}
	for (uint8 Index = 0; Index <= static_cast<uint8>(Last); ++Index)
	{
		if (Text == StatusTexts[Index])
		{
			Out = static_cast<EPresenceDocumentStatus>(Index);
			return true;
		}
	}
	return false;
}

bool ReadActivity(const FJsonVariant& Value, TMaybe<FPresenceActivity>& Out)
{
	return ReadOptionalJsonOf(Value, Out, [](const FJsonVariant& ActivityValue, FPresenceActivity& Activity) {
		const FJsonObject* Object = AsObject(ActivityValue);
		return Object && JsonValueToMaybeString(Field(*Object, u"value"), Activity.Value);
	});
}

bool ReadConnection(const FJsonVariant& Value, FPresenceConnection& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonValueToMaybeString(Field(*Object, u"id"), Out.Id) && JsonReadOptionalStringMap(Field(*Object, u"props"), Out.Props);
}

bool ReadConnections(const FJsonVariant& Value, TMaybe<TArray<FPresenceConnection>>& Out)
{
	return ReadOptionalJsonOf(Value, Out, [](const FJsonVariant& Array, TArray<FPresenceConnection>& Connections) {
		return ReadJsonArrayOf(Array, Connections, &ReadConnection);
	});
}

bool ReadEntry(const FJsonVariant& Value, FPresenceNamespaceEntry& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonReadString(Field(*Object, u"ns"), Out.Ns) && JsonValueToMaybeString(Field(*Object, u"productId"), Out.ProductId)
		&& JsonValueToMaybeString(Field(*Object, u"appId"), Out.AppId)
		&& ReadStatus(Field(*Object, u"status"), EPresenceDocumentStatus::ExtendedAway, Out.Status)
		&& ReadActivity(Field(*Object, u"activity"), Out.Activity) && JsonReadOptionalStringMap(Field(*Object, u"props"), Out.Props)
		&& ReadConnections(Field(*Object, u"conns"), Out.Conns);
}
} // namespace

bool FPresenceDocument::FromJson(const FJsonVariant& Value, FPresenceDocument& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonReadString(Field(*Object, u"accountId"), Out.AccountId)
		&& ReadStatus(Field(*Object, u"status"), EPresenceDocumentStatus::Offline, Out.Status)
		&& ReadJsonArrayOf(Field(*Object, u"perNs"), Out.PerNs, &ReadEntry);
}

bool ReadOwnPresenceBody(const char* Bytes, int32 Length, FPresenceDocument& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseBodyObject(Bytes, Length, Root);
	return Object && FPresenceDocument::FromJson(Field(*Object, u"own"), Out);
}
} // namespace Zelk::Farlink
