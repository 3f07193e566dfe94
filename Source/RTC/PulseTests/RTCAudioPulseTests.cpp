// The device lists through the C interface on a sound server of the test's own (never a desktop's):
// its null sinks listed by name with the default flagged, and a sink loaded while the platform
// ticks reported to the application as one change, after which the lists hold it.
#include "AudioDevice/AudioBackend.h"
#include "Misc/ConfigCache.h"
#include "PulseTestServer.h"
#include "RTCTestPlatform.h"
#include "TestText.h"
#include "TolvaneDevices.h"
#include "qnv_rtc_audio.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
class RTCAudioPulseTest : public RTCTest::FRTCPlatformFixture
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(Server.IsReady()) << "the test's sound server did not start";
		Tolvane::ReleaseDevices();
		FRTCPlatformFixture::SetUp();
		Platform = Create();
		ASSERT_TRUE(Platform);
		Audio = AudioInterface(Platform);
	}
	void TearDown() override
	{
		FRTCPlatformFixture::TearDown();
		Tolvane::ReleaseDevices();
	}
	std::vector<std::string> Outputs() const
	{
		std::vector<std::string> Lines;
		const QNV_RTCAudio_GetAudioOutputDevicesCountOptions Count{1};
		const uint32 Number = QNV_RTCAudio_GetAudioOutputDevicesCount(Audio, &Count);
		for (uint32 Index = 0; Index < Number; ++Index)
		{
			const QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions Options{1, Index};
			const QNV_RTCAudio_AudioOutputDeviceInfo* Info = QNV_RTCAudio_GetAudioOutputDeviceByIndex(Audio, &Options);
			Lines.push_back(Info ? std::string(Info->bDefaultDevice ? "* " : "  ") + Info->DeviceId : "null");
		}
		return Lines;
	}

	AudioDeviceTest::FPulseTestServer Server{{"A", "B"}};
	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_HRTCAudio Audio = nullptr;
};

TEST_F(RTCAudioPulseTest, SinksAreListedByNameAndALoadedSinkIsOneChange)
{
	{
		AudioDeviceTest::FScopedAudioSettings Settings("Pulse", Server.ServerText());
		EXPECT_EQ(Outputs(), (std::vector<std::string>{"* A", "  B"}));
	}
	int32 Changes = 0;
	const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions Devices{1};
	ASSERT_NE(QNV_RTCAudio_AddNotifyAudioDevicesChanged(Audio, &Devices, &Changes,
				  [](const QNV_RTCAudio_AudioDevicesChangedCallbackInfo* Info) { ++*static_cast<int32*>(Info->ClientData); }),
		0u);
	ASSERT_EQ(Server.Pactl("load-module module-null-sink sink_name=C rate=48000"), 0);
	// The server's report travels its watcher thread; the bound only keeps a broken server from
	// hanging the run.
	const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (Changes == 0 && std::chrono::steady_clock::now() < Limit)
	{
		Platform->Tick();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_EQ(Changes, 1);
	EXPECT_EQ(Outputs(), (std::vector<std::string>{"* A", "  B", "  C"}));
}
} // namespace
