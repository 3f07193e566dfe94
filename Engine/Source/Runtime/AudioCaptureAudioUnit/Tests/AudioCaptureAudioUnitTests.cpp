/*
 * Runs the Audio Unit capture stream and the null stream against virtual sound devices under a
 * hand-driven clock. The capture tests open a stream with the callbacks of an FReceived, start it,
 * advance the clock in milliseconds, stop it and then compare the collected blocks with what was
 * injected, played or heard by a second stream. Devices, sources and clock are process-wide state,
 * so the fixture resets them around a test, and tests that loop over cases with different sources
 * or faults reset them again per case. At 48000 Hz, 10 ms of clock is one block of 480 frames.
 */
#include "AudioCaptureAudioUnit.h"
#include "AudioDevice/AudioBackend.h"
#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "Misc/InternedName.h"
#include "Modules/ModuleManager.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace
{
// Reads the two processing flags inherited from the stream, so a test can see a setting take
// effect without judging it from the audio.
class FTestCaptureStream final : public FAudioCaptureAudioUnitStream
{
public:
	bool EchoCancellation() const { return bEchoCancellation.load(); }
	bool AutomaticGainControl() const { return bAutomaticGainControl.load(); }
};

// What a capture callback received, block by block.
struct FReceived
{
	// Guards the vectors, Channels and Rate, which the capture callback writes. States is atomic
	// instead, so the state callback takes no lock.
	std::mutex Mutex;
	std::vector<int32> Frames;
	std::vector<float> Samples;
	int32 Channels = 0;
	int32 Rate = 0;
	std::atomic<int32> States{0};

	// The callback holds a pointer to this object, so capture has to stop before the object goes.
	// Tests that declare it after the stream destroy it before the stream, which is why they stop
	// explicitly.
	FOnAudioCaptureFunction Capture()
	{
		return [this](const float* Data, int32 NumFrames, int32 NumChannels, int32 SampleRate, double, bool) {
			std::lock_guard<std::mutex> Lock(Mutex);
			Frames.push_back(NumFrames);
			// Samples are interleaved, so a block holds frames times channels values. Blocks are
			// appended without gaps: in mono, block N starts at sample N * 480.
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
		// The test body's locals are already destroyed here, so a count above zero means a stream
		// went on running without its owner. It is read before the reset so that the reset cannot
		// affect it.
		EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);
		FVirtualAudioDevices::Reset();
	}
};

TEST_F(AudioCaptureConcurrency, WithoutTheModuleCaptureIsANullStreamThatRefusesEverything)
{
	// With the module shut down no factory should be found, and FAudioCapture falls back to the
	// null stream. The module is loaded again further down.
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
	// The calls run in this order while the table is built; the loop afterwards only checks the
	// stored answers and names the one that differs.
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
	// A second object is needed because the stream is chosen at construction: the first one keeps
	// its null stream even after the module is loaded.
	FAudioCapture WithModule;
	EXPECT_NE(dynamic_cast<FAudioCaptureAudioUnitStream*>(WithModule.GetStream()), nullptr);
	EXPECT_FALSE(Loaded.HasLineContaining("No Audio Capture implementations found"));
}

TEST_F(AudioCaptureConcurrency, TheSingleInputIsDescribedForEveryIndex)
{
	FAudioCaptureAudioUnitStream Stream;
	TArray<FCaptureDeviceInfo> Devices;
	// Two entries go in and one must come out, which shows that the call replaces the array's
	// contents instead of appending to them.
	Devices.Add(FCaptureDeviceInfo());
	Devices.Add(FCaptureDeviceInfo());
	ASSERT_TRUE(Stream.GetInputDevices(Devices));
	ASSERT_EQ(Devices.Num(), 1);
	// 3 and -1 match no position in the one-entry list, yet must give the same description as 0.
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
	// One request flag drives both features: 0 leaves echo cancellation and gain control off, 1
	// turns both on.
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
		// Noise suppression was just set to the opposite of the expected value, so a stream that
		// mixed it up with either flag would fail here.
		EXPECT_EQ(Stream.EchoCancellation(), Case.bExpected);
		EXPECT_EQ(Stream.AutomaticGainControl(), Case.bExpected);
		EXPECT_TRUE(Stream.CloseCaptureStream());
	}
}

