// The signal-processing module's transforms against FFTW3's single precision, as ratios:
// - a forward plus an inverse real FFT of N = 64 to 131072 points through each factory's algorithm,
//   against FFTW's r2c and c2r plans (made once, FFTW_MEASURE) on the same 16-byte-aligned arrays,
//   and the vector FFT over the original one;
// - a forward complex FFT of N = 64 to 65536 points against FFTW's forward plan, both in place, each
//   iteration copying the same input into the array first (a transform of its own output would
//   overflow within a few iterations);
// - one ProcessBlock of 512 samples with responses of 4096 and 48000 samples, 1x1 and 2x2 (every
//   input through every response into every output), against the same uniform-partition
//   overlap-save written directly over FFTW.
#include "BenchRatioReporter.h"
#include "DSP/AlignedFloatBuffer.h"
#include "DSP/AudioFFT.h"
#include "DSP/UniformPartitionConvolution.h"
#include "DSP/VectorFFT.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Samples per convolution block, shared by the subject and the FFTW anchor. The anchor derives its
// transform size from it: 2 * 512 = 1024.
constexpr int32 BlockSize = 512;

// A fixed seed gives the same samples on each call, so a subject and its anchor that pass the same
// seed and count work on identical data.
void FillRandom(float* Samples, int32 Count, uint32 Seed)
{
	std::mt19937 Engine(Seed);
	std::uniform_real_distribution<float> Sample(-1.0f, 1.0f);
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Samples[Index] = Sample(Engine);
	}
}

// The timed loop for both of the module's real transforms. It goes through the interface, so the
// two pay the same call overhead and differ only in the algorithm passed in.
void RoundTrip(benchmark::State& State, IFFTAlgorithm& Fft)
{
	const int32 Size = Fft.GetSize();
	FAlignedFloatBuffer In(Size);
	// A real transform of N points yields N/2 + 1 complex bins, which is N + 2 floats: 64 points
	// give 33 bins and 66 floats.
	FAlignedFloatBuffer Spectrum(Size + 2);
	FAlignedFloatBuffer Out(Size);
	FillRandom(In.GetData(), Size, 1u);
	for (auto _ : State)
	{
		Fft.RealToComplex(In.GetData(), Spectrum.GetData());
		Fft.ComplexToReal(Spectrum.GetData(), Out.GetData());
		benchmark::DoNotOptimize(Out.GetData());
		// Makes the compiler treat the output as read, so it can't drop the stores of a result
		// that nothing else uses.
		benchmark::ClobberMemory();
	}
}

// The transforms are constructed from the exponent, not the size. Rounding keeps a logarithm that
// lands just under a whole number from being cut to the one below. Size must be a power of two:
// 131072 gives 17, but 96 would give 7, which is the exponent of 128.
int32 Log2Of(int64 Size)
{
	return static_cast<int32>(std::lround(std::log2(static_cast<double>(Size))));
}

void BM_VectorFFT_RoundTrip(benchmark::State& State)
{
	// Constructed before the loop, so any tables it prepares are not timed, just as the FFTW
	// anchor makes its plans outside its loop.
	FVectorRealToComplexFFT Fft(Log2Of(State.range(0)));
	RoundTrip(State, Fft);
}
// Doubling from 64 to 131072 gives 12 sizes. The size becomes the end of the run's name, such as
// BM_VectorFFT_RoundTrip/64, and main builds the same names, so its loop must change along with
// this range.
BENCHMARK(BM_VectorFFT_RoundTrip)->RangeMultiplier(2)->Range(64, 131072);

void BM_OriginalFFT_RoundTrip(benchmark::State& State)
{
	FAudioFFTAlgorithm Fft(Log2Of(State.range(0)));
	RoundTrip(State, Fft);
}
BENCHMARK(BM_OriginalFFT_RoundTrip)->RangeMultiplier(2)->Range(64, 131072);

