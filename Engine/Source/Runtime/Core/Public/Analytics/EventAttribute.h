// FEventAttribute: one named value of an analytics event, kept as the text it is written with.
// A plain value; one thread at a time.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

enum class EEventAttributeKind : int32
{
	// Value is written as a quoted JSON string.
	String = 0,
	// Value is a JSON fragment (a number, true, false or null) written as it is.
	JsonFragment = 4,
};

struct FEventAttribute
{
	FEventAttribute(FString&& InName, FString&& InValue);
	FEventAttribute(FString&& InName, const FString& InValue);
	// Character text, kind String (without this a literal would bind to the bool form).
	FEventAttribute(FString&& InName, const TCHAR* InValue);
	// "%u", "%d" and "%lld".
	FEventAttribute(FString&& InName, uint32 InValue);
	FEventAttribute(FString&& InName, int32 InValue);
	FEventAttribute(FString&& InName, int64 InValue);
	// "null" for an infinity or NaN, "%.9e" beyond the float nearest 1e15, else "%f" with the
	// trailing zeros trimmed to one fraction digit .
	FEventAttribute(FString&& InName, float InValue);
	FEventAttribute(FString&& InName, double InValue);
	// "true" or "false".
	FEventAttribute(FString&& InName, bool bInValue);

	FEventAttribute(const FEventAttribute& Other) = default;
	FEventAttribute(FEventAttribute&& Other) = default;
	FEventAttribute& operator=(const FEventAttribute& Other) = default;
	FEventAttribute& operator=(FEventAttribute&& Other) = default;

	FString Name;
	FString Value;
	// Kept for the metrics providers; every constructor here leaves them 0.
	int64 Number = 0;
	uint8 Flag = 0;
	EEventAttributeKind Kind;
};
