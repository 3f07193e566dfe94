#include "Linux/EchoCanceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>

namespace
{
bool IsProcessingRate(int32 Rate)
{
	return Rate == 8000 || Rate == 16000 || Rate == 32000 || Rate == 48000;
}
} // namespace

std::unique_ptr<FEchoCanceller> FEchoCanceller::Create(bool bEchoCancellation, bool bGainControl, int32 Rate, const FString& FarEndOutput)
{
	if (!IsProcessingRate(Rate))
	{
		return nullptr;
	}
	webrtc::Config Config;
	// The far end reaches the capture thread in bursts of device periods, so how far it runs ahead
	// of its echo moves by up to a period: the processor tracks the delay itself, and the extended
	// filter covers echo paths longer than the default filter's 48 ms.
	Config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
	Config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
	webrtc::AudioProcessing* Processor = webrtc::AudioProcessing::Create(Config);
	if (Processor == nullptr)
	{
		return nullptr;
	}
	// Render and capture run on one device clock in the virtual layer and on the sound server's in
	// the other: there is no drift to compensate.
	Processor->echo_cancellation()->enable_drift_compensation(false);
	Processor->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
	Processor->echo_cancellation()->Enable(bEchoCancellation);
	Processor->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
	Processor->gain_control()->Enable(bGainControl);
	return std::unique_ptr<FEchoCanceller>(new FEchoCanceller(Processor, Rate, FarEndOutput));
}

FEchoCanceller::FEchoCanceller(webrtc::AudioProcessing* InProcessor, int32 InRate, const FString& FarEndOutput)
	: Processor(InProcessor)
	, Rate(InRate)
	, FarEnd(1, FarEndOutput)
	, FarBlock(480)
	, Scratch(480)
{
	AddAudioFarEndListener(&FarEnd);
}

FEchoCanceller::~FEchoCanceller()
{
	RemoveAudioFarEndListener(&FarEnd);
	delete Processor;
}

// The far end arrives in bursts of output periods, on another thread, so how far it runs ahead of
// the near end moves by up to a period from block to block, and with it the delay the processor
// sees. Fed as it arrives, that moving delay cost the canceller up to 8 dB in some runs. So the
// far end is fed paced to the near end instead: up to the smallest lead seen, which every burst
// reaches in time, so the delay stays fixed once that smallest lead has shown. A lead grown past
// MaxSlackMs beyond it (the output stopped and resumed, or runs on a faster clock) re-anchors the
// pacing, since far end held back that long would reach the processor after its echo.
void FEchoCanceller::FeedFarEnd()
{
	constexpr int64 MaxSlackMs = 100;
	const int32 FarRate = FarEnd.GetRate();
	if (!IsProcessingRate(FarRate))
	{
		return;
	}
	const int64 FarFrames = FarRate / 100;
	const int64 Available = FarEnd.GetNumAvailable();
	if (!bAnchored && Available == 0)
	{
		return;
	}
	const int64 Lead = FarFed + Available - NearFrames;
	if (!bAnchored || Lead < MinLead || Lead > MinLead + MaxSlackMs * FarRate / 1000)
	{
		bAnchored = true;
		MinLead = Lead;
	}
	const webrtc::StreamConfig FarConfig(FarRate, 1, false);
	while (FarEnd.GetNumAvailable() >= static_cast<uint32>(FarFrames) && FarFed + FarFrames <= NearFrames + MinLead)
	{
		FarEnd.Pop(FarBlock.data(), static_cast<uint32>(FarFrames));
		FarFed += FarFrames;
		const float* FarIn[1] = {FarBlock.data()};
		float* FarOut[1] = {Scratch.data()};
		Processor->ProcessReverseStream(FarIn, FarConfig, FarConfig, FarOut);
	}
	NearFrames += FarFrames;
}

void FEchoCanceller::ProcessBlock(float* Samples, int32 Frames)
{
	if (Frames != Rate / 100)
	{
		return;
	}
	FeedFarEnd();
	// The far end is handed over as it is rendered, so no part of the delay to its echo is known
	// here. The processor finds an understated delay by itself, but cannot reach back to a far end
	// it has already let go: an overstated one (30 ms and more on the virtual tap's 30 ms echo)
	// leaves the echo almost untouched. Hence the smallest value.
	Processor->set_stream_delay_ms(0);
	std::copy_n(Samples, Frames, Scratch.begin());
	const float* NearIn[1] = {Scratch.data()};
	float* NearOut[1] = {Samples};
	const webrtc::StreamConfig NearConfig(Rate, 1, false);
	Processor->ProcessStream(NearIn, NearConfig, NearConfig, NearOut);
}
