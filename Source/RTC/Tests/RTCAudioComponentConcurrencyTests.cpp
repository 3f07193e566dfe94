// Platform audio users from threads other than the one that ticks: a caller on another thread
// waits for the ticking thread's next tick (which never waits for it), and a second platform
// created and ticked on a thread of its own answers there at once.
#include "AudioDevice/VirtualAudioDevices.h"
#include "RTCTestPlatform.h"
#include "TolvaneDevices.h"
#include "TolvaneModule.h"
#include "qnv_rtc_audio.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace Zelk::Farlink;

namespace
{
class RTCAudioComponentConcurrency : public RTCTest::FRTCPlatformFixture
{
protected:
	void SetUp() override
	{
		FVirtualAudioDevices::Reset();
		Tolvane::ReleaseDevices();
		FRTCPlatformFixture::SetUp();
	}
	void TearDown() override
	{
		FRTCPlatformFixture::TearDown();
		Tolvane::ReleaseDevices();
		FVirtualAudioDevices::Reset();
	}
};

TEST_F(RTCAudioComponentConcurrency, ACallerOnAnotherThreadIsAnsweredByTheNextTick)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	const QNV_HRTCAudio Audio = AudioInterface(Platform);
	std::atomic<int32> Result{-1};
	std::thread Caller([&] {
		const QNV_RTCAudio_RegisterPlatformAudioUserOptions Options{1, "player-2"};
		Result = QNV_RTCAudio_RegisterPlatformAudioUser(Audio, &Options);
	});
	while (Result.load() < 0)
	{
		Platform->Tick();
		std::this_thread::yield();
	}
	Caller.join();
	EXPECT_EQ(Result.load(), QNV_Success);
	EXPECT_TRUE(Tolvane::IsInitialized()) << "the task brought the layer up on the ticking thread";
}

TEST_F(RTCAudioComponentConcurrency, APlatformTickedOnItsOwnThreadAnswersThere)
{
	TStrongPtr<FZelkGamesPlatform> Main = Create();
	ASSERT_TRUE(Main);
	std::atomic<int32> Result{-1};
	std::thread Other([this, &Result] {
		TStrongPtr<FZelkGamesPlatform> Second = Create();
		if (!Second)
		{
			return;
		}
		Second->Tick();
		const QNV_RTCAudio_RegisterPlatformAudioUserOptions Options{1, "player-3"};
		Result = QNV_RTCAudio_RegisterPlatformAudioUser(AudioInterface(Second), &Options);
		const QNV_RTCAudio_UnregisterPlatformAudioUserOptions Gone{1, "player-3"};
		EXPECT_EQ(QNV_RTCAudio_UnregisterPlatformAudioUser(AudioInterface(Second), &Gone), QNV_Success);
		Release(Second);
	});
	Other.join();
	EXPECT_EQ(Result.load(), QNV_Success);
	Main->Tick();
}
} // namespace
