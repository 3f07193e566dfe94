// The voice layer on a sound server of the test's own (never a desktop's). On the fake real-time
// library: the device lists through the C interface, its null sinks listed by name with the default
// flagged, and a sink loaded while the platform ticks reported to the application as one change,
// after which the lists hold it. And a call of two users with the real library against the
// emulator's media service, in a child process, heard through the server's sinks.
#include "AudioDevice/AudioBackend.h"
#include "CapturedLogLines.h"
#include "ScenarioProcess.h"
#include "PulseTestServer.h"
#include "RTCTestPlatform.h"
#include "RTCVoiceEmulatorSupport.h"
#include "TestText.h"
#include "ToneAnalysis.h"
#include "TolvaneDevices.h"
#include "qnv_rtc_audio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The output list through the C interface, the default flagged with "* ".
std::vector<std::string> OutputsOf(QNV_HRTCAudio Audio)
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
	std::vector<std::string> Outputs() const { return OutputsOf(Audio); }

	AudioDeviceTest::FPulseTestServer Server{{"A", "B"}};
	TStrongPtr<Zelk::Farlink::FZelkGamesPlatform> Platform;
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

int32 IndexOf(const TArray<FAudioDeviceDesc>& Devices, const std::string& Id)
{
	for (int32 Index = 0; Index < Devices.Num(); ++Index)
	{
		if (Utf8Of(Devices[Index].Id) == Id)
		{
			return Index;
		}
	}
	return -1;
}

// What a sink's monitor carried, recorded on the server's thread (mono, 48000 Hz).
struct FMonitorRecording
{
	static constexpr int Rate = 48000;
	mutable std::mutex Mutex;
	std::vector<float> Samples;

	std::vector<float> Tail(double Seconds) const
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return ToneAnalysis::MonoTail(Samples.data(), Samples.size(), 1, static_cast<size_t>(Seconds * Rate));
	}
};

// The 10 ms blocks of a user's mix (its before-render notification, ClientData) while the other
// user's steady tone plays: from the first loud block after counting starts, every block, and the
// quiet ones among them, each a gap in the tone; how many runs of quiet blocks and the longest.
// Written on the notifying thread alone.
struct FToneBlocks
{
	std::atomic<bool> bCounting{false};
	std::atomic<bool> bHeard{false};
	std::atomic<int> Blocks{0};
	std::atomic<int> Gaps{0};
	std::atomic<int> Runs{0};
	std::atomic<int> LongestRun{0};
	// The notifying thread only.
	int Run = 0;
};

void QNV_CALL OnToneBlock(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Info)
{
	FToneBlocks& Tone = *static_cast<FToneBlocks*>(Info->ClientData);
	const QNV_RTCAudio_AudioBuffer* Buffer = Info->Buffer;
	if (!Tone.bCounting.load() || !Buffer || !Buffer->Samples || Buffer->FrameCount == 0)
	{
		return;
	}
	const bool bLoud = RTCVoiceEmulatorSupport::IsLoudBlock(Buffer);
	if (!bLoud && !Tone.bHeard.load())
	{
		return;
	}
	Tone.bHeard.store(true);
	Tone.Blocks++;
	Tone.Gaps += bLoud ? 0 : 1;
	Tone.Run = bLoud ? 0 : Tone.Run + 1;
	Tone.Runs += Tone.Run == 1 ? 1 : 0;
	Tone.LongestRun.store(std::max(Tone.LongestRun.load(), Tone.Run));
}

// How long the gaps in the tone are counted: QNV_VOICE_GAP_SECONDS, else 2 s (the test command's
// budget; the figure is meant to be taken over 10 s).
double GapCountSeconds()
{
	const char* Text = std::getenv("QNV_VOICE_GAP_SECONDS");
	const double Seconds = Text ? std::atof(Text) : 0.0;
	return Seconds > 0.0 ? Seconds : 2.0;
}
} // namespace

