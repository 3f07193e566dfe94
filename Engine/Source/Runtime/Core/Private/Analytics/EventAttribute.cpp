#include "Analytics/EventAttribute.h"

#include "Json/JsonNumberText.h"

#include <utility>

FEventAttribute::FEventAttribute(FString&& InName, FString&& InValue)
	: Name(std::move(InName))
	, Value(std::move(InValue))
	, Kind(EEventAttributeKind::String)
{
}

FEventAttribute::FEventAttribute(FString&& InName, const FString& InValue)
	: Name(std::move(InName))
	, Value(InValue)
	, Kind(EEventAttributeKind::String)
{
}

FEventAttribute::FEventAttribute(FString&& InName, uint32 InValue)
	: Name(std::move(InName))
	, Value(FString::Printf(u"%u", InValue))
	, Kind(EEventAttributeKind::RawJson)
{
}

FEventAttribute::FEventAttribute(FString&& InName, int32 InValue)
	: Name(std::move(InName))
	, Kind(EEventAttributeKind::RawJson)
{
	// The "%d" text without the formatter: status codes go out with every backend request.
	Value.AppendInt(InValue);
}

FEventAttribute::FEventAttribute(FString&& InName, float InValue)
	: Name(std::move(InName))
	, Value(FloatToJsonText(InValue))
	, Kind(EEventAttributeKind::RawJson)
{
}

FEventAttribute::FEventAttribute(FString&& InName, bool bInValue)
	: Name(std::move(InName))
	, Value(bInValue ? u"true" : u"false")
	, Kind(EEventAttributeKind::RawJson)
{
}
