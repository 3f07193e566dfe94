// The small reads every response model of the backend operations starts from: a JSON value as an
// object or an array (null when it is another kind), a member by its name (the shared null value
// when absent), a body's root object, the all-or-nothing array and optional-member reads, and the
// texts of the one-byte enumerations the models carry.
#pragma once

#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "Templates/Maybe.h"

#include <cstddef>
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

inline const FJsonVariant& Field(const FJsonObject& Object, const TCHAR* Name)
{
	return JsonObjectGetField(Object, FString(Name));
}

// The text of an enumeration's value from its table (indexed by value); empty outside the table.
template <size_t Count>
const TCHAR* EnumTextOf(const TCHAR* const (&Texts)[Count], uint8 Value)
{
	return Value < Count ? Texts[Value] : u"";
}

// The value whose text equals Text ignoring ASCII case; false (Out untouched) for any other text.
template <typename TEnum, size_t Count>
bool ParseEnumText(const TCHAR* const (&Texts)[Count], const FString& Text, TEnum& Out)
{
	for (size_t Index = 0; Index < Count; ++Index)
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
} // namespace Zelk::Farlink
