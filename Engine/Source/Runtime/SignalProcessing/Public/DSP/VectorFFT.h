// The vector FFT, "FVectorFFTFactory": sizes 2^5 to 2^17 on 16-byte-aligned arrays, four floats a
// step, or eight where the processor has them (chosen at run time). A real transform of N points
// runs as a complex transform of N/2 points plus a conversion that pairs bin k with bin N/2 - k;
// every table is made at creation, so a transform allocates nothing. An object works in arrays of
// its own: one thread at a time per object.
#pragma once

#include "DSP/AlignedFloatBuffer.h"
#include "DSP/FFTAlgorithm.h"

// Which vector width the complex FFT runs its passes in. Every x86-64 processor has the baseline;
// the wide path is taken only where the processor and the operating system run it.
enum class EVectorFFTPath : uint8
{
	// Four floats a step (SSE2).
	Baseline,
	// Eight floats a step with fused multiply-adds (AVX2 and FMA), for 64 points and more.
	Wide,
};

// Whether this processor, with this operating system, runs the wide path.
bool IsWideVectorFFTSupported();

// What a complex transform reads and works in, as plain values and pointers made at creation, so
// that the passes of each vector width take one form.
struct FVectorFFTPlan
{
	// A radix-4 pass.
	struct FPass
	{
		// The pass's sub-transform length over its radix, and the distance between its points.
		int32 Span = 1;
		int32 Stride = 1;
		// Where its twiddles start in PassTwiddles; -1 when all of them are 1.
		int32 TwiddleOffset = -1;
	};

	int32 Size = 0;
	// Floats a vector holds: 4 on the baseline path, 8 on the wide one.
	int32 Lanes = 4;
	int32 SplitStride = 0;
	int32 NumPasses = 0;
	FPass Passes[8];
	// When log2(M / Lanes) is odd, the stride of the radix-2 pass that ends the M / Lanes-point
	// transforms, which the join does as it loads (saving a sweep over the arrays); else 0.
	int32 JoinFold = 0;
	// Per radix-4 pass and butterfly p: W^p, W^2p, W^3p of the pass's length as (re, im), each value
	// repeated over a vector's lanes on the baseline path and held once on the wide one (which
	// broadcasts it as it loads).
	const float* PassTwiddles = nullptr;
	// Per group of Lanes bins k ... of the M / Lanes-point transforms: e^(-2 pi i l k / M) for
	// l = 1 ... Lanes - 1, a vector of real parts and one of imaginary parts each, one lane per bin.
	const float* JoinTwiddles = nullptr;
	// 2 * SplitStride floats each, on 64-byte boundaries.
	float* WorkA = nullptr;
	float* WorkB = nullptr;
};

// The unscaled forward complex FFT of M points (M a power of two, 16 to 65536).
//
// The M points are split Lanes ways by index modulo Lanes, one sequence per vector lane, so the
// M/Lanes-point transforms of all of them run side by side, one vector operation serving every
// lane; a last radix-Lanes pass across the lanes joins them. The passes keep each vector of complex
// values as its real parts followed by its imaginary parts, and run as self-sorting radix-4 passes
// between two work arrays, so no bit-reversal pass is needed.
class FVectorComplexFFT
{
public:
	// InLog2Size in [4, 16]. The wide path is taken when asked for, the size is 64 or more and the
	// processor runs it; otherwise the baseline one.
	explicit FVectorComplexFFT(int32 InLog2Size, EVectorFFTPath InPath = EVectorFFTPath::Wide);

	int32 GetSize() const { return Plan.Size; }
	EVectorFFTPath GetPath() const { return Path; }
	// In place on 2M interleaved floats (re, im), 16-byte aligned.
	void Transform(float* Data);

	// The split-form interface the real transform is built on: M real parts, a pad of eight, then M
	// imaginary parts, GetSplitStride() floats from the first.
	int32 GetSplitStride() const { return Plan.SplitStride; }
	// The transform of 2M interleaved floats at In (16-byte aligned) in split form, in an array of
	// the object's; point M repeats point 0, so that a pass pairing k with M - k reads past no end.
	const float* TransformToSplit(const float* In);
	// The transform of the split input the caller wrote into GetSplitInput(), interleaved into Out
	// (2M floats, 16-byte aligned), real parts multiplied by ReScale and imaginary ones by ImScale.
	float* GetSplitInput() { return Plan.WorkA; }
	void TransformSplitToInterleaved(float* Out, float ReScale, float ImScale);

private:
	EVectorFFTPath Path = EVectorFFTPath::Baseline;
	FVectorFFTPlan Plan;
	FAlignedFloatBuffer PassTwiddles;
	FAlignedFloatBuffer JoinTwiddles;
	FAlignedFloatBuffer WorkA;
	FAlignedFloatBuffer WorkB;
};

class FVectorRealToComplexFFT final : public IFFTAlgorithm
{
public:
	// Log2Size in [5, 17]; the factory checks it. The path is that of the complex transform inside.
	explicit FVectorRealToComplexFFT(int32 InLog2Size, EVectorFFTPath InPath = EVectorFFTPath::Wide);

	int32 GetSize() const override { return Size; }
	EVectorFFTPath GetPath() const { return Complex.GetPath(); }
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