void BM_Anchor_FFTWRoundTrip(benchmark::State& State)
{
	const int32 Size = static_cast<int32>(State.range(0));
	FAlignedFloatBuffer In(Size);
	FAlignedFloatBuffer Spectrum(Size + 2);
	FAlignedFloatBuffer Out(Size);
	// fftwf_complex is a pair of floats, so the Size + 2 floats of the buffer serve as Size / 2 +
	// 1 bins.
	fftwf_complex* Complex = reinterpret_cast<fftwf_complex*>(Spectrum.GetData());
	// Planned before the data: measuring overwrites the arrays.
	fftwf_plan Forward = fftwf_plan_dft_r2c_1d(Size, In.GetData(), Complex, FFTW_MEASURE);
	// FFTW's c2r transform may destroy its input. That does no harm here, because the forward
	// transform rewrites the whole spectrum at the start of each iteration, while an out-of-place
	// r2c leaves its own input intact.
	fftwf_plan Inverse = fftwf_plan_dft_c2r_1d(Size, Complex, Out.GetData(), FFTW_MEASURE);
	FillRandom(In.GetData(), Size, 1u);
	// Applied inside the timed loop, so the anchor returns the signal at its original level and
	// does the same job as the module's round trip.
	const float Scale = 1.0f / static_cast<float>(Size);
	for (auto _ : State)
	{
		fftwf_execute(Forward);
		fftwf_execute(Inverse);
		// FFTW's inverse is unscaled; ours divides by N.
		for (int32 Index = 0; Index < Size; ++Index)
		{
			Out[Index] *= Scale;
		}
		benchmark::DoNotOptimize(Out.GetData());
		benchmark::ClobberMemory();
	}
	fftwf_destroy_plan(Forward);
	fftwf_destroy_plan(Inverse);
}
BENCHMARK(BM_Anchor_FFTWRoundTrip)->RangeMultiplier(2)->Range(64, 131072);

