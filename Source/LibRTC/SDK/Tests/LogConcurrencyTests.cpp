// The logger replaced on the game thread while audio and WebRTC threads write lines: every line
// reaches a whole logger, the old or the new one, never one half replaced.
#include "Logging/Logger.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace LibRtc;

TEST(LibRtcLoggerConcurrency, RegisteringWhileFourThreadsLogTearsNoCall)
{
	FLogSettingsRestorer Restore;
	const TStrongPtr<FLogger> Logger = GetService<FLogger>();
	constexpr int32 Writers = 4;
	constexpr int32 LinesEach = 2000;
	std::atomic<int32> Delivered{0};
	std::atomic<bool> bTorn{false};
	std::atomic<int32> Finished{0};
	std::vector<std::thread> Threads;
	for (int32 Writer = 0; Writer < Writers; ++Writer)
	{
		Threads.emplace_back([&] {
			const FString Text(u"line");
			for (int32 Line = 0; Line < LinesEach; ++Line)
			{
				Logger->Log(3, 300, Text);
			}
			Finished.fetch_add(1);
		});
	}
	int32 Registered = 0;
	while (Finished.load() < Writers)
	{
		// Each logger owns state of its own, which a torn swap would show as a stale or freed one.
		auto Stamp = std::make_shared<int32>(++Registered);
		Logger->RegisterLogger([Stamp, Expected = Registered, &Delivered, &bTorn](int32, int32, const FString& Text) {
			bTorn = bTorn.load() || *Stamp != Expected || Text.Len() != 4;
			Delivered.fetch_add(1);
		});
		if (Registered % 3 == 0)
		{
			Logger->ResetLogger();
		}
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_FALSE(bTorn.load());
	EXPECT_LE(Delivered.load(), Writers * LinesEach);
	EXPECT_GT(Registered, 0);
}
