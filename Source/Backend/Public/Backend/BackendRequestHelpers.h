// The small pieces every backend operation is built from: query and form pairs, and the optional
// reads of response members that the core's typed reads do not cover. Pure functions.
#pragma once

#include "Backend/DefaultBackendHeaders.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

class FJsonWriter;

namespace Zelk::Farlink
{
// Appends "name=value" with the name as it is and the value form-encoded (UrlEncodeQueryValue:
// UTF-8, space as "+", every byte outside A-Z a-z 0-9 "-" "." "_" "~" as "%XX"), one text per
// pair. The names are read only (literals pass as they are): an unset optional costs nothing.
void AppendQueryParam(TArray<FString>& Params, FStringView Name, const FString& Value);
// Only when Value is set.
void AppendOptionalQueryParam(TArray<FString>& Params, FStringView Name, const TMaybe<FString>& Value);
// One pair per element, in order, when Values is set.
void AppendOptionalRepeatedQueryParam(TArray<FString>& Params, FStringView Name, const TMaybe<TArray<FString>>& Values);
// The value "true" or "false".
void AppendBoolQueryParam(TArray<FString>& Params, FStringView Name, bool bValue);
void AppendOptionalBoolQueryParam(TArray<FString>& Params, FStringView Name, const TMaybe<bool>& Value);

// A form body written field by field into one text: each field appends "&" (none before the first)
// and "name=value" encoded as AppendQueryParam encodes it, so a form costs one block however many
// fields it has. A value of unreserved characters only (a token, an enumeration's wire text) is
// appended as it is, without a converted copy. Form may be given room beforehand.
void AppendFormField(FString& Form, FStringView Name, FStringView Value);
// Only when Value is set.
void AppendOptionalFormField(FString& Form, FStringView Name, const TMaybe<FString>& Value);

// Adds the header Name with Value when Value is set, an empty text included (a peer may tell an
// empty header from an absent one); nothing when unset.
void SetHeaderIfSet(TArray<FBackendHeader>& Headers, const FString& Name, const TMaybe<FString>& Value);

// A string into Out; false (Out untouched) for every other kind.
bool ReadJsonValueAsText(const FJsonVariant& Value, FString& Out);
// Resets Out; Null gives true with Out unset; an array of strings sets Out; anything else fails.
bool ReadOptionalJsonStringArray(const FJsonVariant& Value, TMaybe<TArray<FString>>& Out);
// Resets Out; Null gives true with Out unset; a string sets Out; anything else fails.
bool ReadOptionalJsonText(const FJsonVariant& Value, TMaybe<FString>& Out);

// When Ticks (a date-time in 100-nanosecond ticks) is set, writes Key with the time as
// "%Y-%m-%dT%H:%M:%S.%sZ"; nothing when unset.
void WriteOptionalJsonField(FJsonWriter& Writer, const FString& Key, const TMaybe<int64>& Ticks);

// When Ticks (a date-time in 100-nanosecond ticks) is set, the pair with the time's wire text
// (BackendDateTimeText), encoded as every value is.
void AppendOptionalDateTimeQueryParam(TArray<FString>& Params, FStringView Name, const TMaybe<int64>& Ticks);

// The wire text of a date-time in 100-nanosecond ticks: "%Y-%m-%dT%H:%M:%S.%sZ" (three-digit
// milliseconds), as the backend reads it in queries and bodies.
FString BackendDateTimeText(int64 Ticks);
} // namespace Zelk::Farlink
