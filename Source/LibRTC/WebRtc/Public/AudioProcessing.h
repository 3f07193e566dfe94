// The audio processing a factory's voice engine runs on the local capture: echo cancellation with
// the playout mix as its far end, gain control and noise suppression, each switched on per local
// track as its source's options ask and the device module does not do itself. Built once through
// AudioProcessingBuilder and handed to the factory in PeerConnectionFactoryDependencies.
//
// The canceller is webrtc-audio-processing's (0.3, the one Debian carries): EchoCanceller3Factory
// selects it, there is no third-generation canceller behind it. An EchoDetector given to the
// builder is held and never called (that library has no hook for one).
//
// Threads: ProcessCapture on the capture thread, ProcessRender on the render thread, SetProcessing
// and SetEchoCancellation on any other; none of them waits for another caller (a direction already
// in use passes the block unprocessed). A change builds the new processing on its caller's thread
// and takes effect from each audio thread's next block: the audio threads never allocate for it
// and nothing restarts. Ownership: TStrongPtr.
#pragma once

#include "CoreTypes.h"
#include "Templates/StrongPtr.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace LibRtc
{
class EchoDetector
{
public:
	struct Metrics
	{
		std::optional<double> echo_likelihood;
		std::optional<double> echo_likelihood_recent_max;
	};
	virtual ~EchoDetector() = default;
	virtual void Initialize(int CaptureSampleRateHz, int NumCaptureChannels, int RenderSampleRateHz, int NumRenderChannels) = 0;
	virtual void AnalyzeRenderAudio(const float* Samples, size_t Count) = 0;
	virtual void AnalyzeCaptureAudio(const float* Samples, size_t Count) = 0;
	virtual Metrics GetMetrics() const = 0;
};

// Which echo canceller the processing runs when a track asks for echo cancellation.
class EchoControlFactory
{
public:
	virtual ~EchoControlFactory() = default;
};

// Stands for the third-generation canceller's factory with its default configuration; selects
// webrtc-audio-processing's canceller (not the third generation).
class EchoCanceller3Factory final : public EchoControlFactory
{
};

class AudioProcessing
{
public:
	// What runs on the capture; all off until a sending track asks.
	struct FSettings
	{
		bool bEchoCancellation = false;
		bool bGainControl = false;
		bool bNoiseSuppression = false;

		bool operator==(const FSettings& Other) const = default;
	};

	virtual ~AudioProcessing() = default;
	// What the sending track asks. Echo cancellation is taken only with a canceller
	// (EchoControlFactory) given to the builder.
	virtual void SetProcessing(const FSettings& Settings) = 0;
	// The owner's switch of echo cancellation during a call: from now on it holds over what the
	// sending track asks, also for a track that starts sending later.
	virtual void SetEchoCancellation(bool bEnabled) = 0;
	// What runs.
	virtual FSettings GetProcessing() const = 0;
	// One 10 ms block of 48 kHz mono, processed in place; false when it was left as it was.
	virtual bool ProcessCapture(int16* Block) = 0;
	// One 10 ms block of 48 kHz mono of what is played: the canceller's far end.
	virtual void ProcessRender(const int16* Block) = 0;
};

class AudioProcessingBuilder
{
public:
	AudioProcessingBuilder& SetEchoDetector(TStrongPtr<EchoDetector> Detector)
	{
		Detection = std::move(Detector);
		return *this;
	}
	AudioProcessingBuilder& SetEchoControlFactory(std::unique_ptr<EchoControlFactory> Factory)
	{
		EchoControl = std::move(Factory);
		return *this;
	}
	// Null when the processing library cannot be started.
	TStrongPtr<AudioProcessing> Create();

private:
	TStrongPtr<EchoDetector> Detection;
	std::unique_ptr<EchoControlFactory> EchoControl;
};
} // namespace LibRtc
