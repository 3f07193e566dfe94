// Conversions between the core's UTF-16 text and UTF-8 std::string for tests: building inputs from
// byte literals, comparing results with them and printing either in failure messages.
#pragma once

#include "Containers/ArrayView.h"
#include "TestBytes.h"
#include "String/FString.h"

#include <string>

// Every unit of Text as UTF-8, zero units included; a lone surrogate becomes "?".
std::string Utf8Of(const FString& Text);

// Text read as UTF-8 up to its first zero byte.
FString FStringOf(const std::string& Text);

// The bytes as they are.
std::string Utf8Of(TArrayView<const uint8> Bytes);
