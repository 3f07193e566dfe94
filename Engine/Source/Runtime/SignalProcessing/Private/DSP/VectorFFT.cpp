#include "DSP/VectorFFT.h"

#include "DSP/FloatVector.h"

#include <cmath>
#include <cstring>

using namespace SignalProcessing;

namespace
{
constexpr double Pi = 3.14159265358979323846;

uint32 ReverseBits(uint32 Value, int32 NumBits)
{
	uint32 Reversed = 0;
	for (int32 Bit = 0; Bit < NumBits; ++Bit)
	{
		Reversed = (Reversed << 1) | (Value & 1u);
		Value >>= 1;
	}
	return Reversed;
}

// Writes the complex value (Re, Im) into a table pair at complex index Index, in
// MultiplyByTableTwiddle's form.
void StoreTableTwiddle(float* RealDup, float* SignedImag, int32 Index, double Re, double Im)
{
	RealDup[2 * Index] = static_cast<float>(Re);
	RealDup[2 * Index + 1] = static_cast<float>(Re);
	SignedImag[2 * Index] = static_cast<float>(-Im);
	SignedImag[2 * Index + 1] = static_cast<float>(Im);
}
} // namespace

FVectorComplexFFT::FVectorComplexFFT(int32 InLog2Size)
	: Log2Size(InLog2Size)
	, Size(1 << InLog2Size)
	, Twiddles(4 * ((1 << InLog2Size) - 2))
{
	for (int32 Index = 0; Index < Size; ++Index)
	{
		const int32 Reversed = static_cast<int32>(ReverseBits(static_cast<uint32>(Index), Log2Size));
		if (Index < Reversed)
		{
			SwapPairs.Add(Index);
			SwapPairs.Add(Reversed);
		}
	}
	for (int32 Span = 2; Span < Size; Span <<= 1)
	{
		float* Table = Twiddles.GetData() + 4 * (Span - 2);
		for (int32 Index = 0; Index < Span; Index += 2)
		{
			float* Vectors = Table + 4 * Index;
			for (int32 Lane = 0; Lane < 2; ++Lane)
			{
				const double Angle = -Pi * (Index + Lane) / Span;
				Vectors[2 * Lane] = static_cast<float>(std::cos(Angle));
				Vectors[2 * Lane + 1] = static_cast<float>(std::cos(Angle));
				Vectors[4 + 2 * Lane] = static_cast<float>(-std::sin(Angle));
				Vectors[4 + 2 * Lane + 1] = static_cast<float>(std::sin(Angle));
			}
		}
	}
}

void FVectorComplexFFT::Transform(float* Data) const
{
	const int32* Pairs = SwapPairs.GetData();
	for (int32 Index = 0; Index < SwapPairs.Num(); Index += 2)
	{
		uint64 First;
		uint64 Second;
		std::memcpy(&First, Data + 2 * Pairs[Index], sizeof(First));
		std::memcpy(&Second, Data + 2 * Pairs[Index + 1], sizeof(Second));
		std::memcpy(Data + 2 * Pairs[Index], &Second, sizeof(Second));
		std::memcpy(Data + 2 * Pairs[Index + 1], &First, sizeof(First));
	}

	const int32 NumFloats = 2 * Size;
	// Span 1: the two complex values of one vector are each other's partners.
	const FFloat4 FirstPassSigns = Set4(1.0f, 1.0f, -1.0f, -1.0f);
	for (int32 Offset = 0; Offset < NumFloats; Offset += 4)
	{
		const FFloat4 Pair = Load4(Data + Offset);
		const FFloat4 Top = _mm_movelh_ps(Pair, Pair);
		const FFloat4 Bottom = _mm_movehl_ps(Pair, Pair);
		Store4(Data + Offset, _mm_add_ps(Top, _mm_mul_ps(Bottom, FirstPassSigns)));
	}

	for (int32 Span = 2; Span < Size; Span <<= 1)
	{
		const float* Table = Twiddles.GetData() + 4 * (Span - 2);
		for (int32 Group = 0; Group < Size; Group += 2 * Span)
		{
			float* Top = Data + 2 * Group;
			float* Bottom = Top + 2 * Span;
			for (int32 Index = 0; Index < Span; Index += 2)
			{
				const FFloat4 RealDup = Load4(Table + 4 * Index);
				const FFloat4 SignedImag = Load4(Table + 4 * Index + 4);
				const FFloat4 A = Load4(Top + 2 * Index);
				const FFloat4 B = MultiplyByTableTwiddle(Load4(Bottom + 2 * Index), RealDup, SignedImag);
				Store4(Top + 2 * Index, _mm_add_ps(A, B));
				Store4(Bottom + 2 * Index, _mm_sub_ps(A, B));
			}
		}
	}
}

