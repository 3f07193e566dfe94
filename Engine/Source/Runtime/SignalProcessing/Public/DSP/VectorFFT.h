// The vector FFT, "FVectorFFTFactory": sizes 2^5 to 2^17 on 16-byte-aligned arrays, four floats a
// step. A real transform of N points runs as a complex transform of N/2 points plus a conversion
// through precomputed tables; every table is made at creation, so a transform allocates nothing.
#pragma once

#include "Containers/Array.h"
#include "DSP/AlignedFloatBuffer.h"
#include "DSP/FFTAlgorithm.h"

// The unscaled forward complex FFT of M points (M a power of two, at least 4), interleaved
// (re, im), in place on a 16-byte-aligned array of 2M floats.
class FVectorComplexFFT
{
public:
	explicit FVectorComplexFFT(int32 InLog2Size);

	int32 GetSize() const { return Size; }
	void Transform(float* Data) const;

private:
	int32 Log2Size;
	int32 Size;
	// Pairs of complex indices to swap for the bit-reversed input order, each pair once.
	TArray<int32> SwapPairs;
	// Per pass of span h >= 2, from float 4 (h - 2): for each two twiddles e^(-i pi j / h) a vector
	// of their real parts, each twice, then one of their imaginary parts with the signs that
	// MultiplyByTableTwiddle takes.
	FAlignedFloatBuffer Twiddles;
};

class FVectorRealToComplexFFT final : public IFFTAlgorithm
{
public:
	// Log2Size in [5, 17]; the factory checks it.
	explicit FVectorRealToComplexFFT(int32 InLog2Size);

	int32 GetSize() const override { return Size; }
	EFFTScaling GetForwardScaling() const override { return EFFTScaling::Unscaled; }
	EFFTScaling GetInverseScaling() const override { return EFFTScaling::DividedByFFTSize; }
	// Both arrays 16-byte aligned.
	void RealToComplex(const float* In, float* Out) override;
	void ComplexToReal(const float* In, float* Out) override;

private:
	int32 Size;
	FVectorComplexFFT Complex;
	// The conversion between the half-size complex transform Z and the real spectrum X, each table
	// of N floats in MultiplyByTableTwiddle's form:
	//   X[k] = Z[k] (1 - i W^k)/2 + conj(Z[M - k]) (1 + i W^k)/2,  W = e^(-2 pi i / N), M = N/2
	//   Z[k] = X[k] (1 + i W^-k)/2 + conj(X[M - k]) (1 - i W^-k)/2
	FAlignedFloatBuffer ForwardARe;
	FAlignedFloatBuffer ForwardAIm;
	FAlignedFloatBuffer ForwardBRe;
	FAlignedFloatBuffer ForwardBIm;
	FAlignedFloatBuffer InverseARe;
	FAlignedFloatBuffer InverseAIm;
	FAlignedFloatBuffer InverseBRe;
	FAlignedFloatBuffer InverseBIm;
	// The mirrored conjugates conj(Z[M - k]) (conj(X[M - k])), N floats.
	FAlignedFloatBuffer Mirror;
};

class FVectorFFTFactory final : public IFFTAlgorithmFactory
{
public:
	FInternedName GetName() const override;
	bool UsesHardwareAcceleration() const override { return false; }
	bool NeedsAlignedArrays() const override { return true; }
	bool SupportsSettings(const FFFTSettings& Settings) const override;
	std::unique_ptr<IFFTAlgorithm> CreateAlgorithm(const FFFTSettings& Settings) override;
};
