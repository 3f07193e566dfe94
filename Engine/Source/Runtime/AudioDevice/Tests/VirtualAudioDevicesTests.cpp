/*
 * Runs the virtual audio devices mostly under a clock that the tests step by hand, and checks
 * block counts and sample values against exact expectations. The fixture clears the process-wide
 * device state, switches to the manual clock and holds a backend; a test then opens streams,
 * starts them with callbacks, advances the clock and compares what arrived. One test hands control
 * to the real clock and waits on a condition variable instead. The two tests outside the fixture
 * choose the backend through settings of their own, so they reset the devices and put the global
 * settings back themselves.
 */
#include "AudioDevice/AudioBackend.h"
#include "AudioDevice/AudioFarEnd.h"
#include "AudioDevice/VirtualAudioDevices.h"
#include "Misc/ConfigCache.h"
#include "TestText.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <cmath>
#include <vector>

namespace
{
class VirtualAudioDevicesConcurrency : public testing::Test
{
protected:
	VirtualAudioDevicesConcurrency()
	{
		// The virtual devices are static state shared by the whole process, so whatever an earlier
		// test added or injected has to go before this test acquires its backend.
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		Backend = AcquireAudioBackend();
	}
	~VirtualAudioDevicesConcurrency() override
	{
		// A test's local streams are destroyed before this body runs, so a count above zero means
		// a stream outlived its test. The backend is still held here, because members are
		// destroyed after the destructor's body.
		EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);
		FVirtualAudioDevices::Reset();
	}

	std::shared_ptr<IAudioBackend> Backend;
};

TEST_F(VirtualAudioDevicesConcurrency, DefaultDevicesMirrorTheSingleOutputAndInput)
{
	struct FCase
	{
		const char* Name;
		TArray<FAudioDeviceDesc> Devices;
		const char* Id;
		const char* DeviceName;
		int32 Channels;
		int32 Rate;
	};
	// Both device lists are fetched once, while the table is built. The output and the input share
	// the id "Default", which works because each direction has its own list.
	const FCase Cases[] = {
		{"output", Backend->GetOutputDevices(), "Default", "Unknown", 2, 16000},
		{"input", Backend->GetInputDevices(), "Default", "Remote IO Audio Component", 1, 48000},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		ASSERT_EQ(Case.Devices.Num(), 1);
		EXPECT_EQ(Utf8Of(Case.Devices[0].Id), Case.Id);
		EXPECT_EQ(Utf8Of(Case.Devices[0].Name), Case.DeviceName);
		EXPECT_EQ(Case.Devices[0].Channels, Case.Channels);
		EXPECT_EQ(Case.Devices[0].Rate, Case.Rate);
		EXPECT_TRUE(Case.Devices[0].bDefault);
	}
	EXPECT_EQ(std::u16string(Backend->GetName()), u"Virtual");
	// Index 1 is the first one past the single output and 5 is well past the single input. Both
	// must give null instead of falling back to the default device, which the other tests ask for
	// with -1.
	EXPECT_EQ(Backend->OpenOutput(1, 16000, 2), nullptr);
	EXPECT_EQ(Backend->OpenInput(5), nullptr);
}

