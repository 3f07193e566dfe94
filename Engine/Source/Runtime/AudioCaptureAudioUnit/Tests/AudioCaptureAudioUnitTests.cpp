#include "AudioCaptureAudioUnit.h"
#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "Misc/InternedName.h"
#include "Modules/ModuleManager.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace
{
class FTestCaptureStream final : public FAudioCaptureAudioUnitStream
{
public:
	bool EchoCancellation() const { return bEchoCancellation.load(); }
	bool AutomaticGainControl() const { return bAutomaticGainControl.load(); }
};

// What a capture callback received, block by block.
struct FReceived
{
	std::mutex Mutex;
	std::vector<int32> Frames;
	std::vector<float> Samples;
	int32 Channels = 0;
	int32 Rate = 0;
	std::atomic<int32> States{0};

	FOnAudioCaptureFunction Capture()
	{
		return [this](const float* Data, int32 NumFrames, int32 NumChannels, int32 SampleRate, double, bool) {
			std::lock_guard<std::mutex> Lock(Mutex);
			Frames.push_back(NumFrames);
			Samples.insert(Samples.end(), Data, Data + NumFrames * NumChannels);
			Channels = NumChannels;
			Rate = SampleRate;
		};
	}
	FOnCaptureStateFunction State()
	{
		return [this] { ++States; };
	}
};

class AudioCaptureConcurrency : public testing::Test
{
protected:
	AudioCaptureConcurrency()
	{
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
	}
	~AudioCaptureConcurrency() override
	{
		EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);
		FVirtualAudioDevices::Reset();
	}
};

TEST_F(AudioCaptureConcurrency, WithoutTheModuleCaptureIsANullStreamThatRefusesEverything)
{
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("AudioCaptureAudioUnit"));
	FCapturedLogLines Log;
	FAudioCapture Capture;
	IAudioCaptureStream* Stream = Capture.GetStream();
	ASSERT_NE(Stream, nullptr);
	EXPECT_TRUE(Log.Contains("LogAudioCaptureCore: Display: No Audio Capture implementations found. Audio input will be silent."));

	FReceived Received;
	EXPECT_FALSE(Stream->OpenCaptureStream(FAudioCaptureDeviceParams(), Received.Capture(), 480, Received.State()));
	FCaptureDeviceInfo Info;
	TArray<FCaptureDeviceInfo> Devices;
	double Time = 1.0;
	const std::pair<const char*, bool> Answers[] = {
		{"StartCapture", Stream->StartCapture()},
		{"StopCapture", Stream->StopCapture()},
		{"AbortCapture", Stream->AbortCapture()},
		{"CloseCaptureStream", Stream->CloseCaptureStream()},
		{"GetCaptureDeviceDescription", Stream->GetCaptureDeviceDescription(Info, 0)},
		{"GetInputDevices", Stream->GetInputDevices(Devices)},
		{"GetStreamTime", Stream->GetStreamTime(Time)},
		{"IsStreamOpen", Stream->IsStreamOpen()},
		{"IsCapturing", Stream->IsCapturing()},
		{"IsCaptureDeviceDisconnected", Stream->IsCaptureDeviceDisconnected()},
	};
	for (const auto& [Name, bAnswer] : Answers)
	{
		EXPECT_FALSE(bAnswer) << Name;
	}
	EXPECT_EQ(Stream->GetSampleRate(), 0);

	ASSERT_NE(LoadAudioCaptureAudioUnitModule(), nullptr);
	FCapturedLogLines Loaded;
	FAudioCapture WithModule;
	EXPECT_NE(dynamic_cast<FAudioCaptureAudioUnitStream*>(WithModule.GetStream()), nullptr);
	EXPECT_FALSE(Loaded.HasLineContaining("No Audio Capture implementations found"));
}

TEST_F(AudioCaptureConcurrency, TheSingleInputIsDescribedForEveryIndex)
{
	FAudioCaptureAudioUnitStream Stream;
	TArray<FCaptureDeviceInfo> Devices;
	Devices.Add(FCaptureDeviceInfo());
	Devices.Add(FCaptureDeviceInfo());
	ASSERT_TRUE(Stream.GetInputDevices(Devices));
	ASSERT_EQ(Devices.Num(), 1);
	for (int32 Index : {0, 3, -1})
	{
		SCOPED_TRACE(Index);
		FCaptureDeviceInfo Info;
		ASSERT_TRUE(Stream.GetCaptureDeviceDescription(Info, Index));
		EXPECT_EQ(Utf8Of(Info.DeviceName), "Remote IO Audio Component");
		EXPECT_EQ(Utf8Of(Info.DeviceId), "Default");
		EXPECT_EQ(Info.InputChannels, 1);
		EXPECT_EQ(Info.PreferredSampleRate, 48000);
		EXPECT_FALSE(Info.bReservedFlag);
		EXPECT_TRUE(Info.bDeviceFlag);
		EXPECT_EQ(Utf8Of(Devices[0].DeviceName), "Remote IO Audio Component");
	}
}

TEST_F(AudioCaptureConcurrency, EchoCancellationAndGainControlFollowTheOpenRequest)
{
	struct FCase
	{
		uint8 bRequested;
		bool bExpected;
	};
	for (const FCase& Case : {FCase{0, false}, FCase{1, true}})
	{
		SCOPED_TRACE(Case.bRequested);
		FTestCaptureStream Stream;
		FReceived Received;
		FAudioCaptureDeviceParams Params;
		Params.bUseHardwareEchoCancellation = Case.bRequested;
		ASSERT_TRUE(Stream.OpenCaptureStream(Params, Received.Capture(), 480, Received.State()));
		EXPECT_EQ(Stream.EchoCancellation(), Case.bExpected);
		EXPECT_EQ(Stream.AutomaticGainControl(), Case.bExpected);
		// Noise suppression is not a feature of this platform.
		Stream.SetHardwareFeatureEnabled(EHardwareInputFeature::NoiseSuppression, !Case.bExpected);
		EXPECT_EQ(Stream.EchoCancellation(), Case.bExpected);
		EXPECT_EQ(Stream.AutomaticGainControl(), Case.bExpected);
		EXPECT_TRUE(Stream.CloseCaptureStream());
	}
}