// Users A and B, each on a platform of its own, call in room "R": A's input is the monitor of the sink "tone" the
// test plays 440 Hz into, B's output the sink "speakers", whose monitor the test records. Nobody
// plays on the default sink "desk", so no echo canceller hears the tone as the far end; B's input
// is the silent monitor of "desk", A's output the sink "spare". Once B hears the tone, the blocks
// of B's mix without it are counted and printed for the record ("[ voice gaps ]"; under load a
// figure of the machine as much as of the code, so the test bounds it loosely). A sink loaded
// during the call is one change to the application.
TEST(RTCVoicePulseAgainstEmulator, AToneIntoOneSinkIsHeardOnAnotherAndALoadedSinkIsOneChange)
{
	using namespace RTCVoiceEmulatorSupport;
	EXPECT_SCENARIO([] {
		AudioDeviceTest::FPulseTestServer Server{{"desk", "tone", "speakers", "spare"}};
		ASSERT_TRUE(Server.IsReady()) << "the test's sound server did not start";
		// Held for the whole scenario, so every audio object of the platforms shares it.
		std::shared_ptr<IAudioBackend> Backend;
		{
			AudioDeviceTest::FScopedAudioSettings Settings("Pulse", Server.ServerText());
			Backend = AcquireAudioBackend();
		}
		ASSERT_EQ(std::u16string(Backend->GetName()), u"Pulse");
		// The streams' callbacks write into these: declared first, so they outlive the streams on
		// every way out of the scenario.
		double Phase = 0.0;
		FMonitorRecording AtSpeakers;
		std::unique_ptr<IPcmOut> Tone = Backend->OpenOutput(IndexOf(Backend->GetOutputDevices(), "tone"), 48000, 1);
		std::unique_ptr<IPcmIn> Monitor = Backend->OpenInput(IndexOf(Backend->GetInputDevices(), "speakers.monitor"));
		ASSERT_TRUE(Tone && Monitor);
		ASSERT_TRUE(Tone->Start([&Phase](float* Samples, int32 Bytes) {
			for (int32 Frame = 0; Frame < Bytes / static_cast<int32>(sizeof(float)); ++Frame)
			{
				Samples[Frame] = 0.5f * static_cast<float>(std::sin(Phase));
				Phase += 2.0 * M_PI * 440.0 / 48000.0;
			}
		}));
		ASSERT_TRUE(Monitor->Start(
			[&AtSpeakers](const float* Samples, int32 Frames, int32 Channels, int32) {
				std::lock_guard<std::mutex> Lock(AtSpeakers.Mutex);
				for (int32 Frame = 0; Frame < Frames; ++Frame)
				{
					AtSpeakers.Samples.push_back(Samples[static_cast<size_t>(Frame) * static_cast<size_t>(Channels)]);
				}
			},
			[] {}));

		FVoiceCall Call("openid-p1", "openid-p2");
		ASSERT_TRUE(Call.LoggedIn());
		const QNV_HRTCAudio AudioB = Call.AudioOf(Call.PlatformB);
		EXPECT_EQ(OutputsOf(AudioB), (std::vector<std::string>{"* desk", "  tone", "  speakers", "  spare"}));

		FToneBlocks AtB;
		const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions Mixed{1, Call.B.Self, "R", QNV_FALSE};
		ASSERT_NE(QNV_RTCAudio_AddNotifyAudioBeforeRender(AudioB, &Mixed, &AtB, &OnToneBlock), 0u);
		ASSERT_TRUE(Call.JoinBoth({"tone.monitor", "spare"}, {"desk.monitor", "speakers"})) << Call.Log.Text();
		const auto BHearsTheTone = [&] {
			const std::vector<float> Tail = AtSpeakers.Tail(0.5);
			return ToneAnalysis::Rms(Tail) > Loud && std::abs(ToneAnalysis::StrongestFrequency(Tail, FMonitorRecording::Rate) - 440.0) <= 10.0;
		};
		EXPECT_TRUE(Call.TickUntil(BHearsTheTone, 60.0)) << ToneAnalysis::StrongestFrequency(AtSpeakers.Tail(0.5), FMonitorRecording::Rate) << " Hz at "
														 << ToneAnalysis::Rms(AtSpeakers.Tail(0.5));

		// The gaps in the tone at B, over the measured time.
		const double Seconds = GapCountSeconds();
		AtB.bCounting.store(true);
		Call.TickUntil([] { return false; }, Seconds);
		AtB.bCounting.store(false);
		const int Blocks = AtB.Blocks.load();
		const int Gaps = AtB.Gaps.load();
		std::printf("[ voice gaps ] %d in %d blocks (PulseAudio, %.0f s of the other player's tone in the mix; %d runs, the longest %d blocks)\n",
			Gaps, Blocks, Seconds, AtB.Runs.load(), AtB.LongestRun.load());
		std::fflush(stdout);
		EXPECT_GE(Blocks, static_cast<int>(Seconds * 100 * 0.8));
		// Loose: a loaded machine starves the audio threads for a few blocks now and then (under a
		// load of 20 on 8 cores, with the address sanitizer, 1 to 7 %), but a fault that costs the
		// mix a block regularly shows.
		EXPECT_LE(Gaps, std::max(5, Blocks / 4)) << "a quarter of the blocks without the tone";

		// A sink loaded mid-call: one change, well within 1.2 s of the load (the bound only keeps a
		// broken server from holding the run), and the list holds it.
		FDevicesSeen Changes{&Call.Log};
		const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions Devices{1};
		ASSERT_NE(QNV_RTCAudio_AddNotifyAudioDevicesChanged(AudioB, &Devices, &Changes, &OnDevicesChanged), 0u);
		ASSERT_EQ(Server.Pactl("load-module module-null-sink sink_name=extra rate=48000"), 0);
		EXPECT_TRUE(Call.TickUntil([&] { return Changes.Calls > 0; }, 1.2));
		Call.TickUntil([] { return false; }, 0.5);
		EXPECT_EQ(Changes.Calls, 1);
		EXPECT_EQ(OutputsOf(AudioB), (std::vector<std::string>{"* desk", "  tone", "  speakers", "  spare", "  extra"}));

		Call.LeaveAndStop();
		Monitor->Stop();
		Tone->Stop();
	});
}