TEST_F(VirtualAudioDevicesConcurrency, OutputRendersOnePeriodPerTwentyMillisecondsIntoItsTap)
{
	std::unique_ptr<IPcmOut> Out = Backend->OpenOutput(-1, 16000, 2);
	ASSERT_NE(Out, nullptr);
	std::atomic<int32> Calls{0};
	std::atomic<int32> LastBytes{0};
	float Next = 0.f;
	// The callback numbers the samples from 0 across calls, so the tap can later show a lost,
	// repeated or reordered sample. Bytes / 4 is the number of floats, counting both channels.
	ASSERT_TRUE(Out->Start([&](float* Samples, int32 Bytes) {
		LastBytes = Bytes;
		for (int32 Index = 0; Index < Bytes / 4; ++Index)
		{
			Samples[Index] = Next++;
		}
		++Calls;
	}));
	// A stream that is already running refuses a second start, and the first callback stays in
	// place, as the call counts below confirm.
	EXPECT_FALSE(Out->Start([](float*, int32) {}));
	// One millisecond short of a period renders nothing. The next 41 ms bring the clock to 60 ms,
	// which is exactly three periods of 20 ms.
	FVirtualAudioDevices::AdvanceClock(19);
	EXPECT_EQ(Calls.load(), 0);
	FVirtualAudioDevices::AdvanceClock(41);
	EXPECT_EQ(Calls.load(), 3);
	// 20 ms at 16000 Hz is 320 frames; with 2 channels of 4-byte floats that makes 2560 bytes a
	// call.
	EXPECT_EQ(LastBytes.load(), 320 * 2 * 4);
	Out->Stop();
	// Five more periods pass on the clock, but a stopped stream must not be called for them.
	FVirtualAudioDevices::AdvanceClock(100);
	EXPECT_EQ(Calls.load(), 3);

	const TArray<float> Tap = FVirtualAudioDevices::ReadTap(u"Default");
	ASSERT_EQ(Tap.Num(), 3 * 640);
	for (int32 Index = 0; Index < Tap.Num(); ++Index)
	{
		ASSERT_EQ(Tap[Index], static_cast<float>(Index)) << Index;
	}
}

TEST_F(VirtualAudioDevicesConcurrency, InjectedSamplesArriveInTenMillisecondBlocksThenSilence)
{
	// 700 is deliberately no multiple of the 480-frame block: the first block is all injected
	// samples, and the second holds the remaining 220 followed by 260 zeros.
	std::vector<float> Injected(700);
	for (size_t Index = 0; Index < Injected.size(); ++Index)
	{
		// Numbering starts at 1 so that no injected sample can be mistaken for silence.
		Injected[Index] = static_cast<float>(Index + 1);
	}
	// The samples are injected before a stream exists, so the device has to keep them until an
	// input is opened and started.
	FVirtualAudioDevices::InjectSamples(u"Default", Injected.data(), static_cast<int32>(Injected.size()));
	std::unique_ptr<IPcmIn> In = Backend->OpenInput(-1);
	ASSERT_NE(In, nullptr);
	std::vector<float> Received;
	std::vector<int32> Frames;
	ASSERT_TRUE(In->Start(
		[&](const float* Samples, int32 NumFrames, int32 Channels, int32 Rate) {
			EXPECT_EQ(Channels, 1);
			EXPECT_EQ(Rate, 48000);
			Frames.push_back(NumFrames);
			Received.insert(Received.end(), Samples, Samples + NumFrames * Channels);
		},
		[] {}));
	FVirtualAudioDevices::AdvanceClock(20);
	In->Stop();

	EXPECT_EQ(Frames, (std::vector<int32>{480, 480}));
	ASSERT_EQ(Received.size(), 960u);
	for (size_t Index = 0; Index < Received.size(); ++Index)
	{
		ASSERT_EQ(Received[Index], Index < 700 ? static_cast<float>(Index + 1) : 0.f) << Index;
	}
}

