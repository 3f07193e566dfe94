// The FFTs: which factory serves which settings, and the transforms against the definition
// X[k] = sum x[n] e^(-2 pi i k n / N) in double precision.
#include "CapturedLogLines.h"
#include "DSP/AudioFFT.h"
#include "DSP/FFTAlgorithm.h"
#include "DSP/VectorFFT.h"
#include "Misc/FeatureRegistry.h"
#include "ScopedAllocationCounter.h"
#include "SignalProcessingTestSupport.h"
#include "TestText.h"

#include <algorithm>
#include <string>

namespace
{
std::vector<std::string> FactoryNames(const TArray<IFFTAlgorithmFactory*>& Factories)
{
	std::vector<std::string> Names;
	for (const IFFTAlgorithmFactory* Factory : Factories)
	{
		Names.push_back(Utf8Of(Factory->GetName().ToString()));
	}
	return Names;
}

std::vector<std::string> LinesOf(const FCapturedLogLines& Log, const char* Prefix)
{
	std::vector<std::string> Kept;
	for (const std::string& Line : Log.Lines())
	{
		if (Line.rfind(Prefix, 0) == 0)
		{
			Kept.push_back(Line);
		}
	}
	return Kept;
}

constexpr const char* Vector = "FVectorFFTFactory";
constexpr const char* Original = "OriginalFFT_Deprecated";
const std::string NoFactoryForSettings =
	"LogSignalProcessing: Warning: No IFFTAlgorithmFactories can create IFFTAlgorithm for given settings.";

// The definition in double precision, N + 2 floats in the shared layout.
// e^(-2 pi i n / Size) for n < Size.
std::vector<std::complex<double>> RootsOfUnity(int32 Size)
{
	std::vector<std::complex<double>> Roots(static_cast<size_t>(Size));
	for (int32 Index = 0; Index < Size; ++Index)
	{
		Roots[static_cast<size_t>(Index)] = std::polar(1.0, -2.0 * M_PI * Index / Size);
	}
	return Roots;
}

std::vector<double> ReferenceSpectrum(const std::vector<float>& Signal)
{
	const int32 Size = static_cast<int32>(Signal.size());
	const std::vector<std::complex<double>> Roots = RootsOfUnity(Size);
	std::vector<double> Spectrum(static_cast<size_t>(Size + 2));
	for (int32 Bin = 0; Bin <= Size / 2; ++Bin)
	{
		std::complex<double> Sum;
		for (int32 Index = 0; Index < Size; ++Index)
		{
			Sum += static_cast<double>(Signal[static_cast<size_t>(Index)])
				* Roots[static_cast<size_t>((static_cast<int64>(Bin) * Index) % Size)];
		}
		Spectrum[static_cast<size_t>(2 * Bin)] = Sum.real();
		Spectrum[static_cast<size_t>(2 * Bin + 1)] = Sum.imag();
	}
	return Spectrum;
}

// The inverse by its definition, in double precision, from N + 2 floats taken as a conjugate-
// symmetric spectrum: only the real parts of bins 0 and N/2 count.
std::vector<double> ReferenceInverse(const std::vector<float>& Spectrum)
{
	const int32 Size = static_cast<int32>(Spectrum.size()) - 2;
	const std::vector<std::complex<double>> Roots = RootsOfUnity(Size);
	std::vector<double> Signal(static_cast<size_t>(Size));
	for (int32 Index = 0; Index < Size; ++Index)
	{
		double Sum = Spectrum[0] + (Index % 2 == 0 ? 1.0 : -1.0) * Spectrum[static_cast<size_t>(Size)];
		for (int32 Bin = 1; Bin < Size / 2; ++Bin)
		{
			const std::complex<double> Value(Spectrum[static_cast<size_t>(2 * Bin)], Spectrum[static_cast<size_t>(2 * Bin + 1)]);
			Sum += 2.0 * (Value * std::conj(Roots[static_cast<size_t>((static_cast<int64>(Bin) * Index) % Size)])).real();
		}
		Signal[static_cast<size_t>(Index)] = Sum / Size;
	}
	return Signal;
}

struct FAlgorithmCase
{
	const char* Name;
	int32 MinLog2Size;
	bool bAligned;
};

const FAlgorithmCase Algorithms[] = {{Original, 2, false}, {Vector, 5, true}};

std::unique_ptr<IFFTAlgorithm> Create(const FAlgorithmCase& Algorithm, int32 Log2Size)
{
	FFFTSettings Settings;
	Settings.Log2FFTSize = Log2Size;
	Settings.bAlignedArrays = Algorithm.bAligned;
	return CreateFFTAlgorithm(Settings, FInternedName::FromAnsi(Algorithm.Name));
}
} // namespace

