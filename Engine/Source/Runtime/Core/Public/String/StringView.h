// FStringView: a pointer to UTF-16 units and a count, without terminator. It owns nothing: the
// units must outlive the view. Views are small values, passed by copy; one thread at a time.
// Case folding in comparisons is ASCII only, as everywhere in the core.
#pragma once

#include "CoreTypes.h"
#include "String/SearchFlags.h"

class FStringView
{
public:
	constexpr FStringView() = default;
	constexpr FStringView(const TCHAR* InData, int32 InCount)
		: ViewData(InData)
		, Count(InCount)
	{
	}
	// The text up to its terminator; a null text gives an empty view.
	FStringView(const TCHAR* Text);

	const TCHAR* GetData() const { return ViewData; }
	int32 Len() const { return Count; }
	bool IsEmpty() const { return Count == 0; }
	const TCHAR& operator[](int32 Index) const { return ViewData[Index]; }
	const TCHAR* begin() const { return ViewData; }
	const TCHAR* end() const { return ViewData + Count; }

	// The last N units, N clamped to [0, Len()].
	FStringView Right(int32 N) const;
	// Everything after the first N units; all of it for N <= 0, nothing for N >= Len().
	FStringView DropLeft(int32 N) const;

	// Same count and equal units.
	bool Equals(FStringView Other, ESearchCase SearchCase = ESearchCase::IgnoreCase) const;
	// The order of the first min(Len(), Other.Len()) units; when those are equal, Len() - Other.Len().
	// Ignoring case, units above 127 compare by value and ASCII letters as lower case.
	int32 Compare(FStringView Other, ESearchCase SearchCase = ESearchCase::IgnoreCase) const;
	bool StartsWith(FStringView Prefix, ESearchCase SearchCase = ESearchCase::IgnoreCase) const;
	bool EndsWith(FStringView Suffix, ESearchCase SearchCase = ESearchCase::IgnoreCase) const;

	// The index of the first unit equal to Unit: true with OutIndex set, or false with OutIndex -1.
	bool FindChar(TCHAR Unit, int32& OutIndex) const;

private:
	const TCHAR* ViewData = nullptr;
	int32 Count = 0;
};
