#include "Backend/BackendRequestHelpers.h"

#include "Http/UrlUtilities.h"
#include "Json/JsonWriter.h"
#include "Misc/CalendarTime.h"

namespace Zelk::Farlink
{
void AppendQueryParam(TArray<FString>& Params, const FString& Name, const FString& Value)
{
	FString Pair = Name;
	Pair.AppendChar(u'=');
	Pair += UrlEncodeQueryValue(Value);
	Params.Add(std::move(Pair));
}

void AppendOptionalQueryParam(TArray<FString>& Params, const FString& Name, const TMaybe<FString>& Value)
{
	if (Value.HasValue())
	{
		AppendQueryParam(Params, Name, Value.Get());
	}
}

void AppendOptionalRepeatedQueryParam(TArray<FString>& Params, const FString& Name, const TMaybe<TArray<FString>>& Values)
{
	if (!Values.HasValue())
	{
		return;
	}
	for (const FString& Value : Values.Get())
	{
		AppendQueryParam(Params, Name, Value);
	}
}

void AppendBoolQueryParam(TArray<FString>& Params, const FString& Name, bool bValue)
{
	AppendQueryParam(Params, Name, FString(bValue ? u"true" : u"false"));
}

void AppendOptionalBoolQueryParam(TArray<FString>& Params, const FString& Name, const TMaybe<bool>& Value)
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

void AppendOptionalDateTimeQueryParam(TArray<FString>& Params, const FString& Name, const TMaybe<int64>& Ticks)
{
	if (Ticks.HasValue())
	{
		AppendQueryParam(Params, Name, BackendDateTimeText(Ticks.Get()));
	}
}

FString BackendDateTimeText(int64 Ticks)
{
	return FCalendarTime(Ticks).ToString(u"%Y-%m-%dT%H:%M:%S.%sZ");
}
} // namespace Zelk::Farlink
