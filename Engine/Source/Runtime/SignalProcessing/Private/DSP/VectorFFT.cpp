#include "DSP/VectorFFT.h"

#include "DSP/FloatVector.h"

#include <cmath>
#include <utility>

using namespace SignalProcessing;

namespace
{
constexpr double Pi = 3.14159265358979323846;

inline FFloat4 Reverse4(FFloat4 Value) { return _mm_shuffle_ps(Value, Value, _MM_SHUFFLE(0, 1, 2, 3)); }

inline void StoreInterleavedUnaligned(float* Out, FComplex4 Value)
{
	_mm_storeu_ps(Out, _mm_unpacklo_ps(Value.Re, Value.Im));
	_mm_storeu_ps(Out + 4, _mm_unpackhi_ps(Value.Re, Value.Im));
}

// The four outputs of a forward radix-4 butterfly, before any twiddle:
// (a + c) + (b + d), (a - c) - i(b - d), (a + c) - (b + d), (a - c) + i(b - d).
struct FButterfly4
{
	FComplex4 Y0, Y1, Y2, Y3;
};

inline FButterfly4 Butterfly4(FComplex4 A, FComplex4 B, FComplex4 C, FComplex4 D)
{
	const FComplex4 Apc = A + C;
	const FComplex4 Amc = A - C;
	const FComplex4 Bpd = B + D;
	const FComplex4 Bmd = B - D;
	return {Apc + Bpd, {_mm_add_ps(Amc.Re, Bmd.Im), _mm_sub_ps(Amc.Im, Bmd.Re)}, Apc - Bpd,
		{_mm_sub_ps(Amc.Re, Bmd.Im), _mm_add_ps(Amc.Im, Bmd.Re)}};
}

// How the passes find vector (element) e of an array: grouped, as the passes write them, with the
// four real parts at 8e and the four imaginary parts after them; split, with the real parts at 4e
// and the imaginary ones at 4e plus the split stride; or interleaved, as a caller's eight floats at
// 8e. Only a first pass reads the last two, which saves a pass of reordering.
enum class EElementLayout
{
	Grouped,
	Split,
	Interleaved,
};

template <EElementLayout Layout>
inline FComplex4 LoadElement(const float* Base, int32 SplitStride, int32 Element)
{
	if constexpr (Layout == EElementLayout::Grouped)
	{
		return LoadGrouped(Base + 8 * Element);
	}
	else if constexpr (Layout == EElementLayout::Split)
	{
		return {Load4(Base + 4 * Element), Load4(Base + SplitStride + 4 * Element)};
	}
	else
	{
		return Deinterleave(Load4(Base + 8 * Element), Load4(Base + 8 * Element + 4));
	}
}

inline void StoreElement(float* Base, int32 Element, FComplex4 Value) { StoreGrouped(Base + 8 * Element, Value); }

// One self-sorting radix-4 pass over elements (four lanes each): for the sub-transform length
// n = 4 Span, stride s, butterfly p and offset q < s,
//   y[q + s (4p + j)] = W_n^(jp) * (butterfly j of x[q + s p], x[q + s (p + Span)], ...).
template <EElementLayout Layout, bool bTwiddled>
void Radix4Pass(const float* X, int32 SplitStride, float* Y, int32 Span, int32 Stride, const float* Twiddles)
{
	const int32 Quarter = Stride * Span;
	for (int32 P = 0; P < Span; ++P)
	{
		FFloat4 W[6];
		if constexpr (bTwiddled)
		{
			for (int32 Index = 0; Index < 6; ++Index)
			{
				W[Index] = Load4(Twiddles + 24 * P + 4 * Index);
			}
		}
		const int32 InBase = Stride * P;
		const int32 OutBase = 4 * Stride * P;
		for (int32 Q = 0; Q < Stride; ++Q)
		{
			const int32 In = InBase + Q;
			const FButterfly4 Out = Butterfly4(LoadElement<Layout>(X, SplitStride, In),
				LoadElement<Layout>(X, SplitStride, In + Quarter), LoadElement<Layout>(X, SplitStride, In + 2 * Quarter),
				LoadElement<Layout>(X, SplitStride, In + 3 * Quarter));
			const int32 At = OutBase + Q;
			StoreElement(Y, At, Out.Y0);
			if constexpr (bTwiddled)
			{
				StoreElement(Y, At + Stride, Multiply(Out.Y1, W[0], W[1]));
				StoreElement(Y, At + 2 * Stride, Multiply(Out.Y2, W[2], W[3]));
				StoreElement(Y, At + 3 * Stride, Multiply(Out.Y3, W[4], W[5]));
			}
			else
			{
				StoreElement(Y, At + Stride, Out.Y1);
				StoreElement(Y, At + 2 * Stride, Out.Y2);
				StoreElement(Y, At + 3 * Stride, Out.Y3);
			}
		}
	}
}

// The last pass of an odd power of two: y[q] = x[q] + x[q + s], y[q + s] = x[q] - x[q + s].
void Radix2Pass(const float* X, float* Y, int32 Stride)
{
	for (int32 Q = 0; Q < Stride; ++Q)
	{
		const FComplex4 A = LoadElement<EElementLayout::Grouped>(X, 0, Q);
		const FComplex4 B = LoadElement<EElementLayout::Grouped>(X, 0, Q + Stride);
		StoreElement(Y, Q, A + B);
		StoreElement(Y, Q + Stride, A - B);
	}
}

void StoreSplat(float* Table, double Value)
{
	for (int32 Lane = 0; Lane < 4; ++Lane)
	{
		Table[Lane] = static_cast<float>(Value);
	}
}
} // namespace

