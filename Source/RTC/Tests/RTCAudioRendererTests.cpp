// The renderers of a room on the fake library's conference frames and the virtual devices: start
// and stop with their output states a tick later, the manual renderer's fixed format, a failed
// renderer started again by a device-list change, and the device renderer following its device.
#include "RTCAudioRecorder.h"
#include "RTCAudioRenderer.h"
#include "RTCAudioRoomFixture.h"

#include "TestText.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using namespace RTCTest;

class RTCAudioRendererTest : public FRTCAudioRoomFixture
{
protected:
	void SetUp() override
	{
		FRTCAudioRoomFixture::SetUp();
		Wrapper->RecordTickingThread();
		// The device renders on the real clock: a stop's fade-out waits for a played period.
		FVirtualAudioDevices::UseManualClock(false);
		Room->Context.AudioOutputStateSubscribers.Add(TRoomSubscriber<QNV_RTCAudio_AudioOutputStateCallbackInfo>{
			1, TCallable<void(QNV_RTCAudio_AudioOutputStateCallbackInfo&)>([this](QNV_RTCAudio_AudioOutputStateCallbackInfo& Info) {
				States.push_back(Info.Status);
			})});
	}
	template <typename FRenderer>
	TStrongPtr<FRenderer> Install()
	{
		TStrongPtr<FRenderer> Renderer = MakeStrong<FRenderer>(*Room->Audio, TWeakRef<IRTCPlatform>(Wrapper));
		Room->Audio->Renderer->Renderer = Renderer;
		return Renderer;
	}
	std::vector<int32> NextTick()
	{
		States.clear();
		Platform->Tick();
		return States;
	}

	std::vector<int32> States;
};

using RTCAudioRendererConcurrency = RTCAudioRendererTest;

TEST_F(RTCAudioRendererConcurrency, TheManualRendererPlaysNothingInItsFixedFormat)
{
	const TStrongPtr<FManualAudioRenderer> Renderer = Install<FManualAudioRenderer>();
	FCapturedLogLines Log;
	Renderer->StartTransferring();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: RTCAudio StartRendering manually. Channels=[2] SampleRate=[48000] LocalProductUserId=[u] "
							 "RoomName=[room]"));
	EXPECT_EQ(NextTick(), (std::vector<int32>{1}));
	EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);
	Renderer->StopTransferring();
	EXPECT_EQ(NextTick(), (std::vector<int32>{0}));
	Renderer->StopTransferring();
	EXPECT_TRUE(NextTick().empty()) << "stopping without a stream posts nothing";
}

TEST_F(RTCAudioRendererConcurrency, AFailedRendererStartsAgainWhenTheDeviceListChanges)
{
	const TStrongPtr<FTolvaneAudioRenderer> Renderer = Install<FTolvaneAudioRenderer>();
	FCapturedLogLines Log;
	Renderer->StartTransferring();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: RTCAudio StartRendering failed. LocalProductUserId=[u] RoomName=[room]")) << "no device searched yet";
	EXPECT_EQ(NextTick(), (std::vector<int32>{2}));
	Renderer->OnDevicesChanged();
	EXPECT_TRUE(Renderer->HasStream());
	EXPECT_EQ(NextTick(), (std::vector<int32>{1}));
	Renderer->StopTransferring();
	EXPECT_EQ(NextTick(), (std::vector<int32>{0}));
}

TEST_F(RTCAudioRendererConcurrency, TheRendererFollowsItsDevice)
{
	FVirtualAudioDevices::AddOutputDevice({FString(u"hdmi"), FString(u"HDMI"), 2, 48000, false});
	const TStrongPtr<FTolvaneAudioRenderer> Renderer = Install<FTolvaneAudioRenderer>();
	Room->Context.bConferenceConnected = true;
	Renderer->UpdateOptions(FAudioDeviceUpdates{FString(u"hdmi")});
	EXPECT_EQ(Room->Audio->OutputSpec.Get().DeviceIndex, 1) << "a connected room's new device is searched";
	Renderer->StartTransferring();
	EXPECT_EQ(NextTick(), (std::vector<int32>{1}));

	FCapturedLogLines Same;
	Renderer->UpdateOptions(FAudioDeviceUpdates{FString(u"HDMI")});
	EXPECT_FALSE(Same.HasLineContaining("StartRendering")) << "the same device in other letter case changes nothing";
	EXPECT_TRUE(NextTick().empty());

	ASSERT_TRUE(FVirtualAudioDevices::RemoveOutputDevice(u"hdmi"));
	Renderer->OnDevicesChanged();
	EXPECT_EQ(Room->Audio->OutputSpec.Get().DeviceIndex, -1) << "the default replaces the gone device";
	EXPECT_EQ(NextTick(), (std::vector<int32>{0, 1})) << "and the stream starts again on it";
	Renderer->StopTransferring();
	NextTick();
}

