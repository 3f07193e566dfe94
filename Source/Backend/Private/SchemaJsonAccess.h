// The small reads every response model of the backend operations starts from: a JSON value as an
// object or an array (null when it is another kind), a member by its name (the shared null value
// when absent), and the two containers of records: an array read element by element and an object
// read as a map keyed by its member names. A container read fails whole: one element that does not
// read leaves the container empty, its buffer released.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Json/JsonVariant.h"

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

// Value must be an array; Out is emptied and sized to its element count once, then each element
// read by Read(element, record) is moved in, in order.
template <typename TRecord, typename TRead>
bool ReadJsonArrayOf(const FJsonVariant& Value, TArray<TRecord>& Out, TRead&& Read)
{
	const FJsonArray* Array = AsArray(Value);
	if (!Array)
	{
		return false;
	}
	Out.Clear(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		TRecord Record;
		if (!Read(Element, Record))
		{
			Out.Clear();
			return false;
		}
		Out.Add(std::move(Record));
	}
	return true;
}

// Value must be an object; Out is emptied and reserved for its member count once, then each
// member's value read by Read(value, record) is moved in under the member's name as sent (keys
// ignore ASCII case, as the object's own names do).
template <typename TRecord, typename TRead>
bool ReadJsonObjectMapOf(const FJsonVariant& Value, THashMap<FString, TRecord>& Out, TRead&& Read)
{
	const FJsonObject* Object = AsObject(Value);
	if (!Object)
	{
		return false;
	}
	Out = THashMap<FString, TRecord>();
	Out.Reserve(Object->Num());
	for (const FJsonObject::FPair& Member : *Object)
	{
		TRecord Record;
		if (!Read(Member.Value, Record))
		{
			Out = THashMap<FString, TRecord>();
			return false;
		}
		Out.Put(Member.Key, std::move(Record));
	}
	return true;
}
} // namespace Zelk::Farlink
