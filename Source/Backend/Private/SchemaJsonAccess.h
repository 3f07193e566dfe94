// The small reads every response model of the backend operations starts from: a JSON value as an
// object or an array (null when it is another kind), a member by its name (the shared null value
// when absent), a body's root object, the all-or-nothing array, object-map, optional-member and
// whole-model reads, and the wire texts of enumerations.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Json/JsonVariant.h"
#include "Templates/Maybe.h"

#include <type_traits>
#include <utility>

namespace Zelk::Farlink
{
inline const FJsonObject* AsObject(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	return Object && *Object ? Object->Get() : nullptr;
}

inline const FJsonArray* AsArray(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonArray>* Array = Value.GetIf<5>();
	return Array && *Array ? Array->Get() : nullptr;
}

inline const FJsonVariant& Field(const FJsonObject& Object, FJsonMemberKey Name)
{
	return JsonObjectGetField(Object, Name);
}

// The text member Name of Object; fails when it is absent or not a string.
inline bool ReadText(const FJsonObject& Object, FJsonMemberKey Name, FString& Out)
{
	return JsonReadString(Field(Object, Name), Out);
}

// The optional text member Name of Object: absent or null leaves Out unset; fails for another kind.
inline bool ReadMaybeText(const FJsonObject& Object, FJsonMemberKey Name, TMaybe<FString>& Out)
{
	return JsonValueToMaybeString(Field(Object, Name), Out);
}

// An object of a tree that only its reader holds, just parsed for it (see OwnedRootObject): the
// text reads below move each text out instead of copying it, so a reader given one reads every
// member at most once. Everything else reads it as the object it is.
struct FOwnedJsonObject
{
	FJsonObject& Object;
};

// The root object of Root when Root holds the only reference to it, else null.
inline FJsonObject* OwnedRootObject(FJsonVariant& Root)
{
	TStrongPtr<FJsonObject>* Object = Root.GetIf<4>();
	return Object && *Object && Object->GetStrongRefCount() == 1 ? Object->Get() : nullptr;
}

inline const FJsonVariant& Field(FOwnedJsonObject Object, FJsonMemberKey Name)
{
	return Field(static_cast<const FJsonObject&>(Object.Object), Name);
}

// The text of member Name, to be moved out; null when it is not a String. The member belongs to
// an object that is not const, only looked up through the const map.
inline FString* OwnedText(FOwnedJsonObject Object, FJsonMemberKey Name)
{
	return const_cast<FString*>(Field(Object, Name).GetIf<3>());
}

// ReadText and ReadMaybeText with the text moved out of the member.
inline bool ReadText(FOwnedJsonObject Object, FJsonMemberKey Name, FString& Out)
{
	FString* const Text = OwnedText(Object, Name);
	if (!Text)
	{
		return false;
	}
	Out = std::move(*Text);
	return true;
}
inline bool ReadMaybeText(FOwnedJsonObject Object, FJsonMemberKey Name, TMaybe<FString>& Out)
{
	FString* const Text = OwnedText(Object, Name);
	if (!Text)
	{
		return JsonValueToMaybeString(Field(Object, Name), Out);
	}
	Out = std::move(*Text);
	return true;
}
// The object of Value, a member or element of an owned object, when nothing else holds it (its
// texts may then be moved out as well); else null.
inline FJsonObject* OwnedObject(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	return Object && *Object && Object->GetStrongRefCount() == 1 ? Object->Get() : nullptr;
}

// Likewise the array of Value: its elements' objects are owned where OwnedObject finds them so.
inline FJsonArray* OwnedArray(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonArray>* Array = Value.GetIf<5>();
	return Array && *Array && Array->GetStrongRefCount() == 1 ? Array->Get() : nullptr;
}

// Calls Read with the object of Value. TObject says how the tree is read: FJsonObject, as const
// objects; FOwnedJsonObject, from a tree only the reader holds, where an object nothing else holds
// is handed on as an FOwnedJsonObject so that its texts are moved out, and any other as const.
// False, Read not called, for a value that is no object.
template <typename TObject, typename TRead>
bool ReadObjectOf(const FJsonVariant& Value, TRead&& Read)
{
	if constexpr (std::is_same_v<TObject, FOwnedJsonObject>)
	{
		if (FJsonObject* const Owned = OwnedObject(Value))
		{
			return Read(FOwnedJsonObject{*Owned});
		}
	}
	const FJsonObject* const Object = AsObject(Value);
	return Object && Read(*Object);
}

// The optional map of texts in member Name (JsonReadOptionalStringMap); from an owned object the
// texts are moved out of the member's own object when nothing else holds it.
inline bool ReadOptionalStringMap(const FJsonObject& Object, FJsonMemberKey Name, TMaybe<FJsonStringMap>& Out)
{
	return JsonReadOptionalStringMap(Field(Object, Name), Out);
}
inline bool ReadOptionalStringMap(FOwnedJsonObject Object, FJsonMemberKey Name, TMaybe<FJsonStringMap>& Out)
{
	const FJsonVariant& Member = Field(Object, Name);
	// An absent member is the shared Null, which is never handed on as changeable.
	if (Member.GetKind() != EJsonVariantKind::Object)
	{
		return JsonReadOptionalStringMap(Member, Out);
	}
	return JsonReadOptionalStringMap(std::move(const_cast<FJsonVariant&>(Member)), Out);
}

// The checks a response body passes before its reader: not empty, JSON (a leading byte-order mark
// skipped), an object at the root. Root holds the tree for the reader and drops it with itself; the
// answer points into it, or is null when a check fails.
inline const FJsonObject* ParseBodyObject(const char* Bytes, int32 Length, FJsonVariant& Root)
{
	if (Length <= 0 || !Bytes || !ParseJsonUtf8(Bytes, Length, Root))
	{
		return nullptr;
	}
	return AsObject(Root);
}
// An array of records, all or nothing: Out is emptied keeping room for the elements, each element
// is read by ReadElement (value, fresh record) and moved to the end; the first element that fails
// empties Out and fails, as does a value that is not an array.
template <typename TElement, typename TReadElement>
bool ReadJsonArrayOf(const FJsonVariant& Value, TArray<TElement>& Out, TReadElement ReadElement)
{
	const FJsonArray* Array = AsArray(Value);
	if (!Array)
	{
		return false;
	}
	Out.Reset(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		TElement Read;
		if (!ReadElement(Element, Read))
		{
			Out.Clear();
			return false;
		}
		Out.Add(std::move(Read));
	}
	return true;
}

// An object read as a map of records, all or nothing: Out is emptied and reserved for the member
// count, each member's value is read by ReadValue (value, fresh record) and moved in under the
// member's name as sent (keys ignore ASCII case, as member names do); the first member that fails
// empties Out and fails, as does a value that is not an object.
template <typename TValue, typename TReadValue>
bool ReadJsonObjectMapOf(const FJsonVariant& Value, THashMap<FString, TValue>& Out, TReadValue ReadValue)
{
	const FJsonObject* Object = AsObject(Value);
	if (!Object)
	{
		return false;
	}
	Out = THashMap<FString, TValue>();
	Out.Reserve(Object->Num());
	for (const FJsonObject::FPair& Member : *Object)
	{
		TValue Read;
		if (!ReadValue(Member.Value, Read))
		{
			Out = THashMap<FString, TValue>();
			return false;
		}
		Out.Put(Member.Key.ToString(), std::move(Read));
	}
	return true;
}

// An optional member: Out is reset; null (or absent) succeeds with Out unset; anything else is read
// by Read (value, fresh value) and set only when it succeeds.
template <typename TValue, typename TRead>
bool ReadOptionalJsonOf(const FJsonVariant& Value, TMaybe<TValue>& Out, TRead Read)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	TValue Result;
	if (!Read(Value, Result))
	{
		return false;
	}
	Out = std::move(Result);
	return true;
}
// Reads into a fresh model with Read(TModel&) -> bool and moves it to Out only on success: a
// document that fails leaves Out as it was, so no partial model reaches a caller.
template <typename TModel, typename TRead>
bool ReadWholeModel(TModel& Out, TRead&& Read)
{
	TModel Model;
	if (!Read(Model))
	{
		return false;
	}
	Out = std::move(Model);
	return true;
}

