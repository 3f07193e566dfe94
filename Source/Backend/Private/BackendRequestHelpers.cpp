/*
 * Turns typed values into the pieces of a backend request and reads optional JSON members back.
 * Query helpers append one finished "name=value" text per parameter to an array, which
 * CreateBackendRequest joins with "&"; form helpers grow a single text and place the "&"
 * themselves. Values are encoded here but names are copied as they stand, so a name must already
 * be fit for a URL. An unset optional adds nothing, while a set but empty text still yields
 * "name=".
 */
#include "Backend/BackendRequestHelpers.h"

#include "Http/UrlUtilities.h"
#include "Json/JsonWriter.h"
#include "Misc/CalendarTime.h"

#include <algorithm>

namespace Zelk::Farlink
{
void AppendQueryParam(TArray<FString>& Params, FStringView Name, const FString& Value)
{
	// Room for the name, "=" and a value that needs no escapes (the usual one), in one block.
	FString Pair(FString(), Name.Len() + Value.Len() + 2);
	Pair.AppendChars(Name.GetData(), Name.Len());
	Pair.AppendChar(u'=');
	AppendUrlEncodedQueryValue(Pair, Value);
	Params.Add(std::move(Pair));
}

void AppendOptionalQueryParam(TArray<FString>& Params, FStringView Name, const TMaybe<FString>& Value)
{
	if (Value.HasValue())
	{
		AppendQueryParam(Params, Name, Value.Get());
	}
}

void AppendFormField(FString& Form, FStringView Name, FStringView Value)
{
	if (!Form.IsEmpty())
	{
		Form.AppendChar(u'&');
	}
	Form.AppendChars(Name.GetData(), Name.Len());
	Form.AppendChar(u'=');
	const TCHAR* const Units = Value.GetData();
	// Spares the temporary FString that the encoder needs when no unit requires an escape: "abc-1"
	// is copied directly, "a b" takes the slower path. An empty value passes the test too and
	// appends nothing after "=".
	const bool bUnreserved = std::all_of(Units, Units + Value.Len(), [](TCHAR Unit) {
		return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z') || (Unit >= u'0' && Unit <= u'9') || Unit == u'-'
			|| Unit == u'.' || Unit == u'_' || Unit == u'~';
	});
	if (bUnreserved)
	{
		Form.AppendChars(Units, Value.Len());
		return;
	}
	AppendUrlEncodedQueryValue(Form, FString(Units, Value.Len()));
}

void AppendOptionalFormField(FString& Form, FStringView Name, const TMaybe<FString>& Value)
{
	if (Value.HasValue())
	{
		AppendFormField(Form, Name, Value.Get());
	}
}

void AppendOptionalRepeatedQueryParam(TArray<FString>& Params, FStringView Name, const TMaybe<TArray<FString>>& Values)
{
	if (!Values.HasValue())
	{
		return;
	}
	// One pair per element, in array order: "a" and "b" under "id" give "id=a" and "id=b". A set
	// but empty array adds nothing, just like an unset one.
	for (const FString& Value : Values.Get())
	{
		AppendQueryParam(Params, Name, Value);
	}
}

void AppendBoolQueryParam(TArray<FString>& Params, FStringView Name, bool bValue)
{
	AppendQueryParam(Params, Name, FString(bValue ? u"true" : u"false"));
}

void AppendOptionalBoolQueryParam(TArray<FString>& Params, FStringView Name, const TMaybe<bool>& Value)
{
	if (Value.HasValue())
	{
		AppendBoolQueryParam(Params, Name, Value.Get());
	}
}

void SetHeaderIfSet(TArray<FBackendHeader>& Headers, const FString& Name, const TMaybe<FString>& Value)
{
	if (Value.HasValue())
	{
		Headers.Add(FBackendHeader{Name, Value.Get()});
	}
}

bool ReadJsonValueAsText(const FJsonVariant& Value, FString& Out)
{
	return JsonReadString(Value, Out);
}

bool ReadOptionalJsonStringArray(const FJsonVariant& Value, TMaybe<TArray<FString>>& Out)
{
	// Cleared first, so null and a failed read both leave Out unset; only the return value tells
	// them apart.
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	TArray<FString> Strings;
	if (!JsonArrayToStringArray(Value, Strings))
	{
		return false;
	}
	Out = std::move(Strings);
	return true;
}

bool ReadOptionalJsonText(const FJsonVariant& Value, TMaybe<FString>& Out)
{
	return JsonValueToMaybeString(Value, Out);
}

void WriteOptionalJsonField(FJsonWriter& Writer, const FString& Key, const TMaybe<int64>& Ticks)
{
	if (Ticks.HasValue())
	{
		Writer.WriteStringField(TMaybe<FString>(Key), BackendDateTimeText(Ticks.Get()));
	}
}

void AppendOptionalDateTimeQueryParam(TArray<FString>& Params, FStringView Name, const TMaybe<int64>& Ticks)
{
	if (Ticks.HasValue())
	{
		AppendQueryParam(Params, Name, BackendDateTimeText(Ticks.Get()));
	}
}

FString BackendDateTimeText(int64 Ticks)
{
	// No zone conversion happens here and the "Z" is fixed text, so Ticks must already be in UTC.
	return FCalendarTime(Ticks).ToString(u"%Y-%m-%dT%H:%M:%S.%sZ");
}
} // namespace Zelk::Farlink
