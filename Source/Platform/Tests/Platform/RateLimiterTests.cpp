// The rate limiter's token buckets on an injected clock, and its configuration: the default limit,
// service and operation sections, malformed entries, reloads and the warning lines.
#include "FakePlatformComponents.h"
#include "Platform/HttpComponent.h"
#include "Platform/RateLimiter.h"
#include "SDKConfig/SDKConfigClient.h"
#include "PlatformTestSupport.h"

#include <cmath>

using namespace PlatformTest;
using namespace PlatformFakes;

namespace
{
// Pins down how many calls a token bucket lets through and how long it tells a refused caller to
// wait, first on bare buckets and then through a limiter inside a platform. Time is one static
// number shared by all these tests: the bare buckets read it through their template argument, the
// limiter through a function pointer that the fixture installs before a platform exists. A fixture
// test then writes its configuration text, builds the platform from it and asks the limiter by
// service and operation name. Since time stands still unless a test adds to it, token counts and
// waits can be checked as plain arithmetic.
struct FTestClock
{
	// Nothing puts this back between tests, so a test whose numbers depend on the time sets it
	// before its bucket or platform is made.
	static inline double Now = 100.0;
	static double Seconds() { return Now; }
};

using FBucket = TTokenBucket<FTestClock>;

// 300 tokens per 60 s refill at 5 a second, so the 301st call, made at the same instant, is one
// token short and is told 1 / 5 = 0.2 s.
TEST(TokenBucket, ABurstOfTheCapacityPassesAndTheNextWaitsForOneToken)
{
	FTestClock::Now = 100.0;
	FBucket Bucket(300, 60.0);
	// Starts at a value no check expects, so the 0 seen after a call that passed must have been
	// written by the bucket.
	float Wait = -1.0f;
	for (int32 Call = 0; Call < 300; ++Call)
	{
		ASSERT_TRUE(Bucket.TryConsume(1, true, Wait)) << Call;
		EXPECT_EQ(Wait, 0.0f);
	}
	EXPECT_FALSE(Bucket.TryConsume(1, true, Wait));
	EXPECT_NEAR(Wait, 0.2f, 1e-4);
	FTestClock::Now += 0.2;
	EXPECT_TRUE(Bucket.TryConsume(1, true, Wait));
}

// Ten queries against two tokens: had each taken one, the third would be refused.
TEST(TokenBucket, AQueryWithoutConsumeTakesNothing)
{
	FTestClock::Now = 100.0;
	FBucket Bucket(2, 60.0);
	float Wait = 0.0f;
	for (int32 Call = 0; Call < 10; ++Call)
	{
		EXPECT_TRUE(Bucket.TryConsume(1, false, Wait));
	}
	EXPECT_DOUBLE_EQ(Bucket.GetTokens(), 2.0);
}

// 10 tokens per 2 s refill at 5 a second. The 15 missing tokens would take 3 s, but the wait given
// is that of a whole refill, 10 / 5 = 2 s, as the bucket can never hold 25.
TEST(TokenBucket, ACostBeyondTheCapacityWaitsForAFullRefillAndStaysRefused)
{
	FTestClock::Now = 100.0;
	FBucket Bucket(10, 2.0);
	float Wait = 0.0f;
	EXPECT_FALSE(Bucket.TryConsume(25, true, Wait));
	EXPECT_NEAR(Wait, 2.0f, 1e-5);
	FTestClock::Now += 100.0;
	EXPECT_FALSE(Bucket.TryConsume(25, true, Wait));
	// 100 s at 5 a second would bring 500 tokens; the count stays capped at the capacity.
	EXPECT_DOUBLE_EQ(Bucket.GetTokens(), 10.0);
}

// A bucket that never refills (no interval, or no message per interval) refuses what it lacks with
// a wait of 0, never a division by its zero rate (an infinite or not-a-number wait).
TEST(TokenBucket, ABucketThatNeverRefillsRefusesWithAWaitOfZero)
{
	struct FCase
	{
		int32 MessageCount;
		double IntervalSeconds;
		uint32 Cost;
	};
	// Each cost is one above its bucket's capacity, so even a full bucket has to refuse it and
	// work out a wait. The cases cover a zero interval, a zero count and a negative interval.
	for (const FCase& Case : {FCase{2, 0.0, 3}, FCase{0, 60.0, 1}, FCase{5, -1.0, 6}})
	{
		SCOPED_TRACE(testing::Message() << Case.MessageCount << " per " << Case.IntervalSeconds << " s, cost " << Case.Cost);
		FTestClock::Now = 100.0;
		FBucket Bucket(Case.MessageCount, Case.IntervalSeconds);
		float Wait = -1.0f;
		EXPECT_FALSE(Bucket.TryConsume(Case.Cost, true, Wait));
		EXPECT_EQ(Wait, 0.0f);
		FTestClock::Now += 1000.0;
		EXPECT_FALSE(Bucket.TryConsume(Case.Cost, true, Wait));
		EXPECT_EQ(Wait, 0.0f);
	}
}

// What carries over is the number of tokens used, not the number left. Six of 10 are used, so a
// capacity of 8 leaves 8 - 6 = 2, and a capacity of 3 would leave -3, which becomes 0.
TEST(TokenBucket, ReconfiguringKeepsWhatWasUsedAndClampsAtZero)
{
	FTestClock::Now = 100.0;
	FBucket Bucket(10, 10.0);
	float Wait = 0.0f;
	for (int32 Call = 0; Call < 6; ++Call)
	{
		ASSERT_TRUE(Bucket.TryConsume(1, true, Wait));
	}
	Bucket.Reconfigure(8, 10.0);
	EXPECT_DOUBLE_EQ(Bucket.GetTokens(), 2.0);
	Bucket.Reconfigure(3, 10.0);
	EXPECT_DOUBLE_EQ(Bucket.GetTokens(), 0.0);
	EXPECT_DOUBLE_EQ(Bucket.GetCapacity(), 3.0);
	// An interval that is not above 0 never refills.
	Bucket.Reconfigure(3, 0.0);
	EXPECT_DOUBLE_EQ(Bucket.GetRefillRate(), 0.0);
}

class RateLimiterTest : public ::testing::Test
{
protected:
	void SetUp() override { FRateLimiterClock::Override(&FTestClock::Seconds); }
	// The platform goes first, so its limiter never runs on the restored clock while it is being
	// released.
	void TearDown() override
	{
		ReleasePlatform(Platform);
		FRateLimiterClock::Override(nullptr);
	}
	// The configuration has to be in place before Create, since the platform is built from it.
	// Returns null when the platform could not be created, so callers assert on the result before
	// using it.
	FRateLimiter* Start(const char16_t* ConfigText)
	{
		Config = std::make_unique<FScopedTestConfig>(ConfigText);
		Platform = Create(ValidPlatformOptions(), std::make_unique<FFakeComponentFactory>());
		return Platform ? ComponentAs<FRateLimiter>(Platform->GetRateLimiter()) : nullptr;
	}