TEST_F(WithSignalProcessingModule, FactoriesAreOfferedAsTheSettingsAllow)
{
	struct FCase
	{
		int32 Log2Size;
		bool bAligned;
		const char* Name;
		std::vector<std::string> Expected;
		const char* Warning; // the one Warning of the lookup, or null
	};
	const FCase Cases[] = {
		{4, true, "AnyAlgorithmFactory", {Original}, nullptr},
		{10, true, "AnyAlgorithmFactory", {Vector, Original}, nullptr},
		{10, false, "AnyAlgorithmFactory", {Original}, nullptr},
		{5, true, "AnyAlgorithmFactory", {Vector, Original}, nullptr},
		{17, true, "AnyAlgorithmFactory", {Vector, Original}, nullptr},
		{18, true, "AnyAlgorithmFactory", {Original}, nullptr},
		{29, false, "AnyAlgorithmFactory", {Original}, nullptr},
		{30, true, "AnyAlgorithmFactory", {}, nullptr},
		{1, true, "AnyAlgorithmFactory", {}, nullptr},
		{4, true, Vector, {}, nullptr},
		{10, true, Vector, {Vector}, nullptr},
		{10, true, Original, {Original}, nullptr},
		{10, true, "NoSuchFactory", {},
			"LogSignalProcessing: Warning: No IFFTAlgorithmFactories named \"NoSuchFactory\" found."},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << Case.Name << " log2 " << Case.Log2Size << " aligned " << Case.bAligned);
		FFFTSettings Settings;
		Settings.Log2FFTSize = Case.Log2Size;
		Settings.bAlignedArrays = Case.bAligned;
		FCapturedLogLines Log;
		EXPECT_EQ(FactoryNames(FindSupportingFFTFactories(Settings, FInternedName::FromAnsi(Case.Name))), Case.Expected);
		const std::vector<std::string> Expected = Case.Warning ? std::vector<std::string>{Case.Warning} : std::vector<std::string>{};
		EXPECT_EQ(LinesOf(Log, "LogSignalProcessing"), Expected);

		if (Case.Log2Size > 20)
		{
			continue; // 2^29 points would take 4 GiB of work arrays
		}
		FCapturedLogLines CreateLog;
		std::unique_ptr<IFFTAlgorithm> Algorithm = CreateFFTAlgorithm(Settings, FInternedName::FromAnsi(Case.Name));
		EXPECT_EQ(Algorithm != nullptr, !Case.Expected.empty());
		if (Algorithm)
		{
			EXPECT_EQ(Algorithm->GetSize(), 1 << Case.Log2Size);
		}
		else
		{
			EXPECT_TRUE(CreateLog.Contains(NoFactoryForSettings));
		}
	}
}

