// The voice streams of a room on the fake library's conference frames and the virtual devices: the
// input stream's volume, conversion, before-send edits, push failures and giving up; the output
// stream's pops, volume, before-render edits and failures; the stream groups of one device; and the
// application-fed output's receiving thread.
#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "FakeLibRtc.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CommandLine.h"
#include "PlatformTestSupport.h"
#include "RTCAsyncDispatcher.h"
#include "RTCAudioInputStream.h"
#include "RTCAudioOutputStream.h"
#include "RTCAudioRoomFixture.h"
#include "RTCFakeAudioFrames.h"
#include "RTCPlatform.h"
#include "TestPlatformOptions.h"
#include "TolvaneDevices.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using namespace RTCTest;
using RTCAudioStreamsTest = FRTCAudioRoomFixture;
// The cases that run a device, render or receiving thread.
using RTCAudioStreamsConcurrency = RTCAudioStreamsTest;

// Repeats the whole pattern until it reaches Count samples, then cuts the excess, so sample i is
// Pattern[i % size]. With a pattern of four, the last of 480 samples is index 479, the fourth
// value. The pattern must not be empty, or the loop would never end. The default of 480 is 10 ms
// of one channel at 48000 Hz.
std::vector<float> Block(const std::vector<float>& Pattern, size_t Count = 480)
{
	std::vector<float> Samples;
	while (Samples.size() < Count)
	{
		Samples.insert(Samples.end(), Pattern.begin(), Pattern.end());
	}
	Samples.resize(Count);
	return Samples;
}

TEST_F(RTCAudioStreamsTest, InputVolumeAndConversion)
{
	struct FCase
	{
		const char* Name;
		// One block is sent for each volume, in order, and only the last pushed frame has its
		// samples checked.
		std::vector<float> Volumes;
		// The gain the previous block ended on.
		float Ramp;
		std::vector<float> Pattern;
		// The first four samples of the last pushed frame, and its last one.
		std::vector<int16> Head;
		int16 Last;
	};
	// Volume 50 is gain 1 and volume 100 is gain 2. Samples are scaled by 32767 and cut toward
	// zero: 0.5 gives 16383.5, so 16383, and 0.1 at gain 2 gives 6553.4, so 6553. In the ramp case
	// the gain moves once per four samples, in 120 steps: the first four stay at gain 1 (8191),
	// and the last four have 1 + 119/120, so 0.25 becomes 16315. Volume 0 starts from gain 1 yet
	// expects zeros from the first sample, so silence is not ramped to.
	const FCase Cases[] = {
		{"volume 50 passes the samples", {50.f}, 1.f, {0.5f, -0.25f, 0.f, 1.f}, {16383, -8191, 0, 32767}, 32767},
		{"volume 0 pushes silence", {0.f}, 1.f, {0.5f, -0.25f, 0.f, 1.f}, {0, 0, 0, 0}, 0},
		{"volume 100 doubles", {100.f}, 2.f, {0.25f, -0.25f, 0.1f, -0.1f}, {16383, -16383, 6553, -6553}, -6553},
		{"full scale at volume 100 is clamped, not wrapped", {100.f}, 2.f, {1.f, -1.f, 0.75f, -0.75f}, {32767, -32768, 32767, -32768}, -32768},
		{"a ramp from 50 to 100 starts at the old gain and ends a step short of the new", {50.f, 100.f}, 1.f, {0.25f}, {8191, 8191, 8191, 8191},
			16315},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// The room outlives each case, so the gain left by the previous one is overwritten here.
		// Where it equals the gain of the case's volume, the block is flat and its head can be
		// compared exactly.
		Room->Audio->InputGainRamp = Case.Ramp;
		const TStrongPtr<FTolvaneInputStream> Stream = Input();
		ASSERT_TRUE(Stream);
		for (const float Volume : Case.Volumes)
		{
			Room->Audio->InputVolume.store(Volume);
			std::vector<float> Samples = Block(Case.Pattern);
			Stream->AudioInput(Chunk(Samples));
		}
		// Taking the frames also empties the fake's list, which is why the count can be compared
		// with this case's volumes alone.
		const std::vector<RTCTest::FFakeFrameChannel::FPushed> Pushed = Frames->TakePushed();
		ASSERT_EQ(Pushed.size(), Case.Volumes.size());
		const std::vector<int16>& Frame = Pushed.back().Samples;
		ASSERT_EQ(Frame.size(), 480u);
		EXPECT_EQ(std::vector<int16>(Frame.begin(), Frame.begin() + 4), Case.Head);
		EXPECT_EQ(Frame.back(), Case.Last);
		EXPECT_EQ(Pushed.back().SampleRate, 48000u);
		EXPECT_EQ(Pushed.back().Channels, 1u);
	}
}

