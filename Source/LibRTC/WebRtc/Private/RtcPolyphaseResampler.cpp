#include "RtcPolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace LibRtc
{
namespace
{
// The dot product's independent sums: two SSE registers' worth, so that the additions of one do not
// wait for the other's, with no instruction beyond the baseline. Each phase's taps are padded to a
// multiple of it.
constexpr size_t kLanes = 8;

// Zeroth-order modified Bessel function of the first kind, for the Kaiser window.
double BesselI0(double X)
{
	double Sum = 1.0;
	double Term = 1.0;
	const double Quarter = X * X / 4.0;
	for (int K = 1; K < 64 && Term > Sum * 1e-17; ++K)
	{
		Term *= Quarter / (double(K) * double(K));
		Sum += Term;
	}
	return Sum;
}

// Count (a multiple of kLanes) taps against as many samples. Each lane sums on its own and the
// lanes are added at the end, so the loop needs no reordering of float additions to be vectorised.
float Dot(const float* __restrict Taps, const float* __restrict Samples, size_t Count)
{
	float Sums[kLanes] = {};
	for (size_t Index = 0; Index < Count; Index += kLanes)
	{
		for (size_t Lane = 0; Lane < kLanes; ++Lane)
		{
			Sums[Lane] += Taps[Index + Lane] * Samples[Index + Lane];
		}
	}
	return ((Sums[0] + Sums[4]) + (Sums[1] + Sums[5])) + ((Sums[2] + Sums[6]) + (Sums[3] + Sums[7]));
}
} // namespace

bool FPolyphaseResampler::Prepare(int InFrom, int InTo)
{
	if (InFrom <= 0 || InTo <= 0)
	{
		From = To = 0;
		Up = 0;
		return false;
	}
	const int Common = std::gcd(InFrom, InTo);
	if (static_cast<size_t>(InTo / Common) > kMaxPhases)
	{
		From = To = 0;
		Up = 0;
		return false;
	}
	if (InFrom != From || InTo != To)
	{
		From = InFrom;
		To = InTo;
		Up = static_cast<size_t>(To / Common);
		Down = static_cast<size_t>(From / Common);
		// The prototype low-pass runs at the common multiple of the two rates (Up x From): its
		// transition band is the lower rate's, from kPassBand of its Nyquist frequency to the
		// Nyquist frequency, and the Kaiser window's length and shape follow from the attenuation
		// (Kaiser's estimates).
		const double Rate = double(Up) * double(From);
		const double Nyquist = std::min(From, To) / 2.0;
		const double Transition = 2.0 * M_PI * (1.0 - kPassBand) * Nyquist / Rate;
		const double Estimate = (kStopBandDecibels - 7.95) / (2.285 * Transition) + 1.0;
		Taps = static_cast<size_t>(std::ceil(Estimate / double(Up)));
		// Each output sample steps Down / Up input samples: the taps always reach the next one's.
		Taps = std::max(Taps, Down / Up + 1);
		Taps = (Taps + kLanes - 1) / kLanes * kLanes;
		const size_t Length = Up * Taps;
		const double Beta = 0.1102 * (kStopBandDecibels - 8.7);
		const double Cutoff = (1.0 + kPassBand) / 2.0 * Nyquist / Rate;
		const double Middle = (double(Length) - 1.0) / 2.0;
		const double WindowScale = 1.0 / BesselI0(Beta);
		Table.assign(Length, 0.f);
		std::vector<double> Weights(Taps);
		for (size_t Index = 0; Index < Up; ++Index)
		{
			double Sum = 0.0;
			for (size_t Tap = 0; Tap < Taps; ++Tap)
			{
				// Oldest sample first: the last tap weighs the newest input sample.
				const double At = double(Index + (Taps - 1 - Tap) * Up) - Middle;
				const double Arg = 2.0 * Cutoff * At;
				const double Sinc = At == 0.0 ? 1.0 : std::sin(M_PI * Arg) / (M_PI * Arg);
				const double Position = At / Middle;
				const double Taper = BesselI0(Beta * std::sqrt(std::max(0.0, 1.0 - Position * Position))) * WindowScale;
				Weights[Tap] = Sinc * Taper;
				Sum += Weights[Tap];
			}
			// Every phase passes DC at exactly unity, so a steady level comes out steady, with no
			// ripple at the cycle's rate.
			for (size_t Tap = 0; Tap < Taps; ++Tap)
			{
				Table[Index * Taps + Tap] = static_cast<float>(Weights[Tap] / Sum);
			}
		}
	}
	Reset();
	return true;
}

void FPolyphaseResampler::Reset()
{
	// The stream starts from silence.
	if (Window.size() < Taps - 1)
	{
		Window.resize(Taps - 1);
	}
	std::fill_n(Window.data(), Taps - 1, 0.f);
	Filled = Taps - 1;
	Start = 0;
	Phase = 0;
}

size_t FPolyphaseResampler::MaxOutput(size_t Frames) const
{
	if (Up == 0 || Filled - Start + Frames < Taps)
	{
		return 0;
	}
	return (Filled - Start + Frames - (Taps - 1)) * Up / Down + 1;
}

double FPolyphaseResampler::DelaySeconds() const
{
	return Up == 0 ? 0.0 : (double(Up * Taps) - 1.0) / 2.0 / (double(Up) * double(From));
}

size_t FPolyphaseResampler::Process(const float* In, size_t Frames, float* Out, size_t Room)
{
	if (Up == 0)
	{
		return 0;
	}
	if (Window.size() < Filled + Frames)
	{
		Window.resize(Filled + Frames);
	}
	std::copy_n(In, Frames, Window.data() + Filled);
	Filled += Frames;
	const size_t Whole = Down / Up;
	const size_t Rest = Down % Up;
	size_t Made = 0;
	while (Made < Room && Start + Taps <= Filled)
	{
		Out[Made++] = Dot(Table.data() + Phase * Taps, Window.data() + Start, Taps);
		Start += Whole;
		Phase += Rest;
		if (Phase >= Up)
		{
			Phase -= Up;
			++Start;
		}
	}
	// What the next output samples need moves to the front: at most Taps - 1 samples, unless Room
	// stopped the loop early.
	std::memmove(Window.data(), Window.data() + Start, (Filled - Start) * sizeof(float));
	Filled -= Start;
	Start = 0;
	return Made;
}
} // namespace LibRtc