TEST_F(WithSignalProcessingModule, TheModuleRegistersItsFactoriesUntilItsShutdown)
{
	FFeatureRegistry& Registry = FFeatureRegistry::Get();
	const FInternedName Convolution = GetConvolutionAlgorithmFactoryFeatureName();
	EXPECT_EQ(Registry.GetImplementationCount(GetFFTAlgorithmFactoryFeatureName()), 2);
	ASSERT_EQ(Registry.GetImplementationCount(Convolution), 1);
	EXPECT_TRUE(static_cast<IConvolutionAlgorithmFactory*>(Registry.GetImplementation(Convolution, 0))
					->GetName()
					.EqualsString(u"UniformPartitionConvolutionFactory"));

	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("SignalProcessing"));
	EXPECT_EQ(Registry.GetImplementationCount(GetFFTAlgorithmFactoryFeatureName()), 0);
	EXPECT_EQ(Registry.GetImplementationCount(Convolution), 0);
	FCapturedLogLines Log;
	FFFTSettings Settings;
	EXPECT_EQ(FindSupportingFFTFactories(Settings, GetAnyFFTAlgorithmFactoryName()).Num(), 0);
	EXPECT_EQ(CreateFFTAlgorithm(Settings, GetAnyFFTAlgorithmFactoryName()), nullptr);
	EXPECT_EQ(LinesOf(Log, "LogSignalProcessing"),
		(std::vector<std::string>{"LogSignalProcessing: Warning: No registered IFFTAlgorithmFactories exist.",
			"LogSignalProcessing: Warning: No registered IFFTAlgorithmFactories exist.", NoFactoryForSettings}));
}

TEST_F(WithSignalProcessingModule, AFactoryThatFailsDespiteSupportingIsSkippedWithAWarning)
{
	// Claims every setting, makes nothing, and stands first (it needs aligned arrays).
	struct FFailingFactory final : IFFTAlgorithmFactory
	{
		FInternedName GetName() const override { return FInternedName::FromAnsi("FailingFactory"); }
		bool UsesHardwareAcceleration() const override { return false; }
		bool NeedsAlignedArrays() const override { return true; }
		bool SupportsSettings(const FFFTSettings&) const override { return true; }
		std::unique_ptr<IFFTAlgorithm> CreateAlgorithm(const FFFTSettings&) override { return nullptr; }
	} Failing;
	FFeatureRegistry::Get().RegisterImplementation(GetFFTAlgorithmFactoryFeatureName(), &Failing);
	FFFTSettings Settings;
	Settings.Log2FFTSize = 4;
	Settings.bAlignedArrays = true;
	FCapturedLogLines Log;
	std::unique_ptr<IFFTAlgorithm> Algorithm = CreateFFTAlgorithm(Settings, GetAnyFFTAlgorithmFactoryName());
	FFeatureRegistry::Get().UnregisterImplementation(GetFFTAlgorithmFactoryFeatureName(), &Failing);
	ASSERT_NE(Algorithm, nullptr);
	EXPECT_EQ(Algorithm->GetSize(), 16);
	EXPECT_EQ(LinesOf(Log, "LogSignalProcessing"),
		(std::vector<std::string>{"LogSignalProcessing: Warning: IFFTAlgorithmFactory \"FailingFactory\" failed to "
								  "create IFFTAlgorithm despite supporting FFT Settings."}));
}

TEST(FFTFactory, CreateAlgorithmRefusesWhatSupportsSettingsRefuses)
{
	FAudioFFTAlgorithmFactory OriginalFactory;
	FVectorFFTFactory VectorFactory;
	struct FCase
	{
		IFFTAlgorithmFactory* Factory;
		int32 Log2Size;
		bool bAligned;
		bool bMade;
	};
	const FCase Cases[] = {
		{&OriginalFactory, 1, false, false},
		{&OriginalFactory, 30, false, false},
		{&OriginalFactory, -1, false, false},
		{&OriginalFactory, 2, false, true},
		{&VectorFactory, 10, false, false},
		{&VectorFactory, 4, true, false},
		{&VectorFactory, 18, true, false},
		{&VectorFactory, 5, true, true},
	};
	for (const FCase& Case : Cases)
	{
		FFFTSettings Settings;
		Settings.Log2FFTSize = Case.Log2Size;
		Settings.bAlignedArrays = Case.bAligned;
		SCOPED_TRACE(testing::Message() << FactoryNames({Case.Factory})[0] << " log2 " << Case.Log2Size);
		EXPECT_EQ(Case.Factory->SupportsSettings(Settings), Case.bMade);
		EXPECT_EQ(Case.Factory->CreateAlgorithm(Settings) != nullptr, Case.bMade);
	}
}

