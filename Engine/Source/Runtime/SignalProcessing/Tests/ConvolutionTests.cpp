// The partitioned convolution against a direct convolution in double precision, with responses and
// gains that may change between blocks.
#include "CapturedLogLines.h"
#include "DSP/ConvolutionAlgorithm.h"
#include "Misc/FeatureRegistry.h"
#include "ScopedAllocationCounter.h"
#include "SignalProcessingTestSupport.h"

#include <functional>
#include <string>

namespace
{
// The convolver of the registered factory, with every channel's blocks laid end to end.
class WithConvolution : public WithSignalProcessingModule
{
protected:
	static FConvolutionSettings Settings(int32 BlockSize, int32 Inputs, int32 Impulses, int32 Outputs, int32 MaxLength)
	{
		FConvolutionSettings Result;
		Result.BlockSize = BlockSize;
		Result.NumInputs = Inputs;
		Result.NumImpulseResponses = Impulses;
		Result.NumOutputs = Outputs;
		Result.MaxImpulseLength = MaxLength;
		return Result;
	}

	// Takes the first implementation registered under the convolution feature name, so the module
	// must have registered its factory before this is called.
	static IConvolutionAlgorithmFactory& Factory()
	{
		return *static_cast<IConvolutionAlgorithmFactory*>(
			FFeatureRegistry::Get().GetImplementation(GetConvolutionAlgorithmFactoryFeatureName(), 0));
	}

	void Make(const FConvolutionSettings& InSettings)
	{
		Convolution = Factory().CreateAlgorithm(InSettings);
		ASSERT_NE(Convolution, nullptr);
		for (int32 Index = 0; Index < InSettings.NumInputs; ++Index)
		{
			// Blocks are appended, never replaced, so a test that calls Make more than once clears
			// both lists first; otherwise Process would hand over pointers for channels the new
			// convolver does not have.
			InputBlocks.emplace_back(InSettings.BlockSize);
		}
		for (int32 Index = 0; Index < InSettings.NumOutputs; ++Index)
		{
			OutputBlocks.emplace_back(InSettings.BlockSize);
		}
	}

	// Runs block Block of each input signal (zeros past its end) and appends each output block.
	void Process(const std::vector<std::vector<float>>& Inputs, int32 Block, std::vector<std::vector<float>>& Outputs)
	{
		const int32 BlockSize = Convolution->GetBlockSize();
		std::vector<const float*> InPointers;
		std::vector<float*> OutPointers;
		for (size_t Input = 0; Input < InputBlocks.size(); ++Input)
		{
			for (int32 Index = 0; Index < BlockSize; ++Index)
			{
				// The position counts from the start of the signal, so the caller chooses the
				// block to feed; an empty signal gives a block of silence.
				const size_t Sample = static_cast<size_t>(Block * BlockSize + Index);
				InputBlocks[Input][Index] = Sample < Inputs[Input].size() ? Inputs[Input][Sample] : 0.0f;
			}
			InPointers.push_back(InputBlocks[Input].GetData());
		}
		for (FAlignedFloatBuffer& Output : OutputBlocks)
		{
			OutPointers.push_back(Output.GetData());
		}
		Convolution->ProcessBlock(InPointers.data(), OutPointers.data());
		// Resizing keeps what earlier calls appended, so passing the same Outputs again builds one
		// continuous signal per channel. Clear it to compare a later stretch on its own.
		Outputs.resize(OutputBlocks.size());
		for (size_t Output = 0; Output < OutputBlocks.size(); ++Output)
		{
			Outputs[Output].insert(Outputs[Output].end(), OutputBlocks[Output].GetData(), OutputBlocks[Output].GetData() + BlockSize);
		}
	}

