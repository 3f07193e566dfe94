/*
 * Exercises the pool that hands out links by index and the stacks that chain those links from a
 * head word holding an index and a change tag. Tests on one thread fix the order, the cleared
 * state of links and the tag's steps, while threaded ones check that contention neither shares,
 * loses nor doubles a link. The pool belongs to the whole process, so tests that need exact index
 * numbers run in child processes; the others compare only with indices they were given.
 */
#include "Async/LockFreeLinkPool.h"
#include "Async/LockFreeList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace
{
// The low 26 bits of the word are the index and the bits above them the tag: a word of (1 << 26) |
// 5 has tag 1 and index 5.
uint64 TagOf(const FTaggedIndex& Head)
{
	return Head.Word.load() >> 26;
}

uint32 IndexOf(const FTaggedIndex& Head)
{
	return static_cast<uint32>(Head.Word.load() & FTaggedIndex::IndexMask);
}

// Runs the statement in a freshly started copy of this program, so it sees the pool as a new
// process does and its changes to the pool stay there.
void UseFreshProcesses()
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
}
} // namespace

TEST(LockFreeLinkAllocatorDeathTest, HandsOutOneToSixtyFourFirstAndNeverZero)
{
	UseFreshProcesses();
	EXPECT_EXIT(
		{
			for (uint32 Expected = 1; Expected <= 64; ++Expected)
			{
				if (FLockFreeLinkAllocator::Alloc() != Expected)
				{
					// The check runs in the child process, so its outcome travels back as the exit
					// code.
					std::_Exit(1);
				}
			}
			std::_Exit(0);
		},
		testing::ExitedWithCode(0), "");
}

