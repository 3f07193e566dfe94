// Uniformly partitioned overlap-save convolution in the frequency domain. The FFT is 2 x BlockSize
// points; each impulse response is cut into blocks of BlockSize samples whose spectra are kept, and
// each output accumulates the products of later partitions in a ring of spectra, one slot per
// partition, so a long response costs one forward transform per input and one inverse per output
// per block, with no latency beyond the block. ProcessBlock allocates nothing.
//
// The spectra that the products run over (inputs, partitions, accumulators) are kept in split
// groups: for each four bins their four real parts, then their four imaginary parts, the N/2 + 1
// bins padded with zeros to a whole group. A product of four bins is then four vector multiplies
// with no shuffling, and each spectrum stays one stream of memory; the FFT's interleaved layout is
// met only at the transforms.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "DSP/AlignedFloatBuffer.h"
#include "DSP/ConvolutionAlgorithm.h"
#include "DSP/FFTAlgorithm.h"
#include "Hash/KeyHash.h"

// One route of the gain matrix.
struct FInputTransformOutputGroup
{
	int32 Input = 0;
	int32 Impulse = 0;
	int32 Output = 0;

	friend bool operator==(const FInputTransformOutputGroup& A, const FInputTransformOutputGroup& B)
	{
		return A.Input == B.Input && A.Impulse == B.Impulse && A.Output == B.Output;
	}
};

template <>
struct TKeyTraits<FInputTransformOutputGroup>
{
	static uint32 Hash(const FInputTransformOutputGroup& Key)
	{
		return MixHash32(MixHash32(static_cast<uint32>(Key.Input), static_cast<uint32>(Key.Impulse)),
			static_cast<uint32>(Key.Output));
	}
	static bool Equals(const FInputTransformOutputGroup& A, const FInputTransformOutputGroup& B) { return A == B; }
};

class FUniformPartitionConvolution final : public IConvolutionAlgorithm
{
public:
	// Settings already checked by the factory; Fft of size 2 x BlockSize, shared by every channel.
	FUniformPartitionConvolution(const FConvolutionSettings& Settings, std::unique_ptr<IFFTAlgorithm> Fft);

	int32 GetBlockSize() const override { return BlockSize; }
	int32 GetNumInputs() const override { return NumInputs; }
	int32 GetNumOutputs() const override { return NumOutputs; }
	void ProcessBlock(const float* const* Inputs, float* const* Outputs) override;
	void ResetHistory() override;
	int32 GetMaxImpulseLength() const override { return MaxImpulseLength; }
	int32 GetNumImpulseResponses() const override { return NumImpulseResponses; }
	int32 GetImpulseLength(int32 Index) const override { return Impulses[Index].NumImpulseSamples; }
	void SetImpulseResponse(int32 Index, const float* Samples, int32 NumSamples) override;
	void SetGain(int32 Input, int32 Impulse, int32 Output, float Gain) override;
	float GetGain(int32 Input, int32 Impulse, int32 Output) const override;

private:
	struct FInput
	{
		// [previous block | new block], and its spectrum split.
		FAlignedFloatBuffer Time;
		FAlignedFloatBuffer Spectrum;
	};
	struct FImpulse
	{
		int32 NumImpulseSamples = 0;
		int32 NumActiveBlocks = 0;
		// The first half holds one partition at a time; the second half stays zero.
		FAlignedFloatBuffer Time;
		// Split.
		TArray<FAlignedFloatBuffer> BlockSpectra;
	};
	struct FOutput
	{
		// Split.
		TArray<FAlignedFloatBuffer> Accumulators;
		int32 Head = 0;
		FAlignedFloatBuffer Time;
	};

	// The FFT's interleaved spectrum into split groups, and back.
	void SplitSpectrum(const float* Interleaved, float* Split) const;
	void InterleaveSpectrum(const float* Split, float* Interleaved) const;
	// Accumulator += Work x Block, bin by bin, all split.
	void MultiplyAdd(const float* Work, const float* Block, float* Accumulator) const;

	int32 NumInputs;
	int32 NumOutputs;
	int32 NumImpulseResponses;
	int32 MaxImpulseLength;
	int32 BlockSize;
	int32 NumBlocks;
	std::unique_ptr<IFFTAlgorithm> Fft;
	int32 NumFftSamples;
	int32 NumSpectrumFloats;
	// Groups of four bins in a split spectrum of 8 NumBinGroups floats.
	int32 NumBinGroups;
	// The FFT's side (NumSpectrumFloats, interleaved) and the products' (split).
	FAlignedFloatBuffer WorkSpectrum;
	FAlignedFloatBuffer WorkSplit;
	TArray<FInput> InputRecords;
	TArray<FImpulse> Impulses;
	TArray<FOutput> OutputRecords;
	// Only non-zero gains are stored.
	THashMap<FInputTransformOutputGroup, float> Gains;
	TArray<bool> OutputSilent;
};

class FUniformPartitionConvolutionFactory final : public IConvolutionAlgorithmFactory
{
public:
	FInternedName GetName() const override;
	bool UsesHardwareAcceleration() const override { return false; }
	// Counts and MaxImpulseLength above 0, BlockSize a power of two, and an FFT of twice the block
	// size available.
	bool SupportsSettings(const FConvolutionSettings& Settings) const override;
	// Null for settings SupportsSettings refuses (a MaxImpulseLength of 0 would leave no partition
	// and the accumulator ring no slot), and with an Error when no FFT can be made.
	std::unique_ptr<IConvolutionAlgorithm> CreateAlgorithm(const FConvolutionSettings& Settings) override;
};
