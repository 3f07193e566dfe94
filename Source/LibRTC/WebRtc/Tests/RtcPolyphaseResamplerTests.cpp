// The voice streams' rate change, for every rate pair the engine meets: a tone in the band comes
// out as the same tone, delayed by the filter and nothing else (no change of level or frequency,
// no click where blocks meet); a tone the lower rate cannot carry, and the images of a tone
// converted up, are at least the designed stop band down; a steady level passes at unity; the
// stream is the same however it is cut into blocks.
#include "RtcPolyphaseResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
constexpr double Amplitude = 0.5;

struct FRatePair
{
	int From;
	int To;
};

// Every rate the engine is given, both ways through its 48 kHz, and one that only shares 100 Hz
// with it.
std::vector<FRatePair> RatePairs()
{
	std::vector<FRatePair> Pairs;
	for (const int Rate : {8000, 16000, 32000, 44100, 44300, 96000})
	{
		Pairs.push_back({Rate, 48000});
		Pairs.push_back({48000, Rate});
	}
	return Pairs;
}

std::string Name(const FRatePair& Pair)
{
	return std::to_string(Pair.From) + " Hz to " + std::to_string(Pair.To) + " Hz";
}

double Nyquist(const FRatePair& Pair)
{
	return std::min(Pair.From, Pair.To) / 2.0;
}

// One second of a tone at the input's rate, converted in 10 ms blocks.
std::vector<float> ConvertTone(FPolyphaseResampler& Resampler, const FRatePair& Pair, double Hz, double Level = Amplitude)
{
	const size_t Block = static_cast<size_t>(Pair.From / 100);
	std::vector<float> In(Block);
	std::vector<float> Out;
	size_t Position = 0;
	for (int Index = 0; Index < 100; ++Index)
	{
		for (float& Sample : In)
		{
			Sample = static_cast<float>(Level * std::sin(2.0 * M_PI * Hz * double(Position++) / Pair.From));
		}
		const size_t Before = Out.size();
		Out.resize(Before + Resampler.MaxOutput(Block));
		const size_t Made = Resampler.Process(In.data(), Block, Out.data() + Before, Out.size() - Before);
		// Every rate is a multiple of 100 Hz: each 10 ms block gives 10 ms, from the first on.
		EXPECT_EQ(Made, static_cast<size_t>(Pair.To / 100));
		Out.resize(Before + Made);
	}
	return Out;
}

// The output from where the filter has the stream's start behind it (with a margin) on.
size_t Settled(const FPolyphaseResampler& Resampler, const FRatePair& Pair)
{
	return static_cast<size_t>(std::ceil(2.0 * Resampler.DelaySeconds() * Pair.To)) + 10;
}

double Decibels(double Ratio)
{
	return 20.0 * std::log10(Ratio);
}

// The level of Samples from First on relative to a sine of Amplitude.
double RelativeLevel(const std::vector<float>& Samples, size_t First)
{
	double Energy = 0.0;
	for (size_t Index = First; Index < Samples.size(); ++Index)
	{
		Energy += double(Samples[Index]) * Samples[Index];
	}
	return std::sqrt(2.0 * Energy / double(Samples.size() - First)) / Amplitude;
}

// What is left of Samples (from First on) when the best-fitting sine at Hz is taken out (least
// squares), relative to a sine of Amplitude: what the output holds beside the tone itself.
double LevelBesideTone(const std::vector<float>& Samples, size_t First, int Rate, double Hz)
{
	auto Sine = [&](size_t Index) { return std::sin(2.0 * M_PI * Hz * double(Index) / Rate); };
	auto Cosine = [&](size_t Index) { return std::cos(2.0 * M_PI * Hz * double(Index) / Rate); };
	double SineSine = 0.0, SineCosine = 0.0, CosineCosine = 0.0, SineSample = 0.0, CosineSample = 0.0;
	for (size_t Index = First; Index < Samples.size(); ++Index)
	{
		SineSine += Sine(Index) * Sine(Index);
		SineCosine += Sine(Index) * Cosine(Index);
		CosineCosine += Cosine(Index) * Cosine(Index);
		SineSample += Sine(Index) * Samples[Index];
		CosineSample += Cosine(Index) * Samples[Index];
	}
	const double Determinant = SineSine * CosineCosine - SineCosine * SineCosine;
	const double SineWeight = (SineSample * CosineCosine - CosineSample * SineCosine) / Determinant;
	const double CosineWeight = (CosineSample * SineSine - SineSample * SineCosine) / Determinant;
	std::vector<float> Rest(Samples.size());
	for (size_t Index = First; Index < Samples.size(); ++Index)
	{
		Rest[Index] = static_cast<float>(Samples[Index] - SineWeight * Sine(Index) - CosineWeight * Cosine(Index));
	}
	return RelativeLevel(Rest, First);
}
} // namespace

// Tones in the band (1 kHz and three quarters of the lower rate's Nyquist frequency) match the ideal
// sine after the filter's delay, sample by sample across every block boundary: anything beside it
// (a wrong level or frequency, a click, an image) is at least 90 dB down, and the level is within
// 0.1 dB.
TEST(RtcPolyphaseResampler, ToneInTheBandComesOutAsTheSameToneAfterTheDelay)
{
	for (const FRatePair& Pair : RatePairs())
	{
		for (const double Hz : {1000.0, 0.75 * Nyquist(Pair)})
		{
			SCOPED_TRACE(Name(Pair) + ", " + std::to_string(Hz) + " Hz");
			FPolyphaseResampler Resampler;
			ASSERT_TRUE(Resampler.Prepare(Pair.From, Pair.To));
			const std::vector<float> Out = ConvertTone(Resampler, Pair, Hz);
			const size_t First = Settled(Resampler, Pair);
			ASSERT_LT(First, Out.size() / 2);
			std::vector<float> Error(Out.size());
			for (size_t Index = First; Index < Out.size(); ++Index)
			{
				const double Ideal = Amplitude * std::sin(2.0 * M_PI * Hz * (double(Index) / Pair.To - Resampler.DelaySeconds()));
				Error[Index] = static_cast<float>(Out[Index] - Ideal);
			}
			EXPECT_LE(Decibels(RelativeLevel(Error, First)), -90.0);
			EXPECT_NEAR(Decibels(RelativeLevel(Out, First)), 0.0, 0.1);
		}
	}
}