TEST_F(AudioCaptureConcurrency, AnInjectedSineArrivesInBlocksOf480FramesSampleExact)
{
	// 1440 samples are 30 ms at 48000 Hz, exactly the three blocks the clock is advanced by.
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
	// Exact float equality is right here: the default parameters request no processing, so nothing
	// may alter, drop or shift a sample.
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
	// The default input is index 0 and the added microphone index 1. The marker is injected into
	// the microphone alone, so finding it proves which device was recorded.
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
	// With two inputs present, 0 and 1 are the valid indexes and 2 names no device, so the open is
	// expected to fail.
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
		// The first case removes the default input, which the second case needs again.
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		FAudioCaptureAudioUnitStream Stream;
		FReceived Received;
		ASSERT_TRUE(Stream.OpenCaptureStream(FAudioCaptureDeviceParams(), Received.Capture(), 480, Received.State()));
		ASSERT_TRUE(Stream.StartCapture());
		FVirtualAudioDevices::AdvanceClock(10);
		EXPECT_FALSE(Stream.IsCaptureDeviceDisconnected());
		Case.Fault();
		// Four more periods pass after the fault, so a stream that reported it once per period
		// would count more than one call.
		FVirtualAudioDevices::AdvanceClock(40);
		EXPECT_EQ(Received.States.load(), 1);
		// Both faults reach the state callback, but only the removal may be reported as a
		// disconnected device.
		EXPECT_EQ(Stream.IsCaptureDeviceDisconnected(), Case.bDisconnected);
		Stream.StopCapture();
		Stream.CloseCaptureStream();
	}
}

// Energy of the last Count samples.
double TailEnergy(const std::vector<float>& Samples, size_t Count)
{
	double Energy = 0.0;
	// Count is capped at the number of samples, which keeps the unsigned subtraction from
	// wrapping. With 480000 samples and a Count of 96000 the sum starts at 384000; with fewer
	// samples than Count it starts at 0.
	for (size_t Index = Samples.size() - std::min(Count, Samples.size()); Index < Samples.size(); ++Index)
	{
		Energy += static_cast<double>(Samples[Index]) * Samples[Index];
	}
	return Energy;
}

// The default output plays noise; the input hears it 30 ms later at -6 dB. With echo cancellation
// on, the last two seconds of ten (the converged part) hold at least 20 dB less of it than without.
// Gain control is switched off for the measure: it raises whatever echo is left. The manual clock
// gives both runs the same samples; only which of the two streams due at one instant runs first
// may differ, which the canceller has to absorb.
TEST_F(AudioCaptureConcurrency, EchoCancellationTakesTwentyDecibelsOffTheDefaultOutputsEcho)
{
	auto Measure = [](bool bCancel) {
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		FVirtualAudioDevices::SetOutputTapSource(u"Default", u"Default", 30, 0.5f);
		// AcquireAudioBackend itself keeps just a weak reference, so this pointer keeps the
		// backend alive for the whole run.
		std::shared_ptr<IAudioBackend> Backend = AcquireAudioBackend();
		std::unique_ptr<IPcmOut> Out = Backend->OpenOutput(-1, 48000, 2);
		// The fixed seed gives both runs the same noise, so their energies can be compared.
		std::mt19937 Random(7);
		std::normal_distribution<float> Noise(0.f, 0.1f);
		EXPECT_TRUE(Out->Start([&](float* Samples, int32 Bytes) {
			// A frame is two 4-byte floats, 8 bytes, so 3840 bytes are 480 frames. Both channels
			// get the same value, and a mono mix of them is that value again.
			for (int32 Frame = 0; Frame < Bytes / 8; ++Frame)
			{
				Samples[2 * Frame] = Samples[2 * Frame + 1] = Noise(Random);
			}
		}));
		FTestCaptureStream Stream;
		FReceived Received;
		FAudioCaptureDeviceParams Params;
		Params.bUseHardwareEchoCancellation = bCancel ? 1 : 0;
		EXPECT_TRUE(Stream.OpenCaptureStream(Params, Received.Capture(), 480, Received.State()));
		EXPECT_EQ(Stream.EchoCancellation(), bCancel);
		// Opening with the flag set also turns gain control on, so it has to be switched off after
		// the open.
		Stream.SetHardwareFeatureEnabled(EHardwareInputFeature::AutomaticGainControl, false);
		EXPECT_TRUE(Stream.StartCapture());
		// One input period at a time: a jump would let the output run all its periods ahead.
		for (int32 Block = 0; Block < 1000; ++Block)
		{
			FVirtualAudioDevices::AdvanceClock(10);
		}
		Stream.StopCapture();
		// The output callback refers to Random and Noise, which are destroyed before Out, so the
		// output must stop first.
		Out->Stop();
		std::lock_guard<std::mutex> Lock(Received.Mutex);
		EXPECT_EQ(Received.Samples.size(), 1000u * 480u);
		return TailEnergy(Received.Samples, 2 * 48000);
	};
	const double Without = Measure(false);
	const double With = Measure(true);
	// Zero energy would mean that no echo reached the input, and the reduction would say nothing.
	ASSERT_GT(Without, 0.0);
	// Energies take a factor of 10: a hundredth of the energy left is 20 dB. The lower bound
	// avoids a division by zero when the canceller leaves complete silence.
	const double Reduction = 10.0 * std::log10(Without / std::max(With, 1e-20));
	RecordProperty("EchoReductionDb", std::to_string(Reduction));
	EXPECT_GE(Reduction, 20.0) << "echo reduced by " << Reduction << " dB";
}

