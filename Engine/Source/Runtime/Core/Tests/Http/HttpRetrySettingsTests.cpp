#include "Http/HttpRetrySettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	std::vector<int32> CodesInOrder(const FHttpRetrySettings& Settings)
	{
		std::vector<int32> Codes;
		for (int32 Code : Settings.RetryResponseCodes)
		{
			Codes.push_back(Code);
		}
		return Codes;
	}

	FHttpRetrySettings MakeSettings()
	{
		FHttpRetrySettings Settings;
		Settings.RetryLimit = 4;
		Settings.RetryTimeoutSeconds = 30.0;
		for (int32 Code : {500, 502, 503, 504, 429})
		{
			Settings.RetryResponseCodes.Add(Code);
		}
		// A hole in the slots: a copy must keep it, so both iterate alike.
		Settings.RetryResponseCodes.Remove(502);
		Settings.RetryVerbs.Add(FString(u"GET"));
		Settings.RetryVerbs.Add(FString(u"PUT"));
		Settings.AlternateDomains = MakeStrong<TArray<FString>>();
		Settings.AlternateDomains->Add(FString(u"alt.example.test"));
		Settings.Backoff.MaxSeconds = 10.0f;
		Settings.Backoff.JitterCoefficientMin = 0.25f;
		return Settings;
	}
} // namespace

TEST(HttpRetrySettings, StartWithNothingSetAndTheUsualPacing)
{
	const FHttpRetrySettings Settings;
	EXPECT_FALSE(Settings.RetryLimit.HasValue());
	EXPECT_FALSE(Settings.RetryTimeoutSeconds.HasValue());
	EXPECT_TRUE(Settings.RetryResponseCodes.IsEmpty());
	EXPECT_TRUE(Settings.RetryVerbs.IsEmpty());
	EXPECT_FALSE(Settings.AlternateDomains);
	EXPECT_EQ(Settings.Backoff.MaxSeconds, 60.0f);
	EXPECT_EQ(Settings.Backoff.ExponentialBase, 2.0f);
	EXPECT_EQ(Settings.Backoff.ExponentBias, 1.0f);
	EXPECT_EQ(Settings.Backoff.JitterCoefficientMin, 0.5f);
	EXPECT_EQ(Settings.Backoff.JitterCoefficientMax, 1.0f);
}

TEST(HttpRetrySettings, AssignmentMakesAnExactCopyThatSharesOnlyTheDomains)
{
	const FHttpRetrySettings Source = MakeSettings();
	FHttpRetrySettings Target;
	Target.RetryResponseCodes.Add(404);
	Target.RetryVerbs.Add(FString(u"DELETE"));
	TStrongPtr<TArray<FString>> OldDomains = MakeStrong<TArray<FString>>();
	Target.AlternateDomains = OldDomains;

	Target = Source;
	EXPECT_EQ(Target.RetryLimit.Get(), 4);
	EXPECT_EQ(Target.RetryTimeoutSeconds.Get(), 30.0);
	EXPECT_EQ(CodesInOrder(Target), CodesInOrder(Source));
	EXPECT_FALSE(Target.RetryResponseCodes.Contains(404));
	EXPECT_EQ(Target.RetryResponseCodes.GetBucketCount(), Source.RetryResponseCodes.GetBucketCount());
	EXPECT_EQ(Target.RetryVerbs.Num(), 2);
	EXPECT_TRUE(Target.RetryVerbs.Contains(FString(u"get")));
	EXPECT_FALSE(Target.RetryVerbs.Contains(FString(u"DELETE")));
	EXPECT_EQ(Target.AlternateDomains.Get(), Source.AlternateDomains.Get());
	EXPECT_EQ(Source.AlternateDomains.GetStrongRefCount(), 2);
	EXPECT_EQ(OldDomains.GetStrongRefCount(), 1);
	EXPECT_EQ(Target.Backoff.MaxSeconds, 10.0f);
	EXPECT_EQ(Target.Backoff.JitterCoefficientMin, 0.25f);

	// The sets are the target's own.
	Target.RetryResponseCodes.Add(418);
	EXPECT_FALSE(Source.RetryResponseCodes.Contains(418));
}

TEST(HttpRetrySettings, DestructionReleasesTheSharedDomains)
{
	TStrongPtr<TArray<FString>> Domains;
	{
		FHttpRetrySettings Settings = MakeSettings();
		Domains = Settings.AlternateDomains;
		EXPECT_EQ(Domains.GetStrongRefCount(), 2);
	}
	EXPECT_EQ(Domains.GetStrongRefCount(), 1);
}
