#include "String/StringView.h"

#include "String/CaselessUnits.h"
#include "String/GenericWidePlatformString.h"

#include <algorithm>

FStringView::FStringView(const TCHAR* Text)
	: ViewData(Text)
	, Count(Text ? WideStringLength(Text) : 0)
{
}

FStringView FStringView::Right(int32 N) const
{
	const int32 Taken = std::clamp(N, 0, Count);
	return FStringView(ViewData + Count - Taken, Taken);
}

FStringView FStringView::DropLeft(int32 N) const
{
	const int32 Dropped = std::clamp(N, 0, Count);
	return FStringView(ViewData + Dropped, Count - Dropped);
}

bool FStringView::Equals(FStringView Other, ESearchCase SearchCase) const
{
	return Count == Other.Count && CompareUnitRuns(ViewData, Other.ViewData, Count, SearchCase) == 0;
}

int32 FStringView::Compare(FStringView Other, ESearchCase SearchCase) const
{
	const int32 Order = CompareUnitRuns(ViewData, Other.ViewData, std::min(Count, Other.Count), SearchCase);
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