TEST(LockFreeLinkAllocatorDeathTest, TheLastBundleFitsAndThePoolThenRunsOut)
{
	UseFreshProcesses();
	// Links are taken 64 at a time. Starting at 67108864 - 64 = 67108800, the last bundle covers
	// 67108800 to 67108863 and just fits.
	EXPECT_EXIT(
		{
			GetLockFreeLinkPool().NumLinks = FLockFreeLinkAllocator::MaxLinks - 64;
			std::set<uint32> Seen;
			for (int Step = 0; Step < 64; ++Step)
			{
				const uint32 Index = FLockFreeLinkAllocator::Alloc();
				// Writing to the link shows that storage really stands behind even the highest
				// index.
				FLockFreeLinkAllocator::IndexToLink(Index)->SingleNext = 1;
				Seen.insert(Index);
			}
			const bool bLastBundle = Seen.size() == 64 && *Seen.begin() == FLockFreeLinkAllocator::MaxLinks - 64
				&& *Seen.rbegin() == FLockFreeLinkAllocator::MaxLinks - 1;
			std::_Exit(bLastBundle ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
	// One link further on, a bundle would need 67108801 + 64 = 67108865 links, one more than the
	// maximum, so the allocator must stop the process with this message.
	EXPECT_DEATH(
		{
			GetLockFreeLinkPool().NumLinks = FLockFreeLinkAllocator::MaxLinks - 63;
			FLockFreeLinkAllocator::Alloc();
		},
		"Consumed 67108864 lock free links; there are no more\\.");
}

TEST(LockFreeLinkAllocator, HandsOutClearedLinksWithDistinctNonZeroIndices)
{
	std::set<uint32> Seen;
	// 200 links are more than three bundles of 64, so the loop also crosses the points where a new
	// bundle is fetched.
	for (int Step = 0; Step < 200; ++Step)
	{
		const uint32 Index = FLockFreeLinkAllocator::Alloc();
		ASSERT_NE(Index, 0u);
		EXPECT_TRUE(Seen.insert(Index).second) << Index;
		FLockFreeLink* Link = FLockFreeLinkAllocator::IndexToLink(Index);
		EXPECT_EQ(Link->Payload.load(), 0u);
		EXPECT_EQ(Link->SingleNext.load(), 0u);
	}
	// Index 0 stands for "no link", which is why Alloc never returns it and Pop can use it to
	// report an empty stack.
	EXPECT_EQ(FLockFreeLinkAllocator::IndexToLink(0), nullptr);
}

TEST(LockFreeStack, PopsInReverseOrderOfPushAndThenReportsEmpty)
{
	FTaggedIndex Head;
	EXPECT_EQ(FLockFreeStack::Pop(Head), 0u);
	std::vector<uint32> Pushed;
	for (int Step = 0; Step < 5; ++Step)
	{
		Pushed.push_back(FLockFreeLinkAllocator::Alloc());
		FLockFreeStack::Push(Head, Pushed.back());
	}
	for (auto It = Pushed.rbegin(); It != Pushed.rend(); ++It)
	{
		const uint32 Popped = FLockFreeStack::Pop(Head);
		EXPECT_EQ(Popped, *It);
		// Pop clears the link's successor, so a link in the caller's hands no longer refers into
		// the stack.
		EXPECT_EQ(FLockFreeLinkAllocator::IndexToLink(Popped)->SingleNext.load(), 0u);
	}
	EXPECT_EQ(FLockFreeStack::Pop(Head), 0u);
	// Only the index bits return to zero; after five pushes and five pops the tag stands at 10.
	EXPECT_EQ(Head.Word.load() & FTaggedIndex::IndexMask, 0u);
}

// The tag lets a thread notice that the head changed and came back to the same index in between;
// without it, a compare-and-swap based on the old head would succeed and install a stale
// successor.
TEST(LockFreeStack, EverySuccessfulPushAndPopAdvancesTheTagByOne)
{
	FTaggedIndex Head;
	const uint32 Index = FLockFreeLinkAllocator::Alloc();
	FLockFreeStack::Push(Head, Index);
	EXPECT_EQ(TagOf(Head), 1u);
	EXPECT_EQ(IndexOf(Head), Index);
	FLockFreeStack::Pop(Head);
	EXPECT_EQ(TagOf(Head), 2u);
	FLockFreeStack::Pop(Head);
	EXPECT_EQ(TagOf(Head), 2u) << "a pop from an empty stack changes nothing";
}

TEST(LockFreeStack, TagWrapKeepsTheStackIntact)
{
	FTaggedIndex Head;
	const uint32 Below = FLockFreeLinkAllocator::Alloc();
	const uint32 Top = FLockFreeLinkAllocator::Alloc();
	FLockFreeStack::Push(Head, Below);
	// The largest tag: the next push wraps it to zero.
	Head.Word = ~FTaggedIndex::IndexMask | Below;
	FLockFreeStack::Push(Head, Top);
	// The carry leaves at the top of the word, so the tag restarts at 0 and the index bits are
	// untouched.
	EXPECT_EQ(TagOf(Head), 0u);
	EXPECT_EQ(IndexOf(Head), Top);
	EXPECT_EQ(FLockFreeStack::Pop(Head), Top);
	EXPECT_EQ(FLockFreeStack::Pop(Head), Below);
	EXPECT_EQ(FLockFreeStack::Pop(Head), 0u);
}

TEST(LockFreePointerStack, CarriesThePointersInTheLinks)
{
	FTaggedIndex List;
	int Values[3] = {};
	for (int& Value : Values)
	{
		FLockFreePointerStack::Push(List, &Value);
	}
	for (int Index = 2; Index >= 0; --Index)
	{
		const uint32 Link = FLockFreeStack::Pop(List);
		ASSERT_NE(Link, 0u);
		EXPECT_EQ(FLockFreeLinkAllocator::IndexToLink(Link)->Payload.load(), reinterpret_cast<UPTRINT>(&Values[Index]));
	}
	EXPECT_EQ(FLockFreeStack::Pop(List), 0u);
}

TEST(LockFreeLinkAllocatorConcurrency, ThreadsNeverShareAnIndex)
{
	constexpr int NumThreads = 8;
	constexpr int NumLinks = 5000;
	// Sized before the threads start, so each thread appends to its own inner vector and no lock
	// is needed; the main thread reads them after the joins.
	std::vector<std::vector<uint32>> Taken(NumThreads);
	std::vector<std::thread> Threads;
	for (int Thread = 0; Thread < NumThreads; ++Thread)
	{
		Threads.emplace_back([&Taken, Thread] {
			for (int Step = 0; Step < NumLinks; ++Step)
			{
				const uint32 Index = FLockFreeLinkAllocator::Alloc();
				// Had two threads been given the same link, the later write would replace the
				// earlier thread's number, which the check after the joins would see.
				FLockFreeLinkAllocator::IndexToLink(Index)->Payload = static_cast<UPTRINT>(Thread);
				Taken[Thread].push_back(Index);
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	std::set<uint32> All;
	for (int Thread = 0; Thread < NumThreads; ++Thread)
	{
		for (const uint32 Index : Taken[Thread])
		{
			EXPECT_NE(Index, 0u);
			EXPECT_TRUE(All.insert(Index).second) << Index;
			EXPECT_EQ(FLockFreeLinkAllocator::IndexToLink(Index)->Payload.load(), static_cast<UPTRINT>(Thread));
		}
	}
}

// Threads move links between the stack and their hands as fast as they can; afterwards every link
// must be on the stack exactly once (a lost or doubled link shows an ABA fault).
TEST(LockFreeStackConcurrency, ConcurrentPushAndPopNeitherLoseNorDuplicateLinks)
{
	constexpr int NumThreads = 4;
	constexpr int LinksPerThread = 64;
	constexpr int NumRounds = 20000;
	FTaggedIndex Head;
	std::vector<uint32> All;
	for (int Step = 0; Step < NumThreads * LinksPerThread; ++Step)
	{
		All.push_back(FLockFreeLinkAllocator::Alloc());
		FLockFreeStack::Push(Head, All.back());
	}
	std::vector<std::thread> Threads;
	for (int Thread = 0; Thread < NumThreads; ++Thread)
	{
		Threads.emplace_back([&Head] {
			std::vector<uint32> Held;
			for (int Round = 0; Round < NumRounds; ++Round)
			{
				// Two rounds in three pop and the third pushes, so the threads soon hold most of
				// the 256 links and fight over the few left, where the same index returns to the
				// head quickly. A pop that finds nothing is simply skipped.
				if (Round % 3 != 2)
				{
					if (const uint32 Index = FLockFreeStack::Pop(Head))
					{
						Held.push_back(Index);
					}
				}
				else if (!Held.empty())
				{
					FLockFreeStack::Push(Head, Held.back());
					Held.pop_back();
				}
			}
			// Everything still held goes back, so the drain below can expect the full set.
			for (const uint32 Index : Held)
			{
				FLockFreeStack::Push(Head, Index);
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	std::vector<uint32> Drained;
	while (const uint32 Index = FLockFreeStack::Pop(Head))
	{
		Drained.push_back(Index);
		// A damaged chain could loop for ever; this bound ends the drain instead.
		ASSERT_LE(Drained.size(), All.size()) << "the stack has a cycle";
	}
	// The order left on the stack depends on thread timing, so both lists are sorted; a missing or
	// repeated index then makes them differ.
	std::sort(Drained.begin(), Drained.end());
	std::sort(All.begin(), All.end());
	EXPECT_EQ(Drained, All);
}
