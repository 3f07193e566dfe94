// The small reads every response model of the backend operations starts from: a JSON value as an
// object or an array (null when it is another kind), and a member by its name (the shared null
// value when absent).
#pragma once

#include "Json/JsonVariant.h"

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
} // namespace Zelk::Farlink
