/*
 * Checks the retry timer that turns an attempt number into a capped, randomly spread delay.
 * Advance answers 1 when a new attempt may start, 2 while a delay is still pending and 0 once the
 * retry limit is passed. The random source is replaced by a scripted function, which makes delays
 * exact and lets tests count draws. Its value and counter are globals shared by the tests, so they
 * are set again before any test relies on them.
 */
#include "Misc/ExponentialBackoff.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
	// The scripted random source: every draw returns the value the test set last.
	int32 GScriptedRandom = 0;
	// Lets a test show that a path drew no random value, or drew exactly once.
	int32 GDraws = 0;

	int32 ScriptedRandom()
	{
		++GDraws;
		return GScriptedRandom;
	}

	// The usual retry pacing: base 2, bias 1, at most 60 s, jitter 0.5 to 1.
	FExponentialBackoff MakeUsualBackoff(int32 RandomValue)
	{
		GScriptedRandom = RandomValue;
		GDraws = 0;
		FExponentialBackoff Backoff(2.0f, 1.0f, 60.0f, 0.5f, 1.0f);
		Backoff.RandomSource = &ScriptedRandom;
		return Backoff;
	}

	// Advance once the pending delay has run out, as the owner does.
	int32 AdvanceAfterWait(FExponentialBackoff& Backoff)
	{
		// The owner is expected to run the delay down; without this reset the next Advance would
		// answer 2 and leave the attempt number alone.
		Backoff.Delay = 0.0f;
		return Backoff.Advance();
	}
}

TEST(ExponentialBackoff, DelaysDoubleUpToTheCapAndAreSpreadByTheJitter)
{
	// Capped powers for attempts 1 to 7: 2^2 ... 2^5, then 2^ExponentFor(60) = 60.
	const float CappedPowers[] = {4.0f, 8.0f, 16.0f, 32.0f, 60.0f, 60.0f, 60.0f};
	struct FDraw
	{
		int32 Random;
		float Factor;
	};
	// The low 24 bits pick the factor; higher bits are ignored.
	const FDraw Draws[] = {{0, 0.5f}, {0xFFFFFF, 1.0f}, {0x7FFFFFFF, 1.0f}, {0x1000000, 0.5f}, {0x800000, 0.75f}};
	// The delay is base^(attempt + bias), capped, times the jitter factor. Attempt 1 gives 2^2 =
	// 4, and a draw of 0 scales that by 0.5 to 2 seconds. A draw of 0x800000 is about half of
	// 0xFFFFFF, so its factor is 0.5 + 0.5 * 0.5 = 0.75.
	for (const FDraw& Draw : Draws)
	{
		FExponentialBackoff Backoff = MakeUsualBackoff(Draw.Random);
		// The cap is held as an exponent, log2(60) = 5.906891. Attempt 5 would need exponent 6, so
		// it is limited to this value and comes out at 60 instead of 64.
		EXPECT_NEAR(Backoff.MaxExponent, 5.906891f, 1e-5f);
		for (int32 Index = 0; Index < 7; ++Index)
		{
			ASSERT_EQ(AdvanceAfterWait(Backoff), 1);
			EXPECT_EQ(Backoff.Attempt, static_cast<uint32>(Index + 1));
			EXPECT_NEAR(Backoff.Delay, CappedPowers[Index] * Draw.Factor, 1e-3f)
				<< "attempt " << Index + 1 << ", random " << Draw.Random;
			EXPECT_GE(Backoff.Delay, CappedPowers[Index] * 0.5f - 1e-3f);
			EXPECT_LE(Backoff.Delay, CappedPowers[Index] + 1e-3f);
		}
	}
}

TEST(ExponentialBackoff, PendingDelayAnswersWaitAndChangesNothing)
{
	FExponentialBackoff Backoff = MakeUsualBackoff(0);
	ASSERT_EQ(Backoff.Advance(), 1);
	// Differs from the 2 seconds that Advance has just set, so a recomputed delay would show up
	// below.
	Backoff.Delay = 0.5f;

	EXPECT_EQ(Backoff.Advance(), 2);
	EXPECT_EQ(Backoff.Attempt, 1u);
	EXPECT_EQ(Backoff.Delay, 0.5f);
	EXPECT_EQ(GDraws, 1);
}

TEST(ExponentialBackoff, RetryLimitIsExceededOnTheAttemptAfterIt)
{
	FExponentialBackoff Backoff = MakeUsualBackoff(0);
	Backoff.SetMaxAttempts(TMaybe<int32>(5));
	for (int32 Index = 0; Index < 5; ++Index)
	{
		EXPECT_EQ(AdvanceAfterWait(Backoff), 1) << "attempt " << Index + 1;
	}
	// With a limit of 5 the sixth call still counts the attempt, finds 6 above 5 and answers 0.
	// Further calls keep answering 0 until Restart clears both the attempt and the delay.
	EXPECT_EQ(AdvanceAfterWait(Backoff), 0);
	EXPECT_EQ(Backoff.Attempt, 6u);
	EXPECT_EQ(AdvanceAfterWait(Backoff), 0);

	Backoff.Restart();
	EXPECT_EQ(Backoff.Attempt, 0u);
	EXPECT_EQ(Backoff.Delay, 0.0f);
	EXPECT_EQ(Backoff.Advance(), 1);
	// First attempt again: 2^2 = 4, times the lowest factor 0.5.
	EXPECT_EQ(Backoff.Delay, 2.0f);
}

