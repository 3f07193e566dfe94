// Two RTC clients starting and stopping the library on two threads at once: one start, one stop.
#include "CapturedLogLines.h"
#include "FakeLibRtc.h"
#include "RTCPlatform.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
TEST(RTCLibRtcHoldersConcurrency, TwoClientsOnTwoThreadsStartAndStopTheLibraryOnce)
{
	LibRtc::FFakeLibRtc& Fake = LibRtc::InstallFakeLibRtc();
	for (int Round = 0; Round < 20; ++Round)
	{
		Fake.Platform->Reset();
		FCapturedLogLines Log;
		std::atomic<int> Ready{0};
		auto Client = [&] {
			TStrongPtr<RTCClientImpl::FLibRtcInitHandler> Handler = RTCClientImpl::AcquireLibRtcInitHandler();
			TStrongPtr<RTCClientImpl::FLibRTCLogger> Logger = RTCClientImpl::AcquireLibRTCLogger();
			EXPECT_TRUE(Handler);
			EXPECT_TRUE(Logger);
			// Both hold the library before either lets go.
			Ready.fetch_add(1);
			while (Ready.load() < 2)
			{
				std::this_thread::yield();
			}
			RTCClientImpl::ReleaseLibRTCLogger(Logger);
			RTCClientImpl::ReleaseLibRtcInitHandler(Handler);
		};
		std::thread First(Client);
		std::thread Second(Client);
		First.join();
		Second.join();
		const std::vector<std::string> Calls = Fake.Platform->TakeCalls();
		EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "Init"), 1) << "round " << Round;
		// The last release stops the library when it runs on the thread that started it; on the
		// other thread the library refuses and says so. Either way, one stop.
		const long Stops = std::count(Calls.begin(), Calls.end(), "Shutdown");
		const int Refusals = Log.HasLineContaining("Failed to shutdown LibRTC. ResultCode=[NotGameThread]") ? 1 : 0;
		EXPECT_EQ(Stops + Refusals, 1) << "round " << Round;
		EXPECT_FALSE(RTCClientImpl::IsLibRtcInitHandlerLive());
		EXPECT_FALSE(RTCClientImpl::IsLibRTCLoggerLive());
	}
	Fake.Platform->Reset();
}
} // namespace