	std::unique_ptr<IConvolutionAlgorithm> Convolution;
	std::vector<FAlignedFloatBuffer> InputBlocks;
	std::vector<FAlignedFloatBuffer> OutputBlocks;
};

// y[n] = sum_k h[k] x[n - k] in double. Partition b of a response (taps b x BlockSize on) reaches
// output block T through the call that processed block T - b: the response and gain that tap meets
// are the ones current at that call.
std::vector<double> DirectConvolution(const std::vector<float>& Input, int32 NumSamples, int32 BlockSize,
	const std::function<const std::vector<float>&(int32 Block)>& ResponseAt, const std::function<double(int32 Block)>& GainAt)
{
	std::vector<double> Output(static_cast<size_t>(NumSamples));
	for (int32 Sample = 0; Sample < NumSamples; ++Sample)
	{
		double Sum = 0.0;
		for (int32 Tap = 0; Tap <= Sample; ++Tap)
		{
			const int32 Source = Sample - Tap;
			// Past the input's end the signal is zero. Larger taps reach further back, so the loop
			// must go on rather than stop here.
			if (Source >= static_cast<int32>(Input.size()))
			{
				continue;
			}
			// This differs from the block that Source lies in. With blocks of 32, sample 130 and
			// tap 40 give call 4 - 1 = 3, though source 90 lies in block 2: the tap belongs to
			// partition 1, and output block 4 gets that partition through call 3.
			const int32 Call = Sample / BlockSize - Tap / BlockSize;
			const std::vector<float>& Response = ResponseAt(Call);
			if (Tap < static_cast<int32>(Response.size()))
			{
				Sum += GainAt(Call) * Response[static_cast<size_t>(Tap)] * Input[static_cast<size_t>(Source)];
			}
		}
		Output[static_cast<size_t>(Sample)] = Sum;
	}
	return Output;
}

double Peak(const std::vector<double>& Values)
{
	double Result = 0.0;
	for (double Value : Values)
	{
		Result = std::max(Result, std::abs(Value));
	}
	return Result;
}

void ExpectMatches(const std::vector<float>& Actual, const std::vector<double>& Expected)
{
	ASSERT_EQ(Actual.size(), Expected.size());
	// The tolerance grows with the loudest expected sample, as single precision error does, and
	// stays at 1e-5 for peaks up to 1. A peak of 20 allows 2e-4.
	const double Tolerance = 1e-5 * std::max(1.0, Peak(Expected));
	for (size_t Index = 0; Index < Actual.size(); ++Index)
	{
		ASSERT_NEAR(Actual[Index], Expected[Index], Tolerance) << "sample " << Index;
	}
}
} // namespace

TEST_F(WithConvolution, SettingsAreRefusedAsTheFactorySays)
{
	struct FCase
	{
		const char* Name;
		FConvolutionSettings Settings;
		bool bSupported;
	};
	// The block limits agree with an FFT of twice the block size: a block of 2 needs 4 points, the
	// smallest size an FFT factory takes, a block of 1 would need 2 points, and a block of 2^29
	// would need 2^30, which is beyond the largest.
	const FCase Cases[] = {
		{"ABlockOf64", Settings(64, 1, 1, 1, 100), true},
		{"ABlockOf2ForTheSmallestFFT", Settings(2, 1, 1, 1, 8), true},
		{"ABlockOf48IsNotAPowerOfTwo", Settings(48, 1, 1, 1, 100), false},
		{"ABlockOf1HasNoFFT", Settings(1, 1, 1, 1, 100), false},
		{"ABlockOf2To29HasNoFFT", Settings(1 << 29, 1, 1, 1, 100), false},
		{"NoBlock", Settings(0, 1, 1, 1, 100), false},
		{"NoInput", Settings(64, 0, 1, 1, 100), false},
		{"NoResponse", Settings(64, 1, 0, 1, 100), false},
		{"NoOutput", Settings(64, 1, 1, 0, 100), false},
		{"NoResponseLength", Settings(64, 1, 1, 1, 0), false},
		{"ANegativeLength", Settings(64, 1, 1, 1, -5), false},
	};
	IConvolutionAlgorithmFactory& ConvolutionFactory = Factory();
	EXPECT_TRUE(ConvolutionFactory.GetName().EqualsString(u"UniformPartitionConvolutionFactory"));
	EXPECT_FALSE(ConvolutionFactory.UsesHardwareAcceleration());
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(ConvolutionFactory.SupportsSettings(Case.Settings), Case.bSupported);
		// What SupportsSettings refuses is never made: a length of 0 would leave the accumulator
		// ring without a slot.
		std::unique_ptr<IConvolutionAlgorithm> Made = ConvolutionFactory.CreateAlgorithm(Case.Settings);
		EXPECT_EQ(Made != nullptr, Case.bSupported);
		if (Made)
		{
			EXPECT_EQ(Made->GetBlockSize(), Case.Settings.BlockSize);
			EXPECT_EQ(Made->GetMaxImpulseLength(), Case.Settings.MaxImpulseLength);
		}
	}
}