TEST_F(RTCAudioStreamsTest, ABeforeSendEditReachesTheConference)
{
	const TStrongPtr<FTolvaneInputStream> Stream = Input();
	// The subscriber writes one sample into an otherwise silent block. Finding 1234 first and 0
	// after it shows that the edited buffer itself is pushed, after conversion to 16 bits. The
	// ASSERTs inside the lambda leave only the lambda, not the test.
	Room->Context.AudioBeforeSendSubscribers.Add(TAudioSubscriber<QNV_RTCAudio_AudioBeforeSendCallbackInfo>{
		1, MakeStrong<TCallable<void(QNV_RTCAudio_AudioBeforeSendCallbackInfo&)>>([](QNV_RTCAudio_AudioBeforeSendCallbackInfo& Info) {
			ASSERT_EQ(Info.Buffer->FrameCount, 480u);
			ASSERT_EQ(Info.Buffer->SampleRate, 48000u);
			Info.Buffer->Samples[0] = 1234;
		})});
	std::vector<float> Samples = Block({0.f});
	Stream->AudioInput(Chunk(Samples));
	const std::vector<RTCTest::FFakeFrameChannel::FPushed> Pushed = Frames->TakePushed();
	ASSERT_EQ(Pushed.size(), 1u);
	EXPECT_EQ(Pushed[0].Samples[0], 1234);
	EXPECT_EQ(Pushed[0].Samples[1], 0);
}

