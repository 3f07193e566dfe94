/*
 * Drives the Audio Unit mixer against virtual audio devices on a manual clock, so that rendering
 * and playback can be checked sample by sample. After OpenAndStart, a render thread pulls 10 ms
 * buffers of 320 samples from the client into a byte ring, and one device period takes two of
 * them. Waiting for a full ring before the clock moves is what makes render counts and played
 * samples predictable. The device list, the config and the underrun counters are shared by the
 * whole process, so the fixture resets the devices, and cases restore other globals or compare
 * differences.
 */
#include "AudioMixerModuleAudioUnit.h"
#include "CapturedLogLines.h"
#include "DSP/FFTAlgorithm.h"
#include "HAL/RunnableThread.h"
#include "HAL/ThreadRegistry.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreLifecycleDelegates.h"
#include "Misc/FeatureRegistry.h"
#include "MixerTestSupport.h"
#include "Modules/ModuleManager.h"
#include "ScopedAllocationCounter.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace
{
// Every case runs on the virtual devices' defaults with the manual clock.
class AudioMixerConcurrency : public testing::Test
{
protected:
	AudioMixerConcurrency()
	{
		// Device state outlives a case, so it is reset on entry as well as on exit; leftover
		// devices or tap samples would change the counts and comparisons below.
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		FVirtualAudioDevices::ClearTap(u"Default");
	}
	~AudioMixerConcurrency() override
	{
		// The mixer must go before the count, because its stream would otherwise still be running,
		// and before the reset, which would change the devices under an open stream.
		Mixer.reset();
		EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);
		FVirtualAudioDevices::Reset();
	}

	// Copies what the default device has played since the last ClearTap. Samples are interleaved
	// stereo, so each period on this device adds 640 values: 320 frames of two channels.
	std::vector<float> Tap() const
	{
		const TArray<float> Samples = FVirtualAudioDevices::ReadTap(u"Default");
		return std::vector<float>(Samples.begin(), Samples.end());
	}

	// Declared before Mixer so that it is destroyed after it: the render thread holds a plain
	// pointer to the client and may call it until the stream has stopped.
	FTestRenderClient Client;
	std::unique_ptr<FTestMixer> Mixer = std::make_unique<FTestMixer>();
};

TEST_F(AudioMixerConcurrency, TheModuleMakesMixerObjectsAfterLoadingTheCore)
{
	FAudioMixerModuleAudioUnit* Module = LoadAudioMixerAudioUnitModule();
	ASSERT_NE(Module, nullptr);
	EXPECT_TRUE(Module->IsAudioMixerModule());
	EXPECT_EQ(Module->GetReservedInterface(), nullptr);
	EXPECT_TRUE(FModuleManager::Get().HasLoadedModule(FInternedName::FromAnsi("AudioMixerCore")));
	EXPECT_TRUE(FModuleManager::Get().HasLoadedModule(FInternedName::FromAnsi("SignalProcessing")));
	// The module itself, not the core's placeholder: its FFT factories are published.
	EXPECT_EQ(FFeatureRegistry::Get().GetImplementationCount(GetFFTAlgorithmFactoryFeatureName()), 2);
	// The factory hands over ownership, so the raw pointer goes straight into a unique_ptr.
	std::unique_ptr<IAudioMixerPlatformInterface> Created(Module->CreateAudioMixerPlatformInterface());
	ASSERT_NE(Created, nullptr);
	EXPECT_EQ(Created->GetPlatformKind(), EAudioMixerPlatformApi::AudioUnit);
	EXPECT_FALSE(Created->IsOutputInitialized());
	EXPECT_EQ(Created->GetStreamState(), EOutputStreamState::Closed);
	// Frame counts round up and exact ones stay: 161 becomes 164, while 160 is unchanged.
	// OpenAndStart relies on the second result for its 160-frame buffers.
	EXPECT_EQ(Created->AlignFrameCount(161), 164);
	EXPECT_EQ(Created->AlignFrameCount(160), 160);
	EXPECT_EQ(Created->GetRuntimeFormat(nullptr), FInternedName::FromAnsi("ADPCM"));
}