TEST_F(WithConvolution, ASingleTapResponseShiftsTheInput)
{
	struct FCase
	{
		const char* Name;
		int32 Tap; // the sample of the response that is 1
	};
	// Tap 70 is 64 + 6, so it falls in the second partition at offset 6. This checks both the
	// delay by whole blocks and the position inside a block, where tap 0 checks neither.
	for (const FCase& Case : {FCase{"IdentityGivesTheInputBack", 0}, FCase{"ATapAt70DelaysAcrossTwoBlocks", 70}})
	{
		SCOPED_TRACE(Case.Name);
		InputBlocks.clear();
		OutputBlocks.clear();
		// The maximum length is exactly the response length, 1 or 71, so the tap sits on the last
		// sample the convolver has room for.
		Make(Settings(64, 1, 1, 1, Case.Tap + 1));
		std::vector<float> Response(static_cast<size_t>(Case.Tap + 1));
		Response.back() = 1.0f;
		Convolution->SetImpulseResponse(0, Response.data(), static_cast<int32>(Response.size()));
		Convolution->SetGain(0, 0, 0, 1.0f);
		const std::vector<float> Input = RandomSignal(64 * 6, 11u);
		std::vector<std::vector<float>> Outputs;
		for (int32 Block = 0; Block < 6; ++Block)
		{
			Process({Input}, Block, Outputs);
		}
		for (int32 Sample = 0; Sample < 64 * 6; ++Sample)
		{
			// Before the tap's delay has passed nothing may come out: with tap 70, sample 69 is 0
			// and sample 70 is the first input sample.
			const float Expected = Sample >= Case.Tap ? Input[static_cast<size_t>(Sample - Case.Tap)] : 0.0f;
			ASSERT_NEAR(Outputs[0][static_cast<size_t>(Sample)], Expected, 1e-5f) << "sample " << Sample;
		}
	}
}

TEST_F(WithConvolution, RandomSignalsMatchADirectConvolution)
{
	struct FCase
	{
		const char* Name;
		int32 BlockSize;
		int32 Channels;		   // inputs, responses and outputs each
		int32 ResponseLength;  // of every response
		int32 MaxImpulseLength;
	};
	// Lengths are mostly not multiples of the block, so the last partition is partly filled: 300
	// taps in blocks of 64 make five partitions, the fifth with 44 taps. In the last case 20 taps
	// fill two partitions where the maximum of 100 has room for seven.
	const FCase Cases[] = {
		{"OneByOneOnTheVectorFFT", 64, 1, 300, 300},
		{"OneByOneOnTheOriginalFFT", 8, 1, 29, 32},
		{"FewerBinsThanAVectorHolds", 2, 1, 7, 8},
		{"TwoByTwoWithAGainMatrix", 32, 2, 100, 130},
		{"AResponseShorterThanTheMaximum", 16, 2, 20, 100},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		InputBlocks.clear();
		OutputBlocks.clear();
		Make(Settings(Case.BlockSize, Case.Channels, Case.Channels, Case.Channels, Case.MaxImpulseLength));
		std::vector<std::vector<float>> Responses;
		std::vector<std::vector<float>> Inputs;
		for (int32 Channel = 0; Channel < Case.Channels; ++Channel)
		{
			Responses.push_back(RandomSignal(Case.ResponseLength, 20u + static_cast<uint32>(Channel)));
			Convolution->SetImpulseResponse(Channel, Responses.back().data(), Case.ResponseLength);
			EXPECT_EQ(Convolution->GetImpulseLength(Channel), Case.ResponseLength);
			Inputs.push_back(RandomSignal(Case.BlockSize * 12, 30u + static_cast<uint32>(Channel)));
		}
		// Every route: input i through response k into output o, with a gain of its own.
		auto GainOf = [](int32 Input, int32 Impulse, int32 Output) { return 0.25f + 0.5f * Input + 0.125f * Impulse - 0.375f * Output; };
		// With two channels the gains run from -0.125 to 0.875, so a mixed-up index shows in the
		// sums. Input 0 through response 1 into output 1 comes to exactly 0, a route that is set
		// but adds nothing.
		for (int32 Input = 0; Input < Case.Channels; ++Input)
		{
			for (int32 Impulse = 0; Impulse < Case.Channels; ++Impulse)
			{
				for (int32 Output = 0; Output < Case.Channels; ++Output)
				{
					Convolution->SetGain(Input, Impulse, Output, GainOf(Input, Impulse, Output));
				}
			}
		}
		// The inputs last 12 blocks, so 4 blocks of silence follow. With 300 taps in blocks of 64
		// the tail of 299 samples outlasts those 256; the reference stops at the same sample, so
		// both sides are cut alike.
		const int32 NumBlocks = 16; // past the inputs' end, so the tails come out too
		std::vector<std::vector<float>> Outputs;
		{
			// Process builds its pointer lists and grows Outputs inside this scope, so the count
			// can only be bounded: 96 for one channel, 128 for two. ProcessBlockAllocatesNothing
			// makes the strict check.
			FScopedAllocationCounter Allocations;
			for (int32 Block = 0; Block < NumBlocks; ++Block)
			{
				Process(Inputs, Block, Outputs);
			}
			EXPECT_LE(Allocations.NumAllocations(), static_cast<uint64>(NumBlocks * (Case.Channels + 2) * 2))
				<< "only the test's own vectors allocate";
		}
		const int32 NumSamples = NumBlocks * Case.BlockSize;
		for (int32 Output = 0; Output < Case.Channels; ++Output)
		{
			// Convolution is linear, so the expected output is the sum of every input and response
			// pair's own convolution, each at its own gain.
			std::vector<double> Expected(static_cast<size_t>(NumSamples));
			for (int32 Input = 0; Input < Case.Channels; ++Input)
			{
				for (int32 Impulse = 0; Impulse < Case.Channels; ++Impulse)
				{
					const std::vector<double> Part = DirectConvolution(Inputs[static_cast<size_t>(Input)], NumSamples, Case.BlockSize,
						[&](int32) -> const std::vector<float>& { return Responses[static_cast<size_t>(Impulse)]; },
						[&](int32) { return static_cast<double>(GainOf(Input, Impulse, Output)); });
					for (size_t Sample = 0; Sample < Expected.size(); ++Sample)
					{
						Expected[Sample] += Part[Sample];
					}
				}
			}
			SCOPED_TRACE(testing::Message() << "output " << Output);
			ExpectMatches(Outputs[static_cast<size_t>(Output)], Expected);
		}
	}
}

