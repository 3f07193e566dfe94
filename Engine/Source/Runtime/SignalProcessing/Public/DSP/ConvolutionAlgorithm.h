// Multi-channel convolution: input i through impulse response k into output o with a gain, per
// block of samples. Algorithms are made by factories that the "SignalProcessing" module publishes
// in the feature registry under "AudioConvolutionAlgorithmFactory".
// An algorithm object is owned by its caller and used by one thread: ProcessBlock and the setters
// between blocks; a changed response or gain applies from the next block. Indices are the
// caller's to keep below the counts of the settings.
#pragma once

#include "CoreTypes.h"
#include "Misc/InternedName.h"

#include <memory>

struct FConvolutionSettings
{
	bool bAllowHardwareAcceleration = false;
	int32 BlockSize = 0;
	int32 NumInputs = 0;
	int32 NumOutputs = 0;
	int32 NumImpulseResponses = 0;
	int32 MaxImpulseLength = 0;
};

class IConvolutionAlgorithm
{
public:
	virtual ~IConvolutionAlgorithm() = default;
	virtual int32 GetBlockSize() const = 0;
	virtual int32 GetNumInputs() const = 0;
	virtual int32 GetNumOutputs() const = 0;
	// One block of GetBlockSize() samples per input in, one per output out.
	virtual void ProcessBlock(const float* const* Inputs, float* const* Outputs) = 0;
	// Drops the inputs' history and the outputs' accumulated tails; responses and gains stay.
	virtual void ResetHistory() = 0;
	virtual int32 GetMaxImpulseLength() const = 0;
	virtual int32 GetNumImpulseResponses() const = 0;
	virtual int32 GetImpulseLength(int32 Index) const = 0;
	// Copies the response; one longer than the maximum is truncated with a Warning.
	virtual void SetImpulseResponse(int32 Index, const float* Samples, int32 NumSamples) = 0;
	// A gain of 0 removes the route.
	virtual void SetGain(int32 Input, int32 Impulse, int32 Output, float Gain) = 0;
	// The stored gain, 0 when none.
	virtual float GetGain(int32 Input, int32 Impulse, int32 Output) const = 0;
};

class IConvolutionAlgorithmFactory
{
public:
	virtual ~IConvolutionAlgorithmFactory() = default;
	virtual FInternedName GetName() const = 0;
	virtual bool UsesHardwareAcceleration() const = 0;
	virtual bool SupportsSettings(const FConvolutionSettings& Settings) const = 0;
	// A new algorithm owned by the caller, or null.
	virtual std::unique_ptr<IConvolutionAlgorithm> CreateAlgorithm(const FConvolutionSettings& Settings) = 0;
};

// The feature name the factories stand under.
FInternedName GetConvolutionAlgorithmFactoryFeatureName();