// Walks one object through its whole life and checks that a refused call returns false without
// moving the state. The table covers the Running state; the calls after the loop cover the way
// down through stop, close and shutdown.
TEST_F(AudioMixerConcurrency, OperationsInTheWrongStateAnswerFalse)
{
	struct FCase
	{
		const char* Name;
		std::function<bool(FTestMixer&)> Operation;
	};
	const FCase Cases[] = {
		{"InitializeOnAnInitialisedObject", [](FTestMixer& M) { return M.InitializeOutput(); }},
		{"OpenOnARunningStream", [](FTestMixer& M) { return M.OpenOutputStream(FAudioMixerOpenStreamParams()); }},
		{"StartOnARunningStream", [](FTestMixer& M) { return M.StartOutputStream(); }},
		{"CloseOnARunningStream", [](FTestMixer& M) { return M.CloseOutputStream(); }},
	};
	ASSERT_TRUE(Mixer->OpenAndStart(Client));
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_FALSE(Case.Operation(*Mixer));
		// Checked after each refusal, since the next entry assumes a stream that is still running.
		EXPECT_EQ(Mixer->GetStreamState(), EOutputStreamState::Running);
		EXPECT_TRUE(Mixer->IsOutputInitialized());
	}
	EXPECT_TRUE(Mixer->StopOutputStream());
	EXPECT_FALSE(Mixer->StopOutputStream());
	EXPECT_EQ(Mixer->GetStreamState(), EOutputStreamState::Stopped);
	// The second stop was refused, so the client must have heard of the end just once.
	EXPECT_EQ(Client.Stops.load(), 1);
	EXPECT_TRUE(Mixer->CloseOutputStream());
	EXPECT_FALSE(Mixer->CloseOutputStream());
	EXPECT_TRUE(Mixer->ShutdownOutput());
	EXPECT_FALSE(Mixer->IsOutputInitialized());
	EXPECT_FALSE(Mixer->StartOutputStream());
	// Shutdown differs from stop and close: repeating it on an object that is already down still
	// succeeds.
	EXPECT_TRUE(Mixer->ShutdownOutput());
}

TEST_F(AudioMixerConcurrency, RequestedBuffersRunWithAtLeastTwo)
{
	struct FCase
	{
		int32 Requested;
		int32 Expected;
	};
	// A request of 1 is raised to 2 by BeginRendering, while 3 passes unchanged.
	for (const FCase& Case : {FCase{1, 2}, FCase{3, 3}})
	{
		SCOPED_TRACE(Case.Requested);
		// A fresh client and mixer per entry keep the render count at zero before the start. The
		// client comes first so that it outlives the mixer.
		FTestRenderClient Counted;
		FTestMixer Output;
		ASSERT_TRUE(Output.OpenAndStart(Counted, Case.Requested));
		Output.WaitForFullRing();
		EXPECT_EQ(Output.StreamInfo.NumOutputBuffers, Case.Expected);
		// The render thread stops mixing when no whole buffer fits, so with no device period run,
		// the renders equal the ring's size in buffers. The priming silence bypasses the client
		// and is not counted.
		EXPECT_EQ(Counted.Renders.load(), Case.Expected);
		Output.StopOutputStream();
	}
}

TEST_F(AudioMixerConcurrency, SettingsReadTheirKeysWithBoundsAndKeepTheRate)
{
	// The config is a process-wide pointer, so the case swaps in its own and puts the old one back
	// before the first check. The settings are read while the temporary config is alive and kept
	// by value.
	FConfigCache* Saved = GConfig;
	const FString SavedName = GSdkIniName;
	GConfig = new FConfigCache();
	GSdkIniName = u"SDK.ini";
	GConfig->Add(GSdkIniName).ProcessInputText(FString(u"[/Script/LinuxRuntimeSettings.LinuxRuntimeSettings]\n"
													   u"AudioSampleRate=48000\nAudioCallbackBufferFrameSize=100\n"
													   u"AudioNumBuffersToEnqueue=4\nAudioMaxChannels=-3\n"));
	const FAudioPlatformSettings Settings = Mixer->ReadPlatformSettings();
	delete GConfig;
	GConfig = Saved;
	GSdkIniName = SavedName;

	// The key asks for 48000, but the rate stays at 16000. Of the other values, 100 frames is
	// raised to 256, 4 buffers is taken as given, and -3 channels becomes 0.
	EXPECT_EQ(Settings.SampleRate, 16000);
	EXPECT_EQ(Settings.CallbackBufferFrameSize, 256);
	EXPECT_EQ(Settings.NumBuffers, 4);
	EXPECT_EQ(Settings.MaxChannels, 0);
	EXPECT_EQ(Settings.NumSourceWorkers, 0);
	// Read after the global config is back, so these are the values without the keys above.
	const FAudioPlatformSettings Defaults = FMixerPlatformAudioUnit().ReadPlatformSettings();
	EXPECT_EQ(Defaults.CallbackBufferFrameSize, 1024);
	EXPECT_EQ(Defaults.NumBuffers, 2);
	EXPECT_EQ(Defaults.MaxChannels, 32);
}

