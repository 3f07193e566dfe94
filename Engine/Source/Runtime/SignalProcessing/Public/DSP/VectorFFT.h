// The vector FFT, "FVectorFFTFactory": sizes 2^5 to 2^17 on 16-byte-aligned arrays, four floats a
// step. A real transform of N points runs as a complex transform of N/2 points plus a conversion
// that pairs bin k with bin N/2 - k; every table is made at creation, so a transform allocates
// nothing. An object works in arrays of its own: one thread at a time per object.
#pragma once

#include "DSP/AlignedFloatBuffer.h"
#include "DSP/FFTAlgorithm.h"

// The unscaled forward complex FFT of M points (M a power of two, 16 to 65536).
//
// The M points are split four ways by index modulo 4, one sequence per vector lane, so the M/4-point
// transforms of the four run side by side, one vector operation serving all four; a last radix-4
// pass across the lanes joins them. The passes keep each vector of four complex values as its four
// real parts followed by its four imaginary parts, and run as self-sorting radix-4 passes between
// two work arrays, so no bit-reversal pass is needed.
class FVectorComplexFFT
{
public:
	// InLog2Size in [4, 16].
	explicit FVectorComplexFFT(int32 InLog2Size);

	int32 GetSize() const { return Size; }
	// In place on 2M interleaved floats (re, im), 16-byte aligned.
	void Transform(float* Data);

	// The split-form interface the real transform is built on: M real parts, a pad of four, then M
	// imaginary parts, GetSplitStride() floats from the first.
	int32 GetSplitStride() const { return Size + 4; }
	// The transform of 2M interleaved floats at In (16-byte aligned) in split form, in an array of
	// the object's; point M repeats point 0, so that a pass pairing k with M - k reads past no end.
	const float* TransformToSplit(const float* In);
	// The transform of the split input the caller wrote into GetSplitInput(), interleaved into Out
	// (2M floats, 16-byte aligned), real parts multiplied by ReScale and imaginary ones by ImScale.
	float* GetSplitInput() { return WorkA.GetData(); }
	void TransformSplitToInterleaved(float* Out, float ReScale, float ImScale);

private:
	struct FPass
	{
		// Radix 4, or 2 for a last pass when log2(M/4) is odd.
		int32 Radix = 4;
		// The pass's sub-transform length over its radix, and the distance between its points.
		int32 Span = 1;
		int32 Stride = 1;
		// Where its twiddles start in PassTwiddles; -1 when all of them are 1.
		int32 TwiddleOffset = -1;
	};

	// The M/4-point passes, the first reading Source in Layout's form and writing To, the others
	// between To and Spare; the array holding their result.
	template <auto Layout>
	float* RunPasses(const float* Source, float* To, float* Spare);
	template <bool bInterleaved>
	void JoinLanes(const float* Source, float* OutRe, float* OutIm, float* Interleaved, float ReScale, float ImScale) const;

	int32 Size;
	int32 NumPasses = 0;
	FPass Passes[8];
	// Per radix-4 pass and butterfly p: W^p, W^2p, W^3p of the pass's length as (re, im) vectors of
	// four equal lanes.
	FAlignedFloatBuffer PassTwiddles;
	// Per group of four bins k..k+3 of the M/4-point transforms: e^(-2 pi i l k / M) for l = 1, 2, 3,
	// a vector of real parts and one of imaginary parts each, one lane per bin.
	FAlignedFloatBuffer JoinTwiddles;
	// 2M + 8 floats each.
	FAlignedFloatBuffer WorkA;
	FAlignedFloatBuffer WorkB;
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
	// W^k = e^(-2 pi i k / N) for k < N/4, real parts then imaginary ones. With Z the complex
	// transform of the even samples as real parts and the odd ones as imaginary parts, M = N/2,
	//   E = (Z[k] + conj Z[M - k]) / 2,  O = (Z[k] - conj Z[M - k]) / 2i,
	//   X[k] = E + W^k O,  X[M - k] = conj(E - W^k O),
	// and the inverse solves the same two equations for E and O.
	FAlignedFloatBuffer Twiddles;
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
