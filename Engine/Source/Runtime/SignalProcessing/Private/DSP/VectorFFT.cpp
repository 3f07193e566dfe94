#include "DSP/VectorFFT.h"

#include "DSP/FloatVector.h"
#include "DSP/VectorFFTKernel.h"

#include <cmath>
#include <cstdint>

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

// The baseline width: four floats, SSE2 only, every array access aligned.
struct FSse
{
	using FVector = FFloat4;
	static constexpr int32 Lanes = 4;
	// A pass twiddle is held repeated over the four lanes: a plain load is cheaper here than a
	// load and a shuffle.
	static constexpr int32 TwiddleStride = 4;

	static FVector Load(const float* At) { return Load4(At); }
	static void Store(float* At, FVector Value) { Store4(At, Value); }
	static FVector LoadTwiddle(const float* At) { return Load4(At); }
	static FVector Add(FVector A, FVector B) { return _mm_add_ps(A, B); }
	static FVector Sub(FVector A, FVector B) { return _mm_sub_ps(A, B); }
	static FVector Mul(FVector A, FVector B) { return _mm_mul_ps(A, B); }
	// A * B + C and A * B - C, rounded twice.
	static FVector MulAdd(FVector A, FVector B, FVector C) { return _mm_add_ps(_mm_mul_ps(A, B), C); }
	static FVector MulSub(FVector A, FVector B, FVector C) { return _mm_sub_ps(_mm_mul_ps(A, B), C); }

	static TComplexVector<FSse> LoadInterleaved(const float* At)
	{
		const FComplex4 Value = Deinterleave(Load4(At), Load4(At + 4));
		return {Value.Re, Value.Im};
	}

	// Element k of the source holds bin k of the four lanes' transforms F_0 ... F_3, and
	//   X[k + j M/4] = sum over l of W_M^(lk) (-i)^(jl) F_l[k].
	// Transposing four vectors puts one lane per bin, so the joins of four bins run side by side.
	template <EJoinOutput Output>
	static void Join(
		const FVectorFFTPlan& Plan, const float* Source, float* OutRe, float* OutIm, float* Interleaved, float ReScale, float ImScale)
	{
		const int32 Length = Plan.Size / 4;
		const int32 Fold = Plan.JoinFold;
		const FFloat4 ReScales = Splat4(ReScale);
		const FFloat4 ImScales = Splat4(ImScale);
		for (int32 Group = 0; Group < Length / 4; ++Group)
		{
			TComplexVector<FSse> Rows[4];
			for (int32 Row = 0; Row < 4; ++Row)
			{
				Rows[Row] = LoadJoinElement<FSse>(Source, Fold, 4 * Group + Row);
			}
			FFloat4 Re0 = Rows[0].Re, Re1 = Rows[1].Re, Re2 = Rows[2].Re, Re3 = Rows[3].Re;
			FFloat4 Im0 = Rows[0].Im, Im1 = Rows[1].Im, Im2 = Rows[2].Im, Im3 = Rows[3].Im;
			_MM_TRANSPOSE4_PS(Re0, Re1, Re2, Re3);
			_MM_TRANSPOSE4_PS(Im0, Im1, Im2, Im3);
			const float* W = Plan.JoinTwiddles + 24 * Group;
			const TButterfly4<FSse> Out = Butterfly4<FSse>({Re0, Im0}, Multiply<FSse>({Re1, Im1}, Load4(W), Load4(W + 4)),
				Multiply<FSse>({Re2, Im2}, Load4(W + 8), Load4(W + 12)), Multiply<FSse>({Re3, Im3}, Load4(W + 16), Load4(W + 20)));
			const TComplexVector<FSse> Bins[4] = {Out.Y0, Out.Y1, Out.Y2, Out.Y3};
			for (int32 Quarter = 0; Quarter < 4; ++Quarter)
			{
				const int32 Bin = 4 * Group + Quarter * Length;
				if constexpr (Output == EJoinOutput::ScaledInterleaved)
				{
					StoreInterleaved(Interleaved + 2 * Bin,
						{_mm_mul_ps(Bins[Quarter].Re, ReScales), _mm_mul_ps(Bins[Quarter].Im, ImScales)});
				}
				else if constexpr (Output == EJoinOutput::Interleaved)
				{
					StoreInterleaved(Interleaved + 2 * Bin, {Bins[Quarter].Re, Bins[Quarter].Im});
				}
				else
				{
					Store4(OutRe + Bin, Bins[Quarter].Re);
					Store4(OutIm + Bin, Bins[Quarter].Im);
				}
			}
		}
	}
};

// The first float of Buffer on a 64-byte boundary: the wide path's vectors then never straddle a
// cache line in the work arrays and tables.
float* AlignedStart(FAlignedFloatBuffer& Buffer)
{
	const uintptr_t Address = reinterpret_cast<uintptr_t>(Buffer.GetData());
	return Buffer.GetData() + ((64 - Address % 64) % 64) / sizeof(float);
}

// 64 bytes' worth of floats over what an array needs, for AlignedStart.
constexpr int32 AlignmentSlack = 16;
} // namespace

bool IsWideVectorFFTSupported()
{
	// Never destroyed: a plain flag, read on every creation.
	static const bool bSupported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
	return bSupported;
}