TEST_F(RTCAudioStreamsTest, PushFailuresCountUntilTheStreamGivesUp)
{
	const std::string TooLong = "LogQNVRTC: Warning: RTCAudio Too long failed input stream sending frames has been detected. "
								"LocalProductUserId=[u] RoomName=[room]";
	struct FCase
	{
		const char* Name;
		// Pairs of a push result and the number of pushes that get it, used up in order.
		std::vector<std::pair<int32, int32>> Script;
		int32 Chunks;
		int32 FailedCount;
		bool bGaveUp;
	};
	// The limit is crossed by the count, not by the chunk that fails. After 100 failures one
	// success still brings the count back to 0. After 101, chunk 102 finds the count above 100 and
	// disables the stream without pushing, so the count stays at 101.
	const FCase Cases[] = {
		{"muted counts as success", {{8003, 1}}, 1, 0, false},
		{"100 failures and a success start again", {{6001, 100}, {0, 1}}, 101, 0, false},
		{"101 failures, then the next chunk gives up", {{4, 101}}, 102, 101, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const TStrongPtr<FTolvaneInputStream> Stream = Input();
		for (const auto& [Result, Times] : Case.Script)
		{
			Frames->ScriptPushResult(Result, Times);
		}
		// The fake counts pushes over the whole test, so each case measures from its own start.
		const int32 CallsBefore = Frames->GetPushCalls();
		FCapturedLogLines Log;
		std::vector<float> Samples = Block({0.1f});
		for (int32 At = 0; At < Case.Chunks; ++At)
		{
			Stream->AudioInput(Chunk(Samples));
		}
		EXPECT_EQ(Stream->GetFailedPushCount(), Case.FailedCount);
		EXPECT_EQ(Stream->IsEnabled(), !Case.bGaveUp);
		// The line is expected before any tick, so the input stream writes it while handling the
		// chunk. The output stream's matching line waits for the tick.
		EXPECT_EQ(Log.Contains(TooLong), Case.bGaveUp);
		if (Case.bGaveUp)
		{
			EXPECT_EQ(Frames->GetPushCalls() - CallsBefore, 101) << "the chunk that gives up pushes nothing";
			Stream->AudioInput(Chunk(Samples));
			EXPECT_EQ(Frames->GetPushCalls() - CallsBefore, 101) << "nor does any later one";
			EXPECT_EQ(Room->Owner->Clears, 0) << "the recorder hears of it on a tick";
			Platform->Tick();
			EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: RTCAudio InterruptRecording. LocalProductUserId=[u] RoomName=[room]")) << Log.Text();
			EXPECT_EQ(Room->Owner->Clears, 1);
			EXPECT_EQ(Room->Owner->InputStates, (std::vector<int32>{4}));
			// Counts exact matches, because Contains would also pass if the extra chunk or the
			// tick had written the warning again.
			int32 TooLongLines = 0;
			for (const std::string& Line : Log.Lines())
			{
				TooLongLines += Line == TooLong ? 1 : 0;
			}
			EXPECT_EQ(TooLongLines, 1);
		}
		Frames->TakePushed();
	}
}

TEST_F(RTCAudioStreamsTest, InputCreationNeedsAFormatAndCapsTheRate)
{
	{
		// No input spec has been set yet, so there are no channels or sample rate to start with
		// and creation returns null. The inner scope ends this capture before the second one
		// begins.
		FCapturedLogLines Log;
		EXPECT_FALSE(FTolvaneInputStream::Create(*Room->Audio, MakeStrong<FAudioDeviceState>()));
		EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: RTCAudio TolvaneInputStream_Create unable to start with those channels and sample rate. "
								 "LocalProductUserId=[u] RoomName=[room]"));
	}
	FVirtualAudioDevices::AddInputDevice({FString(u"hifi"), FString(u"HiFi"), 2, 96000, true});
	// The spec matches the device's own 96000 Hz. Creation still succeeds, with a warning that the
	// rate is held to 48000, rather than refusing the device.
	Room->Audio->InputSpec.Set(FActualAudioInfo{2, 96000, -1, FString(u"hifi")});
	FCapturedLogLines Log;
	const TStrongPtr<IInputAudioStream> Stream = FTolvaneInputStream::Create(*Room->Audio, MakeStrong<FAudioDeviceState>());
	ASSERT_TRUE(Stream);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: RTCAudio StartRecording too big sample rate '96000'. Will be restricted to '48000'. "
							 "LocalProductUserId=[u] RoomName=[room]"));
}

TEST_F(RTCAudioStreamsConcurrency, ADisconnectedDeviceIsReportedOnTheNextTickAndSilenceIsNotLookedAt)
{
	FVirtualAudioDevices::AddInputDevice({FString(u"usb"), FString(u"USB"), 1, 48000, true});
	const TStrongPtr<FTolvaneInputStream> Stream = Input();
	ASSERT_TRUE(Stream->Start());
	ASSERT_TRUE(FVirtualAudioDevices::RemoveInputDevice(u"usb"));
	std::vector<float> Samples = Block({0.2f});
	// Two chunks arrive after the removal, so the single state expected below also shows that a
	// second chunk adds no second report.
	Stream->AudioInput(Chunk(Samples));
	Stream->AudioInput(Chunk(Samples));
	EXPECT_TRUE(Room->Owner->InputStates.empty());
	Platform->Tick();
	EXPECT_EQ(Room->Owner->InputStates, (std::vector<int32>{3})) << "posted once, on a later tick";
	Stream->Stop();
}

