// The plain radix-2 FFT, "OriginalFFT_Deprecated": any power-of-two size from 4 to 2^29, on arrays
// of any alignment. The fallback for sizes the vector FFT does not serve.
#pragma once

#include "Containers/Array.h"
#include "DSP/FFTAlgorithm.h"

class FAudioFFTAlgorithm final : public IFFTAlgorithm
{
public:
	// Log2Size in [2, 29]; the factory checks it.
	explicit FAudioFFTAlgorithm(int32 Log2Size);

	int32 GetSize() const override { return Size; }
	EFFTScaling GetForwardScaling() const override { return EFFTScaling::Unscaled; }
	EFFTScaling GetInverseScaling() const override { return EFFTScaling::DividedByFFTSize; }
	void RealToComplex(const float* In, float* Out) override;
	void ComplexToReal(const float* In, float* Out) override;

private:
	// The decimation-in-time passes over Real and Imag, which hold the input in bit-reversed order.
	void RunPasses();
	int32 ReverseBits(int32 Index) const;

	int32 Log2Size;
	int32 Size;
	int32 NumOutputBins;
	TArray<float> Real;
	TArray<float> Imag;
};

class FAudioFFTAlgorithmFactory final : public IFFTAlgorithmFactory
{
public:
	FInternedName GetName() const override;
	bool UsesHardwareAcceleration() const override { return false; }
	bool NeedsAlignedArrays() const override { return false; }
	bool SupportsSettings(const FFFTSettings& Settings) const override;
	// Null for settings SupportsSettings refuses: a size outside 2^2 to 2^29 would shift out of
	// range or ask for gigabytes.
	std::unique_ptr<IFFTAlgorithm> CreateAlgorithm(const FFFTSettings& Settings) override;
};
