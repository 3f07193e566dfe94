/*
 * Checks the reference counting of task graph events and what happens to an event once its count
 * reaches zero. A last release drops the references held on subsequents, then places the event in
 * a bundle belonging to the releasing thread. Bundles are chains through BundleNext, and finished
 * ones move to one shared recycle list, chained through NextBundle. The list outlives each test,
 * so tests compare against a top read beforehand or look just at the newest entries.
 */
#include "Async/TaskGraphEvent.h"
#include "Async/TaskGraphEventRecycleList.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace
{
// Recycled events are never freed: the recycle lists keep pointing at them.
std::vector<FTaskGraphEvent*> MakeEvents(int Count)
{
	std::vector<FTaskGraphEvent*> Events;
	for (int Index = 0; Index < Count; ++Index)
	{
		Events.push_back(new FTaskGraphEvent());
		// The caller owns this one reference, so a single Release per event is enough to recycle
		// it.
		Events.back()->AddRef();
	}
	return Events;
}

FTaskGraphEvent* TopOfRecycleList()
{
	return GetTaskGraphEventRecycleList().load();
}

std::vector<FTaskGraphEvent*> BundleMembers(FTaskGraphEvent* Head)
{
	std::vector<FTaskGraphEvent*> Members;
	// Starts at the most recently released event, since each release puts its event in front of
	// the previous head.
	for (FTaskGraphEvent* Event = Head; Event; Event = Event->BundleNext)
	{
		Members.push_back(Event);
	}
	return Members;
}
} // namespace

TEST(TaskGraphEvent, ReleaseReportsTheCountAfterTheDecrement)
{
	FTaskGraphEvent* Event = MakeEvents(1)[0];
	EXPECT_EQ(Event->AddRef(), 2);
	EXPECT_EQ(Event->Release(), 1);
	EXPECT_EQ(Event->Release(), 0);
}

TEST(TaskGraphEvent, TheLastReleaseReleasesEverySubsequentEvent)
{
	std::vector<FTaskGraphEvent*> Events = MakeEvents(4);
	FTaskGraphEvent* Event = Events[0];
	FTaskGraphEvent* OnlyHeldByEvent = Events[1];
	FTaskGraphEvent* AlsoHeldElsewhere = Events[2];
	FTaskGraphEvent* HeldByTheSubsequent = Events[3];
	Event->AddSubsequent(OnlyHeldByEvent);
	Event->AddSubsequent(AlsoHeldElsewhere);
	OnlyHeldByEvent->AddSubsequent(HeldByTheSubsequent);
	// Gives up the reference from MakeEvents, leaving the one taken by AddSubsequent: 1 + 1 - 1 =
	// 1.
	OnlyHeldByEvent->Release();
	HeldByTheSubsequent->Release();
	EXPECT_EQ(OnlyHeldByEvent->GetRefCount(), 1);
	EXPECT_EQ(AlsoHeldElsewhere->GetRefCount(), 2);

	// Raises the count to 2 so that the next Release is not the last one and must leave the
	// subsequents alone.
	Event->AddRef();
	EXPECT_EQ(Event->Release(), 1);
	EXPECT_EQ(OnlyHeldByEvent->GetRefCount(), 1) << "subsequents stay while the event lives";

	EXPECT_EQ(Event->Release(), 0);
	EXPECT_EQ(OnlyHeldByEvent->GetRefCount(), 0);
	EXPECT_EQ(HeldByTheSubsequent->GetRefCount(), 0) << "released recursively";
	EXPECT_EQ(AlsoHeldElsewhere->GetRefCount(), 1);
	EXPECT_EQ(Event->GetNumSubsequents(), 0);
	EXPECT_EQ(AlsoHeldElsewhere->Release(), 0);
}

