#include "AudioProcessing.h"

#include "RtcLogging.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace LibRtc
{
namespace
{
constexpr int kProcessingRate = 48000;
constexpr size_t kProcessingFrames = 480;

bool RunsAnything(const AudioProcessing::FSettings& Settings)
{
	return Settings.bEchoCancellation || Settings.bGainControl || Settings.bNoiseSuppression;
}

// webrtc-audio-processing on 10 ms blocks of 48 kHz mono, 48 kHz in and out; null when the library
// cannot be started.
std::unique_ptr<webrtc::AudioProcessing> MakeLibraryProcessor()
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
	return Apm;
}

// One choice of processing, built whole on the thread that makes the choice: the library's
// processor with the chosen kinds enabled (enabling one allocates its state).
struct FProcessor
{
	std::unique_ptr<webrtc::AudioProcessing> Apm;
	AudioProcessing::FSettings Settings;
};

FProcessor* MakeProcessor(const AudioProcessing::FSettings& Settings)
{
	std::unique_ptr<webrtc::AudioProcessing> Apm = MakeLibraryProcessor();
	if (!Apm)
	{
		return nullptr;
	}
	Apm->echo_cancellation()->enable_drift_compensation(false);
	Apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
	Apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
	Apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
	Apm->echo_cancellation()->Enable(Settings.bEchoCancellation);
	Apm->gain_control()->Enable(Settings.bGainControl);
	Apm->noise_suppression()->Enable(Settings.bNoiseSuppression);
	return new FProcessor{std::move(Apm), Settings};
}

// The processing in use is handed to the audio threads through one atomic pointer: a change builds
// a new processor on its own thread and publishes it, and each audio thread takes the published
// one at its next block, so a switch never waits for, holds up or allocates on an audio thread. An
// audio thread announces the processor it is using in its side's slot before it uses it (and reads
// the pointer again, so that a change in between is seen); a processor replaced by a change is
// released by that change or a later one once neither slot names it. Each side's frame is taken
// with try_lock, so that a second caller of the same side never waits (its block passes
// unprocessed).
class FWebRtcAudioProcessing final : public AudioProcessing
{
public:
	FWebRtcAudioProcessing(bool bInHasCanceller, TStrongPtr<EchoDetector> InDetector)
		: bHasCanceller(bInHasCanceller)
		, Detector(std::move(InDetector))
	{
		for (webrtc::AudioFrame* Frame : {&CaptureFrame, &RenderFrame})
		{
			Frame->sample_rate_hz_ = kProcessingRate;
			Frame->num_channels_ = 1;
			Frame->samples_per_channel_ = kProcessingFrames;
		}
	}

	~FWebRtcAudioProcessing() override
	{
		// The audio threads are done with the processing when its last holder lets it go.
		delete Published.load();
		for (FProcessor* Old : Replaced)
		{
			delete Old;
		}
	}

	void SetProcessing(const FSettings& Settings) override
	{
		std::lock_guard Lock(ChoiceMutex);
		Asked = Settings;
		PublishChoice();
	}

	void SetEchoCancellation(bool bEnabled) override
	{
		std::lock_guard Lock(ChoiceMutex);
		EchoChoice = bEnabled;
		PublishChoice();
	}

	FSettings GetProcessing() const override
	{
		std::lock_guard Lock(ChoiceMutex);
		return Current;
	}

	bool ProcessCapture(int16* Block) override
	{
		std::unique_lock Lock(CaptureMutex, std::try_to_lock);
		if (!Lock.owns_lock())
		{
			return false;
		}
		FProcessor* Processor = Take(CaptureUsing);
		bool bProcessed = false;
		if (Processor)
		{
			std::copy_n(Block, kProcessingFrames, CaptureFrame.data_);
			CaptureFrame.samples_per_channel_ = kProcessingFrames;
			CaptureFrame.sample_rate_hz_ = kProcessingRate;
			CaptureFrame.num_channels_ = 1;
			// The far end is analysed as it is mixed, just before it is played: no delay to state.
			Processor->Apm->set_stream_delay_ms(0);
			if (Processor->Apm->ProcessStream(&CaptureFrame) == webrtc::AudioProcessing::kNoError)
			{
				std::copy_n(CaptureFrame.data_, kProcessingFrames, Block);
				bProcessed = true;
			}
		}
		CaptureUsing.store(nullptr);
		return bProcessed;
	}

	void ProcessRender(const int16* Block) override
	{
		std::unique_lock Lock(RenderMutex, std::try_to_lock);
		if (!Lock.owns_lock())
		{
			return;
		}
		FProcessor* Processor = Take(RenderUsing);
		if (Processor && Processor->Settings.bEchoCancellation)
		{
			std::copy_n(Block, kProcessingFrames, RenderFrame.data_);
			RenderFrame.samples_per_channel_ = kProcessingFrames;
			RenderFrame.sample_rate_hz_ = kProcessingRate;
			RenderFrame.num_channels_ = 1;
			Processor->Apm->ProcessReverseStream(&RenderFrame);
		}
		RenderUsing.store(nullptr);
	}

private:
	// An audio thread: the published processor, announced in Using first.
	FProcessor* Take(std::atomic<FProcessor*>& Using)
	{
		FProcessor* Processor = Published.load();
		for (;;)
		{
			Using.store(Processor);
			FProcessor* Again = Published.load();
			if (Again == Processor)
			{
				return Processor;
			}
			Processor = Again;
		}
	}

	// Under ChoiceMutex: what the sending track asks, echo cancellation as the owner last chose it
	// (when it did), runs from the audio threads' next blocks.
	void PublishChoice()
	{
		FSettings Next = Asked;
		Next.bEchoCancellation = EchoChoice.value_or(Asked.bEchoCancellation) && bHasCanceller;
		if (Next == Current)
		{
			return;
		}
		Current = Next;
		FProcessor* Made = RunsAnything(Next) ? MakeProcessor(Next) : nullptr;
		if (RunsAnything(Next) && !Made)
		{
			LogMessage::Log(LS_WARNING, "The audio processing could not be rebuilt; the capture goes unprocessed");
		}
		if (FProcessor* Old = Published.exchange(Made))
		{
			Replaced.push_back(Old);
		}
		std::erase_if(Replaced, [this](FProcessor* Old) {
			if (Old == CaptureUsing.load() || Old == RenderUsing.load())
			{
				return false;
			}
			delete Old;
			return true;
		});
	}

	const bool bHasCanceller;
	// Held for the builder's caller; the library has no hook that would call it.
	const TStrongPtr<EchoDetector> Detector;
	// Guards the choice and the processors replaced, never taken by an audio thread.
	mutable std::mutex ChoiceMutex;
	FSettings Asked;
	std::optional<bool> EchoChoice;
	FSettings Current;
	std::vector<FProcessor*> Replaced;
	std::atomic<FProcessor*> Published{nullptr};
	std::atomic<FProcessor*> CaptureUsing{nullptr};
	std::atomic<FProcessor*> RenderUsing{nullptr};
	// Each side's block, under its own lock.
	std::mutex CaptureMutex;
	std::mutex RenderMutex;
	webrtc::AudioFrame CaptureFrame;
	webrtc::AudioFrame RenderFrame;
};
} // namespace

TStrongPtr<AudioProcessing> AudioProcessingBuilder::Create()
{
	if (!MakeLibraryProcessor())
	{
		return nullptr;
	}
	const bool bHasCanceller = dynamic_cast<EchoCanceller3Factory*>(EchoControl.get()) != nullptr;
	return MakeStrong<FWebRtcAudioProcessing>(bHasCanceller, std::move(Detection));
}
} // namespace LibRtc