TEST_F(AudioMixerConcurrency, TheSingleDeviceAnswersEveryIndexAndItsNameIsFound)
{
	uint32 Count = 0;
	ASSERT_TRUE(Mixer->GetOutputDeviceCount(Count));
	EXPECT_EQ(Count, 1u);
	// Index 7 lies far outside the count of 1 and is still described. This holds while there is a
	// single device; with two, DeviceChangesBroadcastAndARemovedOutputKeepsItsCallbacks sees index
	// 2 refused.
	for (uint32 Index : {0u, 1u, 7u})
	{
		SCOPED_TRACE(Index);
		FAudioPlatformDeviceInfo Info;
		ASSERT_TRUE(Mixer->GetOutputDeviceDescription(Index, Info));
		EXPECT_EQ(Utf8Of(Info.Name), "Unknown");
		EXPECT_EQ(Utf8Of(Info.DeviceId), "Default");
		EXPECT_EQ(Info.NumChannels, 2);
		EXPECT_EQ(Info.SampleRate, 16000);
		EXPECT_EQ(Info.Format, EAudioMixerStreamDataFormat::Float);
		EXPECT_EQ(Info.OutputChannels.Num(), 2);
		EXPECT_TRUE(Info.IsSystemDefault());
	}
	struct FCase
	{
		const TCHAR* Text;
		int32 Expected;
	};
	// The search looks for the text inside the device name, so "Unk" finds "Unknown" at index 0,
	// and a name that is nowhere gives -1.
	for (const FCase& Case : {FCase{u"Unk", 0}, FCase{u"Unknown", 0}, FCase{u"Headset", -1}})
	{
		EXPECT_EQ(Mixer->FindOutputDeviceIndex(FString(Case.Text)), Case.Expected);
	}
	// Starts at a value that is no valid answer, so a call that returned true without writing the
	// index would be caught.
	uint32 Default = 9;
	EXPECT_TRUE(Mixer->GetDefaultOutputDeviceIndex(Default));
	EXPECT_EQ(Default, 0u);
	const FAudioPlatformDeviceInfo Described = Mixer->DescribeDefaultOutputDevice();
	EXPECT_EQ(Utf8Of(Described.Name), "Unknown");
	EXPECT_EQ(Utf8Of(Described.DeviceId), "Default");
}

// The stream is opened but not started, so no render thread exists and the callback is called by
// hand. It has to overwrite the whole buffer, because the device would play whatever was left
// there.
TEST_F(AudioMixerConcurrency, ACallbackWhileNotRunningFillsZeros)
{
	ASSERT_TRUE(Mixer->InitializeOutput());
	FAudioMixerOpenStreamParams Params;
	Params.NumFrames = 160;
	Params.RenderClient = &Client;
	ASSERT_TRUE(Mixer->OpenOutputStream(Params));
	// Filled with ones so that the zeros found afterwards must have been written by the callback.
	std::vector<float> Out(640, 1.f);
	EXPECT_EQ(Mixer->RenderCallback(Out.data(), 640 * 4), 0);
	EXPECT_EQ(Out, std::vector<float>(640, 0.f));
}

