/*
 * Drives the heap from eight threads at once, first with no allocator installed and then after the
 * tracking allocator has taken over, and checks byte marks and block counts to show that no block
 * is lost or given to two owners. Threads note faults in their own slot of an array, and the main
 * thread turns these into test results after joining them. The blocks in GStartupBlocks are made
 * before main runs and can be released only once per process.
 */
#include "HAL/Heap.h"

#include "HAL/StartupHeap.h"
#include "NoAllocatorScope.h"
#include "ScopedAllocationCounter.h"
#include "TrackingAllocator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr int32 NumThreads = 8;

// Each block holds its own index in every byte, so a block handed to two owners shows up.
void* MarkedBlock(SIZE_T Size, unsigned char Mark)
{
	void* Block = FHeap::Malloc(Size, 0);
	std::memset(Block, Mark, Size);
	return Block;
}

bool IsFilledWith(const void* Block, SIZE_T Size, unsigned char Mark)
{
	const unsigned char* Bytes = static_cast<const unsigned char*>(Block);
	for (SIZE_T Index = 0; Index < Size; ++Index)
	{
		if (Bytes[Index] != Mark)
		{
			return false;
		}
	}
	return true;
}

// Allocates, grows, checks and frees blocks, some of them made by the previous thread.
void Churn(int32 Thread, std::vector<void*>& FromNeighbour, int32& Errors)
{
	// Marks run from 1 to 8, so zeroed memory can't pass for a thread's own block.
	const unsigned char Mark = static_cast<unsigned char>(Thread + 1);
	for (int32 Round = 0; Round < 500; ++Round)
	{
		// Sizes run from 16 to 315 and differ between threads: round 9 of thread 1 gives 16 + 344
		// % 300 = 60.
		const SIZE_T Size = 16 + static_cast<SIZE_T>((Round * 37 + Thread * 11) % 300);
		void* Block = MarkedBlock(Size, Mark);
		Block = FHeap::Realloc(Block, Size * 2, 0);
		// Only the first half is checked, as growing leaves the rest unset.
		Errors += IsFilledWith(Block, Size, Mark) ? 0 : 1;
		FHeap::Free(Block);
	}
	for (void* Block : FromNeighbour)
	{
		FHeap::Free(Block);
	}
	FromNeighbour.clear();
}

// Made during static initialisation, before anything can be installed.
std::array<void*, 256> GStartupBlocks = []
{
	std::array<void*, 256> Blocks{};
	for (SIZE_T Index = 0; Index < Blocks.size(); ++Index)
	{
		// The 256 indices just fit one byte, so no two blocks share a mark.
		Blocks[Index] = MarkedBlock(64, static_cast<unsigned char>(Index));
	}
	return Blocks;
}();
} // namespace

TEST(HeapConcurrency, ThreadsAllocateAndFreeEachOthersBlocksBeforeInstallation)
{
	FNoAllocatorScope NoAllocator;
	const SIZE_T Held = FStartupHeap::NumHeld();

	std::vector<std::vector<void*>> Blocks(NumThreads);
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		for (int32 Index = 0; Index < 64; ++Index)
		{
			Blocks[Thread].push_back(MarkedBlock(32, static_cast<unsigned char>(Thread)));
		}
	}
	std::vector<int32> Errors(NumThreads, 0);
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		Threads.emplace_back([&, Thread]
		{
			// Thread 7 wraps round to list 0. Each list has one consumer, and the main thread made
			// the blocks, so they are freed on a different thread.
			std::vector<void*>& Neighbours = Blocks[(Thread + 1) % NumThreads];
			for (void* Block : Neighbours)
			{
				Errors[Thread] += IsFilledWith(Block, 32, static_cast<unsigned char>((Thread + 1) % NumThreads)) ? 0 : 1;
			}
			Churn(Thread, Neighbours, Errors[Thread]);
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		EXPECT_EQ(Errors[Thread], 0) << Thread;
	}
	EXPECT_EQ(FStartupHeap::NumHeld(), Held);
}

TEST(HeapConcurrency, StartupBlocksAreReleasedFromManyThreadsAfterInstallation)
{
	// The blocks exist once per process: a repeated run (--gtest_repeat) finds them released.
	if (GStartupBlocks[0] == nullptr)
	{
		GTEST_SKIP() << "the startup blocks were released by an earlier run of this test";
	}
	FTrackingAllocator::Install();
	const uint64 Foreign = FTrackingAllocator::NumForeignBlocks();
	const SIZE_T Held = FStartupHeap::NumHeld();

	std::vector<int32> Errors(NumThreads, 0);
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		Threads.emplace_back([&, Thread]
		{
			// Steps of eight give each thread 32 separate blocks, so the entries can be cleared
			// without a lock.
			for (SIZE_T Index = static_cast<SIZE_T>(Thread); Index < GStartupBlocks.size(); Index += NumThreads)
			{
				const unsigned char Mark = static_cast<unsigned char>(Index);
				void* Block = GStartupBlocks[Index];
				Errors[Thread] += IsFilledWith(Block, 64, Mark) ? 0 : 1;
				// The step is even, so odd threads move all their blocks to the installed
				// allocator and even threads free theirs directly.
				if (Index % 2)
				{
					Block = FHeap::Realloc(Block, 256, 0);
					Errors[Thread] += IsFilledWith(Block, 64, Mark) && FTrackingAllocator::Owns(Block) ? 0 : 1;
				}
				FHeap::Free(Block);
				// Tells a repeated run that the blocks are gone.
				GStartupBlocks[Index] = nullptr;
				FHeap::Free(MarkedBlock(48, Mark));
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		EXPECT_EQ(Errors[Thread], 0) << Thread;
	}
	// All 256 were released exactly once, and the next check shows that none reached the tracking
	// allocator as a foreign block.
	EXPECT_EQ(FStartupHeap::NumHeld(), Held - GStartupBlocks.size());
	EXPECT_EQ(FTrackingAllocator::NumForeignBlocks(), Foreign);
}

TEST(HeapConcurrency, AllocationCountersSeeOnlyTheirOwnThread)
{
	FScopedAllocationCounter Counter;
	uint64 CountedOnOtherThread = 0;
	std::thread Other([&]
	{
		FScopedAllocationCounter OtherCounter;
		for (int32 Index = 0; Index < 10; ++Index)
		{
			FHeap::Free(FHeap::Malloc(8, 0));
		}
		// Read before the thread ends, as its counter is local to it; the join below makes the
		// result ready to compare.
		CountedOnOtherThread = OtherCounter.NumAllocations();
	});
	Other.join();
	EXPECT_EQ(CountedOnOtherThread, 10u);
	EXPECT_EQ(Counter.NumAllocations(), 0u);
	EXPECT_EQ(Counter.NumReleases(), 0u);
}
