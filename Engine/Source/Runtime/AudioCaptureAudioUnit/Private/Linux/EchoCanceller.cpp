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

std::unique_ptr<FEchoCanceller> FEchoCanceller::Create(bool bEchoCancellation, bool bGainControl, int32 Rate)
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
	return std::unique_ptr<FEchoCanceller>(new FEchoCanceller(Processor, Rate));
}

FEchoCanceller::FEchoCanceller(webrtc::AudioProcessing* InProcessor, int32 InRate)
	: Processor(InProcessor)
	, Rate(InRate)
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

void FEchoCanceller::ProcessBlock(float* Samples, int32 Frames)
{
	if (Frames != Rate / 100)
	{
		return;
	}
	const int32 FarRate = FarEnd.GetRate();
	if (IsProcessingRate(FarRate))
	{
		const uint32 FarFrames = static_cast<uint32>(FarRate / 100);
		const webrtc::StreamConfig FarConfig(FarRate, 1, false);
		while (FarEnd.GetNumAvailable() >= FarFrames)
		{
			FarEnd.Pop(FarBlock.data(), FarFrames);
			const float* FarIn[1] = {FarBlock.data()};
			float* FarOut[1] = {Scratch.data()};
			Processor->ProcessReverseStream(FarIn, FarConfig, FarConfig, FarOut);
		}
	}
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
