// Whether analytics events go out at once instead of waiting in the providers' caches.
#pragma once

#include "CoreTypes.h"

// Whether the command line holds the switch "ANALYTICSDISABLECACHING"; read on the first call and
// kept for the life of the process (asked before the command line is set, that read writes the
// command line's fatal line and keeps false). Any thread.
bool IsAnalyticsCachingDisabled();
