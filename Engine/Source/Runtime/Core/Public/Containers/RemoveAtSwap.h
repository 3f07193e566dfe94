// Order-breaking removal from a TArray: the last element moves into the gap, so nothing else
// shifts. Invocation lists and ticker arrays remove this way.
#pragma once

#include "Containers/Array.h"

#include <utility>

// Removes the element at Index (which must be valid), moving the last element into its place;
// with bAllowShrinking the buffer may then shrink by the array's usual rule. The removed element
// is destroyed only after the array is whole again, so a destructor that runs user code (a
// delegate binding's captures) may look at or change the same array.
template <typename T>
void RemoveAtSwap(TArray<T>& Array, int32 Index, bool bAllowShrinking)
{
	T Removed(std::move(Array[Index]));
	const int32 LastIndex = Array.Num() - 1;
	if (Index != LastIndex)
	{
		Array[Index] = std::move(Array[LastIndex]);
	}
	Array.RemoveAt(LastIndex, 1, bAllowShrinking);
}
