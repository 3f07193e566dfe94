// FExponentialBackoff paces the retries of a failing background operation. Its owner counts Delay
// down by the elapsed seconds on every tick and then calls Advance, which answers "still waiting"
// (2), "retry now" (1, with the wait before the next decision set in Delay) or "give up" (0). The
// wait grows as a power of Base, is capped at MaxDelay, and is spread by a random factor so that
// many clients do not retry in step. A plain record: one owner, one thread at a time.
#pragma once

#include "CoreTypes.h"
#include "Templates/Maybe.h"

struct FExponentialBackoff
{
	// The source of random integers behind the jitter; only the low 24 bits are used.
	using FRandomSource = int32 (*)();

	// MaxExponent is taken from ExponentFor(MaxDelay); no retry limit.
	FExponentialBackoff(float InBase, float InExponentBias, float InMaxDelay, float InJitterMin, float InJitterMax);

	// 2 while a delay is pending; otherwise counts the attempt and answers 0 when the retry limit
	// is exceeded, else sets a new Delay and answers 1.
	int32 Advance();

	// Seconds times a random factor in [JitterMin, JitterMax], or times 1 when that range is not
	// usable (JitterMin below 0, JitterMin above JitterMax, or JitterMax at most 0.001).
	float Jitter(float Seconds) const;

	// The exponent at which Base reaches Seconds; 0 unless Base > 1 and ExponentBias >= 0.
	float ExponentFor(float Seconds) const;

	// An unset Limit removes the limit; a set non-zero Limit becomes it; a set 0 changes nothing.
	void SetMaxAttempts(const TMaybe<int32>& Limit);

	// Starts a new sequence of retries (after a success).
	void Restart();

	// Retries decided so far.
	uint32 Attempt = 0;
	// Seconds still to wait; the owner subtracts elapsed time.
	float Delay = 0.0f;
	float Base;
	// Added to the attempt number to form the exponent.
	float ExponentBias;
	// Lowest and highest random factor.
	float JitterMin;
	float JitterMax;
	// Cap on the delay before jitter, in seconds.
	float MaxDelay;
	// Cap on the exponent.
	float MaxExponent;
	// Retry limit; unset means no limit.
	TMaybe<int32> MaxAttempts;
	// The C library's rand unless a test puts its own source in. Start-up seeds the C library's
	// generator; nothing here seeds it.
	FRandomSource RandomSource;
};