// The default output's nominal rate is 16000 Hz; a stream on it at 48000 Hz plays 48000 frames a
// second, and an input hearing it 30 ms late must hear frame F at frame F + 1440 from its very
// first block, which is read before the output has rendered anything.
TEST_F(VirtualAudioDevicesConcurrency, AnInputOnAnOutputsTapHearsItDelayedInTheStreamsFrames)
{
	// The delay of 30 ms is 30 * 48 = 1440 frames at the stream's rate; at the device's nominal
	// 16000 Hz it would be 480, which the expectation below would reject. The factor 0.5 shows up
	// as the gain on what is heard.
	FVirtualAudioDevices::SetOutputTapSource(u"Default", u"Default", 30, 0.5f);
	std::unique_ptr<IPcmOut> Out = Backend->OpenOutput(-1, 48000, 2);
	ASSERT_NE(Out, nullptr);
	float Next = 1.f;
	ASSERT_TRUE(Out->Start([&](float* Samples, int32 Bytes) {
		for (int32 Frame = 0; Frame < Bytes / 8; ++Frame, ++Next)
		{
			// Both channels carry the same number, so mixing them down to the mono input leaves
			// the value unchanged and the gain is the one thing that alters it.
			Samples[2 * Frame] = Samples[2 * Frame + 1] = Next;
		}
	}));
	std::unique_ptr<IPcmIn> In = Backend->OpenInput(-1);
	ASSERT_NE(In, nullptr);
	std::vector<float> Received;
	ASSERT_TRUE(In->Start(
		[&](const float* Samples, int32 NumFrames, int32, int32) { Received.insert(Received.end(), Samples, Samples + NumFrames); },
		[] {}));
	// Steps of 10 ms make the input read a block at each step while the output renders a period at
	// every second one, so reading and rendering interleave. Ten steps give the input 100 ms, or
	// 4800 frames.
	for (int32 Step = 0; Step < 10; ++Step)
	{
		FVirtualAudioDevices::AdvanceClock(10);
	}
	In->Stop();
	Out->Stop();

	ASSERT_EQ(Received.size(), 4800u);
	for (size_t Index = 0; Index < Received.size(); ++Index)
	{
		// Frame 1440 hears the first rendered value, 1, as 0.5, and the last frame, 4799, hears
		// 3360 as 1680. These halves are exact in a float, so the comparison needs no tolerance.
		const float Expected = Index < 1440 ? 0.f : 0.5f * static_cast<float>(Index - 1440 + 1);
		ASSERT_EQ(Received[Index], Expected) << Index;
	}
}

// Echo cancellers hear what plays on the output they follow (the default one unless they name
// another), mixed to mono, period by period in order; another output is not their far end, and a
// removed listener hears nothing more.
TEST_F(VirtualAudioDevicesConcurrency, TheFollowedOutputsPeriodsReachFarEndListenersInMono)
{
	FVirtualAudioDevices::AddOutputDevice({FString(u"Headset"), FString(u"USB Headset"), 2, 48000, false});
	FAudioFarEndListener Listener;
	AddAudioFarEndListener(&Listener);
	// Ids are compared exactly: "headset" is not the headset.
	FAudioFarEndListener HeadsetListener(1, FString(u"Headset"));
	FAudioFarEndListener OtherCase(1, FString(u"headset"));
	AddAudioFarEndListener(&HeadsetListener);
	AddAudioFarEndListener(&OtherCase);
	std::unique_ptr<IPcmOut> Default = Backend->OpenOutput(0, 48000, 2);
	std::unique_ptr<IPcmOut> Headset = Backend->OpenOutput(1, 48000, 2);
	ASSERT_NE(Default, nullptr);
	ASSERT_NE(Headset, nullptr);
	float Next = 0.f;
	ASSERT_TRUE(Default->Start([&](float* Samples, int32 Bytes) {
		for (int32 Frame = 0; Frame < Bytes / 8; ++Frame, ++Next)
		{
			Samples[2 * Frame] = Next;
			// The right channel is one above the left, so the mono mix of frame N is N + 0.5. A
			// listener given just one of the channels would see a whole number and fail.
			Samples[2 * Frame + 1] = Next + 1.f;
		}
	}));
	ASSERT_TRUE(Headset->Start([](float* Samples, int32 Bytes) { std::fill_n(Samples, Bytes / 4, 1000.f); }));
	FVirtualAudioDevices::AdvanceClock(40);

	EXPECT_EQ(Listener.GetRate(), 48000);
	// 40 ms at 48000 Hz is 1920 frames, two whole periods, and mono means one sample for each
	// frame.
	ASSERT_EQ(Listener.GetNumAvailable(), 1920u);
	std::vector<float> Far(1920);
	ASSERT_EQ(Listener.Pop(Far.data(), 1920), 1920u);
	for (size_t Index = 0; Index < Far.size(); ++Index)
	{
		ASSERT_EQ(Far[Index], static_cast<float>(Index) + 0.5f) << Index;
	}
	ASSERT_EQ(HeadsetListener.GetNumAvailable(), 1920u);
	ASSERT_EQ(HeadsetListener.Pop(Far.data(), 1920), 1920u);
	// The value 1000 can't have leaked in from the default output, whose mono samples all end in
	// .5.
	EXPECT_TRUE(std::all_of(Far.begin(), Far.end(), [](float Sample) { return Sample == 1000.f; }));
	EXPECT_EQ(OtherCase.GetNumAvailable(), 0u);
	// The listeners are locals registered by address, so they have to be removed before they go
	// out of scope.
	RemoveAudioFarEndListener(&Listener);
	RemoveAudioFarEndListener(&HeadsetListener);
	RemoveAudioFarEndListener(&OtherCase);
	// Both outputs are still running and render another period here, so the empty listeners below
	// prove the removal and not a lack of sound.
	FVirtualAudioDevices::AdvanceClock(20);
	EXPECT_EQ(Listener.GetNumAvailable(), 0u);
	EXPECT_EQ(HeadsetListener.GetNumAvailable(), 0u);
	Default->Stop();
	Headset->Stop();
}

