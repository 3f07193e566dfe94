// The header fields and texts that a request and its response both read: UTF-8 copies of the
// request's texts for libcurl, and the lookup and listing of header fields (names compared ignoring
// ASCII case). Any thread may call them on data it owns.
#pragma once

#include "Containers/Array.h"
#include "Linux/CurlHttpThread.h"
#include "String/CharConversion.h"
#include "String/FString.h"

#include <string>

namespace CurlHttpFields
{
// Writes Text converted to UTF-8 (as FWideToUtf8 converts it) at Out, which has room for the
// longest encoding (3 bytes a unit; a pair's 4 bytes take 2 units), and returns the bytes written:
// one pass, where measuring first went over every text twice.
inline int64 WriteUtf8(char* Out, FStringView Text)
{
	const int64 Bytes = WideToUtf8Chars(reinterpret_cast<UTF8CHAR*>(Out), 3 * static_cast<int64>(Text.Len()), Text.GetData(), Text.Len());
	return Bytes > 0 ? Bytes : 0;
}

inline std::string ToUtf8(const FString& Text)
{
	std::string Utf8(3 * static_cast<size_t>(Text.Len()), '\0');
	Utf8.resize(static_cast<size_t>(WriteUtf8(Utf8.data(), Text)));
	return Utf8;
}

inline const FHttpHeaderField* FindField(const TArray<FHttpHeaderField>& Fields, FStringView Name)
{
	for (const FHttpHeaderField& Field : Fields)
	{
		// Header names compare ignoring ASCII case.
		if (Field.GetName().Equals(Name))
		{
			return &Field;
		}
	}
	return nullptr;
}

inline TArray<FString> JoinFields(const TArray<FHttpHeaderField>& Fields)
{
	TArray<FString> Entries;
	for (const FHttpHeaderField& Field : Fields)
	{
		// Either name text is terminated: a common name is a literal of the table.
		Entries.Add(FString::Printf(u"%s: %s", Field.GetName().GetData(), *Field.Value));
	}
	return Entries;
}
} // namespace CurlHttpFields
