// The audio engine's per-block paths against their anchors, as ratios:
// - a 10 ms capture block through the voice capture adapter (stereo 96 kHz remixed to mono,
//   converted to 48 kHz with libsamplerate, cut into 480-frame chunks) against src_process alone
//   on the same block;
// - a 20 ms output period through the mixer (two 10 ms buffers mixed into the byte ring, then the
//   device callback's refill and hardware-ring copy) against a memcpy of the period;
// - 480 floats pushed by one thread and popped by another through the sample ring, against a
//   std::deque<float> behind a std::mutex.
#include "AudioDevice/VirtualAudioDevices.h"
#include "BenchRatioReporter.h"
#include "DSP/CircularAudioBuffer.h"
#include "MixerPlatformAudioUnit.h"
#include "TolvaneAudioInputStream.h"

#include <samplerate.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int32 CaptureFrames = 960;

std::vector<float> StereoBlock()
{
	std::vector<float> Block(CaptureFrames * 2);
	for (size_t Index = 0; Index < Block.size(); ++Index)
	{
		Block[Index] = 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(Index)));
	}
	return Block;
}

void OnChunk(const FTolvaneCaptureChunk* Chunk)
{
	benchmark::DoNotOptimize(Chunk->Samples[0]);
}

void BM_Adapter_CaptureBlock(benchmark::State& State)
{
	FTolvaneInputDeviceRequest Request;
	Request.AudioCallback = &OnChunk;
	Request.FramesPerChunk = 480;
	Request.TargetChannels = 1;
	Request.TargetSampleRate = 48000.f;
	Tolvane::AudioInputStream Adapter(Request, 3);
	const std::vector<float> Block = StereoBlock();
	for (auto _ : State)
	{
		Adapter.OnCapture(Block.data(), CaptureFrames, 2, 96000);
	}
}
BENCHMARK(BM_Adapter_CaptureBlock);

void BM_Anchor_SrcProcessBlock(benchmark::State& State)
{
	int Error = 0;
	SRC_STATE* Converter = src_new(SRC_LINEAR, 2, &Error);
	const std::vector<float> Block = StereoBlock();
	std::vector<float> Out(CaptureFrames + 4);
	for (auto _ : State)
	{
		SRC_DATA Data{};
		Data.data_in = Block.data();
		Data.input_frames = CaptureFrames;
		Data.data_out = Out.data();
		Data.output_frames = CaptureFrames / 2 + 2;
		Data.src_ratio = 0.5;
		src_process(Converter, &Data);
		benchmark::DoNotOptimize(Out[0]);
	}
	src_delete(Converter);
}
BENCHMARK(BM_Anchor_SrcProcessBlock);

class FSteadyClient final : public IAudioMixer
{
public:
	bool RenderAudio(TArray<float>& Buffer) override
	{
		for (float& Sample : Buffer)
		{
			Sample = 0.25f;
		}
		return true;
	}
	void OnRenderStopped() override {}
};

// The mixer with its device callback reachable; its render thread is kept idle so that the
// benchmark's thread mixes in its place, and the virtual device waits for a manual clock that
// never moves, so the callback runs only here.
class FBenchMixer final : public FMixerPlatformAudioUnit
{
public:
	using FMixerPlatformAudioUnit::RenderCallback;
};

void BM_Mixer_OutputPeriod(benchmark::State& State)
{
	FVirtualAudioDevices::Reset();
	FVirtualAudioDevices::UseManualClock(true);
	FSteadyClient Client;
	FBenchMixer Mixer;
	Mixer.InitializeOutput();
	FAudioMixerOpenStreamParams Params;
	Params.NumFrames = Mixer.AlignFrameCount(160);
	Params.NumBuffers = 3;
	Params.RenderClient = &Client;
	Mixer.OpenOutputStream(Params);
	Mixer.StartOutputStream();
	Mixer.FadeIn();
	// The render thread primes and mixes once; from then on it stays idle.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	std::vector<float> Period(640);
	Mixer.MixNextBuffer();
	Mixer.RenderCallback(Period.data(), 640 * 4);
	for (auto _ : State)
	{
		Mixer.MixNextBuffer();
		Mixer.MixNextBuffer();
		Mixer.RenderCallback(Period.data(), 640 * 4);
		benchmark::DoNotOptimize(Period[0]);
	}
	Mixer.StopOutputStream();
	Mixer.CloseOutputStream();
	FVirtualAudioDevices::Reset();
}
BENCHMARK(BM_Mixer_OutputPeriod);

void BM_Anchor_MemcpyPeriod(benchmark::State& State)
{
	std::vector<float> Source(640, 0.25f);
	std::vector<float> Period(640);
	for (auto _ : State)
	{
		std::memcpy(Period.data(), Source.data(), Period.size() * sizeof(float));
		benchmark::DoNotOptimize(Period[0]);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Anchor_MemcpyPeriod);

constexpr uint32 RingBlock = 480;

void BM_Ring_PushPopAcrossThreads(benchmark::State& State)
{
	TCircularAudioBuffer<float> Ring(RingBlock * 8);
	std::atomic<bool> bStop{false};
	std::thread Consumer([&Ring, &bStop] {
		std::vector<float> Out(RingBlock);
		while (!bStop.load(std::memory_order_relaxed))
		{
			if (Ring.GetNumAvailable() >= RingBlock)
			{
				Ring.Pop(Out.data(), RingBlock);
			}
		}
	});
	std::vector<float> Block(RingBlock, 0.5f);
	for (auto _ : State)
	{
		while (Ring.GetRemainder() < RingBlock)
		{
		}
		Ring.Push(Block.data(), RingBlock);
	}
	bStop = true;
	Consumer.join();
}
BENCHMARK(BM_Ring_PushPopAcrossThreads)->UseRealTime();

void BM_Anchor_MutexDequeAcrossThreads(benchmark::State& State)
{
	std::mutex Mutex;
	std::deque<float> Queue;
	std::atomic<bool> bStop{false};
	std::thread Consumer([&] {
		std::vector<float> Out(RingBlock);
		while (!bStop.load(std::memory_order_relaxed))
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			if (Queue.size() >= RingBlock)
			{
				std::copy_n(Queue.begin(), RingBlock, Out.begin());
				Queue.erase(Queue.begin(), Queue.begin() + RingBlock);
			}
		}
	});
	std::vector<float> Block(RingBlock, 0.5f);
	for (auto _ : State)
	{
		for (;;)
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			if (Queue.size() <= RingBlock * 7)
			{
				Queue.insert(Queue.end(), Block.begin(), Block.end());
				break;
			}
		}
	}
	bStop = true;
	Consumer.join();
}
BENCHMARK(BM_Anchor_MutexDequeAcrossThreads)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
	const std::vector<FBenchRatioPair> Pairs = {
		{"BM_Adapter_CaptureBlock", "BM_Anchor_SrcProcessBlock", ""},
		{"BM_Mixer_OutputPeriod", "BM_Anchor_MemcpyPeriod", ""},
		{"BM_Ring_PushPopAcrossThreads", "BM_Anchor_MutexDequeAcrossThreads", ""},
	};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