void BM_VectorComplexFFT_Forward(benchmark::State& State)
{
	FVectorComplexFFT Fft(Log2Of(State.range(0)));
	// Complex points are stored as interleaved real and imaginary floats, hence two floats per
	// point.
	const int32 Floats = 2 * Fft.GetSize();
	FAlignedFloatBuffer In(Floats);
	FAlignedFloatBuffer Data(Floats);
	FillRandom(In.GetData(), Floats, 2u);
	for (auto _ : State)
	{
		// In is never transformed itself and stays as the source. The anchor makes the same copy,
		// so both sides carry an equal extra cost.
		std::memcpy(Data.GetData(), In.GetData(), sizeof(float) * static_cast<size_t>(Floats));
		Fft.Transform(Data.GetData());
		benchmark::DoNotOptimize(Data.GetData());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_VectorComplexFFT_Forward)->RangeMultiplier(2)->Range(64, 65536);

void BM_Anchor_FFTWComplexForward(benchmark::State& State)
{
	const int32 Size = static_cast<int32>(State.range(0));
	const int32 Floats = 2 * Size;
	FAlignedFloatBuffer In(Floats);
	FAlignedFloatBuffer Data(Floats);
	fftwf_complex* Complex = reinterpret_cast<fftwf_complex*>(Data.GetData());
	// Passing the same pointer twice makes this an in-place plan. Measuring scribbles over Data
	// only, which the loop refills from In before each run.
	fftwf_plan Forward = fftwf_plan_dft_1d(Size, Complex, Complex, FFTW_FORWARD, FFTW_MEASURE);
	FillRandom(In.GetData(), Floats, 2u);
	for (auto _ : State)
	{
		std::memcpy(Data.GetData(), In.GetData(), sizeof(float) * static_cast<size_t>(Floats));
		fftwf_execute(Forward);
		benchmark::DoNotOptimize(Data.GetData());
		benchmark::ClobberMemory();
	}
	fftwf_destroy_plan(Forward);
}
// The sizes double from 64 to 65536, which makes 11 runs. The range has to stay equal to that of
// BM_VectorComplexFFT_Forward, since main pairs the two by size.
BENCHMARK(BM_Anchor_FFTWComplexForward)->RangeMultiplier(2)->Range(64, 65536);

// Arguments: response length, channels (inputs = responses = outputs).
void BM_Convolution_ProcessBlock(benchmark::State& State)
{
	const int32 Length = static_cast<int32>(State.range(0));
	const int32 Channels = static_cast<int32>(State.range(1));
	std::unique_ptr<IFFTAlgorithm> Fft = FVectorFFTFactory().CreateAlgorithm(FFFTSettings{10, true, false});
	FConvolutionSettings Settings;
	Settings.BlockSize = BlockSize;
	Settings.NumInputs = Settings.NumOutputs = Settings.NumImpulseResponses = Channels;
	Settings.MaxImpulseLength = Length;
	// The convolution takes over the FFT, so Fft must not be used after this line.
	FUniformPartitionConvolution Convolution(Settings, std::move(Fft));
	std::vector<float> Response(static_cast<size_t>(Length));
	std::vector<FAlignedFloatBuffer> Ins;
	std::vector<FAlignedFloatBuffer> Outs;
	std::vector<const float*> InPointers;
	std::vector<float*> OutPointers;
	for (int32 Channel = 0; Channel < Channels; ++Channel)
	{
		FillRandom(Response.data(), Length, 10u + static_cast<uint32>(Channel));
		Convolution.SetImpulseResponse(Channel, Response.data(), Length);
		for (int32 Input = 0; Input < Channels; ++Input)
		{
			for (int32 Output = 0; Output < Channels; ++Output)
			{
				// Sets each route from an input through this response to an output. With 2
				// channels that makes 2 * 2 * 2 = 8 routes at 0.5, the same gain the anchor folds
				// into its own factor.
				Convolution.SetGain(Input, Channel, Output, 0.5f);
			}
		}
		Ins.emplace_back(BlockSize);
		Outs.emplace_back(BlockSize);
		FillRandom(Ins.back().GetData(), BlockSize, 20u + static_cast<uint32>(Channel));
	}
	// The pointers are gathered in a second pass, once Ins and Outs have stopped growing. Taken in
	// the loop above, they could be followed by a reallocation of the vector that holds the
	// buffers.
	for (int32 Channel = 0; Channel < Channels; ++Channel)
	{
		InPointers.push_back(Ins[static_cast<size_t>(Channel)].GetData());
		OutPointers.push_back(Outs[static_cast<size_t>(Channel)].GetData());
	}
	for (auto _ : State)
	{
		// The same input blocks are passed each time, while the convolution object lives on from
		// one iteration to the next, as in continuous streaming.
		Convolution.ProcessBlock(InPointers.data(), OutPointers.data());
		benchmark::DoNotOptimize(OutPointers[0]);
		benchmark::ClobberMemory();
	}
}
// The pairs are response length and channels, in the order in which the benchmark reads range(0)
// and range(1).
BENCHMARK(BM_Convolution_ProcessBlock)->Args({4096, 1})->Args({4096, 2})->Args({48000, 1})->Args({48000, 2});

// The same overlap-save over FFTW: one r2c per input and one c2r per output per block, the
// partitions' products accumulated in a ring of spectra per output.
void BM_Anchor_FFTWConvolution(benchmark::State& State)
{
	const int32 Length = static_cast<int32>(State.range(0));
	const int32 Channels = static_cast<int32>(State.range(1));
	const int32 Size = 2 * BlockSize;
	const int32 Bins = Size / 2 + 1;
	// Rounds up, so a partly filled last block gets a partition too: 4096 samples give 8
	// partitions, and 48000 give 94, as 93 full blocks cover only 47616.
	const int32 NumBlocks = (Length + BlockSize - 1) / BlockSize;
	std::vector<fftwf_complex*> Partitions; // [response][block]
	std::vector<fftwf_complex*> Rings;		// [output][slot]
	std::vector<fftwf_complex*> InputSpectra;
	std::vector<float*> InputTimes;
	std::vector<float*> OutputTimes;
	// For each output, the ring slot that holds the block due next.
	std::vector<int32> Heads(static_cast<size_t>(Channels), 0);
	float* Scratch = fftwf_alloc_real(static_cast<size_t>(Size));
	fftwf_complex* ScratchSpectrum = fftwf_alloc_complex(static_cast<size_t>(Bins));
	// The two plans are reused below on other arrays through FFTW's new-array calls. These require
	// arrays aligned like the planned ones, and separate input and output, which is why all the
	// arrays here come from fftwf_alloc functions.
	fftwf_plan Forward = fftwf_plan_dft_r2c_1d(Size, Scratch, ScratchSpectrum, FFTW_MEASURE);
	fftwf_plan Inverse = fftwf_plan_dft_c2r_1d(Size, ScratchSpectrum, Scratch, FFTW_MEASURE);
	std::vector<float> Response(static_cast<size_t>(Length));
	for (int32 Channel = 0; Channel < Channels; ++Channel)
	{
		FillRandom(Response.data(), Length, 10u + static_cast<uint32>(Channel));
		for (int32 Block = 0; Block < NumBlocks; ++Block)
		{
			// The zeros fill the second half of the transform, which overlap-save needs to keep
			// the wrapped-around part out of the valid samples. They also pad a short last
			// partition, such as the 384 samples left at 48000.
			std::memset(Scratch, 0, sizeof(float) * static_cast<size_t>(Size));
			const int32 Count = std::min(BlockSize, Length - Block * BlockSize);
			std::memcpy(Scratch, Response.data() + Block * BlockSize, sizeof(float) * static_cast<size_t>(Count));
			fftwf_complex* Partition = fftwf_alloc_complex(static_cast<size_t>(Bins));
			fftwf_execute_dft_r2c(Forward, Scratch, Partition);
			// Pushed response by response and block by block, so partition Block of response
			// Impulse lies at Impulse * NumBlocks + Block. With 8 blocks, block 3 of response 1 is
			// entry 11. Rings follows the same layout by output.
			Partitions.push_back(Partition);
			fftwf_complex* Slot = fftwf_alloc_complex(static_cast<size_t>(Bins));
			// The products are added into the slots, so these must start from zero.
			std::memset(Slot, 0, sizeof(fftwf_complex) * static_cast<size_t>(Bins));
			Rings.push_back(Slot);
		}
		InputSpectra.push_back(fftwf_alloc_complex(static_cast<size_t>(Bins)));
		InputTimes.push_back(fftwf_alloc_real(static_cast<size_t>(Size)));
		OutputTimes.push_back(fftwf_alloc_real(static_cast<size_t>(Size)));
		FillRandom(InputTimes.back(), Size, 20u + static_cast<uint32>(Channel));
	}
	// Joins the route's gain of 0.5 with the 1/N that FFTW's inverse leaves out, so one factor,
	// 0.5 / 1024, does both.
	const float Gain = 0.5f / static_cast<float>(Size);
	for (auto _ : State)
	{
		for (int32 Input = 0; Input < Channels; ++Input)
		{
			fftwf_execute_dft_r2c(Forward, InputTimes[static_cast<size_t>(Input)], InputSpectra[static_cast<size_t>(Input)]);
			// Moves the newer half of the window into the older half, ready for the next block,
			// and must follow the transform that reads both. The halves don't overlap, so memcpy
			// will do. The newer half keeps its samples and stands in as the next input block as
			// well.
			std::memcpy(InputTimes[static_cast<size_t>(Input)], InputTimes[static_cast<size_t>(Input)] + BlockSize,
						sizeof(float) * BlockSize);
		}
		for (int32 Input = 0; Input < Channels; ++Input)
		{
			for (int32 Impulse = 0; Impulse < Channels; ++Impulse)
			{
				for (int32 Output = 0; Output < Channels; ++Output)
				{
					const fftwf_complex* X = InputSpectra[static_cast<size_t>(Input)];
					for (int32 Block = 0; Block < NumBlocks; ++Block)
					{
						const fftwf_complex* H = Partitions[static_cast<size_t>(Impulse * NumBlocks + Block)];
						// Partition Block affects the output Block blocks from now, so its product
						// goes that many slots past the head, wrapping at the end. With 8 slots,
						// head 6 and block 3 give slot (6 + 3) % 8 = 1.
						fftwf_complex* Y = Rings[static_cast<size_t>(Output * NumBlocks + (Heads[static_cast<size_t>(Output)] + Block) % NumBlocks)];
						for (int32 Bin = 0; Bin < Bins; ++Bin)
						{
							// Complex multiply and accumulate, with the real part here and the
							// imaginary part below.
							Y[Bin][0] += Gain * (X[Bin][0] * H[Bin][0] - X[Bin][1] * H[Bin][1]);
							Y[Bin][1] += Gain * (X[Bin][0] * H[Bin][1] + X[Bin][1] * H[Bin][0]);
						}
					}
				}
			}
		}
		for (int32 Output = 0; Output < Channels; ++Output)
		{
			int32& Head = Heads[static_cast<size_t>(Output)];
			fftwf_complex* Current = Rings[static_cast<size_t>(Output * NumBlocks + Head)];
			// At the head slot the contributions of all partitions are complete. Of the 1024
			// samples produced, the second half is the valid output of the block.
			fftwf_execute_dft_c2r(Inverse, Current, OutputTimes[static_cast<size_t>(Output)]);
			// The slot has to be cleared after the inverse and before the head moves on. It then
			// becomes the farthest slot ahead and collects products for a later block, which would
			// otherwise be added to old data.
			std::memset(Current, 0, sizeof(fftwf_complex) * static_cast<size_t>(Bins));
			Head = (Head + 1) % NumBlocks;
		}
		benchmark::DoNotOptimize(OutputTimes[0]);
		benchmark::ClobberMemory();
	}
	for (fftwf_complex* Block : Partitions)
	{
		// Memory from fftwf_alloc functions has to go back through fftwf_free, not free or delete.
		fftwf_free(Block);
	}
	for (fftwf_complex* Block : Rings)
	{
		fftwf_free(Block);
	}
	for (int32 Channel = 0; Channel < Channels; ++Channel)
	{
		fftwf_free(InputSpectra[static_cast<size_t>(Channel)]);
		fftwf_free(InputTimes[static_cast<size_t>(Channel)]);
		fftwf_free(OutputTimes[static_cast<size_t>(Channel)]);
	}
	fftwf_free(Scratch);
	fftwf_free(ScratchSpectrum);
	fftwf_destroy_plan(Forward);
	fftwf_destroy_plan(Inverse);
}
BENCHMARK(BM_Anchor_FFTWConvolution)->Args({4096, 1})->Args({4096, 2})->Args({48000, 1})->Args({48000, 2});
} // namespace