TEST_F(RTCAudioStreamsTest, OutputPopsVolumeAndFailures)
{
	Room->Audio->OutputSpec.Set(FActualAudioInfo{2, 16000, -1, FString(u"Default")});
	const TStrongPtr<IOutputAudioStream> Made = FTolvaneOutputStream::Create(*Room->Audio);
	ASSERT_TRUE(Made);
	// Create returns the interface, while AudioOutput belongs to the concrete stream.
	FTolvaneOutputStream& Stream = *static_cast<FTolvaneOutputStream*>(Made.Get());
	struct FCase
	{
		const char* Name;
		float Volume;
		int32 PopResult;
		bool bZeroingSubscriber;
		std::vector<float> Head;
	};
	// Samples are divided by 32768, so 16384 is 0.5, and 32767 falls just short of 1, within the
	// 1e-4 tolerance. Unlike the input, gain 2 is not clamped here: the third sample comes out
	// near 2. The subscriber case has to stay last, because its subscriber is not removed and
	// would silence any case after it.
	const FCase Cases[] = {
		{"volume 50 leaves the converted samples", 50.f, 0, false, {0.5f, -0.5f, 1.f, 0.f}},
		{"volume 100 doubles past full scale", 100.f, 0, false, {1.f, -1.f, 2.f, 0.f}},
		{"volume 0 is silent", 0.f, 0, false, {0.f, 0.f, 0.f, 0.f}},
		{"a failed pop fills the block with silence", 50.f, 6001, false, {0.f, 0.f, 0.f, 0.f}},
		{"a before-render subscriber that zeroes the buffer silences it", 50.f, 0, true, {0.f, 0.f, 0.f, 0.f}},
	};
	Frames->ServeSamples({16384, -16384, 32767, 0});
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Room->Audio->OutputVolume.store(Case.Volume);
		// Sets the previous gain to the one this volume asks for, such as 100 / 50 = 2, so the
		// block has no ramp and its first samples can be compared.
		Room->Audio->OutputGainRamp = Case.Volume / 50.f;
		if (Case.PopResult != 0)
		{
			Frames->ScriptPopResult(Case.PopResult, 1);
		}
		if (Case.bZeroingSubscriber)
		{
			Room->Context.AudioBeforeRenderSubscribers.Add(TAudioSubscriber<QNV_RTCAudio_AudioBeforeRenderCallbackInfo>{
				9, MakeStrong<TCallable<void(QNV_RTCAudio_AudioBeforeRenderCallbackInfo&)>>([](QNV_RTCAudio_AudioBeforeRenderCallbackInfo& Info) {
					for (uint32 At = 0; At < Info.Buffer->FrameCount * Info.Buffer->Channels; ++At)
					{
						Info.Buffer->Samples[At] = 0;
					}
				})});
		}
		// 7 is a value no case can produce, so a sample left unwritten shows up. The 320 samples
		// are 160 frames of 2 channels, 10 ms at 16000 Hz.
		std::vector<float> Out(320, 7.f);
		FTolvaneRenderChunk Render;
		Render.Samples = Out.data();
		Render.Frames = 160;
		Render.Channels = 2;
		FCapturedLogLines Log;
		Stream.AudioOutput(Render);
		EXPECT_TRUE(Log.Lines().empty()) << "the render thread formats no line";
		// Called directly in place of a tick. It turns the failure counted by the render call into
		// the log line checked below.
		Room->Audio->ReportStreamFailures();
		EXPECT_NEAR(Out[0], Case.Head[0], 1e-4);
		EXPECT_NEAR(Out[1], Case.Head[1], 1e-4);
		EXPECT_NEAR(Out[2], Case.Head[2], 1e-4);
		EXPECT_NEAR(Out[3], Case.Head[3], 1e-4);
		EXPECT_NE(Out[319], 7.f) << "every one of the F x C samples is written";
		EXPECT_EQ(Log.Contains("LogQNVRTC: Warning: RTCAudio Audio Pop failed. Play buffer is filled with silence. ResultCode=[6001] "
							   "LocalProductUserId=[u] RoomName=[room]"),
			Case.PopResult == 6001);
	}
}