TEST_F(AudioMixerConcurrency, StartLogsTheStreamAndNamesTheRenderThread)
{
	// The registry may call the delegates on another thread than this one, so both lists are
	// guarded by one mutex.
	std::mutex Mutex;
	std::vector<std::string> Added;
	std::vector<std::string> Removed;
	TLockedMultiDelegate<void(uint32, FRunnableThread*)>::FDelegate OnAdded;
	OnAdded.BindLambda([&](uint32, FRunnableThread* Thread) {
		std::lock_guard<std::mutex> Lock(Mutex);
		Added.push_back(Utf8Of(Thread->GetThreadName()));
	});
	TLockedMultiDelegate<void(uint32, FRunnableThread*)>::FDelegate OnRemoved;
	OnRemoved.BindLambda([&](uint32, FRunnableThread* Thread) {
		std::lock_guard<std::mutex> Lock(Mutex);
		Removed.push_back(Utf8Of(Thread->GetThreadName()));
	});
	const FDelegateId AddedId = FThreadRegistry::Get().ThreadAdded.Add(OnAdded);
	const FDelegateId RemovedId = FThreadRegistry::Get().ThreadRemoved.Add(OnRemoved);
	FCapturedLogLines Log;

	ASSERT_TRUE(Mixer->OpenAndStart(Client));
	Mixer->WaitForFullRing();
	std::string Running;
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		ASSERT_EQ(Added.size(), 1u);
		Running = Added[0];
		EXPECT_TRUE(Removed.empty());
	}
	// The number in the name comes from a counter that grows over the whole process, so only the
	// start and the closing bracket are fixed. Searching backwards from position 0 makes rfind a
	// test for a prefix.
	EXPECT_EQ(Running.rfind("AudioMixerRenderThread(", 0), 0u) << Running;
	EXPECT_EQ(Running.back(), ')');
	// The system keeps at most 15 characters of a thread name, so the client sees only the start
	// of the registered one.
	EXPECT_EQ(Client.RenderThreadName(), Running.substr(0, 15));
	Mixer->StopOutputStream();
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		// The stop waits for the render thread to end, so its removal is already recorded here.
		EXPECT_EQ(Removed, std::vector<std::string>{Running});
	}
	// The lambdas refer to locals of this case and must be unbound before it returns.
	FThreadRegistry::Get().ThreadAdded.Remove(AddedId);
	FThreadRegistry::Get().ThreadRemoved.Remove(RemovedId);

	EXPECT_TRUE(Log.Contains("LogAudioMixer: Display: Output buffers initialized: Frames=160, Channels=2, Samples=320"));
	EXPECT_TRUE(Log.Contains("LogAudioMixer: Display: Starting AudioMixerPlatformInterface::RunInternal()"));
	EXPECT_TRUE(Log.Contains("LogAudioMixerAudioUnit: Display: Growing Linux circular buffer to 16384 bytes."));
	EXPECT_TRUE(Log.Contains("LogAudioMixerAudioUnit: Display: Bytes per submitted buffer: 2560"));
}

// Buffers mixed before FadeIn still wait in the ring when it is called, yet the ramp begins with
// the next sample played. That works because the gain is applied when a buffer leaves the ring,
// not when it is mixed.
TEST_F(AudioMixerConcurrency, OutputIsSilentUntilFadeInThenCarriesTheClientsSamples)
{
	ASSERT_TRUE(Mixer->OpenAndStart(Client));
	for (int32 Period = 0; Period < 3; ++Period)
	{
		Mixer->Period();
	}
	// Three periods play six buffers: the priming silence and five that the client filled with
	// 0.5. The latter are muted because nothing has faded the output in.
	EXPECT_EQ(Tap(), std::vector<float>(3 * 640, 0.f));

	FVirtualAudioDevices::ClearTap(u"Default");
	Mixer->FadeIn();
	for (int32 Period = 0; Period < 3; ++Period)
	{
		Mixer->Period();
	}
	Mixer->StopOutputStream();
	const std::vector<float> Played = Tap();
	ASSERT_EQ(Played.size(), 3u * 640u);
	// The first buffer after FadeIn ramps from silence to full over its 320 samples.
	float Volume = 0.f;
	for (size_t Index = 0; Index < 320; ++Index)
	{
		// Adds up the step just as ApplyFade does, since the comparison is exact; Index / 320
		// could round differently. The first sample is 0.5 * 0.003125, not 0, because the volume
		// moves before it is applied.
		Volume += 1.f / 320.f;
		ASSERT_EQ(Played[Index], 0.5f * Volume) << Index;
	}
	for (size_t Index = 320; Index < Played.size(); ++Index)
	{
		ASSERT_EQ(Played[Index], 0.5f) << Index;
	}
}