FVectorComplexFFT::FVectorComplexFFT(int32 InLog2Size)
	: Size(1 << InLog2Size)
	, WorkA(2 * ((1 << InLog2Size) + 4))
	, WorkB(2 * ((1 << InLog2Size) + 4))
{
	// The passes of the M/4-point transform: radix 4 while four or more points remain, then one
	// radix-2 pass for the odd power.
	const int32 Length = Size / 4;
	int32 TwiddleFloats = 0;
	for (int32 Remaining = Length, Stride = 1; Remaining > 1; ++NumPasses)
	{
		FPass& Pass = Passes[NumPasses];
		Pass.Stride = Stride;
		if (Remaining >= 4)
		{
			Pass.Span = Remaining / 4;
			if (Pass.Span > 1)
			{
				Pass.TwiddleOffset = TwiddleFloats;
				TwiddleFloats += 24 * Pass.Span;
			}
			Remaining /= 4;
			Stride *= 4;
		}
		else
		{
			Pass.Radix = 2;
			Remaining = 1;
		}
	}
	PassTwiddles.SetNumZeroed(TwiddleFloats);
	for (int32 Index = 0; Index < NumPasses; ++Index)
	{
		const FPass& Pass = Passes[Index];
		if (Pass.TwiddleOffset < 0)
		{
			continue;
		}
		for (int32 P = 0; P < Pass.Span; ++P)
		{
			float* Entry = PassTwiddles.GetData() + Pass.TwiddleOffset + 24 * P;
			for (int32 Power = 1; Power <= 3; ++Power)
			{
				const double Angle = -2.0 * Pi * Power * P / (4.0 * Pass.Span);
				StoreSplat(Entry + 8 * (Power - 1), std::cos(Angle));
				StoreSplat(Entry + 8 * (Power - 1) + 4, std::sin(Angle));
			}
		}
	}

	JoinTwiddles.SetNumZeroed(6 * Length);
	for (int32 Group = 0; Group < Length / 4; ++Group)
	{
		float* Entry = JoinTwiddles.GetData() + 24 * Group;
		for (int32 Power = 1; Power <= 3; ++Power)
		{
			for (int32 Lane = 0; Lane < 4; ++Lane)
			{
				const double Angle = -2.0 * Pi * Power * (4 * Group + Lane) / Size;
				Entry[8 * (Power - 1) + Lane] = static_cast<float>(std::cos(Angle));
				Entry[8 * (Power - 1) + 4 + Lane] = static_cast<float>(std::sin(Angle));
			}
		}
	}
}

