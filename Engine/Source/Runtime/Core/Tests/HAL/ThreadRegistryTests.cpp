/*
 * Checks which thread objects the shared registry accepts and how it announces additions and
 * removals. Two tests register fake pointers directly, and the third starts real threads from
 * several creators at once. A FRegistryRecorder narrows the notifications to the objects a test
 * cares about, because the registry is shared with other threads. Entries must be taken out again,
 * since the registry outlives the test.
 */
#include "HAL/ThreadRegistry.h"

#include "HAL/RunnableThread.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
// Stand-ins for thread objects: the registry only stores and compares them.
struct FFakeThreads
{
	// Two elements give two distinct, non-null addresses. No thread object lives there, so the
	// pointers must never be dereferenced.
	int32 Storage[2] = {};
	FRunnableThread* First() { return reinterpret_cast<FRunnableThread*>(&Storage[0]); }
	FRunnableThread* Second() { return reinterpret_cast<FRunnableThread*>(&Storage[1]); }
};

// Far above any id the system gives a thread, and without the substitute runners' top bit.
constexpr uint32 FakeId = 0x7FFFFF01u;
} // namespace

TEST(ThreadRegistryTests, AnIdAlreadyRegisteredChangesNothingAndNotifiesNobody)
{
	FFakeThreads Fakes;
	FRegistryRecorder Recorder([&Fakes](FRunnableThread* Thread) { return Thread == Fakes.First() || Thread == Fakes.Second(); });
	FThreadRegistry& Registry = FThreadRegistry::Get();

	Registry.AddThread(FakeId, Fakes.First());
	// The id decides: a second object under the same id is refused, and so is the first object
	// offered again. Three calls therefore give one notification.
	Registry.AddThread(FakeId, Fakes.Second());
	Registry.AddThread(FakeId, Fakes.First());
	ASSERT_EQ(Recorder.AddedEvents().size(), 1u);
	EXPECT_EQ(Recorder.AddedEvents()[0].ThreadId, FakeId);
	EXPECT_EQ(Recorder.AddedEvents()[0].Thread, Fakes.First());

	// Removal goes by object, so the refused one finds no entry although its id is in use.
	Registry.RemoveThread(Fakes.Second());
	EXPECT_TRUE(Recorder.RemovedEvents().empty()) << "the second object never got in";

	Registry.RemoveThread(Fakes.First());
	Registry.RemoveThread(Fakes.First());
	ASSERT_EQ(Recorder.RemovedEvents().size(), 1u);
	EXPECT_EQ(Recorder.RemovedEvents()[0].ThreadId, FakeId);

	Registry.AddThread(FakeId, Fakes.Second());
	EXPECT_EQ(Recorder.AddedEvents().size(), 2u) << "the id is free again once removed";
	Registry.RemoveThread(Fakes.Second());
}

TEST(ThreadRegistryTests, NotificationsMayUseTheRegistryAgain)
{
	// They run after the mutex has been released, so a listener may register in turn.
	FFakeThreads Fakes;
	FThreadRegistry& Registry = FThreadRegistry::Get();
	TSingleDelegate<void(uint32, FRunnableThread*)> Chain;
	Chain.BindLambda([&Fakes, &Registry](uint32 Id, FRunnableThread* Thread) {
		// The nested call raises this same notification for the second object; the test on First
		// stops the chain there. The second object gets the id 0x7FFFFF02.
		if (Thread == Fakes.First())
		{
			Registry.AddThread(Id + 1, Fakes.Second());
		}
	});
	const FDelegateId Handle = Registry.ThreadAdded.Add(Chain);
	// Admits only the second object, so a recorded event proves that the nested registration went
	// through.
	FRegistryRecorder Recorder([&Fakes](FRunnableThread* Thread) { return Thread == Fakes.Second(); });

	Registry.AddThread(FakeId, Fakes.First());
	EXPECT_EQ(Recorder.AddedEvents().size(), 1u);

	// The listener holds references to locals of this test, so it must be unhooked before they go
	// out of scope.
	Registry.ThreadAdded.Remove(Handle);
	Registry.RemoveThread(Fakes.First());
	Registry.RemoveThread(Fakes.Second());
	EXPECT_EQ(Recorder.RemovedEvents().size(), 1u);
}

TEST(ThreadRegistryConcurrency, ThreadsStartingAndEndingAtOnceAreEachAddedAndRemovedOnce)
{
	constexpr int32 Creators = 6;
	constexpr int32 ThreadsEach = 8;
	// Reads the name through the pointer, so the thread object must still be alive when either
	// notification is raised.
	FRegistryRecorder Recorder([](FRunnableThread* Thread) { return Thread->GetThreadName() == QNV_TEXT("RegistryStress"); });

	std::vector<std::thread> CreatorThreads;
	std::atomic<int32> Started{0};
	for (int32 Creator = 0; Creator < Creators; ++Creator)
	{
		CreatorThreads.emplace_back([&Started] {
			for (int32 Round = 0; Round < ThreadsEach; ++Round)
			{
				FProbeRunnable Runnable;
				// Declared after Runnable and so destroyed before it; the thread object must not
				// outlive the runnable it was given.
				std::unique_ptr<FRunnableThread> Thread(FRunnableThread::Create(&Runnable, QNV_TEXT("RegistryStress")));
				if (Thread)
				{
					Started.fetch_add(1);
				}
			}
		});
	}
	for (std::thread& Thread : CreatorThreads)
	{
		Thread.join();
	}

	ASSERT_EQ(Started.load(), Creators * ThreadsEach);
	std::vector<uint32> AddedIds;
	for (const FRegistryRecorder::FEvent& Event : Recorder.AddedEvents())
	{
		// The addition must be announced on the new thread itself, not on its creator.
		EXPECT_EQ(Event.RaisedOn, Event.ThreadId);
		AddedIds.push_back(Event.ThreadId);
	}
	std::vector<uint32> RemovedIds;
	for (const FRegistryRecorder::FEvent& Event : Recorder.RemovedEvents())
	{
		RemovedIds.push_back(Event.ThreadId);
	}
	// Threads end in a different order from the one they start in, so the lists are sorted before
	// comparing. The system may reuse an id, which then appears equally often in both; 6 * 8 = 48
	// entries are expected.
	std::sort(AddedIds.begin(), AddedIds.end());
	std::sort(RemovedIds.begin(), RemovedIds.end());
	EXPECT_EQ(AddedIds.size(), static_cast<SIZE_T>(Creators * ThreadsEach));
	EXPECT_EQ(AddedIds, RemovedIds);
}
