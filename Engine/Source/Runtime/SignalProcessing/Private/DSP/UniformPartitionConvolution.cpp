/*
 * Convolves blocks of audio with long impulse responses by overlap-save, using an FFT of twice the
 * block size. SetImpulseResponse cuts a response into blocks and stores their spectra; SetGain
 * routes an input through a response to an output. ProcessBlock transforms each input, adds its
 * products with the response's blocks to a ring of accumulators per output, and transforms back
 * the one that is due. ProcessBlock and SetImpulseResponse share WorkSpectrum, so they must not
 * overlap on one object. Spectra are kept split: four real parts, then four imaginary parts.
 */
#include "DSP/UniformPartitionConvolution.h"

#include "DSP/FloatVector.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/FeatureRegistry.h"

#include <algorithm>
#include <bit>
#include <cstring>

using namespace SignalProcessing;

FInternedName GetConvolutionAlgorithmFactoryFeatureName()
{
	static const FInternedName Name = FInternedName::FromAnsi("AudioConvolutionAlgorithmFactory");
	return Name;
}

namespace
{
FFFTSettings ConvolutionFFTSettings(const FConvolutionSettings& Settings)
{
	FFFTSettings FftSettings;
	// A power of two has as many trailing zero bits as its logarithm, and the FFT is twice the
	// block: 256 gives 8 + 1 = 9, a size of 512.
	FftSettings.Log2FFTSize = std::countr_zero(static_cast<uint32>(Settings.BlockSize)) + 1;
	FftSettings.bAlignedArrays = true;
	FftSettings.bAllowHardwareAcceleration = Settings.bAllowHardwareAcceleration;
	return FftSettings;
}
} // namespace

// Sizes set before Fft read InFft, which is null after the move, and later ones read Fft, so the
// members must stay declared in this order. Block counts round up: 1000 samples in blocks of 256
// give 1255 / 256 = 4. Bins round up to groups of four: an FFT of 8 has 5 bins, so 2 groups and 16
// split floats.
FUniformPartitionConvolution::FUniformPartitionConvolution(
	const FConvolutionSettings& Settings, std::unique_ptr<IFFTAlgorithm> InFft)
	: NumInputs(Settings.NumInputs)
	, NumOutputs(Settings.NumOutputs)
	, NumImpulseResponses(Settings.NumImpulseResponses)
	, MaxImpulseLength(Settings.MaxImpulseLength)
	, BlockSize(InFft->GetSize() / 2)
	, NumBlocks(static_cast<int32>((int64{Settings.MaxImpulseLength} + InFft->GetSize() / 2 - 1) / (InFft->GetSize() / 2)))
	, Fft(std::move(InFft))
	, NumFftSamples(Fft->GetSize())
	, NumSpectrumFloats(Fft->GetSize() + 2)
	, NumBinGroups((Fft->GetSize() / 2 + 4) / 4)
	, WorkSpectrum(NumSpectrumFloats)
	, WorkSplit(8 * NumBinGroups)
{
	for (int32 Index = 0; Index < NumInputs; ++Index)
	{
		FInput& Input = InputRecords[InputRecords.Emplace()];
		Input.Time.SetNumZeroed(NumFftSamples);
		Input.Spectrum.SetNumZeroed(8 * NumBinGroups);
	}
	for (int32 Index = 0; Index < NumImpulseResponses; ++Index)
	{
		FImpulse& Impulse = Impulses[Impulses.Emplace()];
		Impulse.Time.SetNumZeroed(NumFftSamples);
		for (int32 Block = 0; Block < NumBlocks; ++Block)
		{
			Impulse.BlockSpectra.Emplace(8 * NumBinGroups);
		}
	}
	for (int32 Index = 0; Index < NumOutputs; ++Index)
	{
		FOutput& Output = OutputRecords[OutputRecords.Emplace()];
		Output.Time.SetNumZeroed(NumFftSamples);
		for (int32 Block = 0; Block < NumBlocks; ++Block)
		{
			Output.Accumulators.Emplace(8 * NumBinGroups);
		}
		OutputSilent.Add(true);
	}
}

void FUniformPartitionConvolution::SplitSpectrum(const float* Interleaved, float* Split) const
{
	// Whole groups while they last (the spectrum is N + 2 floats, so the last bin or three go one at
	// a time); the last group's padding stays zero.
	const int32 NumBins = NumFftSamples / 2 + 1;
	const int32 VectorBins = (NumFftSamples / 2) & ~3;
	for (int32 Bin = 0; Bin < VectorBins; Bin += 4)
	{
		StoreGrouped(Split + 2 * Bin, Deinterleave(Load4(Interleaved + 2 * Bin), Load4(Interleaved + 2 * Bin + 4)));
	}
	for (int32 Bin = VectorBins; Bin < NumBins; ++Bin)
	{
		// Each group of four bins takes eight floats, the imaginary parts four after the real
		// ones. With an FFT of 8, bin 4 goes to Split[8] and Split[12].
		Split[2 * (Bin & ~3) + (Bin & 3)] = Interleaved[2 * Bin];
		Split[2 * (Bin & ~3) + 4 + (Bin & 3)] = Interleaved[2 * Bin + 1];
	}
}

