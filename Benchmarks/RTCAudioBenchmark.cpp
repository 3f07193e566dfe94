// The voice streams' per-block paths against their anchors, as ratios:
// - a 10 ms capture chunk through the capture chain (the voice capture adapter, the input stream
//   at volume 100 with one before-send subscriber, the push to a conference channel answering 0)
//   against a float-to-int16 loop and a memcpy of the chunk;
// - a 20 ms output period through the leading output stream's RenderAudio with 1, 4 and 16 streams
//   in one group (each stream's pop, conversion and volume, the group's mix) against a memcpy of the
//   period plus a naive sum over the same number of streams.
// Heap blocks per iteration are reported beside each subject ("Allocs").
#include "AudioDevice/VirtualAudioDevices.h"
#include "BenchRatioReporter.h"
#include "FakeLibRtc.h"
#include "RTCAudioFrames.h"
#include "RTCAudioInputStream.h"
#include "RTCAudioOutputStream.h"
#include "ScopedAllocationCounter.h"
#include "TrackingAllocator.h"
#include "TolvaneDevices.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// A conference channel that takes every frame and serves a constant tone.
class FAcceptingChannel final : public RTCAudioFrames::IFrameChannel
{
public:
	int32 PushFrame(uint64, uint64, const LibRtc::FAudioFrame& Frame) override
	{
		benchmark::DoNotOptimize(Frame.Data[0]);
		return 0;
	}
	int32 PopFrame(uint64, uint64, int16* Samples, int32 SampleCount, uint32, uint32, uint32& OutWritten) override
	{
		for (int32 At = 0; At < SampleCount; ++At)
		{
			Samples[At] = static_cast<int16>(At * 37);
		}
		OutWritten = static_cast<uint32>(SampleCount);
		return 0;
	}
};

// The library started (the frames' readiness), the accepting channel installed, the virtual
// devices on the manual clock.
struct FEnvironment
{
	FEnvironment()
	{
		LibRtc::FFakeLibRtc& Fake = LibRtc::InstallFakeLibRtc();
		Fake.Platform->Reset();
		Fake.Platform->Init(LibRtc::FPlatformInitOptions());
		RTCAudioFrames::InstallFrameChannel(MakeStrong<FAcceptingChannel>());
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		Tolvane::EnsureCaptureObject();
	}
};

FEnvironment& Environment()
{
	static FEnvironment* Instance = new FEnvironment();
	return *Instance;
}

// A room's audio as the streams see it.
struct FBenchRoom
{
	FBenchRoom()
	{
		Context.LogContext = FString(u"LocalProductUserId=[u] RoomName=[bench]");
		Audio->Context = &Context;
		Audio->Self = Audio;
	}
	FRTCRoomContext Context;
	TStrongPtr<FRTCAudio> Audio = MakeStrong<FRTCAudio>(false);
};

void OnChunk(const FTolvaneCaptureChunk* Chunk)
{
	static_cast<FTolvaneInputStream*>(Chunk->ClientData)->AudioInput(*Chunk);
}

