/*
 * Converts between the engine's wide strings and UTF-8 std::string, so tests can compare text in
 * either form.
 */
#include "TestText.h"

#include "String/CharConversion.h"

std::string Utf8Of(const FString& Text)
{
	const FWideToUtf8 Converted(*Text, Text.Len());
	// Building a std::string from a null pointer is not allowed, hence the check.
	return Converted.Get() ? std::string(Converted.Get(), static_cast<size_t>(Converted.Length())) : std::string();
}

FString FStringOf(const std::string& Text)
{
	const FUtf8ToWide Converted(Text.c_str());
	return FString(Converted.Get(), Converted.Length());
}

std::string Utf8Of(TArrayView<const uint8> Bytes)
{
	// The bytes are copied as they stand, without checking that they are UTF-8.
	return std::string(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num()));
}
