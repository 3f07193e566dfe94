// The engine module "SignalProcessing": owns the FFT and convolution factories and publishes them
// in the feature registry from its start-up to its shut-down, on the thread that starts the
// modules ("AudioMixerCore" loads it).
#pragma once

#include "DSP/AudioFFT.h"
#include "DSP/UniformPartitionConvolution.h"
#include "DSP/VectorFFT.h"
#include "Modules/EngineModule.h"

class FSignalProcessingModule final : public IEngineModule
{
public:
	// Registers the FFT factories under "AudioFFTAlgorithmFactory", original first, then the
	// convolution factory under "AudioConvolutionAlgorithmFactory".
	void OnStartup() override;
	// Unregisters them in the same order.
	void OnShutdown() override;
	bool ReservedQuery() const override { return true; }
	bool UnloadsAtExit() const override { return true; }

private:
	FAudioFFTAlgorithmFactory OriginalFFTFactory;
	FVectorFFTFactory VectorFFTFactory;
	FUniformPartitionConvolutionFactory ConvolutionFactory;
};

// Registers the module's initialiser in place of the core's placeholder (once per process) and
// loads the module; null when loading failed.
IEngineModule* LoadSignalProcessingModule();