// The audio threads only count refused pushes and pops; the tick reports a run of them with one
// line, and a new run after a success with another.
TEST_F(RTCAudioStreamsTest, FailedPopsAndPushesAreReportedOncePerRunFromTheTick)
{
	const std::string PopLine =
		"LogQNVRTC: Warning: RTCAudio Audio Pop failed. Play buffer is filled with silence. ResultCode=[6001] LocalProductUserId=[u] RoomName=[room]";
	const std::string PushLine = "LogQNVRTC: Warning: RTCAudio Audio Push failed. ResultCode=[4] LocalProductUserId=[u] RoomName=[room]";
	FRTCAudio& Audio = *Room->Audio;
	struct FStep
	{
		const char* Name;
		uint32 PopFailures;
		uint32 PushFailures;
		std::vector<std::string> Expected;
	};
	// The steps depend on their order, since whether a run is open is remembered between calls.
	// The lists are compared whole, so the push line must come before the pop line, and the empty
	// lists prove that nothing at all was written.
	const FStep Steps[] = {
		{"a run of failures begins: one line each", 30, 12, {PushLine, PopLine}},
		{"the run goes on: nothing more", 50, 7, {}},
		{"a tick without failures ends the run", 0, 0, {}},
		{"a new run: one line again", 1, 0, {PopLine}},
	};
	for (const FStep& Step : Steps)
	{
		SCOPED_TRACE(Step.Name);
		for (uint32 At = 0; At < Step.PopFailures; ++At)
		{
			// The result is stored before the count goes up, so a reader that sees the failure
			// also finds its code.
			Audio.PopFailures.LastResult.store(6001);
			Audio.PopFailures.Count.fetch_add(1);
		}
		for (uint32 At = 0; At < Step.PushFailures; ++At)
		{
			Audio.PushFailures.LastResult.store(4);
			Audio.PushFailures.Count.fetch_add(1);
		}
		FCapturedLogLines Log;
		Audio.ReportStreamFailures();
		EXPECT_EQ(Log.Lines(), Step.Expected);
	}
}

TEST_F(RTCAudioStreamsTest, OutputGivesUpAfter101FailedPops)
{
	Room->Audio->OutputSpec.Set(FActualAudioInfo{2, 16000, -1, FString(u"Default")});
	const TStrongPtr<IOutputAudioStream> Made = FTolvaneOutputStream::Create(*Room->Audio);
	FTolvaneOutputStream& Stream = *static_cast<FTolvaneOutputStream*>(Made.Get());
	// Sets a standing answer for all pops, unlike ScriptPopResult, which covers a given number of
	// them.
	Frames->AnswerPops(6001);
	std::vector<float> Out(320, 0.f);
	FTolvaneRenderChunk Render;
	Render.Samples = Out.data();
	Render.Frames = 160;
	Render.Channels = 2;
	FCapturedLogLines Log;
	// The first 101 calls pop and fail. Call 102 finds the count over the limit and disables the
	// stream without popping, hence 101 pops for 102 calls.
	for (int32 At = 0; At < 102; ++At)
	{
		Stream.AudioOutput(Render);
	}
	EXPECT_FALSE(Stream.IsEnabled());
	EXPECT_EQ(Frames->GetPopCalls(), 101);
	EXPECT_TRUE(Log.Lines().empty()) << "the render thread formats no line";
	Platform->Tick();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: RTCAudio Too long failed output stream receiving frames has been detected. "
							 "LocalProductUserId=[u] RoomName=[room]"));
	EXPECT_EQ(Room->Owner->OutputStates, (std::vector<int32>{2}));
}