TEST_F(VirtualAudioDevicesConcurrency, DeviceChangesCallBackOnceEachAndARemovedOutputKeepsRendering)
{
	std::atomic<int32> Changes{0};
	const uint64 CallbackId = Backend->AddDevicesChangedCallback([&Changes] { ++Changes; });
	std::unique_ptr<IPcmOut> Out = Backend->OpenOutput(-1, 16000, 2);
	std::atomic<int32> Calls{0};
	ASSERT_TRUE(Out->Start([&Calls](float*, int32) { ++Calls; }));

	FVirtualAudioDevices::AddOutputDevice({FString(u"Headset"), FString(u"USB Headset"), 2, 48000, false});
	EXPECT_EQ(Changes.load(), 1);
	ASSERT_EQ(Backend->GetOutputDevices().Num(), 2);
	// Choosing another default counts as a device change of its own. The open stream stays with
	// the device it was opened on, so it is not disconnected by this.
	EXPECT_TRUE(FVirtualAudioDevices::SetDefaultOutput(u"Headset"));
	EXPECT_EQ(Changes.load(), 2);
	EXPECT_TRUE(Backend->GetOutputDevices()[1].bDefault);
	EXPECT_FALSE(Backend->GetOutputDevices()[0].bDefault);

	EXPECT_FALSE(Out->IsDisconnected());
	EXPECT_TRUE(FVirtualAudioDevices::RemoveOutputDevice(u"Default"));
	EXPECT_EQ(Changes.load(), 3);
	EXPECT_TRUE(Out->IsDisconnected());
	// Removing the device marks the stream as disconnected but doesn't stop it: 40 ms still bring
	// two periods of 20 ms.
	FVirtualAudioDevices::AdvanceClock(40);
	EXPECT_EQ(Calls.load(), 2);
	// The device is already gone, so the second removal reports false and must not call the
	// callback again.
	EXPECT_FALSE(FVirtualAudioDevices::RemoveOutputDevice(u"Default"));
	EXPECT_EQ(Changes.load(), 3);

	Backend->RemoveDevicesChangedCallback(CallbackId);
	// This is a fourth device change; the count stays at 3 because the callback was removed just
	// before.
	FVirtualAudioDevices::AddInputDevice({FString(u"Mic"), FString(u"Mic"), 1, 48000, false});
	EXPECT_EQ(Changes.load(), 3);
	Out->Stop();
}