// The same call with bursts of a tone (60 ms every 400 ms) played into "tone": B's before-render
// notification of the mix marks where each burst begins, and the delay from the burst's hand-over
// to the sound server to the notification is printed for the record ("[ voice delay ]"). The
// figure depends on the machine's load, so the test asserts only that B heard the bursts.
TEST(RTCVoicePulseAgainstEmulator, ToneBurstsThroughTheSinksAreHeardAndTheirDelayIsPrinted)
{
	using namespace RTCVoiceEmulatorSupport;
	EXPECT_SCENARIO([] {
		AudioDeviceTest::FPulseTestServer Server{{"desk", "tone", "speakers", "spare"}};
		ASSERT_TRUE(Server.IsReady()) << "the test's sound server did not start";
		std::shared_ptr<IAudioBackend> Backend;
		{
			AudioDeviceTest::FScopedAudioSettings Settings("Pulse", Server.ServerText());
			Backend = AcquireAudioBackend();
		}
		// Written by the tone's callback; declared first, so that it outlives the stream.
		FTimeMarks BurstStarts;
		int64 Frame = 0;
		std::unique_ptr<IPcmOut> Tone = Backend->OpenOutput(IndexOf(Backend->GetOutputDevices(), "tone"), 48000, 1);
		ASSERT_TRUE(Tone);
		ASSERT_TRUE(Tone->Start([&BurstStarts, &Frame](float* Samples, int32 Bytes) {
			constexpr int64 Period = 480 * 40;
			for (int32 At = 0; At < Bytes / static_cast<int32>(sizeof(float)); ++At, ++Frame)
			{
				if (Frame % Period == 0)
				{
					BurstStarts.Mark();
				}
				Samples[At] = Frame % Period < 480 * 6 ? 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * double(Frame) / 48000.0)) : 0.f;
			}
		}));

		FVoiceCall Call("openid-p1", "openid-p2");
		ASSERT_TRUE(Call.LoggedIn());
		FLoudOnsets Onsets;
		const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions Mixed{1, Call.B.Self, "R", QNV_FALSE};
		ASSERT_NE(QNV_RTCAudio_AddNotifyAudioBeforeRender(Call.AudioOf(Call.PlatformB), &Mixed, &Onsets, &OnMixedOnset), 0u);
		ASSERT_TRUE(Call.JoinBoth({"tone.monitor", "spare"}, {"desk.monitor", "speakers"})) << Call.Log.Text();
		EXPECT_TRUE(Call.TickUntil([&] { return Onsets.Marks.Count.load() > 0; }, 60.0)) << "B never heard A";
		// Two seconds for the call's start, then six measured.
		const int64 Settled = FTimeMarks::Now() + 2'000'000'000;
		Call.TickUntil([&] { return FTimeMarks::Now() >= Settled + 6'000'000'000; }, 30.0);
		const std::vector<double> Delays =
			PrintBurstDelays("PulseAudio, hand-over to the sound server to the other player's before-render", Onsets.Marks.Read(), BurstStarts.Read(), Settled);
		EXPECT_GE(Delays.size(), 10u);
		EXPECT_LE(Delays.size(), 16u);

		Call.LeaveAndStop();
		Tone->Stop();
	});
}