TEST(ExponentialBackoff, UnusableJitterRangeLeavesTheCappedPower)
{
	struct FCase
	{
		float JitterMin;
		float JitterMax;
	};
	// A maximum below the minimum, a maximum close to zero and a negative minimum each switch
	// jitter off, leaving the full 2^2 = 4.
	const FCase Cases[] = {{0.5f, 0.2f}, {0.5f, 0.001f}, {0.0f, 0.0005f}, {-0.1f, 1.0f}};
	for (const FCase& Case : Cases)
	{
		FExponentialBackoff Backoff(2.0f, 1.0f, 60.0f, Case.JitterMin, Case.JitterMax);
		Backoff.RandomSource = &ScriptedRandom;
		GDraws = 0;
		ASSERT_EQ(Backoff.Advance(), 1);
		EXPECT_EQ(Backoff.Delay, 4.0f) << "jitter " << Case.JitterMin << " to " << Case.JitterMax;
		EXPECT_EQ(Backoff.Jitter(10.0f), 10.0f);
		EXPECT_EQ(GDraws, 0) << "no random value is drawn";
	}
}

TEST(ExponentialBackoff, ExponentIsZeroUnlessTheBaseGrowsAndTheBiasIsNotNegative)
{
	struct FCase
	{
		float Base;
		float Bias;
		float Seconds;
		float Expected;
	};
	// The result is the logarithm of the seconds in the given base: log2(8) = 3 and log10(1000) =
	// 3. The bias is not subtracted; it only has to be non-negative.
	const FCase Cases[] = {
		{2.0f, 1.0f, 8.0f, 3.0f},
		{10.0f, 0.0f, 1000.0f, 3.0f},
		{1.0f, 1.0f, 60.0f, 0.0f},
		{0.5f, 1.0f, 60.0f, 0.0f},
		{2.0f, -1.0f, 60.0f, 0.0f},
	};
	for (const FCase& Case : Cases)
	{
		FExponentialBackoff Backoff(Case.Base, Case.Bias, 60.0f, 0.0f, 0.0f);
		EXPECT_NEAR(Backoff.ExponentFor(Case.Seconds), Case.Expected, 1e-5f) << "base " << Case.Base << ", bias " << Case.Bias;
	}
}

TEST(ExponentialBackoff, BaseNotAboveOneWaitsOneSecondEveryAttempt)
{
	for (const float Base : {1.0f, 0.5f})
	{
		// For such a base the largest exponent is 0, and any of these bases to the power 0 is 1,
		// whatever the attempt.
		FExponentialBackoff Backoff(Base, 1.0f, 60.0f, 0.0f, 0.0f);
		for (int32 Index = 0; Index < 3; ++Index)
		{
			ASSERT_EQ(AdvanceAfterWait(Backoff), 1);
			EXPECT_EQ(Backoff.Delay, 1.0f) << "base " << Base;
		}
	}
	FExponentialBackoff Capped(0.5f, 1.0f, 0.25f, 0.0f, 0.0f);
	ASSERT_EQ(Capped.Advance(), 1);
	EXPECT_EQ(Capped.Delay, 0.25f) << "the cap still applies";
}

TEST(ExponentialBackoff, SetMaxAttemptsRemovesReplacesOrIgnores)
{
	struct FCase
	{
		TMaybe<int32> Limit;
		TMaybe<int32> Expected;
	};
	// Starting from a limit of 5, an empty value removes the limit, 0 is ignored, and other
	// numbers, negative ones included, replace it.
	const FCase Cases[] = {
		{TMaybe<int32>(), TMaybe<int32>()},
		{TMaybe<int32>(0), TMaybe<int32>(5)},
		{TMaybe<int32>(3), TMaybe<int32>(3)},
		{TMaybe<int32>(-1), TMaybe<int32>(-1)},
	};
	for (const FCase& Case : Cases)
	{
		FExponentialBackoff Backoff = MakeUsualBackoff(0);
		Backoff.SetMaxAttempts(TMaybe<int32>(5));
		Backoff.SetMaxAttempts(Case.Limit);
		EXPECT_TRUE(Backoff.MaxAttempts == Case.Expected);
	}

	FExponentialBackoff Backoff = MakeUsualBackoff(0);
	Backoff.SetMaxAttempts(TMaybe<int32>(5));
	// The argument is the object's own member, so a setter that took it by reference and cleared
	// the member first would lose the 5.
	Backoff.SetMaxAttempts(Backoff.MaxAttempts);
	EXPECT_TRUE(Backoff.MaxAttempts == TMaybe<int32>(5));
}

TEST(ExponentialBackoff, NegativeLimitComparesAsUnsignedAndNeverStops)
{
	FExponentialBackoff Backoff = MakeUsualBackoff(0);
	// As an unsigned 32-bit number -1 is 4294967295, which the attempt count does not come near
	// here.
	Backoff.SetMaxAttempts(TMaybe<int32>(-1));
	for (int32 Index = 0; Index < 100; ++Index)
	{
		ASSERT_EQ(AdvanceAfterWait(Backoff), 1);
	}
}