TEST_F(VirtualAudioDevicesConcurrency, AnInputErrorOrARemovedInputCallsTheErrorFunctionOnce)
{
	struct FCase
	{
		const char* Name;
		bool bRemove;
	};
	for (const FCase& Case : {FCase{"error", false}, FCase{"removed", true}})
	{
		SCOPED_TRACE(Case.Name);
		// The removal case takes the default input away, so each case starts from fresh devices,
		// and the manual clock is selected again after the reset.
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		std::unique_ptr<IPcmIn> In = Backend->OpenInput(0);
		std::atomic<int32> Blocks{0};
		std::atomic<int32> Errors{0};
		ASSERT_TRUE(In->Start([&Blocks](const float*, int32, int32, int32) { ++Blocks; }, [&Errors] { ++Errors; }));
		// One block of 10 ms arrives before the failure, which shows that the stream was running.
		FVirtualAudioDevices::AdvanceClock(10);
		if (Case.bRemove)
		{
			FVirtualAudioDevices::RemoveInputDevice(u"Default");
		}
		else
		{
			FVirtualAudioDevices::RaiseInputError(u"Default");
		}
		// A live stream would deliver five more blocks in these 50 ms. The count staying at 1
		// shows that either failure ends delivery, and the error count that it is reported a
		// single time.
		FVirtualAudioDevices::AdvanceClock(50);
		In->Stop();
		EXPECT_EQ(Blocks.load(), 1);
		EXPECT_EQ(Errors.load(), 1);
		// An error leaves the device present, so the stream is not disconnected; only the removal
		// makes it so.
		EXPECT_EQ(In->IsDisconnected(), Case.bRemove);
	}
}

TEST_F(VirtualAudioDevicesConcurrency, TheRealClockDrivesStreamsWithoutTheTest)
{
	FVirtualAudioDevices::UseManualClock(false);
	std::unique_ptr<IPcmIn> In = Backend->OpenInput(-1);
	std::mutex Mutex;
	std::condition_variable Arrived;
	int32 Blocks = 0;
	ASSERT_TRUE(In->Start(
		[&](const float*, int32, int32, int32) {
			std::lock_guard<std::mutex> Lock(Mutex);
			++Blocks;
			Arrived.notify_all();
		},
		[] {}));
	{
		// The lock lives in its own scope so that it is released before Stop: a callback needs
		// this mutex to finish, and stopping while holding it could leave the two waiting for each
		// other.
		std::unique_lock<std::mutex> Lock(Mutex);
		// The predicate covers blocks that arrived before the wait began, as well as wake-ups
		// without a new block.
		Arrived.wait(Lock, [&Blocks] { return Blocks >= 3; });
	}
	// The mutex, the condition and the counter were declared after the stream and are destroyed
	// before it, so the callbacks have to end here.
	In->Stop();
}

TEST_F(VirtualAudioDevicesConcurrency, TheBackendIsSharedWhileHeldAndChosenAgainAfter)
{
	std::shared_ptr<IAudioBackend> Second = AcquireAudioBackend();
	EXPECT_EQ(Second.get(), Backend.get());
	// Dropping the second pointer leaves the backend alive through the fixture's. Once that one is
	// reset too, the next acquire has to choose a backend again.
	Second.reset();
	IAudioBackend* Old = Backend.get();
	Backend.reset();
	std::shared_ptr<IAudioBackend> Fresh = AcquireAudioBackend();
	ASSERT_NE(Fresh, nullptr);
	EXPECT_EQ(std::u16string(Fresh->GetName()), u"Virtual");
	(void)Old;
}
// Each id the devices setting lists gets a silent input and an output of its own beside the
// defaults, once however often the backend is chosen again.
TEST(VirtualAudioToneConcurrency, TheDevicesSettingAddsAnInputAndAnOutputPerId)
{
	FVirtualAudioDevices::Reset();
	// The configuration is a global raw pointer, so it is set aside here, replaced by one this
	// test owns, and put back at the end.
	FConfigCache* Saved = GConfig;
	const FString SavedName = GSdkIniName;
	GConfig = new FConfigCache();
	GSdkIniName = u"SDK.ini";
	// The list has a space after the first comma and two empty entries at its end. It must still
	// give exactly two ids, without blanks.
	GConfig->Add(GSdkIniName).ProcessInputText(
		FStringOf("[/Script/LinuxRuntimeSettings.LinuxRuntimeSettings]\nAudioDeviceBackend=Virtual\nAudioVirtualDevices=PlayerB, PlayerC,,\n"));
	const auto Ids = [](const TArray<FAudioDeviceDesc>& Devices) {
		std::vector<std::string> Result;
		for (const FAudioDeviceDesc& Device : Devices)
		{
			// The default flag is folded into the text, so one comparison of the lists checks ids,
			// order and which device is the default.
			Result.push_back(Utf8Of(Device.Id) + (Device.bDefault ? " default" : ""));
		}
		return Result;
	};
	// The backend is released at the end of each round, so the second round chooses it again from
	// the same setting. The lists must stay at three entries instead of gaining the two ids once
	// more.
	for (int32 Round = 0; Round < 2; ++Round)
	{
		SCOPED_TRACE(Round);
		std::shared_ptr<IAudioBackend> Backend = AcquireAudioBackend();
		ASSERT_NE(Backend, nullptr);
		const std::vector<std::string> Expected{"Default default", "PlayerB", "PlayerC"};
		EXPECT_EQ(Ids(Backend->GetOutputDevices()), Expected);
		EXPECT_EQ(Ids(Backend->GetInputDevices()), Expected);
		const TArray<FAudioDeviceDesc> Inputs = Backend->GetInputDevices();
		EXPECT_EQ(Inputs[1].Channels, 1);
		EXPECT_EQ(Inputs[1].Rate, 48000);
		EXPECT_EQ(Backend->GetOutputDevices()[1].Channels, 2);
	}
	delete GConfig;
	GConfig = Saved;
	GSdkIniName = SavedName;
	FVirtualAudioDevices::Reset();
}

