/*
 * Cuts and compares counted runs of UTF-16 units that the view does not own. The cutting methods
 * return views into the same units, so the underlying text must outlive them all. Comparisons pass
 * explicit counts, so a view may end in the middle of a longer string.
 */
#include "String/StringView.h"

#include "String/CaselessUnits.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>
#include <cstring>

FStringView::FStringView(const TCHAR* Text)
	: ViewData(Text)
	, Count(Text ? WideStringLength(Text) : 0)
{
}

FStringView FStringView::Right(int32 N) const
{
	const int32 Taken = std::clamp(N, 0, Count);
	// With Count 5, an N of 2 starts at unit 3; an N of 9 is clamped to the whole view.
	return FStringView(ViewData + Count - Taken, Taken);
}

FStringView FStringView::DropLeft(int32 N) const
{
	const int32 Dropped = std::clamp(N, 0, Count);
	return FStringView(ViewData + Dropped, Count - Dropped);
}

// Units that are the same bytes are equal in either case; the unit-by-unit caseless walk runs only
// when they are not. Lookups by name mostly meet the name spelled as stored.
bool FStringView::Equals(FStringView Other, ESearchCase SearchCase) const
{
	if (Count != Other.Count)
	{
		return false;
	}
	// A view built from null text holds a null pointer, which memcmp must not receive even for
	// zero bytes, so Count is tested first.
	if (Count == 0 || std::memcmp(ViewData, Other.ViewData, static_cast<size_t>(Count) * sizeof(TCHAR)) == 0)
	{
		return true;
	}
	return SearchCase == ESearchCase::IgnoreCase && CompareUnitRuns(ViewData, Other.ViewData, Count, SearchCase) == 0;
}

int32 FStringView::Compare(FStringView Other, ESearchCase SearchCase) const
{
	const int32 Order = CompareUnitRuns(ViewData, Other.ViewData, std::min(Count, Other.Count), SearchCase);
	// When the shared run ties, the shorter view sorts first: "ab" against "abcd" gives -2.
	return Order != 0 ? Order : Count - Other.Count;
}

bool FStringView::StartsWith(FStringView Prefix, ESearchCase SearchCase) const
{
	return Prefix.Count <= Count && CompareUnitRuns(ViewData, Prefix.ViewData, Prefix.Count, SearchCase) == 0;
}

bool FStringView::EndsWith(FStringView Suffix, ESearchCase SearchCase) const
{
	return Suffix.Count <= Count
		&& CompareUnitRuns(ViewData + Count - Suffix.Count, Suffix.ViewData, Suffix.Count, SearchCase) == 0;
}

bool FStringView::FindChar(TCHAR Unit, int32& OutIndex) const
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		if (ViewData[Index] == Unit)
		{
			OutIndex = Index;
			return true;
		}
	}
	OutIndex = -1;
	return false;
}
