// The small reads every response model of the backend operations starts from: a JSON value as an
// object or an array (null when it is another kind), a member by its name (the shared null value
// when absent), and the two shapes nested records come in (an array of them, an optional one).
#pragma once

#include "Json/JsonVariant.h"
#include "Templates/Maybe.h"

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

// Value must be an array; Out is emptied, then each element read in order by
// Read(const FJsonVariant&, TElement&) -> bool. The first element that fails empties Out (no
// partial list reaches a caller) and fails the read.
template <typename TElement, typename TReader>
bool ReadJsonArrayOf(const FJsonVariant& Value, TArray<TElement>& Out, TReader&& Read)
{
	Out = TArray<TElement>();
	const FJsonArray* Array = AsArray(Value);
	if (!Array)
	{
		return false;
	}
	Out.Reserve(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		TElement Item;
		if (!Read(Element, Item))
		{
			Out = TArray<TElement>();
			return false;
		}
		Out.Add(std::move(Item));
	}
	return true;
}

// An optional nested record: absent or null leaves Out unset; any other value is read by
// Read(const FJsonVariant&, TRecord&) -> bool, whose failure fails the read (a present record that
// does not fit is not taken as absent).
template <typename TRecord, typename TReader>
bool ReadOptionalJsonRecord(const FJsonVariant& Value, TMaybe<TRecord>& Out, TReader&& Read)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	TRecord Record;
	if (!Read(Value, Record))
	{
		return false;
	}
	Out = std::move(Record);
	return true;
}
} // namespace Zelk::Farlink
