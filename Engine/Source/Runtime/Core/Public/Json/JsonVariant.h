// FJsonVariant: the in-memory value tree through which every backend response, pushed message and
// stored JSON document is read, and which the JSON writer turns back into text. A value is one of
// Null, Number (signed 64-bit, unsigned 64-bit or double), Bool, String, Object or Array. Objects and
// arrays live in shared containers: copying a value shares its container, and a container is treated
// as read-only once built. Member names are looked up ignoring ASCII case. A parsed object keeps
// the texts of all its member names in its own allocation (see FJsonName).
// Values have no lock: one thread at a time per value; two threads may hold copies that share a
// container (the reference counts are atomic) as long as neither changes it.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Containers/KeyTraits.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"

#include <cstring>
#include <type_traits>

class FJsonVariant;
class FJsonObject;
class FJsonWriter;
struct FJsonTreeBuilding;

// The name of an object's member: zero-terminated UTF-16 units, compared and hashed ignoring ASCII
// case as FString is. A name made from a caller's text holds a copy of its own; the names of a parsed
// object point into the name texts stored after the object in its own allocation, so a document's
// names cost no block each. Such a name stays valid while its object holds it; a copy of a name,
// and a name moved to another object with its member, holds its own text. Names are relocated by
// their bytes, as container elements are.
class FJsonName
{
public:
	FJsonName() = default;
	FJsonName(const FString& Text);
	// Takes the string's buffer.
	FJsonName(FString&& Text);
	FJsonName(const TCHAR* Text);
	explicit FJsonName(FStringView Text);
	FJsonName(const FJsonName& Other);
	FJsonName(FJsonName&& Other) noexcept
		: Units(Other.Units)
		, Length(Other.Length)
		, bOwned(Other.bOwned)
	{
		Other.Units = nullptr;
		Other.Length = 0;
		Other.bOwned = false;
	}
	FJsonName& operator=(const FJsonName& Other);
	FJsonName& operator=(FJsonName&& Other) noexcept;
	// Inline: most names borrow their texts (a parsed object's, a map's block of keys), and a
	// document's release goes through thousands of them.
	~FJsonName()
	{
		if (bOwned)
		{
			Release();
		}
	}

	// The text, zero-terminated; a static empty text for an empty name, never null.
	const TCHAR* operator*() const { return Units ? Units : u""; }
	int32 Len() const { return Length; }
	bool IsEmpty() const { return Length == 0; }
	operator FStringView() const { return FStringView(**this, Length); }
	// A string of the name's units.
	FString ToString() const;

	// Equality ignoring ASCII case, as FString's.
	friend bool operator==(const FJsonName& A, FStringView B) { return FStringView(A).Equals(B); }
	friend bool operator==(const FJsonName& A, const FJsonName& B) { return FStringView(A).Equals(FStringView(B)); }
	friend bool operator==(const FJsonName& A, const TCHAR* B) { return FStringView(A).Equals(FStringView(B)); }

	// A name whose Count units (and the terminator after them) lie in a block its holder keeps,
	// unmoved, for as long as the name lives: its object's allocation, or the one block of texts
	// a container of many names stores them in. A copy of it holds its own text.
	static FJsonName Borrow(const TCHAR* InUnits, int32 Count)
	{
		FJsonName Name;
		Name.Units = InUnits;
		Name.Length = Count;
		return Name;
	}

private:
	friend struct FJsonTreeBuilding;
	friend class FJsonObject;

	void Release();
	// A name that points into its object's allocation takes a copy of its own.
	void Own();

	const TCHAR* Units = nullptr;
	int32 Length = 0;
	// The units are a heap block of this name's own.
	bool bOwned = false;
};

// The name a member is looked up by, with its length and hash. A literal name is measured and
// hashed when the program is built, so its lookups only probe and compare; any other text, given
// as a view, is hashed on each lookup. The units must outlive the key.
class FJsonMemberKey
{
public:
	template <int32 Size>
	consteval FJsonMemberKey(const TCHAR (&Literal)[Size])
		: Units(Literal)
		, Length(LiteralLength(Literal, Size))
		, Hash(HashJsonName(Literal, LiteralLength(Literal, Size)))
	{
	}
	FJsonMemberKey(FStringView Text)
		: Units(Text.GetData())
		, Length(Text.Len())
		, Hash(HashJsonName(Text.GetData(), Text.Len()))
	{
	}
	FJsonMemberKey(const FString& Text)
		: FJsonMemberKey(FStringView(Text))
	{
	}

