#include "Http/HeaderValidation.h"

#include <emmintrin.h>

namespace
{
bool IsLineBreakOrZero(TCHAR Unit)
{
	return Unit == u'\r' || Unit == u'\n' || Unit == 0;
}
} // namespace

bool IsValidHttpHeaderName(FStringView Name)
{
	if (Name.Len() <= 0)
	{
		return false;
	}
	for (int32 Index = 0; Index < Name.Len(); ++Index)
	{
		const TCHAR Unit = Name[Index];
		if (IsLineBreakOrZero(Unit) || Unit == u':' || Unit == u' ' || Unit == u'\t')
		{
			return false;
		}
	}
	return true;
}

bool IsValidHttpHeaderValue(FStringView Value)
{
	// Every request's values (a user agent, a token, a correlation id) are tens of units long:
	// 8 units a step, the rest one by one.
	const TCHAR* Units = Value.GetData();
	const int32 Count = Value.Len();
	int32 Index = 0;
	const __m128i CarriageReturn = _mm_set1_epi16(u'\r');
	const __m128i LineFeed = _mm_set1_epi16(u'\n');
	const __m128i Zero = _mm_setzero_si128();
	for (; Count - Index >= 8; Index += 8)
	{
		const __m128i Eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Units + Index));
		const __m128i Found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(Eight, CarriageReturn), _mm_cmpeq_epi16(Eight, LineFeed)),
			_mm_cmpeq_epi16(Eight, Zero));
		if (_mm_movemask_epi8(Found) != 0)
		{
			return false;
		}
	}
	for (; Index < Count; ++Index)
	{
		if (IsLineBreakOrZero(Units[Index]))
		{
			return false;
		}
	}
	return true;
}