// A platform ticked on a thread that is not the library's game thread: the renderer's tasks run
// inside the requests there, so a second device change, which waits for the first one's tasks,
// returns, and the stream ends on the second device.
TEST_F(RTCAudioRendererConcurrency, TwoDeviceChangesInOneTickOfAnotherThreadBothReturn)
{
	FVirtualAudioDevices::AddOutputDevice({FString(u"dev-a"), FString(u"A"), 2, 48000, false});
	FVirtualAudioDevices::AddOutputDevice({FString(u"dev-b"), FString(u"B"), 2, 48000, false});
	const TStrongPtr<FTolvaneAudioRenderer> Renderer = Install<FTolvaneAudioRenderer>();
	Room->Context.bConferenceConnected = true;
	std::thread Ticking([&] {
		Wrapper->RecordTickingThread();
		Renderer->PopulateDeviceInfo();
		Renderer->StartTransferring();
		Renderer->UpdateOptions(FAudioDeviceUpdates{FString(u"dev-a")});
		Renderer->UpdateOptions(FAudioDeviceUpdates{FString(u"dev-b")});
	});
	Ticking.join();
	EXPECT_EQ(Utf8Of(Room->Audio->OutputSpec.Get().DeviceId), "dev-b");
	EXPECT_EQ(Room->Audio->OutputSpec.Get().DeviceIndex, 2);
	EXPECT_TRUE(Renderer->HasStream());
	Renderer->StopTransferring();
}

// The conference's push and pop events start the room's recorder and renderer; the room's end
// stops both and lets them go.
TEST_F(RTCAudioRendererConcurrency, PushAndPopEventsDriveTheRecorderAndRendererUntilClose)
{
	const TStrongPtr<FManualAudioRenderer> Renderer = Install<FManualAudioRenderer>();
	const TStrongPtr<FManualAudioRecorder> Recorder = MakeStrong<FManualAudioRecorder>(*Room->Audio, TWeakRef<IRTCPlatform>(Wrapper));
	Room->Audio->Recorder->Recorder = Recorder;
	std::vector<int32> Inputs;
	Room->Context.AudioInputStateSubscribers.Add(TRoomSubscriber<QNV_RTCAudio_AudioInputStateCallbackInfo>{
		2, TCallable<void(QNV_RTCAudio_AudioInputStateCallbackInfo&)>([&Inputs](QNV_RTCAudio_AudioInputStateCallbackInfo& Info) {
			Inputs.push_back(Info.Status);
		})});
	const uint8 Saved = LogQNVRTC.GetVerbosity();
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
	FCapturedLogLines Log;
	Room->Audio->PushAudioStarted();
	Room->Audio->PopAudioStarted();
	EXPECT_TRUE(Inputs.empty() && States.empty()) << "states arrive a tick later";
	EXPECT_EQ(NextTick(), (std::vector<int32>{1}));
	EXPECT_EQ(Inputs, (std::vector<int32>{1}));
	Room->Audio->Close();
	LogQNVRTC.SetVerbosity(Saved);
	EXPECT_FALSE(Recorder->HasStream());
	EXPECT_FALSE(Renderer->HasStream());
	EXPECT_TRUE(NextTick().empty()) << "the closed pair's last states reach no one";
	EXPECT_EQ(Inputs, (std::vector<int32>{1}));
	EXPECT_FALSE(Room->Audio->Recorder->Recorder);
	EXPECT_FALSE(Room->Audio->Renderer->Renderer);
	const std::string Context = " LocalProductUserId=[u] RoomName=[room]";
	for (const std::string& Line : {"LogQNVRTC: Verbose: RTCAudio Pushing audio has started." + Context,
			 "LogQNVRTC: Verbose: RTCAudio Popping audio has started." + Context, "LogQNVRTC: Log: RTCAudio Close." + Context})
	{
		EXPECT_TRUE(Log.Contains(Line)) << Line;
	}
}
} // namespace
