// Comparison of counted runs of UTF-16 units by the core's case rule: ignoring case, ASCII letters
// compare as lower case and every unit above 127 by value. Runs are compared over all Count units;
// zero units inside them are ordinary units.
#pragma once

#include "CoreTypes.h"
#include "String/GenericWidePlatformString.h"
#include "String/SearchFlags.h"

inline int32 CompareUnits(TCHAR A, TCHAR B, ESearchCase SearchCase)
{
	if (A == B)
	{
		return 0;
	}
	if (SearchCase == ESearchCase::IgnoreCase && A < 128 && B < 128)
	{
		const int32 LowerA = A >= u'A' && A <= u'Z' ? A + (u'a' - u'A') : A;
		const int32 LowerB = B >= u'A' && B <= u'Z' ? B + (u'a' - u'A') : B;
		return LowerA - LowerB;
	}
	return static_cast<int32>(A) - static_cast<int32>(B);
}

inline int32 CompareUnitRuns(const TCHAR* A, const TCHAR* B, int32 Count, ESearchCase SearchCase)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		const int32 Order = CompareUnits(A[Index], B[Index], SearchCase);
		if (Order != 0)
		{
			return Order;
		}
	}
	return 0;
}

// The first occurrence of Find (non-empty) in Text, by the search case.
inline const TCHAR* FindOccurrence(const TCHAR* Text, const TCHAR* Find, ESearchCase SearchCase)
{
	return SearchCase == ESearchCase::IgnoreCase ? FGenericWidePlatformString::FindIgnoreCase(Text, Find)
												 : FGenericWidePlatformString::Strstr(Text, Find);
}
