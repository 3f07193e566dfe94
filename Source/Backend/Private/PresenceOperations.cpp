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
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	const FJsonObject* Object = AsObject(Value);
	FPresenceActivity Activity;
	if (!Object || !JsonValueToMaybeString(Field(*Object, u"value"), Activity.Value))
	{
		return false;
	}
	Out = std::move(Activity);
	return true;
}

bool ReadConnections(const FJsonVariant& Value, TMaybe<TArray<FPresenceConnection>>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	const FJsonArray* Array = AsArray(Value);
	if (!Array)
	{
		return false;
	}
	TArray<FPresenceConnection> Connections;
	Connections.Reserve(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		const FJsonObject* Object = AsObject(Element);
		FPresenceConnection Connection;
		if (!Object || !JsonValueToMaybeString(Field(*Object, u"id"), Connection.Id)
			|| !JsonReadOptionalStringMap(Field(*Object, u"props"), Connection.Props))
		{
			return false;
		}
		Connections.Add(std::move(Connection));
	}
	Out = std::move(Connections);
	return true;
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
	if (!Object || !JsonReadString(Field(*Object, u"accountId"), Out.AccountId)
		|| !ReadStatus(Field(*Object, u"status"), EPresenceDocumentStatus::Offline, Out.Status))
	{
		return false;
	}
	const FJsonArray* Entries = AsArray(Field(*Object, u"perNs"));
	if (!Entries)
	{
		return false;
	}
	Out.PerNs.Reset(Entries->Num());
	for (const FJsonVariant& Element : *Entries)
	{
		FPresenceNamespaceEntry Entry;
		if (!ReadEntry(Element, Entry))
		{
			Out.PerNs.Clear();
			return false;
		}
		Out.PerNs.Add(std::move(Entry));
	}
	return true;
}

bool ReadOwnPresenceBody(const char* Bytes, int32 Length, FPresenceDocument& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseBodyObject(Bytes, Length, Root);
	return Object && FPresenceDocument::FromJson(Field(*Object, u"own"), Out);
}
} // namespace Zelk::Farlink
