// A room's per-block audio work against its anchors, as ratios:
// - one 10 ms block (48 kHz mono) of each of 16 participants through AudioUnmixedOutput (the
//   membership check, the participant's volume 75 applied, one unmixed subscriber) against a
//   scalar int16 multiply-and-clamp loop over the same 16 blocks;
// - the copy of the before-send subscriber list that every captured block takes, with 0, 1 and 8
//   subscribers, against a std::shared_mutex shared lock plus a std::vector copy of the same.
#include "BenchRatioReporter.h"
#include "Misc/AccountIdRegistry.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "RTCRoom.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr int32 Participants = 16;
// 10 ms at 48 kHz is 48000 * 0.010 = 480 samples for one channel.
constexpr int32 BlockSamples = 480;
constexpr float Volume = 75.0f;

// A sine that advances 0.0575 radians per sample, about 439 Hz at 48 kHz. Its peak of 12000
// becomes at most 18000 at a gain of 1.5, so the anchor's clamp runs on every sample without
// changing one.
std::vector<int16> Tone()
{
	std::vector<int16> Samples(BlockSamples);
	for (int32 At = 0; At < BlockSamples; ++At)
	{
		Samples[static_cast<size_t>(At)] = static_cast<int16>(12000.0 * std::sin(At * 0.0575));
	}
	return Samples;
}

// A room's audio with 16 joined participants at volume 75 and one unmixed subscriber.
struct FBenchRoom
{
	FBenchRoom()
	{
		// The runner may call a benchmark function several times while it settles the iteration
		// count, so a registry left by an earlier room is reused.
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Context.LogContext = FString(u"LocalProductUserId=[u] RoomName=[bench]");
		Audio->Context = &Context;
		Audio->Self = Audio;
		for (int32 At = 0; At < Participants; ++At)
		{
			// The prefix has 30 characters and the number adds two, giving 32. Counting from 10
			// keeps the length fixed: participant 0 ends in "10" and participant 15 in "25".
			const std::string Text = "0123456789abcdef0123456789abcd" + std::to_string(10 + At);
			const FString Id = FString(std::u16string(Text.begin(), Text.end()).c_str());
			const QNV_ProductUserId Handle = ProductUserIdFromString(Id);
			// The text form is kept because AudioUnmixedOutput takes it, while the context's set
			// and volumes are keyed by the handle.
			Ids.push_back(Id);
			Context.ParticipantSet.Add(Handle);
			Context.ParticipantVolumes.Put(Handle, Volume);
		}
		// The callback captures this room's address, so the room must stay where it was built. It
		// reads sample 7, so a block needs at least 8 samples.
		Context.AudioBeforeRenderUnmixedSubscribers.Add(TAudioSubscriber<QNV_RTCAudio_AudioBeforeRenderCallbackInfo>{
			1, MakeStrong<TCallable<void(QNV_RTCAudio_AudioBeforeRenderCallbackInfo&)>>(
				   [this](QNV_RTCAudio_AudioBeforeRenderCallbackInfo& Info) { Heard += Info.Buffer->Samples[7]; })});
	}
	// Declared before Audio, which is given its address: members are destroyed in reverse order,
	// so the room drops its reference to Audio first.
	FRTCRoomContext Context;
	TStrongPtr<FRTCAudio> Audio = MakeStrong<FRTCAudio>(false);
	std::vector<FString> Ids;
	int64 Heard = 0;
};

void BM_Room_UnmixedOutput16(benchmark::State& State)
{
	FBenchRoom Room;
	const std::vector<int16> Samples = Tone();
	// The frame points into Samples rather than owning a copy, so Samples has to outlive the loop.
	LibRtc::FAudioFrame Frame;
	Frame.Data = Samples.data();
	Frame.SampleCount = BlockSamples;
	Frame.SampleRate = 48000;
	Frame.Channels = 1;
	for (auto _ : State)
	{
		// One iteration is 16 calls, matching the anchor's 16 passes over a block.
		for (const FString& Id : Room.Ids)
		{
			Room.Audio->AudioUnmixedOutput(Id, Frame);
		}
		benchmark::DoNotOptimize(Room.Heard);
	}
}
BENCHMARK(BM_Room_UnmixedOutput16);

