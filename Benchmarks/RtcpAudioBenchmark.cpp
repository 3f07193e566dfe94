// The RTCP audio channels' push and pop of 10 ms of 48 kHz stereo against the bare work they stand
// for: a memcpy of 1,920 int16 under a std::shared_mutex shared lock. The transport copies the
// frame in or out of a fixed buffer, as a real-time hand-over does, so the ratio is the channels'
// own cost (the checks, the lock, the call). The same push and pop through the layer's voice engine
// add its hand-over: the push goes into a sending connection's ring (and the encoder's side takes
// the block out again), the pop mixes a remote track's block (which its decoder's side put in).
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "RtcVoiceEngine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

using namespace LibRtc;

namespace
{
constexpr size_t AnchorSamples = 1920;

class FCopyingTransport final : public AudioTransport
{
public:
	int32 RecordedDataIsAvailable(const void* Samples, size_t SamplesPerChannel, size_t, size_t Channels, uint32, uint32, int32,
		uint32, bool, uint32&) override
	{
		std::memcpy(Buffer.data(), Samples, SamplesPerChannel * Channels * sizeof(int16));
		return 0;
	}
	int32 NeedMorePlayData(size_t SamplesPerChannel, size_t, size_t Channels, uint32, void* Samples, size_t& SamplesOut, int64*,
		int64*) override
	{
		SamplesOut = SamplesPerChannel * Channels;
		std::memcpy(Samples, Buffer.data(), SamplesOut * sizeof(int16));
		return 0;
	}
	std::vector<int16> Buffer = std::vector<int16>(AnchorSamples, 3);
};

void BM_AnchorMemcpyUnderSharedLock(benchmark::State& State)
{
	std::shared_mutex Lock;
	std::vector<int16> From(AnchorSamples, 1);
	std::vector<int16> To(AnchorSamples);
	for (auto _ : State)
	{
		std::shared_lock Shared(Lock);
		std::memcpy(To.data(), From.data(), AnchorSamples * sizeof(int16));
		benchmark::DoNotOptimize(To.data());
	}
}
BENCHMARK(BM_AnchorMemcpyUnderSharedLock);

struct FStartedModule
{
	FStartedModule()
	{
		Module->RegisterAudioCallback(&Transport);
		Module->InitRecording();
		Module->StartRecording();
		Module->InitPlayout();
		Module->StartPlayout();
	}
	~FStartedModule() { Module->RegisterAudioCallback(nullptr); }
	FCopyingTransport Transport;
	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
};

void BM_PushFrame48kStereo(benchmark::State& State)
{
	FStartedModule Started;
	FRtcpOutgoingAudioChannel Channel(Started.Module, nullptr);
	std::vector<int16> Samples(960, 1);
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Channel.PushFrame({Samples.data(), 960, 48000, 2}));
	}
}
BENCHMARK(BM_PushFrame48kStereo);

void BM_PopFrame48kStereo(benchmark::State& State)
{
	FStartedModule Started;
	FRtcpIncomingAudioChannel Channel(Started.Module, {});
	std::vector<int16> Buffer(960);
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Channel.PopFrame(Buffer.data(), 960, {48000, 2}));
	}
}
BENCHMARK(BM_PopFrame48kStereo);

void BM_PushFrame48kStereoThroughTheLayer(benchmark::State& State)
{
	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
	auto Engine = std::make_shared<FVoiceEngine>(Module);
	auto Sender = std::make_shared<FAudioSendState>();
	Sender->Track = MakeStrong<FLocalAudioTrack>("microphone");
	Engine->AddSender(Sender);
	FRtcpOutgoingAudioChannel Channel(Module, nullptr);
	std::vector<int16> Samples(960, 1);
	int16 Taken[kVoiceBlockFrames];
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Channel.PushFrame({Samples.data(), 960, 48000, 2}));
		benchmark::DoNotOptimize(Sender->Ring.Pop(Taken, kVoiceBlockFrames));
	}
	Engine->RemoveSender(Sender);
}
BENCHMARK(BM_PushFrame48kStereoThroughTheLayer);

void BM_PopFrame48kStereoThroughTheLayer(benchmark::State& State)
{
	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
	auto Engine = std::make_shared<FVoiceEngine>(Module);
	TStrongPtr<FRemoteAudioTrack> Remote = MakeStrong<FRemoteAudioTrack>("remote");
	Engine->AddRemote(Remote);
	FRtcpIncomingAudioChannel Channel(Module, {});
	std::vector<int16> Decoded(kVoiceBlockFrames, 1);
	std::vector<int16> Buffer(960);
	for (auto _ : State)
	{
		Remote->Deliver(Decoded.data(), Decoded.size());
		benchmark::DoNotOptimize(Channel.PopFrame(Buffer.data(), 960, {48000, 2}));
	}
	Engine->RemoveRemote(Remote);
}
BENCHMARK(BM_PopFrame48kStereoThroughTheLayer);
} // namespace