TEST_F(AudioCaptureConcurrency, AnInjectedSineArrivesInBlocksOf480FramesSampleExact)
{
	std::vector<float> Sine(3 * 480);
	for (size_t Index = 0; Index < Sine.size(); ++Index)
	{
		Sine[Index] = 0.25f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(Index) / 48000.0));
	}
	FVirtualAudioDevices::InjectSamples(u"Default", Sine.data(), static_cast<int32>(Sine.size()));
	FAudioCaptureAudioUnitStream Stream;
	FReceived Received;
	ASSERT_TRUE(Stream.OpenCaptureStream(FAudioCaptureDeviceParams(), Received.Capture(), 480, Received.State()));
	EXPECT_EQ(Stream.GetSampleRate(), 48000);
	ASSERT_TRUE(Stream.StartCapture());
	FVirtualAudioDevices::AdvanceClock(30);
	EXPECT_TRUE(Stream.StopCapture());
	EXPECT_TRUE(Stream.CloseCaptureStream());

	EXPECT_EQ(Received.Frames, (std::vector<int32>{480, 480, 480}));
	EXPECT_EQ(Received.Channels, 1);
	EXPECT_EQ(Received.Rate, 48000);
	EXPECT_EQ(Received.Samples, Sine);
	EXPECT_EQ(Received.States.load(), 0);
}

TEST_F(AudioCaptureConcurrency, TheRequestedDeviceIndexIsTheOneRecorded)
{
	FVirtualAudioDevices::AddInputDevice({FString(u"Mic"), FString(u"USB Mic"), 1, 48000, false});
	const float Marker[] = {0.5f, -0.5f};
	FVirtualAudioDevices::InjectSamples(u"Mic", Marker, 2);
	FAudioCaptureAudioUnitStream Stream;
	FReceived Received;
	FAudioCaptureDeviceParams Params;
	Params.DeviceIndex = 1;
	ASSERT_TRUE(Stream.OpenCaptureStream(Params, Received.Capture(), 480, Received.State()));
	ASSERT_TRUE(Stream.StartCapture());
	FVirtualAudioDevices::AdvanceClock(10);
	Stream.StopCapture();
	ASSERT_EQ(Received.Samples.size(), 480u);
	EXPECT_EQ(Received.Samples[0], 0.5f);
	EXPECT_EQ(Received.Samples[1], -0.5f);

	FCaptureDeviceInfo Info;
	ASSERT_TRUE(Stream.GetCaptureDeviceDescription(Info, 1));
	EXPECT_EQ(Utf8Of(Info.DeviceName), "USB Mic");
	EXPECT_FALSE(Info.bDeviceFlag);
	Params.DeviceIndex = 2;
	EXPECT_FALSE(Stream.OpenCaptureStream(Params, Received.Capture(), 480, Received.State()));
}

TEST_F(AudioCaptureConcurrency, ALostOrFailingInputCallsTheStateCallbackOnce)
{
	struct FCase
	{
		const char* Name;
		std::function<void()> Fault;
		bool bDisconnected;
	};
	const FCase Cases[] = {
		{"RemovedDevice", [] { FVirtualAudioDevices::RemoveInputDevice(u"Default"); }, true},
		{"InputError", [] { FVirtualAudioDevices::RaiseInputError(u"Default"); }, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		FAudioCaptureAudioUnitStream Stream;
		FReceived Received;
		ASSERT_TRUE(Stream.OpenCaptureStream(FAudioCaptureDeviceParams(), Received.Capture(), 480, Received.State()));
		ASSERT_TRUE(Stream.StartCapture());
		FVirtualAudioDevices::AdvanceClock(10);
		EXPECT_FALSE(Stream.IsCaptureDeviceDisconnected());
		Case.Fault();
		FVirtualAudioDevices::AdvanceClock(40);
		EXPECT_EQ(Received.States.load(), 1);
		EXPECT_EQ(Stream.IsCaptureDeviceDisconnected(), Case.bDisconnected);
		Stream.StopCapture();
		Stream.CloseCaptureStream();
	}
}

TEST_F(AudioCaptureConcurrency, AddingAnInputBroadcastsTheDeviceChangedDelegateOnce)
{
	FAudioCaptureAudioUnitStream Stream;
	std::atomic<int32> Broadcasts{0};
	IAudioCaptureDeviceChangedLister::FDeviceChangedDelegate::FDelegate OnChanged;
	OnChanged.BindLambda([&Broadcasts] { ++Broadcasts; });
	const FDelegateId Bound = Stream.GetDeviceChangedDelegate()->Add(OnChanged);
	Stream.RegisterDeviceChangedListener();
	FVirtualAudioDevices::AddInputDevice({FString(u"Mic"), FString(u"USB Mic"), 1, 48000, false});
	EXPECT_EQ(Broadcasts.load(), 1);
	TArray<FCaptureDeviceInfo> Devices;
	Stream.GetInputDevices(Devices);
	EXPECT_EQ(Devices.Num(), 2);
	Stream.UnregisterDeviceChangedListener();
	FVirtualAudioDevices::RemoveInputDevice(u"Mic");
	EXPECT_EQ(Broadcasts.load(), 1);
	Stream.GetDeviceChangedDelegate()->Remove(Bound);
}
} // namespace
