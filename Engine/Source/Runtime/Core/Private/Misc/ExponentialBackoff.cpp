/*
 * Spaces out repeated attempts with delays that grow as a power of Base up to MaxDelay. Advance
 * returns 1 when it starts a new delay, 2 while one is still pending and 0 once the attempt limit
 * is passed.
 */
#include "Misc/ExponentialBackoff.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	int32 CLibraryRandom()
	{
		return std::rand();
	}
}

FExponentialBackoff::FExponentialBackoff(float InBase, float InExponentBias, float InMaxDelay, float InJitterMin, float InJitterMax)
	: Base(InBase)
	, ExponentBias(InExponentBias)
	, JitterMin(InJitterMin)
	, JitterMax(InJitterMax)
	, MaxDelay(InMaxDelay)
	, MaxExponent(0.0f)
	, RandomSource(&CLibraryRandom)
{
	// The exponent at which Base reaches MaxDelay; capping there keeps pow from overflowing after
	// many attempts. With Base 2, bias 0 and MaxDelay 8 it is 3, so the delays before jitter are
	// 2, 4, 8, 8.
	MaxExponent = ExponentFor(MaxDelay);
}

int32 FExponentialBackoff::Advance()
{
	if (Delay > 0.0f)
	{
		return 2;
	}
	++Attempt;
	if (MaxAttempts.HasValue() && Attempt > static_cast<uint32>(MaxAttempts.Get()))
	{
		return 0;
	}
	const float Exponent = std::min(ExponentBias + static_cast<float>(Attempt), MaxExponent);
	const float Capped = std::min(std::pow(Base, Exponent), MaxDelay);
	Delay = Jitter(Capped);
	return 1;
}

float FExponentialBackoff::Jitter(float Seconds) const
{
	float Factor = 1.0f;
	if (JitterMin >= 0.0f && JitterMin <= JitterMax && JitterMax > 0.001f)
	{
		const float Random = static_cast<float>(RandomSource() & 0xFFFFFF) / 16777215.0f;
		Factor = JitterMin + (JitterMax - JitterMin) * Random;
	}
	return Factor * Seconds;
}

float FExponentialBackoff::ExponentFor(float Seconds) const
{
	if (Base > 1.0f && ExponentBias >= 0.0f)
	{
		return std::log(Seconds) / std::log(Base);
	}
	return 0.0f;
}

void FExponentialBackoff::SetMaxAttempts(const TMaybe<int32>& Limit)
{
	if (&Limit == &MaxAttempts)
	{
		return;
	}
	if (!Limit.HasValue())
	{
		MaxAttempts.Unset();
	}
	else if (Limit.Get() != 0)
	{
		// A limit of zero does not get here, and the previous limit stays in force.
		MaxAttempts = Limit.Get();
	}
}

void FExponentialBackoff::Restart()
{
	Attempt = 0;
	Delay = 0.0f;
}
