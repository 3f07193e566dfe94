/*
 * Counts allocator calls around array operations to pin down when a buffer is allocated, reused or
 * released. Each counter is created after the setup it must not count.
 */
#include "Containers/Array.h"

#include "ScopedAllocationCounter.h"
#include "TrackingAllocator.h"

#include <gtest/gtest.h>

TEST(ArrayAllocations, CopyingAnArrayAllocatesOnce)
{
	TArray<int32> Source;
	for (int32 Value = 0; Value < 100; ++Value)
	{
		Source.Add(Value);
	}
	FScopedAllocationCounter Counter;
	const TArray<int32> Copy(Source);
	EXPECT_EQ(Counter.NumAllocations(), 1u);

	TArray<int32> Target;
	Target.SetCapacity(200);
	// Target already has room for 200 elements, so copying 100 must not reach the allocator.
	FScopedAllocationCounter AssignCounter;
	Target = Source;
	EXPECT_EQ(AssignCounter.NumAllocations(), 0u) << "a large enough buffer is reused";
}

TEST(ArrayAllocations, ResetAndClearWithTheCurrentCapacityReuseTheBufferInLoops)
{
	TArray<int32> Array;
	Array.SetCapacity(50);
	FScopedAllocationCounter Counter;
	for (int32 Round = 0; Round < 10; ++Round)
	{
		// Even rounds use Clear with the current capacity and odd rounds use Reset. Both must keep
		// room for the 50 additions that follow.
		Round % 2 ? Array.Reset() : Array.Clear(Array.Max());
		for (int32 Value = 0; Value < 50; ++Value)
		{
			Array.Add(Value);
		}
	}
	EXPECT_EQ(Counter.NumAllocations(), 0u);
	EXPECT_EQ(Counter.NumReleases(), 0u);
}

TEST(ArrayAllocations, RemovingEveryElementWithShrinkingReleasesTheBuffer)
{
	FTrackingAllocator::Install();
	TArray<int32> Array = {1, 2, 3};
	FScopedAllocationCounter Counter;
	Array.RemoveAt(0, 3);
	EXPECT_EQ(Array.GetData(), nullptr);
	EXPECT_EQ(Array.Max(), 0);
	EXPECT_EQ(Counter.NumReleases(), 1u);
	EXPECT_EQ(Counter.NumAllocations(), 0u);
}