// Echo cancellation switched while capturing takes effect from the block after next at the latest,
// both ways, with no restart: switched on, the blocks are processed (and the echo, once the new
// canceller has settled, is 20 dB down); switched off, they are the input as it is. A second,
// unprocessed stream on the same input gives the input as it is. Gain control stays off throughout.
TEST_F(AudioCaptureConcurrency, EchoCancellationSwitchedMidStreamTakesEffectWithinTwoBlocks)
{
	struct FCase
	{
		const char* Name;
		bool bBefore;
	};
	for (const FCase& Case : {FCase{"switched on", false}, FCase{"switched off", true}})
	{
		SCOPED_TRACE(Case.Name);
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		FVirtualAudioDevices::SetOutputTapSource(u"Default", u"Default", 30, 0.5f);
		std::shared_ptr<IAudioBackend> Backend = AcquireAudioBackend();
		FTestCaptureStream Stream;
		FAudioCaptureAudioUnitStream Raw;
		FReceived Received;
		FReceived Reference;
		FAudioCaptureDeviceParams Params;
		Params.bUseHardwareEchoCancellation = Case.bBefore ? 1 : 0;
		ASSERT_TRUE(Stream.OpenCaptureStream(Params, Received.Capture(), 480, Received.State()));
		Stream.SetHardwareFeatureEnabled(EHardwareInputFeature::AutomaticGainControl, false);
		ASSERT_TRUE(Raw.OpenCaptureStream(FAudioCaptureDeviceParams(), Reference.Capture(), 480, Reference.State()));
		// Both inputs start before the output, so both read the tap from its first frame.
		ASSERT_TRUE(Stream.StartCapture());
		ASSERT_TRUE(Raw.StartCapture());
		std::unique_ptr<IPcmOut> Out = Backend->OpenOutput(-1, 48000, 2);
		std::mt19937 Random(11);
		std::normal_distribution<float> Noise(0.f, 0.1f);
		ASSERT_TRUE(Out->Start([&](float* Samples, int32 Bytes) {
			for (int32 Frame = 0; Frame < Bytes / 8; ++Frame)
			{
				Samples[2 * Frame] = Samples[2 * Frame + 1] = Noise(Random);
			}
		}));
		const auto Run = [](int32 Blocks) {
			for (int32 Block = 0; Block < Blocks; ++Block)
			{
				FVirtualAudioDevices::AdvanceClock(10);
			}
		};
		// The switch comes after 300 blocks, 3 s, and leaves 7 s for the new canceller to settle
		// before the last two are measured.
		Run(300);
		Stream.SetHardwareFeatureEnabled(EHardwareInputFeature::EchoCancellation, !Case.bBefore);
		EXPECT_EQ(Stream.EchoCancellation(), !Case.bBefore);
		Run(700);
		Out->Stop();
		Stream.StopCapture();
		Raw.StopCapture();

		std::lock_guard<std::mutex> Lock(Received.Mutex);
		std::lock_guard<std::mutex> ReferenceLock(Reference.Mutex);
		ASSERT_EQ(Received.Samples.size(), 1000u * 480u);
		ASSERT_EQ(Reference.Samples.size(), Received.Samples.size());
		// A block counts as processed when at least one of its samples differs from the raw
		// stream's block at the same position. Block 302, for example, covers samples 144960 to
		// 145439 in both.
		const auto Processed = [&](size_t Block) {
			return !std::equal(Received.Samples.begin() + static_cast<std::ptrdiff_t>(Block * 480),
				Received.Samples.begin() + static_cast<std::ptrdiff_t>((Block + 1) * 480), Reference.Samples.begin() + static_cast<std::ptrdiff_t>(Block * 480));
		};
		// Two blocks for the hand-over; every block after them follows the new setting.
		for (size_t Block = 302; Block < 1000; ++Block)
		{
			ASSERT_EQ(Processed(Block), !Case.bBefore) << "block " << Block;
		}
		if (!Case.bBefore)
		{
			const double Reduction = 10.0 * std::log10(TailEnergy(Reference.Samples, 2 * 48000) / std::max(TailEnergy(Received.Samples, 2 * 48000), 1e-20));
			EXPECT_GE(Reduction, 20.0) << "echo reduced by " << Reduction << " dB";
		}
	}
}

