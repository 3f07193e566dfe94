// Reading tones out of recorded audio, for the voice tests and the demo: the mono tail of an
// interleaved recording, its level, the power at one frequency (Goertzel) and the strongest
// frequency of a sweep. A codec's gaps and level changes leave a tone's own frequency standing in
// the power, where a pitch read from zero crossings would drift. Header-only, any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ToneAnalysis
{
// The last Frames frames of Count interleaved samples of Channels channels, the channels averaged.
inline std::vector<float> MonoTail(const float* Interleaved, size_t Count, int Channels, size_t Frames)
{
	const size_t Available = Channels > 0 ? Count / static_cast<size_t>(Channels) : 0;
	const size_t Taken = std::min(Available, Frames);
	std::vector<float> Mono(Taken);
	const size_t First = Available - Taken;
	for (size_t Frame = 0; Frame < Taken; ++Frame)
	{
		float Sum = 0.0f;
		for (int Channel = 0; Channel < Channels; ++Channel)
		{
			Sum += Interleaved[(First + Frame) * static_cast<size_t>(Channels) + static_cast<size_t>(Channel)];
		}
		Mono[Frame] = Sum / static_cast<float>(Channels);
	}
	return Mono;
}

inline double Rms(const std::vector<float>& Samples)
{
	double Energy = 0.0;
	for (const float Sample : Samples)
	{
		Energy += static_cast<double>(Sample) * Sample;
	}
	return Samples.empty() ? 0.0 : std::sqrt(Energy / static_cast<double>(Samples.size()));
}

// The power of Samples at Hz, per sample squared (a full-scale sine gives about 0.25).
inline double PowerAt(const std::vector<float>& Samples, int Rate, double Hz)
{
	const double Coefficient = 2.0 * std::cos(2.0 * M_PI * Hz / Rate);
	double Previous = 0.0;
	double Before = 0.0;
	for (const float Sample : Samples)
	{
		const double Current = Sample + Coefficient * Previous - Before;
		Before = Previous;
		Previous = Current;
	}
	const double Count = static_cast<double>(Samples.size());
	return Count == 0.0 ? 0.0 : (Previous * Previous + Before * Before - Coefficient * Previous * Before) / (Count * Count);
}

// The frequency of From to To, in steps of Step Hz, with the most power.
inline double StrongestFrequency(const std::vector<float>& Samples, int Rate, double From = 100.0, double To = 4000.0, double Step = 5.0)
{
	double Best = From;
	double BestPower = -1.0;
	for (double Hz = From; Hz <= To; Hz += Step)
	{
		const double Power = PowerAt(Samples, Rate, Hz);
		if (Power > BestPower)
		{
			BestPower = Power;
			Best = Hz;
		}
	}
	return Best;
}
} // namespace ToneAnalysis
