#include "AudioProcessing.h"

#include "RtcLogging.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace LibRtc
{
namespace
{
constexpr int kProcessingRate = 48000;
constexpr size_t kProcessingFrames = 480;

// webrtc-audio-processing on 10 ms blocks of 48 kHz mono. The library locks itself between its
// capture and render sides; each side's frame here is taken with try_lock so that a second caller
// of the same side never waits (its block passes unprocessed).
class FWebRtcAudioProcessing final : public AudioProcessing
{
public:
	FWebRtcAudioProcessing(std::unique_ptr<webrtc::AudioProcessing> InApm, bool bInHasCanceller, TStrongPtr<EchoDetector> InDetector)
		: Apm(std::move(InApm))
		, bHasCanceller(bInHasCanceller)
		, Detector(std::move(InDetector))
	{
		for (webrtc::AudioFrame* Frame : {&CaptureFrame, &RenderFrame})
		{
			Frame->sample_rate_hz_ = kProcessingRate;
			Frame->num_channels_ = 1;
			Frame->samples_per_channel_ = kProcessingFrames;
		}
		Apm->echo_cancellation()->enable_drift_compensation(false);
		Apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
		Apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
		Apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
	}

	void SetProcessing(const FSettings& Settings) override
	{
		std::scoped_lock Lock(CaptureMutex, RenderMutex);
		Current = Settings;
		Current.bEchoCancellation = Settings.bEchoCancellation && bHasCanceller;
		Apm->echo_cancellation()->Enable(Current.bEchoCancellation);
		Apm->gain_control()->Enable(Current.bGainControl);
		Apm->noise_suppression()->Enable(Current.bNoiseSuppression);
		bAny.store(Current.bEchoCancellation || Current.bGainControl || Current.bNoiseSuppression);
		bEcho.store(Current.bEchoCancellation);
	}

	FSettings GetProcessing() const override
	{
		std::scoped_lock Lock(CaptureMutex, RenderMutex);
		return Current;
	}

	bool ProcessCapture(int16* Block) override
	{
		std::unique_lock Lock(CaptureMutex, std::try_to_lock);
		if (!Lock.owns_lock() || !bAny.load())
		{
			return false;
		}
		std::copy_n(Block, kProcessingFrames, CaptureFrame.data_);
		CaptureFrame.samples_per_channel_ = kProcessingFrames;
		CaptureFrame.sample_rate_hz_ = kProcessingRate;
		CaptureFrame.num_channels_ = 1;
		// The far end is analysed as it is mixed, just before it is played: no delay to state.
		Apm->set_stream_delay_ms(0);
		if (Apm->ProcessStream(&CaptureFrame) != webrtc::AudioProcessing::kNoError)
		{
			return false;
		}
		std::copy_n(CaptureFrame.data_, kProcessingFrames, Block);
		return true;
	}

	void ProcessRender(const int16* Block) override
	{
		std::unique_lock Lock(RenderMutex, std::try_to_lock);
		if (!Lock.owns_lock() || !bEcho.load())
		{
			return;
		}
		std::copy_n(Block, kProcessingFrames, RenderFrame.data_);
		RenderFrame.samples_per_channel_ = kProcessingFrames;
		RenderFrame.sample_rate_hz_ = kProcessingRate;
		RenderFrame.num_channels_ = 1;
		Apm->ProcessReverseStream(&RenderFrame);
	}

private:
	const std::unique_ptr<webrtc::AudioProcessing> Apm;
	const bool bHasCanceller;
	// Held for the builder's caller; the library has no hook that would call it.
	const TStrongPtr<EchoDetector> Detector;
	mutable std::mutex CaptureMutex;
	mutable std::mutex RenderMutex;
	FSettings Current;
	std::atomic<bool> bAny{false};
	std::atomic<bool> bEcho{false};
	webrtc::AudioFrame CaptureFrame;
	webrtc::AudioFrame RenderFrame;
};
} // namespace

TStrongPtr<AudioProcessing> AudioProcessingBuilder::Create()
{
	webrtc::Config Config;
	// A canceller that finds the echo's delay itself and reaches far enough for a sound server's
	// buffering: the device layer states no delay.
	Config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
	Config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
	std::unique_ptr<webrtc::AudioProcessing> Apm(webrtc::AudioProcessing::Create(Config));
	if (!Apm || Apm->Initialize(kProcessingRate, kProcessingRate, kProcessingRate, webrtc::AudioProcessing::kMono,
					webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono) != webrtc::AudioProcessing::kNoError)
	{
		return nullptr;
	}
	const bool bHasCanceller = dynamic_cast<EchoCanceller3Factory*>(EchoControl.get()) != nullptr;
	return MakeStrong<FWebRtcAudioProcessing>(std::move(Apm), bHasCanceller, std::move(Detection));
}
} // namespace LibRtc