TEST_F(AudioMixerConcurrency, FadeOutThenStopEndsWithOneRampToZero)
{
	ASSERT_TRUE(Mixer->OpenAndStart(Client));
	Mixer->FadeIn();
	for (int32 Period = 0; Period < 3; ++Period)
	{
		Mixer->Period();
	}
	FVirtualAudioDevices::ClearTap(u"Default");

	// FadeOut blocks until a callback has applied the ramp, and callbacks come only when this
	// thread advances the clock. Calling it here directly would run into its timeout.
	std::future<void> FadingOut = std::async(std::launch::async, [this] { Mixer->FadeOut(); });
	// The periods above have cleared FadeIn's request, so a set flag now belongs to FadeOut.
	// Advancing the clock earlier could play another buffer at full volume and shift the ramp.
	while (!Mixer->IsFadeRequested())
	{
		std::this_thread::yield();
	}
	Mixer->Period();
	FadingOut.get();
	Mixer->Period();
	Mixer->StopOutputStream();

	const std::vector<float> Played = Tap();
	ASSERT_EQ(Played.size(), 2u * 640u);
	float Volume = 1.f;
	const float Delta = -1.f / 320.f;
	for (size_t Index = 0; Index < 320; ++Index)
	{
		Volume += Delta;
		ASSERT_EQ(Played[Index], 0.5f * Volume) << Index;
	}
	// The period with the ramp has a second buffer, and a whole period follows. Both are silent
	// because the output stays muted once the ramp has reached zero.
	for (size_t Index = 320; Index < Played.size(); ++Index)
	{
		ASSERT_EQ(Played[Index], 0.f) << Index;
	}
}

TEST_F(AudioMixerConcurrency, FadeOutOfASilentOutputReturnsAtOnce)
{
	FCapturedLogLines Log;
	ASSERT_TRUE(Mixer->OpenAndStart(Client));
	// Never faded in: the target volume is 0.
	Mixer->FadeOut();
	Mixer->FadeIn();
	// Lets a callback consume FadeIn's request; otherwise the loop below could take that flag for
	// FadeOut's.
	Mixer->Period();
	std::future<void> FadingOut = std::async(std::launch::async, [this] { Mixer->FadeOut(); });
	while (!Mixer->IsFadeRequested())
	{
		std::this_thread::yield();
	}
	Mixer->Period();
	FadingOut.get();
	// Faded out now: a second FadeOut does not wait for the callback.
	Mixer->FadeOut();
	Mixer->StopOutputStream();
	// A FadeOut that waited with no callback to wake it would have logged this line after two
	// seconds.
	EXPECT_FALSE(Log.HasLineContaining("FadeOutEvent timed out"));
}

TEST_F(AudioMixerConcurrency, SuspendAndResumeActOncePerPairThroughTheCoreNotifications)
{
	FCapturedLogLines Log;
	ASSERT_TRUE(Mixer->OpenAndStart(Client));
	Mixer->FadeIn();
	Mixer->Period();
	// A resume without an earlier suspend must do nothing, not even log.
	FCoreLifecycleDelegates::OnApplicationHasReactivated().Broadcast();
	EXPECT_FALSE(Log.HasLineContaining("Resuming Audio"));
	// The notification comes twice, but only the first may act. The pair of resumes below checks
	// the same in the other direction.
	FCoreLifecycleDelegates::OnApplicationWillDeactivate().Broadcast();
	FCoreLifecycleDelegates::OnApplicationWillDeactivate().Broadcast();
	const int32 RendersWhileSuspended = Client.Renders.load();
	FVirtualAudioDevices::AdvanceClock(100);
	EXPECT_EQ(Client.Renders.load(), RendersWhileSuspended);
	FCoreLifecycleDelegates::OnApplicationHasReactivated().Broadcast();
	FCoreLifecycleDelegates::OnApplicationHasReactivated().Broadcast();
	Mixer->Period();
	// Period returns as soon as the clock has moved, so the count is read only after the render
	// thread has refilled the ring.
	Mixer->WaitForFullRing();
	EXPECT_GT(Client.Renders.load(), RendersWhileSuspended);
	Mixer->StopOutputStream();

	const std::vector<std::string> Lines = Log.Lines();
	EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "LogAudioMixerAudioUnit: Display: Suspending Audio"), 1);
	EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "LogAudioMixerAudioUnit: Display: Resuming Audio"), 1);

	// Closed streams are no longer bound.
	Mixer->CloseOutputStream();
	FCoreLifecycleDelegates::OnApplicationWillDeactivate().Broadcast();
	const std::vector<std::string> After = Log.Lines();
	EXPECT_EQ(std::count(After.begin(), After.end(), "LogAudioMixerAudioUnit: Display: Suspending Audio"), 1);
}

