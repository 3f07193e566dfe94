// The event provider and its module without a network: requests go to the HTTP module's offline
// request ("bUseNullHttp"), and the test moves the provider's clock and the platform tick counter.
// The flush timer (nothing to send, one interval, the next interval on the grid), one upload per
// platform tick across providers, the network switch, flushing before a new user, the version's
// engine build text, and the module's refusals and protocol defaults.
#include "CapturedLogLines.h"
#include "EngineBuildText.h"
#include "EtAnalyticsModule.h"
#include "EtAnalyticsProvider.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "Misc/PlatformTickCounter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Keeps the low byte of each unit, which is enough for the ASCII texts compared here.
std::string Narrow(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out.push_back(static_cast<char>((*Text)[Index]));
	}
	return Out;
}

// Each test gets a new fixture, so its clock starts at 100 again, while the command line, the
// configuration, the modules and the platform tick counter are shared by the whole process.
class EtAnalyticsProvider : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// The library's start sets the command line that the provider asks for its switches.
		FProcessCommandLine::Set(u"");
		// The configuration is created once and kept for later suites. It has to exist before a
		// test loads the module, so that requests take the offline path.
		if (!GConfig)
		{
			InitializeConfigCache(FString(u"[HTTP]\nbUseNullHttp=true\n"));
		}
	}

	// Builds a provider the way a caller does, through the module, so the version text and
	// protocol defaults are applied too. A refusal comes back as null, which the refusal test
	// relies on.
	TStrongPtr<FEtAnalyticsProvider> Make(const FString& AppId = FString(u"App"), const FString& Version = FString(u"1.0 (%VERSION%)"))
	{
		FEtProviderConfig Config;
		Config.APIKeyET = AppId;
		Config.APIServerET = FString(u"https://analytics.invalid/");
		Config.AppVersionET = Version;
		FEtAnalyticsModule* Module = FEtAnalyticsModule::Load();
		EXPECT_NE(Module, nullptr);
		TStrongPtr<FEtAnalyticsProvider> Provider = Module ? Module->CreateAnalyticsProvider(Config) : TStrongPtr<FEtAnalyticsProvider>();
		if (Provider)
		{
			// The lambda reads the fixture's Seconds through this, so adding to that field moves
			// the provider's time. The provider must not outlive the fixture; the tests hold it in
			// a local variable.
			Provider->SetClock(TCallable<double()>([this] { return Seconds; }));
		}
		return Provider;
	}

	static void Record(FEtAnalyticsProvider& Provider, const TCHAR* Name)
	{
		Provider.RecordEvent(FString(Name), TArray<FEventAttribute>());
	}

	double Seconds = 100.0;
};

TEST_F(EtAnalyticsProvider, TimerUploadsOncePerIntervalOnlyWhenThereIsSomethingToSend)
{
	const TStrongPtr<FEtAnalyticsProvider> Provider = Make();
	ASSERT_TRUE(Provider);
	// Nothing cached: the timer's expiry sends nothing.
	Seconds += 200.0;
	// Uploads are limited to one per platform tick across the process, so the counter advances
	// before each Tick; otherwise an earlier upload could hold this one back.
	IncrementPlatformTickCounter();
	Provider->Tick(0.0f);
	Record(*Provider, u"E1");
	// The timer stayed where it was: the event leaves at the next tick.
	IncrementPlatformTickCounter();
	Provider->Tick(0.0f);
	EXPECT_FALSE(Provider->GetEventCache().HasFlushableEvents());
	// The next expiry lies on the grid of the first (due at 160, sent at 300: next at 340).
	Record(*Provider, u"E2");
	// The clock now reads 339, one second short of 340 (160 plus three intervals of 60), so E2
	// stays. Counting 60 seconds from the upload at 300 would give 360 instead, and the check at
	// 341 would fail.
	Seconds += 39.0;
	IncrementPlatformTickCounter();
	Provider->Tick(0.0f);
	EXPECT_TRUE(Provider->GetEventCache().HasFlushableEvents());
	Seconds += 2.0;
	IncrementPlatformTickCounter();
	Provider->Tick(0.0f);
	EXPECT_FALSE(Provider->GetEventCache().HasFlushableEvents());
}