template <auto Layout>
float* FVectorComplexFFT::RunPasses(const float* Source, float* To, float* Spare)
{
	// The first pass is radix 4: a radix-2 pass only ever follows radix-4 ones.
	const FPass& First = Passes[0];
	const int32 Split = GetSplitStride();
	if (First.TwiddleOffset >= 0)
	{
		Radix4Pass<Layout, true>(Source, Split, To, First.Span, First.Stride, PassTwiddles.GetData() + First.TwiddleOffset);
	}
	else
	{
		Radix4Pass<Layout, false>(Source, Split, To, First.Span, First.Stride, nullptr);
	}
	float* From = To;
	To = Spare;
	for (int32 Index = 1; Index < NumPasses; ++Index)
	{
		const FPass& Pass = Passes[Index];
		if (Pass.Radix == 2)
		{
			Radix2Pass(From, To, Pass.Stride);
		}
		else if (Pass.TwiddleOffset >= 0)
		{
			Radix4Pass<EElementLayout::Grouped, true>(
				From, Split, To, Pass.Span, Pass.Stride, PassTwiddles.GetData() + Pass.TwiddleOffset);
		}
		else
		{
			Radix4Pass<EElementLayout::Grouped, false>(From, Split, To, Pass.Span, Pass.Stride, nullptr);
		}
		std::swap(From, To);
	}
	return From;
}

template <bool bInterleaved>
void FVectorComplexFFT::JoinLanes(
	const float* Source, float* OutRe, float* OutIm, float* Interleaved, float ReScale, float ImScale) const
{
	// Element k of the source holds bin k of the four lanes' transforms F_0 ... F_3, and
	//   X[k + j M/4] = sum over l of W_M^(lk) (-i)^(jl) F_l[k].
	// Transposing four vectors puts one lane per bin, so the joins of four bins run side by side.
	const int32 Length = Size / 4;
	const FFloat4 ReScales = Splat4(ReScale);
	const FFloat4 ImScales = Splat4(ImScale);
	for (int32 Group = 0; Group < Length / 4; ++Group)
	{
		const float* In = Source + 32 * Group;
		FFloat4 Re0 = Load4(In), Re1 = Load4(In + 8), Re2 = Load4(In + 16), Re3 = Load4(In + 24);
		FFloat4 Im0 = Load4(In + 4), Im1 = Load4(In + 12), Im2 = Load4(In + 20), Im3 = Load4(In + 28);
		_MM_TRANSPOSE4_PS(Re0, Re1, Re2, Re3);
		_MM_TRANSPOSE4_PS(Im0, Im1, Im2, Im3);
		const float* W = JoinTwiddles.GetData() + 24 * Group;
		const FButterfly4 Out = Butterfly4({Re0, Im0}, Multiply({Re1, Im1}, Load4(W), Load4(W + 4)),
			Multiply({Re2, Im2}, Load4(W + 8), Load4(W + 12)), Multiply({Re3, Im3}, Load4(W + 16), Load4(W + 20)));
		const FComplex4 Bins[4] = {Out.Y0, Out.Y1, Out.Y2, Out.Y3};
		for (int32 Quarter = 0; Quarter < 4; ++Quarter)
		{
			const int32 Bin = 4 * Group + Quarter * Length;
			if constexpr (bInterleaved)
			{
				StoreInterleaved(Interleaved + 2 * Bin,
					{_mm_mul_ps(Bins[Quarter].Re, ReScales), _mm_mul_ps(Bins[Quarter].Im, ImScales)});
			}
			else
			{
				Store(OutRe, OutIm, Bin, Bins[Quarter]);
			}
		}
	}
}