TEST_F(AudioMixerConcurrency, AStalledClientReportsStarvationOnceAndTheRunLengthAfterAFullBuffer)
{
	// The run length is logged at a level that is raised for this case and restored afterwards.
	// The total is process-wide, so its earlier value is kept and the expected line adds 4 to it.
	const uint8 SavedLevel = LogAudioMixerDebug.GetVerbosity();
	LogAudioMixerDebug.SetVerbosity(static_cast<uint8>(EVerbosity::Log));
	FCapturedLogLines Log;
	const int32 TotalBefore = FTestMixer::UnderrunTotal.load();
	ASSERT_TRUE(Mixer->OpenAndStart(Client));
	Mixer->FadeIn();
	Mixer->WaitForFullRing();
	Client.Stall();
	// The priming buffer and three rendered ones cover two periods; four starved buffers follow.
	for (int32 Period = 0; Period < 4; ++Period)
	{
		// Advances the clock directly, because Period would first wait for a full ring and the
		// stalled client can never fill it. Four periods ask for eight buffers and four are there,
		// which leaves four underruns.
		FVirtualAudioDevices::AdvanceClock(FVirtualAudioDevices::OutputPeriodMs);
	}
	// Must come before Period, which waits for the render thread to fill the ring. The next full
	// buffer ends the starved run and has its length logged.
	Client.Resume();
	Mixer->Period();
	Mixer->StopOutputStream();
	LogAudioMixerDebug.SetVerbosity(SavedLevel);

	const std::vector<std::string> Lines = Log.Lines();
	EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "LogAudioMixer: Display: Audio Buffer Underrun (starvation) detected."), 1)
		<< Log.Text();
	const std::string RunLine =
		"LogAudioMixerDebug: Log: Audio had 4 underruns [Total: " + std::to_string(TotalBefore + 4) + "].";
	EXPECT_EQ(std::count(Lines.begin(), Lines.end(), RunLine), 1) << Log.Text();
}

