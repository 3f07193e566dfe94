#include "Http/HttpRequestRetrySettings.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
	std::vector<int32> CodesInOrder(const FHttpRequestRetrySettings& Settings)
	{
		std::vector<int32> Codes;
		for (int32 Code : Settings.RetryResponseCodes)
		{
			Codes.push_back(Code);
		}
		return Codes;
	}

	FHttpRequestRetrySettings MakeSettings()
	{
		FHttpRequestRetrySettings Settings;
		Settings.RetryLimit = 4u;
		Settings.RetryTimeout = 30.0;
		for (int32 Code : {500, 502, 503, 504, 429})
		{
			Settings.RetryResponseCodes.Add(Code);
		}
		// A hole in the slots: a copy must keep it, so both iterate alike.
		Settings.RetryResponseCodes.Remove(502);
		Settings.RetryVerbs.Add(FInternedName::FromWide(u"GET"));
		Settings.RetryVerbs.Add(FInternedName::FromWide(u"PUT"));
		TArray<FString> Domains;
		Domains.Add(FString(u"alt.example.test"));
		Settings.AltDomains = MakeStrong<FHttpRetrySystem::FRetryDomains>(std::move(Domains));
		Settings.BackoffMaxSeconds = 10.0f;
		Settings.JitterMin = 0.25f;
		return Settings;
	}
} // namespace

TEST(HttpRequestRetrySettings, StartWithNothingSetAndTheUsualPacing)
{
	const FHttpRequestRetrySettings Settings;
	EXPECT_FALSE(Settings.RetryLimit.HasValue());
	EXPECT_FALSE(Settings.RetryTimeout.HasValue());
	EXPECT_TRUE(Settings.RetryResponseCodes.IsEmpty());
	EXPECT_TRUE(Settings.RetryVerbs.IsEmpty());
	EXPECT_FALSE(Settings.AltDomains);
	EXPECT_EQ(Settings.BackoffMaxSeconds, 60.0f);
	EXPECT_EQ(Settings.BackoffBase, 2.0f);
	EXPECT_EQ(Settings.BackoffExponentBias, 1.0f);
	EXPECT_EQ(Settings.JitterMin, 0.5f);
	EXPECT_EQ(Settings.JitterMax, 1.0f);
}

TEST(HttpRequestRetrySettings, AssignmentMakesAnExactCopyThatSharesOnlyTheDomains)
{
	const FHttpRequestRetrySettings Source = MakeSettings();
	FHttpRequestRetrySettings Target;
	Target.RetryResponseCodes.Add(404);
	Target.RetryVerbs.Add(FInternedName::FromWide(u"DELETE"));
	TStrongPtr<FHttpRetrySystem::FRetryDomains> OldDomains = MakeStrong<FHttpRetrySystem::FRetryDomains>();
	Target.AltDomains = OldDomains;

	Target = Source;
	EXPECT_EQ(Target.RetryLimit.Get(), 4u);
	EXPECT_EQ(Target.RetryTimeout.Get(), 30.0);
	EXPECT_EQ(CodesInOrder(Target), CodesInOrder(Source));
	EXPECT_FALSE(Target.RetryResponseCodes.Contains(404));
	EXPECT_EQ(Target.RetryResponseCodes.GetBucketCount(), Source.RetryResponseCodes.GetBucketCount());
	EXPECT_EQ(Target.RetryVerbs.Num(), 2);
	// Verbs are names, so a verb matches whatever its case.
	EXPECT_TRUE(Target.RetryVerbs.Contains(FInternedName::FromWide(u"get")));
	EXPECT_FALSE(Target.RetryVerbs.Contains(FInternedName::FromWide(u"DELETE")));
	EXPECT_EQ(Target.AltDomains.Get(), Source.AltDomains.Get());
	EXPECT_EQ(Source.AltDomains.GetStrongRefCount(), 2);
	EXPECT_EQ(OldDomains.GetStrongRefCount(), 1);
	EXPECT_EQ(Target.BackoffMaxSeconds, 10.0f);
	EXPECT_EQ(Target.JitterMin, 0.25f);

	// The sets are the target's own.
	Target.RetryResponseCodes.Add(418);
	EXPECT_FALSE(Source.RetryResponseCodes.Contains(418));
}

TEST(HttpRequestRetrySettings, DestructionReleasesTheSharedDomains)
{
	TStrongPtr<FHttpRetrySystem::FRetryDomains> Domains;
	{
		FHttpRequestRetrySettings Settings = MakeSettings();
		Domains = Settings.AltDomains;
		EXPECT_EQ(Domains.GetStrongRefCount(), 2);
	}
	EXPECT_EQ(Domains.GetStrongRefCount(), 1);
}