FVectorComplexFFT::FVectorComplexFFT(int32 InLog2Size, EVectorFFTPath InPath)
{
	Plan.Size = 1 << InLog2Size;
	// The wide join takes eight bins of each of eight lanes at a time: 64 points at least.
	Path = InPath == EVectorFFTPath::Wide && Plan.Size >= 64 && IsWideVectorFFTSupported() ? EVectorFFTPath::Wide
																						   : EVectorFFTPath::Baseline;
	const bool bWide = Path == EVectorFFTPath::Wide;
	const int32 Lanes = bWide ? 8 : 4;
	const int32 TwiddleStride = bWide ? 1 : 4;
	Plan.Lanes = Lanes;
	Plan.SplitStride = Plan.Size + 8;
	WorkA.SetNumZeroed(2 * Plan.SplitStride + AlignmentSlack);
	WorkB.SetNumZeroed(2 * Plan.SplitStride + AlignmentSlack);
	Plan.WorkA = AlignedStart(WorkA);
	Plan.WorkB = AlignedStart(WorkB);

	// The passes of the M/Lanes-point transform: radix 4 while four or more points remain, then a
	// radix-2 step for the odd power, folded into the join.
	const int32 Length = Plan.Size / Lanes;
	int32 TwiddleFloats = 0;
	int32 Stride = 1;
	for (int32 Remaining = Length; Remaining >= 4; Remaining /= 4, Stride *= 4, ++Plan.NumPasses)
	{
		FVectorFFTPlan::FPass& Pass = Plan.Passes[Plan.NumPasses];
		Pass.Stride = Stride;
		Pass.Span = Remaining / 4;
		if (Pass.Span > 1)
		{
			Pass.TwiddleOffset = TwiddleFloats;
			TwiddleFloats += 6 * TwiddleStride * Pass.Span;
		}
	}
	Plan.JoinFold = Stride < Length ? Stride : 0;
	PassTwiddles.SetNumZeroed(TwiddleFloats + AlignmentSlack);
	float* const PassTable = AlignedStart(PassTwiddles);
	for (int32 Index = 0; Index < Plan.NumPasses; ++Index)
	{
		const FVectorFFTPlan::FPass& Pass = Plan.Passes[Index];
		if (Pass.TwiddleOffset < 0)
		{
			continue;
		}
		for (int32 P = 0; P < Pass.Span; ++P)
		{
			float* Entry = PassTable + Pass.TwiddleOffset + 6 * TwiddleStride * P;
			for (int32 Power = 1; Power <= 3; ++Power)
			{
				const double Angle = -2.0 * Pi * Power * P / (4.0 * Pass.Span);
				for (int32 Lane = 0; Lane < TwiddleStride; ++Lane)
				{
					Entry[2 * TwiddleStride * (Power - 1) + Lane] = static_cast<float>(std::cos(Angle));
					Entry[2 * TwiddleStride * (Power - 1) + TwiddleStride + Lane] = static_cast<float>(std::sin(Angle));
				}
			}
		}
	}
	Plan.PassTwiddles = PassTable;

	const int32 GroupFloats = 2 * Lanes * (Lanes - 1);
	JoinTwiddles.SetNumZeroed(GroupFloats * (Length / Lanes) + AlignmentSlack);
	float* const JoinTable = AlignedStart(JoinTwiddles);
	for (int32 Group = 0; Group < Length / Lanes; ++Group)
	{
		float* Entry = JoinTable + GroupFloats * Group;
		for (int32 Power = 1; Power < Lanes; ++Power)
		{
			for (int32 Lane = 0; Lane < Lanes; ++Lane)
			{
				const double Angle = -2.0 * Pi * Power * (Lanes * Group + Lane) / Plan.Size;
				Entry[2 * Lanes * (Power - 1) + Lane] = static_cast<float>(std::cos(Angle));
				Entry[2 * Lanes * (Power - 1) + Lanes + Lane] = static_cast<float>(std::sin(Angle));
			}
		}
	}
	Plan.JoinTwiddles = JoinTable;
}

const float* FVectorComplexFFT::TransformToSplit(const float* In)
{
	return Path == EVectorFFTPath::Wide ? WideVectorFFT::TransformToSplit(Plan, In) : TransformInterleavedToSplit<FSse>(Plan, In);
}

void FVectorComplexFFT::TransformSplitToInterleaved(float* Out, float ReScale, float ImScale)
{
	if (Path == EVectorFFTPath::Wide)
	{
		WideVectorFFT::TransformSplitToInterleaved(Plan, Out, ReScale, ImScale);
	}
	else
	{
		SignalProcessing::TransformSplitToInterleaved<FSse>(Plan, Out, ReScale, ImScale);
	}
}

void FVectorComplexFFT::Transform(float* Data)
{
	if (Path == EVectorFFTPath::Wide)
	{
		WideVectorFFT::Transform(Plan, Data);
	}
	else
	{
		TransformInterleaved<FSse>(Plan, Data);
	}
}

FVectorRealToComplexFFT::FVectorRealToComplexFFT(int32 InLog2Size, EVectorFFTPath InPath)
	: Size(1 << InLog2Size)
	, Complex(InLog2Size - 1, InPath)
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