// The refill loop may find the stream stopped while it waits for the lock (a caller driving the
// callback itself, or a device that calls once more after the stop): it then hands out what the
// hardware ring holds and silence, instead of spinning on the device thread.
TEST_F(AudioMixerConcurrency, ARefillThatFindsTheStreamStoppedReturnsWhatItHas)
{
	ASSERT_TRUE(Mixer->OpenAndStart(Client));
	Mixer->FadeIn();
	Mixer->Period();
	Mixer->WaitForFullRing();

	// A demand of four buffers: more than the hardware ring holds, so the callback must refill.
	auto Out = std::make_shared<std::vector<float>>(1280, 1.f);
	auto Done = std::make_shared<std::promise<int32>>();
	std::future<int32> Result = Done->get_future();
	// Holding the lock keeps the callback from refilling until the stream has stopped, which makes
	// the rare order of events certain.
	Mixer->AudioRenderMutex.Lock();
	FTestMixer* Target = Mixer.get();
	std::thread([Target, Out, Done] { Done->set_value(Target->RenderCallback(Out->data(), static_cast<int32>(Out->size() * 4))); })
		.detach();
	// The callback has passed its Running check once it has taken the demand; it then waits for
	// the lock this thread holds.
	while (Mixer->BytesPerCallback.load() != 1280 * 4)
	{
		std::this_thread::yield();
	}
	EXPECT_TRUE(Mixer->StopOutputStream());
	Mixer->AudioRenderMutex.Unlock();
	if (Result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
	{
		// The callback spins for ever: leave the object to it so the rest of the program can run.
		(void)Mixer.release();
		FAIL() << "the device callback spins after the stream stopped";
	}
	EXPECT_EQ(Result.get(), 0);
	// The hardware ring had been emptied by the period and grown for this demand: all silence.
	EXPECT_EQ(*Out, std::vector<float>(1280, 0.f));
}

// A period in the steady state (two buffers mixed, one device callback) takes no heap block. The
// render thread is kept idle (rendering disabled) so that this thread may mix in its place.
TEST_F(AudioMixerConcurrency, ASteadyPeriodAllocatesNothing)
{
	ASSERT_TRUE(Mixer->OpenAndStart(Client));
	Mixer->SetRenderEnabled(false);
	// The render thread mixes its first buffer even with rendering disabled, so this loop ends.
	while (Client.Renders.load() < 1)
	{
		std::this_thread::yield();
	}
	Mixer->FadeIn();
	std::vector<float> Period(640);
	// Warm-up periods let buffers that grow on first use reach their size before the counting
	// starts.
	for (int32 Warm = 0; Warm < 2; ++Warm)
	{
		Mixer->MixNextBuffer();
		Mixer->MixNextBuffer();
		Mixer->RenderCallback(Period.data(), 640 * 4);
	}
	FScopedAllocationCounter Counter;
	const int32 UnderrunsBefore = FTestMixer::UnderrunTotal.load();
	for (int32 Steady = 0; Steady < 10; ++Steady)
	{
		// Two mixes put in 2560 bytes and the callback takes 2560, so the ring neither fills up
		// nor runs dry over the ten periods. A false here would mean that there was no room for a
		// buffer.
		EXPECT_TRUE(Mixer->MixNextBuffer());
		EXPECT_TRUE(Mixer->MixNextBuffer());
		Mixer->RenderCallback(Period.data(), 640 * 4);
	}
	EXPECT_EQ(Counter.NumAllocations(), 0u);
	EXPECT_EQ(FTestMixer::UnderrunTotal.load(), UnderrunsBefore);
	Mixer->StopOutputStream();
}

TEST_F(AudioMixerConcurrency, DeviceChangesBroadcastAndARemovedOutputKeepsItsCallbacks)
{
	std::atomic<int32> Broadcasts{0};
	IAudioMixerDeviceChangedLister::FDeviceChangedDelegate::FDelegate OnChanged;
	OnChanged.BindLambda([&Broadcasts] { ++Broadcasts; });
	const FDelegateId Bound = Mixer->GetDeviceChangedDelegate()->Add(OnChanged);
	Mixer->RegisterDeviceChangedListener();

	// Adds a device with a different id and name, so that the checks can tell which of the two is
	// matched or returned.
	FVirtualAudioDevices::AddOutputDevice({FString(u"Headset"), FString(u"USB Headset"), 2, 48000, false});
	EXPECT_EQ(Broadcasts.load(), 1);
	uint32 Count = 0;
	Mixer->GetOutputDeviceCount(Count);
	EXPECT_EQ(Count, 2u);
	FAudioPlatformDeviceInfo Info;
	EXPECT_TRUE(Mixer->GetOutputDeviceDescription(1, Info));
	EXPECT_EQ(Utf8Of(Info.Name), "USB Headset");
	EXPECT_FALSE(Info.IsSystemDefault());
	EXPECT_FALSE(Mixer->GetOutputDeviceDescription(2, Info));
	EXPECT_EQ(Mixer->FindOutputDeviceIndex(FString(u"Headset")), 1);

	ASSERT_TRUE(Mixer->OpenAndStart(Client, 3, 1));
	EXPECT_EQ(Utf8Of(Mixer->DescribeDefaultOutputDevice().DeviceId), "Headset");
	Mixer->Period();
	EXPECT_TRUE(FVirtualAudioDevices::RemoveOutputDevice(u"Headset"));
	EXPECT_EQ(Broadcasts.load(), 2);
	Mixer->WaitForFullRing();
	// Taken with the ring full, so no render is still under way when the count is read.
	const int32 RendersAtRemoval = Client.Renders.load();
	Mixer->Period();
	Mixer->Period();
	Mixer->WaitForFullRing();
	// Two periods at two buffers each: the removed device must still ask for sound, or the client
	// would no longer be drained.
	EXPECT_EQ(Client.Renders.load(), RendersAtRemoval + 4);
	EXPECT_TRUE(FVirtualAudioDevices::SetDefaultOutput(u"Default"));
	EXPECT_EQ(Broadcasts.load(), 3);

	Mixer->UnregisterDeviceChangedListener();
	FVirtualAudioDevices::AddOutputDevice({FString(u"Other"), FString(u"Other"), 2, 48000, false});
	// Still three: the added device is not announced after the listener is unregistered, although
	// the delegate itself is still bound.
	EXPECT_EQ(Broadcasts.load(), 3);
	Mixer->GetDeviceChangedDelegate()->Remove(Bound);
	Mixer->StopOutputStream();
}
} // namespace
