// The vector FFT's wide path: eight floats a step with fused multiply-adds. This source alone is
// compiled for AVX2 and FMA (see the module's CMakeLists.txt) and is entered only after
// IsWideVectorFFTSupported(); it calls no inline function shared with other sources (only the
// width templates, the intrinsics and plain loops), so that no wide copy of one can stand in for
// the baseline's at link time.
#include "DSP/VectorFFTKernel.h"

#include <immintrin.h>

using namespace SignalProcessing;

namespace
{
struct FAvx
{
	using FVector = __m256;
	static constexpr int32 Lanes = 8;
	// A pass twiddle is held once and broadcast as it loads.
	static constexpr int32 TwiddleStride = 1;

	// The callers' arrays are only 16-byte aligned, so every access is an unaligned one (as fast as
	// an aligned one where the address is aligned, as in the work arrays).
	static FVector Load(const float* At) { return _mm256_loadu_ps(At); }
	static void Store(float* At, FVector Value) { _mm256_storeu_ps(At, Value); }
	static FVector LoadTwiddle(const float* At) { return _mm256_broadcast_ss(At); }
	static FVector Splat(float Value) { return _mm256_set1_ps(Value); }
	static FVector Add(FVector A, FVector B) { return _mm256_add_ps(A, B); }
	static FVector Sub(FVector A, FVector B) { return _mm256_sub_ps(A, B); }
	static FVector Mul(FVector A, FVector B) { return _mm256_mul_ps(A, B); }
	// A * B + C and A * B - C.
	static FVector MulAdd(FVector A, FVector B, FVector C) { return _mm256_fmadd_ps(A, B, C); }
	static FVector MulSub(FVector A, FVector B, FVector C) { return _mm256_fmsub_ps(A, B, C); }

