// The small reads every response model of the backend operations starts from: a JSON value as an
// object or an array (null when it is another kind), a member by its name (the shared null value
// when absent), arrays of records read element by element, and the wire texts of enumerations.
#pragma once

#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "Templates/Maybe.h"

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

// Resets Out; absent or null leaves it unset; an object that ReadRecord (const FJsonObject&,
// TRecord&) reads sets it; any other kind fails.
template <typename TRecord, typename TReadRecord>
bool ReadOptionalRecord(const FJsonVariant& Value, TMaybe<TRecord>& Out, TReadRecord ReadRecord)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	const FJsonObject* Object = AsObject(Value);
	TRecord Record;
	if (!Object || !ReadRecord(*Object, Record))
	{
		return false;
	}
	Out = std::move(Record);
	return true;
}

// Value must be an array whose every element is an object that ReadRecord (const FJsonObject&,
// TElement&) reads; Out receives the elements only when all of them read.
template <typename TElement, typename TReadRecord>
bool ReadRecordArray(const FJsonVariant& Value, TArray<TElement>& Out, TReadRecord ReadRecord)
{
	const FJsonArray* Array = AsArray(Value);
	if (!Array)
	{
		return false;
	}
	TArray<TElement> Read;
	Read.Reserve(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		const FJsonObject* Object = AsObject(Element);
		TElement Record;
		if (!Object || !ReadRecord(*Object, Record))
		{
			return false;
		}
		Read.Add(std::move(Record));
	}
	Out = std::move(Read);
	return true;
}

// Resets Out; absent or null leaves it unset; otherwise as ReadRecordArray.
template <typename TElement, typename TReadRecord>
bool ReadOptionalRecordArray(const FJsonVariant& Value, TMaybe<TArray<TElement>>& Out, TReadRecord ReadRecord)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	TArray<TElement> Read;
	if (!ReadRecordArray(Value, Read, ReadRecord))
	{
		return false;
	}
	Out = std::move(Read);
	return true;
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

// A string member read as one of Texts.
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
