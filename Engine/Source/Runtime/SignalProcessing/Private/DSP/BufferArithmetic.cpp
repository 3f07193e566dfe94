/*
 * Applies a gain or a range to float samples in place, four at a time: a count of 10 gives two
 * steps, over samples 0 to 7.
 */
#include "DSP/BufferArithmetic.h"

void ScaleBufferInPlace(float* Buffer, int32 NumSamples, float Gain)
{
	// Whole groups of four, so the compiler keeps one vector register per step.
	for (int32 Index = 0; Index + 4 <= NumSamples; Index += 4)
	{
		for (int32 Lane = 0; Lane < 4; ++Lane)
		{
			Buffer[Index + Lane] *= Gain;
		}
	}
}

void ClampBufferInPlace(TArray<float>& Buffer, float Min, float Max)
{
	float* Samples = Buffer.GetData();
	const int32 NumSamples = Buffer.Num();
	for (int32 Index = 0; Index + 4 <= NumSamples; Index += 4)
	{
		for (int32 Lane = 0; Lane < 4; ++Lane)
		{
			float& Sample = Samples[Index + Lane];
			// A NaN sample fails both comparisons and stays NaN.
			if (Sample > Max)
			{
				Sample = Max;
			}
			else if (Sample < Min)
			{
				Sample = Min;
			}
		}
	}
}
