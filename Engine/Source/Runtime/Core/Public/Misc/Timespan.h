// The text of a length of time given in 100-nanosecond ticks (the difference of two FCalendarTime
// values), as log lines show it.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

// "+h:m:s.f" below one day and "+d.h:m:s.f" from one day on, with "-" in place of "+" for a
// negative length: days as they are, hours, minutes and seconds in two digits, milliseconds in
// three, all of the absolute value.
FString TimespanToString(int64 Ticks);