// A quiet voice (a 300 Hz sine at -40 dBFS, no far end) comes out of gain control louder once it
// has settled, and untouched with the processing off.
TEST_F(AudioCaptureConcurrency, GainControlRaisesAQuietInputOnlyWhenRequested)
{
	struct FCase
	{
		uint8 bRequested;
		double MinGainDb;
		double MaxGainDb;
	};
	// Without processing the level may move by 0.01 dB at most. With it the gain must reach 3 dB
	// but not pass 40 dB, which would already lift the 0.01 amplitude to full scale.
	for (const FCase& Case : {FCase{0, -0.01, 0.01}, FCase{1, 3.0, 40.0}})
	{
		SCOPED_TRACE(Case.bRequested);
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		FVirtualAudioDevices::SetSineSource(u"Default", 300.f, 0.01f);
		FTestCaptureStream Stream;
		FReceived Received;
		FAudioCaptureDeviceParams Params;
		Params.bUseHardwareEchoCancellation = Case.bRequested;
		ASSERT_TRUE(Stream.OpenCaptureStream(Params, Received.Capture(), 480, Received.State()));
		ASSERT_TRUE(Stream.StartCapture());
		// One jump is enough here, as no output is playing that could run ahead of the input.
		FVirtualAudioDevices::AdvanceClock(3'000);
		Stream.StopCapture();
		std::lock_guard<std::mutex> Lock(Received.Mutex);
		ASSERT_EQ(Received.Samples.size(), 300u * 480u);
		// The sine's energy over one second is 48000 * 0.01^2 / 2.
		const double GainDb = 10.0 * std::log10(TailEnergy(Received.Samples, 48000) / (48000 * 0.0001 / 2));
		// The reference energy is 2.4, so a measured 24 would be a gain of 10 dB.
		EXPECT_GE(GainDb, Case.MinGainDb);
		EXPECT_LE(GainDb, Case.MaxGainDb);
	}
}

TEST_F(AudioCaptureConcurrency, AddingAnInputBroadcastsTheDeviceChangedDelegateOnce)
{
	FAudioCaptureAudioUnitStream Stream;
	std::atomic<int32> Broadcasts{0};
	IAudioCaptureDeviceChangedLister::FDeviceChangedDelegate::FDelegate OnChanged;
	OnChanged.BindLambda([&Broadcasts] { ++Broadcasts; });
	const FDelegateId Bound = Stream.GetDeviceChangedDelegate()->Add(OnChanged);
	// The listener is registered after the lambda is bound, and unregistered before it is removed,
	// as the interface asks.
	Stream.RegisterDeviceChangedListener();
	FVirtualAudioDevices::AddInputDevice({FString(u"Mic"), FString(u"USB Mic"), 1, 48000, false});
	// The count is read without waiting, so the broadcast must have happened by the time
	// AddInputDevice returns.
	EXPECT_EQ(Broadcasts.load(), 1);
	TArray<FCaptureDeviceInfo> Devices;
	Stream.GetInputDevices(Devices);
	EXPECT_EQ(Devices.Num(), 2);
	Stream.UnregisterDeviceChangedListener();
	FVirtualAudioDevices::RemoveInputDevice(u"Mic");
	// The lambda is still bound, so the unchanged count shows that unregistering stopped the
	// watch.
	EXPECT_EQ(Broadcasts.load(), 1);
	Stream.GetDeviceChangedDelegate()->Remove(Bound);
}
} // namespace