FVectorRealToComplexFFT::FVectorRealToComplexFFT(int32 InLog2Size)
	: Size(1 << InLog2Size)
	, Complex(InLog2Size - 1)
	, ForwardARe(1 << InLog2Size)
	, ForwardAIm(1 << InLog2Size)
	, ForwardBRe(1 << InLog2Size)
	, ForwardBIm(1 << InLog2Size)
	, InverseARe(1 << InLog2Size)
	, InverseAIm(1 << InLog2Size)
	, InverseBRe(1 << InLog2Size)
	, InverseBIm(1 << InLog2Size)
	, Mirror(1 << InLog2Size)
{
	const int32 Half = Size / 2;
	for (int32 Bin = 0; Bin < Half; ++Bin)
	{
		const double Sine = std::sin(2.0 * Pi * Bin / Size);
		const double Cosine = std::cos(2.0 * Pi * Bin / Size);
		StoreTableTwiddle(ForwardARe.GetData(), ForwardAIm.GetData(), Bin, (1.0 - Sine) / 2.0, -Cosine / 2.0);
		StoreTableTwiddle(ForwardBRe.GetData(), ForwardBIm.GetData(), Bin, (1.0 + Sine) / 2.0, Cosine / 2.0);
		StoreTableTwiddle(InverseARe.GetData(), InverseAIm.GetData(), Bin, (1.0 - Sine) / 2.0, Cosine / 2.0);
		StoreTableTwiddle(InverseBRe.GetData(), InverseBIm.GetData(), Bin, (1.0 + Sine) / 2.0, -Cosine / 2.0);
	}
}

void FVectorRealToComplexFFT::RealToComplex(const float* In, float* Out)
{
	// The even samples as real parts and the odd ones as imaginary parts are the input's own
	// layout, so the complex transform runs in the output array.
	const int32 Half = Size / 2;
	std::memcpy(Out, In, sizeof(float) * static_cast<size_t>(Size));
	Complex.Transform(Out);
	const float Z0Re = Out[0];
	const float Z0Im = Out[1];

	float* Mirrored = Mirror.GetData();
	for (int32 Bin = 0; Bin < Half; ++Bin)
	{
		const int32 Source = Bin == 0 ? 0 : Half - Bin;
		Mirrored[2 * Bin] = Out[2 * Source];
		Mirrored[2 * Bin + 1] = -Out[2 * Source + 1];
	}
	for (int32 Offset = 0; Offset < Size; Offset += 4)
	{
		const FFloat4 Direct = MultiplyByTableTwiddle(Load4(Out + Offset), Load4(ForwardARe.GetData() + Offset),
			Load4(ForwardAIm.GetData() + Offset));
		const FFloat4 Mirrored4 = MultiplyByTableTwiddle(Load4(Mirrored + Offset),
			Load4(ForwardBRe.GetData() + Offset), Load4(ForwardBIm.GetData() + Offset));
		Store4(Out + Offset, _mm_add_ps(Direct, Mirrored4));
	}
	// Bins 0 and N/2 of a real signal are real.
	Out[1] = 0.0f;
	Out[Size] = Z0Re - Z0Im;
	Out[Size + 1] = 0.0f;
}

void FVectorRealToComplexFFT::ComplexToReal(const float* In, float* Out)
{
	const int32 Half = Size / 2;
	float* Mirrored = Mirror.GetData();
	for (int32 Bin = 0; Bin < Half; ++Bin)
	{
		Mirrored[2 * Bin] = In[2 * (Half - Bin)];
		Mirrored[2 * Bin + 1] = -In[2 * (Half - Bin) + 1];
	}
	// The inverse is the forward transform of the conjugate, conjugated again and divided by N/2.
	const FFloat4 Conjugate = Set4(1.0f, -1.0f, 1.0f, -1.0f);
	for (int32 Offset = 0; Offset < Size; Offset += 4)
	{
		const FFloat4 Direct = MultiplyByTableTwiddle(Load4(In + Offset), Load4(InverseARe.GetData() + Offset),
			Load4(InverseAIm.GetData() + Offset));
		const FFloat4 Mirrored4 = MultiplyByTableTwiddle(Load4(Mirrored + Offset),
			Load4(InverseBRe.GetData() + Offset), Load4(InverseBIm.GetData() + Offset));
		Store4(Out + Offset, _mm_mul_ps(_mm_add_ps(Direct, Mirrored4), Conjugate));
	}
	Complex.Transform(Out);
	const float Scale = 1.0f / static_cast<float>(Half);
	const FFloat4 Scaled = Set4(Scale, -Scale, Scale, -Scale);
	for (int32 Offset = 0; Offset < Size; Offset += 4)
	{
		Store4(Out + Offset, _mm_mul_ps(Load4(Out + Offset), Scaled));
	}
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