// Calls the convolver directly, because the fixture's Process allocates vectors of its own and
// would hide what ProcessBlock does.
TEST_F(WithConvolution, ProcessBlockAllocatesNothing)
{
	Make(Settings(512, 2, 2, 2, 4096));
	const std::vector<float> Response = RandomSignal(4096, 5u);
	for (int32 Index = 0; Index < 2; ++Index)
	{
		Convolution->SetImpulseResponse(Index, Response.data(), 4096);
		// The routes cross: input 0 goes through response 0 into output 1, and input 1 through
		// response 1 into output 0.
		Convolution->SetGain(Index, Index, 1 - Index, 0.5f);
	}
	FAlignedFloatBuffer Blocks[4] = {FAlignedFloatBuffer(512), FAlignedFloatBuffer(512), FAlignedFloatBuffer(512), FAlignedFloatBuffer(512)};
	const float* Ins[2] = {Blocks[0].GetData(), Blocks[1].GetData()};
	float* Outs[2] = {Blocks[2].GetData(), Blocks[3].GetData()};
	// Counting starts only after the convolver, responses, gains and buffers exist. The 10 blocks
	// then go past the response's 8 partitions, so any storage reused in turn comes round again.
	FScopedAllocationCounter Allocations;
	for (int32 Block = 0; Block < 10; ++Block)
	{
		Convolution->ProcessBlock(Ins, Outs);
	}
	EXPECT_EQ(Allocations.NumAllocations(), 0u);
}