const float* FVectorComplexFFT::TransformToSplit(const float* In)
{
	const float* Result = RunPasses<EElementLayout::Interleaved>(In, WorkA.GetData(), WorkB.GetData());
	float* Out = Result == WorkA.GetData() ? WorkB.GetData() : WorkA.GetData();
	float* OutIm = Out + GetSplitStride();
	JoinLanes<false>(Result, Out, OutIm, nullptr, 1.0f, 1.0f);
	Out[Size] = Out[0];
	OutIm[Size] = OutIm[0];
	return Out;
}

void FVectorComplexFFT::TransformSplitToInterleaved(float* Out, float ReScale, float ImScale)
{
	JoinLanes<true>(RunPasses<EElementLayout::Split>(WorkA.GetData(), WorkB.GetData(), WorkA.GetData()), nullptr, nullptr,
		Out, ReScale, ImScale);
}

void FVectorComplexFFT::Transform(float* Data)
{
	JoinLanes<true>(RunPasses<EElementLayout::Interleaved>(Data, WorkA.GetData(), WorkB.GetData()), nullptr, nullptr, Data,
		1.0f, 1.0f);
}

FVectorRealToComplexFFT::FVectorRealToComplexFFT(int32 InLog2Size)
	: Size(1 << InLog2Size)
	, Complex(InLog2Size - 1)
	, Twiddles(1 << (InLog2Size - 1))
{
	const int32 Quarter = Size / 4;
	for (int32 Bin = 0; Bin < Quarter; ++Bin)
	{
		const double Angle = -2.0 * Pi * Bin / Size;
		Twiddles[Bin] = static_cast<float>(std::cos(Angle));
		Twiddles[Quarter + Bin] = static_cast<float>(std::sin(Angle));
	}
}

void FVectorRealToComplexFFT::RealToComplex(const float* In, float* Out)
{
	// The even samples as real parts and the odd ones as imaginary parts are the input's own
	// interleaved layout.
	const int32 Half = Size / 2;
	const int32 Quarter = Size / 4;
	const float* ZRe = Complex.TransformToSplit(In);
	const float* ZIm = ZRe + Complex.GetSplitStride();
	const float* TwRe = Twiddles.GetData();
	const float* TwIm = TwRe + Quarter;
	const FFloat4 OneHalf = Splat4(0.5f);
	// Bins k..k+3 with Half - k ... Half - k - 3; Z[Half] repeats Z[0], so k = 0 yields bins 0 and N/2.
	for (int32 Bin = 0; Bin < Quarter; Bin += 4)
	{
		const FComplex4 Front = Load(ZRe, ZIm, Bin);
		const FComplex4 Back = {Reverse4(_mm_loadu_ps(ZRe + Half - Bin - 3)), Reverse4(_mm_loadu_ps(ZIm + Half - Bin - 3))};
		const FComplex4 Even = {
			_mm_mul_ps(OneHalf, _mm_add_ps(Front.Re, Back.Re)), _mm_mul_ps(OneHalf, _mm_sub_ps(Front.Im, Back.Im))};
		const FFloat4 DRe = _mm_mul_ps(OneHalf, _mm_sub_ps(Front.Re, Back.Re));
		const FFloat4 DIm = _mm_mul_ps(OneHalf, _mm_add_ps(Front.Im, Back.Im));
		// W^k O with O = D / i.
		const FFloat4 WRe = Load4(TwRe + Bin);
		const FFloat4 WIm = Load4(TwIm + Bin);
		const FComplex4 Odd = {
			_mm_add_ps(_mm_mul_ps(WRe, DIm), _mm_mul_ps(WIm, DRe)), _mm_sub_ps(_mm_mul_ps(WIm, DIm), _mm_mul_ps(WRe, DRe))};
		StoreInterleaved(Out + 2 * Bin, Even + Odd);
		const FComplex4 Mirrored = {_mm_sub_ps(Even.Re, Odd.Re), _mm_sub_ps(Odd.Im, Even.Im)};
		StoreInterleavedUnaligned(Out + 2 * (Half - Bin - 3), {Reverse4(Mirrored.Re), Reverse4(Mirrored.Im)});
	}
	// Bin N/4 is its own partner: conj Z[N/4].
	Out[Half] = ZRe[Quarter];
	Out[Half + 1] = -ZIm[Quarter];
}