TEST_F(RTCAudioStreamsConcurrency, TwoRoomsOnOneDeviceShareAGroupUntilBothAreGone)
{
	// The device plays on the real clock: the last stop's fade-out waits for a played period.
	FVirtualAudioDevices::UseManualClock(false);
	FRoomAudio Second(Wrapper, u"second");
	Room->Audio->OutputSpec.Set(FActualAudioInfo{2, 16000, -1, FString(u"Default")});
	Second.Audio->OutputSpec.Set(FActualAudioInfo{2, 16000, -1, FString(u"DEFAULT")});
	FCapturedLogLines Log;
	TStrongPtr<IOutputAudioStream> A = FTolvaneOutputStream::Create(*Room->Audio);
	TStrongPtr<IOutputAudioStream> B = FTolvaneOutputStream::Create(*Second.Audio);
	const int32 Group = static_cast<FTolvaneOutputStream*>(A.Get())->GetStreamGroupId();
	EXPECT_EQ(static_cast<FTolvaneOutputStream*>(B.Get())->GetStreamGroupId(), Group) << "ids in other letter case share a group";
	// Exactly one creation line for two streams: the second joins the existing group, which keeps
	// the first room's spelling of the device id.
	EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC:"), (std::vector<std::string>{"LogQNVRTC: Log: RTCAudio Create stream group. StreamGroupId=[" + std::to_string(Group) +
													 "] DeviceId=[Default]"}));
	ASSERT_TRUE(A->Start());
	ASSERT_TRUE(B->Start());
	EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 1) << "one device stream";
	// Dropping the only reference destroys a started stream without a Stop call. The group must
	// survive, because the second room's stream still plays through it; only the next Reset
	// deletes it and ends the device stream.
	A.Reset();
	EXPECT_FALSE(Log.HasLineContaining("Delete stream group"));
	B.Reset();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: RTCAudio Delete stream group. StreamGroupId=[" + std::to_string(Group) + "] DeviceId=[Default]"));
	EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0);

	// With no group left, numbering starts over instead of going on from the last id.
	TStrongPtr<IOutputAudioStream> Next = FTolvaneOutputStream::Create(*Room->Audio);
	EXPECT_EQ(static_cast<FTolvaneOutputStream*>(Next.Get())->GetStreamGroupId(), 1) << "the next group is 1 again";
}

TEST_F(RTCAudioStreamsConcurrency, ManualOutputHandsTenMillisecondBlocksToTheSubscribersOnItsThread)
{
	// Written on the stream's thread and read on the test's, hence the atomics. Test is set once,
	// here on the test's thread, before the stream starts.
	struct FSeen
	{
		std::atomic<int32> Calls{0};
		std::atomic<uint32> Samples{0};
		std::atomic<bool> bOffTheTest{false};
		std::thread::id Test = std::this_thread::get_id();
	} Seen;
	Room->Context.AudioBeforeRenderSubscribers.Add(TAudioSubscriber<QNV_RTCAudio_AudioBeforeRenderCallbackInfo>{
		1, MakeStrong<TCallable<void(QNV_RTCAudio_AudioBeforeRenderCallbackInfo&)>>([&Seen](QNV_RTCAudio_AudioBeforeRenderCallbackInfo& Info) {
			Seen.Samples.store(Info.Buffer->FrameCount * Info.Buffer->Channels);
			Seen.bOffTheTest.store(std::this_thread::get_id() != Seen.Test);
			// Raised last, so once the test sees a call counted, the sample count and the thread
			// check are already stored.
			Seen.Calls.fetch_add(1);
		})});
	FManualOutputStream Stream(*Room->Audio);
	ASSERT_TRUE(Stream.Start());
	while (Seen.Calls.load() < 3)
	{
		std::this_thread::yield();
	}
	// Stopping comes before the results are read, so no further block changes them. The callback
	// holds a reference to Seen, which therefore has to outlive the running stream.
	Stream.Stop();
	// 960 is 480 frames of 2 channels, which is 10 ms at 48000 Hz.
	EXPECT_EQ(Seen.Samples.load(), 960u);
	EXPECT_TRUE(Seen.bOffTheTest.load());
	EXPECT_EQ(FVirtualAudioDevices::GetRunningStreamCount(), 0) << "nothing is played";
}
} // namespace
