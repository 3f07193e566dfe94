#include "Misc/ConsoleVariable.h"

#include "String/GenericWidePlatformString.h"

#include <limits>

template <>
void TConsoleVariable<int32>::Set(const TCHAR* Text)
{
	// Read as 64 bits and limited, so that a number beyond the int32 range gives the nearest
	// bound (as strtol does for its own range) rather than its low 32 bits.
	const int64 Parsed = FGenericWidePlatformString::ToInt64(Text);
	if (Parsed > std::numeric_limits<int32>::max())
	{
		Value = std::numeric_limits<int32>::max();
	}
	else if (Parsed < std::numeric_limits<int32>::min())
	{
		Value = std::numeric_limits<int32>::min();
	}
	else
	{
		Value = static_cast<int32>(Parsed);
	}
}

template <>
void TConsoleVariable<float>::Set(const TCHAR* Text)
{
	Value = FGenericWidePlatformString::ToFloat(Text);
}

template <>
void TConsoleVariable<bool>::Set(const TCHAR* Text)
{
	Value = FGenericWidePlatformString::ToBool(Text);
}

template <>
void TConsoleVariable<FString>::Set(const TCHAR* Text)
{
	if (Text == *Value)
	{
		return;
	}
	// The copy is made before the old buffer goes, so a text inside the stored one is safe too.
	Value = FString(Text);
}
