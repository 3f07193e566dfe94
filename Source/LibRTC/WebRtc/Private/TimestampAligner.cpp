#include "TimestampAligner.h"

namespace LibRtc
{
namespace
{
// How much of each new difference between the clocks enters the offset: jitter of a frame's
// delivery moves the estimate little, a steady drift moves it fully within a few seconds.
constexpr int64 DriftDivisor = 64;
// Two frames are at least this far apart, so that an encoder never sees one time twice.
constexpr int64 MinimumStepUs = 1000;
} // namespace

int64 TimestampAligner::TranslateTimestamp(int64 CaptureUs, int64 SystemUs)
{
	const int64 Difference = SystemUs - CaptureUs;
	if (!bStarted)
	{
		bStarted = true;
		OffsetUs = Difference;
	}
	else
	{
		OffsetUs += (Difference - OffsetUs) / DriftDivisor;
	}
	int64 Translated = CaptureUs + OffsetUs;
	// A frame cannot have been captured after now.
	if (Translated > SystemUs)
	{
		Translated = SystemUs;
	}
	if (bHasPrevious && Translated < PreviousUs + MinimumStepUs)
	{
		Translated = PreviousUs + MinimumStepUs;
	}
	bHasPrevious = true;
	PreviousUs = Translated;
	return Translated;
}
} // namespace LibRtc