void BM_Anchor_ScalarGain16(benchmark::State& State)
{
	const std::vector<int16> Samples = Tone();
	std::vector<int16> Out(BlockSamples);
	// Volume 50 stands for unity here, so 75 gives 75 / 50 = 1.5.
	const float Gain = Volume / 50.0f;
	int64 Heard = 0;
	for (auto _ : State)
	{
		for (int32 Participant = 0; Participant < Participants; ++Participant)
		{
			for (int32 At = 0; At < BlockSamples; ++At)
			{
				// Sample 7 of the tone is 4700 and scales to 7050. The clamp has to come before
				// the cast, because converting an out-of-range float to int16 is undefined.
				const float Scaled = std::trunc(Gain * static_cast<float>(Samples[static_cast<size_t>(At)]));
				Out[static_cast<size_t>(At)] = static_cast<int16>(std::clamp(Scaled, -32768.0f, 32767.0f));
			}
			Heard += Out[7];
		}
		benchmark::DoNotOptimize(Heard);
	}
}
BENCHMARK(BM_Anchor_ScalarGain16);

void BM_Room_BeforeSendListCopy(benchmark::State& State)
{
	TLockedRoomSubscriberList<QNV_RTCAudio_AudioBeforeSendCallbackInfo> List;
	for (int64 At = 0; At < State.range(0); ++At)
	{
		List.Add(TAudioSubscriber<QNV_RTCAudio_AudioBeforeSendCallbackInfo>{
			static_cast<uint64>(At + 1), MakeStrong<TCallable<void(QNV_RTCAudio_AudioBeforeSendCallbackInfo&)>>(
											 [](QNV_RTCAudio_AudioBeforeSendCallbackInfo&) {})});
	}
	TArray<TAudioSubscriber<QNV_RTCAudio_AudioBeforeSendCallbackInfo>> Scratch;
	for (auto _ : State)
	{
		List.CopyInto(Scratch);
		benchmark::DoNotOptimize(Scratch.GetData());
		// Emptying the list inside the loop puts the release of the copied entries in the measured
		// time, as the anchor's clear() does.
		Scratch.Reset(0);
	}
}
BENCHMARK(BM_Room_BeforeSendListCopy)->Arg(0)->Arg(1)->Arg(8);

// Holding the callable by shared pointer makes copying an entry cost a reference count increment,
// not a copy of the function.
struct FAnchorSubscriber
{
	uint64 Id = 0;
	std::shared_ptr<std::function<void()>> Notify;
};

void BM_Anchor_SharedMutexVectorCopy(benchmark::State& State)
{
	std::shared_mutex Mutex;
	std::vector<FAnchorSubscriber> List;
	for (int64 At = 0; At < State.range(0); ++At)
	{
		List.push_back(FAnchorSubscriber{static_cast<uint64>(At + 1), std::make_shared<std::function<void()>>([] {})});
	}
	std::vector<FAnchorSubscriber> Scratch;
	// With the capacity reserved here and kept by clear(), assign does not allocate inside the
	// loop.
	Scratch.reserve(List.size());
	for (auto _ : State)
	{
		{
			// No other thread takes this mutex, so the row measures an uncontended lock. It is
			// released before the copies are dropped.
			std::shared_lock Lock(Mutex);
			Scratch.assign(List.begin(), List.end());
		}
		benchmark::DoNotOptimize(Scratch.data());
		Scratch.clear();
	}
}
BENCHMARK(BM_Anchor_SharedMutexVectorCopy)->Arg(0)->Arg(1)->Arg(8);
} // namespace

int main(int argc, char** argv)
{
	// Each pair names the measured row, then its anchor. The names must match the registered ones,
	// including the "/0", "/1" or "/8" that the library appends for Arg.
	const std::vector<FBenchRatioPair> Pairs = {
		{"BM_Room_UnmixedOutput16", "BM_Anchor_ScalarGain16", ""},
		{"BM_Room_BeforeSendListCopy/0", "BM_Anchor_SharedMutexVectorCopy/0", ""},
		{"BM_Room_BeforeSendListCopy/1", "BM_Anchor_SharedMutexVectorCopy/1", ""},
		{"BM_Room_BeforeSendListCopy/8", "BM_Anchor_SharedMutexVectorCopy/8", ""},
	};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
