// One 10 ms period of a two-way voice call through the layer, on loopback, against the codec work
// it stands for. Two peers of the layer each send a 1 kHz tone captured at 44.1 kHz stereo (the
// device's format) and play what the other sends, each through a device module whose audio thread
// this program plays: every period each side records a block and plays one. The row's time is the
// CPU time the whole process spent per period (every thread: capture hand-over, GStreamer's send
// and receive branches, SRTP, ICE, the jitter buffer, the mix), as a game's process pays it.
//
// The anchor is the same period's codec work alone, on one thread, timed by that thread's CPU
// time: for each side the capture averaged to mono and converted to 48 kHz with libsamplerate (the
// layer's converter), Opus-encoded as the layer's encoder is set (for the parameters a call
// negotiates: 20 ms frames, so one frame every second period; 64 kbit/s
// constrained variable rate, the full complexity, full band, general audio, no FEC or DTX),
// decoded, and converted back to 44.1 kHz stereo.
#include "BenchRatioReporter.h"
#include "RtcTestAudioModule.h"
#include "RtcTestPeers.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <samplerate.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace LibRtcTest;

namespace
{
constexpr uint32 DeviceRate = 44100;
constexpr size_t DeviceFrames = DeviceRate / 100;
constexpr size_t DeviceChannels = 2;
constexpr int EngineRate = 48000;
constexpr size_t EngineFrames = EngineRate / 100;
// The layer's Opus frame: 20 ms, two periods.
constexpr size_t OpusFrameSamples = 2 * EngineFrames;
constexpr int Periods = 300;

double CpuSeconds(clockid_t Clock)
{
	timespec Now{};
	clock_gettime(Clock, &Now);
	return double(Now.tv_sec) + double(Now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds()
{
	return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// The times the process's threads gave up the processor to wait: each a hand-over or a sleep.
int64 ProcessWaits()
{
	rusage Usage{};
	getrusage(RUSAGE_SELF, &Usage);
	return Usage.ru_nvcsw;
}

// A 1 kHz tone at the device's format, continued from block to block.
struct FTone
{
	uint64 Frame = 0;
	void Next(int16* Block)
	{
		for (size_t Index = 0; Index < DeviceFrames; ++Index, ++Frame)
		{
			const auto Value = static_cast<int16>(8000 * std::sin(2 * M_PI * 1000.0 * double(Frame) / DeviceRate));
			Block[2 * Index] = Value;
			Block[2 * Index + 1] = Value;
		}
	}
};

// Two layer peers, each with its device module and a local track, connected once for the program.
struct FVoicePair
{
	TStrongPtr<FTestAudioModule> Modules[2] = {MakeStrong<FTestAudioModule>(), MakeStrong<FTestAudioModule>()};
	std::unique_ptr<FTestPeer> Peers[2];
	std::string Failure;

	FVoicePair()
	{
		for (int Side = 0; Side < 2; ++Side)
		{
			FPeerOptions Options;
			Options.AudioModule = Modules[Side];
			// A voice room's connection without data: no SCTP association beside the audio.
			Options.bDataChannels = false;
			Peers[Side] = std::make_unique<FTestPeer>(Side == 0 ? "Alice" : "Bob", Options);
		}
		Failure = ConnectVoicePair(*Peers[0], *Peers[1]);
	}
};

FVoicePair& Pair()
{
	// Kept to the end of the process.
	static FVoicePair* Made = new FVoicePair();
	return *Made;
}

void BM_Layer_VoiceCallPeriod(benchmark::State& State)
{
	FVoicePair& Voice = Pair();
	if (!Voice.Failure.empty())
	{
		State.SkipWithError(Voice.Failure.c_str());
		return;
	}
	FTone Tones[2];
	int16 Block[DeviceFrames * DeviceChannels];
	int16 Played[DeviceFrames * DeviceChannels];
	int64 Heard = 0;
	auto Next = std::chrono::steady_clock::now();
	// One period of the call: each side captures a block and plays one, then the audio thread
	// sleeps to the next period.
	const auto Period = [&] {
		bool bHeard = true;
		for (int Side = 0; Side < 2; ++Side)
		{
			Tones[Side].Next(Block);
			Voice.Modules[Side]->Record(Block, DeviceFrames, DeviceChannels, DeviceRate);
			size_t Written = 0;
			Voice.Modules[Side]->Play(Played, DeviceFrames, DeviceChannels, DeviceRate, Written);
			bHeard = bHeard && Written == DeviceFrames * DeviceChannels &&
				*std::max_element(Played, Played + DeviceFrames * DeviceChannels) > 1000;
		}
		Heard += bHeard ? 1 : 0;
		Next += std::chrono::milliseconds(10);
		std::this_thread::sleep_until(Next);
	};
	// The branches reach their steady state (the jitter buffer filled, the mix's queue trimmed).
	for (int Warm = 0; Warm < 50; ++Warm)
	{
		Period();
	}
	Heard = 0;
	const int64 WaitsBefore = ProcessWaits();
	for (auto _ : State)
	{
		const double Start = ProcessCpuSeconds();
		for (int At = 0; At < Periods; ++At)
		{
			Period();
		}
		State.SetIterationTime((ProcessCpuSeconds() - Start) / Periods);
	}
	// Both sides hear the other's tone in (nearly) every period: the row measured a working call.
	const double Share = double(Heard) / double(State.iterations() * Periods);
	State.counters["heard"] = Share;
	// Per period, the main thread's own sleep included: the hand-overs that the time above pays.
	State.counters["waits"] = double(ProcessWaits() - WaitsBefore) / double(State.iterations() * Periods);
	if (Share < 0.9)
	{
		State.SkipWithError(("the tone was heard in " + std::to_string(Share) + " of the periods").c_str());
	}
}
BENCHMARK(BM_Layer_VoiceCallPeriod)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// One side's codec work: the device's block to an Opus packet and back to the device's format.
struct FCodecSide
{
	OpusEncoder* Encoder = nullptr;
	OpusDecoder* Decoder = nullptr;
	SRC_STATE* Up = nullptr;
	SRC_STATE* Down = nullptr;
	float Mono[DeviceFrames + 16] = {};
	float AtEngine[EngineFrames + 16] = {};
	// The frame being captured, and the last one decoded (played half a frame per period).
	int16 Frame[OpusFrameSamples] = {};
	size_t Filled = 0;
	int16 Decoded[OpusFrameSamples] = {};
	unsigned char Packet[1500] = {};

	FCodecSide()
	{
		int Error = 0;
		Encoder = opus_encoder_create(EngineRate, 1, OPUS_APPLICATION_AUDIO, &Error);
		opus_encoder_ctl(Encoder, OPUS_SET_BITRATE(64000));
		opus_encoder_ctl(Encoder, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
		opus_encoder_ctl(Encoder, OPUS_SET_VBR(1));
		opus_encoder_ctl(Encoder, OPUS_SET_VBR_CONSTRAINT(1));
		opus_encoder_ctl(Encoder, OPUS_SET_COMPLEXITY(10));
		Decoder = opus_decoder_create(EngineRate, 1, &Error);
		Up = src_new(SRC_SINC_FASTEST, 1, &Error);
		Down = src_new(SRC_SINC_FASTEST, 1, &Error);
	}
	~FCodecSide()
	{
		opus_encoder_destroy(Encoder);
		opus_decoder_destroy(Decoder);
		src_delete(Up);
		src_delete(Down);
	}
	int32 Run(const int16* In, int16* Out)
	{
		for (size_t Index = 0; Index < DeviceFrames; ++Index)
		{
			Mono[Index] = (float(In[2 * Index]) + float(In[2 * Index + 1])) * (0.5f / 32768.0f);
		}
		SRC_DATA Data{};
		Data.data_in = Mono;
		Data.input_frames = DeviceFrames;
		Data.data_out = AtEngine;
		Data.output_frames = EngineFrames + 16;
		Data.src_ratio = double(EngineRate) / DeviceRate;
		src_process(Up, &Data);
		for (size_t Index = 0; Index < EngineFrames; ++Index)
		{
			Frame[Filled + Index] = static_cast<int16>(std::clamp(AtEngine[Index] * 32768.0f, -32768.0f, 32767.0f));
		}
		Filled += EngineFrames;
		int32 Bytes = 0;
		if (Filled == OpusFrameSamples)
		{
			Bytes = opus_encode(Encoder, Frame, OpusFrameSamples, Packet, sizeof(Packet));
			Bytes += opus_decode(Decoder, Packet, Bytes, Decoded, OpusFrameSamples, 0);
			Filled = 0;
		}
		// The first half of a frame in the period that decoded it, the second in the next.
		const int16* Pcm = Decoded + (Filled == 0 ? 0 : EngineFrames);
		for (size_t Index = 0; Index < EngineFrames; ++Index)
		{
			AtEngine[Index] = float(Pcm[Index]) / 32768.0f;
		}
		Data.data_in = AtEngine;
		Data.input_frames = EngineFrames;
		Data.data_out = Mono;
		Data.output_frames = DeviceFrames + 16;
		Data.src_ratio = double(DeviceRate) / EngineRate;
		src_process(Down, &Data);
		for (size_t Index = 0; Index < DeviceFrames; ++Index)
		{
			Out[2 * Index] = Out[2 * Index + 1] = static_cast<int16>(std::clamp(Mono[Index] * 32768.0f, -32768.0f, 32767.0f));
		}
		return Bytes;
	}
};

void BM_Anchor_OpusAndSamplerateCallPeriod(benchmark::State& State)
{
	FCodecSide Sides[2];
	FTone Tones[2];
	int16 Block[DeviceFrames * DeviceChannels];
	int16 Played[DeviceFrames * DeviceChannels];
	// CPU time per period, as the layer's row is timed: a busy machine that takes the processor
	// away between periods stretches neither row. This thread's alone: the call of the row before
	// goes on in the process's other threads.
	for (auto _ : State)
	{
		const double Start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
		for (int At = 0; At < Periods; ++At)
		{
			for (int Side = 0; Side < 2; ++Side)
			{
				Tones[Side].Next(Block);
				benchmark::DoNotOptimize(Sides[Side].Run(Block, Played));
				benchmark::DoNotOptimize(Played);
			}
		}
		State.SetIterationTime((CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - Start) / Periods);
	}
}
// Each iteration is Periods periods and reports its time per period.
BENCHMARK(BM_Anchor_OpusAndSamplerateCallPeriod)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
	const int Result = RunBenchmarksWithRatios(argc, argv, {{"BM_Layer_VoiceCallPeriod", "BM_Anchor_OpusAndSamplerateCallPeriod", ""}});
	// The call's peers and their threads live to the end of the process: it ends without running
	// OpenSSL's clean-up and the static destructors under them (see WebRtcBenchmark.cpp's main).
	std::fflush(nullptr);
	std::_Exit(Result);
}