TEST_F(WithSignalProcessingModule, AnImpulseGivesEveryBinOne)
{
	for (const FAlgorithmCase& Algorithm : Algorithms)
	{
		for (int32 Log2Size : {Algorithm.MinLog2Size, 10})
		{
			SCOPED_TRACE(testing::Message() << Algorithm.Name << " log2 " << Log2Size);
			std::unique_ptr<IFFTAlgorithm> Fft = Create(Algorithm, Log2Size);
			ASSERT_NE(Fft, nullptr);
			const int32 Size = Fft->GetSize();
			EXPECT_EQ(Fft->GetForwardScaling(), EFFTScaling::Unscaled);
			EXPECT_EQ(Fft->GetInverseScaling(), EFFTScaling::DividedByFFTSize);
			std::vector<float> Impulse(static_cast<size_t>(Size));
			Impulse[0] = 1.0f;
			FAlignedFloatBuffer In = AlignedCopy(Impulse);
			FAlignedFloatBuffer Out(Size + 2);
			Fft->RealToComplex(In.GetData(), Out.GetData());
			for (int32 Bin = 0; Bin <= Size / 2; ++Bin)
			{
				ASSERT_NEAR(Out[2 * Bin], 1.0f, 1e-6f) << "bin " << Bin;
				ASSERT_NEAR(Out[2 * Bin + 1], 0.0f, 1e-6f) << "bin " << Bin;
			}
		}
	}
}

TEST_F(WithSignalProcessingModule, EachDirectionMatchesTheDefinitionAndNyquistIsReal)
{
	for (const FAlgorithmCase& Algorithm : Algorithms)
	{
		for (int32 Log2Size = Algorithm.MinLog2Size; Log2Size <= 12; ++Log2Size)
		{
			SCOPED_TRACE(testing::Message() << Algorithm.Name << " log2 " << Log2Size);
			std::unique_ptr<IFFTAlgorithm> Fft = Create(Algorithm, Log2Size);
			ASSERT_NE(Fft, nullptr);
			const int32 Size = Fft->GetSize();
			const std::vector<float> Signal = RandomSignal(Size, 100u + static_cast<uint32>(Log2Size));
			const std::vector<double> Expected = ReferenceSpectrum(Signal);
			FAlignedFloatBuffer In = AlignedCopy(Signal);
			FAlignedFloatBuffer Out(Size + 2);
			Fft->RealToComplex(In.GetData(), Out.GetData());
			EXPECT_LT(RelativeRmsError(Out.GetData(), Expected.data(), Size + 2), 1e-6);
			EXPECT_EQ(Out[1], 0.0f);
			EXPECT_EQ(Out[Size + 1], 0.0f);

			// The inverse of random floats everywhere, the imaginary parts of bins 0 and N/2 included:
			// a spectrum that no real signal has, which the inverse must still read as conjugate-symmetric.
			const std::vector<float> Spectrum = RandomSignal(Size + 2, 300u + static_cast<uint32>(Log2Size));
			const std::vector<double> ExpectedSignal = ReferenceInverse(Spectrum);
			FAlignedFloatBuffer SpectrumIn = AlignedCopy(Spectrum);
			FAlignedFloatBuffer Back(Size);
			Fft->ComplexToReal(SpectrumIn.GetData(), Back.GetData());
			EXPECT_LT(RelativeRmsError(Back.GetData(), ExpectedSignal.data(), Size), 1e-6);
		}
	}
}