// The reader of a value that must be an object, from Read(const FJsonObject&, TRecord&) -> bool:
// the element reader that ReadJsonArrayOf and ReadOptionalJsonOf take.
template <typename TRecord>
auto ObjectReader(bool (*Read)(const FJsonObject&, TRecord&))
{
	return [Read](const FJsonVariant& Value, TRecord& Out) {
		const FJsonObject* Object = AsObject(Value);
		return Object && Read(*Object, Out);
	};
}

// The value whose wire text (Texts[value]) equals Text ignoring ASCII case; false for any other.
template <typename TEnum, int32 Count>
bool ParseWireText(const FString& Text, const TCHAR* const (&Texts)[Count], TEnum& Out)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		// FString comparison folds ASCII letters.
		if (Text == Texts[Index])
		{
			Out = static_cast<TEnum>(Index);
			return true;
		}
	}
	return false;
}

// A string value read as one of Texts.
template <typename TEnum, int32 Count>
bool ReadWireText(const FJsonVariant& Value, const TCHAR* const (&Texts)[Count], TEnum& Out)
{
	FString Text;
	return JsonReadString(Value, Text) && ParseWireText(Text, Texts, Out);
}

// The wire text of Value; empty outside the table.
template <int32 Count>
const TCHAR* WireTextOf(const TCHAR* const (&Texts)[Count], uint8 Value)
{
	return Value < Count ? Texts[Value] : u"";
}
} // namespace Zelk::Farlink
