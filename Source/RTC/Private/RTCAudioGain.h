// The volume stage of the voice streams: volumes run from 0 to 100, 50 leaving the level alone,
// as a gain of volume / 50 capped at 2.0. A change of gain ramps over the block in steps per four
// samples, from the previous gain (Ramp, kept by the stream's audio thread) to the new one.
#pragma once

#include "CoreTypes.h"

namespace Zelk::Farlink
{
// Samples holds Count samples, Count a multiple of 4. Volume 50 leaves everything, Ramp included.
void ApplyVolumeGain(float* Samples, int32 Count, float Volume, float& Ramp);
} // namespace Zelk::Farlink
