// Turns the capture timestamps of a camera (or an application's own clock) into the layer's clock
// (TimeMicros): the offset between the two clocks is estimated from the first frame on and follows
// a slow drift, and the result never lies in the future nor goes backwards, so an encoder fed from
// it sees a steady timeline whatever the capturer's clock did.
//
// Threads: one capturer's thread; not safe to share between threads without a lock of the caller's.
#pragma once

#include "CoreTypes.h"

namespace LibRtc
{
class TimestampAligner
{
public:
	// CaptureUs on the capturer's clock, SystemUs the layer's clock now (both microseconds).
	int64 TranslateTimestamp(int64 CaptureUs, int64 SystemUs);

private:
	bool bStarted = false;
	int64 OffsetUs = 0;
	bool bHasPrevious = false;
	int64 PreviousUs = 0;
};
} // namespace LibRtc
