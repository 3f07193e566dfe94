/*
 * Checks at compile time which arrays and views convert to a TArrayView, and at run time that a
 * view shares the array's memory, so a write through it reaches the array.
 */
#include "Containers/ArrayView.h"

#include <gtest/gtest.h>

#include <type_traits>

// A view may add const to its elements, never take it away.
static_assert(std::is_convertible_v<TArrayView<int32>, TArrayView<const int32>>);
static_assert(!std::is_convertible_v<TArrayView<const int32>, TArrayView<int32>>);
static_assert(std::is_convertible_v<const TArray<int32>&, TArrayView<const int32>>);
static_assert(!std::is_convertible_v<const TArray<int32>&, TArrayView<int32>>);
static_assert(!std::is_convertible_v<TArray<int64>&, TArrayView<int32>>);

TEST(ArrayView, SeesTheElementsItViewsAndWritesThroughToThem)
{
	TArray<int32> Array = {1, 2, 3};
	TArrayView<int32> Mutable = Array;
	Mutable[1] = 20;
	const TArrayView<const int32> Constant = Mutable;
	EXPECT_EQ(Constant.Num(), 3);
	EXPECT_EQ(Constant.GetData(), Array.GetData());
	EXPECT_EQ(Array[1], 20);

	// Reading through the const view picks up the write made through the mutable one: 1 + 20 + 3 =
	// 24.
	int32 Sum = 0;
	for (int32 Value : Constant)
	{
		Sum += Value;
	}
	EXPECT_EQ(Sum, 24);

	uint8 Raw[5] = {};
	EXPECT_EQ(TArrayView<uint8>(Raw).Num(), 5);
	EXPECT_TRUE(TArrayView<const uint8>().IsEmpty());
}