	FStringView GetView() const { return FStringView(Units, Length); }
	uint32 GetHash() const { return Hash; }

private:
	// Up to the first zero unit, as a view of the text would end.
	static consteval int32 LiteralLength(const TCHAR* Literal, int32 Size)
	{
		int32 Count = 0;
		while (Count < Size && Literal[Count] != 0)
		{
			++Count;
		}
		return Count;
	}

	const TCHAR* Units;
	int32 Length;
	uint32 Hash;
};

template <>
struct TKeyTraits<FJsonName>
{
	static uint32 Hash(const FJsonName& Key) { return HashJsonName(*Key, Key.Len()); }
	static bool Equals(const FJsonName& A, const FJsonName& B) { return A == B; }
	// A lookup by the caller's text (FindSlotByHashAs with HashJsonName of the view).
	static bool Equals(const FJsonName& A, FStringView B) { return A == B; }
};

// The alternative index of a value; every per-kind table is indexed by it.
enum class EJsonVariantKind : int64
{
	Null = 0,
	Number = 1,
	Bool = 2,
	String = 3,
	Object = 4,
	Array = 5,
};

// The alternative index of a Number.
enum class EJsonNumberKind : int64
{
	Int64 = 0,
	UInt64 = 1,
	Double = 2,
};

// The payload of Null.
struct FJsonNull
{
	friend bool operator==(FJsonNull, FJsonNull) { return true; }
};

using FJsonNumber = TOneOf<int64, uint64, double>;
using FJsonArray = TArray<FJsonVariant>;

// Deeper documents fail to parse, so text from outside cannot drive the conversion, the tree's
// destruction or the writer into unbounded recursion.
inline constexpr int32 MaxJsonNestingDepth = 512;

class FJsonVariant : public TOneOf<FJsonNull, FJsonNumber, bool, FString, TStrongPtr<FJsonObject>, TStrongPtr<FJsonArray>>
{
	using FBase = TOneOf<FJsonNull, FJsonNumber, bool, FString, TStrongPtr<FJsonObject>, TStrongPtr<FJsonArray>>;

public:
	using FBase::FBase;

	// Null.
	FJsonVariant() = default;
	explicit FJsonVariant(int64 Value)
		: FBase(TOneOfIndex<1>{}, FJsonNumber(Value))
	{
	}
	explicit FJsonVariant(uint64 Value)
		: FBase(TOneOfIndex<1>{}, FJsonNumber(Value))
	{
	}
	explicit FJsonVariant(double Value)
		: FBase(TOneOfIndex<1>{}, FJsonNumber(Value))
	{
	}

	EJsonVariantKind GetKind() const { return static_cast<EJsonVariantKind>(ActiveIndex()); }

	// The shared constant Null that lookups return when they miss.
	static const FJsonVariant& SharedNull();

	// Calls Visitor (name, value) for every member in slot order; false as soon as the visitor
	// answers false, else true. The name's units live as long as the object's member.
	static bool VisitFields(const FJsonObject& Object, const TCallable<bool(FStringView, const FJsonVariant&)>& Visitor);

	// When Value is an Object, Out shares its member map and the answer is true; otherwise false.
	static bool TryGetAlternative4(const FJsonVariant& Value, TStrongPtr<FJsonObject>& Out);

	// Writes Value, preceded by Key when set (see JsonWriter.h).
	static void Write(FJsonWriter& Writer, const TMaybe<FString>& Key, const FJsonVariant& Value);
	// The condensed JSON text of Value; empty when it could not be written as a whole document.
	static FString ToJsonString(const FJsonVariant& Value);
};