// Lists which run is set against which and passes the list to the reporter along with the command
// line. The names are built by hand and must match the registered ones exactly.
int main(int argc, char** argv)
{
	std::vector<FBenchRatioPair> Pairs;
	// Repeats the registered sizes, with three pairs for each: both of the module's transforms
	// against FFTW, then the vector one against the original. The 12 sizes make 36 pairs.
	for (int32 Size = 64; Size <= 131072; Size *= 2)
	{
		const std::string Suffix = "/" + std::to_string(Size);
		Pairs.push_back({"BM_VectorFFT_RoundTrip" + Suffix, "BM_Anchor_FFTWRoundTrip" + Suffix, ""});
		Pairs.push_back({"BM_OriginalFFT_RoundTrip" + Suffix, "BM_Anchor_FFTWRoundTrip" + Suffix, ""});
		Pairs.push_back({"BM_VectorFFT_RoundTrip" + Suffix, "BM_OriginalFFT_RoundTrip" + Suffix, ""});
	}
	for (int32 Size = 64; Size <= 65536; Size *= 2)
	{
		const std::string Suffix = "/" + std::to_string(Size);
		Pairs.push_back({"BM_VectorComplexFFT_Forward" + Suffix, "BM_Anchor_FFTWComplexForward" + Suffix, ""});
	}
	// The suffixes follow the order of Args, length before channels, and must list the same four
	// combinations.
	for (const char* Args : {"/4096/1", "/4096/2", "/48000/1", "/48000/2"})
	{
		Pairs.push_back({std::string("BM_Convolution_ProcessBlock") + Args, std::string("BM_Anchor_FFTWConvolution") + Args, ""});
	}
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
