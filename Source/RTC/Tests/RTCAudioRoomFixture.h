// A room's audio for the voice stream and recorder tests: the fake library started on the test's
// thread (its game thread), its conference frames installed, the virtual devices on the manual
// clock, an SDK platform with its RTC wrapper to post to, and one room audio whose recorder and
// renderer report to a recording owner.
#pragma once

#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "FakeLibRtc.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CommandLine.h"
#include "PlatformTestSupport.h"
#include "RTCAsyncDispatcher.h"
#include "RTCAudioFrames.h"
#include "RTCFakeAudioFrames.h"
#include "RTCPlatform.h"
#include "RTCRoom.h"
#include "TestPlatformOptions.h"
#include "TolvaneAudioInputStream.h"
#include "TolvaneDevices.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace RTCTest
{
using namespace Zelk::Farlink;

// What the streams reported to their recorder or renderer.
struct FRecordingOwner final : public ICoreAudioRecorder, public ICoreAudioRenderer
{
	bool ClearStream() override
	{
		++Clears;
		return true;
	}
	void UpdateState(QNV_ERTCAudioInputStatus Status) override { InputStates.push_back(Status); }
	void UpdateState(QNV_ERTCAudioOutputStatus Status) override { OutputStates.push_back(Status); }
	FRTCAsyncFuture StartTransferring() override { return FRTCAsyncFuture(); }
	FRTCAsyncFuture StopTransferring() override { return FRTCAsyncFuture(); }
	FRTCAsyncFuture PopulateDeviceInfo() override { return FRTCAsyncFuture(); }
	int32 Clears = 0;
	std::vector<int32> InputStates;
	std::vector<int32> OutputStates;
};

// One room's audio with its context, its room (whose platform the streams post to) and its owner.
struct FRoomAudio
{
	explicit FRoomAudio(const TStrongPtr<IRTCPlatform>& Platform, const char16_t* Name = u"room")
	{
		Context.LogContext = FString(u"LocalProductUserId=[u] RoomName=[") + FString(Name) + FString(u"]");
		Context.Room = &Room;
		Room.Platform = Platform;
		Audio->Context = &Context;
		Audio->Self = Audio;
		Audio->Recorder = MakeStrong<RTCAudioHelper::FAudioRecorderProxy>(*Audio);
		Audio->Renderer = MakeStrong<RTCAudioHelper::FAudioRendererProxy>(*Audio);
		Audio->Recorder->Recorder = Owner;
		Audio->Renderer->Renderer = Owner;
	}
	FRTCRoomContext Context;
	FRTCRoom Room;
	TStrongPtr<FRTCAudio> Audio = MakeStrong<FRTCAudio>(false);
	TStrongPtr<FRecordingOwner> Owner = MakeStrong<FRecordingOwner>();
};

class FRTCAudioRoomFixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		if (!FProcessCommandLine::IsInitialized())
		{
			FProcessCommandLine::Set(u"");
		}
		Fake = &LibRtc::InstallFakeLibRtc();
		Fake->Platform->Reset();
		ASSERT_EQ(Fake->Platform->Init(LibRtc::FPlatformInitOptions()), LibRtc::EResultCode::Success);
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		Tolvane::ReleaseDevices();
		Tolvane::EnsureCaptureObject();
		Frames = MakeStrong<RTCTest::FFakeFrameChannel>();
		RTCAudioFrames::InstallFrameChannel(Frames);
		Platform = PlatformTest::Create(ValidPlatformOptions());
		ASSERT_TRUE(Platform);
		Wrapper = MakeStrong<FRTCPlatform>(MakeStrong<FRTCAsyncDispatcher>());
		Wrapper->SetSelf(Wrapper);
		ASSERT_TRUE(Wrapper->Init(Platform));
		Room = std::make_unique<FRoomAudio>(Wrapper);
	}
	void TearDown() override
	{
		Room.reset();
		RTCAudioFrames::InstallFrameChannel(TStrongPtr<RTCAudioFrames::IFrameChannel>());
		Wrapper->Shutdown();
		ReleasePlatform(Platform);
		Tolvane::ReleaseDevices();
		EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);
		FVirtualAudioDevices::Reset();
		Fake->Platform->Reset();
	}

	static FTolvaneCaptureChunk Chunk(std::vector<float>& Samples, int32 Channels = 1, int32 Rate = 48000)
	{
		FTolvaneCaptureChunk Made;
		Made.Samples = Samples.data();
		Made.Frames = static_cast<int32>(Samples.size()) / Channels;
		Made.Channels = Channels;
		Made.SampleRate = Rate;
		return Made;
	}
	TStrongPtr<FTolvaneInputStream> Input()
	{
		Room->Audio->InputSpec.Set(FActualAudioInfo{1, 48000, -1, FString(u"Default")});
		const TStrongPtr<IInputAudioStream> Made = FTolvaneInputStream::Create(*Room->Audio, MakeStrong<FAudioDeviceState>());
		return TStrongPtr<FTolvaneInputStream>(Made, static_cast<FTolvaneInputStream*>(Made.Get()));
	}

	PlatformTest::FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	LibRtc::FFakeLibRtc* Fake = nullptr;
	TStrongPtr<RTCTest::FFakeFrameChannel> Frames;
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FRTCPlatform> Wrapper;
	std::unique_ptr<FRoomAudio> Room;
};

} // namespace RTCTest
