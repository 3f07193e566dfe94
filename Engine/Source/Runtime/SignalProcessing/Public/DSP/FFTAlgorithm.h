// Real-valued FFTs, made by factories that the "SignalProcessing" module publishes in the feature
// registry under "AudioFFTAlgorithmFactory". A user asks for a size and gets the preferred
// algorithm that supports it (FindSupportingFFTFactories, CreateFFTAlgorithm).
//
// Spectrum layout, shared by every algorithm and by the convolution: N + 2 floats, the bins
// k = 0 ... N/2 as interleaved (real, imaginary) pairs, X[k] = sum x[n] e^(-2 pi i k n / N). Bins
// above N/2 are not stored; the inverse takes the spectrum as conjugate-symmetric. The forward
// transform is not scaled, the inverse divides by N, so forward then inverse gives the input back.
//
// An algorithm object uses work arrays of its own: one thread at a time per object. The lookup
// reads the feature registry, which takes no lock: call it on the thread that starts the modules.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Misc/InternedName.h"

#include <memory>

struct FFFTSettings
{
	int32 Log2FFTSize = 10;
	// The caller's arrays start on 16-byte boundaries.
	bool bAlignedArrays = false;
	bool bAllowHardwareAcceleration = false;
};

// How an algorithm scales a direction. Every algorithm here leaves the forward transform unscaled
// and divides the inverse by N.
enum class EFFTScaling : int32
{
	Unscaled = 2,
	DividedByFFTSize = 4,
};

class IFFTAlgorithm
{
public:
	virtual ~IFFTAlgorithm() = default;
	// N.
	virtual int32 GetSize() const = 0;
	virtual EFFTScaling GetForwardScaling() const = 0;
	virtual EFFTScaling GetInverseScaling() const = 0;
	// N real samples in, N + 2 floats out.
	virtual void RealToComplex(const float* In, float* Out) = 0;
	// N + 2 floats in, N real samples out, divided by N.
	virtual void ComplexToReal(const float* In, float* Out) = 0;
	// RealToComplex (ComplexToReal) on each pair in order.
	virtual void RealToComplexBatch(int32 Count, const float* const* Ins, float** Outs);
	virtual void ComplexToRealBatch(int32 Count, const float* const* Ins, float** Outs);
};

class IFFTAlgorithmFactory
{
public:
	virtual ~IFFTAlgorithmFactory() = default;
	virtual FInternedName GetName() const = 0;
	virtual bool UsesHardwareAcceleration() const = 0;
	virtual bool NeedsAlignedArrays() const = 0;
	virtual bool SupportsSettings(const FFFTSettings& Settings) const = 0;
	// A new algorithm owned by the caller; null when the settings are not supported.
	virtual std::unique_ptr<IFFTAlgorithm> CreateAlgorithm(const FFFTSettings& Settings) = 0;
};

// The feature name the factories stand under.
FInternedName GetFFTAlgorithmFactoryFeatureName();
// The name that matches every factory.
FInternedName GetAnyFFTAlgorithmFactoryName();

// The registered factories that can serve Settings (and are named Name, unless Name is
// "AnyAlgorithmFactory"), most preferred first; Warnings on LogSignalProcessing when none exists
// or none has the name.
TArray<IFFTAlgorithmFactory*> FindSupportingFFTFactories(const FFFTSettings& Settings, FInternedName Name);

// An algorithm from the first of those factories that makes one; null with a Warning otherwise.
std::unique_ptr<IFFTAlgorithm> CreateFFTAlgorithm(const FFFTSettings& Settings, FInternedName Name);