// Undoes SplitSpectrum with the same grouping; the padding lanes of the last group are not copied.
void FUniformPartitionConvolution::InterleaveSpectrum(const float* Split, float* Interleaved) const
{
	const int32 NumBins = NumFftSamples / 2 + 1;
	const int32 VectorBins = (NumFftSamples / 2) & ~3;
	for (int32 Bin = 0; Bin < VectorBins; Bin += 4)
	{
		StoreInterleaved(Interleaved + 2 * Bin, LoadGrouped(Split + 2 * Bin));
	}
	for (int32 Bin = VectorBins; Bin < NumBins; ++Bin)
	{
		Interleaved[2 * Bin] = Split[2 * (Bin & ~3) + (Bin & 3)];
		Interleaved[2 * Bin + 1] = Split[2 * (Bin & ~3) + 4 + (Bin & 3)];
	}
}

// Multiplying spectra convolves in time, and adding to the accumulator lets all routes and
// response blocks due together share one inverse transform. The three arrays use the split layout.
void FUniformPartitionConvolution::MultiplyAdd(const float* Work, const float* Block, float* Accumulator) const
{
	for (int32 Offset = 0; Offset < 8 * NumBinGroups; Offset += 8)
	{
		const FComplex4 Product = Multiply(LoadGrouped(Work + Offset), Load4(Block + Offset), Load4(Block + Offset + 4));
		StoreGrouped(Accumulator + Offset, LoadGrouped(Accumulator + Offset) + Product);
	}
}

void FUniformPartitionConvolution::ProcessBlock(const float* const* Inputs, float* const* Outputs)
{
	const size_t BlockBytes = sizeof(float) * static_cast<size_t>(BlockSize);
	for (int32 Index = 0; Index < NumInputs; ++Index)
	{
		FInput& Input = InputRecords[Index];
		float* Time = Input.Time.GetData();
		// The window is the previous block followed by the new one, the history overlap-save
		// needs. All inputs are read before any output is written, so an output may use an input's
		// memory.
		std::memcpy(Time + BlockSize, Inputs[Index], BlockBytes);
		Fft->RealToComplex(Time, WorkSpectrum.GetData());
		SplitSpectrum(WorkSpectrum.GetData(), Input.Spectrum.GetData());
		// The new block becomes the previous one of the next call.
		std::memcpy(Time, Inputs[Index], BlockBytes);
	}

	for (const auto& Route : Gains)
	{
		const FImpulse& Impulse = Impulses[Route.Key.Impulse];
		if (Impulse.NumActiveBlocks == 0)
		{
			continue;
		}
		// The gain goes into the input spectrum once, instead of into the product with each
		// response block.
		const FFloat4 Gain = Splat4(Route.Value);
		const float* Spectrum = InputRecords[Route.Key.Input].Spectrum.GetData();
		float* Work = WorkSplit.GetData();
		for (int32 Offset = 0; Offset < 8 * NumBinGroups; Offset += 4)
		{
			Store4(Work + Offset, _mm_mul_ps(Load4(Spectrum + Offset), Gain));
		}

		FOutput& Output = OutputRecords[Route.Key.Output];
		for (int32 Block = 0; Block < Impulse.NumActiveBlocks; ++Block)
		{
			// Response block k is heard k calls later, so its product goes k slots past Head. With
			// 4 slots, Head 3 and block 2, that is slot 1, due two calls from now.
			float* Accumulator = Output.Accumulators[(Output.Head + Block) % NumBlocks].GetData();
			MultiplyAdd(Work, Impulse.BlockSpectra[Block].GetData(), Accumulator);
		}
	}

	for (int32 Index = 0; Index < NumOutputs; ++Index)
	{
		FOutput& Output = OutputRecords[Index];
		FAlignedFloatBuffer& Current = Output.Accumulators[Output.Head];
		if (OutputSilent[Index])
		{
			std::memset(Outputs[Index], 0, BlockBytes);
		}
		else
		{
			// The first half of the inverse is the circular wrap of overlap-save and is dropped.
			InterleaveSpectrum(Current.GetData(), WorkSpectrum.GetData());
			Fft->ComplexToReal(WorkSpectrum.GetData(), Output.Time.GetData());
			std::memcpy(Outputs[Index], Output.Time.GetData() + BlockSize, BlockBytes);
		}
		// From the next call on this slot is the farthest one ahead, so it must start from zero.
		// This runs for silent outputs too, whose old sums would otherwise stay.
		Current.Zero();
		Output.Head = (Output.Head + 1) % NumBlocks;
	}
}