// Converting down, a tone just above the lower rate's Nyquist frequency and one near the input's
// own come out at least the designed stop band down, not folded into the band. Converting up, a
// tone just below the input's Nyquist frequency leaves its image just above it as far down.
TEST(RtcPolyphaseResampler, WhatTheLowerRateCannotCarryIsAtLeastTheStopBandDown)
{
	for (const FRatePair& Pair : RatePairs())
	{
		SCOPED_TRACE(Name(Pair));
		if (Pair.From > Pair.To)
		{
			for (const double Hz : {1.02 * Nyquist(Pair), 0.95 * Pair.From / 2.0})
			{
				SCOPED_TRACE(std::to_string(Hz) + " Hz");
				FPolyphaseResampler Resampler;
				ASSERT_TRUE(Resampler.Prepare(Pair.From, Pair.To));
				const std::vector<float> Out = ConvertTone(Resampler, Pair, Hz);
				EXPECT_LE(Decibels(RelativeLevel(Out, Settled(Resampler, Pair))), -FPolyphaseResampler::kStopBandDecibels);
			}
			continue;
		}
		const double Hz = 0.98 * Nyquist(Pair);
		FPolyphaseResampler Resampler;
		ASSERT_TRUE(Resampler.Prepare(Pair.From, Pair.To));
		const std::vector<float> Out = ConvertTone(Resampler, Pair, Hz);
		EXPECT_LE(Decibels(LevelBesideTone(Out, Settled(Resampler, Pair), Pair.To, Hz)), -FPolyphaseResampler::kStopBandDecibels);
	}
}

// A steady level passes at unity to within float rounding (a few units in the last place), whatever
// the phase of the ratio's cycle: no ripple at the cycle's rate.
TEST(RtcPolyphaseResampler, ASteadyLevelPassesAtUnity)
{
	for (const FRatePair& Pair : RatePairs())
	{
		SCOPED_TRACE(Name(Pair));
		FPolyphaseResampler Resampler;
		ASSERT_TRUE(Resampler.Prepare(Pair.From, Pair.To));
		const std::vector<float> In(static_cast<size_t>(Pair.From / 10), 0.25f);
		std::vector<float> Out(Resampler.MaxOutput(In.size()));
		Out.resize(Resampler.Process(In.data(), In.size(), Out.data(), Out.size()));
		ASSERT_EQ(Out.size(), static_cast<size_t>(Pair.To / 10));
		for (size_t Index = Settled(Resampler, Pair); Index < Out.size(); ++Index)
		{
			ASSERT_NEAR(Out[Index], 0.25f, 1e-7f) << "sample " << Index;
		}
	}
}

// Blocks of any sizes (none, one sample, more than a 10 ms block) give the same samples as the
// whole stream at once, and as many: the filter's history carries from block to block.
TEST(RtcPolyphaseResampler, AStreamCutIntoBlocksOfAnySizesIsTheSameStream)
{
	std::mt19937 Random(11);
	for (const FRatePair& Pair : RatePairs())
	{
		SCOPED_TRACE(Name(Pair));
		std::vector<float> In(static_cast<size_t>(Pair.From / 5));
		std::uniform_real_distribution<float> Noise(-0.5f, 0.5f);
		for (float& Sample : In)
		{
			Sample = Noise(Random);
		}
		FPolyphaseResampler Whole;
		ASSERT_TRUE(Whole.Prepare(Pair.From, Pair.To));
		std::vector<float> Expected(Whole.MaxOutput(In.size()));
		Expected.resize(Whole.Process(In.data(), In.size(), Expected.data(), Expected.size()));

		FPolyphaseResampler Cut;
		ASSERT_TRUE(Cut.Prepare(Pair.From, Pair.To));
		std::uniform_int_distribution<size_t> Size(0, static_cast<size_t>(Pair.From / 50));
		std::vector<float> Got;
		for (size_t Used = 0; Used < In.size();)
		{
			const size_t Drawn = Size(Random);
			const size_t Frames = std::min(In.size() - Used, Drawn < 5 ? Drawn % 2 : Drawn);
			const size_t Before = Got.size();
			Got.resize(Before + Cut.MaxOutput(Frames));
			Got.resize(Before + Cut.Process(In.data() + Used, Frames, Got.data() + Before, Got.size() - Before));
			Used += Frames;
		}
		ASSERT_EQ(Got.size(), Expected.size());
		EXPECT_EQ(Got, Expected);
	}
}

// A pair whose cycle is not short (rates that share no 100 Hz), or a rate of 0, is refused.
TEST(RtcPolyphaseResampler, RatesWithoutAShortCycleAreRefused)
{
	FPolyphaseResampler Resampler;
	EXPECT_FALSE(Resampler.Prepare(44101, 48000));
	EXPECT_FALSE(Resampler.Prepare(48000, 0));
	float Sample = 1.f;
	EXPECT_EQ(Resampler.Process(&Sample, 1, &Sample, 1), 0u);
	EXPECT_TRUE(Resampler.Prepare(16000, 48000));
}