TEST_F(EtAnalyticsProvider, TwoProvidersDueOnOneTickUploadOnTwoTicks)
{
	const TStrongPtr<FEtAnalyticsProvider> First = Make(FString(u"First"));
	const TStrongPtr<FEtAnalyticsProvider> Second = Make(FString(u"Second"));
	ASSERT_TRUE(First && Second);
	Record(*First, u"A");
	Record(*Second, u"B");
	// 161 is past the first expiry at 160 for both providers, so only the shared tick can keep the
	// second one from uploading.
	Seconds += 61.0;
	FCapturedLogLines Captured;
	// Raised so that the deferral line is captured. The category is global, hence the restore at
	// the end of the test.
	LogAnalytics.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
	IncrementPlatformTickCounter();
	First->Tick(0.0f);
	Second->Tick(0.0f);
	EXPECT_FALSE(First->GetEventCache().HasFlushableEvents());
	EXPECT_TRUE(Second->GetEventCache().HasFlushableEvents());
	EXPECT_TRUE(Captured.HasLineContaining(
		"[Second] Tried to flush, but another analytics provider has already flushed this frame. Deferring until next frame."));
	// The clock stands still here: a deferred provider remains due and needs only a new platform
	// tick.
	IncrementPlatformTickCounter();
	Second->Tick(0.0f);
	EXPECT_FALSE(Second->GetEventCache().HasFlushableEvents());
	LogAnalytics.RestoreDefault();
}

TEST_F(EtAnalyticsProvider, DisabledNetworkKeepsEventsUntilItIsEnabled)
{
	const TStrongPtr<FEtAnalyticsProvider> Provider = Make();
	ASSERT_TRUE(Provider);
	Provider->SetNetworkEnabled(false);
	Record(*Provider, u"A");
	// Covers both ways out while the network is off, the explicit flush here and the expired timer
	// at 161. The event must survive both.
	Provider->FlushEvents();
	Seconds += 61.0;
	IncrementPlatformTickCounter();
	Provider->Tick(0.0f);
	EXPECT_TRUE(Provider->GetEventCache().HasFlushableEvents());
	Provider->SetNetworkEnabled(true);
	Provider->FlushEvents();
	EXPECT_FALSE(Provider->GetEventCache().HasFlushableEvents());
}

TEST_F(EtAnalyticsProvider, NewUserFlushesTheEventsRecordedBefore)
{
	const TStrongPtr<FEtAnalyticsProvider> Provider = Make();
	ASSERT_TRUE(Provider);
	Record(*Provider, u"Before");
	// No Tick follows, so the flush has to happen inside SetUserId, while the old id is still in
	// force for the earlier event.
	Provider->SetUserId(FString(u"someone"));
	EXPECT_FALSE(Provider->GetEventCache().HasFlushableEvents());
	EXPECT_EQ(Narrow(Provider->GetUserID()), "someone");
}

TEST_F(EtAnalyticsProvider, SessionStartCarriesPlatformAndEndFlushes)
{
	const TStrongPtr<FEtAnalyticsProvider> Provider = Make();
	ASSERT_TRUE(Provider);
	std::vector<std::string> Recorded;
	// The callback turns each event into one line of its name and attributes, so the final
	// comparison checks order and content together, including that "Platform" comes after the
	// caller's own attribute.
	Provider->AddEventRecordedCallback(
		TCallable<void(const FString&, const TArray<FEventAttribute>&)>([&Recorded](const FString& Name, const TArray<FEventAttribute>& Attributes) {
			std::string Line = Narrow(Name);
			for (const FEventAttribute& Attribute : Attributes)
			{
				Line += " " + Narrow(Attribute.Name) + "=" + Narrow(Attribute.Value);
			}
			Recorded.push_back(Line);
		}));
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"Given"), u"1"));
	Provider->StartSession(Attributes);
	EXPECT_TRUE(Provider->IsSessionInProgress());
	const std::string Id = Narrow(Provider->GetSessionID());
	// 36 characters of a GUID with its hyphens, plus the two braces.
	EXPECT_EQ(Id.size(), 38u);
	EXPECT_EQ(Id.front(), '{');
	Provider->EndSession();
	EXPECT_FALSE(Provider->IsSessionInProgress());
	EXPECT_TRUE(Provider->GetSessionID().IsEmpty());
	EXPECT_FALSE(Provider->GetEventCache().HasFlushableEvents());
	const std::vector<std::string> Expected = {"SessionStart Given=1 Platform=Linux", "SessionEnd"};
	EXPECT_EQ(Recorded, Expected);
}

TEST_F(EtAnalyticsProvider, VersionCarriesTheEngineBuildText)
{
	const TStrongPtr<FEtAnalyticsProvider> Provider = Make();
	ASSERT_TRUE(Provider);
	EXPECT_EQ(Narrow(Provider->GetConfig().AppVersionET), "1.0 (" + Narrow(GetEngineBuildText()) + ")");
	// SetAppVersion writes the resulting version back through its parameter, so the same variable
	// is checked afterwards.
	FString Empty;
	Provider->SetAppVersion(Empty);
	EXPECT_EQ(Narrow(Empty), Narrow(GetEngineBuildText()));
	// Searching backwards from position 0 can match only at the start, which makes this a prefix
	// test.
	EXPECT_EQ(Narrow(GetEngineBuildText()).rfind("++DEVERE+Release-", 0), 0u);
	// The current protocol's defaults when the configuration leaves them empty.
	EXPECT_EQ(Narrow(Provider->GetConfig().AppEnvironment), "datacollector-binary");
	EXPECT_EQ(Narrow(Provider->GetConfig().UploadType), "eteventstream");
}

