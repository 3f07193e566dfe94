#include "HAL/Heap.h"

#include <gtest/gtest.h>

TEST(Heap, RoundAllocationSizeIsIdentityWithoutAnAllocator)
{
	EXPECT_EQ(FHeap::RoundAllocationSize(100, 0), 100u);
}

TEST(Heap, FreeOfNullReturnsAtOnce)
{
	FHeap::Free(nullptr);
}
