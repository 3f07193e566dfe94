// The core's strings in the forms gtest compares and prints, for the tests of every module.
#pragma once

#include "String/FString.h"
#include "String/SearchFlags.h"

#include <string>

// The units of String, zero units inside it included.
inline std::u16string Text(const FString& String)
{
	return std::u16string(*String, static_cast<SIZE_T>(String.Len()));
}

// An ASCII text as UTF-16 units.
inline std::u16string ToUtf16(const std::string& Ascii)
{
	return std::u16string(Ascii.begin(), Ascii.end());
}

constexpr ESearchCase Ignore = ESearchCase::IgnoreCase;
constexpr ESearchCase Sensitive = ESearchCase::CaseSensitive;
