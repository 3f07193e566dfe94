// Typed attributes of lobbies, members and sessions: the value (boolean, 64-bit integer, double or
// text), the entry that adds its 32-bit exposure (for lobbies the visibility: 0 public, anything
// else private), the map that keeps one owner's attributes keyed ignoring ASCII case in the order
// of first insertion, and the JSON form in which public attributes travel: one object whose member
// names are the upper-cased key with "_" and the type letter ("LEVEL_l"). Plain values; one thread
// at a time.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Json/JsonVariant.h"
#include "Services/SearchComparison.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "qnv_lobby.h"
#include "qnv_result.h"

class FJsonWriter;

namespace Zelk::Farlink
{
// The alternative indexes of an FAttributeValue are the core's EAttributeValueType.
using FAttributeValue = TOneOf<bool, int64, double, FString>;

struct FAttributeEntry
{
	FAttributeValue Value;
	// For lobby and member attributes: 0 public, anything else private (never sent).
	int32 Exposure = 0;
};

class FAttributeMap
{
public:
	FAttributeMap() = default;
	FAttributeMap(const FAttributeMap& Other);
	FAttributeMap& operator=(const FAttributeMap& Other);
	// The keys' texts go with their names and blocks, so the entries' views of them stay valid.
	FAttributeMap(FAttributeMap&& Other) noexcept = default;
	// Other is left empty, never holding views of strings it gave away.
	FAttributeMap& operator=(FAttributeMap&& Other) noexcept;

	// Replaces the value and exposure of a key present ignoring ASCII case, keeping its stored
	// spelling and place; else appends the key.
	// The key's text is copied only when the key is new; a string given to keep becomes the key's.
	void Put(FStringView Key, const FAttributeEntry& Entry);
	void Put(FStringView Key, FAttributeEntry&& Entry);
	void Put(FString&& Key, FAttributeEntry&& Entry);
	// Removing an absent key changes nothing.
	void Remove(FStringView Key);
	// Room for Count keys in all, so that reading a document's members grows nothing per key.
	void Reserve(int32 Count);
	const FAttributeEntry* Find(FStringView Key) const;
	int32 Num() const { return Order.Num(); }
	// The keys in the order of their first insertion, as stored; index i names the i-th. Names
	// compare ignoring ASCII case, as FString keys do.
	const TArray<FJsonName>& GetOrder() const { return Order; }

private:
	// A stored key as the entries hold it: a view of its name's text, so that each key is stored
	// once. A name's text stays where it is when Order grows or closes a gap (elements are
	// relocated by their bytes, and the text is the name's own block or lies in KeyTexts); the
	// entry goes before its name does.
	struct FKeyView
	{
		const TCHAR* Units = nullptr;
		int32 Length = 0;
	};
	// Equality as FString keys: ASCII case ignored. The hash only places keys in this map's buckets
	// (nothing stores or sends it), so it is the member-name hash, which takes four units per step.
	struct FKeyViewTraits
	{
		static uint32 Hash(FStringView Key) { return HashJsonName(Key.GetData(), Key.Len()); }
		static uint32 Hash(const FKeyView& Key) { return HashJsonName(Key.Units, Key.Length); }
		static bool Equals(const FKeyView& A, const FKeyView& B) { return FStringView(A.Units, A.Length).Equals(FStringView(B.Units, B.Length)); }
		static bool Equals(const FKeyView& A, FStringView B) { return FStringView(A.Units, A.Length).Equals(B); }
	};
	static FKeyView ViewOf(const FJsonName& Key) { return FKeyView{*Key, Key.Len()}; }

	// The entries' map, released without a call through the value's per-alternative table for
	// each entry: a document's maps are released once per document that is read.
	class FEntries final : public THashMap<FKeyView, FAttributeEntry, FKeyViewTraits>
	{
	public:
		FEntries() = default;
		FEntries(const FEntries& Other) = default;
		FEntries(FEntries&& Other) noexcept = default;
		FEntries& operator=(const FEntries& Other) = default;
		FEntries& operator=(FEntries&& Other) noexcept = default;
		~FEntries();
	};

	// Both Puts: the key hashed once for the lookup and the insertion.
	template <typename KeyArgType, typename EntryArgType>
	void PutEntry(KeyArgType&& Key, EntryArgType&& Entry);
	// Entries made again for the keys now in Order, with Other's values.
	void CopyEntriesFrom(const FAttributeMap& Other);

	// The reading of a document's members fills an empty map in one pass.
	friend void ReadAttributesJson(const FJsonVariant& Object, FAttributeMap& Map);

	FEntries Entries;
	// The texts of the keys a document's reading stored at once into the empty map, each followed
	// by a terminator, which those keys' names borrow: one block for a document's keys in place of
	// one each. Never grown once made, so it stays put (a move takes the block along); any other
	// key's name holds its own text. Released when the map is emptied or assigned.
	TArray<TCHAR> KeyTexts;
	TArray<FJsonName> Order;
};

// QNV_InvalidParameters for an empty key, QNV_LimitExceeded past 64 UTF-16 characters, else
// QNV_Success. Applied where keys enter from the application, never to keys the service sent.
QNV_EResult ValidateAttributeKey(const FString& Key);

// The JSON member name of an attribute: the key with a to z upper-cased, "_" and "b", "l", "d" or
// "s". False for a value of another index.
bool AttributeKeyWithTypeSuffix(FStringView Key, const FAttributeValue& Value, FString& Out);

// Writes the map's public entries as one object, preceded by Name when set; private entries are
// left out, so a map of only private entries gives {}.
void WriteAttributesJson(FJsonWriter& Writer, const TMaybe<FString>& Name, const FAttributeMap& Map);

// The same object as a JSON value, for the requests that carry it as a member.
FJsonVariant AttributesToJsonValue(const FAttributeMap& Map);

// Merges the members of a JSON object into Map as public entries, the key being the member name
// without its "_" and type letter, as received. A name of two characters or less, or without "_"
// before its last character, is skipped with a Warning; an unknown letter or a value the letter's
// typed read refuses is skipped silently. Anything but an object merges nothing.
void ReadAttributesJson(const FJsonVariant& Object, FAttributeMap& Map);
// The same; false, with Map untouched, when Value is not an object.
bool ReadAttributesJsonField(const FJsonVariant& Value, FAttributeMap& Map);

// The value of an application's attribute data: QNV_InvalidParameters, Out untouched, for a value
// type outside 0 to 3. Key, version and empty texts are the callers' checks.
QNV_EResult AttributeValueFromPublic(const QNV_Lobby_AttributeData& Data, FAttributeValue& Out);
// A new public copy of an entry under its stored key, from the library's allocator, freed with
// QNV_Lobby_Attribute_Release; false, Out null, for a value of another index.
bool CopyAttributeToPublic(const FString& Key, const FAttributeEntry& Entry, QNV_Lobby_Attribute** Out);
// Frees a copy made by CopyAttributeToPublic; null does nothing.
void ReleasePublicAttribute(QNV_Lobby_Attribute* Attribute);
} // namespace Zelk::Farlink