TEST_F(WithSignalProcessingModule, ForwardThenInverseReturnsTheInput)
{
	for (const FAlgorithmCase& Algorithm : Algorithms)
	{
		for (int32 Log2Size = Algorithm.MinLog2Size; Log2Size <= 17; ++Log2Size)
		{
			SCOPED_TRACE(testing::Message() << Algorithm.Name << " log2 " << Log2Size);
			std::unique_ptr<IFFTAlgorithm> Fft = Create(Algorithm, Log2Size);
			ASSERT_NE(Fft, nullptr);
			const int32 Size = Fft->GetSize();
			const std::vector<float> Signal = RandomSignal(Size, 7u * static_cast<uint32>(Log2Size));
			const std::vector<double> Expected(Signal.begin(), Signal.end());
			FAlignedFloatBuffer In = AlignedCopy(Signal);
			FAlignedFloatBuffer Spectrum(Size + 2);
			FAlignedFloatBuffer Back(Size);
			{
				// Both directions work in the tables and arrays made at creation.
				FScopedAllocationCounter Allocations;
				Fft->RealToComplex(In.GetData(), Spectrum.GetData());
				Fft->ComplexToReal(Spectrum.GetData(), Back.GetData());
				EXPECT_EQ(Allocations.NumAllocations(), 0u);
			}
			EXPECT_LT(RelativeRmsError(Back.GetData(), Expected.data(), Size), 1e-5);
		}
	}
}

namespace
{
// The indices a transform of Size values is checked at, each checked value being a sum of Size
// terms: all of them while that costs little, else the ends, the middle and the quarter, and an
// odd stride's worth (so distinct) spread over the whole range.
std::vector<int32> CheckedIndices(int32 Size)
{
	const int32 Spread = std::min(Size, std::max(32, (1 << 22) / Size));
	std::vector<int32> Indices;
	for (int32 Index = 0; Index < Spread; ++Index)
	{
		Indices.push_back(static_cast<int32>((static_cast<int64>(Index) * 997) % Size));
	}
	if (Spread < Size)
	{
		Indices.insert(Indices.end(), {1, Size / 4, Size / 2 - 1, Size / 2, Size / 2 + 1, Size - 1});
	}
	return Indices;
}

// sum over n of x[n] e^(-2 pi i k n / N) for complex x as (Re[n], Im[n]) in double precision, N a
// power of two, from a table of the N roots of unity, with no library call in the loop (an instrumented build would
// spend minutes in complex products otherwise).
struct FRootTable
{
	explicit FRootTable(int32 InSize)
		: Size(InSize)
	{
		for (int32 Index = 0; Index < Size; ++Index)
		{
			Cos.push_back(std::cos(-2.0 * M_PI * Index / Size));
			Sin.push_back(std::sin(-2.0 * M_PI * Index / Size));
		}
	}

	std::complex<double> Sum(int32 Bin, const std::vector<double>& InRe, const std::vector<double>& InIm) const
	{
		// Size is a power of two: the root's index k n mod N steps by k under a mask.
		double Re = 0.0;
		double Im = 0.0;
		const double* CosAt = Cos.data();
		const double* SinAt = Sin.data();
		const double* ReAt = InRe.data();
		const double* ImAt = InIm.data();
		for (int32 Index = 0, Root = 0; Index < Size; ++Index, Root = (Root + Bin) & (Size - 1))
		{
			Re += ReAt[Index] * CosAt[Root] - ImAt[Index] * SinAt[Root];
			Im += ReAt[Index] * SinAt[Root] + ImAt[Index] * CosAt[Root];
		}
		return {Re, Im};
	}

	int32 Size;
	std::vector<double> Cos;
	std::vector<double> Sin;
};

// A path's transforms match the definition at every size with an error below this relative RMS:
// single precision (6e-8) grown over up to 16 passes of rounding.
constexpr double PathTolerance = 2e-6;

struct FPathCase
{
	const char* Name;
	EVectorFFTPath Path;
};

const FPathCase Paths[] = {{"baseline", EVectorFFTPath::Baseline}, {"wide", EVectorFFTPath::Wide}};

// The path an object asked for Path at Size points runs: the wide one only where it can.
EVectorFFTPath ExpectedPath(EVectorFFTPath Path, int32 ComplexSize)
{
	return Path == EVectorFFTPath::Wide && ComplexSize >= 64 && IsWideVectorFFTSupported() ? EVectorFFTPath::Wide
																						  : EVectorFFTPath::Baseline;
}
} // namespace