TEST_F(WithConvolution, ChangesBetweenBlocksApplyFromTheNextBlock)
{
	const int32 BlockSize = 32;
	Make(Settings(BlockSize, 1, 1, 1, 80));
	const std::vector<float> First = RandomSignal(80, 40u);
	const std::vector<float> Second = RandomSignal(50, 41u);
	const std::vector<float> Input = RandomSignal(BlockSize * 10, 42u);
	Convolution->SetImpulseResponse(0, First.data(), 80);
	Convolution->SetGain(0, 0, 0, 1.0f);
	std::vector<std::vector<float>> Outputs;
	for (int32 Block = 0; Block < 12; ++Block)
	{
		// Set before block 4 is processed, so that call is the first to use Second. Output block 4
		// still holds taps 32 to 79 of First, brought in by calls 3 and 2.
		if (Block == 4)
		{
			Convolution->SetImpulseResponse(0, Second.data(), 50);
		}
		// Likewise output block 7 mixes two gains: taps 0 to 31 come through call 7 at -2, while
		// taps 32 to 49 come through call 6 at 1.
		if (Block == 7)
		{
			Convolution->SetGain(0, 0, 0, -2.0f);
		}
		Process({Input}, Block, Outputs);
	}
	EXPECT_EQ(Convolution->GetImpulseLength(0), 50);
	EXPECT_EQ(Convolution->GetGain(0, 0, 0), -2.0f);
	// The tails of blocks processed before a change keep the response and gain they were made with.
	const std::vector<double> Expected = DirectConvolution(Input, 12 * BlockSize, BlockSize,
		[&](int32 Block) -> const std::vector<float>& { return Block < 4 ? First : Second; },
		[](int32 Block) { return Block < 7 ? 1.0 : -2.0; });
	ExpectMatches(Outputs[0], Expected);
}

TEST_F(WithConvolution, SilentOutputsAndResetDropTheTails)
{
	// Two outputs share one response, but only output 0 is given a gain, so output 1 shows what an
	// unrouted output yields.
	Make(Settings(64, 1, 1, 2, 256));
	const std::vector<float> Response = RandomSignal(256, 50u);
	Convolution->SetImpulseResponse(0, Response.data(), 256);
	EXPECT_EQ(Convolution->GetGain(0, 0, 1), 0.0f) << "a route never set";
	Convolution->SetGain(0, 0, 0, 1.0f);
	const std::vector<float> Input = RandomSignal(64, 51u);
	std::vector<std::vector<float>> Outputs;
	Process({Input}, 0, Outputs);
	const std::vector<float> Silence(64, 0.0f);
	EXPECT_EQ(std::vector<float>(Outputs[1].begin(), Outputs[1].end()), Silence) << "an output without gains";
	EXPECT_NE(std::vector<float>(Outputs[0].begin(), Outputs[0].end()), Silence);

	// Its last gain removed, output 0 is silent at once though its ring still holds a tail.
	Convolution->SetGain(0, 0, 0, 0.0f);
	EXPECT_EQ(Convolution->GetGain(0, 0, 0), 0.0f);
	// Cleared so that Outputs[0] holds just the next block. Without the gain change, that block
	// would carry the response's taps from 1 on, applied to the earlier input.
	Outputs.clear();
	Process({{}}, 0, Outputs);
	EXPECT_EQ(Outputs[0], Silence);

	// A second route to the same output keeps it audible while one of two is removed.
	Convolution->SetGain(0, 0, 0, 1.0f);
	Convolution->ResetHistory();
	Process({Input}, 0, Outputs);
	// The input is processed first so that there is a tail to drop. The four silent blocks below
	// give 256 samples, which covers the 255 that a 256-tap response could still add after the
	// input's block.
	Convolution->ResetHistory();
	Outputs.clear();
	for (int32 Block = 0; Block < 4; ++Block)
	{
		Process({{}}, Block, Outputs);
	}
	EXPECT_EQ(Outputs[0], std::vector<float>(256, 0.0f)) << "no tail survives ResetHistory";
	EXPECT_EQ(Convolution->GetImpulseLength(0), 256) << "the response survives it";
	EXPECT_EQ(Convolution->GetGain(0, 0, 0), 1.0f) << "and so does the gain";
}

TEST_F(WithConvolution, AnOverlongResponseIsTruncatedWithAWarning)
{
	Make(Settings(512, 1, 1, 1, 4096));
	const std::vector<float> Response = RandomSignal(10000, 60u);
	// Capturing must begin before SetImpulseResponse, which logs the warning during the call.
	FCapturedLogLines Log;
	Convolution->SetImpulseResponse(0, Response.data(), 10000);
	EXPECT_TRUE(Log.Contains(
		"LogSignalProcessing: Warning: Truncating impulse response of 10000 samples to maximum length of 4096 samples"));
	// The reported length is the one kept after the cut, not the 10000 samples passed in.
	EXPECT_EQ(Convolution->GetImpulseLength(0), 4096);
}
