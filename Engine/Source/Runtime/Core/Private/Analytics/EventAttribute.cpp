/*
 * Turns each typed value into text at construction, so an attribute holds only a name, a text and
 * a kind. Texts are marked String; numbers and booleans are marked JsonFragment, their text
 * already being a JSON literal.
 */
#include "Analytics/EventAttribute.h"

#include "Json/JsonNumberText.h"

#include <cmath>
#include <utility>

namespace
{
// The float attributes' rule on a double, with the same bound (the float nearest 1e15).
FString DoubleAttributeText(double Value)
{
	// JSON has no literal for NaN or the infinities.
	if (!std::isfinite(Value))
	{
		return FString(u"null");
	}
	// Both comparisons are strict, so the bound itself still takes the FloatToText path, while
	// 2e15 gives "2.000000000e+15".
	if (Value > 999999986991104.0 || Value < -999999986991104.0)
	{
		return FString::Printf(u"%.9e", Value);
	}
	return FString::FloatToText(Value);
}
} // namespace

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
	, Kind(EEventAttributeKind::JsonFragment)
{
}

FEventAttribute::FEventAttribute(FString&& InName, int32 InValue)
	: Name(std::move(InName))
	, Kind(EEventAttributeKind::JsonFragment)
{
	// The "%d" text without the formatter: status codes go out with every backend request.
	Value.AppendInt(InValue);
}

FEventAttribute::FEventAttribute(FString&& InName, float InValue)
	: Name(std::move(InName))
	, Value(FloatToJsonText(InValue))
	, Kind(EEventAttributeKind::JsonFragment)
{
}

FEventAttribute::FEventAttribute(FString&& InName, bool bInValue)
	: Name(std::move(InName))
	, Value(bInValue ? u"true" : u"false")
	, Kind(EEventAttributeKind::JsonFragment)
{
}

// A null pointer gives an empty string. Without this overload a text literal would convert to bool
// in preference to FString and be stored as true.
FEventAttribute::FEventAttribute(FString&& InName, const TCHAR* InValue)
	: Name(std::move(InName))
	, Value(InValue ? FString(InValue) : FString())
	, Kind(EEventAttributeKind::String)
{
}

// The cast makes the argument match "%lld" where int64 is a plain long.
FEventAttribute::FEventAttribute(FString&& InName, int64 InValue)
	: Name(std::move(InName))
	, Value(FString::Printf(u"%lld", static_cast<long long>(InValue)))
	, Kind(EEventAttributeKind::JsonFragment)
{
}

FEventAttribute::FEventAttribute(FString&& InName, double InValue)
	: Name(std::move(InName))
	, Value(DoubleAttributeText(InValue))
	, Kind(EEventAttributeKind::JsonFragment)
{
}