void FVectorRealToComplexFFT::ComplexToReal(const float* In, float* Out)
{
	// The conjugate of Z goes through the forward transform; conjugated again and divided by N/2 it
	// is the interleaved output.
	const int32 Half = Size / 2;
	const int32 Quarter = Size / 4;
	float* Re = Complex.GetSplitInput();
	float* Im = Re + Complex.GetSplitStride();
	const float* TwRe = Twiddles.GetData();
	const float* TwIm = TwRe + Quarter;
	const FFloat4 OneHalf = Splat4(0.5f);
	for (int32 Bin = 0; Bin < Quarter; Bin += 4)
	{
		const FComplex4 Front = Deinterleave(Load4(In + 2 * Bin), Load4(In + 2 * Bin + 4));
		const float* Mirror = In + 2 * (Half - Bin - 3);
		const FComplex4 Reversed = Deinterleave(_mm_loadu_ps(Mirror), _mm_loadu_ps(Mirror + 4));
		const FComplex4 Back = {Reverse4(Reversed.Re), Reverse4(Reversed.Im)};
		const FFloat4 ERe = _mm_mul_ps(OneHalf, _mm_add_ps(Front.Re, Back.Re));
		const FFloat4 EIm = _mm_mul_ps(OneHalf, _mm_sub_ps(Front.Im, Back.Im));
		// G = W^k O, so O = G conj(W^k).
		const FFloat4 GRe = _mm_mul_ps(OneHalf, _mm_sub_ps(Front.Re, Back.Re));
		const FFloat4 GIm = _mm_mul_ps(OneHalf, _mm_add_ps(Front.Im, Back.Im));
		const FFloat4 WRe = Load4(TwRe + Bin);
		const FFloat4 WIm = Load4(TwIm + Bin);
		const FFloat4 ORe = _mm_add_ps(_mm_mul_ps(GRe, WRe), _mm_mul_ps(GIm, WIm));
		const FFloat4 OIm = _mm_sub_ps(_mm_mul_ps(GIm, WRe), _mm_mul_ps(GRe, WIm));
		// conj Z[k] = conj(E + i O) and conj Z[N/2 - k] = E - i O.
		Store4(Re + Bin, _mm_sub_ps(ERe, OIm));
		Store4(Im + Bin, _mm_sub_ps(_mm_setzero_ps(), _mm_add_ps(EIm, ORe)));
		_mm_storeu_ps(Re + Half - Bin - 3, Reverse4(_mm_add_ps(ERe, OIm)));
		_mm_storeu_ps(Im + Half - Bin - 3, Reverse4(_mm_sub_ps(EIm, ORe)));
	}
	// Bins 0 and N/2 are taken as real (the spectrum of a real signal), and bin N/4 is its own
	// partner.
	Re[0] = 0.5f * (In[0] + In[Half * 2]);
	Im[0] = -0.5f * (In[0] - In[Half * 2]);
	Re[Quarter] = In[2 * Quarter];
	Im[Quarter] = In[2 * Quarter + 1];
	const float Scale = 1.0f / static_cast<float>(Half);
	Complex.TransformSplitToInterleaved(Out, Scale, -Scale);
}

FInternedName FVectorFFTFactory::GetName() const
{
	static const FInternedName Name = FInternedName::FromAnsi("FVectorFFTFactory");
	return Name;
}

bool FVectorFFTFactory::SupportsSettings(const FFFTSettings& Settings) const
{
	return Settings.Log2FFTSize >= 5 && Settings.Log2FFTSize <= 17 && Settings.bAlignedArrays;
}

std::unique_ptr<IFFTAlgorithm> FVectorFFTFactory::CreateAlgorithm(const FFFTSettings& Settings)
{
	if (!SupportsSettings(Settings))
	{
		return nullptr;
	}
	return std::make_unique<FVectorRealToComplexFFT>(Settings.Log2FFTSize);
}