	// 16 interleaved floats (re, im ...) into split form: the shuffles work within 128-bit halves,
	// which leaves the 64-bit pairs in the order 0, 2, 1, 3.
	static TComplexVector<FAvx> LoadInterleaved(const float* At)
	{
		const FVector Low = Load(At);
		const FVector High = Load(At + 8);
		const FVector Re = _mm256_shuffle_ps(Low, High, _MM_SHUFFLE(2, 0, 2, 0));
		const FVector Im = _mm256_shuffle_ps(Low, High, _MM_SHUFFLE(3, 1, 3, 1));
		return {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(Re), _MM_SHUFFLE(3, 1, 2, 0))),
			_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(Im), _MM_SHUFFLE(3, 1, 2, 0)))};
	}

	static void StoreInterleaved(float* At, TComplexVector<FAvx> Value)
	{
		const FVector Low = _mm256_unpacklo_ps(Value.Re, Value.Im);
		const FVector High = _mm256_unpackhi_ps(Value.Re, Value.Im);
		Store(At, _mm256_permute2f128_ps(Low, High, 0x20));
		Store(At + 8, _mm256_permute2f128_ps(Low, High, 0x31));
	}

	static void Transpose(FVector (&Rows)[8])
	{
		FVector Pairs[8];
		for (int32 Row = 0; Row < 8; Row += 2)
		{
			Pairs[Row] = _mm256_unpacklo_ps(Rows[Row], Rows[Row + 1]);
			Pairs[Row + 1] = _mm256_unpackhi_ps(Rows[Row], Rows[Row + 1]);
		}
		FVector Quads[8];
		for (int32 Half = 0; Half < 8; Half += 4)
		{
			Quads[Half] = _mm256_shuffle_ps(Pairs[Half], Pairs[Half + 2], _MM_SHUFFLE(1, 0, 1, 0));
			Quads[Half + 1] = _mm256_shuffle_ps(Pairs[Half], Pairs[Half + 2], _MM_SHUFFLE(3, 2, 3, 2));
			Quads[Half + 2] = _mm256_shuffle_ps(Pairs[Half + 1], Pairs[Half + 3], _MM_SHUFFLE(1, 0, 1, 0));
			Quads[Half + 3] = _mm256_shuffle_ps(Pairs[Half + 1], Pairs[Half + 3], _MM_SHUFFLE(3, 2, 3, 2));
		}
		for (int32 Row = 0; Row < 4; ++Row)
		{
			Rows[Row] = _mm256_permute2f128_ps(Quads[Row], Quads[Row + 4], 0x20);
			Rows[Row + 4] = _mm256_permute2f128_ps(Quads[Row], Quads[Row + 4], 0x31);
		}
	}

	// The radix-8 join of the eight lanes' M/8-point transforms F_0 ... F_7, whose bin k is element k:
	//   X[k + j M/8] = sum over l of W_8^(jl) (W_M^(lk) F_l[k]),
	// an eight-point DFT of the twiddled lanes, taken as four-point DFTs E of the even lanes and O of
	// the odd ones: X[k + j M/8] = E_j + W_8^j O_j and X[k + (j + 4) M/8] = E_j - W_8^j O_j. Transposing
	// eight elements puts one lane per bin, so eight bins are joined side by side.
	template <EJoinOutput Output>
	static void Join(
		const FVectorFFTPlan& Plan, const float* Source, float* OutRe, float* OutIm, float* Interleaved, float ReScale, float ImScale)
	{
		const int32 Length = Plan.Size / 8;
		const int32 Fold = Plan.JoinFold;
		const FVector ReScales = Splat(ReScale);
		const FVector ImScales = Splat(ImScale);
		const FVector Diagonal = Splat(0.70710678118654752f);
		for (int32 Group = 0; Group < Length / 8; ++Group)
		{
			FVector Re[8];
			FVector Im[8];
			for (int32 Row = 0; Row < 8; ++Row)
			{
				const TComplexVector<FAvx> Element = LoadJoinElement<FAvx>(Source, Fold, 8 * Group + Row);
				Re[Row] = Element.Re;
				Im[Row] = Element.Im;
			}
			Transpose(Re);
			Transpose(Im);
			const float* W = Plan.JoinTwiddles + 112 * Group;
			TComplexVector<FAvx> Lane[8];
			Lane[0] = {Re[0], Im[0]};
			for (int32 Index = 1; Index < 8; ++Index)
			{
				Lane[Index] = Multiply<FAvx>({Re[Index], Im[Index]}, Load(W + 16 * (Index - 1)), Load(W + 16 * (Index - 1) + 8));
			}
			const TButterfly4<FAvx> E = Butterfly4<FAvx>(Lane[0], Lane[2], Lane[4], Lane[6]);
			const TButterfly4<FAvx> O = Butterfly4<FAvx>(Lane[1], Lane[3], Lane[5], Lane[7]);
			// W_8 = (1 - i) / sqrt 2, W_8^2 = -i, W_8^3 = -(1 + i) / sqrt 2.
			const TComplexVector<FAvx> O1 = {Mul(Add(O.Y1.Re, O.Y1.Im), Diagonal), Mul(Sub(O.Y1.Im, O.Y1.Re), Diagonal)};
			const TComplexVector<FAvx> O2 = {O.Y2.Im, Sub(_mm256_setzero_ps(), O.Y2.Re)};
			const TComplexVector<FAvx> O3 = {
				Mul(Sub(O.Y3.Im, O.Y3.Re), Diagonal), Mul(Sub(_mm256_setzero_ps(), Add(O.Y3.Re, O.Y3.Im)), Diagonal)};
			const TComplexVector<FAvx> Bins[8] = {
				E.Y0 + O.Y0, E.Y1 + O1, E.Y2 + O2, E.Y3 + O3, E.Y0 - O.Y0, E.Y1 - O1, E.Y2 - O2, E.Y3 - O3};
			for (int32 Eighth = 0; Eighth < 8; ++Eighth)
			{
				const int32 Bin = 8 * Group + Eighth * Length;
				if constexpr (Output == EJoinOutput::ScaledInterleaved)
				{
					StoreInterleaved(Interleaved + 2 * Bin, {Mul(Bins[Eighth].Re, ReScales), Mul(Bins[Eighth].Im, ImScales)});
				}
				else if constexpr (Output == EJoinOutput::Interleaved)
				{
					StoreInterleaved(Interleaved + 2 * Bin, Bins[Eighth]);
				}
				else
				{
					Store(OutRe + Bin, Bins[Eighth].Re);
					Store(OutIm + Bin, Bins[Eighth].Im);
				}
			}
		}
	}
};
} // namespace

void SignalProcessing::WideVectorFFT::Transform(const FVectorFFTPlan& Plan, float* Data)
{
	TransformInterleaved<FAvx>(Plan, Data);
}

const float* SignalProcessing::WideVectorFFT::TransformToSplit(const FVectorFFTPlan& Plan, const float* In)
{
	return TransformInterleavedToSplit<FAvx>(Plan, In);
}

void SignalProcessing::WideVectorFFT::TransformSplitToInterleaved(
	const FVectorFFTPlan& Plan, float* Out, float ReScale, float ImScale)
{
	SignalProcessing::TransformSplitToInterleaved<FAvx>(Plan, Out, ReScale, ImScale);
}
