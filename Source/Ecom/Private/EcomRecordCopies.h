// The pieces every copy handed to the game is made of: records and texts in the library's
// allocator (FHeap), which the release functions free, the option texts read back, and the
// options version check.
#pragma once

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/PlatformComponent.h"
#include "String/CharConversion.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

#include <new>

namespace Zelk::Farlink::EcomCopies
{
template <typename TRecord>
TRecord* AllocateRecord()
{
	return new (FHeap::Malloc(sizeof(TRecord))) TRecord{};
}

inline const char* CopyText(const FString& Text)
{
	return reinterpret_cast<const char*>(ToUtf8CString(Text));
}

inline const char* CopyMaybeText(const TMaybe<FString>& Text)
{
	return Text.HasValue() ? CopyText(Text.Get()) : nullptr;
}

inline void FreeText(const char* Text)
{
	FHeap::Free(const_cast<char*>(Text));
}

// A null or empty option text.
inline bool IsMissing(const char* Text)
{
	return !Text || Text[0] == '\0';
}

inline FString TextOf(const char* Utf8)
{
	return FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Utf8)).Get());
}
// An options version within 1 to Maximum; outside it, the Error naming the function and false.
inline bool CheckVersion(const TCHAR* ApiName, int32 Version, int32 Maximum)
{
	if (Version < 1 || Version > Maximum)
	{
		LogIncompatibleApiVersion(LogQNVEcom, ApiName, Version, Maximum);
		return false;
	}
	return true;
}
} // namespace Zelk::Farlink::EcomCopies
