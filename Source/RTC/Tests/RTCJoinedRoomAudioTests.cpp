// A joined room's voice end to end through the C interface: the fake library starts and stops the
// room's pushing and popping, the room's device recorder captures the default virtual input and
// pushes into the fake's conference frames, and its device renderer plays the fake's pops on the
// default virtual output. The application hears the input and output states and sees every block
// before it is sent or played. The capture runs on the manual clock (one block per 10 ms the test
// advances); the output plays on the real clock, since stopping a device waits for its fade-out
// to be played.
#include "AudioDevice/VirtualAudioDevices.h"
#include "RTCAudioFrames.h"
#include "RTCFakeAudioFrames.h"
#include "RTCRoomTestSupport.h"
#include "ThreadWakeups.h"
#include "TolvaneDevices.h"
#include "qnv_rtc_audio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace RTCJoinedRoomAudio
{
using namespace RTCTest;
using namespace Zelk::Farlink;

// What the application was told. The states come on the ticking thread; the blocks on the
// capture and render threads.
struct FHeard
{
	std::vector<int32> InputStates;
	std::vector<int32> OutputStates;
	std::thread::id Ticking = std::this_thread::get_id();
	std::atomic<int32> SendsOnTicking{0};
	std::atomic<int32> SendsOffTicking{0};
};

constexpr int16 SendMark = 12345;

void QNV_CALL OnInputState(const QNV_RTCAudio_AudioInputStateCallbackInfo* Info)
{
	static_cast<FHeard*>(Info->ClientData)->InputStates.push_back(Info->Status);
}
void QNV_CALL OnOutputState(const QNV_RTCAudio_AudioOutputStateCallbackInfo* Info)
{
	static_cast<FHeard*>(Info->ClientData)->OutputStates.push_back(Info->Status);
}
// Marks the first sample of every block it sees: the mark must reach the conference.
void QNV_CALL MarkBeforeSend(const QNV_RTCAudio_AudioBeforeSendCallbackInfo* Info)
{
	FHeard& Heard = *static_cast<FHeard*>(Info->ClientData);
	(std::this_thread::get_id() == Heard.Ticking ? Heard.SendsOnTicking : Heard.SendsOffTicking).fetch_add(1);
	Info->Buffer->Samples[0] = SendMark;
}
void QNV_CALL ZeroBeforeRender(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Info)
{
	for (uint32 At = 0; At < Info->Buffer->FrameCount * Info->Buffer->Channels; ++At)
	{
		Info->Buffer->Samples[At] = 0;
	}
}

// The mixer's render threads alive now (the kernel keeps 15 characters of a name).
int32 RenderThreads()
{
	int32 Count = 0;
	for (const FThreadWakeups& Thread : ReadThreadWakeups())
	{
		Count += Thread.Name.rfind("AudioMixerRende", 0) == 0 ? 1 : 0;
	}
	return Count;
}

// The last Count values the default output played, oldest first (fewer when it played less).
std::vector<float> LastPlayed(size_t Count)
{
	const TArray<float> Tap = FVirtualAudioDevices::ReadTap(u"Default");
	const size_t Size = static_cast<size_t>(Tap.Num());
	const size_t From = Size > Count ? Size - Count : 0;
	return std::vector<float>(Tap.begin() + static_cast<std::ptrdiff_t>(From), Tap.end());
}

float Rms(const std::vector<float>& Samples)
{
	double Sum = 0.0;
	for (const float Sample : Samples)
	{
		Sum += static_cast<double>(Sample) * Sample;
	}
	return Samples.empty() ? 0.f : static_cast<float>(std::sqrt(Sum / static_cast<double>(Samples.size())));
}

// The frequency of channel 0 of interleaved stereo at Rate, from the spacing of its upward zero
// crossings; a gap longer than MaxPeriod frames (a period the device played as silence while the
// render thread was late) is not counted. 0 when fewer than ten periods were found.
float StereoFrequency(const std::vector<float>& Samples, int32 Rate, size_t MaxPeriod)
{
	size_t Last = 0;
	size_t Frames = 0;
	size_t Periods = 0;
	for (size_t At = 2; At < Samples.size(); At += 2)
	{
		if (Samples[At - 2] < 0.f && Samples[At] >= 0.f)
		{
			const size_t Frame = At / 2;
			if (Last != 0 && Frame - Last <= MaxPeriod)
			{
				Frames += Frame - Last;
				++Periods;
			}
			Last = Frame;
		}
	}
	return Periods < 10 ? 0.f : static_cast<float>(Rate) * static_cast<float>(Periods) / static_cast<float>(Frames);
}

// The output plays on the real clock: polls State until it holds, within a bound that only ends a
// test that went wrong.
bool PlaysUntil(const std::function<bool()>& State)
{
	for (int32 Round = 0; Round < 2000; ++Round)
	{
		if (State())
		{
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return State();
}

class RTCJoinedRoomAudioConcurrency : public FRTCRoomFixture
{
protected:
	void SetUp() override
	{
		FRTCRoomFixture::SetUp();
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		Tolvane::ReleaseDevices();
		Tolvane::EnsureCaptureObject();
		Frames = MakeStrong<FFakeFrameChannel>();
		RTCAudioFrames::InstallFrameChannel(Frames);
		Audio = QNV_RTC_GetAudioInterface(Rtc);
		ASSERT_NE(Audio, nullptr);
		// The voice tasks run at once on the thread that ticks the platform.
		Platform->Tick();
	}
	void TearDown() override
	{
		FRTCRoomFixture::TearDown();
		RTCAudioFrames::InstallFrameChannel(TStrongPtr<RTCAudioFrames::IFrameChannel>());
		Tolvane::ReleaseDevices();
		EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);
		FVirtualAudioDevices::Reset();
	}

	// Room R joined and connected, with the application's state registrations on it (and the
	// before-send mark when bMarkSends).
	TStrongPtr<FRTCRoomGuardian> JoinWithAudio(bool bMarkSends)
	{
		// The device's echo canceller would reshape the captured signal: the room's is off.
		const QNV_RTC_SetSettingOptions NoEchoCancellation{1, "DisableEchoCancelation", "true"};
		EXPECT_EQ(QNV_RTC_SetSetting(Rtc, &NoEchoCancellation), QNV_Success);
		const QNV_RTCAudio_AddNotifyAudioInputStateOptions Input{1, User, "R"};
		EXPECT_NE(QNV_RTCAudio_AddNotifyAudioInputState(Audio, &Input, &Heard, &OnInputState), 0u);
		const QNV_RTCAudio_AddNotifyAudioOutputStateOptions Output{1, User, "R"};
		EXPECT_NE(QNV_RTCAudio_AddNotifyAudioOutputState(Audio, &Output, &Heard, &OnOutputState), 0u);
		if (bMarkSends)
		{
			const QNV_RTCAudio_AddNotifyAudioBeforeSendOptions Send{1, User, "R"};
			EXPECT_NE(QNV_RTCAudio_AddNotifyAudioBeforeSend(Audio, &Send, &Heard, &MarkBeforeSend), 0u);
		}
		const TStrongPtr<FRTCRoomGuardian> Guardian = Connected("R");
		Context = Utf8Of(Guardian->Context->LogContext);
		return Guardian;
	}
	// Fires one of the conference's pushing and popping events, as the library does on its game thread.
	void Fire(const FRTCRoomGuardian& Guardian, TCallable<void(uint64, uint64)> LibRtc::FJoinConferenceOptions::*Event)
	{
		(Conference(Guardian).Description.*Event).Invoke(Guardian.Context->SessionId, Guardian.Context->ConferenceId);
	}
	std::vector<int32> InputStatesOnNextTick()
	{
		Heard.InputStates.clear();
		Platform->Tick();
		return Heard.InputStates;
	}

	TStrongPtr<FFakeFrameChannel> Frames;
	QNV_HRTCAudio Audio = nullptr;
	FHeard Heard;
	std::string Context;
};

TEST_F(RTCJoinedRoomAudioConcurrency, ThePushedSineReachesTheConferenceAndThePoppedToneThePlayer)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = JoinWithAudio(true);
	// Ten blocks of a 440 Hz sine at half scale, then silence.
	std::vector<float> Sine(10 * 480);
	for (size_t At = 0; At < Sine.size(); ++At)
	{
		Sine[At] = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(At) / 48000.0));
	}
	FVirtualAudioDevices::InjectSamples(u"Default", Sine.data(), static_cast<int32>(Sine.size()));

	Fire(*Guardian, &LibRtc::FJoinConferenceOptions::NotifyPushAudioStarted);
	EXPECT_TRUE(Heard.InputStates.empty()) << "a state reaches the application on a tick";
	EXPECT_EQ(InputStatesOnNextTick(), (std::vector<int32>{QNV_RTCAIS_Recording}));

	// Every 10 ms one frame in the default input's format (48 kHz mono): the sine at volume 50,
	// truncated to 16 bits, with the before-send mark in its first sample.
	std::vector<int16> Sent;
	for (int32 Block = 0; Block < 10; ++Block)
	{
		FVirtualAudioDevices::AdvanceClock(FVirtualAudioDevices::InputPeriodMs);
		const std::vector<FFakeFrameChannel::FPushed> Pushed = Frames->TakePushed();
		ASSERT_EQ(Pushed.size(), 1u) << "block " << Block;
		EXPECT_EQ(Pushed[0].SampleRate, 48000u);
		EXPECT_EQ(Pushed[0].Channels, 1u);
		ASSERT_EQ(Pushed[0].Samples.size(), 480u);
		Sent.insert(Sent.end(), Pushed[0].Samples.begin(), Pushed[0].Samples.end());
	}
	for (size_t At = 0; At < Sine.size(); ++At)
	{
		const int16 Expected = At % 480 == 0 ? SendMark : static_cast<int16>(static_cast<int32>(Sine[At] * 32767.0f));
		ASSERT_EQ(Sent[At], Expected) << "sample " << At;
	}
	EXPECT_EQ(Heard.SendsOffTicking.load(), 10) << "the before-send callback runs on the capture thread";
	EXPECT_EQ(Heard.SendsOnTicking.load(), 0);

	FVirtualAudioDevices::UseManualClock(false);
	EXPECT_EQ(RenderThreads(), 0);
	Fire(*Guardian, &LibRtc::FJoinConferenceOptions::NotifyPopAudioStarted);
	EXPECT_TRUE(Heard.OutputStates.empty());
	Platform->Tick();
	EXPECT_EQ(Heard.OutputStates, (std::vector<int32>{QNV_RTCAOS_Playing}));
	EXPECT_EQ(RenderThreads(), 1);
	// The fake pops a 1 kHz tone at half scale; the default output plays stereo at 16 kHz.
	const size_t Window = 2 * 3200;
	EXPECT_TRUE(PlaysUntil([&] { return Rms(LastPlayed(Window)) > 0.25f; })) << "the tone never reached the device";
	const std::vector<float> Played = LastPlayed(Window);
	EXPECT_NEAR(StereoFrequency(Played, 16000, 32), 1000.f, 20.f);

	const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions Render{1, User, "R", QNV_FALSE};
	ASSERT_NE(QNV_RTCAudio_AddNotifyAudioBeforeRender(Audio, &Render, &Heard, &ZeroBeforeRender), 0u);
	FVirtualAudioDevices::ClearTap(u"Default");
	EXPECT_TRUE(PlaysUntil([&] {
		const std::vector<float> Recent = LastPlayed(Window);
		return Recent.size() == Window && Rms(Recent) == 0.f;
	})) << "a before-render callback that zeroes the block silences the device";

	Fire(*Guardian, &LibRtc::FJoinConferenceOptions::NotifyPushAudioStopped);
	Fire(*Guardian, &LibRtc::FJoinConferenceOptions::NotifyPopAudioStopped);
	Heard.OutputStates.clear();
	EXPECT_EQ(InputStatesOnNextTick(), (std::vector<int32>{QNV_RTCAIS_Idle}));
	EXPECT_EQ(Heard.OutputStates, (std::vector<int32>{QNV_RTCAOS_Idle}));
	EXPECT_EQ(RenderThreads(), 0);
	EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);
}

