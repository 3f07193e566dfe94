// SortStringArray: the in-place sort of the text code for runs of strings. An introspective sort:
// quicksort partitions while the depth stays within 2 x ln(count), a heap sort finishes any range
// that goes deeper (so adversarial orders cost O(n log n), not O(n^2)), and runs of at most 8 strings
// are finished by insertion sort. Strings that compare equal end up in no particular order.
// Strings are exchanged by moving, which never allocates. The caller's thread; the predicate must be
// a strict weak order.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

#include <cmath>
#include <utility>

namespace StringSortDetail
{
inline void Exchange(FString& A, FString& B)
{
	FString Held(std::move(A));
	A = std::move(B);
	B = std::move(Held);
}

template <typename PredicateType>
void InsertionSort(FString* First, int32 Count, PredicateType& Less)
{
	for (int32 Index = 1; Index < Count; ++Index)
	{
		for (int32 Back = Index; Back > 0 && Less(First[Back], First[Back - 1]); --Back)
		{
			Exchange(First[Back], First[Back - 1]);
		}
	}
}

template <typename PredicateType>
void SiftDown(FString* First, int32 Root, int32 Count, PredicateType& Less)
{
	for (;;)
	{
		int32 Child = 2 * Root + 1;
		if (Child >= Count)
		{
			return;
		}
		if (Child + 1 < Count && Less(First[Child], First[Child + 1]))
		{
			++Child;
		}
		if (!Less(First[Root], First[Child]))
		{
			return;
		}
		Exchange(First[Root], First[Child]);
		Root = Child;
	}
}

template <typename PredicateType>
void HeapSort(FString* First, int32 Count, PredicateType& Less)
{
	for (int32 Root = Count / 2 - 1; Root >= 0; --Root)
	{
		SiftDown(First, Root, Count, Less);
	}
	for (int32 End = Count - 1; End > 0; --End)
	{
		Exchange(First[0], First[End]);
		SiftDown(First, 0, End, Less);
	}
}

template <typename PredicateType>
void IntroSort(FString* First, int32 Count, int32 DepthLeft, PredicateType& Less)
{
	while (Count > 8)
	{
		if (DepthLeft <= 0)
		{
			HeapSort(First, Count, Less);
			return;
		}
		--DepthLeft;

		// Median of the first, middle and last string as the pivot, parked at the front.
		const int32 Mid = Count / 2;
		const int32 Last = Count - 1;
		if (Less(First[Mid], First[0]))
		{
			Exchange(First[Mid], First[0]);
		}
		if (Less(First[Last], First[Mid]))
		{
			Exchange(First[Last], First[Mid]);
			if (Less(First[Mid], First[0]))
			{
				Exchange(First[Mid], First[0]);
			}
		}
		Exchange(First[0], First[Mid]);

		// Hoare partition around First[0]; both scans stop on strings equal to the pivot, so runs of
		// equal strings split evenly.
		int32 Low = 0;
		int32 High = Count;
		for (;;)
		{
			do
			{
				++Low;
			} while (Low < Count && Less(First[Low], First[0]));
			do
			{
				--High;
			} while (Less(First[0], First[High]));
			if (Low >= High)
			{
				break;
			}
			Exchange(First[Low], First[High]);
		}
		Exchange(First[0], First[High]);

		// Recurse into the smaller side and loop on the larger, so the stack stays logarithmic.
		const int32 LeftCount = High;
		const int32 RightCount = Count - High - 1;
		if (LeftCount < RightCount)
		{
			IntroSort(First, LeftCount, DepthLeft, Less);
			First += High + 1;
			Count = RightCount;
		}
		else
		{
			IntroSort(First + High + 1, RightCount, DepthLeft, Less);
			Count = LeftCount;
		}
	}
	InsertionSort(First, Count, Less);
}
} // namespace StringSortDetail

// Sorts Count strings at Strings ascending by Less (a callable taking two const FString&).
template <typename PredicateType>
void SortStringArray(FString* Strings, int32 Count, PredicateType Less)
{
	if (Count < 2)
	{
		return;
	}
	const int32 DepthLimit = static_cast<int32>(2.0 * std::log(static_cast<double>(Count)));
	StringSortDetail::IntroSort(Strings, Count, DepthLimit, Less);
}