TEST_F(EtAnalyticsProvider, CommandLineValuesOverrideTheUserIdAndTheVersion)
{
	// Set before the provider is made, so that its creation sees the values. The placeholder is
	// expanded in a version from the command line as well.
	FProcessCommandLine::Set(u"-game ANALYTICSUSERID=abc ANALYTICSAPPVERSION=2.0-%VERSION%");
	const TStrongPtr<FEtAnalyticsProvider> Provider = Make();
	// A non-fatal check with a branch, because ASSERT_TRUE would leave the function before the
	// command line is restored and later tests would run with these overrides.
	EXPECT_TRUE(Provider);
	if (Provider)
	{
		EXPECT_EQ(Narrow(Provider->GetConfig().AppVersionET), "2.0-" + Narrow(GetEngineBuildText()));
		Record(*Provider, u"Kept");
		// The override wins over a different id, an equal one and an empty one. As the effective
		// id never changes, "Kept" stays in the cache.
		for (const char16_t* Given : {u"someone", u"abc", u""})
		{
			Provider->SetUserId(FString(Given));
			EXPECT_EQ(Narrow(Provider->GetUserID()), "abc");
		}
		EXPECT_TRUE(Provider->GetEventCache().HasFlushableEvents()) << "the overridden id flushes nothing";
	}
	// The other tests' line.
	FProcessCommandLine::Set(u"");
}

TEST_F(EtAnalyticsProvider, ModuleRefusesAnEmptyAppIdAndAnUnboundLookup)
{
	FCapturedLogLines Captured;
	EXPECT_FALSE(Make(FString()));
	EXPECT_TRUE(Captured.HasLineContaining("CreateAnalyticsProvider config not contain required parameter APIKeyET"));
	FEtAnalyticsModule* Module = FEtAnalyticsModule::Load();
	ASSERT_NE(Module, nullptr);
	EXPECT_FALSE(Module->CreateAnalyticsProvider(FAnalyticsConfigLookup()));
	EXPECT_TRUE(Captured.HasLineContaining("CreateAnalyticsProvider called with an unbound delegate"));
	FAnalyticsModule* Generic = FAnalyticsModule::Load();
	ASSERT_NE(Generic, nullptr);
	// The configuration made by the suite holds only an "HTTP" section, so no provider module is
	// named and the request is refused.
	EXPECT_FALSE(Generic->CreateConfiguredAnalyticsProvider());
	EXPECT_TRUE(Captured.HasLineContaining("CreateAnalyticsProvider called with a module name of None."));
}

TEST_F(EtAnalyticsProvider, LegacyLookupKeepsNoPreallocationAndEmptyEnvironment)
{
	FEtAnalyticsModule* Module = FEtAnalyticsModule::Load();
	ASSERT_NE(Module, nullptr);
	// Answers three keys and returns an empty text for the others, so the remaining settings show
	// what the module does for the legacy protocol when nothing is configured.
	const TStrongPtr<FEtAnalyticsProvider> Provider = Module->CreateAnalyticsProvider(FAnalyticsConfigLookup([](const FString& Key, bool) {
		if (Key == FString(u"APIKeyET"))
		{
			return FString(u"Legacy");
		}
		if (Key == FString(u"APIServerET"))
		{
			return FString(u"https://analytics.invalid/");
		}
		return Key == FString(u"UseLegacyProtocol") ? FString(u"true") : FString();
	}));
	ASSERT_TRUE(Provider);
	EXPECT_TRUE(Provider->GetConfig().UseLegacyProtocol);
	// Zero is not negative, so the cache keeps it instead of replacing it with the maximum, and
	// its buffer starts with room for little more than the empty document.
	EXPECT_EQ(Provider->GetEventCache().GetPreallocatedPayloadSize(), 0);
	EXPECT_TRUE(Provider->GetConfig().AppEnvironment.IsEmpty());
	EXPECT_TRUE(Provider->GetConfig().UploadType.IsEmpty());
}

TEST_F(EtAnalyticsProvider, AlternateDomainsPutTheServersHostFirst)
{
	TArray<FString> Alternates;
	Alternates.Add(FString(u"alt.example"));
	const TArray<FString> Domains = FEtAnalyticsProvider::BuildAltDomains(FString(u"https://main.example:443/path/"), Alternates);
	ASSERT_EQ(Domains.Num(), 2);
	EXPECT_EQ(Narrow(Domains[0]), "main.example");
	EXPECT_EQ(Narrow(Domains[1]), "alt.example");
	// With the main host already among the alternates nothing is added, so the count stays 2
	// rather than becoming 3.
	Alternates.Add(FString(u"main.example"));
	EXPECT_EQ(FEtAnalyticsProvider::BuildAltDomains(FString(u"https://main.example/"), Alternates).Num(), 2);
}
} // namespace