TEST_F(RTCJoinedRoomAudioConcurrency, RefusedPushesAndFailedPopsGiveUpOnceAndReportTheFailures)
{
	// A default input whose 10 ms are not a whole number of samples: the conference refuses each
	// frame as not 10 ms.
	FVirtualAudioDevices::AddInputDevice({FString(u"odd"), FString(u"Odd Rate"), 1, 22050, true});
	const TStrongPtr<FRTCRoomGuardian> Guardian = JoinWithAudio(false);
	Fire(*Guardian, &LibRtc::FJoinConferenceOptions::NotifyPushAudioStarted);
	EXPECT_EQ(InputStatesOnNextTick(), (std::vector<int32>{QNV_RTCAIS_Recording}));

	const std::string TooLong = "LogQNVRTC: Warning: RTCAudio Too long failed input stream sending frames has been detected. " + Context;
	FCapturedLogLines Log;
	Heard.InputStates.clear();
	for (int32 Period = 0; Period < 200 && Frames->GetPushCalls() < 101; ++Period)
	{
		FVirtualAudioDevices::AdvanceClock(FVirtualAudioDevices::InputPeriodMs);
	}
	EXPECT_EQ(Frames->GetPushCalls(), 101);
	EXPECT_TRUE(Frames->TakePushed().empty()) << "every frame was refused";
	FVirtualAudioDevices::AdvanceClock(5 * FVirtualAudioDevices::InputPeriodMs);
	EXPECT_TRUE(Log.Contains(TooLong));
	EXPECT_TRUE(Heard.InputStates.empty());
	EXPECT_EQ(InputStatesOnNextTick(), (std::vector<int32>{QNV_RTCAIS_Failed})) << "the give-up reaches the room on a later tick";
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: RTCAudio Audio Push failed. ResultCode=[4] " + Context)) << "reported from the tick";
	FVirtualAudioDevices::AdvanceClock(5 * FVirtualAudioDevices::InputPeriodMs);
	EXPECT_EQ(Frames->GetPushCalls(), 101) << "no push after giving up";
	int32 TooLongLines = 0;
	for (const std::string& Line : Log.Lines())
	{
		TooLongLines += Line == TooLong ? 1 : 0;
	}
	EXPECT_EQ(TooLongLines, 1);

	// Every pop fails: silence is played, and after 101 in a row the room's output has failed.
	Frames->AnswerPops(6001);
	FVirtualAudioDevices::UseManualClock(false);
	Fire(*Guardian, &LibRtc::FJoinConferenceOptions::NotifyPopAudioStarted);
	Platform->Tick();
	EXPECT_EQ(Heard.OutputStates, (std::vector<int32>{QNV_RTCAOS_Playing}));
	EXPECT_TRUE(PlaysUntil([&] {
		Platform->Tick();
		return !Heard.OutputStates.empty() && Heard.OutputStates.back() == QNV_RTCAOS_Failed;
	}));
	EXPECT_EQ(Heard.OutputStates, (std::vector<int32>{QNV_RTCAOS_Playing, QNV_RTCAOS_Failed}));
	EXPECT_EQ(Frames->GetPopCalls(), 101);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: RTCAudio Audio Pop failed. Play buffer is filled with silence. ResultCode=[6001] " + Context));
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: RTCAudio Too long failed output stream receiving frames has been detected. " + Context));
	const TArray<float> Tap = FVirtualAudioDevices::ReadTap(u"Default");
	EXPECT_GT(Tap.Num(), 0);
	EXPECT_TRUE(std::all_of(Tap.begin(), Tap.end(), [](float Sample) { return Sample == 0.f; })) << "only silence was played";
	EXPECT_EQ(RenderThreads(), 0) << "the failed output's device stream has stopped";
}
} // namespace RTCJoinedRoomAudio
