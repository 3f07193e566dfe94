#include "Backend/PresenceOperations.h"

#include "SchemaJsonAccess.h"

#include <type_traits>

namespace Zelk::Farlink
{
namespace
{
// In the order of EPresenceDocumentStatus.
constexpr const TCHAR* StatusTexts[] = {u"online", u"dnd", u"away", u"xa", u"offline"};

// Words up to Last are accepted; FString comparison folds ASCII letters. The text is compared where
// it lies in the tree.
bool ReadStatus(const FJsonVariant& Value, EPresenceDocumentStatus Last, EPresenceDocumentStatus& Out)
{
	const FString* Text = Value.GetIf<3>();
	if (!Text)
	{
		return false;
	}
	for (uint8 Index = 0; Index <= static_cast<uint8>(Last); ++Index)
	{
		if (*Text == StatusTexts[Index])
		{
			Out = static_cast<EPresenceDocumentStatus>(Index);
			return true;
		}
	}
	return false;
}

// Object is a const FJsonObject, or an FOwnedJsonObject whose texts are moved out (each member is
// read once); both accept and refuse the same documents. The object of a member or element is read
// as owned only when nothing but its owned parent holds it.
template <typename TObject>
bool ReadActivity(TObject Object, TMaybe<FPresenceActivity>& Out)
{
	return ReadOptionalJsonOf(Field(Object, u"activity"), Out, [](const FJsonVariant& Value, FPresenceActivity& Activity) {
		if constexpr (std::is_same_v<TObject, FOwnedJsonObject>)
		{
			if (FJsonObject* const Owned = OwnedObject(Value))
			{
				return ReadMaybeText(FOwnedJsonObject{*Owned}, u"value", Activity.Value);
			}
		}
		const FJsonObject* ActivityObject = AsObject(Value);
		return ActivityObject && ReadMaybeText(*ActivityObject, u"value", Activity.Value);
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

template <typename TObject>
bool ReadEntryFields(TObject Object, FPresenceNamespaceEntry& Out)
{
	return ReadText(Object, u"ns", Out.Ns) && ReadMaybeText(Object, u"productId", Out.ProductId)
		&& ReadMaybeText(Object, u"appId", Out.AppId)
		&& ReadStatus(Field(Object, u"status"), EPresenceDocumentStatus::ExtendedAway, Out.Status)
		&& ReadActivity<TObject>(Object, Out.Activity) && ReadOptionalStringMap(Object, u"props", Out.Props)
		&& ReadConnections(Field(Object, u"conns"), Out.Conns);
}

template <typename TObject>
bool ReadDocumentFields(TObject Object, FPresenceDocument& Out)
{
	if (!ReadText(Object, u"accountId", Out.AccountId) || !ReadStatus(Field(Object, u"status"), EPresenceDocumentStatus::Offline, Out.Status))
	{
		return false;
	}
	const FJsonVariant& PerNs = Field(Object, u"perNs");
	bool bOwnedEntries = false;
	if constexpr (std::is_same_v<TObject, FOwnedJsonObject>)
	{
		bOwnedEntries = OwnedArray(PerNs) != nullptr;
	}
	return ReadJsonArrayOf(PerNs, Out.PerNs, [bOwnedEntries](const FJsonVariant& Value, FPresenceNamespaceEntry& Entry) {
		if (FJsonObject* const Owned = bOwnedEntries ? OwnedObject(Value) : nullptr)
		{
			return ReadEntryFields(FOwnedJsonObject{*Owned}, Entry);
		}
		const FJsonObject* EntryObject = AsObject(Value);
		return EntryObject && ReadEntryFields<const FJsonObject&>(*EntryObject, Entry);
	});
}
} // namespace

bool FPresenceDocument::FromJson(const FJsonVariant& Value, FPresenceDocument& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && ReadDocumentFields<const FJsonObject&>(*Object, Out);
}

bool FPresenceDocument::FromJson(FJsonVariant&& Value, FPresenceDocument& Out)
{
	FJsonObject* const Object = OwnedRootObject(Value);
	return Object ? ReadDocumentFields(FOwnedJsonObject{*Object}, Out) : FromJson(static_cast<const FJsonVariant&>(Value), Out);
}

bool ReadOwnPresenceBody(const char* Bytes, int32 Length, FPresenceDocument& Out)
{
	FJsonVariant Root;
	if (!ParseBodyObject(Bytes, Length, Root))
	{
		return false;
	}
	// The tree is this call's own: the document's texts are moved out of it.
	FJsonObject* const Object = OwnedRootObject(Root);
	FJsonObject* const Own = Object ? OwnedObject(Field(FOwnedJsonObject{*Object}, u"own")) : nullptr;
	return Own ? ReadDocumentFields(FOwnedJsonObject{*Own}, Out) : FPresenceDocument::FromJson(Field(*AsObject(Root), u"own"), Out);
}
} // namespace Zelk::Farlink
