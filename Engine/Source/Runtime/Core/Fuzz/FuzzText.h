// What the text fuzz targets read from libFuzzer's bytes, and how they compare texts.
#pragma once

#include "String/FString.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Appends UTF-16 units read from Data to Units: one unit per byte or, after a 0xFF byte, one unit
// from the two bytes that follow (high byte first), so a short input reaches every unit. Stops once
// Units holds MaxUnits.
inline void AppendFuzzUnits(std::vector<TCHAR>& Units, const uint8_t* Data, size_t Size, size_t MaxUnits)
{
	for (size_t Index = 0; Index < Size && Units.size() < MaxUnits; ++Index)
	{
		if (Data[Index] == 0xFF && Index + 2 < Size)
		{
			Units.push_back(static_cast<TCHAR>(Data[Index + 1] << 8 | Data[Index + 2]));
			Index += 2;
		}
		else
		{
			Units.push_back(Data[Index]);
		}
	}
}

// Whether two strings hold the same units (FString's own comparison ignores case).
inline bool SameUnits(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && std::memcmp(*A, *B, sizeof(TCHAR) * static_cast<size_t>(A.Len())) == 0;
}