void BM_Voice_CaptureChunk(benchmark::State& State)
{
	Environment();
	FBenchRoom Room;
	Room.Audio->InputVolume.store(100.f);
	Room.Audio->InputGainRamp = 2.f;
	Room.Audio->InputSpec.Set(FActualAudioInfo{1, 48000, -1, FString(u"Default")});
	Room.Context.AudioBeforeSendSubscribers.Add(TAudioSubscriber<QNV_RTCAudio_AudioBeforeSendCallbackInfo>{
		1, MakeStrong<TCallable<void(QNV_RTCAudio_AudioBeforeSendCallbackInfo&)>>(
			   [](QNV_RTCAudio_AudioBeforeSendCallbackInfo& Info) { benchmark::DoNotOptimize(Info.Buffer->Samples[0]); })});
	const TStrongPtr<IInputAudioStream> Stream = FTolvaneInputStream::Create(*Room.Audio, MakeStrong<FAudioDeviceState>());
	FTolvaneInputDeviceRequest Request;
	Request.ClientData = Stream.Get();
	Request.AudioCallback = &OnChunk;
	Request.FramesPerChunk = 480;
	Request.TargetChannels = 1;
	Request.TargetSampleRate = 48000.f;
	Tolvane::AudioInputStream Adapter(Request, 3);
	std::vector<float> Block(480);
	for (size_t At = 0; At < Block.size(); ++At)
	{
		Block[At] = 0.3f * std::sin(0.13f * static_cast<float>(At));
	}
	Adapter.OnCapture(Block.data(), 480, 1, 48000);
	FScopedAllocationCounter Allocations;
	for (auto _ : State)
	{
		Adapter.OnCapture(Block.data(), 480, 1, 48000);
	}
	State.counters["Allocs"] = benchmark::Counter(static_cast<double>(Allocations.NumAllocations()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Voice_CaptureChunk);

void BM_Anchor_ConvertAndCopyChunk(benchmark::State& State)
{
	std::vector<float> Block(480);
	for (size_t At = 0; At < Block.size(); ++At)
	{
		Block[At] = 0.3f * std::sin(0.13f * static_cast<float>(At));
	}
	std::vector<int16> Converted(480);
	std::vector<int16> Copy(480);
	for (auto _ : State)
	{
		for (size_t At = 0; At < Block.size(); ++At)
		{
			Converted[At] = static_cast<int16>(Block[At] * 32767.f);
		}
		std::memcpy(Copy.data(), Converted.data(), Copy.size() * sizeof(int16));
		benchmark::DoNotOptimize(Copy.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Anchor_ConvertAndCopyChunk);

// 20 ms of the mixer's 16000 Hz stereo.
constexpr int32 PeriodSamples = 640;

void BM_Voice_RenderPeriod(benchmark::State& State)
{
	Environment();
	const int32 Streams = static_cast<int32>(State.range(0));
	std::vector<std::unique_ptr<FBenchRoom>> Rooms;
	std::vector<TStrongPtr<IOutputAudioStream>> Outputs;
	for (int32 At = 0; At < Streams; ++At)
	{
		Rooms.push_back(std::make_unique<FBenchRoom>());
		Rooms.back()->Audio->OutputSpec.Set(FActualAudioInfo{2, 16000, -1, FString(u"Default")});
		Outputs.push_back(FTolvaneOutputStream::Create(*Rooms.back()->Audio));
		Outputs.back()->Start();
	}
	// The group's leader is the first stream's voice-layer stream: the only one with a mixer.
	Tolvane::AudioOutputStream* Leader = Tolvane::AudioOutputStream::GetGroupLeaders()[0];
	TArray<float> Buffer;
	Buffer.SetNumZeroed(PeriodSamples);
	Leader->RenderAudio(Buffer);
	FScopedAllocationCounter Allocations;
	for (auto _ : State)
	{
		Leader->RenderAudio(Buffer);
		benchmark::DoNotOptimize(Buffer.GetData());
	}
	State.counters["Allocs"] = benchmark::Counter(static_cast<double>(Allocations.NumAllocations()), benchmark::Counter::kAvgIterations);
	Outputs.clear();
	Rooms.clear();
}
BENCHMARK(BM_Voice_RenderPeriod)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

void BM_Anchor_CopyAndSumPeriod(benchmark::State& State)
{
	const int32 Streams = static_cast<int32>(State.range(0));
	std::vector<std::vector<float>> Sources(static_cast<size_t>(Streams), std::vector<float>(PeriodSamples, 0.25f));
	std::vector<float> Out(PeriodSamples);
	for (auto _ : State)
	{
		std::memcpy(Out.data(), Sources[0].data(), PeriodSamples * sizeof(float));
		for (int32 Source = 1; Source < Streams; ++Source)
		{
			for (int32 At = 0; At < PeriodSamples; ++At)
			{
				Out[static_cast<size_t>(At)] += Sources[static_cast<size_t>(Source)][static_cast<size_t>(At)];
			}
		}
		benchmark::DoNotOptimize(Out.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Anchor_CopyAndSumPeriod)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
	// The rows count blocks through the tests' tracking functions, installed as a game's own memory
	// functions before the runner would install the C library's.
	FTrackingAllocator::Install();
	const std::vector<FBenchRatioPair> Pairs = {
		{"BM_Voice_CaptureChunk", "BM_Anchor_ConvertAndCopyChunk", ""},
		{"BM_Voice_RenderPeriod/1", "BM_Anchor_CopyAndSumPeriod/1", ""},
		{"BM_Voice_RenderPeriod/4", "BM_Anchor_CopyAndSumPeriod/4", ""},
		{"BM_Voice_RenderPeriod/16", "BM_Anchor_CopyAndSumPeriod/16", ""},
	};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
