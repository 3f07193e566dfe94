// In-place arithmetic on float sample buffers, four samples per step. Counts must be multiples
// of 4: the mixer aligns its frame counts and the voice input pads its buffer so that they are.
// Pure functions of their arguments; any thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"

// Every sample times Gain.
void ScaleBufferInPlace(float* Buffer, int32 NumSamples, float Gain);

// A sample above Max becomes Max, else one below Min becomes Min; the rest stay as they are.
void ClampBufferInPlace(TArray<float>& Buffer, float Min, float Max);
