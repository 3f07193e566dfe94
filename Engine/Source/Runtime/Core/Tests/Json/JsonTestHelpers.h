// Shared by the JSON tests: readable texts for assertions and short ways to build and inspect trees.
#pragma once

#include "Json/JsonVariant.h"
#include "String/CharConversion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

namespace JsonTest
{
// Parses UTF-8 text that the test expects to be valid.
inline FJsonVariant MustParse(const std::string& Text)
{
	FJsonVariant Out;
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Out))
	{
		ADD_FAILURE() << "did not parse: " << Text;
	}
	return Out;
}

inline std::string ToJson(const FJsonVariant& Value)
{
	return Utf8Of(FJsonVariant::ToJsonString(Value));
}

inline const FJsonObject& ObjectOf(const FJsonVariant& Value)
{
	return **Value.GetIf<4>();
}

inline const FJsonArray& ArrayOf(const FJsonVariant& Value)
{
	return **Value.GetIf<5>();
}

inline FJsonVariant Int(int64 Value)
{
	return FJsonVariant(Value);
}
inline FJsonVariant UInt(uint64 Value)
{
	return FJsonVariant(Value);
}
inline FJsonVariant Dbl(double Value)
{
	return FJsonVariant(Value);
}
inline FJsonVariant Str(const char16_t* Text)
{
	return FJsonVariant(FString(Text));
}
} // namespace JsonTest
