// The passes of the vector complex FFT, written once for any vector width. A width is a traits type
// T (FVector, Lanes, TwiddleStride, the arithmetic, interleaved loads and stores, and the join across
// the lanes, Join<Output>) declared in an unnamed namespace of the source that compiles it:
// each width's source is compiled for its own instruction set, so every function here must be a
// template on T, which gives each instantiation internal linkage and keeps the wide instructions
// out of the baseline path.
#pragma once

#include "DSP/VectorFFT.h"

namespace SignalProcessing
{
// Lanes complex values in split form: a vector of real parts and one of imaginary parts.
template <class T>
struct TComplexVector
{
	typename T::FVector Re;
	typename T::FVector Im;
};

template <class T>
inline TComplexVector<T> operator+(TComplexVector<T> A, TComplexVector<T> B)
{
	return {T::Add(A.Re, B.Re), T::Add(A.Im, B.Im)};
}

template <class T>
inline TComplexVector<T> operator-(TComplexVector<T> A, TComplexVector<T> B)
{
	return {T::Sub(A.Re, B.Re), T::Sub(A.Im, B.Im)};
}

template <class T>
inline TComplexVector<T> Multiply(TComplexVector<T> A, typename T::FVector BRe, typename T::FVector BIm)
{
	return {T::MulSub(A.Re, BRe, T::Mul(A.Im, BIm)), T::MulAdd(A.Re, BIm, T::Mul(A.Im, BRe))};
}

// The four outputs of a forward radix-4 butterfly (a four-point DFT), before any twiddle:
// (a + c) + (b + d), (a - c) - i(b - d), (a + c) - (b + d), (a - c) + i(b - d).
template <class T>
struct TButterfly4
{
	TComplexVector<T> Y0, Y1, Y2, Y3;
};

template <class T>
inline TButterfly4<T> Butterfly4(TComplexVector<T> A, TComplexVector<T> B, TComplexVector<T> C, TComplexVector<T> D)
{
	const TComplexVector<T> Apc = A + C;
	const TComplexVector<T> Amc = A - C;
	const TComplexVector<T> Bpd = B + D;
	const TComplexVector<T> Bmd = B - D;
	return {Apc + Bpd, {T::Add(Amc.Re, Bmd.Im), T::Sub(Amc.Im, Bmd.Re)}, Apc - Bpd,
		{T::Sub(Amc.Re, Bmd.Im), T::Add(Amc.Im, Bmd.Re)}};
}

// How the passes find vector (element) e of an array: grouped, as the passes write them, with the
// Lanes real parts at 2 Lanes e and the imaginary parts after them; split, with the real parts at
// Lanes e and the imaginary ones at Lanes e plus the split stride; or interleaved, as a caller's
// 2 Lanes floats at 2 Lanes e. Only a first pass reads the last two, which saves a pass of reordering.
enum class EElementLayout
{
	Grouped,
	Split,
	Interleaved,
};

template <class T, EElementLayout Layout>
inline TComplexVector<T> LoadElement(const float* Base, int32 SplitStride, int32 Element)
{
	if constexpr (Layout == EElementLayout::Grouped)
	{
		const float* At = Base + 2 * T::Lanes * Element;
		return {T::Load(At), T::Load(At + T::Lanes)};
	}
	else if constexpr (Layout == EElementLayout::Split)
	{
		return {T::Load(Base + T::Lanes * Element), T::Load(Base + SplitStride + T::Lanes * Element)};
	}
	else
	{
		return T::LoadInterleaved(Base + 2 * T::Lanes * Element);
	}
}

template <class T>
inline void StoreElement(float* Base, int32 Element, TComplexVector<T> Value)
{
	float* At = Base + 2 * T::Lanes * Element;
	T::Store(At, Value.Re);
	T::Store(At + T::Lanes, Value.Im);
}

// One self-sorting radix-4 pass over elements: for the sub-transform length n = 4 Span, stride s,
// butterfly p and offset q < s,
//   y[q + s (4p + j)] = W_n^(jp) * (butterfly j of x[q + s p], x[q + s (p + Span)], ...).
template <class T, EElementLayout Layout, bool bTwiddled>
void Radix4Pass(const float* X, int32 SplitStride, float* Y, int32 Span, int32 Stride, const float* Twiddles)
{
	const int32 Quarter = Stride * Span;
	for (int32 P = 0; P < Span; ++P)
	{
		typename T::FVector W[6];
		if constexpr (bTwiddled)
		{
			for (int32 Index = 0; Index < 6; ++Index)
			{
				W[Index] = T::LoadTwiddle(Twiddles + T::TwiddleStride * (6 * P + Index));
			}
		}
		const int32 InBase = Stride * P;
		const int32 OutBase = 4 * Stride * P;
		for (int32 Q = 0; Q < Stride; ++Q)
		{
			const int32 In = InBase + Q;
			const TButterfly4<T> Out = Butterfly4<T>(LoadElement<T, Layout>(X, SplitStride, In),
				LoadElement<T, Layout>(X, SplitStride, In + Quarter), LoadElement<T, Layout>(X, SplitStride, In + 2 * Quarter),
				LoadElement<T, Layout>(X, SplitStride, In + 3 * Quarter));
			const int32 At = OutBase + Q;
			StoreElement<T>(Y, At, Out.Y0);
			if constexpr (bTwiddled)
			{
				StoreElement<T>(Y, At + Stride, Multiply<T>(Out.Y1, W[0], W[1]));
				StoreElement<T>(Y, At + 2 * Stride, Multiply<T>(Out.Y2, W[2], W[3]));
				StoreElement<T>(Y, At + 3 * Stride, Multiply<T>(Out.Y3, W[4], W[5]));
			}
			else
			{
				StoreElement<T>(Y, At + Stride, Out.Y1);
				StoreElement<T>(Y, At + 2 * Stride, Out.Y2);
				StoreElement<T>(Y, At + 3 * Stride, Out.Y3);
			}
		}
	}
}

// Element e of the passes' result with the plan's folded radix-2 pass of stride Fold (none when 0):
// x[e] + x[e + Fold] below Fold, x[e - Fold] - x[e] from it.
template <class T>
inline TComplexVector<T> LoadJoinElement(const float* Source, int32 Fold, int32 Element)
{
	if (Fold == 0)
	{
		return LoadElement<T, EElementLayout::Grouped>(Source, 0, Element);
	}
	const bool bSum = Element < Fold;
	const int32 First = bSum ? Element : Element - Fold;
	const TComplexVector<T> A = LoadElement<T, EElementLayout::Grouped>(Source, 0, First);
	const TComplexVector<T> B = LoadElement<T, EElementLayout::Grouped>(Source, 0, First + Fold);
	return bSum ? A + B : A - B;
}

// Where a join writes the transform: split into the real and the imaginary arrays, interleaved into
// the caller's array as it is, or interleaved with the real parts and the imaginary ones scaled.
enum class EJoinOutput
{
	Split,
	Interleaved,
	ScaledInterleaved,
};

// The radix-4 passes of the M / Lanes-point transforms (a last radix-2 one is the join's): the
// first reads Source in Layout's form and writes To, the others run between To and Spare. Returns
// the array holding their result.
template <class T, EElementLayout Layout>
float* RunPasses(const FVectorFFTPlan& Plan, const float* Source, float* To, float* Spare)
{
	const FVectorFFTPlan::FPass& First = Plan.Passes[0];
	const int32 Split = Plan.SplitStride;
	if (First.TwiddleOffset >= 0)
	{
		Radix4Pass<T, Layout, true>(Source, Split, To, First.Span, First.Stride, Plan.PassTwiddles + First.TwiddleOffset);
	}
	else
	{
		Radix4Pass<T, Layout, false>(Source, Split, To, First.Span, First.Stride, nullptr);
	}
	float* From = To;
	To = Spare;
	for (int32 Index = 1; Index < Plan.NumPasses; ++Index)
	{
		const FVectorFFTPlan::FPass& Pass = Plan.Passes[Index];
		if (Pass.TwiddleOffset >= 0)
		{
			Radix4Pass<T, EElementLayout::Grouped, true>(
				From, Split, To, Pass.Span, Pass.Stride, Plan.PassTwiddles + Pass.TwiddleOffset);
		}
		else
		{
			Radix4Pass<T, EElementLayout::Grouped, false>(From, Split, To, Pass.Span, Pass.Stride, nullptr);
		}
		float* const Done = To;
		To = From;
		From = Done;
	}
	return From;
}

// The three transforms of FVectorComplexFFT in width T.
template <class T>
void TransformInterleaved(const FVectorFFTPlan& Plan, float* Data)
{
	T::template Join<EJoinOutput::Interleaved>(
		Plan, RunPasses<T, EElementLayout::Interleaved>(Plan, Data, Plan.WorkA, Plan.WorkB), nullptr, nullptr, Data, 1.0f, 1.0f);
}

template <class T>
const float* TransformInterleavedToSplit(const FVectorFFTPlan& Plan, const float* In)
{
	const float* Result = RunPasses<T, EElementLayout::Interleaved>(Plan, In, Plan.WorkA, Plan.WorkB);
	float* Out = Result == Plan.WorkA ? Plan.WorkB : Plan.WorkA;
	float* OutIm = Out + Plan.SplitStride;
	T::template Join<EJoinOutput::Split>(Plan, Result, Out, OutIm, nullptr, 1.0f, 1.0f);
	Out[Plan.Size] = Out[0];
	OutIm[Plan.Size] = OutIm[0];
	return Out;
}

template <class T>
void TransformSplitToInterleaved(const FVectorFFTPlan& Plan, float* Out, float ReScale, float ImScale)
{
	T::template Join<EJoinOutput::ScaledInterleaved>(Plan,
		RunPasses<T, EElementLayout::Split>(Plan, Plan.WorkA, Plan.WorkB, Plan.WorkA), nullptr, nullptr, Out, ReScale, ImScale);
}

// The wide path's transforms, compiled for AVX2 and FMA: called only where IsWideVectorFFTSupported().
namespace WideVectorFFT
{
void Transform(const FVectorFFTPlan& Plan, float* Data);
const float* TransformToSplit(const FVectorFFTPlan& Plan, const float* In);
void TransformSplitToInterleaved(const FVectorFFTPlan& Plan, float* Out, float ReScale, float ImScale);
} // namespace WideVectorFFT
} // namespace SignalProcessing