TEST(FFTTransform, EachPathsComplexTransformMatchesTheDefinition)
{
	// Every size and every shape of the passes on both paths: 16 points take one radix-4 pass
	// without twiddles, odd powers of M/Lanes end in a radix-2 step that the join folds in, and the
	// wide path starts at 64.
	for (const FPathCase& Path : Paths)
	{
		for (int32 Log2Size = 4; Log2Size <= 16; ++Log2Size)
		{
			SCOPED_TRACE(testing::Message() << Path.Name << " log2 " << Log2Size);
			FVectorComplexFFT Fft(Log2Size, Path.Path);
			const int32 Size = Fft.GetSize();
			ASSERT_EQ(Size, 1 << Log2Size);
			EXPECT_EQ(Fft.GetPath(), ExpectedPath(Path.Path, Size));
			const std::vector<float> Signal = RandomSignal(2 * Size, 500u + static_cast<uint32>(Log2Size));
			const FRootTable Roots(Size);
			std::vector<double> SignalRe;
			std::vector<double> SignalIm;
			for (int32 Index = 0; Index < Size; ++Index)
			{
				SignalRe.push_back(Signal[static_cast<size_t>(2 * Index)]);
				SignalIm.push_back(Signal[static_cast<size_t>(2 * Index + 1)]);
			}
			FAlignedFloatBuffer Data = AlignedCopy(Signal);
			{
				FScopedAllocationCounter Allocations;
				Fft.Transform(Data.GetData());
				EXPECT_EQ(Allocations.NumAllocations(), 0u);
			}
			std::vector<float> Actual;
			std::vector<double> Expected;
			for (const int32 Bin : CheckedIndices(Size))
			{
				const std::complex<double> Sum = Roots.Sum(Bin, SignalRe, SignalIm);
				Expected.insert(Expected.end(), {Sum.real(), Sum.imag()});
				Actual.insert(Actual.end(), {Data[2 * Bin], Data[2 * Bin + 1]});
			}
			EXPECT_LT(RelativeRmsError(Actual.data(), Expected.data(), static_cast<int32>(Actual.size())), PathTolerance);
		}
	}
}

TEST(FFTTransform, EachPathsRealTransformMatchesTheDefinitionBothWays)
{
	// The real transform reads and writes the complex one's split form, whose layout each path
	// must keep.
	for (const FPathCase& Path : Paths)
	{
		for (int32 Log2Size = 5; Log2Size <= 17; ++Log2Size)
		{
			SCOPED_TRACE(testing::Message() << Path.Name << " log2 " << Log2Size);
			FVectorRealToComplexFFT Fft(Log2Size, Path.Path);
			const int32 Size = Fft.GetSize();
			EXPECT_EQ(Fft.GetPath(), ExpectedPath(Path.Path, Size / 2));
			const FRootTable Roots(Size);

			const std::vector<float> Signal = RandomSignal(Size, 600u + static_cast<uint32>(Log2Size));
			const std::vector<double> SignalRe(Signal.begin(), Signal.end());
			const std::vector<double> Zeros(static_cast<size_t>(Size));
			FAlignedFloatBuffer In = AlignedCopy(Signal);
			FAlignedFloatBuffer Spectrum(Size + 2);
			Fft.RealToComplex(In.GetData(), Spectrum.GetData());
			std::vector<float> Actual;
			std::vector<double> Expected;
			for (const int32 Bin : CheckedIndices(Size / 2 + 1))
			{
				const std::complex<double> Sum = Roots.Sum(Bin, SignalRe, Zeros);
				Expected.insert(Expected.end(), {Sum.real(), Sum.imag()});
				Actual.insert(Actual.end(), {Spectrum[2 * Bin], Spectrum[2 * Bin + 1]});
			}
			EXPECT_LT(RelativeRmsError(Actual.data(), Expected.data(), static_cast<int32>(Actual.size())), PathTolerance);

			// The inverse of random floats everywhere, read as a conjugate-symmetric spectrum.
			const std::vector<float> Bins = RandomSignal(Size + 2, 700u + static_cast<uint32>(Log2Size));
			FAlignedFloatBuffer SpectrumIn = AlignedCopy(Bins);
			// x[n] = (X[0] + (-1)^n X[N/2] + 2 Re sum over 0 < k < N/2 of X[k] e^(2 pi i k n / N)) / N, the
			// last sum being the conjugate of a forward one over conj X[k] at bin n.
			std::vector<double> InnerRe(static_cast<size_t>(Size));
			std::vector<double> InnerIm(static_cast<size_t>(Size));
			for (int32 Bin = 1; Bin < Size / 2; ++Bin)
			{
				InnerRe[static_cast<size_t>(Bin)] = Bins[static_cast<size_t>(2 * Bin)];
				InnerIm[static_cast<size_t>(Bin)] = -Bins[static_cast<size_t>(2 * Bin + 1)];
			}
			FAlignedFloatBuffer Back(Size);
			Fft.ComplexToReal(SpectrumIn.GetData(), Back.GetData());
			Actual.clear();
			Expected.clear();
			for (const int32 Index : CheckedIndices(Size))
			{
				const std::complex<double> Sum = Roots.Sum(Index, InnerRe, InnerIm);
				Expected.push_back((Bins[0] + (Index % 2 == 0 ? 1.0 : -1.0) * Bins[static_cast<size_t>(Size)] + 2.0 * Sum.real()) / Size);
				Actual.push_back(Back[Index]);
			}
			EXPECT_LT(RelativeRmsError(Actual.data(), Expected.data(), static_cast<int32>(Actual.size())), PathTolerance);
		}
	}
}