// The tone setting gives the default virtual input a voice, for a machine without devices.
TEST(VirtualAudioToneConcurrency, TheToneSettingPlaysASineOnTheDefaultInput)
{
	struct FCase
	{
		const char* Tone;
		double Hz;
	};
	// An empty tone and a negative one both count as no tone, and the input stays silent.
	for (const FCase& Case : {FCase{"440", 440.0}, FCase{"", 0.0}, FCase{"-5", 0.0}})
	{
		SCOPED_TRACE(Case.Tone);
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		FConfigCache* Saved = GConfig;
		const FString SavedName = GSdkIniName;
		GConfig = new FConfigCache();
		GSdkIniName = u"SDK.ini";
		GConfig->Add(GSdkIniName).ProcessInputText(
			FStringOf(std::string("[/Script/LinuxRuntimeSettings.LinuxRuntimeSettings]\nAudioDeviceBackend=Virtual\nAudioVirtualInputToneHz=") + Case.Tone +
				 "\n"));
		{
			// The stream and the backend live in this inner scope, so both are gone before the
			// configuration is deleted below.
			std::shared_ptr<IAudioBackend> Backend = AcquireAudioBackend();
			ASSERT_NE(Backend, nullptr);
			std::unique_ptr<IPcmIn> In = Backend->OpenInput(-1);
			ASSERT_NE(In, nullptr);
			std::vector<float> Received;
			ASSERT_TRUE(In->Start([&](const float* Samples, int32 Frames, int32 Channels,
									  int32) { Received.insert(Received.end(), Samples, Samples + Frames * Channels); },
				[] {}));
			FVirtualAudioDevices::AdvanceClock(200);
			In->Stop();
			// 200 ms at 48000 Hz in one channel is 9600 samples.
			ASSERT_EQ(Received.size(), 9600u);
			if (Case.Hz > 0.0)
			{
				// A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. At 440 Hz the
				// 200 ms hold 88 whole cycles, so no partial cycle shifts the result.
				EXPECT_NEAR(ToneAnalysis::Rms(Received), 0.5 / std::sqrt(2.0), 0.01);
				EXPECT_NEAR(ToneAnalysis::StrongestFrequency(Received, 48000), Case.Hz, 5.0);
			}
			else
			{
				EXPECT_EQ(ToneAnalysis::Rms(Received), 0.0);
			}
		}
		delete GConfig;
		GConfig = Saved;
		GSdkIniName = SavedName;
		FVirtualAudioDevices::Reset();
	}
}
} // namespace
