// The storage and the frame gate from several threads: one creator wins a key, and Close waits for
// a frame callback that is inside.
#include "Conferences/Conference.h"
#include "Conferences/ConferenceStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace LibRtc;

TEST(ConferenceStorageConcurrency, ExactlyOneCreatorWinsAKey)
{
	FConferenceStorage Storage;
	constexpr int32 Threads = 4;
	constexpr int32 Keys = 50;
	std::atomic<int32> Won{0};
	std::vector<std::thread> Workers;
	for (int32 Index = 0; Index < Threads; ++Index)
	{
		Workers.emplace_back([&] {
			for (uint64 Id = 0; Id < Keys; ++Id)
			{
				if (Storage.CreateConference(1, Id, u"own", FConferenceSettings(), 0, 0, 0, {}, {}))
				{
					Won.fetch_add(1);
				}
				Storage.GetConferences();
			}
		});
	}
	for (std::thread& Worker : Workers)
	{
		Worker.join();
	}
	EXPECT_EQ(Won.load(), Keys);
	EXPECT_EQ(Storage.GetConferences().Num(), Keys);
}

TEST(ConferenceStorageConcurrency, CloseWaitsForTheCallbackInside)
{
	FFrameCallbackGate Gate;
	std::atomic<bool> bInside{false};
	std::atomic<bool> bRelease{false};
	std::atomic<bool> bLeft{false};
	std::thread Media([&] {
		ASSERT_TRUE(Gate.TryEnter());
		bInside.store(true);
		while (!bRelease.load())
		{
			std::this_thread::yield();
		}
		bLeft.store(true);
		Gate.Leave();
	});
	while (!bInside.load())
	{
		std::this_thread::yield();
	}
	std::thread Closer([&] {
		Gate.Close();
		// Close returned: the callback that was inside has left.
		EXPECT_TRUE(bLeft.load());
	});
	bRelease.store(true);
	Closer.join();
	Media.join();
	EXPECT_FALSE(Gate.TryEnter());
}