// The members of an Object, keyed by name ignoring ASCII case, in slot order (a parsed object keeps
// document order). A class of its own rather than a plain map type so that the value type can name
// it before FJsonVariant is complete. The names of a parsed object point into the object's own
// allocation (see FJsonName): members that move to another object take copies of their names, so
// no name outlives the texts it points into.
class FJsonObject final : public THashMap<FJsonName, FJsonVariant>
{
	using FMap = THashMap<FJsonName, FJsonVariant>;

public:
	FJsonObject() = default;
	// The copy's names hold texts of their own.
	FJsonObject(const FJsonObject& Other) = default;
	FJsonObject(FJsonObject&& Other) noexcept
		: FMap(std::move(Other))
	{
		OwnNames();
	}
	FJsonObject& operator=(const FJsonObject& Other) = default;
	// Members may go either way (the map may swap them): both sides' names take their own texts.
	FJsonObject& operator=(FJsonObject&& Other) noexcept
	{
		FMap::operator=(std::move(Other));
		OwnNames();
		Other.OwnNames();
		return *this;
	}
	// Releases the members kind by kind in one pass, without a call through the value's per-kind
	// table for each: a tree is released once per document that is read.
	~FJsonObject();

private:
	// Every name that points into an object's allocation takes a copy of its own.
	void OwnNames();
};

// New empty containers, each made in one allocation with its reference counts.
TStrongPtr<FJsonObject> MakeJsonObject();
TStrongPtr<FJsonArray> MakeJsonArray();

// Parsing. Both assign the tree to Out only on success; on failure (malformed text, an empty
// document, text after the root value, nesting deeper than MaxJsonNestingDepth) Out is unchanged
// and nothing is logged: callers log their own messages.
// UTF-16 text, read up to its first zero unit; an empty string is an empty document.
bool ParseJsonText(const FString& Text, FJsonVariant& Out);
// Length bytes of UTF-8; a leading byte-order mark is skipped, and a zero byte ends the input. A
// string holding an invalid UTF-8 sequence fails the parse.
bool ParseJsonUtf8(const char* Bytes, int32 Length, FJsonVariant& Out);

// The member's value, or the shared Null when absent. Callers check that the value is an Object
// and pass its map. The name is only compared (a literal or a string's view; no key is built).
const FJsonVariant& JsonObjectGetField(const FJsonObject& Object, FJsonMemberKey Name);

// Typed reads: Out is written only on success. Null, String, Array and Object never read as a
// number or a boolean; only a String reads as text. Bool reads as 0 or 1. A double read into an
// integer is first snapped to an integer within about 1e-8 and then truncated toward zero; values
// outside the target's range fail (see the range rules beside the readers).
bool JsonReadBool(const FJsonVariant& Value, bool& Out);
bool JsonReadInt32(const FJsonVariant& Value, int32& Out);
bool JsonReadUInt32(const FJsonVariant& Value, uint32& Out);
bool JsonReadInt64(const FJsonVariant& Value, int64& Out);
bool JsonReadUInt64(const FJsonVariant& Value, uint64& Out);
bool JsonReadDouble(const FJsonVariant& Value, double& Out);
bool JsonReadString(const FJsonVariant& Value, FString& Out);

// Optional reads reset Out first; Null succeeds with Out unset.
// Any other value reads by the plain reader's rule, and success sets Out.
bool JsonReadOptionalInt32(const FJsonVariant& Value, TMaybe<int32>& Out);
bool JsonReadOptionalInt64(const FJsonVariant& Value, TMaybe<int64>& Out);
bool JsonReadOptionalBool(const FJsonVariant& Value, TMaybe<bool>& Out);
// Only a String sets Out; anything but Null and String fails.
bool JsonValueToMaybeString(const FJsonVariant& Value, TMaybe<FString>& Out);

// Fails unless Value is an Array of Strings. Out is emptied keeping room for the elements, then
// filled in order; the first element that is not a String empties Out (its buffer released) and
// fails.
bool JsonArrayToStringArray(const FJsonVariant& Value, TArray<FString>& Out);

// A map of texts keyed by member name (keys compared ignoring ASCII case, as member names are).
using FJsonStringMap = THashMap<FString, FString>;
// Resets Out; Null succeeds with Out unset. Otherwise Value must be an Object whose every member
// holds a String: the map is reserved for the member count and filled in member order. A member of
// another kind fails with Out unset. An Object without members gives a set, empty map.
bool JsonReadOptionalStringMap(const FJsonVariant& Value, TMaybe<FJsonStringMap>& Out);
// The same read of a value whose object nobody else holds (a tree its reader just parsed): each
// text is moved out of its member rather than copied, leaving the member an empty String. A read
// that fails moves nothing. An object with another holder is read as the form above reads it.
bool JsonReadOptionalStringMap(FJsonVariant&& Value, TMaybe<FJsonStringMap>& Out);