TEST(FFTTransform, TheOriginalAlgorithmTakesUnalignedArrays)
{
	FAudioFFTAlgorithm Fft(6);
	const std::vector<float> Signal = RandomSignal(64, 3u);
	std::vector<float> In(65);
	std::copy(Signal.begin(), Signal.end(), In.begin() + 1);
	std::vector<float> Spectrum(67);
	std::vector<float> Back(65);
	Fft.RealToComplex(In.data() + 1, Spectrum.data() + 1);
	const std::vector<double> Expected = ReferenceSpectrum(Signal);
	EXPECT_LT(RelativeRmsError(Spectrum.data() + 1, Expected.data(), 66), 1e-6);
	Fft.ComplexToReal(Spectrum.data() + 1, Back.data() + 1);
	const std::vector<double> Input(Signal.begin(), Signal.end());
	EXPECT_LT(RelativeRmsError(Back.data() + 1, Input.data(), 64), 1e-6);
}

TEST(FFTTransform, BatchesTransformEachPairInOrder)
{
	FVectorRealToComplexFFT Fft(5);
	FAlignedFloatBuffer Ins[2] = {AlignedCopy(RandomSignal(32, 1u)), AlignedCopy(RandomSignal(32, 2u))};
	FAlignedFloatBuffer Outs[2] = {FAlignedFloatBuffer(34), FAlignedFloatBuffer(34)};
	const float* InPointers[2] = {Ins[0].GetData(), Ins[1].GetData()};
	float* OutPointers[2] = {Outs[0].GetData(), Outs[1].GetData()};
	Fft.RealToComplexBatch(2, InPointers, OutPointers);
	FAlignedFloatBuffer Backs[2] = {FAlignedFloatBuffer(32), FAlignedFloatBuffer(32)};
	const float* SpectrumPointers[2] = {Outs[0].GetData(), Outs[1].GetData()};
	float* BackPointers[2] = {Backs[0].GetData(), Backs[1].GetData()};
	Fft.ComplexToRealBatch(2, SpectrumPointers, BackPointers);
	for (int32 Pair = 0; Pair < 2; ++Pair)
	{
		for (int32 Index = 0; Index < 32; ++Index)
		{
			EXPECT_NEAR(Backs[Pair][Index], Ins[Pair][Index], 1e-6f) << "pair " << Pair << " sample " << Index;
		}
	}
}
