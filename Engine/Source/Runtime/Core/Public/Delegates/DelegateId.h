// FDelegateId: the handle of one delegate binding, by which a subscription is found and removed
// later. Ids come from one process-wide 64-bit counter shared by every delegate signature; 0 means
// "no binding" and is never issued. Any thread may take ids.
#pragma once

#include "CoreTypes.h"

#include <atomic>

using FDelegateId = uint64;

// Takes the next id from Counter: the incremented value, or, when the counter has just wrapped to
// 0, the value after that. Other process-wide id sequences that must never hand out 0 share this
// rule with their own counter.
FDelegateId TakeNextIdSkippingZero(std::atomic<uint64>& Counter);

// A new id from the process-wide delegate counter; the first is 1.
FDelegateId NewDelegateId();