// Runs on a new thread so that its bundle starts empty.
TEST(TaskGraphEventConcurrency, The33rdReleaseStartsASecondBundleAndThe65thHandsTheFirstOn)
{
	std::thread Worker([] {
		std::vector<FTaskGraphEvent*> Events = MakeEvents(65);
		FTaskGraphEventBundle* Bundle = FTaskGraphEventBundle::GetForCurrentThread();
		ASSERT_NE(Bundle, nullptr);
		// Handing a bundle over changes the top, so an unchanged top proves that nothing has been
		// handed over yet.
		FTaskGraphEvent* TopBefore = TopOfRecycleList();

		for (int Index = 0; Index < 32; ++Index)
		{
			Events[Index]->Release();
		}
		EXPECT_EQ(Bundle->Count, 32);
		EXPECT_EQ(Bundle->Head, Events[31]);
		EXPECT_EQ(Bundle->FullBundle, nullptr);

		// With 32 events the bundle is full. This release parks it in FullBundle and begins a new
		// chain, still without touching the shared list.
		Events[32]->Release();
		EXPECT_EQ(Bundle->Count, 1);
		EXPECT_EQ(Bundle->Head, Events[32]);
		EXPECT_EQ(Bundle->Head->BundleNext, nullptr);
		EXPECT_EQ(Bundle->FullBundle, Events[31]);
		EXPECT_EQ(BundleMembers(Bundle->FullBundle).size(), 32u);
		EXPECT_EQ(TopOfRecycleList(), TopBefore);

		// Events 33 to 63 fill the second bundle. Event 64 needs a third, so the second takes the
		// FullBundle place and the first goes to the list.
		for (int Index = 33; Index < 65; ++Index)
		{
			Events[Index]->Release();
		}
		EXPECT_EQ(Bundle->Count, 1);
		EXPECT_EQ(Bundle->Head, Events[64]);
		EXPECT_EQ(Bundle->FullBundle, Events[63]);
		FTaskGraphEvent* Handed = TopOfRecycleList();
		ASSERT_EQ(Handed, Events[31]);
		const std::vector<FTaskGraphEvent*> Members = BundleMembers(Handed);
		ASSERT_EQ(Members.size(), 32u);
		// Event 0 was released first, so it ends the chain.
		EXPECT_EQ(Members.back(), Events[0]);
	});
	Worker.join();
}

TEST(TaskGraphEventConcurrency, AnEndingThreadHandsItsBundlesToTheRecycleList)
{
	// 40 releases leave one full bundle of 32 and one of 8, and the thread's end has to hand over
	// both.
	std::vector<FTaskGraphEvent*> Events = MakeEvents(40);
	std::thread Worker([&Events] {
		for (FTaskGraphEvent* Event : Events)
		{
			Event->Release();
		}
	});
	Worker.join();
	// The bundle being filled goes last, so it is on top.
	FTaskGraphEvent* Top = TopOfRecycleList();
	ASSERT_NE(Top, nullptr);
	EXPECT_EQ(Top, Events[39]);
	EXPECT_EQ(BundleMembers(Top).size(), 8u);
	ASSERT_NE(Top->NextBundle, nullptr);
	EXPECT_EQ(Top->NextBundle, Events[31]);
	EXPECT_EQ(BundleMembers(Top->NextBundle).size(), 32u);
}

// Handing bundles over takes no memory of its own (the list once took a pool link per bundle and
// ended the process after 2^26 of them): threads hand over bundles at once, and every one is in the
// list exactly once, chained through the bundles' first events.
TEST(TaskGraphEventConcurrency, BundlesHandedOverFromManyThreadsAreAllInTheList)
{
	constexpr int NumThreads = 8;
	constexpr int BundlesPerThread = 50;
	std::vector<std::vector<FTaskGraphEvent*>> Events;
	for (int Thread = 0; Thread < NumThreads; ++Thread)
	{
		// Each thread gets a whole number of bundles, 50 * 32 = 1600 events, so no partly filled
		// bundle upsets the count.
		Events.push_back(MakeEvents(FTaskGraphEvent::EventsPerBundle * BundlesPerThread));
	}
	FTaskGraphEvent* const TopBefore = TopOfRecycleList();
	std::vector<std::thread> Threads;
	for (int Thread = 0; Thread < NumThreads; ++Thread)
	{
		// Thread is captured by value because the loop changes it while workers run.
		Threads.emplace_back([&Events, Thread] {
			for (FTaskGraphEvent* Event : Events[Thread])
			{
				Event->Release();
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	std::set<FTaskGraphEvent*> Recycled;
	int NumBundles = 0;
	for (FTaskGraphEvent* Bundle = TopOfRecycleList(); Bundle != TopBefore; Bundle = Bundle->NextBundle)
	{
		// Reaching the end before TopBefore would mean that the earlier part of the list was lost.
		ASSERT_NE(Bundle, nullptr);
		++NumBundles;
		for (FTaskGraphEvent* Member : BundleMembers(Bundle))
		{
			// The insertion fails for an event already seen, which catches one that sits in two
			// bundles.
			EXPECT_TRUE(Recycled.insert(Member).second);
		}
	}
	EXPECT_EQ(NumBundles, NumThreads * BundlesPerThread);
	EXPECT_EQ(Recycled.size(), static_cast<size_t>(NumThreads * BundlesPerThread * FTaskGraphEvent::EventsPerBundle));
}
