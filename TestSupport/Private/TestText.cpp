#include "TestText.h"

#include "String/CharConversion.h"

std::string Utf8Of(const FString& Text)
{
	const FWideToUtf8 Converted(*Text, Text.Len());
	return Converted.Get() ? std::string(Converted.Get(), static_cast<size_t>(Converted.Length())) : std::string();
}

FString FStringOf(const std::string& Text)
{
	const FUtf8ToWide Converted(Text.c_str());
	return FString(Converted.Get(), Converted.Length());
}