// Forgets past audio but keeps responses and gains. Head may stay where it is, as the slots are
// all zero.
void FUniformPartitionConvolution::ResetHistory()
{
	for (FInput& Input : InputRecords)
	{
		Input.Time.Zero();
		Input.Spectrum.Zero();
	}
	for (FOutput& Output : OutputRecords)
	{
		for (FAlignedFloatBuffer& Accumulator : Output.Accumulators)
		{
			Accumulator.Zero();
		}
		Output.Time.Zero();
	}
}

void FUniformPartitionConvolution::SetImpulseResponse(int32 Index, const float* Samples, int32 NumSamples)
{
	// The limit is whole blocks, so it can exceed MaxImpulseLength: 1000 samples in blocks of 256
	// allow 1024.
	const int32 MaxSamples = NumBlocks * BlockSize;
	if (NumSamples > MaxSamples)
	{
		QNV_LOG(LogSignalProcessing, Warning, u"Truncating impulse response of %d samples to maximum length of %d samples",
			NumSamples, MaxSamples);
		NumSamples = MaxSamples;
	}
	NumSamples = std::max(NumSamples, 0);
	FImpulse& Impulse = Impulses[Index];
	Impulse.NumImpulseSamples = NumSamples;
	for (FAlignedFloatBuffer& Spectrum : Impulse.BlockSpectra)
	{
		Spectrum.Zero();
	}
	Impulse.NumActiveBlocks = (NumSamples + BlockSize - 1) / BlockSize;
	float* Time = Impulse.Time.GetData();
	for (int32 Block = 0; Block < Impulse.NumActiveBlocks; ++Block)
	{
		const int32 First = Block * BlockSize;
		// For 600 samples and blocks of 256 the third block has 88 samples and 168 zeros. The
		// second half of Time stays zero from the constructor on; that padding confines the
		// circular wrap to the half ProcessBlock drops.
		const int32 Count = std::min(BlockSize, NumSamples - First);
		std::memcpy(Time, Samples + First, sizeof(float) * static_cast<size_t>(Count));
		std::memset(Time + Count, 0, sizeof(float) * static_cast<size_t>(BlockSize - Count));
		Fft->RealToComplex(Time, WorkSpectrum.GetData());
		SplitSpectrum(WorkSpectrum.GetData(), Impulse.BlockSpectra[Block].GetData());
	}
}

void FUniformPartitionConvolution::SetGain(int32 Input, int32 Impulse, int32 Output, float Gain)
{
	const FInputTransformOutputGroup Key{Input, Impulse, Output};
	if (Gain != 0.0f)
	{
		Gains.Put(Key, Gain);
		OutputSilent[Output] = false;
		return;
	}
	// A zero gain is stored as no entry. The output turns silent only if none of the remaining
	// routes leads to it.
	Gains.Remove(Key);
	bool bRouted = false;
	for (const auto& Route : Gains)
	{
		bRouted = bRouted || Route.Key.Output == Output;
	}
	OutputSilent[Output] = !bRouted;
}

float FUniformPartitionConvolution::GetGain(int32 Input, int32 Impulse, int32 Output) const
{
	const float* Gain = Gains.Find(FInputTransformOutputGroup{Input, Impulse, Output});
	return Gain ? *Gain : 0.0f;
}

FInternedName FUniformPartitionConvolutionFactory::GetName() const
{
	static const FInternedName Name = FInternedName::FromAnsi("UniformPartitionConvolutionFactory");
	return Name;
}

bool FUniformPartitionConvolutionFactory::SupportsSettings(const FConvolutionSettings& Settings) const
{
	if (Settings.NumInputs <= 0 || Settings.NumOutputs <= 0 || Settings.NumImpulseResponses <= 0
		|| Settings.MaxImpulseLength <= 0 || Settings.BlockSize <= 0
		|| !std::has_single_bit(static_cast<uint32>(Settings.BlockSize)))
	{
		return false;
	}
	return FindSupportingFFTFactories(ConvolutionFFTSettings(Settings), GetAnyFFTAlgorithmFactoryName()).Num() > 0;
}

std::unique_ptr<IConvolutionAlgorithm> FUniformPartitionConvolutionFactory::CreateAlgorithm(
	const FConvolutionSettings& Settings)
{
	if (!SupportsSettings(Settings))
	{
		return nullptr;
	}
	// Support does not guarantee creation, since a factory can still return null.
	std::unique_ptr<IFFTAlgorithm> Fft = CreateFFTAlgorithm(ConvolutionFFTSettings(Settings), GetAnyFFTAlgorithmFactoryName());
	if (!Fft)
	{
		QNV_LOG(LogSignalProcessing, Error, u"Failed to create uniform partition convolution algorithm due to failed FFT creation");
		return nullptr;
	}
	return std::make_unique<FUniformPartitionConvolution>(Settings, std::move(Fft));
}
