#include "DSP/AudioFFT.h"

#include <cmath>
#include <cstring>

FAudioFFTAlgorithm::FAudioFFTAlgorithm(int32 InLog2Size)
	: Log2Size(InLog2Size)
	, Size(1 << InLog2Size)
	, NumOutputBins((1 << InLog2Size) / 2 + 1)
{
	Real.SetNumZeroed(Size);
	Imag.SetNumZeroed(Size);
}

int32 FAudioFFTAlgorithm::ReverseBits(int32 Index) const
{
	uint32 Reversed = 0;
	uint32 Bits = static_cast<uint32>(Index);
	for (int32 Bit = 0; Bit < Log2Size; ++Bit)
	{
		Reversed = (Reversed << 1) | (Bits & 1u);
		Bits >>= 1;
	}
	return static_cast<int32>(Reversed);
}

void FAudioFFTAlgorithm::RunPasses()
{
	float* Re = Real.GetData();
	float* Im = Imag.GetData();
	for (int32 Span = 1; Span < Size; Span <<= 1)
	{
		// The twiddle e^(-i pi j / Span) is reached by rotating from 1, one step per butterfly group.
		// The rotation runs in double: in float its error grows with the number of steps, and the
		// largest pass takes N/2 of them.
		const double Angle = 3.14159265358979323846 / Span;
		const double StepRe = std::cos(Angle);
		const double StepIm = -std::sin(Angle);
		double TwRe = 1.0;
		double TwIm = 0.0;
		for (int32 Group = 0; Group < Span; ++Group)
		{
			const float WRe = static_cast<float>(TwRe);
			const float WIm = static_cast<float>(TwIm);
			for (int32 Top = Group; Top < Size; Top += 2 * Span)
			{
				const int32 Bottom = Top + Span;
				const float ProdRe = Re[Bottom] * WRe - Im[Bottom] * WIm;
				const float ProdIm = Re[Bottom] * WIm + Im[Bottom] * WRe;
				Re[Bottom] = Re[Top] - ProdRe;
				Im[Bottom] = Im[Top] - ProdIm;
				Re[Top] += ProdRe;
				Im[Top] += ProdIm;
			}
			const double NextRe = TwRe * StepRe - TwIm * StepIm;
			TwIm = TwRe * StepIm + TwIm * StepRe;
			TwRe = NextRe;
		}
	}
}

void FAudioFFTAlgorithm::RealToComplex(const float* In, float* Out)
{
	float* Re = Real.GetData();
	for (int32 Index = 0; Index < Size; ++Index)
	{
		Re[ReverseBits(Index)] = In[Index];
	}
	std::memset(Imag.GetData(), 0, sizeof(float) * static_cast<size_t>(Size));
	RunPasses();
	for (int32 Bin = 0; Bin < NumOutputBins; ++Bin)
	{
		Out[2 * Bin] = Re[Bin];
		Out[2 * Bin + 1] = Imag[Bin];
	}
}

void FAudioFFTAlgorithm::ComplexToReal(const float* In, float* Out)
{
	// The full spectrum, the upper half as the conjugates of the lower, read in bit-reversed order;
	// the inverse is the forward transform of the conjugate, conjugated and divided by N.
	float* Re = Real.GetData();
	float* Im = Imag.GetData();
	const int32 Half = Size / 2;
	for (int32 Bin = 0; Bin < Size; ++Bin)
	{
		const int32 Source = Bin <= Half ? Bin : Size - Bin;
		const float Sign = Bin <= Half ? 1.0f : -1.0f;
		const int32 Target = ReverseBits(Bin);
		Re[Target] = In[2 * Source];
		Im[Target] = -Sign * In[2 * Source + 1];
	}
	RunPasses();
	const float Scale = 1.0f / static_cast<float>(Size);
	for (int32 Index = 0; Index < Size; ++Index)
	{
		Out[Index] = Re[Index] * Scale;
	}
}

FInternedName FAudioFFTAlgorithmFactory::GetName() const
{
	static const FInternedName Name = FInternedName::FromAnsi("OriginalFFT_Deprecated");
	return Name;
}

bool FAudioFFTAlgorithmFactory::SupportsSettings(const FFFTSettings& Settings) const
{
	return Settings.Log2FFTSize >= 2 && Settings.Log2FFTSize <= 29;
}

std::unique_ptr<IFFTAlgorithm> FAudioFFTAlgorithmFactory::CreateAlgorithm(const FFFTSettings& Settings)
{
	if (!SupportsSettings(Settings))
	{
		return nullptr;
	}
	return std::make_unique<FAudioFFTAlgorithm>(Settings.Log2FFTSize);
}
