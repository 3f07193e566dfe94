// The session queues under threads: tasks posted from other threads while the game thread ticks
// (each runs exactly once, a removed event never runs after its removal has been seen by a tick),
// sessions looked up while the game thread opens and closes them, and concurrent first calls of a
// registry accessor building one object.
#include "Registry/ServiceRegistry.h"
#include "Sessions/SessionRegistry.h"
#include "Sessions/TickService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
std::atomic<int32> GRacedConstructions{0};

struct FRacedService
{
	FRacedService() { GRacedConstructions.fetch_add(1); }
};
} // namespace

namespace LibRtc
{
template <>
void BuildService<FRacedService>(TStrongPtr<FRacedService>& Slot)
{
	Slot = MakeStrong<FRacedService>();
}
} // namespace LibRtc

TEST(LibRtcTickServiceConcurrency, TasksPostedFromOtherThreadsEachRunOnceOnTheTickingThread)
{
	FTickService Service;
	ASSERT_TRUE(Service.Start());
	constexpr int32 Posters = 4;
	constexpr int32 PerPoster = 200;
	std::vector<std::atomic<int32>> Runs(Posters * PerPoster);
	std::atomic<int32> Finished{0};
	const std::thread::id Ticker = std::this_thread::get_id();
	std::atomic<bool> bWrongThread{false};

	std::vector<std::thread> Threads;
	for (int32 Poster = 0; Poster < Posters; ++Poster)
	{
		Threads.emplace_back([&, Poster] {
			for (int32 Index = 0; Index < PerPoster; ++Index)
			{
				std::atomic<int32>& Slot = Runs[Poster * PerPoster + Index];
				Service.AddTask([&Slot, &bWrongThread, Ticker] {
					bWrongThread = bWrongThread || std::this_thread::get_id() != Ticker;
					Slot.fetch_add(1);
					return true;
				});
			}
			Finished.fetch_add(1);
		});
	}
	while (Finished.load() < Posters)
	{
		Service.Tick(0.01f);
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	// Whatever was posted after the last tick runs on the next one.
	Service.Tick(0.01f);
	for (std::atomic<int32>& Count : Runs)
	{
		EXPECT_EQ(Count.load(), 1);
	}
	EXPECT_FALSE(bWrongThread.load());
	EXPECT_EQ(Service.NumEvents(), 0);
}

TEST(LibRtcTickServiceConcurrency, AnEventRemovedFromAnotherThreadStopsRunning)
{
	FTickService Service;
	ASSERT_TRUE(Service.Start());
	constexpr int32 Count = 64;
	std::vector<std::atomic<int32>> Runs(Count);
	std::vector<FDelegateId> Ids;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		std::atomic<int32>& Slot = Runs[Index];
		Ids.push_back(Service.AddTicker([&Slot](float) {
			Slot.fetch_add(1);
			return true;
		}, 0.0f));
	}
	std::atomic<bool> bRemoved{false};
	std::thread Remover([&] {
		for (FDelegateId Id : Ids)
		{
			Service.RemoveTicker(Id);
		}
		bRemoved = true;
	});
	while (!bRemoved.load())
	{
		Service.Tick(0.0f);
	}
	Remover.join();
	// The removals are all in: one more tick may still finish what it had taken, none after it.
	Service.Tick(0.0f);
	std::vector<int32> Seen;
	for (std::atomic<int32>& Slot : Runs)
	{
		Seen.push_back(Slot.load());
	}
	Service.Tick(0.0f);
	Service.Tick(0.0f);
	for (int32 Index = 0; Index < Count; ++Index)
	{
		EXPECT_EQ(Runs[Index].load(), Seen[Index]);
	}
	EXPECT_EQ(Service.NumEvents(), 0);
}

TEST(LibRtcSessionRegistryConcurrency, LookupsRaceWithSessionsOpeningAndClosing)
{
	FSessionRegistry Registry;
	std::atomic<bool> bDone{false};
	std::vector<std::thread> Readers;
	for (int32 Reader = 0; Reader < 3; ++Reader)
	{
		Readers.emplace_back([&] {
			while (!bDone.load())
			{
				const TStrongPtr<ITickService> Service = Registry.GetTickService(1);
				Service->AddTask([] { return true; });
			}
		});
	}
	for (int32 Round = 0; Round < 200; ++Round)
	{
		EXPECT_EQ(Registry.InitSession(1), EResultCode::Success);
		Registry.GetTickService(1)->Tick(0.0f);
		EXPECT_EQ(Registry.ShutdownSession(1), EResultCode::Success);
	}
	bDone = true;
	for (std::thread& Reader : Readers)
	{
		Reader.join();
	}
}

TEST(LibRtcServiceRegistryConcurrency, ConcurrentFirstCallsBuildOneObject)
{
	std::atomic<bool> bGo{false};
	std::vector<FRacedService*> Seen(4, nullptr);
	std::vector<std::thread> Threads;
	for (int32 Index = 0; Index < 4; ++Index)
	{
		Threads.emplace_back([&, Index] {
			while (!bGo.load())
			{
				std::this_thread::yield();
			}
			Seen[Index] = GetService<FRacedService>().Get();
		});
	}
	bGo = true;
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_EQ(GRacedConstructions.load(), 1);
	for (FRacedService* Service : Seen)
	{
		EXPECT_EQ(Service, Seen[0]);
		EXPECT_NE(Service, nullptr);
	}
}
