/*
 * Scales a block in place and leaves the gain reached in Ramp, where the next block's ramp starts;
 * volume 0 silences at once.
 */
#include "RTCAudioGain.h"

#include <cmath>

namespace Zelk::Farlink
{
void ApplyVolumeGain(float* Samples, int32 Count, float Volume, float& Ramp)
{
	constexpr float Epsilon = 1e-8f;
	if (std::fabs(Volume - 50.f) <= Epsilon)
	{
		return;
	}
	float Gain = 0.f;
	if (std::fabs(Volume) <= Epsilon)
	{
		for (int32 At = 0; At < Count; ++At)
		{
			Samples[At] = 0.f;
		}
	}
	else
	{
		Gain = Volume / 50.f;
		Gain = Gain < 0.f ? 0.f : (Gain > 2.f ? 2.f : Gain);
		if (std::fabs(Gain - 1.f) > Epsilon)
		{
			const float Previous = Ramp;
			if (std::fabs(Gain - Previous) <= Epsilon || Count < 4)
			{
				for (int32 At = 0; At < Count; ++At)
				{
					Samples[At] *= Gain;
				}
			}
			else
			{
				// From 1.0 to volume 75 (gain 1.5) over 480 samples: 120 groups, each 1/240
				// louder. The last group stays one step short; the next block runs at 1.5.
				const float Step = (Gain - Previous) / static_cast<float>(Count / 4);
				float Current = Previous;
				for (int32 At = 0; At + 3 < Count; At += 4)
				{
					Samples[At] *= Current;
					Samples[At + 1] *= Current;
					Samples[At + 2] *= Current;
					Samples[At + 3] *= Current;
					Current += Step;
				}
			}
		}
	}
	Ramp = Gain;
}
} // namespace Zelk::Farlink
