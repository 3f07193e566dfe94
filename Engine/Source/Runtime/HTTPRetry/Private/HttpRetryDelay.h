// The wait a server asks for before the next attempt, read from the headers of a 503 or 429
// response. The header texts come from the network: nothing here trusts their form or range.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

// Seconds from UtcNowTicks (100-ns ticks of FCalendarTime) until the server's retry time:
// - "Retry-After" (RetryAfter) when not empty: a number of seconds ("120", "1.5"; an optional sign,
//   digits, at most one "."), or else an HTTP date; a text that is neither gives no delay;
// - otherwise "X-Rate-Limit-Reset" (RateLimitReset) when not empty: a Unix time in seconds.
// Unset when both are empty or Retry-After cannot be read. The result may be zero, negative or
// very large; the caller caps it. Never NaN.
TMaybe<double> ServerRetryDelaySeconds(const FString& RetryAfter, const FString& RateLimitReset, int64 UtcNowTicks);