	// Held as a member so that the text outlasts this call and stays in force while the platform
	// lives.
	std::unique_ptr<FScopedTestConfig> Config;
	TStrongPtr<FZelkGamesPlatform> Platform;
};

// StatsClient gives a count of 5 but no interval, so it refills at 5 / 10 = 0.5 a second. The
// repeated Operation key puts one section's limit on both Ingest and Reset.
TEST_F(RateLimiterTest, SectionsGiveTheDefaultServiceAndOperationLimits)
{
	FTestClock::Now = 100.0;
	FRateLimiter* Limiter = Start(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n"
								  u"[RateLimiter]\nMessageCount=50\nTimeIntervalInSeconds=10\n"
								  u"[RateLimiter.StatsClient]\nMessageCount=5\n"
								  u"[RateLimiter.StatsClient.Writes]\nMessageCount=2\nTimeIntervalInSeconds=4\nOperation=Ingest\nOperation=Reset\n");
	ASSERT_NE(Limiter, nullptr);
	EXPECT_EQ(Limiter->GetDefaultLimit().MessageCount, 50);
	EXPECT_DOUBLE_EQ(Limiter->GetDefaultLimit().TimeIntervalInSeconds, 10.0);
	ASSERT_TRUE(Limiter->FindServiceBucket(FString(u"StatsClient")));
	EXPECT_DOUBLE_EQ(Limiter->FindServiceBucket(FString(u"StatsClient"))->GetCapacity(), 5.0);
	// The service section takes the default interval where it gives none.
	EXPECT_DOUBLE_EQ(Limiter->FindServiceBucket(FString(u"StatsClient"))->GetRefillRate(), 0.5);
	for (const char16_t* Operation : {u"Ingest", u"Reset"})
	{
		const TStrongPtr<FRateLimiter::FBucket> Bucket = Limiter->FindOperationBucket(FString(u"StatsClient"), FString(Operation));
		ASSERT_TRUE(Bucket);
		EXPECT_DOUBLE_EQ(Bucket->GetCapacity(), 2.0);
	}
	EXPECT_TRUE(Limiter->CheckThrottle(FString(u"StatsClient"), FString(u"Ingest"), true));
	EXPECT_TRUE(Limiter->CheckThrottle(FString(u"StatsClient"), FString(u"Ingest"), true));
	EXPECT_FALSE(Limiter->CheckThrottle(FString(u"StatsClient"), FString(u"Ingest"), true));
	// The names are read as given, ignoring case, without a terminator of their own.
	EXPECT_FALSE(Limiter->CheckThrottle(FStringView(u"STATSCLIENTS", 11), FStringView(u"ingest!", 6), false));
	// Ingest has just used up its two tokens, yet Reset passes: operations listed in one section
	// each have a bucket of their own.
	EXPECT_TRUE(Limiter->CheckThrottle(FStringView(u"statsclient!", 11), FStringView(u"Reset!", 5), false));
	// Another operation of the service still has the service's own tokens.
	EXPECT_TRUE(Limiter->CheckThrottle(FString(u"StatsClient"), FString(u"Query"), true));
}

TEST_F(RateLimiterTest, MalformedLimitsFallBackToTheDefaultsWithAnError)
{
	// Capturing begins before Start so that lines logged while the platform is being built are
	// caught too.
	FCapturedLogLines Captured;
	FRateLimiter* Limiter = Start(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n"
								  u"[RateLimiter.Friends]\nMessageCount=0\nTimeIntervalInSeconds=-3\n");
	ASSERT_NE(Limiter, nullptr);
	const TStrongPtr<FRateLimiter::FBucket> Bucket = Limiter->FindServiceBucket(FString(u"Friends"));
	ASSERT_TRUE(Bucket);
	// With no [RateLimiter] section the built-in default applies: 300 messages per 60 s, which is
	// 5 a second.
	EXPECT_DOUBLE_EQ(Bucket->GetCapacity(), 300.0);
	EXPECT_DOUBLE_EQ(Bucket->GetRefillRate(), 5.0);
	EXPECT_TRUE(Captured.Contains(
		"LogQNVRateLimiter: Error: Rate Limiter has a malformed MessageCount config entry in section [RateLimiter.Friends]."))
		<< Captured.Text();
	EXPECT_TRUE(Captured.Contains(
		"LogQNVRateLimiter: Error: Rate Limiter has a malformed TimeIntervalInSeconds config entry in section [RateLimiter.Friends]."));
}

TEST_F(RateLimiterTest, AnUnknownServiceGetsTheDefaultAndTheWarningsOnlyOnceConfigurationIsLoaded)
{
	FRateLimiter* Limiter = Start(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n");
	ASSERT_NE(Limiter, nullptr);
	FSDKConfigClient* SdkConfig = ComponentAs<FSDKConfigClient>(Platform->GetSDKConfig());
	ASSERT_NE(SdkConfig, nullptr);

	SdkConfig->SetConfigState(FSDKConfigClient::EConfigState::None);
	{
		FCapturedLogLines Captured;
		EXPECT_TRUE(Limiter->CheckThrottle(FString(u"Early"), FString(u"Op"), true));
		EXPECT_EQ(CountLinesContaining(Captured, "LogQNVRateLimiter: Warning"), 0) << Captured.Text();
	}
	SdkConfig->SetConfigState(FSDKConfigClient::EConfigState::ProductApplied);
	FCapturedLogLines Captured;
	// A name not asked about before, because the second warning is about a service's first query.
	EXPECT_TRUE(Limiter->CheckThrottle(FString(u"Late"), FString(u"Op"), true));
	EXPECT_TRUE(Captured.Contains("LogQNVRateLimiter: Warning: Operation [Late.Op] has no specific configuration.  Falling back to "
								  "the configuration of service level limits."))
		<< Captured.Text();
	EXPECT_TRUE(Captured.Contains(
		"LogQNVRateLimiter: Warning: Service [Late] was not setup prior to query.  An entry with default config was added."));
	ASSERT_TRUE(Limiter->FindServiceBucket(FString(u"Late")));
	EXPECT_DOUBLE_EQ(Limiter->FindServiceBucket(FString(u"Late"))->GetCapacity(), 300.0);
}

// One token per default 60 s, on a clock that stands still: the first call empties the bucket and
// both later ones are refused, but only the consuming one leaves a line.
TEST_F(RateLimiterTest, OnlyAConsumingRefusalLogsTheThrottleLine)
{
	FTestClock::Now = 500.0;
	FRateLimiter* Limiter = Start(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[RateLimiter.Tiny]\nMessageCount=1\n");
	ASSERT_NE(Limiter, nullptr);
	FScopedVerbosity Verbose(LogQNVRateLimiter, EVerbosity::Verbose);
	FCapturedLogLines Captured;
	EXPECT_TRUE(Limiter->CheckThrottle(FString(u"Tiny"), FString(u"Op"), true));
	EXPECT_FALSE(Limiter->CheckThrottle(FString(u"Tiny"), FString(u"Op"), false));
	EXPECT_EQ(CountLinesContaining(Captured, "was throttled"), 0);
	EXPECT_FALSE(Limiter->CheckThrottle(FString(u"Tiny"), FString(u"Op"), true));
	EXPECT_EQ(CountLinesContaining(Captured, "Operation [Tiny.Op] was throttled [Available in about 60.000000 secs.]."), 1)
		<< Captured.Text();
}

// A component's costed check reaches the platform's limiter under the component's name: the cost
// comes out of the bucket at once, a refusal takes nothing and says how long the missing tokens
// take; a component whose platform is gone may not run.
TEST_F(RateLimiterTest, AComponentsCostedCheckTakesTheCostOrGivesTheWait)
{
	FTestClock::Now = 700.0;
	FRateLimiter* Limiter = Start(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n"
								  u"[RateLimiter.UserInfoClient]\nMessageCount=4\nTimeIntervalInSeconds=8\n");
	ASSERT_NE(Limiter, nullptr);
	const FHttpComponentState State;
	// A strong reference of the test's own; it ends with the test body, before TearDown releases
	// the platform.
	const TStrongPtr<IPlatformInterface> Frame = Platform;
	float Wait = -1.0f;
	EXPECT_TRUE(State.CanProceed(Frame, FString(u"UserInfoClient"), FString(u"QueryUserInfo"), 3, true, Wait));
	EXPECT_EQ(Wait, 0.0f);
	EXPECT_FALSE(State.CanProceed(Frame, FString(u"UserInfoClient"), FString(u"QueryUserInfo"), 3, true, Wait));
	// Two tokens short at half a token a second.
	EXPECT_NEAR(Wait, 4.0f, 1e-4);
	EXPECT_DOUBLE_EQ(Limiter->FindServiceBucket(FString(u"UserInfoClient"))->GetTokens(), 1.0);
	// Takes the one token that the refusal left, so the bucket is empty for the next check.
	EXPECT_TRUE(State.CheckThrottle(Frame, FString(u"UserInfoClient"), FString(u"QueryUserInfo"), true));
	EXPECT_FALSE(State.CheckThrottle(Frame, FString(u"UserInfoClient"), FString(u"QueryUserInfo"), true));
	// The costed throttle check: refused while the bucket lacks the cost, and then takes nothing.
	FTestClock::Now += 4.0;
	EXPECT_FALSE(State.CheckThrottle(Frame, FString(u"UserInfoClient"), FString(u"QueryUserInfo"), 3, true));
	// Four seconds at 0.5 a second brought 2 tokens, and the refused cost of 3 took neither, so a
	// cost of exactly 2 still passes.
	EXPECT_DOUBLE_EQ(Limiter->FindServiceBucket(FString(u"UserInfoClient"))->GetTokens(), 2.0);
	EXPECT_TRUE(State.CheckThrottle(Frame, FString(u"UserInfoClient"), FString(u"QueryUserInfo"), 2, true));

	Wait = -1.0f;
	// The bucket is empty here, so asking the limiter would give a wait of 1 / 0.5 = 2 s; the 0
	// shows that the refusal comes from the null platform.
	EXPECT_FALSE(State.CanProceed(TStrongPtr<IPlatformInterface>(), FString(u"UserInfoClient"), FString(u"QueryUserInfo"), 1, true, Wait));
	EXPECT_EQ(Wait, 0.0f);
}
} // namespace
